/*
 * Describes failures of the file watcher, each wrapping one backend error. source_error reaches
 * that error whichever alternative is active, and paths and os_error build on it. PathAdd and
 * PathRemove also hold the path being worked on, which the backend error may name again, so both
 * paths and render_display drop the repetition.
 */
#include <algorithm>
#include <cerrno>
#include <string_view>

#include "error/overloaded.hpp"
#include "varnel/error.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {

// The generic lambda requires an err member in every alternative. Its explicit return type
// matters: without it the lambda would return a copy, and the reference handed out would dangle.
// The reference points into this object and must not outlive it.
const ostrel::Error& FsWatcherError::source_error() const noexcept {
  return std::visit([](const auto& alternative) -> const ostrel::Error& { return alternative.err; },
                    value());
}

// The backend error is written whole, so a path may appear twice here, unlike in the display text.
void render_debug(std::string& out, const FsWatcherError& error) {
  using varnel_text::RecordWriter;
  using varnel_text::TupleWriter;
  std::visit(detail::Overloaded{
                 [&](const FsWatcherError::Create& e) { TupleWriter(out, "Create").field(e.err).finish(); },
                 [&](const FsWatcherError::TooManyWatches& e) {
                   TupleWriter(out, "TooManyWatches").field(e.err).finish();
                 },
                 [&](const FsWatcherError::TooManyHandles& e) {
                   TupleWriter(out, "TooManyHandles").field(e.err).finish();
                 },
                 [&](const FsWatcherError::Event& e) { TupleWriter(out, "Event").field(e.err).finish(); },
                 [&](const FsWatcherError::PathAdd& e) {
                   RecordWriter(out, "PathAdd").field("path", e.path).field("err", e.err).finish();
                 },
                 [&](const FsWatcherError::PathRemove& e) {
                   RecordWriter(out, "PathRemove").field("path", e.path).field("err", e.err).finish();
                 },
             },
             error.value());
}

std::vector<std::filesystem::path> FsWatcherError::paths() const {
  std::vector<std::filesystem::path> paths;
  // Adds a path only on its first occurrence, keeping the order. A PathAdd for /a whose backend
  // error names /a and /b gives /a, /b.
  auto add = [&paths](const std::filesystem::path& path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  };
  if (const auto* added = get_if<PathAdd>()) add(added->path);
  if (const auto* removed = get_if<PathRemove>()) add(removed->path);
  for (const std::filesystem::path& path : source_error().paths) add(path);
  return paths;
}

std::optional<int> FsWatcherError::os_error() const noexcept {
  // An Io error passes on its code unless that is 0. Two other kinds are translated to an errno: a
  // missing path to ENOENT, and exhausted watches to ENOSPC, the code inotify_add_watch itself
  // uses for that limit.
  const ostrel::ErrorKind& kind = source_error().kind;
  if (const auto* io = kind.get_if<ostrel::ErrorKind::Io>(); io && io->error.code() != 0) {
    return io->error.code();
  }
  if (kind.is<ostrel::ErrorKind::PathNotFound>()) return ENOENT;
  if (kind.is<ostrel::ErrorKind::MaxFilesWatch>()) return ENOSPC;
  return std::nullopt;
}

void render_display(std::string& out, const FsWatcherError& error) {
  using varnel_text::debug_append;
  using varnel_text::display_append;
  // The path is shown once, in front; the backend's error repeats it (" about [..]"), so only
  // its kind's message follows.
  auto about_path = [&](std::string_view doing, const std::filesystem::path& path, const ostrel::Error& err) {
    out += doing;
    debug_append(out, path);
    out += ": ";
    display_append(out, err.kind);
    // Collects just the paths not yet shown. If /a could not be watched and the backend names /a
    // and /b, the suffix lists /b; if it names /a alone, there is no suffix. Repeats among the
    // others are kept, unlike in paths().
    std::vector<std::filesystem::path> others;
    for (const auto& named : err.paths) {
      if (named != path) others.push_back(named);
    }
    if (!others.empty()) {
      out += " (also ";
      debug_append(out, others);
      out += ")";
    }
  };
  std::visit(detail::Overloaded{
                 [&](const FsWatcherError::Create& e) {
                   out += "cannot create the watcher: ";
                   display_append(out, e.err);
                 },
                 [&](const FsWatcherError::TooManyWatches& e) {
                   out += "the system's limit on inotify watches is reached: ";
                   display_append(out, e.err);
                 },
                 [&](const FsWatcherError::TooManyHandles& e) {
                   out += "too many open files: ";
                   display_append(out, e.err);
                 },
                 [&](const FsWatcherError::Event& e) { display_append(out, e.err); },
                 [&](const FsWatcherError::PathAdd& e) { about_path("cannot watch ", e.path, e.err); },
                 [&](const FsWatcherError::PathRemove& e) {
                   about_path("cannot stop watching ", e.path, e.err);
                 },
             },
             error.value());
}

void render_debug(std::string& out, KeyboardWatcherError error) {
  // There is no default case, so a compiler that checks enum switches can warn about a newly added
  // value. A value without a case appends nothing.
  switch (error) {
    case KeyboardWatcherError::StdinShutdown: out += "StdinShutdown"; return;
  }
}

}  // namespace varnel
