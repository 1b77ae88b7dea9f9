/*
 * Decides which event, if any, separates two snapshots of one path.
 */
#include "poll/data/path_data.hpp"

#include "varnel_text/debug.hpp"

namespace ostrel::poll::data {

using ostrel_types::CreateKind;
using ostrel_types::DataChange;
using ostrel_types::EventKind;
using ostrel_types::MetadataKind;
using ostrel_types::ModifyKind;
using ostrel_types::RemoveKind;

// TreeScan::record skips unchanged entries with its own copy of the time and hash test before
// calling this, so a newly compared field must be added in both places.
std::optional<EventKind> change_kind(const std::optional<PathData>& old_data,
                                     const std::optional<PathData>& new_data) {
  if (!old_data && new_data) return EventKind::create(CreateKind::Any);
  if (old_data && !new_data) return EventKind::remove(RemoveKind::Any);
  if (!old_data || !new_data) return std::nullopt;
  // Seconds 100 to 101 give WriteTime even when the hashes differ; 101 to 100 falls through to the
  // hash test.
  if (new_data->mtime > old_data->mtime) {
    return EventKind::modify(ModifyKind::metadata(MetadataKind::WriteTime));
  }
  // A hash present on one side only counts as a change, like two different hashes.
  if (new_data->hash != old_data->hash) return EventKind::modify(ModifyKind::data(DataChange::Any));
  return std::nullopt;
}

void render_debug(std::string& out, const PathData& data) {
  varnel_text::RecordWriter(out, "PathData")
      .field("mtime", data.mtime)
      .field("hash", data.hash)
      .finish();
}

}  // namespace ostrel::poll::data
