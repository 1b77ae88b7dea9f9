#pragma once
// Chooses per root: the fanotify watcher where it can mark the root's filesystem, the inotify
// watcher otherwise (no privilege, a kernel too old, a filesystem fanotify cannot serve). Each
// root that falls back gives one log record (target "ostrel::automatic", level Info) naming the
// root and the reason. Both watchers report to the one handler, one result at a time.
#include <filesystem>
#include <memory>

#include "ostrel/config.hpp"
#include "ostrel/error.hpp"
#include "ostrel/event_handler.hpp"
#include "ostrel/watcher.hpp"
#include "varnel_util/expected.hpp"

namespace ostrel {

class AutomaticWatcher final : public Watcher {
 public:
  // Fails only when neither watcher can be made.
  static varnel_util::Expected<std::unique_ptr<AutomaticWatcher>, Error> create(
      EventHandler event_handler, Config config = Config());
  ~AutomaticWatcher() override;

  varnel_util::Expected<void, Error> watch(const std::filesystem::path& path,
                                           RecursiveMode recursive_mode) override;
  varnel_util::Expected<void, Error> unwatch(const std::filesystem::path& path) override;

  // Which watcher serves `path` (as given to watch), for diagnostics and tests.
  enum class Choice { None, Fanotify, Inotify };
  Choice choice_for(const std::filesystem::path& path) const;

  struct State;

 private:
  explicit AutomaticWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel
