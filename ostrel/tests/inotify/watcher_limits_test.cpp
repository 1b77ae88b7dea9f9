// INotifyWatcher at the kernel's limits: a queue that overflows, the number of watches a user
// may hold, and bookkeeping that must not grow with churn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "collector.hpp"
#include "ostrel/inotify.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "watcher_support.hpp"

namespace ostrel {
namespace {

// The shared helpers of these suites (watcher_support.hpp, collector.hpp), `fs` and `TempDir`.
using namespace ostrel_test;

TEST_F(INotifyWatcherTest, QueueOverflowGivesExactlyOneRescanAtItsPlace) {
  std::size_t max_queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  fs::path dir = tree.mkdir("flood");
  collector->hold_first_result();
  watch(dir, RecursiveMode::NonRecursive);

  // The loop stops in the handler at the first event; meanwhile the kernel queue overflows.
  tree.write("flood/first");
  ASSERT_TRUE(collector->wait_until_held());
  for (std::size_t i = 0; i < max_queued + 100; ++i) {
    int fd = ::open((dir / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  collector->release();

  ASSERT_TRUE(collector->wait_for_text(ev("Other", {}) + " Rescan"));
  sync(dir);
  Texts texts = collector->texts();
  EXPECT_EQ(count_of(texts, ev("Other", {}) + " Rescan"), 1u);
  // It comes after what the kernel kept and before what came after the overflow.
  auto rescan = std::find(texts.begin(), texts.end(), ev("Other", {}) + " Rescan");
  EXPECT_TRUE(std::find(texts.begin(), rescan, ev("Create(File)", {dir / "f0"})) != rescan);
  EXPECT_TRUE(std::find(rescan, texts.end(), ev("Create(File)", {dir / ".sync-1"})) != texts.end());
}

// Records are lost while the loop is held: afterwards it watches what it missed (and forgets
// what went), without reporting what it finds as new; later changes there are reported.
TEST_F(INotifyWatcherTest, AfterAnOverflowTheWatchesCatchUp) {
  std::size_t max_queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  tree.mkdir("flood");
  tree.mkdir("doomed/inner");
  collector->hold_first_result();
  watch(tree.path());
  ASSERT_EQ(counts(), (INotifyWatchCounts{4, 4}));

  tree.write("first");
  ASSERT_TRUE(collector->wait_until_held());
  for (std::size_t i = 0; i < max_queued + 100; ++i) {
    ASSERT_EQ(::close(::creat((tree / ("flood/f" + std::to_string(i))).c_str(), 0644)), 0);
  }
  tree.mkdir("newdir/made_while_lost");
  tree.write("newdir/existing");
  fs::remove_all(tree / "doomed");
  collector->release();
  ASSERT_TRUE(collector->wait_for_text(ev("Other", {}) + " Rescan"));
  // The batch with the overflow is followed by the walk; a marker read after it was made in a
  // later batch.
  sync(tree.path());
  sync(tree.path());

  tree.write("newdir/late");
  tree.mkdir("newdir/sub");
  tree.write("newdir/sub/deeper");
  tree.write("newdir/made_while_lost/deep");
  EXPECT_TRUE(collector->wait_for_sequence({ev("Create(File)", {tree / "newdir/late"}),
                                            ev("Create(Folder)", {tree / "newdir/sub"}),
                                            ev("Create(File)", {tree / "newdir/sub/deeper"})}))
      << joined(collector->texts());
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "newdir/made_while_lost/deep"})));
  sync(tree.path());
  // root, flood, newdir, newdir/made_while_lost, newdir/sub; doomed and doomed/inner are gone.
  EXPECT_EQ(counts(), (INotifyWatchCounts{5, 5}));
  EXPECT_EQ(count_of(collector->texts(), ev("Create(File)", {tree / "newdir/existing"})), 0u)
      << "what the walk after the loss finds is not news";
}

TEST_F(INotifyWatcherTest, DirectoryChurnDoesNotGrowTheBookkeeping) {
  watch(tree.path());
  const INotifyWatchCounts before = counts();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tree.mkdir("churn/x/y/z");
    ASSERT_TRUE(wait_for_counts({before.watches + 4, before.descriptors + 4}))
        << varnel_text::debug_string(counts());
    fs::remove_all(tree / "churn");
    ASSERT_TRUE(collector->wait_for_text(ev("Remove(Folder)", {tree / "churn"})));
    sync(tree.path());
    collector->clear();
    ASSERT_EQ(counts(), before);
  }
}

// Runs `body` in a child process whose user namespace allows only `max_watches` inotify
// watches, so the kernel's limit is reached without lowering anything for the rest of the
// system. Returns the body's text, or nullopt when the namespace cannot be set up here.
std::optional<std::string> run_with_watch_limit(int max_watches,
                                                const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out = "unsupported";
    // One thread only after fork, as a new user namespace requires.
    if (::unshare(CLONE_NEWUSER) == 0) {
      std::ofstream limit("/proc/sys/user/max_inotify_watches");
      limit << max_watches << std::flush;
      if (limit) out = body();
    }
    ssize_t written = ::write(pipe_fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  if (out == "unsupported") return std::nullopt;
  return out;
}

TEST(INotifyWatcherLimits, ReachingTheWatchLimitStopsARecursiveAddAtThatDirectory) {
#if defined(__SANITIZE_THREAD__)
  // The child starts the loop thread after a fork of a threaded process, which
  // ThreadSanitizer does not support.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  TempDir tree;
  tree.mkdir("a/b/c/d");  // one chain, so the walk order is fixed: root, a, b, c, d
  auto result = run_with_watch_limit(3, [&] {
    auto watcher = INotifyWatcher::create(EventHandler());
    if (!watcher) return "create: " + watcher.error().display();
    auto watched = (*watcher)->watch(tree.path(), RecursiveMode::Recursive);
    std::string out = watched ? "watched" : watched.error().display();
    if (!watched && !watched.error().kind.is<ErrorKind::MaxFilesWatch>()) out += " (other kind)";
    auto counts = (*watcher)->watch_counts();
    out += " / " + (counts ? varnel_text::debug_string(*counts) : std::string("no counts"));
    return out;
  });
  if (!result) GTEST_SKIP() << "user namespaces are not available";
  // The directories watched before the failure stay watched.
  // The limit's text between them is this namespace's (see inotify_limits_test.cpp).
  EXPECT_TRUE(result->starts_with("OS file watch limit reached. ")) << *result;
  EXPECT_TRUE(result->ends_with(". about [\"" + (tree / "a/b/c").string() +
                                "\"] / INotifyWatchCounts { watches: 3, descriptors: 3 }"))
      << *result;
}

}  // namespace
}  // namespace ostrel
