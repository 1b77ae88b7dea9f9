#include "batch_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "varnel_text/debug.hpp"

namespace varnel_program {
namespace {

// Room for the record frame and the tags of a typical event, beyond the paths themselves.
constexpr std::size_t kEventFrameEstimate = 128;
constexpr std::size_t kPerTagEstimate = 48;

std::size_t estimate_size(const std::vector<varnel_events::Event>& events) {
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

}  // namespace

void render_batch(std::string& out, const std::vector<varnel_events::Event>& events, bool quitting) {
  out.reserve(out.size() + estimate_size(events));
  for (const auto& event : events) {
    varnel_text::debug_append(out, event);
    out += '\n';
  }
  if (quitting) out += kQuittingLine;
}

void write_to_stderr(std::string_view text) {
  std::lock_guard lock(stderr_lock());
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a broken standard error.
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace varnel_program
