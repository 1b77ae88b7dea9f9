#pragma once
// Lists one directory for the walk: the entries that may be directories, read in one go so that
// the walk holds one descriptor at a time, whatever the depth of the tree.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel::inotify {

struct ListedEntry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_LNK or DT_UNKNOWN (the listing did not say)
};

struct Listing {
  std::vector<ListedEntry> entries;  // in listing order, without "." and ".."
  std::size_t reads = 0;             // getdents64 calls made (each one is an IN_ACCESS)
};

// `buffer` is scratch space for the raw listing, reused between directories.
varnel_util::Expected<Listing, varnel_util::IoError> list_possible_directories(
    const std::filesystem::path& path, std::vector<std::byte>& buffer);

}  // namespace ostrel::inotify
