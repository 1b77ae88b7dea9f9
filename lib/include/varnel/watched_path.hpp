#pragma once
// What the filesystem source watches and how: the backend kind (`Watcher`) and one entry of the
// configured path set (`WatchedPath`).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varnel {

// The notification backend: Native (inotify) or Poll with the interval between two scans and,
// optionally, content comparison (the poll watcher then hashes every regular file at each scan).
class Watcher {
 public:
  // Native.
  constexpr Watcher() = default;
  static constexpr Watcher native() { return Watcher(); }
  static constexpr Watcher poll(std::chrono::nanoseconds interval) { return Watcher(interval); }

  constexpr bool is_native() const noexcept { return !poll_interval_; }
  constexpr bool is_poll() const noexcept { return poll_interval_.has_value(); }
  // The scan interval of Poll; absent for Native.
  constexpr std::optional<std::chrono::nanoseconds> poll_interval() const noexcept {
    return poll_interval_;
  }
  // Poll with content comparison set as given; Native stays Native (inotify reports every
  // write, it needs no comparison).
  constexpr Watcher with_compare_contents(bool compare = true) const noexcept {
    Watcher watcher = *this;
    watcher.compare_contents_ = compare && is_poll();
    return watcher;
  }
  constexpr bool compare_contents() const noexcept { return compare_contents_; }

  friend constexpr bool operator==(const Watcher&, const Watcher&) = default;

 private:
  constexpr explicit Watcher(std::chrono::nanoseconds interval) : poll_interval_(interval) {}
  std::optional<std::chrono::nanoseconds> poll_interval_;
  bool compare_contents_ = false;
};

// Native, Poll(1s), Poll(1.5s), Poll(250ms), Poll(1s, compare_contents)
void render_debug(std::string& out, const Watcher& watcher);

// One watched path, kept exactly as given: no normalisation, no absolute form, no filesystem
// access. Equality and hashing compare components: repeated separators, a trailing separator
// and "." components other than a leading one are ignored (a/b == a//b == a/b/ == a/./b), while
// "./a" differs from "a" and ".." counts as a component.
class WatchedPath {
 public:
  explicit WatchedPath(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const& noexcept { return path_; }
  // Gives up the wrapper.
  std::filesystem::path into_path() && noexcept { return std::move(path_); }

  friend bool operator==(const WatchedPath& a, const WatchedPath& b);

 private:
  std::filesystem::path path_;
};

// Consistent with WatchedPath's equality.
std::size_t hash_value(const WatchedPath& path) noexcept;

// WatchedPath("/some/path")
void render_debug(std::string& out, const WatchedPath& path);

}  // namespace varnel

template <>
struct std::hash<varnel::WatchedPath> {
  std::size_t operator()(const varnel::WatchedPath& path) const noexcept {
    return varnel::hash_value(path);
  }
};
