/*
 * Gives the watcher enums fixed names, which the debug renderers append to the caller's string,
 * and checks paths for embedded NUL bytes.
 */
#include "ostrel/watcher.hpp"

namespace ostrel {

std::string_view name(RecursiveMode mode) {
  return mode == RecursiveMode::Recursive ? "Recursive" : "NonRecursive";
}

std::string_view name(WatcherKind kind) {
  switch (kind) {
    case WatcherKind::Inotify: return "Inotify";
    case WatcherKind::Fsevent: return "Fsevent";
    case WatcherKind::Kqueue: return "Kqueue";
    case WatcherKind::PollWatcher: return "PollWatcher";
    case WatcherKind::ReadDirectoryChangesWatcher: return "ReadDirectoryChangesWatcher";
    case WatcherKind::NullWatcher: return "NullWatcher";
  }
  // Reached only by a value that no case lists, so the function still returns a valid name.
  return "NullWatcher";
}

varnel_util::Expected<void, Error> refuse_nul_byte(const std::filesystem::path& path) {
  // Searches the path's full length: a system call taking a C string would stop at the NUL and act
  // on "a" when given "a\0b".
  if (path.native().find('\0') == std::string::npos) return {};
  return varnel_util::unexpected(Error::generic("path holds a NUL byte").add_path(path));
}

void render_debug(std::string& out, RecursiveMode mode) { out += name(mode); }
void render_debug(std::string& out, WatcherKind kind) { out += name(kind); }

}  // namespace ostrel
