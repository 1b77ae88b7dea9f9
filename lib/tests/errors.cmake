# Error types and the watcher-kind / watched-path values.
varnel_add_test(varnel_error_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/error_test.cpp
  DEPS varnel::varnel)
varnel_add_test(varnel_watched_path_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/watched_path_test.cpp
  DEPS varnel::varnel)
