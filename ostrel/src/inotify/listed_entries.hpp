#pragma once
// What the inotify walk keeps of one directory's listing, copied out of the shared lister so
// that the walk holds one descriptor at a time, whatever the depth of the tree: the entries
// that may be directories, or every entry when the directory is new and its contents are news
// as well.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"
#include "walk/directory_listing.hpp"

namespace ostrel::inotify {

struct ListedEntry {
  std::string name;
  unsigned char type;  // the listing's d_type: DT_DIR, DT_LNK, DT_REG, ... or DT_UNKNOWN
};

enum class ListedEntries { PossibleDirectories, All };

struct Listing {
  std::vector<ListedEntry> entries;  // in listing order, without "." and ".."
  std::size_t reads = 0;             // getdents64 calls made (each one is an IN_ACCESS)
};

// A lister that reads through the watcher's system-call seam.
walk::DirectoryListing make_directory_listing();

// Opens the directory at `path` and lists it with `listing`, whose buffer is reused between
// directories.
varnel_util::Expected<Listing, varnel_util::IoError> list_directory_entries(
    const std::filesystem::path& path, walk::DirectoryListing& listing,
    ListedEntries which = ListedEntries::PossibleDirectories);

}  // namespace ostrel::inotify
