# Included by the top CMakeLists.txt: builds the fuzz targets with clang in build/fuzz
# (a project of its own, so the g++ build does not depend on clang) and registers one
# test per target that runs it once over its seed corpus, fuzz/corpus/NAME. Without
# clang++ or its fuzzer runtime the targets and their tests are left out.
find_program(VORN_FUZZ_CXX NAMES clang++)
if(NOT VORN_FUZZ_CXX)
  message(STATUS "fuzz: clang++ not found, fuzz targets left out")
  return()
endif()
execute_process(COMMAND ${VORN_FUZZ_CXX} -print-file-name=libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a
                OUTPUT_VARIABLE VORN_FUZZ_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${VORN_FUZZ_RUNTIME}" OR NOT EXISTS "${VORN_FUZZ_RUNTIME}")
  message(STATUS "fuzz: clang's fuzzer runtime not found, fuzz targets left out")
  return()
endif()

include(ExternalProject)
set(VORN_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
# BUILD_ALWAYS: the sub-build is a make of its own that knows when the engine sources
# changed; without it a change in src/ would not reach the fuzz targets.
ExternalProject_Add(vorn_fuzz
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${VORN_FUZZ_BINARY_DIR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${VORN_FUZZ_CXX}
  INSTALL_COMMAND ""
  BUILD_ALWAYS 1)

file(GLOB VORN_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
foreach(src ${VORN_FUZZ_TARGETS})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" corpus ${name})
  # -runs=0 executes every input of the corpus once and does no fuzzing; findings of the
  # long runs that were fixed belong in the corpus, so they are checked here for good.
  # The targets' own messages (parsers that report to stdout or stderr) are dropped.
  add_test(NAME fuzz.${name}
           COMMAND ${VORN_FUZZ_BINARY_DIR}/${name} -runs=0 -close_fd_mask=3
                   -artifact_prefix=${VORN_FUZZ_BINARY_DIR}/regression-${name}-
                   ${CMAKE_CURRENT_LIST_DIR}/corpus/${corpus}
           WORKING_DIRECTORY ${VORN_FUZZ_BINARY_DIR})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
endforeach()
