#pragma once
// The state that every scan of one watcher shares: the handlers, the content hasher and the
// number of the current pass. Reached only under the watcher's builder lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ostrel/event_handler.hpp"
#include "poll/data/content_hash.hpp"
#include "poll/data/event_emitter.hpp"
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

  // Begins a new pass: what the pass does not see counts as removed.
  void begin_pass() noexcept { ++pass_; }
  // Counts passes: a snapshot marks what each pass saw with it.
  std::uint32_t pass() const noexcept { return pass_; }

  EventEmitter& emitter() noexcept { return emitter_; }
  // Hands an entry found by a first snapshot to the scan handler, if there is one.
  void report_scanned(const std::filesystem::path& path);
  bool has_scan_handler() const noexcept { return scan_emitter_.has_value(); }
  const std::optional<ContentHasherFactory>& build_hasher() const noexcept { return build_hasher_; }

  // The first snapshot of a new watch, or nothing when the root cannot be read (reported to
  // the event handler).
  std::optional<WatchData> build_watch_data(std::filesystem::path root, bool is_recursive);
  // The snapshot of one entry whose metadata was read relative to the open directory `dir_fd`
  // (AT_FDCWD: `name` is a full path); a content hash reads it relative to that directory too.
  PathData build_path_data_at(std::int64_t mtime_seconds, bool is_regular_file, int dir_fd,
                              const char* name) const;

  // Test seam: called with an entry's path at the points of a scan where the tree can change
  // under it, so tests can change the tree in exactly that window.
  enum class ScanPoint {
    BeforeMetadata,  // its directory was listed; its metadata is read next
    BeforeOpening,   // its metadata says directory; it is opened next
  };
  using ScanHook = std::function<void(ScanPoint point, const std::filesystem::path& entry)>;
  void set_scan_hook(ScanHook hook) { scan_hook_ = std::move(hook); }
  const ScanHook& scan_hook() const noexcept { return scan_hook_; }

 private:
  EventEmitter emitter_;
  std::optional<ScanEventHandler> scan_emitter_;
  std::optional<ContentHasherFactory> build_hasher_;
  std::uint32_t pass_ = 0;
  ScanHook scan_hook_;
};

// DataBuilder { build_hasher: Some(ContentHasherFactory { .. }), .. }
void render_debug(std::string& out, const DataBuilder& builder);

}  // namespace ostrel::poll::data
