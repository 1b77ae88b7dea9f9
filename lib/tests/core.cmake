# Tests of the library core: callback records, live configuration, batching, the action worker
# and the orchestrator.
varnel_add_test(core_records_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/callbacks_test.cpp
  DEPS varnel::varnel)

varnel_add_test(core_config_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/config_test.cpp
  DEPS varnel::varnel
  LABELS concurrency)

varnel_add_test(core_throttle_collect_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/throttle_collect_test.cpp
  DEPS varnel::varnel
  LABELS concurrency)

varnel_add_test(core_action_worker_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/action_worker_test.cpp
  DEPS varnel::varnel
  LABELS concurrency)

varnel_add_test(core_varnel_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/varnel_test.cpp
  DEPS varnel::varnel
  LABELS concurrency)

# The batching and the action worker are internal: their tests reach into src/.
foreach(internal_test core_throttle_collect_test core_action_worker_test)
  if(TARGET ${internal_test})
    target_include_directories(${internal_test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endforeach()
