#include "batch_output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "varnel_text/debug.hpp"

namespace varnel_program {
namespace {

// Room for the record frame and the tags of a typical event, beyond the paths themselves.
constexpr std::size_t kEventFrameEstimate = 128;
constexpr std::size_t kPerTagEstimate = 48;

// Events rendered per write: some tens of kilobytes of text.
constexpr std::size_t kEventsPerWrite = 256;

std::size_t estimate_size(std::span<const varnel_events::Event> events) {
  std::size_t size = kQuittingLine.size();
  for (const auto& event : events) {
    size += kEventFrameEstimate + kPerTagEstimate * event.tags.size();
    for (const auto& tag : event.tags) {
      if (const auto* path = tag.get_if<varnel_events::Tag::Path>()) {
        size += path->path.native().size();
      }
    }
  }
  return size;
}

std::mutex& stderr_lock() {
  static std::mutex lock;
  return lock;
}

// The caller holds stderr_lock().
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a broken output.
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void render_batch(std::string& out, std::span<const varnel_events::Event> events, bool quitting) {
  out.reserve(out.size() + estimate_size(events));
  for (const auto& event : events) {
    varnel_text::debug_append(out, event);
    out += '\n';
  }
  if (quitting) out += kQuittingLine;
}

void write_batch(int fd, std::span<const varnel_events::Event> events, bool quitting) {
  std::string text;
  std::lock_guard lock(stderr_lock());
  std::size_t at = 0;
  do {
    const std::size_t count = std::min(kEventsPerWrite, events.size() - at);
    const bool last = at + count == events.size();
    text.clear();
    render_batch(text, events.subspan(at, count), quitting && last);
    write_all(fd, text);
    at += count;
  } while (at < events.size());
}

void write_to_stderr(std::string_view text) {
  std::lock_guard lock(stderr_lock());
  write_all(STDERR_FILENO, text);
}

}  // namespace varnel_program
