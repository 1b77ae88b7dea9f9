#include "inotify/translate.hpp"

#include <sys/inotify.h>

#include <algorithm>

#include "inotify/log_target.hpp"
#include "varnel_log/log.hpp"

namespace ostrel::inotify {

using ostrel_types::AccessKind;
using ostrel_types::AccessMode;
using ostrel_types::CreateKind;
using ostrel_types::DataChange;
using ostrel_types::Event;
using ostrel_types::EventKind;
using ostrel_types::Flag;
using ostrel_types::MetadataKind;
using ostrel_types::ModifyKind;
using ostrel_types::RemoveKind;
using ostrel_types::RenameMode;
using Origin = DirectoryAddition::Origin;

namespace {

Event event_for(EventKind kind, const std::filesystem::path& path) {
  return Event(kind).add_path(path);
}

void release(std::vector<int> wds, PendingWatchChanges& pending) {
  pending.released.insert(pending.released.end(), wds.begin(), wds.end());
}

// A name of a recursive watch that may lead to a directory gets looked at after the batch;
// entries made in a new directory meanwhile give no events, and the walk that watches it
// reports what it finds. Only a name that replaced a watched one is looked at whatever the
// record says it is: it may be a link to a directory, which no record tells apart from a file.
void add_by_event(const RawEvent& raw, bool is_dir, Origin origin, const WatchTable& table,
                  PendingWatchChanges& pending) {
  if (!raw.name || (!is_dir && origin != Origin::Replaced)) return;
  const WatchNode* parent = table.node(raw.wd);
  if (parent && parent->is_recursive) {
    pending.additions.push_back(DirectoryAddition{WatchRef{raw.wd, raw.name}, origin});
  }
}

// A name that led to a watched directory and now names something else (created or renamed over
// it): the old directory is no longer reached through it. True when there was one.
bool drop_replaced_name(const RawEvent& raw, WatchTable& table, PendingWatchChanges& pending) {
  if (!raw.name || !table.child(raw.wd, *raw.name)) return false;
  release(table.remove_child(raw.wd, *raw.name), pending);
  return true;
}

// The additions at the old name follow a rename to the new one, and those that waited for it
// are due; below a plain watch they go. True when there was one.
bool follow_additions(const WatchRef& from, const WatchRef& to, bool to_recursive,
                      PendingWatchChanges& pending) {
  bool any = false;
  std::erase_if(pending.additions, [&](DirectoryAddition& addition) {
    if (addition.where != from) return false;
    any = true;
    if (!to_recursive) return true;
    addition.where = to;
    return false;
  });
  std::erase_if(pending.waiting, [&](DirectoryAddition& addition) {
    if (addition.where != from) return false;
    any = true;
    if (to_recursive) {
      addition.where = to;
      pending.additions.push_back(std::move(addition));
    }
    return true;
  });
  return any;
}

}  // namespace

void EventTranslator::translate(const RawEvent& raw, WatchTable& table,
                                PendingWatchChanges& pending, std::vector<Event>& events) {
  VARNEL_LOG_TEXT(varnel_log::Level::Trace, kInotifyLogTarget,
                  "inotify event: " + varnel_text::debug_string(raw));
  const std::uint32_t mask = raw.mask;
  if (mask & IN_Q_OVERFLOW) {
    // Records were lost here: the consumer must rescan, and so must the loop, whose watches
    // may miss directories made meanwhile.
    events.push_back(Event(EventKind::other()).set_flag(Flag::Rescan));
    pending.rewatch = true;
    return;
  }

  std::optional<std::filesystem::path> found = table.path_of(raw.wd);
  if (found && raw.name) *found /= *raw.name;
  // The kernel dropped the watch by itself (its directory was deleted, or its file system
  // unmounted); no event of its own.
  if (mask & IN_IGNORED) release(table.remove_node(raw.wd), pending);
  if (!found) {
    // A record of a descriptor the table let go: its directory was unwatched or left every
    // watched tree, and this record was queued before its watch went. It happened outside
    // what is watched, and it has no path a user could place: it is left out.
    if (mask & IN_DELETE_SELF) {
      // Not a fault: the directory went after its watch was let go. The text is kept as it
      // has always read, for whoever searches the log for it.
      VARNEL_LOG_TEXT(varnel_log::Level::Trace, kInotifyLogTarget,
                      "No patch for DELETE_SELF event, may be a bug?");
    }
    return;
  }
  const std::filesystem::path& path = *found;
  const bool is_dir = (mask & IN_ISDIR) != 0;

  if (mask & IN_MOVED_FROM) {
    events.push_back(event_for(EventKind::modify(ModifyKind::name(RenameMode::From)), path)
                         .set_tracker(raw.cookie));
    on_moved_from(raw, table, path, pending);
  } else if (mask & IN_MOVED_TO) {
    on_moved_to(raw, table, path, pending, events);
  }
  // A root that is also an entry of a watched directory (nested roots): that directory's own
  // record reports its move or deletion, so the root's record would report it twice.
  const bool told_by_parent = (mask & (IN_MOVE_SELF | IN_DELETE_SELF)) && table.is_entry_by_real_name(raw.wd);
  if ((mask & IN_MOVE_SELF) && !told_by_parent) {
    events.push_back(event_for(EventKind::modify(ModifyKind::name(RenameMode::From)), path));
  }
  if (mask & IN_CREATE) {
    events.push_back(
        event_for(EventKind::create(is_dir ? CreateKind::Folder : CreateKind::File), path));
    const bool replaced = drop_replaced_name(raw, table, pending);
    add_by_event(raw, is_dir, replaced && !is_dir ? Origin::Replaced : Origin::Created, table,
                 pending);
  }
  if (mask & IN_DELETE) {
    events.push_back(
        event_for(EventKind::remove(is_dir ? RemoveKind::Folder : RemoveKind::File), path));
    drop_replaced_name(raw, table, pending);
  }
  if (mask & IN_DELETE_SELF) {
    const WatchNode* entry = table.node(raw.wd);
    RemoveKind kind = !entry ? RemoveKind::Other
                             : (entry->is_dir ? RemoveKind::Folder : RemoveKind::File);
    if (!told_by_parent) events.push_back(event_for(EventKind::remove(kind), path));
    release(table.remove_node(raw.wd), pending);
  }
  if (mask & IN_MODIFY) {
    events.push_back(event_for(EventKind::modify(ModifyKind::data(DataChange::Any)), path));
  }
  if (mask & IN_CLOSE_WRITE) {
    events.push_back(event_for(EventKind::access(AccessKind::close(AccessMode::Write)), path));
  }
  if (mask & IN_ACCESS) {
    events.push_back(event_for(EventKind::access(AccessKind::read()), path));
  }
  if (mask & IN_ATTRIB) {
    events.push_back(event_for(EventKind::modify(ModifyKind::metadata(MetadataKind::Any)), path));
  }
}

void EventTranslator::on_moved_from(const RawEvent& raw, WatchTable& table,
                                    std::optional<std::filesystem::path> path,
                                    PendingWatchChanges& pending) {
  if (!raw.name) return;
  if (unpaired_order_.size() >= kMaxUnpairedMoves) {
    const std::uint32_t oldest = unpaired_order_.front();
    unpaired_order_.pop_front();
    if (auto it = unpaired_.find(oldest); it != unpaired_.end()) {
      settle(it->second, table, pending);
      forget(it->second);
      unpaired_.erase(it);
    }
  }
  if (auto known = unpaired_.find(raw.cookie); known != unpaired_.end()) forget(known->second);
  UnpairedMove& move = unpaired_[raw.cookie] =
      UnpairedMove{raw.wd, *raw.name, table.child(raw.wd, *raw.name), std::move(path),
                   std::chrono::steady_clock::now()};
  if (move.watched) ++moving_watched_[*move.watched];
  unpaired_order_.push_back(raw.cookie);
}

void EventTranslator::on_moved_to(const RawEvent& raw, WatchTable& table,
                                  const std::filesystem::path& path,
                                  PendingWatchChanges& pending, std::vector<Event>& events) {
  events.push_back(event_for(EventKind::modify(ModifyKind::name(RenameMode::To)), path)
                       .set_tracker(raw.cookie));
  // The kernel names every entry moved in; a record without a name has nothing to pair or add.
  if (!raw.name) return;
  const bool is_dir = (raw.mask & IN_ISDIR) != 0;
  auto paired = unpaired_.find(raw.cookie);
  if (paired == unpaired_.end()) {
    // A move in from outside every watched tree.
    const bool replaced = drop_replaced_name(raw, table, pending);
    add_by_event(raw, is_dir, replaced && !is_dir ? Origin::Replaced : Origin::MovedIn, table,
                 pending);
    return;
  }
  UnpairedMove from = std::move(paired->second);
  forget(from);
  unpaired_.erase(paired);
  // The pair is usually the latest move: looked for from the back.
  if (auto it = std::find(unpaired_order_.rbegin(), unpaired_order_.rend(), raw.cookie);
      it != unpaired_order_.rend()) {
    unpaired_order_.erase(std::next(it).base());
  }
  events.push_back(Event(EventKind::modify(ModifyKind::name(RenameMode::Both)))
                       .add_some_path(from.path)
                       .add_path(path)
                       .set_tracker(raw.cookie));

  const WatchNode* parent = table.node(raw.wd);
  const bool to_recursive = parent && parent->is_recursive;
  const bool moved_watched = from.watched && table.child(from.parent, from.name) == from.watched;
  if (moved_watched) {
    // The same directory under another name: re-linked here, in stream order, its watch and
    // those below it stay, so nothing made in it after the rename is missed and the records
    // after this one already name the new path. Hazard: removing the old watches and walking
    // the new name instead (after the batch) would lose what is made in between and give the
    // records still queued for the old descriptors no path.
    // A link renamed to another directory may lead elsewhere now (its text may be relative):
    // it is looked at again like any name that replaced a watched one.
    if (is_dir && to_recursive &&
        table.move_child(from.parent, from.name, raw.wd, *raw.name, pending.released)) {
      return;
    }
    release(table.remove_child(from.parent, from.name), pending);
  }
  const bool replaced = drop_replaced_name(raw, table, pending);
  // A directory created a moment ago and renamed before it was watched and listed: its
  // contents are still new, and are reported under the name it has when it is listed.
  if (follow_additions(WatchRef{from.parent, from.name}, WatchRef{raw.wd, raw.name}, to_recursive,
                       pending)) {
    return;
  }
  add_by_event(raw, is_dir, (replaced || moved_watched) && !is_dir ? Origin::Replaced
                                                                   : Origin::MovedIn,
               table, pending);
}

void EventTranslator::settle(const UnpairedMove& move, WatchTable& table,
                             PendingWatchChanges& pending) {
  if (move.watched && table.child(move.parent, move.name) == move.watched) {
    release(table.remove_child(move.parent, move.name), pending);
  }
  // A new directory that left before it was watched: nothing of it is watched or reported.
  follow_additions(WatchRef{move.parent, move.name}, WatchRef{}, false, pending);
}

void EventTranslator::settle_moves_out(WatchTable& table, PendingWatchChanges& pending,
                                       std::chrono::steady_clock::time_point read_before) {
  // In the order they were read: the first one read later ends the settling.
  while (!unpaired_order_.empty()) {
    auto it = unpaired_.find(unpaired_order_.front());
    if (it != unpaired_.end()) {
      if (it->second.read_at >= read_before) return;
      settle(it->second, table, pending);
      forget(it->second);
      unpaired_.erase(it);
    }
    unpaired_order_.pop_front();
  }
}

std::optional<std::chrono::steady_clock::time_point> EventTranslator::oldest_unpaired_move()
    const {
  for (std::uint32_t cookie : unpaired_order_) {
    if (auto it = unpaired_.find(cookie); it != unpaired_.end()) return it->second.read_at;
  }
  return std::nullopt;
}

void EventTranslator::end_moves_from(const WatchRef& where) {
  std::erase_if(unpaired_, [&](const auto& entry) {
    const UnpairedMove& move = entry.second;
    if (!where.name || move.parent != where.wd || move.name != *where.name) return false;
    forget(move);
    return true;
  });
}

void EventTranslator::forget(const UnpairedMove& move) {
  if (!move.watched) return;
  auto it = moving_watched_.find(*move.watched);
  if (it != moving_watched_.end() && --it->second == 0) moving_watched_.erase(it);
}

bool EventTranslator::is_in_flight(const WatchTable& table, int wd) const {
  if (moving_watched_.empty()) return false;
  // Up the names events are reported under; the graph has no cycles, so this ends.
  for (int current = wd;;) {
    if (moving_watched_.contains(current)) return true;
    const WatchNode* node = table.node(current);
    if (!node || node->names.empty() || node->names.front().parent == kNoParent) return false;
    current = node->names.front().parent;
  }
}

bool EventTranslator::is_moving(const WatchRef& where) const {
  if (!where.name) return false;
  return std::any_of(unpaired_.begin(), unpaired_.end(), [&](const auto& entry) {
    return entry.second.parent == where.wd && entry.second.name == *where.name;
  });
}

}  // namespace ostrel::inotify
