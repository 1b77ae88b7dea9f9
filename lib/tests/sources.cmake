# Tests of the event sources. They reach into src/ for the sources' internal headers.
varnel_add_test(varnel_fs_source_conversion_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fs_source_conversion_test.cpp
  DEPS varnel::varnel)
varnel_add_test(varnel_fs_source_relay_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fs_source_relay_test.cpp
  DEPS varnel::varnel
  LABELS concurrency)
varnel_add_test(varnel_fs_source_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fs_source_test.cpp
  DEPS varnel::varnel
  LABELS concurrency)
varnel_add_test(varnel_signal_source_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/signal_source_test.cpp
  DEPS varnel::varnel
  LABELS concurrency)
varnel_add_test(varnel_keyboard_source_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/keyboard_source_test.cpp
  DEPS varnel::varnel
  LABELS concurrency)
foreach(sources_test varnel_fs_source_conversion_tests varnel_fs_source_relay_tests
                     varnel_fs_source_tests
                     varnel_signal_source_tests varnel_keyboard_source_tests)
  if(TARGET ${sources_test})
    target_include_directories(${sources_test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endforeach()
