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

// The notification backend: Native (inotify), Poll with the interval between two scans and,
// optionally, content comparison (the poll watcher then hashes every regular file at each scan),
// Fanotify (one mark per watched filesystem; needs CAP_SYS_ADMIN), or Automatic (Fanotify where
// it can serve a root, Native otherwise, decided per root).
class Watcher {
 public:
  // Native.
  constexpr Watcher() = default;
  static constexpr Watcher native() { return Watcher(); }
  static constexpr Watcher poll(std::chrono::nanoseconds interval) { return Watcher(interval); }
  static constexpr Watcher fanotify() { return Watcher(Backend::Fanotify); }
  static constexpr Watcher automatic() { return Watcher(Backend::Automatic); }

  constexpr bool is_native() const noexcept { return backend_ == Backend::Native; }
  constexpr bool is_poll() const noexcept { return poll_interval_.has_value(); }
  constexpr bool is_fanotify() const noexcept { return backend_ == Backend::Fanotify; }
  constexpr bool is_automatic() const noexcept { return backend_ == Backend::Automatic; }
  // The scan interval of Poll; absent for the other kinds.
  constexpr std::optional<std::chrono::nanoseconds> poll_interval() const noexcept {
    return poll_interval_;
  }
  // Poll with content comparison set as given; the other kinds stay as they are (they report
  // every write, they need no comparison).
  constexpr Watcher with_compare_contents(bool compare = true) const noexcept {
    Watcher watcher = *this;
    watcher.compare_contents_ = compare && is_poll();
    return watcher;
  }
  constexpr bool compare_contents() const noexcept { return compare_contents_; }

  friend constexpr bool operator==(const Watcher&, const Watcher&) = default;

 private:
  enum class Backend : unsigned char { Native, Poll, Fanotify, Automatic };
  constexpr explicit Watcher(std::chrono::nanoseconds interval)
      : backend_(Backend::Poll), poll_interval_(interval) {}
  constexpr explicit Watcher(Backend backend) : backend_(backend) {}
  Backend backend_ = Backend::Native;
  std::optional<std::chrono::nanoseconds> poll_interval_;
  bool compare_contents_ = false;
};

// Native, Poll(1s), Poll(1.5s), Poll(250ms), Poll(1s, compare_contents), Fanotify, Automatic
void render_debug(std::string& out, const Watcher& watcher);

// One watched path, kept exactly as given: no normalisation, no absolute form, no filesystem
// access. Equality and hashing compare components, by the rule the watchers key their roots by
// (varnel_util/path_components.hpp): repeated separators, a trailing separator and "."
// components other than a leading one are ignored (a/b == a//b == a/b/ == a/./b), while "./a"
// differs from "a" and ".." counts as a component.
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
