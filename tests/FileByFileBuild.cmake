# Configures the project file by file, as clang-tidy and clangd read it, into BINARY_DIR, and fails
# when a source's compile command takes a precompiled header: gcc builds it, and clang cannot read
# it. Run with cmake -P and -DSOURCE_DIR, -DBINARY_DIR, -DGENERATOR, -DC_COMPILER, -DCXX_COMPILER.
file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_UNITY_BUILD=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${BINARY_DIR})
  message(FATAL_ERROR "The file-by-file configuration failed:\n${errors}")
endif()
# Each command and each file has a line of its own.
file(STRINGS ${BINARY_DIR}/compile_commands.json test_sources REGEX "\"file\": \".*/tests/.*\\.cpp\"")
file(STRINGS ${BINARY_DIR}/compile_commands.json with_precompiled_header REGEX "cmake_pch")
file(REMOVE_RECURSE ${BINARY_DIR})
if(NOT test_sources)
  message(FATAL_ERROR "compile_commands.json names no test source")
endif()
list(LENGTH with_precompiled_header count)
if(count GREATER 0)
  list(GET with_precompiled_header 0 first)
  message(FATAL_ERROR "${count} compile commands take a precompiled header, the first:\n${first}")
endif()
