# A compile database for editors that names every source: CMake's own compile_commands.json
# names a batch (cmake/Batches.cmake) where its sources are, so the build writes
# editor/compile_commands.json beside it, each batch's entry turned into one entry per source
# with the batch's command (cmake/compile_database.py). Further entries that no build step
# compiles (the compile checks' cases) come from the files in the global property
# BRINDLECOVE_COMPILE_DATABASE_EXTRA.
if(NOT CMAKE_EXPORT_COMPILE_COMMANDS)
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
get_property(BRINDLECOVE_COMPILE_DATABASE_EXTRA GLOBAL PROPERTY BRINDLECOVE_COMPILE_DATABASE_EXTRA)
set(BRINDLECOVE_COMPILE_DATABASE ${CMAKE_BINARY_DIR}/editor/compile_commands.json)
add_custom_command(
  OUTPUT ${BRINDLECOVE_COMPILE_DATABASE}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/compile_database.py
          ${CMAKE_BINARY_DIR}/compile_commands.json ${BRINDLECOVE_COMPILE_DATABASE}
          ${CMAKE_BINARY_DIR}/batches ${BRINDLECOVE_COMPILE_DATABASE_EXTRA}
  DEPENDS ${CMAKE_BINARY_DIR}/compile_commands.json ${CMAKE_SOURCE_DIR}/cmake/compile_database.py
          ${BRINDLECOVE_COMPILE_DATABASE_EXTRA}
  COMMENT "Writing the editors' compile database, editor/compile_commands.json"
  VERBATIM)
add_custom_target(brindlecove_compile_database ALL DEPENDS ${BRINDLECOVE_COMPILE_DATABASE})

# Its test reads it, so it is written first.
if(TARGET scripts_compile_database_test)
  add_dependencies(scripts_compile_database_test brindlecove_compile_database)
  target_compile_definitions(scripts_compile_database_test PRIVATE
    BRINDLECOVE_COMPILE_DATABASE="${BRINDLECOVE_COMPILE_DATABASE}")
endif()
# The fuzz tree compiles the fuzz targets, which no other tree does: its database names them.
if(TARGET fuzz_all)
  add_dependencies(fuzz_all brindlecove_compile_database)
endif()
