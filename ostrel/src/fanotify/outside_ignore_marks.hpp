#pragma once
// Ignore marks on directories outside every root. The filesystem mark makes the kernel copy out
// every change of the filesystem; a record about an entry of a directory that holds nothing
// watched is then parsed and looked up only to be dropped, about a microsecond each. Once such a
// directory is seen, an evictable inode mark on it with an ignore mask makes the kernel drop
// its records before they are queued, and a burst beside the roots costs next to nothing.
//
// This class decides which directories get a mark and when the marks go; the kernel side is an
// `IgnoreMarker`, so that the decisions are tested without one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fanotify/records.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel::fanotify {

class IgnoreMarker {
 public:
  virtual ~IgnoreMarker() = default;
  // Marks `directory` so that the kernel drops the records of its entries and of itself.
  [[nodiscard]] virtual varnel_util::Expected<void, varnel_util::IoError> ignore(
      const FileKey& directory) = 0;
  // Removes every ignore mark at once.
  [[nodiscard]] virtual varnel_util::Expected<void, varnel_util::IoError> flush() = 0;
};

class OutsideIgnoreMarks {
 public:
  // Directories remembered at most; past it every mark goes and marking starts again, so that
  // this table stays bounded whatever the kernel keeps.
  static constexpr std::size_t kMaxDirectories = 8192;
  // Records of a marked directory still read before it is marked again. Hazard: an evictable
  // mark may be evicted under memory pressure, and the records then come again; but records
  // queued before the mark was placed come too, so a mark is renewed only after this many,
  // which keeps the renewals' system calls a small fraction of the records'.
  static constexpr std::uint32_t kRecordsBeforeRenewal = 1024;

  explicit OutsideIgnoreMarks(IgnoreMarker& marker) : marker_(marker) {}

  // A record about `directory` or one of its entries was dropped: nothing in it is watched.
  // `may_ignore()` tells whether it may carry a mark; it is asked once per directory until the
  // next flush, since a directory becomes a root's neighbour only through a root added or a
  // directory moved, and both flush.
  template <class MayIgnore>
  void dropped(const FileKey& directory, MayIgnore&& may_ignore) {
    if (disabled_) return;
    auto found = directories_.find(directory);
    if (found == directories_.end()) {
      decide(directory, may_ignore());
    } else if (found->second.marked && ++found->second.records_since_mark >= kRecordsBeforeRenewal) {
      renew(found->second, found->first);
    }
  }

  // Whether any directory may carry a mark now.
  bool holds_marks() const { return marked_ > 0; }
  bool disabled() const { return disabled_; }

  struct Flushed {
    std::vector<FileKey> directories;  // those that carried a mark
    // Why the marks could not be removed: the directories' records may be lost from now on.
    std::optional<varnel_util::IoError> failure;
  };
  // Removes every mark and forgets every decision. Nothing happens without marks.
  Flushed flush();

 private:
  struct Directory {
    bool marked = false;
    std::uint32_t records_since_mark = 0;
  };
  void decide(const FileKey& directory, bool may_ignore);
  void renew(Directory& state, const FileKey& directory);
  // Marks `directory`; false when it cannot be (it was then stopped, or the directory is gone).
  bool mark(const FileKey& directory);
  // Hazard: a mark that fails (the limit of marks reached, a refusal, anything) must not stop
  // the watcher. No more marks are placed; records are dropped by lookup as without marks.
  void stop_marking(const varnel_util::IoError& cause);

  IgnoreMarker& marker_;
  std::unordered_map<FileKey, Directory, FileKeyHash> directories_;
  std::size_t marked_ = 0;
  bool disabled_ = false;
};

}  // namespace ostrel::fanotify
