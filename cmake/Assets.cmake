# The embedded page: a host tool packs ui/ into a Brotli-compressed asset table (content-hashed
# names, the script bundle's SHA-256 for the content security policy), compiled into the core.
add_executable(brindlecove_asset_pack tools/asset_pack.cpp)
target_link_libraries(brindlecove_asset_pack PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

file(GLOB_RECURSE BRINDLECOVE_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
set(BRINDLECOVE_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${BRINDLECOVE_ASSET_TABLE}
  COMMAND brindlecove_asset_pack ${CMAKE_SOURCE_DIR}/ui ${BRINDLECOVE_ASSET_TABLE}
  DEPENDS brindlecove_asset_pack ${BRINDLECOVE_UI_FILES}
  COMMENT "Packing the embedded page"
  VERBATIM)
target_sources(brindlecove_desktop_lib PRIVATE ${BRINDLECOVE_ASSET_TABLE})
