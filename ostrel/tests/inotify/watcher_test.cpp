// INotifyWatcher against the real kernel, in temporary trees: its requests (watch, unwatch,
// configure) and how its watches follow the tree as it changes. The one-change scenarios are in
// watcher_scenarios_test.cpp, the kernel's limits in watcher_limits_test.cpp, the loop thread's
// life in watcher_lifecycle_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "collector.hpp"
#include "ostrel/inotify.hpp"
#include "varnel_log/capture.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "watcher_support.hpp"

namespace ostrel {
namespace {

// The shared helpers of these suites (watcher_support.hpp, collector.hpp), `fs` and `TempDir`.
using namespace ostrel_test;

TEST_F(INotifyWatcherTest, RenameEventsCarryTheKernelCookie) {
  tree.write("old");
  watch(tree.path());
  fs::rename(tree / "old", tree / "new");
  ASSERT_TRUE(collector->wait_for_text(ev("Modify(Name(Both))", {tree / "old", tree / "new"}, true)));
  std::vector<std::size_t> trackers;
  for (const auto& event : collector->events()) {
    if (auto tracker = event.tracker()) trackers.push_back(*tracker);
  }
  ASSERT_EQ(trackers.size(), 3u);
  EXPECT_EQ(trackers[0], trackers[1]);
  EXPECT_EQ(trackers[1], trackers[2]);
  EXPECT_NE(trackers[0], 0u);
}

TEST_F(INotifyWatcherTest, NewNestedDirectoriesAreWatched) {
  watch(tree.path());
  INotifyWatchCounts before = counts();
  EXPECT_EQ(before, (INotifyWatchCounts{1, 1}));

  tree.mkdir("n1/n2/n3");
  ASSERT_TRUE(collector->wait_for_text(ev("Create(Folder)", {tree / "n1"})));
  ASSERT_TRUE(wait_for_counts({4, 4})) << varnel_text::debug_string(counts());
  tree.write("n1/n2/n3/deep");
  EXPECT_TRUE(collector->wait_for_sequence({ev("Create(File)", {tree / "n1/n2/n3/deep"}),
                                            ev("Access(Close(Write))", {tree / "n1/n2/n3/deep"})}))
      << joined(collector->texts());
}

TEST_F(INotifyWatcherTest, DirectoryMovedWithinTheTreeIsWatchedAtItsNewPlace) {
  tree.mkdir("src/inner/leaf");
  tree.mkdir("dst");
  watch(tree.path());
  ASSERT_EQ(counts(), (INotifyWatchCounts{5, 5}));

  fs::rename(tree / "src", tree / "dst/moved");
  ASSERT_TRUE(collector->wait_for_sequence(
      {ev("Modify(Name(From))", {tree / "src"}, true),
       ev("Modify(Name(To))", {tree / "dst/moved"}, true),
       ev("Modify(Name(Both))", {tree / "src", tree / "dst/moved"}, true)}))
      << joined(collector->texts());
  sync(tree.path());
  // The old paths are forgotten and the new ones watched: the same number as before.
  EXPECT_EQ(counts(), (INotifyWatchCounts{5, 5}));

  tree.write("dst/moved/inner/leaf/file");
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "dst/moved/inner/leaf/file"})))
      << joined(collector->texts());
  EXPECT_FALSE(any_starts_with(collector->texts(), ev("Create(File)", {tree / "src/inner/leaf/file"})));
}

TEST_F(INotifyWatcherTest, DeletingTheWatchedRootReportsIt) {
  fs::path root = tree.mkdir("root");
  tree.write("root/f");
  watch(root);
  fs::remove_all(root);
  EXPECT_TRUE(collector->wait_for_sequence(
      {ev("Remove(File)", {root / "f"}), ev("Remove(Folder)", {root})}))
      << joined(collector->texts());
  // The kernel dropped the watch by itself; the loop forgets it too.
  EXPECT_TRUE(wait_for_counts({0, 0})) << varnel_text::debug_string(counts());
  auto unwatched = watcher->unwatch(root);
  ASSERT_FALSE(unwatched.has_value());
  EXPECT_TRUE(unwatched.error().kind.is<ErrorKind::WatchNotFound>());
}

TEST_F(INotifyWatcherTest, MovingTheWatchedRootKeepsReportingUnderTheOldPath) {
  fs::path root = tree.mkdir("root");
  watch(root);
  fs::rename(root, tree / "elsewhere");
  // No tracker: the move is seen from the moved directory itself.
  ASSERT_TRUE(collector->wait_for_text(ev("Modify(Name(From))", {root})))
      << joined(collector->texts());
  tree.write("elsewhere/f");
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {root / "f"})))
      << joined(collector->texts());
}

TEST_F(INotifyWatcherTest, UnwatchRemovesWatchesBelowButNotSiblingsWithLongerNames) {
  fs::path b = tree.mkdir("a/b");
  tree.mkdir("a/b/x/y");
  fs::path bc = tree.mkdir("a/bc");
  tree.mkdir("a/bc/z");
  watch(b);
  watch(bc);
  ASSERT_EQ(counts(), (INotifyWatchCounts{5, 5}));

  auto removed = watcher->unwatch(b);
  ASSERT_TRUE(removed.has_value()) << removed.error().display();
  EXPECT_EQ(counts(), (INotifyWatchCounts{2, 2}));

  tree.write("a/b/x/y/ignored");
  tree.write("a/bc/z/seen");
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {bc / "z/seen"})));
  EXPECT_FALSE(any_starts_with(collector->texts(), ev("Create(File)", {b / "x/y/ignored"})))
      << joined(collector->texts());

  // A second unwatch finds nothing.
  auto again = watcher->unwatch(b);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "No watch was found. about [\"" + b.string() + "\"]");
}

TEST_F(INotifyWatcherTest, WatchingTheSamePathTwiceKeepsOneEntry) {
  tree.mkdir("sub");
  watch(tree.path());
  watch(tree.path());
  EXPECT_EQ(counts(), (INotifyWatchCounts{2, 2}));
  tree.write("sub/once");
  sync(tree.path());
  EXPECT_EQ(count_of(collector->texts(), ev("Create(File)", {tree / "sub/once"})), 1u)
      << joined(collector->texts());
}

// Two roots that name one directory get one kernel watch; unwatching either keeps it for the
// other, and its changes are then reported under the root still watched.
TEST_F(INotifyWatcherTest, TwoRootsNamingOneDirectoryShareItsWatchUntilBothAreGone) {
  struct Case {
    const char* first_unwatched;
    const char* still_watched;
  };
  for (const Case& c : {Case{"alias", "real"}, Case{"real", "alias"}}) {
    SCOPED_TRACE(c.first_unwatched);
    const fs::path real = tree.mkdir(std::string("real-") + c.first_unwatched);
    const fs::path alias = tree / (std::string("alias-") + c.first_unwatched);
    fs::create_directory_symlink(real.filename(), alias);
    const fs::path& gone = std::string_view(c.first_unwatched) == "alias" ? alias : real;
    const fs::path& kept = std::string_view(c.still_watched) == "alias" ? alias : real;

    watch(real);
    watch(alias);
    EXPECT_EQ(counts(), (INotifyWatchCounts{2, 1}));

    ASSERT_TRUE(watcher->unwatch(gone).has_value());
    EXPECT_EQ(counts(), (INotifyWatchCounts{1, 1}));
    std::ofstream(real / "after").put('x');
    EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {kept / "after"})))
        << joined(collector->texts());

    ASSERT_TRUE(watcher->unwatch(kept).has_value());
    EXPECT_EQ(counts(), (INotifyWatchCounts{0, 0}));
  }
}

// The mask the kernel holds for the watch of `path`, read from the descriptor information of
// this process's inotify instances; nullopt when no instance watches it.
std::optional<unsigned> kernel_mask_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  char inode[32];
  std::snprintf(inode, sizeof inode, " ino:%lx ", static_cast<unsigned long>(st.st_ino));
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) != "anon_inode:inotify") continue;
    std::ifstream info(fs::path("/proc/self/fdinfo") / entry.path().filename());
    std::string line;
    while (std::getline(info, line)) {
      auto at = line.find(inode);
      auto mask = line.find(" mask:");
      if (line.starts_with("inotify wd:") && at != std::string::npos && mask != std::string::npos) {
        return static_cast<unsigned>(std::stoul(line.substr(mask + 6), nullptr, 16));
      }
    }
  }
  return std::nullopt;
}

TEST_F(INotifyWatcherTest, WatchingAgainAddsToTheKernelMask) {
  fs::path sub = tree.mkdir("sub");
  watch(sub, RecursiveMode::NonRecursive);
  EXPECT_EQ(kernel_mask_of(sub), 0xFCFu);
  // The parent's walk adds `sub` again without the self flags; the kernel keeps them.
  watch(tree.path());
  EXPECT_EQ(kernel_mask_of(sub), 0xFCFu);
  EXPECT_EQ(kernel_mask_of(tree.path()), 0xFCFu);
  // Three paths (both roots and `sub` below the tree) lead to two kernel watches.
  EXPECT_EQ(counts(), (INotifyWatchCounts{3, 2}));
  // Directories found below a root do not report their own deletion or move.
  fs::path below = tree.mkdir("sub2");
  ASSERT_TRUE(wait_for_counts({4, 3}));
  EXPECT_EQ(kernel_mask_of(below), 0x3CFu);
}

TEST_F(INotifyWatcherTest, NonRecursiveWatchSeesOnlyDirectEntries) {
  tree.mkdir("sub");
  watch(tree.path(), RecursiveMode::NonRecursive);
  EXPECT_EQ(counts(), (INotifyWatchCounts{1, 1}));
  tree.write("sub/deep");
  tree.mkdir("newdir");
  tree.write("top");
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "top"})));
  sync(tree.path());
  EXPECT_FALSE(any_starts_with(collector->texts(), ev("Create(File)", {tree / "sub/deep"})));
  EXPECT_EQ(counts(), (INotifyWatchCounts{1, 1}));  // the new directory got no watch
}

// mkdir, creat, rename in one go, as package managers put a directory into place: each file
// is reported once, under the name its directory had when it was listed, and the directory is
// watched under its last name.
TEST_F(INotifyWatcherTest, NewDirectoriesRenamedAtOnceReportTheirContentsOnce) {
  watch(tree.path());
  constexpr int kDirectories = 50;
  for (int i = 0; i < kDirectories; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(::mkdir((tree / ("tmp" + n)).c_str(), 0755), 0);
    for (const char* file : {"/f", "/g", "/h"}) {
      ASSERT_EQ(::close(::creat(((tree / ("tmp" + n)).string() + file).c_str(), 0644)), 0);
    }
    ASSERT_EQ(::rename((tree / ("tmp" + n)).c_str(), (tree / ("dir" + n)).c_str()), 0);
  }
  tree.write("dir0/later");
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "dir0/later"})))
      << joined(collector->texts());
  // The loop answers once every directory is watched and listed: their walks read the queue
  // as they go, so a marker file can be reported before the last of them.
  ASSERT_TRUE(wait_for_counts({1 + kDirectories, 1 + kDirectories}))
      << varnel_text::debug_string(counts());
  const Texts texts = collector->texts();
  for (int i = 0; i < kDirectories; ++i) {
    const std::string n = std::to_string(i);
    for (const char* file : {"/f", "/g", "/h"}) {
      const std::size_t reported =
          count_of(texts, ev("Create(File)", {(tree / ("tmp" + n)).string() + file})) +
          count_of(texts, ev("Create(File)", {(tree / ("dir" + n)).string() + file}));
      EXPECT_EQ(reported, 1u) << "dir" << n << file << " in" << joined(texts);
    }
  }
  EXPECT_FALSE(any_starts_with(texts, "Create(File) []"));
}

// A watched directory renamed into a directory made a moment before: if the new directory has
// no watch yet, the kernel queues only the rename's first end, and the new directory's walk
// finds it there: all it holds is reported under the new path. If the loop watched the new
// directory first, the rename is seen whole. Either way what is made in it afterwards is
// reported once, under the new path.
TEST_F(INotifyWatcherTest, ADirectoryMovedIntoANewDirectoryIsReportedWhole) {
  tree.mkdir("d0/s");
  tree.write("d0/f");
  tree.write("d0/s/g");
  tree.mkdir("d1");
  watch(tree.path());
  ASSERT_EQ(::mkdir((tree / "d1/p").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tree / "d1/p/sub").c_str(), 0755), 0);
  ASSERT_EQ(::rename((tree / "d0").c_str(), (tree / "d1/p/sub/m").c_str()), 0);
  ASSERT_EQ(::close(::creat((tree / "d1/p/sub/m/after").c_str(), 0644)), 0);
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "d1/p/sub/m/after"})))
      << joined(collector->texts());
  // The root, d1, p, sub, m and m/s.
  ASSERT_TRUE(wait_for_counts({6, 6})) << varnel_text::debug_string(counts());
  const Texts texts = collector->texts();
  const bool seen_whole =
      count_of(texts, ev("Modify(Name(Both))", {tree / "d0", tree / "d1/p/sub/m"}, true)) == 1;
  for (const char* entry : {"m", "m/s"}) {
    EXPECT_EQ(count_of(texts, ev("Create(Folder)", {tree / "d1/p/sub" / entry})), seen_whole ? 0u : 1u)
        << entry << " in" << joined(texts);
  }
  for (const char* entry : {"m/f", "m/s/g"}) {
    EXPECT_EQ(count_of(texts, ev("Create(File)", {tree / "d1/p/sub" / entry})), seen_whole ? 0u : 1u)
        << entry << " in" << joined(texts);
  }
  EXPECT_EQ(count_of(texts, ev("Create(File)", {tree / "d1/p/sub/m/after"})), 1u) << joined(texts);
  EXPECT_FALSE(any_starts_with(texts, ev("Create(File)", {tree / "d0/after"}))) << joined(texts);
}

// A name that led to a watched directory is replaced by a rename: the old directory is no
// longer reported through it, and what the name is now is watched if it is a link to one.
TEST_F(INotifyWatcherTest, ANameReplacedByARenameLeadsWhereItLeadsNow) {
  outside.mkdir("out1");
  outside.mkdir("out2");
  tree.symlink(outside / "out1", "ext");
  watch(tree.path());
  ASSERT_EQ(counts(), (INotifyWatchCounts{2, 2}));

  // As `ln -sfn` does: a new link made beside it and renamed over it.
  tree.symlink(outside / "out2", "ext.tmp");
  fs::rename(tree / "ext.tmp", tree / "ext");
  // The first marker may share the rename's batch; the second comes after the watch change.
  sync(tree.path());
  sync(tree.path());
  outside.write("out2/f");
  outside.write("out1/stale");
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "ext/f"})))
      << joined(collector->texts());

  // A file renamed over the link: nothing is reached through the name any more.
  tree.write("plain");
  fs::rename(tree / "plain", tree / "ext");
  sync(tree.path());
  sync(tree.path());
  outside.write("out2/g");
  sync(tree.path());
  const Texts texts = collector->texts();
  EXPECT_EQ(count_of(texts, ev("Create(File)", {tree / "ext/stale"})), 0u) << joined(texts);
  EXPECT_EQ(count_of(texts, ev("Create(File)", {tree / "ext/g"})), 0u) << joined(texts);
  EXPECT_EQ(counts(), (INotifyWatchCounts{1, 1}));
}

// Roots `tree` and `tree/a`: `a` is an entry of the first and a root of its own. Its deletion
// and its move are reported once, by the record of the directory it is in.
TEST_F(INotifyWatcherTest, NestedRootsReportTheirDeletionAndMoveOnce) {
  tree.mkdir("a/inner");
  tree.mkdir("b");
  watch(tree.path());
  watch(tree / "a");
  fs::rename(tree / "b", tree / "b2");
  tree.write("b2/f");
  fs::remove_all(tree / "a");
  sync(tree.path());
  const Texts texts = collector->texts();
  EXPECT_EQ(count_of(texts, ev("Remove(Folder)", {tree / "a"})), 1u) << joined(texts);
  EXPECT_EQ(count_of(texts, ev("Remove(Folder)", {tree / "a/inner"})), 1u) << joined(texts);

  tree.mkdir("c");
  watch(tree / "c");
  fs::rename(tree / "c", tree / "c2");
  sync(tree.path());
  EXPECT_EQ(count_of(collector->texts(), ev("Modify(Name(From))", {tree / "c"}, true)), 1u)
      << joined(collector->texts());
  EXPECT_EQ(count_of(collector->texts(), ev("Modify(Name(From))", {tree / "c"})), 0u)
      << "the root's own record of the move, without a tracker";
}

TEST_F(INotifyWatcherTest, SymbolicLinkLoopsAreSkipped) {
  tree.mkdir("a/b");
  tree.symlink("..", "a/b/up");   // back to a
  tree.symlink(".", "self");      // back to the root
  outside.mkdir("ext");
  tree.symlink(outside / "ext", "a/to_ext");  // an ordinary link to a directory elsewhere
  watch(tree.path());
  // root, a, a/b and the linked directory; the looping links are not entered.
  EXPECT_EQ(counts(), (INotifyWatchCounts{4, 4}));
  tree.write("a/b/f");
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "a/b/f"})));
}

TEST_F(INotifyWatcherTest, FailuresAreReturnedWithTheirPaths) {
  fs::path missing = tree / "missing";
  const std::string not_found = "No such file or directory (os error 2)";

  auto recursive = watcher->watch(missing, RecursiveMode::Recursive);
  ASSERT_FALSE(recursive.has_value());
  EXPECT_EQ(recursive.error().display(), not_found);  // no path: the metadata read failed

  auto single = watcher->watch(missing, RecursiveMode::NonRecursive);
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().display(), not_found + " about [\"" + missing.string() + "\"]");

  auto unwatched = watcher->unwatch(missing);
  ASSERT_FALSE(unwatched.has_value());
  EXPECT_TRUE(unwatched.error().kind.is<ErrorKind::WatchNotFound>());
  EXPECT_EQ(unwatched.error().display(), "No watch was found. about [\"" + missing.string() + "\"]");
  EXPECT_EQ(counts(), (INotifyWatchCounts{0, 0}));
}

TEST_F(INotifyWatcherTest, ConfigureAppliesNothing) {
  auto answer = watcher->configure(Config().with_poll_interval(1s));
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
}

TEST_F(INotifyWatcherTest, RelativePathsAreJoinedToTheWorkingDirectory) {
  tree.mkdir("rel");
  fs::path saved = fs::current_path();
  fs::current_path(tree.path());
  auto watched = watcher->watch("rel", RecursiveMode::NonRecursive);
  fs::current_path(saved);
  ASSERT_TRUE(watched.has_value()) << watched.error().display();

  tree.write("rel/f");
  // Named as given: joined onto the working directory for the kernel only.
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {"rel/f"})));

  fs::current_path(tree.path());
  auto removed = watcher->unwatch("rel");
  fs::current_path(saved);
  EXPECT_TRUE(removed.has_value());
  EXPECT_EQ(counts(), (INotifyWatchCounts{0, 0}));
}

TEST_F(INotifyWatcherTest, WatchChangesAreLogged) {
  varnel_log::ScopedCapture capture;
  watch(tree.path(), RecursiveMode::NonRecursive);
  ASSERT_TRUE(watcher->unwatch(tree.path()).has_value());
  auto records = capture->records();
  std::vector<std::string> messages;
  for (const auto& record : records) {
    // Kernel records (such as the IN_IGNORED that follows a removal) may be logged in between.
    if (record.target == "ostrel::inotify" && !record.message.starts_with("inotify event: ")) {
      messages.push_back(record.message);
    }
  }
  EXPECT_EQ(messages, (Texts{"adding inotify watch: " + tree.path().string(),
                             "removing inotify watch: " + tree.path().string()}));
}

}  // namespace
}  // namespace ostrel
