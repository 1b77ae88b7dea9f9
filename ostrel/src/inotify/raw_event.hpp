#pragma once
// The kernel's inotify records, read out of the bytes of one read().
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::inotify {

struct RawEvent {
  int wd = 0;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  // The entry's name within the watched directory; absent for events about the watched path
  // itself. Arbitrary bytes, without the kernel's NUL padding.
  std::optional<std::string> name;
  friend bool operator==(const RawEvent&, const RawEvent&) = default;
};

// RawEvent { wd: 1, mask: IN_CREATE | IN_ISDIR, cookie: 0, name: Some("dir") }
void render_debug(std::string& out, const RawEvent& event);

// The records in `bytes` in order. A truncated record at the end (which the kernel never
// produces: it fails the read instead) is dropped rather than read past the buffer.
std::vector<RawEvent> parse_events(const std::byte* bytes, std::size_t size);
// The same into `events` (cleared first), whose capacity is reused from read to read.
void parse_events_into(const std::byte* bytes, std::size_t size, std::vector<RawEvent>& events);

}  // namespace ostrel::inotify
