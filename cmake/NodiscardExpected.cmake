# A dropped std::expected fails the build: every target compiles against a copy of the standard
# library's <expected> in which both class templates are marked [[nodiscard]], so ignoring a
# returned result (or the project's Result aliases of it) is an unused-result error under
# -Werror. A result dropped on purpose is written `(void)call(...)`.
option(BRINDLECOVE_NODISCARD_EXPECTED "Make an ignored std::expected a compile error" ON)
if(NOT BRINDLECOVE_NODISCARD_EXPECTED)
  return()
endif()

execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++23 -x c++ -M -
  INPUT_FILE ${CMAKE_CURRENT_LIST_DIR}/expected_probe.cpp
  OUTPUT_VARIABLE probe_deps
  RESULT_VARIABLE probe_result)
string(REGEX MATCH "[^ \\\\\n]*/expected[ \n]" expected_header "${probe_deps}")
string(STRIP "${expected_header}" expected_header)
if(NOT probe_result EQUAL 0 OR NOT EXISTS "${expected_header}")
  message(FATAL_ERROR "could not find the standard library's <expected> header")
endif()

file(READ "${expected_header}" expected_text)
string(REGEX MATCHALL "\n    class expected(<_Tp, _Er>)?\n" definitions "${expected_text}")
list(LENGTH definitions definition_count)
if(NOT definition_count EQUAL 2)
  message(FATAL_ERROR "${expected_header} does not have the two class definitions this build "
                      "marks [[nodiscard]]; configure with -DBRINDLECOVE_NODISCARD_EXPECTED=OFF")
endif()
string(REPLACE "\n    class expected\n" "\n    class [[nodiscard]] expected\n" expected_text
       "${expected_text}")
string(REPLACE "\n    class expected<_Tp, _Er>\n" "\n    class [[nodiscard]] expected<_Tp, _Er>\n"
       expected_text "${expected_text}")
set(BRINDLECOVE_NODISCARD_DIR ${CMAKE_BINARY_DIR}/nodiscard)
file(WRITE ${BRINDLECOVE_NODISCARD_DIR}/expected.new "${expected_text}")
file(COPY_FILE ${BRINDLECOVE_NODISCARD_DIR}/expected.new ${BRINDLECOVE_NODISCARD_DIR}/expected
     ONLY_IF_DIFFERENT)
include_directories(BEFORE SYSTEM ${BRINDLECOVE_NODISCARD_DIR})
