// The contract both backends keep, as one table of changes run over each of them.
//
// A scenario builds a tree, watches it, then makes its changes one step at a time. Each step
// names what it did to the tree in the backends' common terms (a file created, written,
// removed, renamed, ...); the backend's traits turn that into the exact events the backend
// reports, so every difference between the backends is declared in one record instead of
// being absorbed by loose matching.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "ostrel/fanotify.hpp"
#include "ostrel/inotify.hpp"
#include "ostrel/poll.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnel_testing::TempDir;
using Texts = std::vector<std::string>;

// Far beyond what a loaded machine needs; spent only when an expected event never comes.
constexpr auto kDeadline = 20s;
// Short, so the suite stays quick; each wait below is for an event, never for this interval.
constexpr auto kPollInterval = 50ms;

// What a backend reports for a change, and what it cannot see.
struct Traits {
  // Events name the kind of entry (File, Folder) rather than Any.
  bool knows_entry_kinds;
  // Each operation on a file is reported: a write (Modify(Data(Any))), a read (Access(Read)),
  // a change of permissions (Modify(Metadata(Any))), closing a file written to
  // (Access(Close(Write))). Otherwise only a newer modification time is, and not on an entry
  // that is itself new.
  bool sees_file_operations;
  // A directory whose entries changed is reported as modified (its modification time moved).
  bool reports_directory_times;
  // A move is reported as a move: Modify(Name(From)) and Modify(Name(To)) tied by a tracker,
  // and Modify(Name(Both)) when both ends are watched. Otherwise it is the removal of every old
  // path and the creation of every new one.
  bool reports_moves;
  // A removed root stays watched: it is reported unreadable (and removed, with everything
  // below it) until it comes back. Otherwise its removal ends the watch.
  bool keeps_removed_roots;
  // Changes are found by rescanning: an error is reported again at every pass (each distinct
  // error counts once here), events follow the scan order (compared in any order) with the
  // removals last, and modification times count in whole seconds (each step starts from
  // times in the past, so the step's own change is always newer).
  bool rescans;
};

// A watcher and the way to change the watched tree so that the watcher sees the change whole.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual Watcher& watcher() = 0;
  // Makes the change; throws when it cannot be applied.
  virtual void apply(const std::function<void()>& change) = 0;
};

class INotifyDriver final : public Driver {
 public:
  explicit INotifyDriver(EventHandler handler) {
    auto created = INotifyWatcher::create(std::move(handler), Config());
    if (!created) throw std::runtime_error("cannot start the watcher: " + created.error().display());
    watcher_ = std::move(*created);
  }
  Watcher& watcher() override { return *watcher_; }
  // The kernel queues each system call's records in order: nothing to arrange.
  void apply(const std::function<void()>& change) override { change(); }

 private:
  std::unique_ptr<INotifyWatcher> watcher_;
};

// A pass that ran in the middle of a change would report it in parts (a new file, then its
// content in a later pass). The watcher calls its scan handler with its locks held while
// `watch` takes a first snapshot, so a change made from there falls between two passes.
class PollDriver final : public Driver {
 public:
  PollDriver(EventHandler handler, fs::path sentinel) : sentinel_(std::move(sentinel)) {
    ScanEventHandler scan_handler([pending = pending_](ScanEventResult) {
      std::lock_guard lock(pending->mutex);
      if (!pending->change) return;
      try {
        std::exchange(pending->change, nullptr)();
      } catch (...) {
        // Thrown through the watcher, it would leave the watcher inert.
        pending->failure = std::current_exception();
      }
    });
    auto created = PollWatcher::with_opt(std::move(handler),
                                         Config().with_poll_interval(kPollInterval),
                                         std::move(scan_handler));
    if (!created) throw std::runtime_error("cannot start the watcher: " + created.error().display());
    watcher_ = std::move(*created);
  }
  Watcher& watcher() override { return *watcher_; }

  void apply(const std::function<void()>& change) override {
    {
      std::lock_guard lock(pending_->mutex);
      pending_->change = change;
      pending_->failure = nullptr;
    }
    // Watching the sentinel again takes its first snapshot anew, which calls the scan handler.
    auto watched = watcher_->watch(sentinel_, RecursiveMode::NonRecursive);
    if (!watched) throw std::runtime_error("cannot watch the sentinel: " + watched.error().display());
    std::lock_guard lock(pending_->mutex);
    if (pending_->failure) std::rethrow_exception(pending_->failure);
    if (pending_->change) throw std::runtime_error("the scan handler did not run the change");
  }

 private:
  struct Pending {
    std::mutex mutex;
    std::function<void()> change;
    std::exception_ptr failure;
  };
  fs::path sentinel_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  std::unique_ptr<PollWatcher> watcher_;
};

struct Backend {
  const char* name;
  Traits traits;
  // Starts a watcher reporting to `handler`; `sentinel` is a directory the test watches beside
  // the tree to mark points in the stream of events.
  std::function<std::unique_ptr<Driver>(EventHandler handler, const fs::path& sentinel)> start;
  // Why the backend cannot run here (a privilege it lacks), if it cannot.
  std::function<std::optional<std::string>()> unavailable = nullptr;
};

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

const Backend kBackends[] = {
    {"Inotify",
     {.knows_entry_kinds = true,
      .sees_file_operations = true,
      .reports_directory_times = false,
      .reports_moves = true,
      .keeps_removed_roots = false,
      .rescans = false},
     [](EventHandler handler, const fs::path&) -> std::unique_ptr<Driver> {
       return std::make_unique<INotifyDriver>(std::move(handler));
     }},
    {"Poll",
     {.knows_entry_kinds = false,
      .sees_file_operations = false,
      .reports_directory_times = true,
      .reports_moves = false,
      .keeps_removed_roots = true,
      .rescans = true},
     [](EventHandler handler, const fs::path& sentinel) -> std::unique_ptr<Driver> {
       return std::make_unique<PollDriver>(std::move(handler), sentinel);
     }},
};

// ---- What a step did, in the backends' common terms -------------------------------------------

enum class Entry { File, Folder };

struct Fact {
  enum class What {
    Created,
    Wrote,
    Read,
    ChangedPermissions,
    ClosedAfterWriting,
    Removed,
    Renamed,
    MovedOut,
    MovedIn,
    RootRemoved
  };
  What what;
  Entry entry = Entry::File;
  fs::path path;  // relative to the tree
  fs::path to;    // Renamed only
};

Fact created(Entry entry, fs::path path) { return {Fact::What::Created, entry, std::move(path), {}}; }
Fact wrote(fs::path path) { return {Fact::What::Wrote, Entry::File, std::move(path), {}}; }
Fact read(fs::path path) { return {Fact::What::Read, Entry::File, std::move(path), {}}; }
Fact changed_permissions(fs::path path) {
  return {Fact::What::ChangedPermissions, Entry::File, std::move(path), {}};
}
Fact closed_after_writing(fs::path path) {
  return {Fact::What::ClosedAfterWriting, Entry::File, std::move(path), {}};
}
Fact removed(Entry entry, fs::path path) { return {Fact::What::Removed, entry, std::move(path), {}}; }
// Both ends inside the watched tree.
Fact renamed(Entry entry, fs::path from, fs::path to) {
  return {Fact::What::Renamed, entry, std::move(from), std::move(to)};
}
// A file moved to a place that is not watched.
Fact moved_out(fs::path path) { return {Fact::What::MovedOut, Entry::File, std::move(path), {}}; }
// Moved in from a place that is not watched, with whatever it holds.
Fact moved_in(Entry entry, fs::path path) { return {Fact::What::MovedIn, entry, std::move(path), {}}; }
// The watched root itself is gone (what it held is named by earlier facts).
Fact root_removed() { return {Fact::What::RootRemoved, Entry::Folder, {}, {}}; }

using Change = std::function<void(const TempDir& tree, const TempDir& outside)>;

struct Step {
  Change change;
  std::vector<Fact> facts;  // in the order the change did them
  // Unwatches the root before making the change.
  bool unwatch_first = false;
};

struct Scenario {
  const char* name;
  Change setup;
  // Relative to the tree; empty for the tree itself.
  fs::path watched;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// ---- The events a backend reports for the facts ------------------------------------------------

std::string shown(const fs::path& relative) { return relative.empty() ? "." : relative.string(); }

bool is_within(const fs::path& path, const fs::path& root) {
  auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

// The entries below `dir` (paths relative to it), parents first.
std::vector<std::pair<fs::path, Entry>> entries_below(const fs::path& dir) {
  std::vector<std::pair<fs::path, Entry>> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    entries.emplace_back(entry.path().lexically_relative(dir),
                         entry.is_directory() ? Entry::Folder : Entry::File);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class ExpectedEvents {
 public:
  ExpectedEvents(const Traits& traits, const TempDir& tree, const fs::path& root)
      : traits_(traits), tree_(tree), root_(root) {}

  // What the backend reports for one step, once the step has been made. Notes whether the
  // root is still watched afterwards.
  Texts for_step(const std::vector<Fact>& facts) {
    Texts texts;
    std::set<fs::path> touched_directories;
    std::set<fs::path> new_paths;
    int trackers = 0;
    auto kind_of = [this](Entry entry) -> std::string {
      if (!traits_.knows_entry_kinds) return "(Any)";
      return entry == Entry::File ? "(File)" : "(Folder)";
    };
    auto create = [&](Entry entry, const fs::path& path) {
      texts.push_back("Create" + kind_of(entry) + " " + shown(path));
      new_paths.insert(path);
    };
    auto remove = [&](Entry entry, const fs::path& path) {
      texts.push_back("Remove" + kind_of(entry) + " " + shown(path));
    };
    // Without move events, a moved directory is every path in it, gone or new; what it holds
    // is read where it is now.
    auto remove_all = [&](const fs::path& path, const fs::path& now_at) {
      remove(Entry::Folder, path);
      for (const auto& [entry, kind] : entries_below(tree_ / now_at)) remove(kind, path / entry);
    };
    auto create_all = [&](const fs::path& path) {
      create(Entry::Folder, path);
      for (const auto& [entry, kind] : entries_below(tree_ / path)) create(kind, path / entry);
    };
    auto tracker = [&] { return " tracker#" + std::to_string(++trackers); };

    for (const Fact& fact : facts) {
      if (!watching_) break;
      switch (fact.what) {
        case Fact::What::Created:
          create(fact.entry, fact.path);
          touched_directories.insert(fact.path.parent_path());
          break;
        case Fact::What::Wrote:
          if (traits_.sees_file_operations) {
            texts.push_back("Modify(Data(Any)) " + shown(fact.path));
          } else if (!new_paths.contains(fact.path)) {
            texts.push_back("Modify(Metadata(WriteTime)) " + shown(fact.path));
          }
          break;
        case Fact::What::Read:
          if (traits_.sees_file_operations) texts.push_back("Access(Read) " + shown(fact.path));
          break;
        case Fact::What::ChangedPermissions:
          if (traits_.sees_file_operations) texts.push_back("Modify(Metadata(Any)) " + shown(fact.path));
          break;
        case Fact::What::ClosedAfterWriting:
          if (traits_.sees_file_operations) texts.push_back("Access(Close(Write)) " + shown(fact.path));
          break;
        case Fact::What::Removed:
          remove(fact.entry, fact.path);
          touched_directories.insert(fact.path.parent_path());
          break;
        case Fact::What::Renamed:
          if (traits_.reports_moves) {
            const std::string id = tracker();
            texts.push_back("Modify(Name(From)) " + shown(fact.path) + id);
            texts.push_back("Modify(Name(To)) " + shown(fact.to) + id);
            texts.push_back("Modify(Name(Both)) " + shown(fact.path) + " " + shown(fact.to) + id);
          } else if (fact.entry == Entry::File) {
            remove(Entry::File, fact.path);
            create(Entry::File, fact.to);
          } else {
            remove_all(fact.path, fact.to);
            create_all(fact.to);
          }
          touched_directories.insert(fact.path.parent_path());
          touched_directories.insert(fact.to.parent_path());
          break;
        case Fact::What::MovedOut:
          if (traits_.reports_moves) {
            texts.push_back("Modify(Name(From)) " + shown(fact.path) + tracker());
          } else {
            remove(Entry::File, fact.path);
          }
          touched_directories.insert(fact.path.parent_path());
          break;
        case Fact::What::MovedIn:
          if (traits_.reports_moves) {
            texts.push_back("Modify(Name(To)) " + shown(fact.path) + tracker());
          } else if (fact.entry == Entry::File) {
            create(Entry::File, fact.path);
          } else {
            create_all(fact.path);
          }
          touched_directories.insert(fact.path.parent_path());
          break;
        case Fact::What::RootRemoved:
          if (traits_.keeps_removed_roots) {
            texts.push_back("error: No such file or directory (os error 2) about [\"TREE/" +
                            root_.string() + "\"]");
          }
          remove(Entry::Folder, root_);
          watching_ = traits_.keeps_removed_roots;
          break;
      }
    }
    if (traits_.reports_directory_times && watching_) {
      for (const fs::path& dir : touched_directories) {
        // A new directory is reported as created, a removed one as removed.
        if (new_paths.contains(dir) || !fs::is_directory(tree_ / dir) || !is_within(dir, root_)) continue;
        texts.push_back("Modify(Metadata(WriteTime)) " + shown(dir));
      }
    }
    return texts;
  }

  void unwatched() { watching_ = false; }
  bool watching() const { return watching_; }

 private:
  const Traits& traits_;
  const TempDir& tree_;
  fs::path root_;
  bool watching_ = true;
};

// ---- What the backend reported -----------------------------------------------------------------

class Recorder {
 public:
  EventHandler handler() {
    return EventHandler([state = state_](EventResult result) {
      std::lock_guard lock(state->mutex);
      state->results.push_back(std::move(result));
      state->changed.notify_all();
    });
  }

  // Waits until `done` holds for the results so far; false once the deadline has passed.
  bool wait_until(const std::function<bool(const std::vector<EventResult>&)>& done) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kDeadline, [&] { return done(state_->results); });
  }
  std::vector<EventResult> results() const {
    std::lock_guard lock(state_->mutex);
    return state_->results;
  }
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->results.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<EventResult> results;
  };
  // Shared with the handler, which the watcher's thread may hold a little longer than the test.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// `Kind path...` with paths relative to the tree, ` tracker#N` numbering the distinct trackers
// in order of appearance; `error: <display>` with the tree written as TREE. Results about the
// sentinel alone are left out.
Texts describe(const std::vector<EventResult>& results, const fs::path& tree, const fs::path& sentinel) {
  Texts texts;
  std::map<std::size_t, int> trackers;
  for (const EventResult& result : results) {
    if (!result) {
      std::string text = "error: " + result.error().display();
      for (std::size_t at; (at = text.find(tree.string())) != std::string::npos;) {
        text.replace(at, tree.string().size(), "TREE");
      }
      texts.push_back(std::move(text));
      continue;
    }
    const auto& paths = result->paths;
    if (!paths.empty() && std::all_of(paths.begin(), paths.end(),
                                      [&](const fs::path& path) { return is_within(path, sentinel); })) {
      continue;
    }
    std::string text = varnel_text::debug_string(result->kind);
    for (const fs::path& path : paths) {
      text += " " + (is_within(path, tree) ? shown(path.lexically_relative(tree)) : path.string());
    }
    if (auto tracker = result->tracker()) {
      auto [at, added] = trackers.emplace(*tracker, static_cast<int>(trackers.size()) + 1);
      text += " tracker#" + std::to_string(at->second);
    }
    if (result->flag()) text += " flag";
    texts.push_back(std::move(text));
  }
  return texts;
}

bool is_removal(const std::string& text) { return text.starts_with("Remove("); }

// The texts in the form they are compared in. A rescanning backend reports each pass in scan
// order with the removals last, and repeats its errors at every pass: the creations,
// modifications and errors (each error once) are sorted, the removals follow as delivered,
// and a removal delivered before anything else is marked.
Texts comparable(const Traits& traits, Texts texts) {
  if (!traits.rescans) return texts;
  Texts others;
  Texts removals;
  std::set<std::string> errors;
  bool out_of_order = false;
  for (std::string& text : texts) {
    if (is_removal(text)) {
      removals.push_back(std::move(text));
      continue;
    }
    if (text.starts_with("error: ") && !errors.insert(text).second) continue;
    out_of_order = out_of_order || !removals.empty();
    others.push_back(std::move(text));
  }
  std::sort(others.begin(), others.end());
  others.insert(others.end(), removals.begin(), removals.end());
  if (out_of_order) others.push_back("(a removal came before the creations and modifications)");
  return others;
}

Texts sorted_removals_last(const Traits& traits, Texts texts) {
  if (!traits.rescans) return texts;
  // Removals come sorted by path, so a directory comes before what it held.
  std::stable_partition(texts.begin(), texts.end(), [](const std::string& t) { return !is_removal(t); });
  auto first_removal = std::find_if(texts.begin(), texts.end(), is_removal);
  std::sort(texts.begin(), first_removal);
  std::sort(first_removal, texts.end());
  return texts;
}

// ---- The run of one scenario -------------------------------------------------------------------

// A fixed second well in the past.
constexpr std::time_t kPast = 1'600'000'000;

// Moves the modification time of the tree and everything in it (links themselves, not their
// targets) to kPast.
void rewind_times(const fs::path& root) {
  const struct timespec times[2] = {{kPast, 0}, {kPast, 0}};
  auto rewind = [&](const fs::path& path) {
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      throw std::system_error(errno, std::generic_category(), "utimensat " + path.string());
    }
  };
  rewind(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) rewind(entry.path());
}

// A watcher's results as they come, with the sentinel beside the tree that marks points in
// them. `Param` starts with the backend.
template <class Param>
class WatchingTest : public testing::TestWithParam<Param> {
 protected:
  const Backend& backend() const { return std::get<0>(this->GetParam()); }

  void SetUp() override {
    if (const auto& unavailable = backend().unavailable) {
      if (std::optional<std::string> reason = unavailable()) GTEST_SKIP() << *reason;
    }
  }

  // Makes a probe file beside the tree and waits for its creation to be reported, twice. The
  // pass that reports the first probe listed it, so it ran after every change made before (a
  // change that falls between passes, or a rewind followed by this whole wait). The second
  // probe, made once the first is reported, is reported by a later pass: by then the first has
  // ended and delivered all its events. (A backend reading the kernel's ordered queue needs
  // only one probe.)
  void settle() {
    for (int i = 0; i < 2; ++i) {
      const fs::path probe = sentinel_.write("probe-" + std::to_string(++probes_));
      const bool seen = recorder_.wait_until([&](const std::vector<EventResult>& results) {
        return std::any_of(results.begin(), results.end(), [&](const EventResult& result) {
          return result && result->kind.is_create() && result->paths == std::vector<fs::path>{probe};
        });
      });
      ASSERT_TRUE(seen) << "the probe " << probe << " was not reported";
    }
  }

  TempDir sentinel_{"ostrel-sentinel"};
  Recorder recorder_;

 private:
  int probes_ = 0;
};

class BackendScenarios : public WatchingTest<std::tuple<Backend, Scenario>> {
 protected:
  const Traits& traits() const { return backend().traits; }

  Texts reported() const {
    return comparable(traits(), describe(recorder_.results(), tree_.path(), sentinel_.path()));
  }

  TempDir tree_{"ostrel-scenario"};
  TempDir outside_{"ostrel-outside"};
};

TEST_P(BackendScenarios, EachStepGivesExactlyItsEvents) {
  const auto& [backend, scenario] = GetParam();
  scenario.setup(tree_, outside_);
  rewind_times(tree_.path());
  const fs::path root = tree_ / scenario.watched;

  std::unique_ptr<Driver> driver = backend.start(recorder_.handler(), sentinel_.path());
  auto watched = driver->watcher().watch(root, RecursiveMode::Recursive);
  ASSERT_TRUE(watched.has_value()) << watched.error().display();
  watched = driver->watcher().watch(sentinel_.path(), RecursiveMode::NonRecursive);
  ASSERT_TRUE(watched.has_value()) << watched.error().display();
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(reported(), Texts{}) << "before any change";

  ExpectedEvents expected_events(backend.traits, tree_, scenario.watched);
  for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
    SCOPED_TRACE("step " + std::to_string(index + 1));
    const Step& step = scenario.steps[index];
    if (step.unwatch_first) {
      auto unwatched = driver->watcher().unwatch(root);
      ASSERT_TRUE(unwatched.has_value()) << unwatched.error().display();
      expected_events.unwatched();
    }
    driver->apply([&] {
      recorder_.clear();
      step.change(tree_, outside_);
    });
    const Texts expected = sorted_removals_last(traits(), expected_events.for_step(step.facts));

    // Waits for the expected events only; extra ones fail the comparison below.
    (void)recorder_.wait_until([&](const std::vector<EventResult>& results) {
      return comparable(traits(), describe(results, tree_.path(), sentinel_.path())) == expected;
    });
    if (traits().rescans) rewind_times(tree_.path());  // never reported: times only go back
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(reported(), expected);
  }

  // The watch is still there exactly when the backend keeps watching.
  auto unwatched = driver->watcher().unwatch(root);
  EXPECT_EQ(unwatched.has_value(), expected_events.watching())
      << (unwatched ? std::string("unwatched") : unwatched.error().display());
  if (!unwatched) {
    EXPECT_TRUE(unwatched.error().kind.is<ErrorKind::WatchNotFound>());
  }
}

// ---- The scenarios -----------------------------------------------------------------------------

void append(const TempDir& tree, const fs::path& relative, std::string_view text) {
  std::ofstream(tree / relative, std::ios::binary | std::ios::app) << text;
}

// One removal after the other. (Removing a tree whole lists its directories, and a backend that
// reports reads reports those too.)
void remove_each(const TempDir& tree, std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (!fs::remove(tree / path)) throw std::runtime_error(std::string("nothing to remove at ") + path);
  }
}

const Change kNothing = [](const TempDir&, const TempDir&) {};

const Scenario kScenarios[] = {
    {"CreateWriteAndCloseAFile", kNothing, {},
     {{[](const TempDir& t, auto&) { t.write("f", "content"); },
       {created(Entry::File, "f"), wrote("f"), closed_after_writing("f")}}}},
    {"CreateAnEmptyFileInASubdirectory", [](const TempDir& t, auto&) { t.mkdir("a"); }, {},
     {{[](const TempDir& t, auto&) { t.write("a/new"); },
       {created(Entry::File, "a/new"), closed_after_writing("a/new")}}}},
    {"AppendToAFile", [](const TempDir& t, auto&) { t.write("f", "one"); }, {},
     {{[](const TempDir& t, auto&) { append(t, "f", "two"); },
       {wrote("f"), closed_after_writing("f")}}}},
    // Neither changes the modification time.
    {"ReadAFile", [](const TempDir& t, auto&) { t.write("f", "data"); }, {},
     {{[](const TempDir& t, auto&) {
         std::string content;
         std::ifstream(t / "f") >> content;
       },
       {read("f")}}}},
    {"ChangePermissions", [](const TempDir& t, auto&) { t.write("f"); }, {},
     {{[](const TempDir& t, auto&) { fs::permissions(t / "f", fs::perms::owner_read); },
       {changed_permissions("f")}}}},
    {"RemoveAFileBesideACreation",
     [](const TempDir& t, auto&) {
       t.write(t.mkdir("a") / "x", "x");
       t.write("a/y", "y");
     },
     {},
     {{[](const TempDir& t, auto&) {
         fs::remove(t / "a/x");
         t.write("a/new");
       },
       {removed(Entry::File, "a/x"), created(Entry::File, "a/new"), closed_after_writing("a/new")}}}},
    {"RemoveAnEmptyDirectory", [](const TempDir& t, auto&) { t.mkdir("d"); }, {},
     {{[](const TempDir& t, auto&) { fs::remove(t / "d"); }, {removed(Entry::Folder, "d")}}}},
    {"RemoveADirectoryTree",
     [](const TempDir& t, auto&) {
       t.mkdir("b/c");
       t.write("b/c/f", "f");
       t.mkdir("d");
     },
     {},
     {{[](const TempDir& t, auto&) { remove_each(t, {"b/c/f", "b/c", "b"}); },
       {removed(Entry::File, "b/c/f"), removed(Entry::Folder, "b/c"), removed(Entry::Folder, "b")}}}},
    {"RenameAFileWithinTheTree",
     [](const TempDir& t, auto&) {
       t.mkdir("sub");
       t.write("a");
     },
     {},
     {{[](const TempDir& t, auto&) { fs::rename(t / "a", t / "sub/b"); },
       {renamed(Entry::File, "a", "sub/b")}}}},
    // The directory is watched at its new place: a change inside it is reported there.
    {"RenameADirectoryThenCreateInIt",
     [](const TempDir& t, auto&) {
       t.write(t.mkdir("src/inner") / "f", "f");
       t.mkdir("dst");
     },
     {},
     {{[](const TempDir& t, auto&) { fs::rename(t / "src", t / "dst/moved"); },
       {renamed(Entry::Folder, "src", "dst/moved")}},
      {[](const TempDir& t, auto&) { t.write("dst/moved/inner/g"); },
       {created(Entry::File, "dst/moved/inner/g"), closed_after_writing("dst/moved/inner/g")}}}},
    {"MoveAFileOutOfTheTree", [](const TempDir& t, auto&) { t.write("f"); }, {},
     {{[](const TempDir& t, const TempDir& o) { fs::rename(t / "f", o / "f"); }, {moved_out("f")}}}},
    // What a directory moved in holds existed before: for a backend that reports moves, only the
    // move is news. It is watched all the same.
    {"MoveAFileAndADirectoryIntoTheTree",
     [](auto&, const TempDir& o) {
       o.write("g");
       o.write(o.mkdir("m/sub") / "g", "g");
       o.write("m/f", "f");
     },
     {},
     {{[](const TempDir& t, const TempDir& o) {
         fs::rename(o / "g", t / "g");
         fs::rename(o / "m", t / "m");
       },
       {moved_in(Entry::File, "g"), moved_in(Entry::Folder, "m")}},
      {[](const TempDir& t, auto&) { t.write("m/sub/later"); },
       {created(Entry::File, "m/sub/later"), closed_after_writing("m/sub/later")}}}},
    {"NewDirectoryThenAFileInside", kNothing, {},
     {{[](const TempDir& t, auto&) { t.mkdir("n"); }, {created(Entry::Folder, "n")}},
      {[](const TempDir& t, auto&) { t.write("n/f", "f"); },
       {created(Entry::File, "n/f"), wrote("n/f"), closed_after_writing("n/f")}}}},
    {"UnwatchEndsTheReports", [](const TempDir& t, auto&) { t.mkdir("a"); }, {},
     {{[](const TempDir& t, auto&) {
         t.write("f", "f");
         t.write("a/g");
         t.mkdir("n");
       },
       {created(Entry::File, "f"), wrote("f"), closed_after_writing("f"), created(Entry::File, "a/g"),
        closed_after_writing("a/g"), created(Entry::Folder, "n")},
       /*unwatch_first=*/true}}},
    // A backend that keeps a removed root reports it again when it comes back.
    {"RootRemovedThenMadeAgain", [](const TempDir& t, auto&) { t.write(t.mkdir("w") / "f", "f"); },
     "w",
     {{[](const TempDir& t, auto&) { remove_each(t, {"w/f", "w"}); },
       {removed(Entry::File, "w/f"), root_removed()}},
      {[](const TempDir& t, auto&) { t.write(t.mkdir("w") / "f", "f"); },
       {created(Entry::Folder, "w"), created(Entry::File, "w/f"), wrote("w/f"),
        closed_after_writing("w/f")}}}},
};

INSTANTIATE_TEST_SUITE_P(
    Contract, BackendScenarios, testing::Combine(testing::ValuesIn(kBackends), testing::ValuesIn(kScenarios)),
    [](const testing::TestParamInfo<std::tuple<Backend, Scenario>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---- The fanotify watcher ---------------------------------------------------------------------

// The kernel queues each system call's records in order, like inotify.
class FanotifyDriver final : public Driver {
 public:
  explicit FanotifyDriver(EventHandler handler) {
    auto created = FanotifyWatcher::create(std::move(handler), Config());
    if (!created) throw std::runtime_error("cannot start the watcher: " + created.error().display());
    watcher_ = std::move(*created);
  }
  Watcher& watcher() override { return *watcher_; }
  void apply(const std::function<void()>& change) override { change(); }

 private:
  std::unique_ptr<FanotifyWatcher> watcher_;
};

// A filesystem mark needs CAP_SYS_ADMIN; the suite's temporary directories are where it is
// tried.
std::optional<std::string> fanotify_unavailable() {
  auto created = FanotifyWatcher::create(EventHandler([](EventResult) {}), Config());
  if (!created) {
    return "fanotify_init refused here (" + created.error().display() + "); needs CAP_SYS_ADMIN";
  }
  TempDir probe("ostrel-fanotify-probe");
  if (auto marked = (*created)->watch(probe.path(), RecursiveMode::Recursive); !marked) {
    return "the filesystem mark was refused here (" + marked.error().display() + ")";
  }
  return std::nullopt;
}

// The same kinds, paths and order as inotify for every row of the contract.
const Backend kFanotifyBackend = {
    "Fanotify",
    {.knows_entry_kinds = true,
     .sees_file_operations = true,
     .reports_directory_times = false,
     .reports_moves = true,
     .keeps_removed_roots = false,
     .rescans = false},
    [](EventHandler handler, const fs::path&) -> std::unique_ptr<Driver> {
      return std::make_unique<FanotifyDriver>(std::move(handler));
    },
    fanotify_unavailable};

// What only a watcher that marks the whole filesystem can do.
const Scenario kFanotifyScenarios[] = {
    // Nothing is missed while a new directory has no watch of its own: there is none to wait for.
    {"EntriesMadeInANewDirectoryAtOnceAreAllReported", kNothing, {},
     {{[](const TempDir& t, auto&) {
         t.mkdir("n");
         t.write("n/f", "f");
         t.mkdir("n/m");
         t.write("n/m/g", "g");
       },
       {created(Entry::Folder, "n"), created(Entry::File, "n/f"), wrote("n/f"),
        closed_after_writing("n/f"), created(Entry::Folder, "n/m"), created(Entry::File, "n/m/g"),
        wrote("n/m/g"), closed_after_writing("n/m/g")}}}},
    // A directory unknown to the watcher moved in is named at once, and out again is a From.
    {"MoveInFromOutsideThenOutAgain",
     [](auto&, const TempDir& o) { o.write(o.mkdir("d/sub") / "x", "x"); },
     {},
     {{[](const TempDir& t, const TempDir& o) { fs::rename(o / "d", t / "d"); },
       {moved_in(Entry::Folder, "d")}},
      {[](const TempDir& t, auto&) { append(t, "d/sub/x", "more"); },
       {wrote("d/sub/x"), closed_after_writing("d/sub/x")}},
      {[](const TempDir& t, const TempDir& o) { fs::rename(t / "d", o / "d2"); },
       {moved_out("d")}},
      {[](auto&, const TempDir& o) { o.write("d2/sub/y"); }, {}}}},
    // Only "w" is watched: its sibling on the same filesystem is marked all the same, and its
    // records are dropped.
    {"ActivityOutsideTheRootReportsNothing",
     [](const TempDir& t, auto&) {
       t.mkdir("w");
       t.write(t.mkdir("other/deep") / "f", "f");
     },
     "w",
     {{[](const TempDir& t, auto&) {
         t.write("other/new", "new");
         append(t, "other/deep/f", "more");
         fs::rename(t / "other/deep", t / "other/moved");
         fs::remove(t / "other/new");
         fs::permissions(t / "other/moved/f", fs::perms::owner_read);
       },
       {}},
      {[](const TempDir& t, auto&) { t.write("w/f"); },
       {created(Entry::File, "w/f"), closed_after_writing("w/f")}}}},
    // The directory removed is unknown to the watcher until its records are read, when it can no
    // longer be opened: the records after it in the same read still name it.
    {"RemoveATreeUnknownToTheWatcher",
     [](const TempDir& t, auto&) { t.write(t.mkdir("a/b/c") / "f", "f"); },
     {},
     {{[](const TempDir& t, auto&) { remove_each(t, {"a/b/c/f", "a/b/c", "a/b"}); },
       {removed(Entry::File, "a/b/c/f"), removed(Entry::Folder, "a/b/c"), removed(Entry::Folder, "a/b")}}}},
};

INSTANTIATE_TEST_SUITE_P(
    FanotifyContract, BackendScenarios,
    testing::Combine(testing::Values(kFanotifyBackend), testing::ValuesIn(kScenarios)),
    [](const testing::TestParamInfo<std::tuple<Backend, Scenario>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(
    FanotifyOnly, BackendScenarios,
    testing::Combine(testing::Values(kFanotifyBackend), testing::ValuesIn(kFanotifyScenarios)),
    [](const testing::TestParamInfo<std::tuple<Backend, Scenario>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---- The paths a backend names ----------------------------------------------------------------

// A root as a user may type it: relative to the working directory or absolute, with the
// separators and dots people type. Whatever a backend works on inside, every path it names
// starts with the root as given, joined with the entry below it: nothing made absolute or
// normalised.
struct Spelling {
  const char* name;
  // The root "t" inside `base`, the working directory while the test runs.
  std::function<std::string(const fs::path& base)> root;
};

void PrintTo(const Spelling& spelling, std::ostream* out) { *out << spelling.name; }

const Spelling kSpellings[] = {
    {"Relative", [](const fs::path&) { return std::string("t"); }},
    {"RelativeWithADot", [](const fs::path&) { return std::string("./t"); }},
    {"RelativeWithATrailingSeparator", [](const fs::path&) { return std::string("t/"); }},
    {"RelativeThroughItsParent", [](const fs::path&) { return std::string("t/../t"); }},
    {"AbsoluteWithADoubledSeparator", [](const fs::path& base) { return base.string() + "//t/"; }},
};

// `root` with `below` appended as what lies below it: one separator, unless `root` ends with one.
std::string joined(const std::string& root, const std::string& below) {
  if (below.empty()) return root;
  return root + (root.ends_with('/') ? "" : "/") + below;
}

class PathsAsGiven : public WatchingTest<std::tuple<Backend, Spelling>> {
 protected:
  void SetUp() override {
    WatchingTest::SetUp();
    if (IsSkipped()) return;
    previous_directory_ = fs::current_path();
    fs::current_path(base_.path());
  }
  // The watcher may still name relative roots after the test (a poll pass in progress): its
  // handler is the recorder's, which nobody reads by then.
  void TearDown() override {
    if (!previous_directory_.empty()) fs::current_path(previous_directory_);
  }

  TempDir base_{"ostrel-spelling"};

 private:
  fs::path previous_directory_;
};

TEST_P(PathsAsGiven, EventsAndErrorsNameTheRootAsGiven) {
  const std::string root = std::get<1>(GetParam()).root(base_.path());
  base_.mkdir("t/sub");
  rewind_times(base_ / "t");
  std::unique_ptr<Driver> driver = backend().start(recorder_.handler(), sentinel_.path());
  auto watched = driver->watcher().watch(root, RecursiveMode::Recursive);
  ASSERT_TRUE(watched.has_value()) << watched.error().display();
  watched = driver->watcher().watch(sentinel_.path(), RecursiveMode::NonRecursive);
  ASSERT_TRUE(watched.has_value()) << watched.error().display();
  ASSERT_NO_FATAL_FAILURE(settle());

  driver->apply([&] {
    recorder_.clear();
    base_.write("t/sub/f", "f");
    base_.mkdir("t/n");
  });
  // What each backend may name: the root itself and the directory written to (modification
  // times), the new file and the new directory.
  const std::set<std::string> may_name = {root, joined(root, "sub"), joined(root, "sub/f"),
                                          joined(root, "n")};
  const std::set<std::string> must_name = {joined(root, "sub/f"), joined(root, "n")};
  auto named = [&](const std::vector<EventResult>& results) {
    std::set<std::string> paths;
    for (const EventResult& result : results) {
      for (const fs::path& path : result ? result->paths : result.error().paths) {
        if (!is_within(path, sentinel_.path())) paths.insert(path.string());
      }
    }
    return paths;
  };
  (void)recorder_.wait_until([&](const std::vector<EventResult>& results) {
    const std::set<std::string> so_far = named(results);
    return std::includes(so_far.begin(), so_far.end(), must_name.begin(), must_name.end());
  });
  ASSERT_NO_FATAL_FAILURE(settle());
  const std::set<std::string> reported = named(recorder_.results());
  EXPECT_TRUE(std::includes(reported.begin(), reported.end(), must_name.begin(), must_name.end()))
      << testing::PrintToString(reported);
  std::vector<std::string> unexpected;
  std::set_difference(reported.begin(), reported.end(), may_name.begin(), may_name.end(),
                      std::back_inserter(unexpected));
  EXPECT_EQ(unexpected, std::vector<std::string>{});

  // A path that cannot be watched is named as given too, whether the error is returned or, by a
  // backend that reports its scans' problems to the handler, delivered there.
  recorder_.clear();
  const std::string missing = joined(root, "missing");
  auto refused = driver->watcher().watch(missing, RecursiveMode::NonRecursive);
  std::vector<Error> errors;
  if (!refused) errors.push_back(refused.error());
  for (const EventResult& result : recorder_.results()) {
    if (!result) errors.push_back(result.error());
  }
  ASSERT_EQ(errors.size(), 1u) << (refused ? "delivered" : refused.error().display());
  EXPECT_EQ(errors[0].paths, std::vector<fs::path>{missing}) << errors[0].display();
  const auto* io = errors[0].kind.get_if<ErrorKind::Io>();
  ASSERT_NE(io, nullptr) << errors[0].display();
  EXPECT_EQ(io->error.code(), ENOENT);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, PathsAsGiven,
    testing::Combine(testing::Values(kBackends[0], kBackends[1], kFanotifyBackend),
                     testing::ValuesIn(kSpellings)),
    [](const testing::TestParamInfo<std::tuple<Backend, Spelling>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace ostrel
