#pragma once
// Turning one backend result into one library event on its way to the event queue. A result
// reaches the relay on the backend's own thread, so nothing there waits; the event is made
// from it on a runtime thread, when the relay hands it over.
#include <filesystem>
#include <optional>

#include "ostrel/event_handler.hpp"
#include "ostrel_types/event.hpp"
#include "varnel/error.hpp"
#include "varnel/watched_path.hpp"
#include "varnel_events/event.hpp"
#include "varnel_util/expected.hpp"

namespace varnel::sources::fs {

// The type of what `path` names, following symbolic links (a stat, not an lstat); absent when
// it cannot be queried, for example because the path is gone or the link dangles.
std::optional<varnel_events::FileType> file_type_following_links(const std::filesystem::path& path);

// Source(Filesystem), FileEventKind, one Path per backend path (normalised; the type is taken
// from the path as reported), then Process when the backend names one. Metadata holds
// "file-event-info" and "ostrel-backend" when the backend gives them.
// Takes the backend event by value so that its paths can be moved into the tags.
varnel_events::Event to_library_event(ostrel_types::Event backend_event);

class EventRelay;

// A backend error becomes RuntimeError::FsWatcher (Event); an event goes to the relay, which
// holds it in order until the event queue has room (see EventRelay::offer for its errors).
varnel_util::Expected<void, RuntimeError> process_event(ostrel::EventResult result,
                                                        const Watcher& kind, EventRelay& relay);

}  // namespace varnel::sources::fs
