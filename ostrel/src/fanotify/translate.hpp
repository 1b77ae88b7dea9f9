#pragma once
// Turns fanotify records into the events the inotify watcher reports for the same changes, for
// the watched roots only, and keeps the directory cache in step in stream order.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "fanotify/directory_cache.hpp"
#include "fanotify/records.hpp"
#include "fanotify/roots.hpp"
#include "ostrel_types/event.hpp"

namespace ostrel::fanotify {

// The event mask the watcher asks for; the translator reads nothing else.
std::uint64_t watched_event_mask();

class RecordTranslator {
 public:
  RecordTranslator(Roots& roots, DirectoryCache& cache) : roots_(roots), cache_(cache) {}

  // Tells the cache where the directories that the records remove or rename were before, so
  // that records naming them earlier in the same read find their paths. Call once per read,
  // before translating its records.
  void prepare(const std::vector<FanotifyRecord>& records);
  // Appends the record's events. A watched root that the record removes stops being watched
  // and is appended to `removed_roots`.
  void translate(const FanotifyRecord& record, std::vector<ostrel_types::Event>& events,
                 std::vector<Root>& removed_roots);

 private:
  // The path of the entry when an event about it is reported; absent otherwise.
  std::optional<std::filesystem::path> watched_path(const DirectoryEntry& entry);
  void translate_rename(const FanotifyRecord& record, std::vector<ostrel_types::Event>& events);

  Roots& roots_;
  DirectoryCache& cache_;
  // Ties the events of one rename together, as the kernel's cookie does for inotify.
  std::size_t last_tracker_ = 0;
};

}  // namespace ostrel::fanotify
