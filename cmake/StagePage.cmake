# Run at build time (cmake -P): copies the page from ui/ into STAGE and writes its one module,
# assets/index.js, as the system's QR code generator (QRCODE_JS, Debian's node-qrcode-generator)
# followed by ui/assets/index.js, so the page draws QR codes without a second script or any
# download. commands.txt lists the commands the page calls; it stays out of the page.
file(REMOVE_RECURSE ${STAGE})
file(COPY ${SOURCE}/ DESTINATION ${STAGE} PATTERN "commands.txt" EXCLUDE)
file(READ ${QRCODE_JS} generator)
file(READ ${SOURCE}/assets/index.js page)
file(WRITE ${STAGE}/assets/index.js "${generator}\n${page}")
