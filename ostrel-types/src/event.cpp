/*
 * Implements how events are built, copied, compared and rendered. Attributes sit in a heap record
 * that may be absent: setters create it through ensure_inner(), and getters report a missing
 * record as an empty optional. Each chained step has two forms, where the && form does its work
 * through the & form and then moves the event out.
 */
#include "ostrel_types/event.hpp"

#include <utility>

#include "varnel_text/debug.hpp"

namespace ostrel_types {

EventAttributes::EventAttributes(EventAttributesInner inner)
    : inner_(std::make_unique<EventAttributesInner>(std::move(inner))) {}

// The copy gets its own record, so later writes to either object leave the other alone. A null
// record stays null and costs no allocation.
EventAttributes::EventAttributes(const EventAttributes& other)
    : inner_(other.inner_ ? std::make_unique<EventAttributesInner>(*other.inner_) : nullptr) {}

EventAttributes& EventAttributes::operator=(const EventAttributes& other) {
  if (this != &other) {
    // The new record is complete before the old one is released, so a failed allocation leaves
    // this object unchanged.
    inner_ = other.inner_ ? std::make_unique<EventAttributesInner>(*other.inner_) : nullptr;
  }
  return *this;
}

std::optional<std::size_t> EventAttributes::tracker() const {
  return inner_ ? inner_->tracker : std::nullopt;
}

std::optional<Flag> EventAttributes::flag() const { return inner_ ? inner_->flag : std::nullopt; }

std::optional<std::string_view> EventAttributes::info() const {
  // An empty string that was set still counts as present and yields an empty view.
  if (!inner_ || !inner_->info) return std::nullopt;
  return std::string_view(*inner_->info);
}

std::optional<std::string_view> EventAttributes::source() const {
  if (!inner_ || !inner_->source) return std::nullopt;
  return std::string_view(*inner_->source);
}

std::optional<std::uint32_t> EventAttributes::process_id() const {
  return inner_ ? inner_->process_id : std::nullopt;
}

EventAttributesInner& EventAttributes::ensure_inner() {
  if (!inner_) inner_ = std::make_unique<EventAttributesInner>();
  return *inner_;
}

void EventAttributes::set_tracker(std::size_t tracker) { ensure_inner().tracker = tracker; }

void EventAttributes::set_flag(Flag flag) { ensure_inner().flag = flag; }

bool operator==(const EventAttributes& a, const EventAttributes& b) {
  // With at least one side null, they are equal only if both are. A record with no field set
  // therefore differs from no record.
  if (!a.inner_ || !b.inner_) return !a.inner_ && !b.inner_;
  return *a.inner_ == *b.inner_;
}

Event& Event::add_path(std::filesystem::path path) & {
  paths.push_back(std::move(path));
  return *this;
}

Event Event::add_path(std::filesystem::path path) && {
  // Inside the body *this is an lvalue, so this picks the & overload and does not recurse.
  add_path(std::move(path));
  // Returned by value, so the result does not refer to the expiring temporary.
  return std::move(*this);
}

Event& Event::add_some_path(std::optional<std::filesystem::path> path) & {
  if (path) add_path(std::move(*path));
  return *this;
}

Event Event::add_some_path(std::optional<std::filesystem::path> path) && {
  add_some_path(std::move(path));
  return std::move(*this);
}

Event& Event::set_tracker(std::size_t tracker) & {
  attrs.set_tracker(tracker);
  return *this;
}

Event Event::set_tracker(std::size_t tracker) && {
  set_tracker(tracker);
  return std::move(*this);
}

Event& Event::set_flag(Flag flag) & {
  attrs.set_flag(flag);
  return *this;
}

Event Event::set_flag(Flag flag) && {
  set_flag(flag);
  return std::move(*this);
}

void render_debug(std::string& out, const Event& event) {
  // The attributes are read through the accessors, so an event without a record passes empty
  // optionals here.
  varnel_text::RecordWriter(out, "Event")
      .field("kind", event.kind)
      .field("paths", event.paths)
      .field("attr:tracker", event.tracker())
      .field("attr:flag", event.flag())
      .field("attr:info", event.info())
      .field("attr:source", event.source())
      .finish();
}

}  // namespace ostrel_types
