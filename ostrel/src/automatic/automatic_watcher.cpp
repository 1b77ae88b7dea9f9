#include "ostrel/automatic.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ostrel/fanotify.hpp"
#include "ostrel/inotify.hpp"
#include "varnel_log/log.hpp"

namespace ostrel {

namespace fs = std::filesystem;

using varnel_util::Expected;
using varnel_util::unexpected;

struct AutomaticWatcher::State {
  // The one handler both watchers report to. Hazard: each watcher calls it from its own thread,
  // and a handler may rely on never being called from two threads at once. A member type, not a
  // file-local one: State has external linkage, and a file-local type in it would make gcc warn
  // (-Wsubobject-linkage) once this source is compiled in a unity build.
  struct SharedHandler {
    std::mutex mutex;
    EventHandler handler;
  };

  std::shared_ptr<SharedHandler> handler;
  std::unique_ptr<FanotifyWatcher> fanotify;
  // Why fanotify serves no root at all, when it could not be made.
  std::optional<Error> fanotify_refused;
  std::unique_ptr<INotifyWatcher> inotify;
  std::map<fs::path, Choice> roots;

  Expected<INotifyWatcher*, Error> inotify_watcher();
};

namespace {

constexpr const char* kLogTarget = "ostrel::automatic";

EventHandler forwarding_to(const std::shared_ptr<AutomaticWatcher::State::SharedHandler>& shared) {
  return EventHandler([shared](EventResult result) {
    std::lock_guard lock(shared->mutex);
    shared->handler.handle_event(std::move(result));
  });
}

}  // namespace

Expected<INotifyWatcher*, Error> AutomaticWatcher::State::inotify_watcher() {
  if (!inotify) {
    auto created = INotifyWatcher::create(forwarding_to(handler), Config());
    if (!created) return unexpected(std::move(created).error());
    inotify = std::move(*created);
  }
  return inotify.get();
}

Expected<std::unique_ptr<AutomaticWatcher>, Error> AutomaticWatcher::create(EventHandler event_handler,
                                                                            Config config) {
  (void)config;  // nothing applies to either backend
  auto state = std::make_unique<State>();
  state->handler = std::make_shared<State::SharedHandler>();
  state->handler->handler = std::move(event_handler);
  auto fanotify = FanotifyWatcher::create(forwarding_to(state->handler), Config());
  if (fanotify) {
    state->fanotify = std::move(*fanotify);
  } else if (fanotify_cannot_serve(fanotify.error())) {
    state->fanotify_refused = std::move(fanotify).error();
    // Made now rather than at the first root, so that a failure is the creation's.
    if (auto inotify = state->inotify_watcher(); !inotify) return unexpected(std::move(inotify).error());
  } else {
    return unexpected(std::move(fanotify).error());
  }
  return std::unique_ptr<AutomaticWatcher>(new AutomaticWatcher(std::move(state)));
}

AutomaticWatcher::AutomaticWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
AutomaticWatcher::~AutomaticWatcher() = default;

Expected<void, Error> AutomaticWatcher::watch(const fs::path& path, RecursiveMode recursive_mode) {
  std::optional<Error> reason = state_->fanotify_refused;
  if (state_->fanotify) {
    auto watched = state_->fanotify->watch(path, recursive_mode);
    if (watched) {
      state_->roots[path] = Choice::Fanotify;
      return {};
    }
    if (!fanotify_cannot_serve(watched.error())) return watched;
    reason = std::move(watched).error();
  }
  VARNEL_LOG_TEXT(varnel_log::Level::Info, kLogTarget,
                  "watching " + path.string() + " through inotify: fanotify cannot serve it: " +
                      reason->display());
  auto inotify = state_->inotify_watcher();
  if (!inotify) return unexpected(std::move(inotify).error());
  auto watched = (*inotify)->watch(path, recursive_mode);
  if (watched) state_->roots[path] = Choice::Inotify;
  return watched;
}

Expected<void, Error> AutomaticWatcher::unwatch(const fs::path& path) {
  auto root = state_->roots.find(path);
  if (root == state_->roots.end()) return unexpected(Error::watch_not_found().add_path(path));
  const Choice choice = root->second;
  state_->roots.erase(root);
  if (choice == Choice::Fanotify) return state_->fanotify->unwatch(path);
  return state_->inotify->unwatch(path);
}

AutomaticWatcher::Choice AutomaticWatcher::choice_for(const fs::path& path) const {
  auto root = state_->roots.find(path);
  return root == state_->roots.end() ? Choice::None : root->second;
}

}  // namespace ostrel
