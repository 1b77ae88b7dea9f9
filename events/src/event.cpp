/*
 * Turns events, tags, sources and priorities into one-line debug text, appended to a string the
 * caller owns. An event is written as a record of its tags and metadata, and each tag is written
 * by visiting its variant and choosing the form for the alternative it holds. The two enums are
 * written through their name functions, which return string literals, so the views stay valid for
 * the whole run.
 */
#include "varnel_events/event.hpp"

#include <type_traits>

#include "varnel_text/debug.hpp"

namespace varnel_events {

std::string_view name(Source source) {
  switch (source) {
    case Source::Filesystem: return "Filesystem";
    case Source::Keyboard: return "Keyboard";
    case Source::Mouse: return "Mouse";
    case Source::Os: return "Os";
    case Source::Time: return "Time";
    case Source::Internal: return "Internal";
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler can
  // warn when a new enumerator has no case.
  return "Internal";
}

std::string_view name(Priority priority) {
  switch (priority) {
    case Priority::Low: return "Low";
    case Priority::Normal: return "Normal";
    case Priority::High: return "High";
    case Priority::Urgent: return "Urgent";
  }
  return "Urgent";
}

void render_debug(std::string& out, Source source) { out += name(source); }
void render_debug(std::string& out, Priority priority) { out += name(priority); }

void render_debug(std::string& out, const Tag& tag) {
  std::visit(
      [&out](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        using varnel_text::TupleWriter;
        // The test must be constexpr: the lambda is compiled once per alternative, and the other
        // branches use members that this alternative lacks.
        if constexpr (std::is_same_v<A, Tag::Path>) {
          varnel_text::RecordWriter(out, "Path")
              .field("path", alternative.path)
              .field("file_type", alternative.file_type)
              .finish();
        } else if constexpr (std::is_same_v<A, Tag::FileEventKind>) {
          TupleWriter(out, "FileEventKind").field(alternative.kind).finish();
        } else if constexpr (std::is_same_v<A, Tag::Source>) {
          TupleWriter(out, "Source").field(alternative.source).finish();
        } else if constexpr (std::is_same_v<A, Tag::Keyboard>) {
          TupleWriter(out, "Keyboard").field(alternative.keyboard).finish();
        } else if constexpr (std::is_same_v<A, Tag::Process>) {
          TupleWriter(out, "Process").field(alternative.pid).finish();
        } else if constexpr (std::is_same_v<A, Tag::Signal>) {
          TupleWriter(out, "Signal").field(alternative.signal).finish();
        } else {
          // Takes whatever alternative is not named above, so a new one without an `end` member
          // fails to compile here until it gets its own branch.
          TupleWriter(out, "ProcessCompletion").field(alternative.end).finish();
        }
      },
      tag.value());
}

// Leaves out events_lost, so two events that compare unequal can render alike.
void render_debug(std::string& out, const Event& event) {
  varnel_text::RecordWriter(out, "Event")
      .field("tags", event.tags)
      .field("metadata", event.metadata)
      .finish();
}

}  // namespace varnel_events
