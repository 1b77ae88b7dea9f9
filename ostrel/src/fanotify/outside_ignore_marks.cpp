#include "fanotify/outside_ignore_marks.hpp"

#include <cerrno>
#include <string>
#include <unordered_map>

#include "varnel_log/log.hpp"

namespace ostrel::fanotify {

namespace {

constexpr const char* kLogTarget = "ostrel::fanotify";

}  // namespace

void OutsideIgnoreMarks::decide(const FileKey& directory, bool may_ignore) {
  if (directories_.size() >= kMaxDirectories) {
    // Nothing moved: every marked directory is still outside, so no record it dropped was
    // wanted, and none needs listing.
    (void)flush();
    if (disabled_) return;
  }
  Directory& state = directories_[directory];
  if (may_ignore) state.marked = mark(directory);
  if (state.marked) ++marked_;
}

void OutsideIgnoreMarks::renew(Directory& state, const FileKey& directory) {
  state.records_since_mark = 0;
  if (mark(directory)) return;
  state.marked = false;
  --marked_;
}

bool OutsideIgnoreMarks::mark(const FileKey& directory) {
  auto marked = marker_.ignore(directory);
  if (marked) return true;
  // Removed since its record was queued: nothing to mark, nothing wrong.
  if (marked.error().code() == ESTALE || marked.error().code() == ENOENT) return false;
  stop_marking(marked.error());
  return false;
}

void OutsideIgnoreMarks::stop_marking(const varnel_util::IoError& cause) {
  disabled_ = true;
  VARNEL_LOG_TEXT(varnel_log::Level::Debug, kLogTarget,
                  "ignore marks on directories outside the roots stopped: " + cause.display() +
                      "; their records are dropped by lookup");
}

OutsideIgnoreMarks::Flushed OutsideIgnoreMarks::flush() {
  Flushed flushed;
  if (marked_ == 0) {
    directories_.clear();
    return flushed;
  }
  flushed.directories.reserve(marked_);
  for (const auto& [key, state] : directories_) {
    if (state.marked) flushed.directories.push_back(key);
  }
  if (auto removed = marker_.flush(); !removed) {
    flushed.failure = removed.error();
    // No mark is placed again, and the marked directories are kept so that the next flush
    // tries again to remove their marks.
    stop_marking(removed.error());
    std::erase_if(directories_, [](const auto& entry) { return !entry.second.marked; });
    return flushed;
  }
  directories_.clear();
  marked_ = 0;
  return flushed;
}

}  // namespace ostrel::fanotify
