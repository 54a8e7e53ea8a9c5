# Copies the portal's pages into the build tree, placing the QR-code library
# (Debian's node-qrcode-generator) into the portal page at its marker, so
# that the page draws the pad's QR code itself and fetches nothing:
#   cmake -DSOURCE=<pages> -DOUTPUT=<folder> -DQRCODE=<qrcode.js> -P portal_pages.cmake
file(READ ${QRCODE} library)
file(GLOB pages ${SOURCE}/*)
file(MAKE_DIRECTORY ${OUTPUT})
foreach(page ${pages})
  get_filename_component(name ${page} NAME)
  file(READ ${page} text)
  string(FIND "${text}" "<!-- qrcode-generator -->" at)
  if(name STREQUAL "portal.html" AND at EQUAL -1)
    message(FATAL_ERROR "portal.html has no <!-- qrcode-generator --> marker")
  endif()
  string(REPLACE "<!-- qrcode-generator -->" "<script>\n${library}\n</script>" text "${text}")
  file(WRITE ${OUTPUT}/${name}.partial "${text}")
  file(RENAME ${OUTPUT}/${name}.partial ${OUTPUT}/${name})
endforeach()
