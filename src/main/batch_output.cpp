#include "batch_output.hpp"

#include <poll.h>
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

// Waits until `fd` takes more bytes. Hazard: a descriptor that another process made
// non-blocking (a shared terminal or pipe) answers EAGAIN while its reader lags; giving up
// there loses lines or glues half a line to the next.
void wait_until_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  // An error or hang-up is left for the next write to report.
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

// The caller holds stderr_lock(). False when the text cannot be written whole.
[[nodiscard]] bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_until_writable(fd);
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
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

bool write_batch(int fd, std::span<const varnel_events::Event> events, bool quitting) {
  std::string text;
  std::lock_guard lock(stderr_lock());
  std::size_t at = 0;
  do {
    const std::size_t count = std::min(kEventsPerWrite, events.size() - at);
    const bool last = at + count == events.size();
    text.clear();
    render_batch(text, events.subspan(at, count), quitting && last);
    if (!write_all(fd, text)) return false;
    at += count;
  } while (at < events.size());
  return true;
}

bool write_to_stderr(std::string_view text) {
  std::lock_guard lock(stderr_lock());
  return write_all(STDERR_FILENO, text);
}

}  // namespace varnel_program
