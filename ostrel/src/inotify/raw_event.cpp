/*
 * Reads inotify records out of raw bytes and renders one as text. Parsing steps through the buffer
 * by offset, since each record is a fixed header followed by as many name bytes as the header
 * says; it copies what it needs, so the events outlive the buffer. Rendering names the mask's
 * known bits first, then hands the finished text to the record writer.
 */
#include "inotify/raw_event.hpp"

#include <sys/inotify.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "varnel_text/debug.hpp"

namespace ostrel::inotify {

namespace {

struct MaskName {
  std::uint32_t bit;
  const char* name;
};

// Names are printed in this order, whatever the bits' numeric order; a bit without an entry shows
// up in the hexadecimal rest.
constexpr MaskName kMaskNames[] = {
    {IN_ACCESS, "IN_ACCESS"},         {IN_MODIFY, "IN_MODIFY"},
    {IN_ATTRIB, "IN_ATTRIB"},         {IN_CLOSE_WRITE, "IN_CLOSE_WRITE"},
    {IN_CLOSE_NOWRITE, "IN_CLOSE_NOWRITE"}, {IN_OPEN, "IN_OPEN"},
    {IN_MOVED_FROM, "IN_MOVED_FROM"}, {IN_MOVED_TO, "IN_MOVED_TO"},
    {IN_CREATE, "IN_CREATE"},         {IN_DELETE, "IN_DELETE"},
    {IN_DELETE_SELF, "IN_DELETE_SELF"}, {IN_MOVE_SELF, "IN_MOVE_SELF"},
    {IN_UNMOUNT, "IN_UNMOUNT"},       {IN_Q_OVERFLOW, "IN_Q_OVERFLOW"},
    {IN_IGNORED, "IN_IGNORED"},       {IN_ISDIR, "IN_ISDIR"},
};

void append_mask(std::string& out, std::uint32_t mask) {
  bool first = true;
  for (const MaskName& known : kMaskNames) {
    if (!(mask & known.bit)) continue;
    if (!first) out += " | ";
    out += known.name;
    first = false;
    mask &= ~known.bit;
  }
  // Bits left over were not in the table: IN_OPEN with an unlisted 0x10000 gives "IN_OPEN |
  // 0x10000". When `first` still holds, nothing was named, so a zero mask gives "0x0" rather than
  // an empty text.
  if (mask != 0 || first) {
    if (!first) out += " | ";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", mask);
    out += hex;
  }
}

}  // namespace

void render_debug(std::string& out, const RawEvent& event) {
  std::string mask;
  append_mask(mask, event.mask);
  varnel_text::RecordWriter writer(out, "RawEvent");
  writer.field("wd", event.wd).field_rendered("mask", mask).field("cookie", event.cookie);
  // The name is raw bytes: rendered like a path so that invalid UTF-8 shows as \xNN.
  std::string rendered_name = "None";
  if (event.name) {
    rendered_name = "Some(";
    varnel_text::append_quoted_path(rendered_name, *event.name);
    rendered_name += ')';
  }
  writer.field_rendered("name", rendered_name).finish();
}

std::vector<RawEvent> parse_events(const std::byte* bytes, std::size_t size) {
  std::vector<RawEvent> events;
  parse_events_into(bytes, size, events);
  return events;
}

void parse_events_into(const std::byte* bytes, std::size_t size, std::vector<RawEvent>& events) {
  events.clear();
  std::size_t offset = 0;
  // The subtraction cannot wrap, because a record is stepped over only after it was found to fit.
  // With a 16-byte header, 48 bytes holding names of 16 and 0 bytes move the offset to 32, then
  // 48, and the loop ends.
  while (size - offset >= sizeof(inotify_event)) {
    // The buffer is only byte-aligned for us: copy the fixed part out instead of casting.
    inotify_event header;
    std::memcpy(&header, bytes + offset, sizeof header);
    std::size_t record = sizeof header + header.len;
    if (record > size - offset) break;
    RawEvent event{header.wd, header.mask, header.cookie, std::nullopt};
    if (header.len > 0) {
      const char* name = reinterpret_cast<const char*>(bytes + offset + sizeof header);
      // The kernel pads the name with NULs up to `len`.
      event.name = std::string(name, ::strnlen(name, header.len));
    }
    events.push_back(std::move(event));
    offset += record;
  }
}

}  // namespace ostrel::inotify
