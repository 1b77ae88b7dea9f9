#pragma once
// The notification event a backend reports for every change it sees: a kind, the paths it
// concerns and optional attributes.
//
// Built in a chained style; on a temporary each step moves the event along:
//   Event(EventKind::modify(ModifyKind::name(RenameMode::Both))).add_path(from).add_path(to)
//       .set_tracker(cookie)
// On a named event the same calls modify it in place.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_types/kind.hpp"

namespace ostrel_types {

struct EventAttributesInner {
  // Ties together the events of one operation (the inotify rename cookie).
  std::optional<std::size_t> tracker;
  std::optional<Flag> flag;
  std::optional<std::string> info;
  std::optional<std::string> source;
  std::optional<std::uint32_t> process_id;

  friend bool operator==(const EventAttributesInner&, const EventAttributesInner&) = default;
};

// Attributes beside an event. The inner record is allocated on the first write, so events
// without attributes cost no allocation. Copies are deep.
class EventAttributes {
 public:
  EventAttributes() = default;
  // Attributes with the given inner record (for producers that know more than tracker and flag).
  explicit EventAttributes(EventAttributesInner inner);
  EventAttributes(const EventAttributes& other);
  EventAttributes& operator=(const EventAttributes& other);
  EventAttributes(EventAttributes&&) noexcept = default;
  EventAttributes& operator=(EventAttributes&&) noexcept = default;
  ~EventAttributes() = default;

  std::optional<std::size_t> tracker() const;
  std::optional<Flag> flag() const;
  // Views into this object: valid while it lives and is not written.
  std::optional<std::string_view> info() const;
  std::optional<std::string_view> source() const;
  std::optional<std::uint32_t> process_id() const;

  void set_tracker(std::size_t tracker);
  void set_flag(Flag flag);

  // Null until an attribute is set.
  const EventAttributesInner* inner() const noexcept { return inner_.get(); }

  // Equal when both have no inner record, or both have one with equal fields.
  friend bool operator==(const EventAttributes& a, const EventAttributes& b);

 private:
  EventAttributesInner& ensure_inner();
  std::unique_ptr<EventAttributesInner> inner_;
};

struct Event {
  EventKind kind;
  // For a rename reported as one event (Modify(Name(Both))) the old name comes first.
  std::vector<std::filesystem::path> paths;
  EventAttributes attrs;

  explicit Event(EventKind event_kind) : kind(event_kind) {}

  Event& add_path(std::filesystem::path path) &;
  Event add_path(std::filesystem::path path) &&;
  // Appends the path when there is one; otherwise leaves the event as it is.
  Event& add_some_path(std::optional<std::filesystem::path> path) &;
  Event add_some_path(std::optional<std::filesystem::path> path) &&;
  Event& set_tracker(std::size_t tracker) &;
  Event set_tracker(std::size_t tracker) &&;
  Event& set_flag(Flag flag) &;
  Event set_flag(Flag flag) &&;

  std::optional<std::size_t> tracker() const { return attrs.tracker(); }
  std::optional<Flag> flag() const { return attrs.flag(); }
  std::optional<std::string_view> info() const { return attrs.info(); }
  std::optional<std::string_view> source() const { return attrs.source(); }

  friend bool operator==(const Event&, const Event&) = default;
};

// Event { kind: K, paths: [...], attr:tracker: T, attr:flag: F, attr:info: I, attr:source: S }
// (process_id is not shown).
void render_debug(std::string& out, const Event& event);

}  // namespace ostrel_types
