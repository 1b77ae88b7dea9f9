#include "fanotify/translate.hpp"

#include <sys/fanotify.h>

namespace ostrel::fanotify {

namespace fs = std::filesystem;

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

std::uint64_t watched_event_mask() {
  return FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_MODIFY | FAN_ATTRIB | FAN_CLOSE_WRITE |
         FAN_ACCESS | FAN_ONDIR;
}

void RecordTranslator::prepare(const std::vector<FanotifyRecord>& records, std::size_t from) {
  cache_.clear_hints();
  for (std::size_t index = from; index < records.size(); ++index) {
    const FanotifyRecord& record = records[index];
    if (!(record.mask & FAN_ONDIR) || !record.object) continue;
    if ((record.mask & FAN_DELETE) && record.entry && !record.entry->is_directory_itself()) {
      cache_.hint(*record.object, record.entry->directory, record.entry->name);
    } else if ((record.mask & FAN_RENAME) && record.old_entry) {
      cache_.hint(*record.object, record.old_entry->directory, record.old_entry->name);
    }
  }
}

RecordTranslator::Lookup RecordTranslator::watched_path(const DirectoryEntry& entry) {
  // The verdict is about the directory's entries. Hazard: it does not answer a record about the
  // directory itself, which is watched as an entry of a root watched alone although nothing in
  // it is.
  const bool itself = entry.is_directory_itself();
  const bool itself_may_be_watched = itself && roots_.any_directory_watched_alone();
  // The common case on a busy filesystem: a directory already known to hold nothing watched
  // costs one lookup.
  const std::optional<bool> verdict = cache_.verdict(entry.directory);
  if (verdict == false && !itself_may_be_watched) {
    note_outside(entry.directory, nullptr);
    return {};
  }
  std::optional<fs::path> directory = cache_.path_of(entry.directory);
  if (!directory) return Lookup{std::nullopt, true};
  bool may_watch_entries = verdict.value_or(false);
  if (!verdict) {
    may_watch_entries = roots_.may_watch_entries_of(*directory);
    cache_.set_verdict(entry.directory, may_watch_entries);
  }
  if (!may_watch_entries && !itself_may_be_watched) {
    note_outside(entry.directory, &*directory);
    return {};
  }
  if (!itself) *directory /= entry.name;
  if (!roots_.watches(*directory)) return {};
  return Lookup{std::move(directory), false};
}

void RecordTranslator::note_outside(const FileKey& directory, const fs::path* path) {
  if (outside_ == nullptr) return;
  outside_->dropped(directory, [&] {
    // Hazard: a root, a directory below one, or one above one is never marked. Below a root
    // (one watched alone) its own changes may be reported; above one, the mark's
    // FAN_EVENT_ON_CHILD would drop the records of the root itself (its removal, its mode).
    if (path != nullptr) return !roots_.is_within_or_above_a_root(*path);
    const std::optional<fs::path> resolved = cache_.path_of(directory);
    return resolved && !roots_.is_within_or_above_a_root(*resolved);
  });
}

void RecordTranslator::listed_as_created(const FileKey& directory, const std::string& name) {
  listed_[directory].insert(name);
}

bool RecordTranslator::take_listed(const DirectoryEntry& entry) {
  if (listed_.empty()) return false;
  auto directory = listed_.find(entry.directory);
  return directory != listed_.end() && directory->second.erase(entry.name) > 0;
}

std::optional<varnel_util::IoError> RecordTranslator::remove_ignore_marks() {
  if (outside_ == nullptr) return std::nullopt;
  return outside_->flush().failure;
}

void RecordTranslator::follow_moved_directory(const FanotifyRecord& record,
                                              std::vector<Event>& events) {
  if (outside_ == nullptr || !outside_->holds_marks() || !record.new_entry) return;
  const DirectoryEntry& to = *record.new_entry;
  const std::optional<fs::path> new_parent = cache_.path_of(to.directory);
  // Hazard: a moved directory whose new place is in a root or above one may be marked, or hold
  // marked directories, whose records are dropped before they are queued. Every mark goes (the
  // marks say nothing about where their directories lie now); a new place that cannot be named
  // is taken to be such a place.
  if (new_parent && !roots_.is_within_or_above_a_root(*new_parent / to.name)) return;
  OutsideIgnoreMarks::Flushed flushed = outside_->flush();
  // The marks stay: records of watched directories may be dropped from now on.
  if (flushed.failure) events.push_back(Event(EventKind::other()).set_flag(Flag::Rescan));
  for (FileKey& directory : flushed.directories) {
    std::optional<fs::path> path = cache_.path_of(directory);
    if (path && roots_.may_watch_entries_of(*path)) {
      moved_in_.push_back(MovedIn{std::move(directory), std::move(*path)});
    }
  }
}

RecordTranslator::Outcome RecordTranslator::translate(const FanotifyRecord& record,
                                                     std::vector<Event>& events,
                                                     std::vector<Root>& removed_roots, bool settle) {
  const std::uint64_t mask = record.mask;
  if (mask & FAN_Q_OVERFLOW) {
    // Records were lost here, and with them the moves that the cache follows.
    events.push_back(Event(EventKind::other()).set_flag(Flag::Rescan));
    cache_.reset();
    return Outcome::Translated;
  }
  // The kernel never merges a rename with other events.
  if (mask & FAN_RENAME) return translate_rename(record, events, settle);
  // A record without a directory entry (a file's link count changing as it is unlinked) names
  // nothing that inotify reports.
  if (!record.entry) return Outcome::Translated;
  const DirectoryEntry& entry = *record.entry;
  const bool is_dir = (mask & FAN_ONDIR) != 0;
  const Lookup lookup = watched_path(entry);
  if (lookup.directory_gone && !settle) return Outcome::DirectoryGone;
  const std::optional<fs::path>& path = lookup.path;

  // Learnt before anything else is read, so that what follows inside the directory is named.
  const bool names_a_directory_entry = is_dir && record.object && !entry.is_directory_itself();
  if ((mask & FAN_CREATE) && names_a_directory_entry) {
    cache_.created(*record.object, entry.directory, entry.name);
  }
  // The kernel merged what one process did to one object into one mask, losing the order; this
  // is the order in which a file is usually made, used and removed.
  if (path) {
    auto add = [&](EventKind kind) { events.push_back(Event(kind).add_path(*path)); };
    if ((mask & FAN_CREATE) && !take_listed(entry)) {
      add(EventKind::create(is_dir ? CreateKind::Folder : CreateKind::File));
    }
    if (mask & FAN_MODIFY) add(EventKind::modify(ModifyKind::data(DataChange::Any)));
    if (mask & FAN_ATTRIB) add(EventKind::modify(ModifyKind::metadata(MetadataKind::Any)));
    if (mask & FAN_ACCESS) add(EventKind::access(AccessKind::read()));
    if (mask & FAN_CLOSE_WRITE) add(EventKind::access(AccessKind::close(AccessMode::Write)));
    if (mask & FAN_DELETE) {
      // Made again later, the name is news again.
      (void)take_listed(entry);
      add(EventKind::remove(is_dir ? RemoveKind::Folder : RemoveKind::File));
    }
  }
  if (mask & FAN_DELETE) {
    if (names_a_directory_entry) cache_.removed(*record.object);
    // A removed root is no longer watched, as with inotify.
    if (path && !entry.is_directory_itself()) {
      if (std::optional<Root> root = roots_.remove(*path)) {
        if (!roots_.anchors(root->anchor)) cache_.drop_anchor(root->anchor);
        cache_.invalidate_verdicts();
        removed_roots.push_back(std::move(*root));
      }
    }
  }
  return Outcome::Translated;
}

RecordTranslator::Outcome RecordTranslator::translate_rename(const FanotifyRecord& record,
                                                            std::vector<Event>& events, bool settle) {
  Lookup from_lookup;
  Lookup to_lookup;
  if (record.old_entry && !record.old_entry->is_directory_itself()) from_lookup = watched_path(*record.old_entry);
  if (record.new_entry && !record.new_entry->is_directory_itself()) to_lookup = watched_path(*record.new_entry);
  if ((from_lookup.directory_gone || to_lookup.directory_gone) && !settle) return Outcome::DirectoryGone;
  const std::optional<fs::path>& from = from_lookup.path;
  const std::optional<fs::path>& to = to_lookup.path;
  if (record.old_entry) (void)take_listed(*record.old_entry);  // made again later, it is news
  if ((record.mask & FAN_ONDIR) && record.object && record.new_entry) {
    cache_.renamed(*record.object, record.new_entry->directory, record.new_entry->name);
    follow_moved_directory(record, events);
  }
  if (!from && !to) return Outcome::Translated;
  const std::size_t tracker = ++last_tracker_;
  auto rename = [&](RenameMode mode) { return Event(EventKind::modify(ModifyKind::name(mode))); };
  if (from) {
    // A root moved away keeps being watched under its name; its move is its own, with no other
    // end to tie it to (inotify's IN_MOVE_SELF).
    if (!to && roots_.find(*from)) {
      events.push_back(rename(RenameMode::From).add_path(*from));
      return Outcome::Translated;
    }
    events.push_back(rename(RenameMode::From).add_path(*from).set_tracker(tracker));
  }
  if (to) events.push_back(rename(RenameMode::To).add_path(*to).set_tracker(tracker));
  if (from && to) {
    events.push_back(rename(RenameMode::Both).add_path(*from).add_path(*to).set_tracker(tracker));
  }
  return Outcome::Translated;
}

}  // namespace ostrel::fanotify
