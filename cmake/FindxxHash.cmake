# Finds the xxHash library and provides the imported target xxHash::xxhash. Used by varnel's
# build and, installed beside varnel's package configuration, by the projects that link varnel.
find_path(xxHash_INCLUDE_DIR xxhash.h)
# A statically linked program needs the archive (it is position-independent, so the test
# programs can link it too); everything else takes the shared library.
if(VARNEL_LINK_PROGRAM_STATICALLY)
  find_library(xxHash_LIBRARY NAMES libxxhash.a xxhash)
else()
  find_library(xxHash_LIBRARY NAMES xxhash)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(xxHash REQUIRED_VARS xxHash_LIBRARY xxHash_INCLUDE_DIR)
mark_as_advanced(xxHash_INCLUDE_DIR xxHash_LIBRARY)
if(xxHash_FOUND AND NOT TARGET xxHash::xxhash)
  add_library(xxHash::xxhash UNKNOWN IMPORTED)
  set_target_properties(xxHash::xxhash PROPERTIES
    IMPORTED_LOCATION "${xxHash_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${xxHash_INCLUDE_DIR}")
endif()
