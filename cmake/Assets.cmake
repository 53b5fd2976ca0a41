# The embedded page: a host tool packs ui/ into a Brotli-compressed asset table (content-hashed
# names, the script bundle's SHA-256 for the content security policy), compiled into the core.
add_executable(brindlecove_asset_pack tools/asset_pack.cpp)
target_link_libraries(brindlecove_asset_pack PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# The page's QR codes come from Debian's packaged generator (scripts/setup installs it), put in
# front of the page's module when the page is staged for packing (cmake/StagePage.cmake).
find_file(BRINDLECOVE_QRCODE_JS qrcode.js PATHS /usr/share/javascript/qrcode-generator
  NO_DEFAULT_PATH REQUIRED)

# The page's module, assets/index.js, is the files of ui/scripts/ joined in this order behind the
# QR code generator, one after another in the module's one scope: the shared tools first, the
# start-up that lays out the tabs and runs the page last.
set(BRINDLECOVE_PAGE_SCRIPTS
  tools.js
  bridge.js
  cloud.js
  connectors.js
  snapshots.js
  youtube.js
  facebook.js
  spotify_artist.js
  publishing.js
  security.js
  diagnostics.js
  main.js)
string(JOIN "," BRINDLECOVE_PAGE_SCRIPT_ORDER ${BRINDLECOVE_PAGE_SCRIPTS})

file(GLOB_RECURSE BRINDLECOVE_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
set(BRINDLECOVE_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
set(BRINDLECOVE_UI_STAGE ${CMAKE_BINARY_DIR}/generated/ui)
add_custom_command(
  OUTPUT ${BRINDLECOVE_ASSET_TABLE}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/ui -DSTAGE=${BRINDLECOVE_UI_STAGE}
    -DQRCODE_JS=${BRINDLECOVE_QRCODE_JS} -DSCRIPTS=${BRINDLECOVE_PAGE_SCRIPT_ORDER}
    -P ${CMAKE_SOURCE_DIR}/cmake/StagePage.cmake
  COMMAND brindlecove_asset_pack ${BRINDLECOVE_UI_STAGE} ${BRINDLECOVE_ASSET_TABLE}
  DEPENDS brindlecove_asset_pack ${BRINDLECOVE_UI_FILES} ${BRINDLECOVE_QRCODE_JS}
    ${CMAKE_SOURCE_DIR}/cmake/StagePage.cmake
  COMMENT "Packing the embedded page"
  VERBATIM)
target_sources(brindlecove_desktop_lib PRIVATE ${BRINDLECOVE_ASSET_TABLE})
