// The filesystem source against real directories: live changes of the watched paths and of the
// watcher kind, unwatchable paths, and the records it logs on the way.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/fanotify.hpp"
#include "sources_worker_harness.hpp"
#include "varnel_log/capture.hpp"
#include "varnel_text/debug.hpp"

namespace varnel::sources {
namespace {

namespace stdfs = std::filesystem;
using varnel_events::Tag;
using test_support::QueuedEvent;
using varnel_text::debug_string;

constexpr std::string_view kFsTarget = "varnel::sources::fs";
const Watcher kPoll = Watcher::poll(std::chrono::milliseconds(100));

// True when one of the event's paths lies under `dir`.
bool mentions(const varnel_events::Event& event, const stdfs::path& dir) {
  const std::string prefix = dir.native() + "/";
  for (const Tag& tag : event.tags) {
    const auto* path = tag.get_if<Tag::Path>();
    if (path && path->path.native().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool has_kind(const varnel_events::Event& event, const ostrel_types::EventKind& kind) {
  return std::find(event.tags.begin(), event.tags.end(), Tag::file_event_kind(kind)) !=
         event.tags.end();
}

class FsWorker : public ::testing::Test {
 protected:
  void start() {
    harness_.start(fs_worker);
    started_ = true;
  }

  // Changes the configuration once the worker waits for a change, so that each change makes a
  // pass of its own and the records of a pass can be counted. Every pass ends in one "waiting
  // for change" record.
  template <class Change>
  void change_config(Change change) {
    if (started_) {
      ASSERT_TRUE(test_support::wait_for_record(capture_.sink(), test_support::kWaitingForChange,
                                                test_support::kConfigTarget, ++changes_));
    }
    change(*harness_.config);
  }
  void set_paths(std::vector<stdfs::path> paths) {
    change_config([&](Config& config) { config.set_pathset(paths); });
  }

  // Creates fresh probe files in `dir` until one is reported (with `kind`, when given): a file
  // made before the watch exists is never reported, so this waits for the watch itself.
  // Returns every event read meanwhile.
  std::vector<varnel_events::Event> wait_until_reported(
      const stdfs::path& dir, std::optional<ostrel_types::EventKind> kind = std::nullopt) {
    std::vector<varnel_events::Event> seen;
    const auto give_up = test_support::deadline();
    while (test_support::Clock::now() < give_up) {
      dir_.write(dir / ("probe-" + std::to_string(probes_++)));
      while (auto event = harness_.next_event(std::chrono::milliseconds(300))) {
        seen.push_back(event->first);
        if (mentions(event->first, dir) && (!kind || has_kind(event->first, *kind))) return seen;
      }
    }
    ADD_FAILURE() << "nothing reported under " << dir;
    return seen;
  }

  // Reads events until one mentions `marker`; returns all of them.
  std::vector<varnel_events::Event> events_until(const stdfs::path& marker) {
    std::vector<varnel_events::Event> seen;
    while (auto event = harness_.next_event()) {
      seen.push_back(event->first);
      for (const Tag& tag : event->first.tags) {
        const auto* path = tag.get_if<Tag::Path>();
        if (path && path->path == marker) return seen;
      }
    }
    ADD_FAILURE() << "never reported: " << marker;
    return seen;
  }

  std::size_t records(std::string_view message) {
    return capture_.sink().find(message, kFsTarget).size();
  }
  bool wait_for_records(std::string_view message, std::size_t count = 1) {
    return test_support::wait_for_record(capture_.sink(), message, kFsTarget, count);
  }

  varnel_log::ScopedCapture capture_;
  test_support::TempDir dir_;
  test_support::SourceHarness harness_;
  int probes_ = 0;
  bool started_ = false;
  std::size_t changes_ = 0;  // configuration changes made since the worker started
};

TEST_F(FsWorker, EmptyPathListNeedsNoWatcher) {
  start();
  ASSERT_TRUE(wait_for_records("no watched paths, no watcher needed"));
  EXPECT_TRUE(capture_->contains("launching filesystem worker", kFsTarget));
  EXPECT_EQ(records("creating new watcher"), 0u);
}

TEST_F(FsWorker, WatchedPathsFollowTheConfiguration) {
  const auto a = dir_.mkdir("a");
  const auto b = dir_.mkdir("b");
  start();
  set_paths({a});
  wait_until_reported(a);
  // Reported while its walk goes on: a change made before the add is done gives the add up.
  ASSERT_TRUE(wait_for_records("path added to the watcher", 1));

  // Replacing a by b: b is reported, and a change in a made before a change in b is not.
  set_paths({b});
  wait_until_reported(b);
  ASSERT_TRUE(wait_for_records("path added to the watcher", 2));
  dir_.write(a / "after-drop.txt");
  const auto marker = dir_.write(b / "marker.txt");
  for (const auto& event : events_until(marker)) {
    EXPECT_FALSE(mentions(event, a)) << varnel_text::debug_string(event);
  }

  // Empty, then the same path again: the watcher is dropped and a new one made.
  set_paths({});
  ASSERT_TRUE(wait_for_records("no more watched paths, dropping watcher"));
  set_paths({a});
  wait_until_reported(a);
  EXPECT_EQ(records("creating new watcher"), 2u);

  auto removals = capture_->find("removing path from the watcher", kFsTarget);
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].field("path"), varnel_text::debug_string(WatchedPath(a)));
}

TEST_F(FsWorker, PollWatcherIsSelectedThroughTheConfiguration) {
  const auto a = dir_.mkdir("a");
  change_config([](Config& config) { config.set_file_watcher(kPoll); });
  start();
  set_paths({a});
  // Only the poll watcher reports a new file as Create(Any).
  wait_until_reported(a, ostrel_types::EventKind::create(ostrel_types::CreateKind::Any));

  auto created = capture_->find("creating new watcher", kFsTarget);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].field("kind"), "Poll(100ms)");
}

TEST_F(FsWorker, ChangingTheKindMovesEveryPathToANewWatcher) {
  const auto a = dir_.mkdir("a");
  const auto b = dir_.mkdir("b");
  start();
  set_paths({a, b});
  wait_until_reported(a, ostrel_types::EventKind::create(ostrel_types::CreateKind::File));
  wait_until_reported(b, ostrel_types::EventKind::create(ostrel_types::CreateKind::File));

  change_config([](Config& config) { config.set_file_watcher(kPoll); });
  const auto poll_create = ostrel_types::EventKind::create(ostrel_types::CreateKind::Any);
  wait_until_reported(a, poll_create);
  wait_until_reported(b, poll_create);

  auto created = capture_->find("creating new watcher", kFsTarget);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].field("kind"), "Native");
  EXPECT_EQ(created[1].field("kind"), "Poll(100ms)");
  EXPECT_EQ(records("adding path to the watcher"), 4u);
}

// Fanotify needs CAP_SYS_ADMIN for its filesystem mark; without it Automatic is inotify alone.
TEST_F(FsWorker, FanotifyAndAutomaticAreSelectedLive) {
  const auto a = dir_.mkdir("a");
  {
    auto probe = ostrel::FanotifyWatcher::create(ostrel::EventHandler([](ostrel::EventResult) {}));
    if (!probe) GTEST_SKIP() << "fanotify_init refused here: " << probe.error().display();
    if (auto marked = (*probe)->watch(a, ostrel::RecursiveMode::Recursive); !marked) {
      GTEST_SKIP() << "the filesystem mark was refused here: " << marked.error().display();
    }
  }
  start();
  set_paths({a});
  const auto create_file = ostrel_types::EventKind::create(ostrel_types::CreateKind::File);
  wait_until_reported(a, create_file);
  std::size_t adds = 1;
  ASSERT_TRUE(wait_for_records("path added to the watcher", adds));
  for (const Watcher& kind : {Watcher::fanotify(), Watcher::automatic()}) {
    change_config([&](Config& config) { config.set_file_watcher(kind); });
    // Every path moves to the new watcher, which reports below the root as the old one did.
    // Hazard: until the new watcher holds the path, the old one still reports what is made
    // here, so the change is made only once the path was added to the new one.
    ASSERT_TRUE(wait_for_records("path added to the watcher", ++adds)) << debug_string(kind);
    const auto inner = dir_.mkdir(a / ("new-" + debug_string(kind)) / "inner");
    wait_until_reported(inner, create_file);
  }

  auto created = capture_->find("creating new watcher", kFsTarget);
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[0].field("kind"), "Native");
  EXPECT_EQ(created[1].field("kind"), "Fanotify");
  EXPECT_EQ(created[2].field("kind"), "Automatic");
}

TEST_F(FsWorker, UnwatchablePathIsReportedAndRetriedAtTheNextChange) {
  const auto a = dir_.mkdir("a");
  const auto missing = dir_ / "missing";
  start();
  set_paths({missing, a});

  auto error = harness_.next_error();
  ASSERT_TRUE(error);
  const auto* fs_error = error->get_if<RuntimeError::FsWatcher>();
  ASSERT_NE(fs_error, nullptr);
  EXPECT_EQ(fs_error->kind, Watcher::native());
  const auto* add_error = fs_error->err.get_if<FsWatcherError::PathAdd>();
  ASSERT_NE(add_error, nullptr);
  EXPECT_EQ(add_error->path, missing);
  EXPECT_EQ(add_error->err.paths, std::vector<stdfs::path>{missing});
  EXPECT_EQ(error->display(), "Native fs watcher error: cannot watch " + varnel_text::debug_string(missing) +
                                ": " + varnel_util::IoError::from_errno(ENOENT).display());
  EXPECT_TRUE(capture_->contains("ostrel watch() error", kFsTarget));
  wait_until_reported(a);
  ASSERT_TRUE(wait_for_records("path added to the watcher", 1));

  // Any change makes the worker try the failed path again; now it exists.
  stdfs::create_directory(missing);
  change_config([](Config& config) { config.signal_change(); });
  wait_until_reported(missing);
}

TEST_F(FsWorker, EqualEntriesCountOnceAndRepeatsAreAddedAsListed) {
  const auto a = dir_.mkdir("a");
  start();
  set_paths({a, a});
  wait_until_reported(a);
  ASSERT_TRUE(wait_for_records("path added to the watcher", 2));
  EXPECT_EQ(records("adding path to the watcher"), 2u);

  // a/ names the same entry: nothing to add, nothing to drop.
  set_paths({a / ""});
  ASSERT_TRUE(wait_for_records("applying changes to the watcher", 2));
  auto applied = capture_->find("applying changes to the watcher", kFsTarget);
  EXPECT_EQ(applied[1].field("to_watch"), "[]");
  EXPECT_EQ(applied[1].field("to_drop"), "[]");
  EXPECT_EQ(records("adding path to the watcher"), 2u);
}

// The consumer reads nothing while a burst of files is made, and the event queue has four
// slots: every creation still arrives, in the order the files were made, with no Rescan.
TEST(FsWorkerBurst, AFullEventQueueDelaysEventsInsteadOfLosingThem) {
  varnel_log::ScopedCapture capture;
  test_support::TempDir dir;
  test_support::SourceHarness harness(4);
  const auto watched = dir.mkdir("w");
  harness.config->set_pathset(std::vector<stdfs::path>{watched});
  harness.start(fs_worker);
  // The first pass has added the watch once the worker waits for the next change.
  ASSERT_TRUE(test_support::wait_for_record(capture.sink(), test_support::kWaitingForChange,
                                            test_support::kConfigTarget));

  constexpr int kFiles = 300;
  std::vector<stdfs::path> made;
  for (int i = 0; i < kFiles; ++i) made.push_back(dir.write(watched / ("f" + std::to_string(i))));

  const auto created = Tag::file_event_kind(ostrel_types::EventKind::create(ostrel_types::CreateKind::File));
  const auto rescan = Tag::file_event_kind(ostrel_types::EventKind::other());
  std::vector<stdfs::path> reported;
  while (reported.size() < made.size()) {
    auto event = harness.next_event();
    ASSERT_TRUE(event) << "reported " << reported.size() << " of " << made.size();
    const auto& tags = event->first.tags;
    ASSERT_EQ(std::find(tags.begin(), tags.end(), rescan), tags.end());
    if (std::find(tags.begin(), tags.end(), created) == tags.end()) continue;
    for (const Tag& tag : tags) {
      if (const auto* path = tag.get_if<Tag::Path>()) reported.push_back(path->path);
    }
  }
  EXPECT_EQ(reported, made);
  EXPECT_FALSE(harness.next_error(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace varnel::sources
