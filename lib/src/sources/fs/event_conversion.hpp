#pragma once
// Turning one backend result into one library event on its way to the event queue. A result
// reaches the relay on the backend's own thread, so nothing there waits; the event is made
// from it on a runtime thread, when the relay hands it over.
#include <filesystem>
#include <optional>
#include <string>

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

// Asks for file types, reusing the answer for the path it was just asked about. In a burst the
// events of one path come one after the other (a creation, then the close of its write), a few
// microseconds apart, and the stat is the largest part of making an event: asking once for the
// run serves it with an answer as fresh as a stat of each would be. The holder must `forget()`
// whenever it stops to wait, so that an answer never outlives the uninterrupted pass that got it.
class FileTypeQuery {
 public:
  std::optional<varnel_events::FileType> of(const std::filesystem::path& path);
  void forget() { known_ = false; }

 private:
  bool known_ = false;
  std::string last_path_;
  std::optional<varnel_events::FileType> last_type_;
};

// Source(Filesystem), FileEventKind, one Path per backend path (normalised; the type is taken
// from the path as reported), then Process when the backend names one. Metadata holds
// "file-event-info" and "ostrel-backend" when the backend gives them.
// Takes the backend event by value so that its paths can be moved into the tags.
varnel_events::Event to_library_event(ostrel_types::Event backend_event, FileTypeQuery& types);
// The same with a query of its own: every path is asked about afresh.
varnel_events::Event to_library_event(ostrel_types::Event backend_event);

class EventRelay;

// A backend error becomes RuntimeError::FsWatcher (Event); an event goes to the relay, which
// holds it in order until the event queue has room (see EventRelay::offer for its errors).
varnel_util::Expected<void, RuntimeError> process_event(ostrel::EventResult result,
                                                        const Watcher& kind, EventRelay& relay);

}  // namespace varnel::sources::fs
