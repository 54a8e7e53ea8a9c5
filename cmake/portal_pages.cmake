# Copies the portal's pages into the build tree, placing three scripts into
# the portal page at their markers, so that the page carries everything it
# runs and fetches nothing: the QR-code library (Debian's
# node-qrcode-generator), which draws the pad's QR code, and two of the
# interface's own modules, each without its last statement, its export: the
# reading of a typed number (ui/src/lib/typed_number.js), so that a score
# typed in the portal's gradebook is read as the desktop's grid reads it, and
# the date forms (ui/src/lib/date_forms.js), so that the portal shows dates
# as the interface does:
#   cmake -DSOURCE=<pages> -DOUTPUT=<folder> -DQRCODE=<qrcode.js> -DTYPED_NUMBER=<typed_number.js>
#         -DDATE_FORMS=<date_forms.js> -P portal_pages.cmake
file(READ ${QRCODE} library)

# A module of the interface as a plain script: its text before its export.
function(plain_script module out)
  file(READ ${module} text)
  string(FIND "${text}" "\nexport {" export_at REVERSE)
  if(export_at EQUAL -1)
    message(FATAL_ERROR "${module} no longer ends with its export statement")
  endif()
  string(SUBSTRING "${text}" 0 ${export_at} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
plain_script(${TYPED_NUMBER} typed_number)
plain_script(${DATE_FORMS} date_forms)

file(GLOB pages ${SOURCE}/*)
file(MAKE_DIRECTORY ${OUTPUT})
foreach(page ${pages})
  get_filename_component(name ${page} NAME)
  file(READ ${page} text)
  if(name STREQUAL "portal.html")
    foreach(marker "<!-- qrcode-generator -->" "<!-- typed-number -->" "<!-- date-forms -->")
      string(FIND "${text}" "${marker}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "portal.html has no ${marker} marker")
      endif()
    endforeach()
  endif()
  string(REPLACE "<!-- qrcode-generator -->" "<script>\n${library}\n</script>" text "${text}")
  string(REPLACE "<!-- typed-number -->" "<script>\n${typed_number}\n</script>" text "${text}")
  string(REPLACE "<!-- date-forms -->" "<script>\n${date_forms}\n</script>" text "${text}")
  file(WRITE ${OUTPUT}/${name}.partial "${text}")
  file(RENAME ${OUTPUT}/${name}.partial ${OUTPUT}/${name})
endforeach()
