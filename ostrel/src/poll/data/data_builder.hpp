#pragma once
// The state that every scan of one watcher shares: the handlers, the content hasher and the
// instant of the current pass. Reached only under the watcher's builder lock.
#include <filesystem>
#include <optional>
#include <string>

#include "ostrel/event_handler.hpp"
#include "poll/data/content_hash.hpp"
#include "poll/data/event_emitter.hpp"
#include "poll/data/meta_path.hpp"
#include "poll/data/path_data.hpp"

namespace ostrel::poll::data {

class WatchData;

class DataBuilder {
 public:
  // Draws a random hashing key when `compare_contents` is on.
  DataBuilder(EventHandler handler, std::optional<ScanEventHandler> scan_handler,
              bool compare_contents);
  // With a chosen hasher (or none), for reproducible hashes.
  DataBuilder(EventHandler handler, std::optional<ScanEventHandler> scan_handler,
              std::optional<ContentHasherFactory> build_hasher);

  // Starts a new pass: paths not seen from now on count as removed.
  void update_timestamp();
  ScanInstant now() const noexcept { return now_; }

  EventEmitter& emitter() noexcept { return emitter_; }
  // Hands an entry found by a first snapshot to the scan handler, if there is one.
  void report_scanned(const std::filesystem::path& path);
  const std::optional<ContentHasherFactory>& build_hasher() const noexcept { return build_hasher_; }

  // The first snapshot of a new watch, or nothing when the root cannot be read (reported to
  // the event handler).
  std::optional<WatchData> build_watch_data(std::filesystem::path root, bool is_recursive);
  // The snapshot of one path as of this pass.
  PathData build_path_data(const MetaPath& meta_path) const;

 private:
  EventEmitter emitter_;
  std::optional<ScanEventHandler> scan_emitter_;
  std::optional<ContentHasherFactory> build_hasher_;
  ScanInstant now_;
};

// DataBuilder { build_hasher: Some(ContentHasherFactory { .. }), .. }
void render_debug(std::string& out, const DataBuilder& builder);

}  // namespace ostrel::poll::data
