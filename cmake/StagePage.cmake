# Run at build time (cmake -P): copies the page from ui/ into STAGE and writes its one module,
# assets/index.js, as the system's QR code generator (QRCODE_JS, Debian's node-qrcode-generator)
# followed by the files of ui/scripts/ in the order SCRIPTS lists (comma-separated), so the page
# draws QR codes without a second script or any download. Every file of ui/scripts/ must be
# listed once: a file the list does not name would otherwise drop out of the page unseen.
# commands.txt lists the commands the page calls; it stays out of the page, and so does
# ui/scripts/, which is served only as the module.
string(REPLACE "," ";" scripts "${SCRIPTS}")
file(GLOB present RELATIVE ${SOURCE}/scripts ${SOURCE}/scripts/*)
set(listed ${scripts})
list(SORT present)
list(SORT listed)
if(NOT present STREQUAL listed)
  set(unlisted ${present})
  list(REMOVE_ITEM unlisted ${scripts})
  set(missing ${scripts})
  list(REMOVE_ITEM missing ${present})
  message(FATAL_ERROR "BRINDLECOVE_PAGE_SCRIPTS in cmake/Assets.cmake must name each file of "
    "ui/scripts/ once; not listed: [${unlisted}], not there: [${missing}], listed: [${scripts}]")
endif()
file(REMOVE_RECURSE ${STAGE})
file(COPY ${SOURCE}/ DESTINATION ${STAGE}
  PATTERN "commands.txt" EXCLUDE
  PATTERN "scripts" EXCLUDE)
file(READ ${QRCODE_JS} module)
string(APPEND module "\n")
foreach(script IN LISTS scripts)
  file(READ ${SOURCE}/scripts/${script} part)
  string(APPEND module "${part}")
endforeach()
file(WRITE ${STAGE}/assets/index.js "${module}")
