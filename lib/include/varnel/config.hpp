#pragma once
// The live configuration: every setting in a shared, replaceable cell. Setters replace the value
// first and then fire the change signal, so a task woken by a setter reads that value or a newer.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "varnel/action/handler.hpp"
#include "varnel/action/return.hpp"
#include "varnel/changeable.hpp"
#include "varnel/error_hook.hpp"
#include "varnel/filter/changeable_filterer.hpp"
#include "varnel/watched_path.hpp"
#include "varnel_rt/notify.hpp"
#include "varnel_rt/task.hpp"

namespace varnel {

// A change subscription: the first `next` returns at once; each later one returns as soon as a
// change has been signalled since the previous `next` returned, so a change made while the
// subscriber was busy between two waits is not lost.
class ConfigWatched {
 public:
  explicit ConfigWatched(std::shared_ptr<varnel_rt::Notify> change_signal);

  varnel_rt::Task<void> next();
  bool first_run() const noexcept { return first_run_; }

 private:
  std::shared_ptr<varnel_rt::Notify> change_signal_;
  bool first_run_ = true;
  // Registered when the previous `next` returned: fires for any change signalled since then.
  std::optional<varnel_rt::Notified> since_last_look_;
};

// ConfigWatched { first_run: true, .. }
void render_debug(std::string& out, const ConfigWatched& watched);

namespace config_detail {

// A value that names one path as a whole: a std::filesystem::path or text.
template <class T>
concept WholePath = std::same_as<std::remove_cvref_t<T>, std::filesystem::path> ||
                    std::convertible_to<T, std::string_view>;

// A range of whole paths. Hazard: a std::filesystem::path is itself a range, of its components,
// each a path; taken as a list, "/srv/data" would become "/", "srv" and "data", and "/" would be
// watched recursively. Ranges that walk a path's components are refused.
template <class R>
concept RangeOfWholePaths =
    std::ranges::input_range<R> && WholePath<std::ranges::range_reference_t<R>> &&
    !std::same_as<std::remove_cvref_t<R>, std::filesystem::path> &&
    !std::same_as<std::ranges::iterator_t<R>, std::filesystem::path::iterator>;

template <class T>
std::filesystem::path as_path(const T& path) {
  if constexpr (std::same_as<T, std::filesystem::path>) {
    return path;
  } else {
    return std::filesystem::path(std::string_view(path));
  }
}

}  // namespace config_detail

struct Config {
  Config();

  // Wake-all notification; stores nothing for tasks that start waiting later.
  std::shared_ptr<varnel_rt::Notify> change_signal;
  // Returns its Handler unchanged by default.
  ChangeableFn<Handler, ActionReturn> action_handler;
  // Drops errors by default.
  ChangeableFn<ErrorHook, void> error_handler;
  Changeable<std::vector<WatchedPath>> pathset;
  Changeable<Watcher> file_watcher;
  Changeable<bool> keyboard_events;
  // Read each time a window is measured, never cached.
  Changeable<std::chrono::nanoseconds> throttle;
  ChangeableFilterer filterer;
  // Read once, when the queues are created; changing them later has no effect.
  std::size_t error_channel_size = 64;
  std::size_t event_channel_size = 4096;

  // Replaces the watched set with `paths` (no merging) and signals a change. Takes one path (a
  // std::filesystem::path, a std::string, a string literal), a braced list of them, or a range
  // whose elements are whole paths (std::vector<std::string>, std::vector<std::filesystem::path>).
  // A std::filesystem::path is one path, never the range of its components ("/", "srv", "data").
  template <class Path>
    requires config_detail::WholePath<Path>
  Config& set_pathset(Path&& path) {
    std::vector<WatchedPath> watched;
    watched.emplace_back(config_detail::as_path(path));
    return install_pathset(std::move(watched));
  }
  template <class Paths>
    requires config_detail::RangeOfWholePaths<Paths>
  Config& set_pathset(Paths&& paths) {
    std::vector<WatchedPath> watched;
    for (auto&& path : paths) watched.emplace_back(config_detail::as_path(path));
    return install_pathset(std::move(watched));
  }
  Config& set_pathset(std::initializer_list<std::filesystem::path> paths) {
    return install_pathset(std::vector<WatchedPath>(paths.begin(), paths.end()));
  }

  // Installs a handler that returns a Handler, wrapped as ActionReturn::Sync; signals a change.
  Config& on_action(std::function<Handler(Handler)> handler);
  // Installs a handler that returns an ActionReturn (for asynchronous handlers).
  Config& on_action_return(std::function<ActionReturn(Handler)> handler);
  Config& on_error(std::function<void(ErrorHook)> handler);
  Config& set_file_watcher(Watcher watcher);
  Config& set_keyboard_events(bool enabled);
  Config& set_throttle(std::chrono::nanoseconds throttle_window);
  Config& set_filterer(std::shared_ptr<const Filterer> filter);

  // Wakes every task waiting on the change signal at this moment.
  Config& signal_change();
  ConfigWatched watch() const;

 private:
  Config& install_pathset(std::vector<WatchedPath> watched);
};

// Config { change_signal: .., action_handler: .., ... } with all ten fields in order.
void render_debug(std::string& out, const Config& config);

}  // namespace varnel
