#include "poll/data/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "varnel_util/unique_fd.hpp"
#include "poll/log_target.hpp"
#include "varnel_log/log.hpp"
#include "varnel_text/debug.hpp"
#include "walk/directory_listing.hpp"
#include "walk/walk.hpp"

namespace ostrel::poll::data {

using varnel_util::UniqueFd;
using walk::DirectoryListing;

namespace {

// A depth-first scan holds one descriptor per level. Below this many levels a directory is
// closed once listed and its entries are reached by full path, so a deep tree cannot exhaust
// the process's descriptors. 32: trees seldom go deeper, so nearly every directory is still
// read relative to its open parent (no path lookup per entry), and 32 descriptors leave almost
// all of the usual soft limit of 1024 to the rest of the process.
constexpr std::size_t kMaxOpenDirectories = 32;
constexpr int kOpenDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

using varnel_util::IoError;

struct Identity {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// A directory being scanned, for loop checks: its identity and the length of its path in the
// scan's path buffer.
struct Ancestor {
  Identity identity;
  std::size_t path_length;
};

// Where a directory's previous entries are found by name. Most rescans meet the names in the
// order of the last pass, so the next entry after the last one found is tried first; only a
// directory whose listing changed order pays for a hash index of its entries.
class EntryFinder {
 public:
  EntryFinder(std::vector<SnapshotEntry>& entries, bool names_may_repeat)
      : entries_(entries), old_count_(entries.size()), always_indexed_(names_may_repeat) {}

  // The position of the entry named `name`, or npos.
  std::size_t find(std::string_view name) {
    if (!always_indexed_) {
      if (next_ < old_count_ && entries_[next_].name == name) return next_++;
      // A directory met for the first time: every name is new.
      if (old_count_ == 0) return npos;
    }
    refresh_index();
    auto found = index_.find(name);
    if (found == index_.end()) return npos;
    next_ = found->second + 1;
    return found->second;
  }

  // Appends a new entry and returns its position.
  std::size_t add(std::string_view name) {
    entries_.emplace_back(name);
    std::size_t position = entries_.size() - 1;
    // The index holds views of the names: a moved vector invalidates them all.
    if (indexed_data_ == entries_.data()) index_.emplace(entries_.back().name, position);
    return position;
  }

  SnapshotEntry& entry(std::size_t position) { return entries_[position]; }
  // Starts loading the entry that the next name most likely matches, so the memory fetch
  // overlaps the metadata system call that comes first.
  void prefetch_expected() const noexcept {
    if (next_ < old_count_) __builtin_prefetch(&entries_[next_]);
  }
  // Counts the entries that the current pass met in this directory.
  void count_seen() noexcept { ++seen_; }
  std::size_t seen() const noexcept { return seen_; }

  static constexpr std::size_t npos = SIZE_MAX;

 private:
  void refresh_index() {
    if (indexed_data_ == entries_.data() && index_.size() == entries_.size()) return;
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
    indexed_data_ = entries_.data();
  }

  std::vector<SnapshotEntry>& entries_;
  std::size_t old_count_;
  bool always_indexed_;
  std::size_t next_ = 0;
  std::size_t seen_ = 0;
  std::unordered_map<std::string_view, std::size_t> index_;
  const SnapshotEntry* indexed_data_ = nullptr;
};

class TreeScan {
 public:
  TreeScan(DataBuilder& builder, const std::filesystem::path& root, bool is_recursive,
           bool is_initial)
      : builder_(builder),
        path_(root.native()),
        // Depth 1 keeps the root (depth 0) and its direct entries.
        max_depth_(is_recursive ? SIZE_MAX : 1),
        is_initial_(is_initial) {}

  void run(std::optional<SnapshotEntry>& snapshot);

 private:
  // The directory open at `fd` (or closed, fd -1: its entries are reached by full path).
  void scan_directory(UniqueFd fd, std::size_t depth, std::vector<SnapshotEntry>& entries);
  void scan_entry(int dir_fd, std::size_t depth, std::string_view name, EntryFinder& finder);
  // Reads the metadata (links followed); false with errno set on failure.
  bool stat_entry(int dir_fd, std::string_view name, struct stat& st);
  // After a failed metadata read: the name is gone, not even a dangling link is left.
  bool vanished(int dir_fd, std::string_view name);
  varnel_util::Expected<UniqueFd, IoError> open_entry(int dir_fd, std::string_view name);
  // Reports the entry as this pass met it (`name` empty: the directory in the path buffer):
  // to the scan handler on a first snapshot, otherwise as an event when it appeared or changed.
  void record(const PathData& new_data, const std::optional<PathData>& old_data,
              std::string_view name);
  const Ancestor* find_ancestor(Identity identity) const;
  // Every entry below `entry` (whose full path is `path`) counts as removed.
  void forget_children(std::string& path, SnapshotEntry& entry);
  // `entry` (at `path`, a buffer restored on return) and everything below it are removed.
  void collect_removed(std::string& path, const SnapshotEntry& entry);
  // Every path below `entry` (not `entry` itself), parents first; `path` is `entry`'s and is
  // restored before returning.
  void collect_removed_children(std::string& path, const SnapshotEntry& entry);
  void emit_removals();
  void report(const walk::WalkError& error);
  // The full path of `name` in the directory whose path is in the buffer.
  std::string entry_path(std::string_view name) const {
    std::string path = path_;
    append_component(path, name);
    return path;
  }
  DirectoryListing& listing_at(std::size_t depth) {
    while (listings_.size() <= depth) listings_.emplace_back();
    return listings_[depth];
  }

  DataBuilder& builder_;
  // The path of the directory being scanned; grows and shrinks as the scan goes down and up.
  std::string path_;
  std::size_t max_depth_;
  bool is_initial_;
  std::size_t open_directories_ = 0;
  std::vector<Ancestor> ancestors_;
  // One listing per depth, kept for the next directory at that depth (a deque: references to
  // the outer levels' listings stay valid while deeper ones are added).
  std::deque<DirectoryListing> listings_;
  std::vector<std::string> removed_;
};

void TreeScan::run(std::optional<SnapshotEntry>& snapshot) {
  VARNEL_LOG_TEXT(varnel_log::Level::Trace, kPollLogTarget,
                  "rescanning " + varnel_text::debug_string(std::filesystem::path(path_)));
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    report(walk::WalkError::io(std::filesystem::path(path_), 0, IoError::last_os_error()));
    if (snapshot) collect_removed(path_, *snapshot);
    snapshot.reset();
    emit_removals();
    return;
  }
  std::optional<PathData> old_data;
  if (snapshot) {
    old_data = snapshot->path_data();
  } else {
    snapshot.emplace();
    snapshot->name = path_;
  }
  PathData new_data = builder_.build_path_data_at(st.st_mtim.tv_sec, S_ISREG(st.st_mode),
                                                  AT_FDCWD, path_.c_str());
  snapshot->store(new_data, builder_.pass());
  record(new_data, old_data, {});

  if (S_ISDIR(st.st_mode) && max_depth_ > 0) {
    UniqueFd fd(::open(path_.c_str(), kOpenDirectoryFlags));
    if (fd.valid()) {
      ancestors_.push_back({{st.st_dev, st.st_ino}, path_.size()});
      scan_directory(std::move(fd), 0, snapshot->ensure_children());
      ancestors_.pop_back();
    } else {
      report(walk::WalkError::io(std::filesystem::path(path_), 0, IoError::last_os_error()));
      forget_children(path_, *snapshot);
    }
  } else {
    forget_children(path_, *snapshot);
  }
  emit_removals();
}

void TreeScan::scan_directory(UniqueFd fd, std::size_t depth,
                              std::vector<SnapshotEntry>& entries) {
  DirectoryListing& listing = listing_at(depth);
  // The previous entries are needed right after the listing system calls: load them meanwhile.
  if (!entries.empty()) __builtin_prefetch(entries.data());
  std::optional<IoError> failure = listing.read(fd.get());
  if (open_directories_ >= kMaxOpenDirectories) fd.reset();
  open_directories_ += fd.valid();

  // The first snapshot of a directory knows its size; later ones mostly keep it.
  if (entries.empty()) entries.reserve(listing.size());
  EntryFinder finder(entries, listing.came_in_parts());
  listing.for_each_entry([&](std::string_view name, unsigned char /*type*/) {
    scan_entry(fd.get(), depth + 1, name, finder);
  });

  // Entries this pass did not meet are gone, with everything below them.
  if (finder.seen() != entries.size()) {
    auto seen = [pass = builder_.pass()](const SnapshotEntry& entry) { return entry.pass == pass; };
    for (const SnapshotEntry& entry : entries) {
      if (seen(entry)) continue;
      std::string path = entry_path(entry.name);
      collect_removed(path, entry);
    }
    std::erase_if(entries, [&](const SnapshotEntry& entry) { return !seen(entry); });
  }
  open_directories_ -= fd.valid();
  if (failure) {
    report(walk::WalkError::io(std::filesystem::path(path_), depth, std::move(*failure)));
  }
}

void TreeScan::scan_entry(int dir_fd, std::size_t depth, std::string_view name,
                          EntryFinder& finder) {
  if (const auto& hook = builder_.scan_hook()) {
    hook(DataBuilder::ScanPoint::BeforeMetadata, entry_path(name));
  }
  finder.prefetch_expected();
  struct stat st;
  if (!stat_entry(dir_fd, name, st)) {
    IoError error = IoError::last_os_error();
    // Removed since the listing: not an error, just not there any more.
    if (error.code() == ENOENT && vanished(dir_fd, name)) return;
    report(walk::WalkError::io(entry_path(name), depth, std::move(error)));
    return;
  }
  std::size_t position = finder.find(name);
  std::optional<PathData> old_data;
  if (position != EntryFinder::npos) {
    const SnapshotEntry& old_entry = finder.entry(position);
    // A listing read in parts can name an entry twice; the first time counts.
    if (old_entry.pass == builder_.pass()) return;
    old_data = old_entry.path_data();
  }

  bool descend = S_ISDIR(st.st_mode) && depth < max_depth_;
  UniqueFd child_fd;
  std::optional<IoError> open_failure;
  if (descend) {
    // A symbolic link can lead back to a directory above; entering it would walk the same
    // directories forever.
    if (const Ancestor* ancestor = find_ancestor({st.st_dev, st.st_ino})) {
      report(walk::WalkError::loop(entry_path(name), depth,
                                   std::filesystem::path(path_.substr(0, ancestor->path_length))));
      return;
    }
    if (const auto& hook = builder_.scan_hook()) {
      hook(DataBuilder::ScanPoint::BeforeOpening, entry_path(name));
    }
    if (position != EntryFinder::npos && finder.entry(position).children) {
      __builtin_prefetch(finder.entry(position).children.get());
    }
    auto opened = open_entry(dir_fd, name);
    if (!opened) {
      if (opened.error().code() == ENOENT) return;  // removed since its metadata was read
      open_failure = std::move(opened).error();
      descend = false;
    } else {
      child_fd = std::move(*opened);
    }
  }

  if (position == EntryFinder::npos) position = finder.add(name);
  SnapshotEntry& entry = finder.entry(position);
  PathData new_data =
      dir_fd >= 0
          ? builder_.build_path_data_at(st.st_mtim.tv_sec, S_ISREG(st.st_mode), dir_fd, name.data())
          : builder_.build_path_data_at(st.st_mtim.tv_sec, S_ISREG(st.st_mode), AT_FDCWD,
                                        entry_path(name).c_str());
  entry.store(new_data, builder_.pass());
  finder.count_seen();
  record(new_data, old_data, name);

  if (descend) {
    std::size_t parent_length = path_.size();
    append_component(path_, name);
    ancestors_.push_back({{st.st_dev, st.st_ino}, path_.size()});
    scan_directory(std::move(child_fd), depth, entry.ensure_children());
    ancestors_.pop_back();
    path_.resize(parent_length);
    return;
  }
  if (entry.has_children()) {
    std::string path = entry_path(name);
    forget_children(path, entry);
  }
  if (open_failure) {
    report(walk::WalkError::io(entry_path(name), depth, std::move(*open_failure)));
  }
}

bool TreeScan::stat_entry(int dir_fd, std::string_view name, struct stat& st) {
  if (dir_fd >= 0) return ::fstatat(dir_fd, name.data(), &st, 0) == 0;
  return ::stat(entry_path(name).c_str(), &st) == 0;
}

bool TreeScan::vanished(int dir_fd, std::string_view name) {
  // A dangling symbolic link also fails with ENOENT when followed, but the link itself is
  // there: that stays an error.
  struct stat st {};
  int rc = dir_fd >= 0 ? ::fstatat(dir_fd, name.data(), &st, AT_SYMLINK_NOFOLLOW)
                       : ::lstat(entry_path(name).c_str(), &st);
  return rc != 0 && errno == ENOENT;
}

varnel_util::Expected<UniqueFd, IoError> TreeScan::open_entry(int dir_fd, std::string_view name) {
  int fd = dir_fd >= 0 ? ::openat(dir_fd, name.data(), kOpenDirectoryFlags)
                       : ::open(entry_path(name).c_str(), kOpenDirectoryFlags);
  if (fd < 0) return varnel_util::unexpected(IoError::last_os_error());
  return UniqueFd(fd);
}

void TreeScan::record(const PathData& new_data, const std::optional<PathData>& old_data,
                      std::string_view name) {
  auto path_of_entry = [&] { return name.empty() ? path_ : entry_path(name); };
  if (is_initial_) {
    if (builder_.has_scan_handler()) builder_.report_scanned(path_of_entry());
    return;
  }
  // The common case, nothing changed, without building an event kind.
  if (old_data && new_data.mtime <= old_data->mtime && new_data.hash == old_data->hash) return;
  if (auto kind = change_kind(old_data, new_data)) {
    builder_.emitter().emit_ok(ostrel_types::Event(*kind).add_path(path_of_entry()));
  }
}

const Ancestor* TreeScan::find_ancestor(Identity identity) const {
  for (const Ancestor& ancestor : ancestors_) {
    if (ancestor.identity == identity) return &ancestor;
  }
  return nullptr;
}

void TreeScan::forget_children(std::string& path, SnapshotEntry& entry) {
  collect_removed_children(path, entry);
  entry.children.reset();
}

void TreeScan::collect_removed(std::string& path, const SnapshotEntry& entry) {
  removed_.push_back(path);
  collect_removed_children(path, entry);
}

void TreeScan::collect_removed_children(std::string& path, const SnapshotEntry& entry) {
  if (!entry.children) return;
  for (const SnapshotEntry& child : *entry.children) {
    std::size_t length = path.size();
    append_component(path, child.name);
    collect_removed(path, child);
    path.resize(length);
  }
}

void TreeScan::emit_removals() {
  if (is_initial_) return;
  // Sorted, so removals arrive in a stable order (a directory before what was inside it).
  std::sort(removed_.begin(), removed_.end());
  for (const std::string& path : removed_) {
    builder_.emitter().emit_ok(
        ostrel_types::Event(ostrel_types::EventKind::remove(ostrel_types::RemoveKind::Any))
            .add_path(path));
  }
  removed_.clear();
}

// The same kinds and paths as the other backends give, so that one handler serves them all:
// an I/O error names the path that could not be read; a link leading back to a directory above
// it is the operating system's own error for a loop of links (ELOOP), naming the link, then the
// directory it leads back to.
Error to_error(const walk::WalkError& error) {
  if (const IoError* io = error.io_error()) {
    Error converted = Error::io(*io);
    if (error.path()) converted.add_path(*error.path());
    return converted;
  }
  Error converted = Error::io(IoError::from_errno(ELOOP));
  if (error.path()) converted.add_path(*error.path());
  return std::move(converted).add_path(*error.loop_ancestor());
}

void TreeScan::report(const walk::WalkError& error) {
  VARNEL_LOG_TEXT(varnel_log::Level::Warn, kPollLogTarget,
                  "error while walking the watched tree: " + varnel_text::debug_string(error));
  builder_.emitter().emit(varnel_util::unexpected(to_error(error)));
}

}  // namespace

void scan_all_path_data(DataBuilder& builder, const std::filesystem::path& root, bool is_recursive,
                        bool is_initial, std::optional<SnapshotEntry>& snapshot) {
  TreeScan(builder, root, is_recursive, is_initial).run(snapshot);
}

}  // namespace ostrel::poll::data
