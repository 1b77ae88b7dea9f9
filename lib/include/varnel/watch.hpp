#pragma once
// One call to start watching, for programs that want events and nothing else:
//
//   #include "varnel/watch.hpp"
//
//   varnel::Watching watching = varnel::watch("/srv/data", [](const varnel::Event& event) {
//     std::printf("%s\n", varnel_text::debug_string(event).c_str());
//   });
//   ...                  // the program goes on; events arrive on a library thread
//   watching.stop();     // or let `watching` go out of scope
//
// The callback is called once per event, not once per batch: a program that only reacts to
// changes has nothing to do with a batch, and the library still collects events over its throttle
// window before handing them out. Calls come one at a time, from a library thread; the callback
// must be quick, thread-safe and must not throw (see the guide's threading section).
//
// Non-fatal errors (a path that cannot be watched, an unreadable directory) go to
// WatchOptions::on_error; by default each is written to standard error as one line. The process's
// signals are left alone. The paths are taken in every form Config::set_pathset takes.
//
// For batches, filters, live configuration and signals, use varnel::run (varnel/run.hpp).
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "varnel/config.hpp"
#include "varnel/error.hpp"
#include "varnel/run.hpp"
#include "varnel_events/event.hpp"

namespace varnel {

using Event = varnel_events::Event;

struct WatchOptions {
  // Called with each non-fatal error, on a library thread. Empty: each error is written to
  // standard error as "varnel: " and its text.
  std::function<void(const RuntimeError&)> on_error = {};
  // The backend: inotify by default, or Watcher::poll(interval).
  Watcher backend = Watcher::native();
  // Worker threads of the library's runtime; 0 means one per hardware thread.
  std::size_t threads = 0;
};

// A running watcher. Destroying it stops the watcher and waits until it has ended, so no
// callback runs after the destructor returns; destroying it from inside its own callback stops
// the watcher without waiting (it ends once that callback returns). Movable, not copyable.
class Watching {
 public:
  Watching(Watching&& other) noexcept = default;
  Watching& operator=(Watching&& other) noexcept;
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
  ~Watching();

  // Asks the watcher to stop; any thread, any number of times.
  void stop() noexcept;
  // Waits until the watcher has ended and gives how (RunEnd::Stopped after stop(), or the critical
  // error that ended it); later calls give the same. Nothing when called from inside this
  // watcher's own callbacks, which cannot wait for the run they are part of: the stop is
  // requested and the watcher ends once the callback returns.
  [[nodiscard]] std::optional<RunResult> join();
  // The live configuration: setters called on it reach the running watcher (add paths, switch the
  // backend). Valid as long as this handle.
  Config& config() noexcept;

  struct State;

 private:
  friend Watching start_watching(Config config, std::function<void(const Event&)> on_event,
                                 WatchOptions options);
  Watching(std::shared_ptr<State> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}
  // Stops, then joins or (inside its own callback) lets the thread end on its own.
  void finish() noexcept;

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Starts a watcher on `config`'s path set with `on_event` as its action, on a thread of its own.
[[nodiscard]] Watching start_watching(Config config, std::function<void(const Event&)> on_event,
                                      WatchOptions options = {});

// Watches `paths` (one path, or a range of paths) recursively and calls `on_event` once per event.
template <class Paths>
  requires requires(Config& config, Paths&& paths) { config.set_pathset(std::forward<Paths>(paths)); }
[[nodiscard]] Watching watch(Paths&& paths, std::function<void(const Event&)> on_event,
                             WatchOptions options = {}) {
  Config config;
  config.set_pathset(std::forward<Paths>(paths));
  return start_watching(std::move(config), std::move(on_event), std::move(options));
}
[[nodiscard]] inline Watching watch(std::initializer_list<std::filesystem::path> paths,
                                    std::function<void(const Event&)> on_event,
                                    WatchOptions options = {}) {
  Config config;
  config.set_pathset(paths);
  return start_watching(std::move(config), std::move(on_event), std::move(options));
}

}  // namespace varnel
