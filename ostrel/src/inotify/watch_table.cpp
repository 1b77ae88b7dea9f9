#include "inotify/watch_table.hpp"

#include <algorithm>
#include <unordered_set>

#include "varnel_util/path_components.hpp"

namespace ostrel::inotify {

namespace {

// The map goes with its last entry, so a directory whose children went costs no more than a leaf.
void erase_child(WatchNode& node, std::string_view name) {
  if (!node.children) return;
  if (auto entry = node.children->find(name); entry != node.children->end()) {
    node.children->erase(entry);
  }
  if (node.children->empty()) node.children.reset();
}

}  // namespace

void NameList::insert(const WatchName& name) {
  if (empty()) {
    first_ = name;
    return;
  }
  if (!rest_) rest_ = std::make_unique<std::vector<WatchName>>();
  if (!name.via_link && first_.via_link) {
    rest_->insert(rest_->begin(), first_);
    first_ = name;
    return;
  }
  auto position = name.via_link ? rest_->end()
                                : std::find_if(rest_->begin(), rest_->end(),
                                               [](const WatchName& n) { return n.via_link; });
  rest_->insert(position, name);
}

bool NameList::erase(int parent, const std::string* name) {
  auto matches = [&](const WatchName& n) { return n.parent == parent && n.name == name; };
  if (empty()) return false;
  if (matches(first_)) {
    if (rest_ && !rest_->empty()) {
      first_ = rest_->front();
      rest_->erase(rest_->begin());
    } else {
      first_ = WatchName{};
    }
    if (rest_ && rest_->empty()) rest_.reset();
    return true;
  }
  if (!rest_) return false;
  auto it = std::find_if(rest_->begin(), rest_->end(), matches);
  if (it == rest_->end()) return false;
  rest_->erase(it);
  if (rest_->empty()) rest_.reset();
  return true;
}

const WatchNode* WatchTable::node(int wd) const {
  auto it = nodes_.find(wd);
  return it == nodes_.end() ? nullptr : &it->second;
}

WatchNode* WatchTable::node(int wd) {
  auto it = nodes_.find(wd);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::optional<std::filesystem::path> WatchTable::path_of(int wd) const {
  // Names from the descriptor up to its root; the graph has no cycles, so this ends.
  std::vector<const std::string*> names;
  const std::string* root = nullptr;
  for (int current = wd; !root;) {
    const WatchNode* found = node(current);
    if (!found || found->names.empty()) return std::nullopt;
    const WatchName& first = found->names.front();
    if (first.parent == kNoParent) {
      root = &roots_.find(*first.name)->second.path;
    } else {
      names.push_back(first.name);
      current = first.parent;
    }
  }
  std::string path = *root;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    varnel_util::append_component(path, **it);
  }
  return std::filesystem::path(std::move(path));
}

std::optional<int> WatchTable::child(int parent, std::string_view name) const {
  const WatchNode* found = node(parent);
  if (!found || !found->children) return std::nullopt;
  auto it = found->children->find(name);
  if (it == found->children->end()) return std::nullopt;
  return it->second;
}

std::optional<int> WatchTable::find(const std::filesystem::path& path) const {
  const std::vector<std::string_view> components = varnel_util::path_components(path.native());
  return find(components);
}

std::optional<int> WatchTable::find(std::span<const std::string_view> components) const {
  // The longest root that the path starts with, then its names below.
  for (std::size_t count = components.size() + 1; count-- > 0;) {
    auto root = roots_.find(varnel_util::join_path_components(components.first(count)));
    if (root == roots_.end()) continue;
    std::optional<int> wd = root->second.wd;
    for (std::size_t i = count; i < components.size() && wd; ++i) wd = child(*wd, components[i]);
    return wd;
  }
  return std::nullopt;
}

bool WatchTable::is_ancestor_or_self(int candidate, int wd) const {
  std::vector<int> todo{wd};
  std::unordered_set<int> seen;
  while (!todo.empty()) {
    int current = todo.back();
    todo.pop_back();
    if (current == candidate) return true;
    if (!seen.insert(current).second) continue;
    if (const WatchNode* found = node(current)) {
      found->names.for_each([&](const WatchName& name) {
        if (name.parent != kNoParent) todo.push_back(name.parent);
      });
    }
  }
  return false;
}

WatchTable::Added WatchTable::add_name(int wd, WatchName name, std::uint32_t mask,
                                       bool is_recursive, bool is_dir) {
  auto [it, created] = nodes_.try_emplace(wd);
  WatchNode& target = it->second;
  target.mask |= mask;
  target.is_recursive = target.is_recursive || is_recursive;
  if (created) target.is_dir = is_dir;
  target.names.insert(name);
  ++name_count_;
  return created ? Added::NewNode : Added::NewName;
}

WatchTable::Added WatchTable::add_root(const std::filesystem::path& path, int wd,
                                       std::uint32_t mask, bool is_recursive, bool is_dir) {
  auto [root, inserted] =
      roots_.try_emplace(varnel_util::path_key(path.native()), Root{path.native(), wd});
  if (!inserted) {
    if (root->second.wd == wd) {
      WatchNode& known = nodes_.at(wd);
      known.mask |= mask;
      known.is_recursive = known.is_recursive || is_recursive;
      return Added::Known;
    }
    // The path names another directory now: the caller removes the old name first.
    return Added::Refused;
  }
  return add_name(wd, WatchName{kNoParent, false, &root->first}, mask, is_recursive, is_dir);
}

WatchTable::Added WatchTable::add_child(int parent, std::string_view name, int wd,
                                        std::uint32_t mask, bool via_link) {
  WatchNode* parent_node = node(parent);
  if (!parent_node) return Added::Refused;
  if (auto known = child(parent, name)) {
    if (*known != wd) return Added::Refused;  // the caller removes the old name first
    nodes_.at(wd).mask |= mask;
    return Added::Known;
  }
  if (is_ancestor_or_self(wd, parent)) return Added::Refused;
  const bool is_recursive = parent_node->is_recursive;
  if (!parent_node->children) parent_node->children = std::make_unique<ChildMap>();
  auto [entry, inserted] = parent_node->children->emplace(std::string(name), wd);
  return add_name(wd, WatchName{parent, via_link, &entry->first}, mask, is_recursive, true);
}

bool WatchTable::move_child(int from_parent, std::string_view from_name, int to_parent,
                            std::string_view to_name, std::vector<int>& gone) {
  auto moved = child(from_parent, from_name);
  if (!moved || !node(to_parent)) return false;
  if (from_parent == to_parent && from_name == to_name) return true;
  // A name leading back up would make the names upwards from a node circle for ever.
  if (is_ancestor_or_self(*moved, to_parent)) return false;
  if (auto replaced = child(to_parent, to_name)) {
    if (*replaced == *moved) {
      // A second name of the same directory (a link to it) was renamed over.
      unlink_name(to_parent, to_name);
    } else {
      std::vector<int> dropped = remove_child(to_parent, to_name);
      gone.insert(gone.end(), dropped.begin(), dropped.end());
      // Only a table out of step with the disk has the moved directory inside the replaced one
      // (a directory renamed over must be empty); it went with it.
      if (!node(*moved) || !child(from_parent, from_name)) return false;
    }
  }
  // The old name's kind travels with it: a link renamed is still a link.
  bool via_link = false;
  nodes_.at(*moved).names.for_each([&](const WatchName& name) {
    if (name.parent == from_parent && *name.name == from_name) via_link = name.via_link;
  });
  unlink_name(from_parent, from_name);
  WatchNode& new_parent = nodes_.at(to_parent);
  if (!new_parent.children) new_parent.children = std::make_unique<ChildMap>();
  auto [entry, inserted] = new_parent.children->emplace(std::string(to_name), *moved);
  nodes_.at(*moved).names.insert(WatchName{to_parent, via_link, &entry->first});
  ++name_count_;
  return true;
}

void WatchTable::unlink_name(int parent, std::string_view name) {
  WatchNode& parent_node = nodes_.at(parent);
  auto entry = parent_node.children->find(name);
  nodes_.at(entry->second).names.erase(parent, &entry->first);
  --name_count_;
  // Hazard: the name's text is the map key that the node's name points at: erased only after
  // the node let go of it.
  erase_child(parent_node, name);
}

bool WatchTable::is_entry_by_real_name(int wd) const {
  bool named = false;
  if (const WatchNode* found = node(wd)) {
    found->names.for_each([&](const WatchName& name) {
      named = named || (name.parent != kNoParent && !name.via_link);
    });
  }
  return named;
}

std::vector<int> WatchTable::recursive_roots() const {
  std::vector<int> wds;
  for (const auto& [key, root] : roots_) {
    if (nodes_.at(root.wd).is_recursive) wds.push_back(root.wd);
  }
  return wds;
}

void WatchTable::destroy(int wd, std::vector<int>& gone) {
  std::vector<int> todo{wd};
  while (!todo.empty()) {
    int current = todo.back();
    todo.pop_back();
    auto it = nodes_.find(current);
    if (it == nodes_.end()) continue;
    WatchNode& doomed = it->second;
    gone.push_back(current);
    doomed.names.for_each([&](const WatchName& name) {
      --name_count_;
      if (name.parent == kNoParent) {
        roots_.erase(roots_.find(*name.name));
      } else if (WatchNode* parent = node(name.parent)) {
        erase_child(*parent, *name.name);
      }
    });
    if (doomed.children) {
      for (const auto& [child_name, child_wd] : *doomed.children) {
        WatchNode& below = nodes_.at(child_wd);
        below.names.erase(current, &child_name);
        --name_count_;
        if (below.names.empty()) todo.push_back(child_wd);
      }
    }
    nodes_.erase(it);
  }
}

void WatchTable::drop_name(int wd, int parent, const std::string* name, std::vector<int>& gone) {
  WatchNode& target = nodes_.at(wd);
  target.names.erase(parent, name);
  --name_count_;
  if (target.names.empty()) destroy(wd, gone);
}

std::vector<int> WatchTable::remove_child(int parent, std::string_view name) {
  std::vector<int> gone;
  WatchNode* parent_node = node(parent);
  if (!parent_node || !parent_node->children) return gone;
  auto entry = parent_node->children->find(name);
  if (entry == parent_node->children->end()) return gone;
  int wd = entry->second;
  // Hazard: the node's name points at this entry's key, so the entry goes only after the node
  // let go of it. `parent_node` still holds then: what goes with the name lies below it (no
  // name closes a cycle), and erasing other nodes moves none in an unordered_map.
  drop_name(wd, parent, &entry->first, gone);
  erase_child(*parent_node, name);
  return gone;
}

std::optional<std::vector<int>> WatchTable::remove_path(const std::filesystem::path& path) {
  const std::vector<std::string_view> components = varnel_util::path_components(path.native());
  auto root = roots_.find(varnel_util::join_path_components(components));
  if (root != roots_.end()) {
    std::vector<int> gone;
    int wd = root->second.wd;
    drop_name(wd, kNoParent, &root->first, gone);
    roots_.erase(root);
    return gone;
  }
  // Otherwise an entry name below a root: the last component, in the directory of the others.
  if (components.empty() || components.back() == "/") return std::nullopt;
  const std::string_view name = components.back();
  auto parent = find(std::span(components).first(components.size() - 1));
  if (!parent || !child(*parent, name)) return std::nullopt;
  return remove_child(*parent, name);
}

std::vector<int> WatchTable::remove_node(int wd) {
  std::vector<int> gone;
  destroy(wd, gone);
  return gone;
}

void WatchTable::clear() {
  nodes_.clear();
  roots_.clear();
  name_count_ = 0;
}

}  // namespace ostrel::inotify
