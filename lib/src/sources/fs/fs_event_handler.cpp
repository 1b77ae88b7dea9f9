/*
 * Passes each backend result to process_event, which puts an event on the relay or turns a backend
 * error into a RuntimeError; an error that comes back is offered to the error queue.
 */
#include "sources/fs/fs_event_handler.hpp"

#include <string>
#include <utility>

#include "sources/fs/event_conversion.hpp"
#include "sources/log_targets.hpp"
#include "varnel_log/log.hpp"
#include "varnel_text/debug.hpp"

namespace varnel::sources::fs {
namespace {

// Ok(Event { .. }) or Err(Error { .. })
std::string render_result(const ostrel::EventResult& result) {
  std::string out;
  if (result) {
    varnel_text::TupleWriter(out, "Ok").field(*result).finish();
  } else {
    varnel_text::TupleWriter(out, "Err").field(result.error()).finish();
  }
  return out;
}

}  // namespace

FsEventHandler::FsEventHandler(Watcher kind, ErrorSender errors, std::shared_ptr<EventRelay> relay)
    : kind_(kind), errors_(std::move(errors)), relay_(std::move(relay)) {}

void FsEventHandler::operator()(ostrel::EventResult result) {
  // Logged first, because the next step moves the result away.
  VARNEL_LOG(Trace, kFsLogTarget, "receiving possible event from watcher",
             varnel_log::Field{"event", render_result(result)});
  // Fails for a backend error, a closed relay or the first event of a loss; later events of that
  // loss count as success.
  auto processed = process_event(std::move(result), kind_, *relay_);
  if (!processed) {
    // Waiting here would stall the backend's thread; a full or closed error queue loses it.
    (void)errors_.try_send(std::move(processed).error());
  }
}

}  // namespace varnel::sources::fs
