/*
 * Sets up the handlers and the optional content hasher, then serves scans from them:
 * build_path_data_at turns an entry's metadata, and with a hasher its contents, into a PathData,
 * while report_scanned passes paths to the scan handler. build_watch_data starts a watch by
 * handing this builder to WatchData::create.
 */
#include "poll/data/data_builder.hpp"

#include "poll/data/watch_data.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel::poll::data {

namespace {

std::optional<ContentHasherFactory> hasher_for(bool compare_contents) {
  if (!compare_contents) return std::nullopt;
  return ContentHasherFactory::with_random_key();
}

}  // namespace

// The key is drawn once here and kept in build_hasher_, so hashes from different passes stay
// comparable; a new key per pass would make unchanged files look modified.
DataBuilder::DataBuilder(EventHandler handler, std::optional<ScanEventHandler> scan_handler,
                         bool compare_contents)
    : DataBuilder(std::move(handler), std::move(scan_handler), hasher_for(compare_contents)) {}

DataBuilder::DataBuilder(EventHandler handler, std::optional<ScanEventHandler> scan_handler,
                         std::optional<ContentHasherFactory> build_hasher)
    : emitter_(std::move(handler)),
      scan_emitter_(std::move(scan_handler)),
      build_hasher_(build_hasher) {}

void DataBuilder::report_scanned(const std::filesystem::path& path) {
  if (scan_emitter_) scan_emitter_->handle_event(ScanEventResult(path));
}

std::optional<WatchData> DataBuilder::build_watch_data(std::filesystem::path root,
                                                       bool is_recursive) {
  return WatchData::create(*this, std::move(root), is_recursive);
}

PathData DataBuilder::build_path_data_at(std::int64_t mtime_seconds, bool is_regular_file,
                                         int dir_fd, const char* name) const {
  PathData data;
  data.mtime = mtime_seconds;
  // Directories and other non-regular entries carry only the modification time, as does every
  // entry when no hasher is set.
  if (build_hasher_ && is_regular_file) {
    // An unreadable file simply has no hash; the comparison then sees a changed hash at most
    // once, when it becomes readable again.
    auto hash = get_content_hash_at(*build_hasher_, dir_fd, name);
    if (hash) data.hash = *hash;
  }
  return data;
}

void render_debug(std::string& out, const DataBuilder& builder) {
  varnel_text::RecordWriter(out, "DataBuilder")
      .field("build_hasher", builder.build_hasher())
      .finish_non_exhaustive();
}

}  // namespace ostrel::poll::data
