#pragma once
// What every backend offers: watch, unwatch, configure. A watcher is held by one owner and its
// operations are called one at a time; destroying it ends its watches and its thread.
//
// Paths in events and errors: the root as given to `watch`, joined with the entry below it
// ("src" gives "src/lib/a.cpp", "/srv//data/" gives "/srv//data/f"), whatever the backend
// works on inside; nothing is made absolute or normalised.
#include <filesystem>
#include <string>
#include <string_view>

#include "ostrel/config.hpp"
#include "ostrel/error.hpp"
#include "varnel_util/expected.hpp"

namespace ostrel {

enum class RecursiveMode { Recursive, NonRecursive };

constexpr bool is_recursive(RecursiveMode mode) noexcept { return mode == RecursiveMode::Recursive; }

// Backend families. Only Inotify and PollWatcher are implemented.
enum class WatcherKind { Inotify, Fsevent, Kqueue, PollWatcher, ReadDirectoryChangesWatcher, NullWatcher };

std::string_view name(RecursiveMode mode);
std::string_view name(WatcherKind kind);
void render_debug(std::string& out, RecursiveMode mode);
void render_debug(std::string& out, WatcherKind kind);

// A path holding a NUL byte cannot reach the kernel whole: every system call would stop
// at the NUL and act on another path. Such a path is refused with a Generic error naming it.
[[nodiscard]] varnel_util::Expected<void, Error> refuse_nul_byte(const std::filesystem::path& path);

class Watcher {
 public:
  Watcher() = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  virtual ~Watcher() = default;

  // Starts watching a file or directory; with Recursive, everything below a directory too.
  virtual varnel_util::Expected<void, Error> watch(const std::filesystem::path& path,
                                                   RecursiveMode recursive_mode) = 0;
  // Stops watching a path previously given to watch.
  virtual varnel_util::Expected<void, Error> unwatch(const std::filesystem::path& path) = 0;
  // Applies backend-specific options at run time; true when the backend applied them. By
  // default nothing applies.
  virtual varnel_util::Expected<bool, Error> configure(Config config) {
    (void)config;
    return false;
  }
  // Thread-safe, and meant to be called while another thread is inside `watch`: makes that watch
  // return as soon as it can, with what it has watched so far. The watcher is then only fit to be
  // destroyed. By default nothing is cut short.
  virtual void interrupt() noexcept {}
};

}  // namespace ostrel
