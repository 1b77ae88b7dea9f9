#include "inotify/translate.hpp"

#include <sys/inotify.h>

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

namespace {

constexpr const char* kLogTarget = "ostrel::inotify";

using OptionalPath = std::optional<std::filesystem::path>;

Event event_for(EventKind kind, const OptionalPath& path) {
  return Event(kind).add_some_path(path);
}

// A directory that appeared (created or moved in) below a recursive watch gets watches of its
// own after the batch. Entries created in it meanwhile give no events: for a created directory,
// the walk that watches it reports what it finds as created.
void add_watch_by_event(const RawEvent& raw, bool is_dir, const WatchTable& table,
                        PendingWatchChanges& pending) {
  if (!raw.name || !is_dir) return;
  const WatchNode* parent = table.node(raw.wd);
  if (parent && parent->is_recursive) {
    pending.additions.push_back(
        DirectoryAddition{WatchRef{raw.wd, raw.name}, (raw.mask & IN_CREATE) != 0});
  }
}

// A watched name that went away (deleted or moved out) loses its watch after the batch, and so
// does everything only it led to.
void remove_watch_by_event(const RawEvent& raw, const WatchTable& table,
                           PendingWatchChanges& pending) {
  if (raw.name ? table.child(raw.wd, *raw.name).has_value() : table.node(raw.wd) != nullptr) {
    pending.removals.push_back(WatchRef{raw.wd, raw.name});
  }
}

}  // namespace

void EventTranslator::translate(const RawEvent& raw, const WatchTable& table,
                                PendingWatchChanges& pending, std::vector<Event>& events) {
  VARNEL_LOG_TEXT(varnel_log::Level::Trace, kLogTarget,
                  "inotify event: " + varnel_text::debug_string(raw));
  const std::uint32_t mask = raw.mask;
  if (mask & IN_Q_OVERFLOW) {
    // Events were lost here: the consumer must rescan. No watch changes.
    events.push_back(Event(EventKind::other()).set_flag(Flag::Rescan));
  }

  OptionalPath path = table.path_of(raw.wd);
  if (path && raw.name) *path /= *raw.name;
  // The kernel dropped the watch by itself (its directory was deleted, or its file system
  // unmounted); no event of its own.
  if (mask & IN_IGNORED) remove_watch_by_event(RawEvent{raw.wd, 0, 0, std::nullopt}, table, pending);
  const bool is_dir = (mask & IN_ISDIR) != 0;
  const std::size_t cookie = raw.cookie;

  if (mask & IN_MOVED_FROM) {
    Event from = event_for(EventKind::modify(ModifyKind::name(RenameMode::From)), path)
                     .set_tracker(cookie);
    remove_watch_by_event(raw, table, pending);
    rename_event_ = from;
    events.push_back(std::move(from));
  } else if (mask & IN_MOVED_TO) {
    events.push_back(
        event_for(EventKind::modify(ModifyKind::name(RenameMode::To)), path).set_tracker(cookie));
    if (rename_event_ && rename_event_->tracker() == cookie) {
      OptionalPath old_path;
      if (!rename_event_->paths.empty()) old_path = rename_event_->paths.front();
      events.push_back(Event(EventKind::modify(ModifyKind::name(RenameMode::Both)))
                           .add_some_path(std::move(old_path))
                           .add_some_path(path)
                           .set_tracker(cookie));
      rename_event_.reset();
    }
    add_watch_by_event(raw, is_dir, table, pending);
  }
  if (mask & IN_MOVE_SELF) {
    events.push_back(event_for(EventKind::modify(ModifyKind::name(RenameMode::From)), path));
  }
  if (mask & IN_CREATE) {
    events.push_back(
        event_for(EventKind::create(is_dir ? CreateKind::Folder : CreateKind::File), path));
    add_watch_by_event(raw, is_dir, table, pending);
  }
  if (mask & IN_DELETE) {
    events.push_back(
        event_for(EventKind::remove(is_dir ? RemoveKind::Folder : RemoveKind::File), path));
    remove_watch_by_event(raw, table, pending);
  }
  if (mask & IN_DELETE_SELF) {
    const WatchNode* entry = path ? table.node(raw.wd) : nullptr;
    if (!path) {
      VARNEL_LOG_TEXT(varnel_log::Level::Trace, kLogTarget,
                      "No patch for DELETE_SELF event, may be a bug?");
    }
    RemoveKind kind = !entry ? RemoveKind::Other
                             : (entry->is_dir ? RemoveKind::Folder : RemoveKind::File);
    events.push_back(event_for(EventKind::remove(kind), path));
    remove_watch_by_event(RawEvent{raw.wd, 0, 0, std::nullopt}, table, pending);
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

}  // namespace ostrel::inotify
