# Copies the portal's pages into the build tree, placing two scripts into the
# portal page at their markers, so that the page carries everything it runs
# and fetches nothing: the QR-code library (Debian's node-qrcode-generator),
# which draws the pad's QR code, and the interface's reading of a typed number
# (ui/src/lib/typed_number.js, a module whose last statement, its export, is
# left out here), so that a score typed in the portal's gradebook is read as
# the desktop's grid reads it:
#   cmake -DSOURCE=<pages> -DOUTPUT=<folder> -DQRCODE=<qrcode.js> -DTYPED_NUMBER=<typed_number.js> -P portal_pages.cmake
file(READ ${QRCODE} library)
file(READ ${TYPED_NUMBER} typed_number)
string(FIND "${typed_number}" "\nexport {" export_at REVERSE)
if(export_at EQUAL -1)
  message(FATAL_ERROR "${TYPED_NUMBER} no longer ends with its export statement")
endif()
string(SUBSTRING "${typed_number}" 0 ${export_at} typed_number)

file(GLOB pages ${SOURCE}/*)
file(MAKE_DIRECTORY ${OUTPUT})
foreach(page ${pages})
  get_filename_component(name ${page} NAME)
  file(READ ${page} text)
  if(name STREQUAL "portal.html")
    foreach(marker "<!-- qrcode-generator -->" "<!-- typed-number -->")
      string(FIND "${text}" "${marker}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "portal.html has no ${marker} marker")
      endif()
    endforeach()
  endif()
  string(REPLACE "<!-- qrcode-generator -->" "<script>\n${library}\n</script>" text "${text}")
  string(REPLACE "<!-- typed-number -->" "<script>\n${typed_number}\n</script>" text "${text}")
  file(WRITE ${OUTPUT}/${name}.partial "${text}")
  file(RENAME ${OUTPUT}/${name}.partial ${OUTPUT}/${name})
endforeach()
