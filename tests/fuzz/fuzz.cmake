# libFuzzer targets, one per reader of outside input (tests/fuzz/<target>_fuzz.cpp). Built only
# by the `fuzz` preset, with clang: the readers and what they need are compiled again with
# coverage and sanitizer instrumentation, and nothing else of the program is.
set(BRINDLECOVE_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

file(GLOB BRINDLECOVE_FUZZ_CORE_SOURCES CONFIGURE_DEPENDS
  src/support/*.cpp src/runtime/*.cpp src/runtime/logging/*.cpp src/commands/*.cpp
  src/page/*.cpp src/page/assets/*.cpp)
list(APPEND BRINDLECOVE_FUZZ_CORE_SOURCES
  src/connectors/framework/provider_http.cpp src/connectors/framework/rate_limit.cpp
  src/connectors/youtube/types.cpp src/connectors/youtube/analytics_types.cpp
  src/connectors/instagram/types.cpp src/connectors/instagram/api.cpp
  src/connectors/instagram/oauth.cpp
  src/connectors/spotify/types.cpp src/connectors/spotify/api.cpp
  src/connectors/framework/json_file.cpp src/connectors/framework/meta_graph/graph.cpp
  src/connectors/framework/meta_graph/paging.cpp src/connectors/framework/meta_graph/content.cpp
  src/connectors/facebook/api.cpp src/connectors/facebook/oauth.cpp
  src/connectors/framework/loopback_request.cpp
  src/connectors/facebook/types.cpp src/connectors/facebook/cache.cpp
  src/connectors/facebook/pulled_pages.cpp src/connectors/facebook/messenger.cpp
  src/connectors/facebook/messenger_cache.cpp
  src/connectors/facebook_personal/types.cpp
  src/connectors/threads/types.cpp src/connectors/threads/api.cpp
  src/connectors/threads/oauth_answers.cpp
  src/connectors/tiktok/types.cpp src/connectors/tiktok/api.cpp src/connectors/tiktok/oauth.cpp
  src/connectors/x/types.cpp src/connectors/x/api.cpp src/connectors/x/oauth_answers.cpp
  src/connectors/framework/response_shape.cpp
  src/connectors/spotify_artist/page_text.cpp src/connectors/spotify_artist/metrics_mapping.cpp
  src/connectors/spotify_artist/reader_store.cpp
  src/connectors/spotify_artist/capture_redaction.cpp
  src/connectors/framework/cloud_client.cpp src/migration/cloud_answers.cpp
  src/publishing/types.cpp src/publishing/store.cpp src/publishing/tiktok_drafts.cpp
  src/publishing/media_upload.cpp
  ${BRINDLECOVE_ASSET_TABLE})
add_library(brindlecove_fuzz_core STATIC ${BRINDLECOVE_FUZZ_CORE_SOURCES})
target_include_directories(brindlecove_fuzz_core PUBLIC src)
target_compile_definitions(brindlecove_fuzz_core PUBLIC
  BRINDLECOVE_VERSION="${PROJECT_VERSION}")
target_compile_options(brindlecove_fuzz_core PUBLIC ${BRINDLECOVE_FUZZ_FLAGS}
  -fsanitize=fuzzer-no-link)
# The standard library's <expected> is offered only to a compiler that announces C++20 concepts
# in full (202002L). clang 16 implements what it needs (conditionally trivial special members)
# but still announces 201907L.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  target_compile_options(brindlecove_fuzz_core PUBLIC -Wno-macro-redefined
                         -D__cpp_concepts=202002L)
endif()
target_link_libraries(brindlecove_fuzz_core PUBLIC
  PkgConfig::CURL OpenSSL::SSL OpenSSL::Crypto PkgConfig::GCRYPT
  nlohmann_json::nlohmann_json fmt::fmt PkgConfig::BROTLI PkgConfig::ACL Threads::Threads)

file(GLOB BRINDLECOVE_FUZZ_FILES CONFIGURE_DEPENDS tests/fuzz/*_fuzz.cpp)
set(BRINDLECOVE_FUZZ_TARGETS "")
foreach(file IN LISTS BRINDLECOVE_FUZZ_FILES)
  get_filename_component(name "${file}" NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name "${name}")
  add_executable(fuzz_${name} ${file})
  target_link_libraries(fuzz_${name} PRIVATE brindlecove_fuzz_core)
  target_link_options(fuzz_${name} PRIVATE ${BRINDLECOVE_FUZZ_FLAGS} -fsanitize=fuzzer)
  list(APPEND BRINDLECOVE_FUZZ_TARGETS fuzz_${name})
endforeach()
add_custom_target(fuzz_all DEPENDS ${BRINDLECOVE_FUZZ_TARGETS})
