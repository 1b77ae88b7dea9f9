// The loop's watch changes: requests to watch and unwatch, the walk below a recursive watch,
// and the changes that kernel events ask for.
#include <dirent.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "inotify/event_loop.hpp"
#include "inotify/listed_entries.hpp"
#include "inotify/log_target.hpp"
#include "varnel_log/log.hpp"
#include "walk/walk.hpp"

namespace ostrel::inotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

namespace {

// What every watch reports. Directories watched as the root of a request also report their
// own deletion and move.
constexpr std::uint32_t kWatchMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE |
                                     IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ACCESS;
constexpr std::uint32_t kSelfMask = IN_DELETE_SELF | IN_MOVE_SELF;
static_assert(kWatchMask == 0x3CF && (kWatchMask | kSelfMask) == 0xFCF);

// A walk reads the kernel queue after this many directories: each listing queues about four
// events of its own, and a queue left unread while walking a large tree would overflow.
constexpr std::size_t kDirectoriesBetweenDrains = 256;

Error add_watch_error(const IoError& error, const std::filesystem::path& path) {
  if (error.code() == ENOSPC) {
    return Error::create(ErrorKind::max_files_watch()).add_path(path);
  }
  return Error::io(error).add_path(path);
}

// Failures that only mean "not a directory to watch": a link to a file, a dangling link, a
// link loop. Skipped without a word for entries that the listing did not call directories.
bool is_not_a_directory(const IoError& error) {
  return error.code() == ENOTDIR || error.code() == ENOENT || error.code() == ELOOP;
}

// The name a link's target has in its own parent: the kernel reports reads of the directory to
// that parent under that name. Empty when the link's text does not end in a plain name.
std::string link_target_name(const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink(link, error);
  if (error) return {};
  std::string name = target.filename().native();
  if (name == "." || name == "..") return {};
  return name;
}

}  // namespace

Expected<int, IoError> EventLoop::add_kernel_watch(const std::filesystem::path& path,
                                                   std::uint32_t mask) {
  VARNEL_LOG_TEXT(varnel_log::Level::Trace, kInotifyLogTarget,
                  "adding inotify watch: " + path.string());
  // The kernel keeps one watch per inode: a directory reached by a second path (a link in the
  // tree, another root) gets the descriptor it already has, and the table records the new name.
  // IN_MASK_ADD: a directory watched under another path keeps what that path asked for.
  return inotify_->add_watch(path, mask | IN_MASK_ADD);
}

Expected<void, Error> EventLoop::add_watch(const std::filesystem::path& path, bool is_recursive,
                                           bool watch_self) {
  if (!is_recursive) {
    auto added = add_root_watch(path, false, true, std::nullopt);
    if (!added) return unexpected(std::move(added).error());
    return {};
  }
  auto metadata = walk::read_metadata(path, true);
  if (!metadata) return unexpected(Error::io(metadata.error()));
  if (!metadata->is_dir()) {
    auto added = add_root_watch(path, false, true, false);
    if (!added) return unexpected(std::move(added).error());
    return {};
  }
  auto wd = add_root_watch(path, true, watch_self, true);
  if (!wd) return unexpected(std::move(wd).error());
  if (!inotify_) return {};
  // The tree a caller asks for is not news: only its later changes are.
  return watch_tree(*wd, path, WalkPurpose::ExistingTree);
}

Expected<int, Error> EventLoop::add_root_watch(const std::filesystem::path& path,
                                               bool is_recursive, bool watch_self,
                                               std::optional<bool> known_is_dir) {
  std::uint32_t mask = kWatchMask;
  if (watch_self) mask |= kSelfMask;
  if (!inotify_) return 0;
  auto wd = add_kernel_watch(path, mask);
  if (!wd) return unexpected(add_watch_error(wd.error(), path));
  bool is_dir = false;
  if (known_is_dir) {
    is_dir = *known_is_dir;
  } else {
    auto metadata = walk::read_metadata(path, true);
    if (!metadata) return unexpected(Error::io(metadata.error()));
    is_dir = metadata->is_dir();
  }
  if (table_.add_root(path, *wd, mask, is_recursive, is_dir) == WatchTable::Added::Refused) {
    // The path names another directory than before: the old one is no longer watched by it.
    (void)remove_descriptors(table_.remove_path(path).value_or(std::vector<int>{}));
    table_.add_root(path, *wd, mask, is_recursive, is_dir);
  }
  return *wd;
}

Expected<std::pair<int, EventLoop::Next>, IoError> EventLoop::add_child_watch(
    int parent, std::string_view name, const std::filesystem::path& path, bool via_link) {
  // IN_ONLYDIR: an entry swapped for a file since it was listed is not watched.
  auto wd = add_kernel_watch(path, kWatchMask | IN_ONLYDIR);
  if (!wd) return unexpected(wd.error());
  // Hazard: read before the new name is added, which makes the node recursive below a
  // recursive parent: read after, a directory watched on its own so far would pass for listed.
  const WatchNode* known = table_.node(*wd);
  const bool was_listed = known && known->is_recursive;
  auto added = table_.add_child(parent, name, *wd, kWatchMask, via_link);
  if (added == WatchTable::Added::Refused && table_.child(parent, name)) {
    // The name led to another directory before (it was replaced).
    (void)remove_descriptors(table_.remove_child(parent, name));
    added = table_.add_child(parent, name, *wd, kWatchMask, via_link);
  }
  WatchNode* node = table_.node(*wd);
  switch (added) {
    case WatchTable::Added::NewNode:
      return std::pair{*wd, Next::List};
    case WatchTable::Added::NewName:
    case WatchTable::Added::Known:
      // Already listed, unless it was watched on its own so far.
      if (was_listed) return std::pair{*wd, Next::Skip};
      node->is_recursive = true;
      return std::pair{*wd, Next::List};
    case WatchTable::Added::Refused:
      break;
  }
  // A link back to a directory above: walking it would never end. Its watch is the one that
  // directory already has.
  return std::pair{*wd, Next::Skip};
}

Expected<void, Error> EventLoop::watch_tree(int wd, const std::filesystem::path& path,
                                            WalkPurpose purpose) {
  struct Pending {
    int wd;
    bool via_link = false;
    // The directory is new: what it holds is reported as created.
    bool report = false;
  };
  const bool relist_known = purpose == WalkPurpose::Rewatch;
  // Hazard: each directory is watched before it is listed (the root by the caller, the others
  // as they are found). Listed first, an entry created between the listing and the watch would
  // be in neither the listing nor the kernel's events: lost. Watched first, it is in one of
  // them or both; a directory found both ways is watched once (the table knows it), and a
  // creation is reported once (listing_echoes_ passes over the second sighting).
  // Directories watched but not listed yet; each is listed in one go and closed, so the walk
  // holds one descriptor whatever the depth.
  std::vector<Pending> todo{{wd, false, purpose == WalkPurpose::NewDirectory}};
  // Its creations read before its listing (the walk may read the queue first) are reported as
  // they come and left out of the listing.
  if (purpose == WalkPurpose::NewDirectory) listing_echoes_.await_listing(wd);
  std::vector<Pending> found;
  // A rewalk lists known directories too: each once, whatever number of names leads to it.
  std::unordered_set<int> listed_once;
  // Directories watched already that a walk of a new directory found inside it, each once.
  std::unordered_set<int> reported_known;
  std::size_t listed = 0;
  bool at_start = true;  // the first directory is the one the caller named, by the caller's path
  Expected<void, Error> result;
  while (!todo.empty() && !stopping()) {
    Pending directory = todo.back();
    todo.pop_back();
    // Its path now, not when it was found: the walk reads the queue as it goes, and a rename
    // read meanwhile moved it. Gone from the table since it was found (it was deleted, moved
    // out or replaced): nothing to list.
    std::optional<std::filesystem::path> directory_path =
        std::exchange(at_start, false) ? std::optional(path) : table_.path_of(directory.wd);
    if (!directory_path || !table_.node(directory.wd)) continue;
    if (relist_known && listed_once.contains(directory.wd)) continue;
    auto listing = list_directory_entries(
        *directory_path, listing_,
        directory.report ? ListedEntries::All : ListedEntries::PossibleDirectories);
    if (!listing) {
      if (is_not_a_directory(listing.error()) &&
          path_after_rename(directory.wd, *directory_path)) {
        // Listed under its new name: what it holds is reported under the path it has then.
        todo.push_back(directory);
        continue;
      }
      if (directory.report) listing_echoes_.listed(directory.wd);
      deliver(unexpected(Error::io(listing.error()).add_path(*directory_path)));
      continue;
    }
    if (directory.report) listing_echoes_.listed(directory.wd);
    if (relist_known) listed_once.insert(directory.wd);
    listing_echoes_.expect_listing(
        directory.wd, listing->reads,
        directory.via_link ? link_target_name(*directory_path) : "",
        directory.via_link || has_watched_parent(directory.wd, *directory_path));
    if (relist_known) forget_unlisted(directory.wd, listing->entries);

    found.clear();
    for (const ListedEntry& entry : listing->entries) {
      std::filesystem::path child = *directory_path / entry.name;
      if (directory.report) report_created(directory.wd, entry, child);
      if (entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN) continue;
      if (before_watching_listed_) before_watching_listed_(child);
      auto added = add_child_watch(directory.wd, entry.name, child, entry.type == DT_LNK);
      if (!added && added.error().code() == ENOENT) {
        // Not there any more: the entry, or the directory being listed, was renamed or deleted
        // since the listing, and the queued records say which. A subdirectory of a new
        // directory stays new under another name: its addition is queued before they are
        // read, so that its rename carries it along.
        const DirectoryAddition addition{WatchRef{directory.wd, entry.name},
                                         DirectoryAddition::Origin::Created};
        const bool follow = directory.report && entry.type == DT_DIR;
        if (follow) pending_.additions.push_back(addition);
        auto renamed = path_after_rename(directory.wd, *directory_path);
        if (follow) drop_if_not_moved(addition);
        if (renamed) {
          // The directory being listed was renamed: its entries are where it is now.
          directory_path = std::move(renamed);
          child = *directory_path / entry.name;
          added = add_child_watch(directory.wd, entry.name, child, entry.type == DT_LNK);
        } else if (follow) {
          // Renamed: watched and listed at its new name. Deleted: its records say so.
          continue;
        }
      }
      if (!added) {
        if (added.error().code() == ENOSPC) {
          // Every further watch would fail as well.
          result = unexpected(add_watch_error(added.error(), child));
          todo.clear();
          break;
        }
        if (entry.type != DT_DIR && is_not_a_directory(added.error())) continue;
        deliver(unexpected(Error::io(added.error()).add_path(child)));
        continue;
      }
      // A directory watched already, found in a new one: moved in from a watched place, and
      // the rename's other end was never queued (its new parent had no watch yet). Under this
      // name all it holds is new, below it too: it is listed and reported once in this walk.
      bool moved_into_new = false;
      if (directory.report && entry.type == DT_DIR && added->second == Next::Skip &&
          reported_known.insert(added->first).second) {
        forget_moved_away_names(added->first, directory.wd, entry.name);
        moved_into_new = table_.node(added->first) != nullptr;
      }
      if (added->second == Next::List || moved_into_new ||
          (relist_known && !listed_once.contains(added->first))) {
        // What a link leads to was there before the link.
        bool report = directory.report && entry.type != DT_LNK;
        if (report) listing_echoes_.await_listing(added->first);
        found.push_back({added->first, entry.type == DT_LNK, report});
      }
    }
    // Depth first, each directory's entries in listing order.
    std::move(found.rbegin(), found.rend(), std::back_inserter(todo));
    // After the entries' creations are noted: a drain must pass over their IN_CREATE.
    if (++listed % kDirectoriesBetweenDrains == 0) drain_queue();
  }
  // Everything the walk's listings queued is in the queue now: once it is read, the counts
  // still left belong to no event and must not hide later reads by others.
  drain_queue();
  listing_echoes_.forget();
  return result;
}

void EventLoop::forget_moved_away_names(int wd, int parent, const std::string& name) {
  // A directory has one real name: another real name of the node is stale once its rename's
  // first end has been read, which it may not be yet (the walk runs ahead of the queue).
  auto other_names = [&](bool moving_only) {
    std::vector<WatchRef> names;
    if (const WatchNode* node = table_.node(wd)) {
      node->names.for_each([&](const WatchName& other) {
        if (other.parent == kNoParent || other.via_link) return;
        if (other.parent == parent && *other.name == name) return;
        WatchRef ref{other.parent, *other.name};
        if (!moving_only || translator_.is_moving(ref)) names.push_back(std::move(ref));
      });
    }
    return names;
  };
  if (other_names(false).empty()) return;
  std::vector<WatchRef> stale = other_names(true);
  if (stale.empty()) {
    drain_queue();
    stale = other_names(true);
  }
  // None moving: a second real name of its own (a bind mount), kept.
  for (const WatchRef& old : stale) {
    if (table_.child(old.wd, *old.name) == wd) {
      (void)remove_descriptors(table_.remove_child(old.wd, *old.name));
    }
    translator_.end_moves_from(old);
  }
  if (stale.empty()) return;
  // Its records held back meanwhile name the new path now; those that the listing to come
  // finds as well are left out of it.
  listing_echoes_.await_listing(wd);
  release_in_flight();
}

bool EventLoop::has_watched_parent(int wd, const std::filesystem::path& path) const {
  // A root whose parent directory is watched as a root of its own (a plain watch, say).
  return table_.is_entry_by_real_name(wd) || table_.find(path.parent_path()).has_value();
}

std::optional<std::filesystem::path> EventLoop::path_after_rename(
    int wd, const std::filesystem::path& was) {
  drain_queue();
  auto now = table_.path_of(wd);
  if (!now || *now == was) return std::nullopt;
  return now;
}

void EventLoop::rewatch_roots() {
  VARNEL_LOG_TEXT(varnel_log::Level::Trace, kInotifyLogTarget,
                  "inotify records were lost: watching the recursive roots again");
  for (int root : table_.recursive_roots()) {
    if (stopping()) return;
    // A root the walk of an earlier one let go of (a root below another that was deleted).
    auto root_path = table_.path_of(root);
    if (!root_path) continue;
    if (auto walked = watch_tree(root, *root_path, WalkPurpose::Rewatch); !walked) {
      deliver(unexpected(walked.error()));
    }
  }
}

void EventLoop::forget_unlisted(int wd, const std::vector<ListedEntry>& entries) {
  const WatchNode* directory = table_.node(wd);
  if (!directory || !directory->children) return;
  // A set, not a search per child: a directory may hold thousands of both.
  std::unordered_set<std::string_view> listed;
  for (const ListedEntry& entry : entries) {
    if (entry.type != DT_REG) listed.insert(entry.name);
  }
  std::vector<std::string> gone;
  for (const auto& child : *directory->children) {
    if (!listed.contains(child.first)) gone.push_back(child.first);
  }
  // After the loop: removing a child changes the map being read.
  for (const std::string& name : gone) (void)remove_descriptors(table_.remove_child(wd, name));
}

void EventLoop::report_created(int wd, const ListedEntry& entry,
                               const std::filesystem::path& path) {
  if (!listing_echoes_.report_created(wd, entry.name)) return;
  bool is_dir = entry.type == DT_DIR;
  if (entry.type == DT_UNKNOWN) {
    // As IN_ISDIR tells: a link to a directory is not one.
    std::error_code ignored;
    is_dir = std::filesystem::symlink_status(path, ignored).type() ==
             std::filesystem::file_type::directory;
  }
  deliver(ostrel_types::Event(ostrel_types::EventKind::create(
                                  is_dir ? ostrel_types::CreateKind::Folder
                                         : ostrel_types::CreateKind::File))
              .add_path(path));
}

void EventLoop::add_watch_by_event(const DirectoryAddition& addition) {
  using Origin = DirectoryAddition::Origin;
  const WatchRef& added = addition.where;
  const WatchNode* parent = table_.node(added.wd);
  if (!parent || !parent->is_recursive || !added.name || !inotify_) return;
  auto parent_path = table_.path_of(added.wd);
  if (!parent_path) return;
  std::filesystem::path path = *parent_path / *added.name;
  bool via_link = false;
  if (addition.origin == Origin::Replaced) {
    // Only a link to a directory is watched among what a record cannot tell from a file.
    std::error_code error;
    auto type = std::filesystem::symlink_status(path, error).type();
    if (type != std::filesystem::file_type::symlink &&
        type != std::filesystem::file_type::directory) {
      return;
    }
    via_link = type == std::filesystem::file_type::symlink;
  }
  auto watched = add_child_watch(added.wd, *added.name, path, via_link);
  if (!watched) {
    if (watched.error().code() == ENOENT && addition.origin == Origin::Created) {
      follow_new_directory(addition);
      return;
    }
    // Gone again already: its deletion is reported by its own event.
    if (is_not_a_directory(watched.error())) return;
    deliver(unexpected(add_watch_error(watched.error(), path)));
    return;
  }
  if (watched->second == Next::Skip) return;
  // Entries created in a new directory before its watch was added give no events of their own
  // (only the listing sees them): they are reported as created. A directory moved in, or
  // reached through a link, brought contents that existed before; only its arrival is news.
  WalkPurpose purpose =
      addition.origin == Origin::Created ? WalkPurpose::NewDirectory : WalkPurpose::ExistingTree;
  if (auto walked = watch_tree(watched->first, path, purpose); !walked) {
    deliver(unexpected(walked.error()));
  }
}

void EventLoop::follow_new_directory(const DirectoryAddition& addition) {
  // Queued again before the records are read: a rename among them carries it to the new name
  // (and keeps it waiting while only the rename's first end is read).
  pending_.additions.push_back(addition);
  drain_queue();
  drop_if_not_moved(addition);
}

void EventLoop::drop_if_not_moved(const DirectoryAddition& addition) {
  auto left = std::find(pending_.additions.rbegin(), pending_.additions.rend(), addition);
  // Still where it was: deleted, not renamed. Looked at again, it would be missed again.
  if (left != pending_.additions.rend() && !translator_.is_moving(addition.where)) {
    pending_.additions.erase(std::next(left).base());
  }
}

Expected<void, IoError> EventLoop::remove_descriptors(const std::vector<int>& wds) const {
  Expected<void, IoError> result;
  if (!inotify_) return result;
  for (int wd : wds) {
    if (table_.node(wd)) continue;
    auto removed = inotify_->remove_watch(wd);
    // EINVAL: the kernel dropped the watch already (its directory was deleted).
    if (!removed && removed.error().code() != EINVAL && result) result = removed;
  }
  return result;
}

Expected<void, Error> EventLoop::remove_watch(const std::filesystem::path& path) {
  // Hazard: two paths to one directory share its kernel descriptor. The table gives back only
  // the descriptors that no other name still leads to; removing every descriptor below the
  // path would silence the other path's watch too. The watch goes when its last name goes.
  auto gone = table_.remove_path(path);
  if (!gone) return unexpected(Error::watch_not_found().add_path(path));
  if (!inotify_) return {};
  VARNEL_LOG_TEXT(varnel_log::Level::Trace, kInotifyLogTarget,
                  "removing inotify watch: " + path.string());
  if (auto removed = remove_descriptors(*gone); !removed) {
    return unexpected(Error::io(removed.error()).add_path(path));
  }
  return {};
}

}  // namespace ostrel::inotify
