# Copies the portal's pages into the build tree, placing four scripts into
# the portal page at their markers, so that the page carries everything it
# runs and fetches nothing: the QR-code library (Debian's
# node-qrcode-generator), which draws the pad's QR code, and three plain
# modules of the interface, each without its last statement, its export: the
# reading of a typed number (ui/src/lib/typed_number.js), so that a score
# typed in the portal's gradebook is read as the desktop's grid reads it; the
# date forms (ui/src/lib/date_forms.js), so that the portal shows dates as the
# interface does; and the arithmetic of a grid that draws only what is in
# view (ui/src/lib/grid_view.js), which the desktop's grid uses too:
#   cmake -DSOURCE=<pages> -DOUTPUT=<folder> -DQRCODE=<qrcode.js> -DTYPED_NUMBER=<typed_number.js>
#         -DDATE_FORMS=<date_forms.js> -DGRID_VIEW=<grid_view.js> -P portal_pages.cmake
function(read_module path out)
  file(READ ${path} text)
  string(FIND "${text}" "\nexport {" export_at REVERSE)
  if(export_at EQUAL -1)
    message(FATAL_ERROR "${path} no longer ends with its export statement")
  endif()
  string(SUBSTRING "${text}" 0 ${export_at} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${QRCODE} library)
read_module(${TYPED_NUMBER} typed_number)
read_module(${DATE_FORMS} date_forms)
read_module(${GRID_VIEW} grid_view)

file(GLOB pages ${SOURCE}/*)
file(MAKE_DIRECTORY ${OUTPUT})
foreach(page ${pages})
  get_filename_component(name ${page} NAME)
  file(READ ${page} text)
  if(name STREQUAL "portal.html")
    foreach(marker "<!-- qrcode-generator -->" "<!-- typed-number -->" "<!-- date-forms -->" "<!-- grid-view -->")
      string(FIND "${text}" "${marker}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "portal.html has no ${marker} marker")
      endif()
    endforeach()
  endif()
  string(REPLACE "<!-- qrcode-generator -->" "<script>\n${library}\n</script>" text "${text}")
  string(REPLACE "<!-- typed-number -->" "<script>\n${typed_number}\n</script>" text "${text}")
  string(REPLACE "<!-- date-forms -->" "<script>\n${date_forms}\n</script>" text "${text}")
  string(REPLACE "<!-- grid-view -->" "<script>\n${grid_view}\n</script>" text "${text}")
  file(WRITE ${OUTPUT}/${name}.partial "${text}")
  file(RENAME ${OUTPUT}/${name}.partial ${OUTPUT}/${name})
endforeach()
