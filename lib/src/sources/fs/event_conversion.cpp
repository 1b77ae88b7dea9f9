#include "sources/fs/event_conversion.hpp"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "sources/fs/event_relay.hpp"
#include "sources/fs/normalise.hpp"
#include "sources/log_targets.hpp"
#include "varnel_log/log.hpp"

namespace varnel::sources::fs {

using varnel_events::Tag;

std::optional<varnel_events::FileType> file_type_following_links(const std::filesystem::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return varnel_events::file_type_from_mode(status.st_mode);
}

std::optional<varnel_events::FileType> FileTypeQuery::of(const std::filesystem::path& path) {
  if (known_ && path.native() == last_path_) return last_type_;
  last_type_ = file_type_following_links(path);
  last_path_ = path.native();
  known_ = true;
  return last_type_;
}

varnel_events::Event to_library_event(ostrel_types::Event backend_event) {
  FileTypeQuery types;
  return to_library_event(std::move(backend_event), types);
}

varnel_events::Event to_library_event(ostrel_types::Event backend_event, FileTypeQuery& types) {
  varnel_events::Event event;
  event.tags.reserve(3 + backend_event.paths.size());
  event.tags.push_back(Tag::source(varnel_events::Source::Filesystem));
  event.tags.push_back(Tag::file_event_kind(backend_event.kind));
  for (std::filesystem::path& path : backend_event.paths) {
    // The type must come from the path as reported: normalising first could name another file
    // when a ".." follows a symbolic link.
    auto file_type = types.of(path);
    event.tags.push_back(Tag::path(normalise_lexically(std::move(path)), file_type));
  }
  event.events_lost = backend_event.flag() == ostrel_types::Flag::Rescan;
  if (auto process_id = backend_event.attrs.process_id()) {
    event.tags.push_back(Tag::process(*process_id));
  }
  if (auto info = backend_event.info()) {
    event.metadata["file-event-info"] = {std::string(*info)};
  }
  if (auto source = backend_event.source()) {
    event.metadata["ostrel-backend"] = {std::string(*source)};
  }
  return event;
}

varnel_util::Expected<void, RuntimeError> process_event(ostrel::EventResult result,
                                                        const Watcher& kind, EventRelay& relay) {
  if (!result) {
    return varnel_util::unexpected(
        RuntimeError::fs_watcher(kind, FsWatcherError::event(std::move(result).error())));
  }
  // Turned into the library's event later, on a runtime thread: this is the backend's thread,
  // and each record it spends time on here is time the kernel queue fills up.
  return relay.offer(std::move(*result));
}

}  // namespace varnel::sources::fs
