# Whole-build sanitizers, chosen with QUILLORA_SANITIZER:
#   address  AddressSanitizer with UndefinedBehaviorSanitizer; built with clang, the tree also carries
#            libFuzzer's coverage and adds the fuzz targets of fuzz/, so that one instrumented tree
#            serves both the tests and the fuzzers
#   thread   ThreadSanitizer
# Every target of the tree, libraries, programs and tests alike, is then built and linked with it.
set(QUILLORA_SANITIZER "" CACHE STRING "Sanitizer for the whole build: empty, address or thread")
set_property(CACHE QUILLORA_SANITIZER PROPERTY STRINGS "" address thread)

set(QUILLORA_FUZZ_TARGETS OFF)
if(QUILLORA_SANITIZER STREQUAL "address")
  set(quillora_link_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
  set(quillora_compile_flags ${quillora_link_flags})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Only the fuzz targets link libFuzzer's main; everything else carries its coverage hooks, which
    # the AddressSanitizer runtime answers when no fuzzer is linked.
    list(APPEND quillora_compile_flags -fsanitize=fuzzer-no-link)
    set(QUILLORA_FUZZ_TARGETS ON)
  else()
    # gcc's checks of uninitialised use misread libstdc++'s std::regex under AddressSanitizer's
    # instrumentation; the ordinary build keeps them.
    list(APPEND quillora_compile_flags -Wno-maybe-uninitialized)
  endif()
elseif(QUILLORA_SANITIZER STREQUAL "thread")
  set(quillora_compile_flags -fsanitize=thread)
  set(quillora_link_flags -fsanitize=thread)
elseif(NOT QUILLORA_SANITIZER STREQUAL "")
  message(FATAL_ERROR "QUILLORA_SANITIZER must be empty, address or thread, not '${QUILLORA_SANITIZER}'")
endif()

# clang links a sanitizer's runtime into each program, gcc links its shared runtime into every
# program and library. Under clang an instrumented shared library takes the runtime's symbols from
# the program that loads it, so it cannot be linked with --no-undefined.
set(QUILLORA_RUNTIME_IN_PROGRAMS OFF)
if(QUILLORA_SANITIZER AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QUILLORA_RUNTIME_IN_PROGRAMS ON)
endif()

# What a program must preload to load an instrumented library: QUILLORA_SANITIZER_PRELOAD for a
# program built without the sanitizer (a system PKCS#11 tool), QUILLORA_PROGRAM_PRELOAD for one of
# this tree that preloads further libraries. The sanitizer's runtime has to come first in a process;
# a program that holds the runtime itself must not load a second one.
set(QUILLORA_SANITIZER_PRELOAD "")
if(QUILLORA_SANITIZER)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    string(REPLACE "address" "asan" quillora_runtime "${QUILLORA_SANITIZER}")
    string(REPLACE "thread" "tsan" quillora_runtime "${quillora_runtime}")
    set(quillora_runtime libclang_rt.${quillora_runtime}-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    string(REPLACE "address" "libasan.so" quillora_runtime "${QUILLORA_SANITIZER}")
    string(REPLACE "thread" "libtsan.so" quillora_runtime "${quillora_runtime}")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${quillora_runtime}
                  OUTPUT_VARIABLE QUILLORA_SANITIZER_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
  # AddressSanitizer finds the C++ runtime's __cxa_throw when it starts, so that it can catch
  # exceptions; in a C program that runtime only comes with the module, too late, and the first
  # exception the module throws aborts the process. Preloaded, it is there in time.
  if(QUILLORA_SANITIZER STREQUAL "address")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                    OUTPUT_VARIABLE quillora_cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND QUILLORA_SANITIZER_PRELOAD ":${quillora_cxx_runtime}")
  endif()
endif()
set(QUILLORA_PROGRAM_PRELOAD "${QUILLORA_SANITIZER_PRELOAD}")
if(QUILLORA_RUNTIME_IN_PROGRAMS)
  set(QUILLORA_PROGRAM_PRELOAD "")
endif()

if(quillora_compile_flags)
  # Frame pointers keep the reports' stacks whole, and line tables are all the reports need.
  add_compile_options(${quillora_compile_flags} -fno-omit-frame-pointer -O1 -g1)
  add_link_options(${quillora_link_flags})
endif()
