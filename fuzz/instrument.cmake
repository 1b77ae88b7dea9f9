# Instruments every module for the libFuzzer targets: coverage feedback for the fuzzer plus
# AddressSanitizer and UndefinedBehaviorSanitizer, so a fault in any linked module is reported
# where it happens. Only clang ships libFuzzer; the targets link -fsanitize=fuzzer themselves.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VARNEL_BUILD_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
endif()
if(NOT VARNEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VARNEL_BUILD_FUZZ brings its own sanitizers; leave VARNEL_SANITIZE empty")
endif()
add_compile_options(-O1 -gline-tables-only -fno-omit-frame-pointer
                    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
