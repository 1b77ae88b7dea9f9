/*
 * Carries one action's events and jobs, and gives its signals and debug text, both of which treat
 * a null batch as empty.
 */
#include "varnel/action/handler.hpp"

#include "varnel_text/debug.hpp"

namespace varnel {

Handler::Handler(Batch events_in, JobMap extant_in)
    : events(std::move(events_in)), extant(std::move(extant_in)) {}

// Only stores the request, replacing any earlier one; nothing is stopped here.
void Handler::quit() { quit_request = QuitManner::abort(); }

std::vector<varnel_signals::Signal> Handler::signals() const {
  std::vector<varnel_signals::Signal> found;
  if (!events) return found;
  for (const auto& event : *events) {
    // Flattens in batch order and keeps repeats: events carrying A, B and then A give A, B, A.
    for (const auto& signal : event.signals()) found.push_back(signal);
  }
  return found;
}

void render_debug(std::string& out, const Handler& handler) {
  // Join handles have no rendering; the new jobs are shown by id.
  std::vector<Id> new_ids;
  new_ids.reserve(handler.new_jobs.size());
  for (const auto& entry : handler.new_jobs) new_ids.push_back(entry.first);
  varnel_text::RecordWriter writer(out, "Handler");
  if (handler.events) {
    writer.field("events", *handler.events);
  } else {
    // A null batch cannot be dereferenced, so an empty list is written instead.
    writer.field_rendered("events", "[]");
  }
  writer.field("extant", handler.extant)
      .field("new", new_ids)
      .field("quit", handler.quit_request)
      .finish();
}

}  // namespace varnel
