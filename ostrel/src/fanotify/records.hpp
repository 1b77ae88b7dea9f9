#pragma once
// The records of one fanotify read() in a group that reports file handles (no descriptors):
// an event header, then variable-length information records naming directories by handle and
// entry name, and the object itself by handle.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::fanotify {

// A file handle as the kernel reports it: the filesystem's id and the opaque handle. Two keys
// are equal exactly when they name the same object of the same filesystem.
struct FileKey {
  std::uint64_t fsid = 0;
  std::int32_t handle_type = 0;
  std::string handle;  // the handle's bytes
  friend bool operator==(const FileKey&, const FileKey&) = default;
};

struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const noexcept;
};

// A directory and an entry name in it. The name "." (or an empty one) means the directory
// itself.
struct DirectoryEntry {
  FileKey directory;
  std::string name;
  bool is_directory_itself() const { return name.empty() || name == "."; }
};

struct FanotifyRecord {
  std::uint64_t mask = 0;
  std::int32_t pid = 0;
  std::optional<DirectoryEntry> entry;     // DFID_NAME or DFID
  std::optional<DirectoryEntry> old_entry; // OLD_DFID_NAME: where a rename came from
  std::optional<DirectoryEntry> new_entry; // NEW_DFID_NAME: where a rename went
  std::optional<FileKey> object;           // FID: the object the event is about
};

struct ParsedRecords {
  std::vector<FanotifyRecord> records;
  // Records dropped as malformed; the records after them are still read.
  std::size_t skipped = 0;
};

// Appends the well-formed records of `buffer` to `parsed`, in order. A record whose length is
// sound but whose contents are not (an unknown version, an information record that overruns
// its event, a handle longer than its record, a name without its NUL) is skipped alone; only a
// length that cannot lead to the next record ends the buffer. Unknown information types are
// ignored.
void parse_records_into(const std::byte* buffer, std::size_t size, ParsedRecords& parsed);

}  // namespace ostrel::fanotify
