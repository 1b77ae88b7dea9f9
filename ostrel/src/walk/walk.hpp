#pragma once
// A general recursive directory walker, and what the inotify and poll watchers share of walking:
// metadata reads and the walk's errors. Each watcher walks its tree its own way; the walker
// lists trees for the benchmarks and is their baseline.
//
//   ostrel::walk::Walker walker(root, {.follow_links = true, .max_depth = 1});
//   while (auto item = walker.next()) {
//     if (!*item) { report(item->error().display()); continue; }
//     const Entry& entry = **item;  // entry.path(), entry.depth(), entry.is_dir(), entry.metadata()
//   }
//
// The root comes first (depth 0), then its descendants depth first, each directory's entries in
// the order the directory listing gives them. Directories are read relative to their parent's
// open descriptor, and the entry type comes from the listing (d_type) where it is given, so a
// tree without symbolic links costs no metadata call per entry.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel::walk {

struct WalkOptions {
  // Symbolic links are reported as what they point to, and directories behind them are walked.
  bool follow_links = true;
  // The root is depth 0; entries deeper than this are not reported.
  std::size_t max_depth = SIZE_MAX;
  // Read every entry's metadata during the walk (relative to the open directory) instead of on
  // demand by full path. For callers that need metadata for all entries.
  bool prefetch_metadata = false;
  // Report only directories (after following links) below the root, which is always reported;
  // other entries are passed over without a path being built for them. Errors still come.
  bool directories_only = false;
};

// The metadata fields the watchers use, read with links followed (unless the walk does not
// follow links).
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

// One path found by the walk.
class Entry {
 public:
  Entry(std::filesystem::path path, std::size_t depth, bool is_dir, bool is_symlink,
        std::optional<Metadata> metadata, bool follows_links)
      : path_(std::move(path)),
        depth_(depth),
        is_dir_(is_dir),
        is_symlink_(is_symlink),
        follows_links_(follows_links),
        metadata_(metadata) {}

  const std::filesystem::path& path() const { return path_; }
  std::size_t depth() const { return depth_; }
  // After following links when the walk follows them.
  bool is_dir() const { return is_dir_; }
  // The listing names a symbolic link here (whether or not it was followed).
  bool is_symlink() const { return is_symlink_; }
  // Metadata as the walk sees the entry (links followed when the walk follows them). Read once:
  // no system call when the walk already read it (links, unknown types, the root, prefetch).
  varnel_util::Expected<Metadata, varnel_util::IoError> metadata() const;

 private:
  std::filesystem::path path_;
  std::size_t depth_;
  bool is_dir_;
  bool is_symlink_;
  bool follows_links_;
  mutable std::optional<Metadata> metadata_;
};

// Entry { path: "/r/a", depth: 1, is_dir: true, is_symlink: false }
void render_debug(std::string& out, const Entry& entry);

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

using WalkResult = varnel_util::Expected<Entry, WalkError>;

class Walker {
 public:
  Walker(std::filesystem::path root, WalkOptions options = {});
  ~Walker();
  Walker(Walker&&) noexcept;
  Walker& operator=(Walker&&) noexcept;
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // The next entry or error; nullopt once the walk is over.
  std::optional<WalkResult> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::walk
