#pragma once
// The event every source produces and the action handler receives: an ordered list of tags and
// a map of string metadata.
//
//   Event event;
//   event.tags = {Tag::source(Source::Os), Tag::signal(Signal::Terminate)};
//   // Event { tags: [Source(Os), Signal(Terminate)], metadata: {} }
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ostrel_types/kind.hpp"
#include "varnel_events/fs.hpp"
#include "varnel_events/keyboard.hpp"
#include "varnel_events/process.hpp"
#include "varnel_signals/signal.hpp"
#include "varnel_util/tagged_variant.hpp"

namespace varnel_events {

using varnel_signals::Signal;

// Which kind of source produced an event.
enum class Source : std::uint8_t { Filesystem, Keyboard, Mouse, Os, Time, Internal };

// The queueing priority of an event (not part of the event). Ordered Low < Normal < High < Urgent.
enum class Priority : std::uint8_t { Low, Normal, High, Urgent };

namespace detail {
struct PathTag {
  std::filesystem::path path;
  std::optional<FileType> file_type;  // absent when the type is not known
  friend bool operator==(const PathTag&, const PathTag&) = default;
};
struct FileEventKindTag {
  ostrel_types::EventKind kind;
  friend bool operator==(const FileEventKindTag&, const FileEventKindTag&) = default;
};
struct SourceTag {
  Source source;
  friend bool operator==(SourceTag, SourceTag) = default;
};
struct KeyboardTag {
  Keyboard keyboard;
  friend bool operator==(KeyboardTag, KeyboardTag) = default;
};
struct ProcessTag {
  std::uint32_t pid;
  friend bool operator==(ProcessTag, ProcessTag) = default;
};
struct SignalTag {
  Signal signal;
  friend bool operator==(SignalTag, SignalTag) = default;
};
struct ProcessCompletionTag {
  std::optional<ProcessEnd> end;  // absent when unknown
  friend bool operator==(const ProcessCompletionTag&, const ProcessCompletionTag&) = default;
};
}  // namespace detail

// What an event is about.
class Tag : public varnel_util::TaggedVariant<detail::PathTag, detail::FileEventKindTag,
                                                detail::SourceTag, detail::KeyboardTag,
                                                detail::ProcessTag, detail::SignalTag,
                                                detail::ProcessCompletionTag> {
 public:
  using Path = detail::PathTag;
  using FileEventKind = detail::FileEventKindTag;
  using Source = detail::SourceTag;
  using Keyboard = detail::KeyboardTag;
  using Process = detail::ProcessTag;
  using Signal = detail::SignalTag;
  using ProcessCompletion = detail::ProcessCompletionTag;

  template <varnel_util::AlternativeOf<Value> Alternative>
  Tag(Alternative&& alternative) : TaggedVariant(Value(std::forward<Alternative>(alternative))) {}

  static Tag path(std::filesystem::path path, std::optional<FileType> file_type) {
    return Path{std::move(path), file_type};
  }
  static Tag file_event_kind(ostrel_types::EventKind kind) { return FileEventKind{kind}; }
  static Tag source(varnel_events::Source source) { return Source{source}; }
  static Tag keyboard(varnel_events::Keyboard keyboard) { return Keyboard{keyboard}; }
  static Tag process(std::uint32_t pid) { return Process{pid}; }
  static Tag signal(varnel_signals::Signal signal) { return Signal{signal}; }
  static Tag process_completion(std::optional<ProcessEnd> end) {
    return ProcessCompletion{std::move(end)};
  }

  friend bool operator==(const Tag&, const Tag&) = default;
};

struct Event {
  // In the order the source added them; the rendering keeps it.
  std::vector<Tag> tags;
  // Iteration order is unspecified and may differ from run to run.
  std::unordered_map<std::string, std::vector<std::string>> metadata;
  // True when events were lost before this one (the kernel's queue overflowed, or the library
  // dropped events it could not hold): whatever is watched must be listed again, since changes
  // may be missing. Such an event is a filesystem event of kind Other with no path; this flag
  // is how to tell it from any other, since the rendering shows the tags only.
  bool events_lost = false;

  // True exactly when there are no tags; metadata is not looked at.
  bool is_empty() const noexcept { return tags.empty(); }

  // The payloads of the Signal tags, in tag order, computed lazily. The view refers to this
  // event: it must not outlive it, and changing `tags` while iterating invalidates it. On a
  // temporary event the view would dangle at once, so that call does not compile.
  auto signals() const& {
    return tags | std::views::filter([](const Tag& tag) { return tag.is<Tag::Signal>(); }) |
           std::views::transform([](const Tag& tag) { return tag.get_if<Tag::Signal>()->signal; });
  }
  void signals() const&& = delete;

  // Readers that spare walking the tags; each looks at the tags in order.
  // The paths of the Path tags (a rename that pairs both names gives the old, then the new).
  std::vector<std::filesystem::path> paths() const {
    std::vector<std::filesystem::path> found;
    for (const Tag& tag : tags) {
      if (const auto* path = tag.get_if<Tag::Path>()) found.push_back(path->path);
    }
    return found;
  }
  // What happened to the paths (Create(File), Modify(Data(Any)), ...); nothing for an event
  // that is not a filesystem change.
  std::optional<ostrel_types::EventKind> kind() const {
    for (const Tag& tag : tags) {
      if (const auto* kind = tag.get_if<Tag::FileEventKind>()) return kind->kind;
    }
    return std::nullopt;
  }
  // The file type of the first path whose type is known (it is not once the file is gone).
  std::optional<FileType> file_type() const {
    for (const Tag& tag : tags) {
      const auto* path = tag.get_if<Tag::Path>();
      if (path && path->file_type) return path->file_type;
    }
    return std::nullopt;
  }
  // Which kind of source produced the event.
  std::optional<varnel_events::Source> source() const {
    for (const Tag& tag : tags) {
      if (const auto* source = tag.get_if<Tag::Source>()) return source->source;
    }
    return std::nullopt;
  }

  friend bool operator==(const Event&, const Event&) = default;
};

std::string_view name(Source source);      // "Filesystem", "Keyboard", ...
std::string_view name(Priority priority);  // "Low", "Normal", "High", "Urgent"
void render_debug(std::string& out, Source source);
void render_debug(std::string& out, Priority priority);
// Path { path: "/a", file_type: Some(File) }, FileEventKind(Create(File)), Source(Os),
// Keyboard(Eof), Process(4242), Signal(Custom(10)), ProcessCompletion(None)
void render_debug(std::string& out, const Tag& tag);
// Event { tags: [..], metadata: {"key": ["a", "b"]} }
void render_debug(std::string& out, const Event& event);

}  // namespace varnel_events
