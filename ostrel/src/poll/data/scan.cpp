#include "poll/data/scan.hpp"

#include <cstdint>  // SIZE_MAX

#include "poll/data/meta_path.hpp"
#include "varnel_log/log.hpp"
#include "varnel_text/debug.hpp"
#include "walk/walk.hpp"

namespace ostrel::poll::data {

namespace {

constexpr std::string_view kLogTarget = "ostrel::poll::data";

walk::WalkOptions walk_options(bool is_recursive) {
  walk::WalkOptions options;
  options.follow_links = true;
  // Depth 1 keeps the root (depth 0) and its direct entries.
  options.max_depth = is_recursive ? SIZE_MAX : 1;
  // Every entry needs its metadata; reading it relative to the open directory is cheaper than
  // a lookup by full path afterwards. So an entry that vanishes between the listing and the
  // read arrives as a walk error (Generic, the path only in its text), not as an Io error.
  options.prefetch_metadata = true;
  return options;
}

void report_walk_error(DataBuilder& builder, const walk::WalkError& error) {
  VARNEL_LOG_TEXT(varnel_log::Level::Warn, kLogTarget,
                  "error while walking the watched tree: " + varnel_text::debug_string(error));
  builder.emitter().emit(varnel_util::unexpected(Error::generic(error.display())));
}

}  // namespace

void scan_all_path_data(DataBuilder& builder, const std::filesystem::path& root, bool is_recursive,
                        bool is_initial, const ScanSink& sink) {
  VARNEL_LOG_TEXT(varnel_log::Level::Trace, kLogTarget,
                  "rescanning " + varnel_text::debug_string(root));
  walk::Walker walker(root, walk_options(is_recursive));
  while (std::optional<walk::WalkResult> item = walker.next()) {
    if (!item->has_value()) {
      report_walk_error(builder, item->error());
      continue;
    }
    walk::Entry& entry = item->value();
    auto metadata = entry.metadata();
    if (!metadata) {
      builder.emitter().emit_io_err(metadata.error(), entry.path());
      continue;
    }
    if (is_initial) builder.report_scanned(entry.path());
    MetaPath meta_path = MetaPath::from_parts_unchecked(entry.path(), *metadata);
    sink(meta_path.path(), builder.build_path_data(meta_path));
  }
}

}  // namespace ostrel::poll::data
