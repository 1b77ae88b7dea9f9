# Test aggregate targets: build only what a test run needs.
if(VARNEL_BUILD_TESTS)
  get_property(all_tests GLOBAL PROPERTY VARNEL_ALL_TESTS)
  get_property(concurrency_tests GLOBAL PROPERTY VARNEL_CONCURRENCY_TESTS)
  add_custom_target(all_tests DEPENDS ${all_tests})
  add_custom_target(concurrency_tests DEPENDS ${concurrency_tests})
  # End-to-end suites drive the program itself.
  if(VARNEL_BUILD_PROGRAM)
    add_dependencies(all_tests varnel)
  endif()
endif()

# Installation, an exported package (find_package(varnel) gives varnel::varnel) and a pkg-config
# file. Only when varnel is the top project, or when VARNEL_INSTALL asks for it.
if(NOT VARNEL_INSTALL)
  return()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(varnel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/varnel)
get_property(exported GLOBAL PROPERTY VARNEL_EXPORTED_TARGETS)
install(TARGETS ${exported} EXPORT varnel-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT varnel-targets NAMESPACE varnel:: DESTINATION ${varnel_cmake_dir})
configure_package_config_file(cmake/varnel-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/varnel-config.cmake
  INSTALL_DESTINATION ${varnel_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/varnel-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnel-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/varnel-config-version.cmake
              cmake/FindxxHash.cmake
        DESTINATION ${varnel_cmake_dir})

# pkg-config: the static libraries in link order, users before what they use.
set(VARNEL_PC_LIBS "")
foreach(target varnel_lib varnel_supervisor varnel_events varnel_signals ostrel_poll ostrel_automatic
               ostrel_fanotify ostrel_inotify ostrel_walk ostrel_core ostrel_types varnel_runtime
               varnel_log
               varnel_util varnel_text)
  string(APPEND VARNEL_PC_LIBS " -l$<TARGET_FILE_BASE_NAME:${target}>")
endforeach()
string(STRIP "${VARNEL_PC_LIBS}" VARNEL_PC_LIBS)
# The prefix relative to the file itself, so the package works wherever it is installed.
file(RELATIVE_PATH VARNEL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/varnel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnel.pc.configured @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/varnel.pc
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/varnel.pc.configured)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
