# varnel_add_library(<target> NAMESPACE <ns> ALIAS <alias> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A module: public headers under include/, sources under src/, an exported alias.
function(varnel_add_library target)
  cmake_parse_arguments(ARG "" "ALIAS;EXPORT_NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope}
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:include>)
  if(ARG_DEPS)
    target_link_libraries(${target} ${scope} ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  if(ARG_SOURCES)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  if(ARG_EXPORT_NAME)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${ARG_EXPORT_NAME})
  endif()
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${target})
  endif()
  # Consumers compile the public headers as C++20 too.
  target_compile_features(${target} ${scope} cxx_std_20)
  set_property(GLOBAL APPEND PROPERTY VARNEL_EXPORTED_TARGETS ${target})
  if(VARNEL_INSTALL)
    install(DIRECTORY include/ DESTINATION include)
  endif()
endfunction()

# varnel_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s]
#                 [INTERNAL_INCLUDES dir...] [DEFINITIONS def...] [NEEDS target...])
# One GoogleTest executable, registered with CTest as one test. Each module registers its suites
# in its tests/CMakeLists.txt, one call per suite. INTERNAL_INCLUDES opens a module's private
# headers to this suite only; NEEDS names targets built before the suite runs (a program it
# starts). Label "concurrency" marks the suites that the ThreadSanitizer build runs.
function(varnel_add_test name)
  if(NOT VARNEL_BUILD_TESTS)
    # A suite registered outside a tests/ directory would be built into a consumer's project.
    message(FATAL_ERROR "varnel_add_test(${name}) with VARNEL_BUILD_TESTS off: register suites "
                        "in the module's tests/CMakeLists.txt")
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;INTERNAL_INCLUDES;DEFINITIONS;NEEDS"
                        ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "varnel_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} varnel::testing GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  if(ARG_INTERNAL_INCLUDES)
    target_include_directories(${name} PRIVATE ${ARG_INTERNAL_INCLUDES})
  endif()
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_NEEDS)
    add_dependencies(${name} ${ARG_NEEDS})
  endif()
  target_precompile_headers(${name} REUSE_FROM varnel_test_pch)
  target_compile_options(${name} PRIVATE ${VARNEL_TEST_SOURCE_OPTIONS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if("concurrency" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VARNEL_CONCURRENCY_TESTS ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY VARNEL_ALL_TESTS ${name})
endfunction()

# varnel_targets_below(<dir> <out-var>): the targets built from <dir> and the directories below
# it, which the two functions after it set up one by one.
function(varnel_targets_below dir out_var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    varnel_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# varnel_enable_warnings(<dir>): -Wall -Wextra on every target built from <dir> and the
# directories below it, set per target so that nothing leaks into a project that includes varnel.
function(varnel_enable_warnings dir)
  varnel_targets_below(${dir} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${target} PRIVATE -Wall -Wextra)
    endif()
  endforeach()
endfunction()

# varnel_set_unity_build(<dir>): UNITY_BUILD on every static library built from <dir> and the
# directories below it, as VARNEL_UNITY_BUILD says; test executables and programs compile source
# by source. Set per target, never through CMAKE_UNITY_BUILD, so that a parent project's targets
# keep their own setting. A unity source includes several sources of one target in turn: a
# file-local name (anonymous namespace, static) that two sources of one target both define is a
# redefinition there, and a using-declaration or macro of one source reaches the sources after it.
function(varnel_set_unity_build dir)
  varnel_targets_below(${dir} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    if(VARNEL_UNITY_BUILD)
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_MODE BATCH
        UNITY_BUILD_BATCH_SIZE ${VARNEL_UNITY_BUILD_BATCH_SIZE})
    else()
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
endfunction()
