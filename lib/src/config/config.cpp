/*
 * Sets the default settings and lets callers replace them while workers run. Each setter stores
 * its value first and then calls signal_change, which wakes the tasks waiting on the shared
 * change_signal; watch hands that same signal to a ConfigWatched. The order matters, because a
 * woken subscriber reads the settings right away and would otherwise see the old value.
 */
#include "varnel/config.hpp"

#include "library_log_targets.hpp"
#include "varnel_log/log.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {

Config::Config()
    : change_signal(std::make_shared<varnel_rt::Notify>()),
      action_handler([](Handler handler) { return ActionReturn::sync(std::move(handler)); }),
      error_handler([](ErrorHook) {}),
      file_watcher(Watcher::native()),
      keyboard_events(false),
      throttle(std::chrono::milliseconds(50)) {}

Config& Config::install_pathset(std::vector<WatchedPath> watched) {
  VARNEL_LOG(Debug, kConfigLogTarget, "Config: pathset", varnel_log::debug("pathset", watched));
  pathset.replace(std::move(watched));
  return signal_change();
}

Config& Config::on_action(std::function<Handler(Handler)> handler) {
  // Wraps the plain handler's result as a synchronous return, so on_action and on_action_return
  // fill the same slot and the later call wins.
  auto wrapper = [handler = std::move(handler)](Handler record) {
    return ActionReturn::sync(handler(std::move(record)));
  };
  VARNEL_LOG(Debug, kConfigLogTarget, "Config: on_action");
  action_handler.replace(std::move(wrapper));
  return signal_change();
}

Config& Config::on_action_return(std::function<ActionReturn(Handler)> handler) {
  action_handler.replace(std::move(handler));
  return signal_change();
}

Config& Config::on_error(std::function<void(ErrorHook)> handler) {
  error_handler.replace(std::move(handler));
  return signal_change();
}

Config& Config::set_file_watcher(Watcher watcher) {
  file_watcher.replace(std::move(watcher));
  return signal_change();
}

Config& Config::set_keyboard_events(bool enabled) {
  keyboard_events.replace(enabled);
  return signal_change();
}

// throttle_collect rereads the window on each pass, so a new value can affect the batch being
// collected, though a wait already under way keeps its deadline. With zero, a batch is returned at
// its first accepted event.
Config& Config::set_throttle(std::chrono::nanoseconds throttle_window) {
  throttle.replace(throttle_window);
  return signal_change();
}

Config& Config::set_filterer(std::shared_ptr<const Filterer> filter) {
  filterer.replace(std::move(filter));
  return signal_change();
}

// Returns *this so that setters chain. Each link signals separately, so a subscriber may wake
// between two of them.
Config& Config::signal_change() {
  change_signal->notify_waiters();
  return *this;
}

ConfigWatched Config::watch() const { return ConfigWatched(change_signal); }

void render_debug(std::string& out, const Config& config) {
  std::string filterer;
  config.filterer.render(filterer);
  varnel_text::RecordWriter(out, "Config")
      .field_rendered("change_signal", "Notify { .. }")
      .field("action_handler", config.action_handler)
      .field("error_handler", config.error_handler)
      .field("pathset", config.pathset)
      .field("file_watcher", config.file_watcher)
      .field("keyboard_events", config.keyboard_events)
      .field("throttle", config.throttle)
      .field_rendered("filterer", filterer)
      .field("error_channel_size", config.error_channel_size)
      .field("event_channel_size", config.event_channel_size)
      .finish();
}

}  // namespace varnel
