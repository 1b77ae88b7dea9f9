#pragma once
// Turns fanotify records into the events the inotify watcher reports for the same changes, for
// the watched roots only, and keeps the directory cache in step in stream order.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fanotify/directory_cache.hpp"
#include "fanotify/outside_ignore_marks.hpp"
#include "fanotify/records.hpp"
#include "fanotify/roots.hpp"
#include "ostrel_types/event.hpp"

namespace ostrel::fanotify {

// The event mask the watcher asks for; the translator reads nothing else.
std::uint64_t watched_event_mask();

class RecordTranslator {
 public:
  RecordTranslator(Roots& roots, DirectoryCache& cache) : roots_(roots), cache_(cache) {}

  // The directories whose records are dropped are told to `marks`, which may have the kernel
  // drop their records before they are queued. None: every record is dropped here.
  void set_outside_marks(OutsideIgnoreMarks* marks) { outside_ = marks; }
  // Marked directories that a move brought into a root, their marks removed since: what was
  // made in them before the move was read gave no record, and their listing is to tell it.
  // The caller lists them after the record's events and clears this.
  struct MovedIn {
    FileKey directory;
    std::filesystem::path path;
  };
  std::vector<MovedIn>& moved_in() { return moved_in_; }
  // The listing of a moved-in directory reported `name` in it as created. Its creation record,
  // if one is still queued (made after the mark was removed, or before the mark was placed),
  // then reports no second `Create`.
  void listed_as_created(const FileKey& directory, const std::string& name);
  // Every record queued before the listings has been read: no such record is left.
  void forget_listed() { listed_.clear(); }
  // Removes every ignore mark (a root is being added: it may lie below a marked directory).
  [[nodiscard]] std::optional<varnel_util::IoError> remove_ignore_marks();

  // Tells the cache where the directories that the records remove or rename were before, so
  // that records naming them earlier in the same read find their paths. Call once per read,
  // before translating its records.
  void prepare(const std::vector<FanotifyRecord>& records, std::size_t from = 0);
  enum class Outcome {
    Translated,
    // A directory the record names is gone and no record read so far says where it was; nothing
    // was changed. Records read later may say it (its removal or rename is queued after this
    // record): translate again once they are prepared, or with `settle` to give up on it.
    DirectoryGone,
  };
  // Appends the record's events. A watched root that the record removes stops being watched
  // and is appended to `removed_roots`. With `settle`, a gone directory's record is dropped.
  Outcome translate(const FanotifyRecord& record, std::vector<ostrel_types::Event>& events,
                    std::vector<Root>& removed_roots, bool settle = true);

 private:
  struct Lookup {
    std::optional<std::filesystem::path> path;  // present when an event about it is reported
    bool directory_gone = false;
  };
  Lookup watched_path(const DirectoryEntry& entry);
  Outcome translate_rename(const FanotifyRecord& record, std::vector<ostrel_types::Event>& events,
                           bool settle);
  // Whether a listing reported the entry as created already (then forgotten: a name made
  // again is reported again).
  bool take_listed(const DirectoryEntry& entry);
  // `directory` holds nothing watched; `path` is its path when at hand.
  void note_outside(const FileKey& directory, const std::filesystem::path* path);
  // After a directory moved to `record`'s new place.
  void follow_moved_directory(const FanotifyRecord& record, std::vector<ostrel_types::Event>& events);

  Roots& roots_;
  DirectoryCache& cache_;
  OutsideIgnoreMarks* outside_ = nullptr;
  std::vector<MovedIn> moved_in_;
  std::unordered_map<FileKey, std::unordered_set<std::string>, FileKeyHash> listed_;
  // Ties the events of one rename together, as the kernel's cookie does for inotify.
  std::size_t last_tracker_ = 0;
};

}  // namespace ostrel::fanotify
