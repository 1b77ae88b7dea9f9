#pragma once
// What the watchers' walks share besides the directory lister (directory_listing.hpp): the
// metadata they read and the errors they meet. The walks themselves are the watchers' own:
// EventLoop::watch_tree (inotify/event_loop_watches.cpp) watches a tree, TreeScan
// (poll/data/scan.cpp) scans one.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel::walk {

// The metadata fields the watchers use.
struct Metadata {
  mode_t mode = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;

  static Metadata from_stat(const struct stat& st);
  bool is_dir() const { return S_ISDIR(mode); }
  bool is_regular_file() const { return S_ISREG(mode); }
  bool is_symlink() const { return S_ISLNK(mode); }
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Metadata { mode: 0o40755, dev: 2049, ino: 131, size: 4096, mtime: 1765800000.5 }
void render_debug(std::string& out, const Metadata& metadata);

// Stat of a path, following symbolic links or not.
varnel_util::Expected<Metadata, varnel_util::IoError> read_metadata(
    const std::filesystem::path& path, bool follow_links = true);

// A failure met during the walk: a directory or entry that cannot be read, or a symbolic link
// that leads back to a directory above it.
class WalkError {
 public:
  struct Io {
    varnel_util::IoError error;
  };
  struct Loop {
    std::filesystem::path ancestor;
  };

  static WalkError io(std::optional<std::filesystem::path> path, std::size_t depth,
                      varnel_util::IoError error);
  static WalkError loop(std::filesystem::path path, std::size_t depth,
                        std::filesystem::path ancestor);

  const std::optional<std::filesystem::path>& path() const { return path_; }
  std::size_t depth() const { return depth_; }
  // The operating-system error, or nullptr for a loop.
  const varnel_util::IoError* io_error() const;
  // The directory the link leads back to, or nullptr for an I/O error.
  const std::filesystem::path* loop_ancestor() const;

  // `cannot read "/r/private": Permission denied (os error 13)` or
  // `filesystem loop: "/r/a/up" leads back to "/r"`.
  std::string display() const;

 private:
  WalkError(std::optional<std::filesystem::path> path, std::size_t depth,
            std::variant<Io, Loop> cause)
      : path_(std::move(path)), depth_(depth), cause_(std::move(cause)) {}
  std::optional<std::filesystem::path> path_;
  std::size_t depth_;
  std::variant<Io, Loop> cause_;
};

// WalkError { path: Some("/r/x"), depth: 1, cause: Io(Os { .. }) } or
// WalkError { path: Some("/r/up"), depth: 1, cause: Loop("/r") }
void render_debug(std::string& out, const WalkError& error);
void render_display(std::string& out, const WalkError& error);

}  // namespace ostrel::walk
