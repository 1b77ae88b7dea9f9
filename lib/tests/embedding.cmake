# Tests of what an embedding program calls first: the blocking run with its stop token, filters
# made from callables, and the poll watcher's content comparison as reached through the library.
varnel_add_test(varnel_embedding_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fn_filterer_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/run_test.cpp
  DEPS varnel::varnel
  LABELS concurrency)
