# Whole-build sanitizers, chosen with QUILLORA_SANITIZER:
#   address  AddressSanitizer with UndefinedBehaviorSanitizer
#   thread   ThreadSanitizer
#   fuzzer   as address, plus libFuzzer's coverage (clang only); adds the fuzz targets of fuzz/
# Every target of the tree, libraries, programs and tests alike, is then built and linked with it.
set(QUILLORA_SANITIZER "" CACHE STRING "Sanitizer for the whole build: empty, address, thread or fuzzer")
set_property(CACHE QUILLORA_SANITIZER PROPERTY STRINGS "" address thread fuzzer)

set(quillora_address_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
if(QUILLORA_SANITIZER STREQUAL "address")
  set(quillora_compile_flags ${quillora_address_flags})
  set(quillora_link_flags ${quillora_address_flags})
elseif(QUILLORA_SANITIZER STREQUAL "thread")
  set(quillora_compile_flags -fsanitize=thread)
  set(quillora_link_flags -fsanitize=thread)
elseif(QUILLORA_SANITIZER STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzzing build needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Only the fuzz targets link libFuzzer's main; everything else carries its coverage hooks.
  set(quillora_compile_flags -fsanitize=fuzzer-no-link ${quillora_address_flags})
  set(quillora_link_flags ${quillora_address_flags})
elseif(NOT QUILLORA_SANITIZER STREQUAL "")
  message(FATAL_ERROR "QUILLORA_SANITIZER must be empty, address, thread or fuzzer, not '${QUILLORA_SANITIZER}'")
endif()

# The runtime that a program built without the sanitizer (a system PKCS#11 tool) must preload to load
# an instrumented library; the sanitizer's runtime has to come first in such a process.
set(QUILLORA_SANITIZER_PRELOAD "")
if(QUILLORA_SANITIZER STREQUAL "address" OR QUILLORA_SANITIZER STREQUAL "thread")
  string(REPLACE "address" "asan" quillora_runtime "${QUILLORA_SANITIZER}")
  string(REPLACE "thread" "tsan" quillora_runtime "${quillora_runtime}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${quillora_runtime}.so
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

if(quillora_compile_flags)
  # Frame pointers keep the reports' stacks whole, and line tables are all the reports need. Built
  # so at -O1 rather than with full debug information at -O2, the instrumented tree compiles in a
  # third of the time.
  add_compile_options(${quillora_compile_flags} -fno-omit-frame-pointer -O1 -g1)
  add_link_options(${quillora_link_flags})
endif()
