# Test aggregate targets: build only what a test run needs.
get_property(all_tests GLOBAL PROPERTY VARNEL_ALL_TESTS)
get_property(concurrency_tests GLOBAL PROPERTY VARNEL_CONCURRENCY_TESTS)
if(all_tests)
  add_custom_target(all_tests DEPENDS ${all_tests})
  # End-to-end suites drive the program itself.
  if(TARGET varnel)
    add_dependencies(all_tests varnel)
  endif()
endif()
if(concurrency_tests)
  add_custom_target(concurrency_tests DEPENDS ${concurrency_tests})
endif()

# Installation and an exported package, so that find_package(varnel) gives varnel::varnel.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
get_property(exported GLOBAL PROPERTY VARNEL_EXPORTED_TARGETS)
if(exported)
  install(TARGETS ${exported} EXPORT varnel-targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION include)
  install(EXPORT varnel-targets NAMESPACE varnel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/varnel)
  configure_package_config_file(cmake/varnel-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/varnel-config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/varnel)
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/varnel-config-version.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnel-config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/varnel-config-version.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/varnel)
endif()
