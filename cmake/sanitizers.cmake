# Sanitizer configurations. Both are built at -O1: the Asio translation units take several
# minutes each under ASan at -O2 and the extra optimisation finds nothing more. -g1 keeps the
# line tables a sanitizer report needs; full debug information costs a third of the build time.
if(VARNEL_SANITIZE STREQUAL "address")
  add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VARNEL_SANITIZE STREQUAL "thread")
  # Asio's fenced blocks confuse ThreadSanitizer; g++ also warns about atomic_thread_fence.
  add_compile_options(-O1 -g1 -fsanitize=thread -fno-omit-frame-pointer
                      -DBOOST_ASIO_DISABLE_FENCED_BLOCK -DASIO_DISABLE_FENCED_BLOCK -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT VARNEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VARNEL_SANITIZE must be empty, 'address' or 'thread'")
endif()
# The test suites' own sources are compiled without optimisation in these builds (see
# testing/CMakeLists.txt): an instrumented test source takes a third less time at -O0, and the
# code under test keeps -O1. Unoptimised code hides no fault from a sanitizer.
if(VARNEL_SANITIZE)
  set(VARNEL_TEST_SOURCE_OPTIONS -O0)
endif()
