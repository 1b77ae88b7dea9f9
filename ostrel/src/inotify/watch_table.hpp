#pragma once
// The loop's bookkeeping of kernel watches, as a graph of watched directories.
//
// The kernel gives one descriptor per inode, whatever path led to it: a symbolic link inside the
// tree, or two roots naming one directory, share it. So each descriptor is a node with every
// name that leads to it: a root path, or an entry name under its parent's node. A directory's
// name is stored once, as the key in its parent's children; its path is built from the names
// when an event needs it. A descriptor stays watched while any name still leads to it, and
// removing a name costs in proportion to what goes away with it.
//
// Names that would close a cycle (a link back to an ancestor) are refused, so following the
// names upwards always ends at a root.
//
// The life of a descriptor:
// - Added: a walk (or a request) watches a directory and records the descriptor under the name
//   it came by (add_root, add_child). The kernel hands back a descriptor it already gave when
//   the inode is watched already; the node then gains one more name.
// - Shared: a node with two names (a real one and a link, two roots) is one kernel watch, with
//   one mask for every name: the kernel watch is added with IN_MASK_ADD, so a second name never
//   narrows what the first asked for, and `WatchNode::mask` keeps the union.
// - Renamed: move_child re-links the name where the record says; the descriptor and all below
//   it stay, and their paths follow at once, since paths are built from the names.
// - Dropped: a name goes (remove_path, remove_child, drop_name); once a node has none left it
//   goes too, with what only it led to (destroy). The table hands those descriptors back and
//   the caller removes their kernel watches (EventLoop::remove_descriptors): at once for a
//   request, at the end of the batch for a record (the translator queues them in
//   PendingWatchChanges::released, applied by EventLoop::apply_pending). Hazard: records of a
//   descriptor still come until then; they find no path and are left out. And a directory
//   found again meanwhile is watched under the same descriptor, so remove_descriptors leaves
//   alone any that the table holds again.
// - Ignored by the kernel: IN_IGNORED says the kernel dropped the watch itself (its directory
//   was deleted, or its filesystem unmounted); every name goes at once (remove_node), and the
//   number may later come back for another directory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::inotify {

// The parent of a root name.
inline constexpr int kNoParent = -1;

// Members ordered so the record packs into 16 bytes.
struct WatchName {
  int parent = kNoParent;
  bool via_link = false;  // the entry is a symbolic link to the directory
  // The key of this name in the parent's children, or of the root in the roots.
  const std::string* name = nullptr;
};

// The names of one descriptor. Events are reported under the first: a real name before any
// name through a link. Almost every directory has one name, kept without an allocation of its
// own; this is a large part of the memory per watched directory.
class NameList {
 public:
  bool empty() const { return first_.name == nullptr; }
  const WatchName& front() const { return first_; }
  void insert(const WatchName& name);
  // False when the list has no such name.
  bool erase(int parent, const std::string* name);
  template <class F>
  void for_each(F&& f) const {
    if (empty()) return;
    f(first_);
    if (rest_) {
      for (const WatchName& name : *rest_) f(name);
    }
  }

 private:
  WatchName first_;
  std::unique_ptr<std::vector<WatchName>> rest_;  // real names before names through links
};

// Entry names of a directory, each with the descriptor it leads to.
using ChildMap = std::map<std::string, int, std::less<>>;

struct WatchNode {
  std::uint32_t mask = 0;     // every mask requested for it, without IN_MASK_ADD
  bool is_recursive = false;  // its subdirectories are watched (it was listed)
  bool is_dir = false;        // a directory when the watch was added
  NameList names;
  // Most watched directories are leaves: an empty map would cost 48 bytes in each of them, so
  // the map exists only while the directory has watched children.
  std::unique_ptr<ChildMap> children;
};

class WatchTable {
 public:
  enum class Added {
    NewNode,   // a descriptor not known before
    NewName,   // a known descriptor under one more name
    Known,     // this name already led to this descriptor
    Refused,   // the name would lead back to one of its own ancestors
  };

  const WatchNode* node(int wd) const;
  WatchNode* node(int wd);
  // The path events of the descriptor are reported under; nullopt for an unknown descriptor.
  std::optional<std::filesystem::path> path_of(int wd) const;
  std::optional<int> child(int parent, std::string_view name) const;
  // The descriptor a watched path leads to (a root, or a name below one). Paths are compared
  // by their components (varnel_util/path_components.hpp): "/w", "/w/" and "/w/./" are one.
  std::optional<int> find(const std::filesystem::path& path) const;

  // A root path as given (its form is kept for the events), keyed by its components.
  Added add_root(const std::filesystem::path& path, int wd, std::uint32_t mask,
                 bool is_recursive, bool is_dir);
  // A directory entry of `parent`, watched with descriptor `wd`.
  Added add_child(int parent, std::string_view name, int wd, std::uint32_t mask, bool via_link);

  // The entry `from_name` of `from_parent` was renamed to `to_name` in `to_parent`: the same
  // directory under its new name, so its descriptor and everything below it stay watched and
  // their paths follow at once. A watched directory that the new name replaced goes (its
  // descriptors are appended to `gone`). False, changing nothing, when the old name leads to no
  // watched directory or the new place would make it its own ancestor.
  bool move_child(int from_parent, std::string_view from_name, int to_parent,
                  std::string_view to_name, std::vector<int>& gone);

  // Each removal gives the descriptors that no name leads to any more, in the order they went;
  // their nodes are gone from the table and their kernel watches are the caller's to remove.
  // nullopt when the path is not watched.
  std::optional<std::vector<int>> remove_path(const std::filesystem::path& path);
  std::vector<int> remove_child(int parent, std::string_view name);
  // Every name of the descriptor goes (the kernel dropped its watch).
  std::vector<int> remove_node(int wd);
  void clear();

  // Whether the directory of `wd` is an entry of a watched directory under its real name (not
  // through a link): the kernel then queues that directory's records about it too.
  bool is_entry_by_real_name(int wd) const;
  // The descriptors of the recursive roots, in path order.
  std::vector<int> recursive_roots() const;

  // Names (paths) and descriptors.
  std::size_t watch_count() const { return name_count_; }
  std::size_t descriptor_count() const { return nodes_.size(); }
  // Every node, for consistency checks (the fuzz target).
  const std::unordered_map<int, WatchNode>& nodes() const { return nodes_; }

 private:
  struct Root {
    std::string path;  // as given
    int wd = 0;
  };

  std::optional<int> find(std::span<const std::string_view> components) const;
  Added add_name(int wd, WatchName name, std::uint32_t mask, bool is_recursive, bool is_dir);
  bool is_ancestor_or_self(int candidate, int wd) const;
  // Takes one name away from `wd`; the node goes (with what only it led to) once none is left.
  void drop_name(int wd, int parent, const std::string* name, std::vector<int>& gone);
  void destroy(int wd, std::vector<int>& gone);
  // Takes the name away from its node and nothing else: for a node about to get another name,
  // which keeps it reachable.
  void unlink_name(int parent, std::string_view name);

  std::unordered_map<int, WatchNode> nodes_;
  std::map<std::string, Root, std::less<>> roots_;
  std::size_t name_count_ = 0;
};

}  // namespace ostrel::inotify
