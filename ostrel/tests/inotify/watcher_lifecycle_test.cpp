// INotifyWatcher's loop thread: where the handler runs, what the handler may not ask of its own
// watcher, how destruction ends the thread and a walk in progress, and how the loop works
// batch by batch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collector.hpp"
#include "ostrel/inotify.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "watcher_support.hpp"

namespace ostrel {
namespace {

// The shared helpers of these suites (watcher_support.hpp, collector.hpp), `fs` and `TempDir`.
using namespace ostrel_test;

std::size_t open_inotify_instances() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) == "anon_inode:inotify") ++count;
  }
  return count;
}

TEST(INotifyWatcherLifecycle, HandlerRunsOnTheLoopThreadWhichEndsAfterDestruction) {
  TempDir tree;
  std::size_t instances_before = open_inotify_instances();
  auto collector = std::make_shared<Collector>();
  std::weak_ptr<Collector> observed = collector;
  auto watcher = INotifyWatcher::create(Collector::handler(collector));
  ASSERT_TRUE(watcher.has_value());
  EXPECT_EQ(open_inotify_instances(), instances_before + 1);
  ASSERT_TRUE((*watcher)->watch(tree.path(), RecursiveMode::Recursive).has_value());
  tree.write("f");
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "f"})));
  // Linux keeps the first 15 bytes of a thread name.
  EXPECT_EQ(collector->thread_names(), (Texts{"ostrel inotify "}));

  collector.reset();
  watcher->reset();
  // The loop drops the handler (and with it the collector) and closes the instance as it ends.
  auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
  while ((!observed.expired() || open_inotify_instances() != instances_before) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(observed.expired());
  EXPECT_EQ(open_inotify_instances(), instances_before);
}

// The handler runs on the loop thread: a request from there would wait for itself.
TEST(INotifyWatcherLifecycle, OperationsFromTheWatchersOwnHandlerAreRefused) {
  TempDir tree;
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    INotifyWatcher* watcher = nullptr;
    Texts answers;
  };
  auto shared = std::make_shared<Shared>();
  auto created = INotifyWatcher::create(EventHandler([shared, dir = tree.path()](EventResult) {
    std::lock_guard lock(shared->mutex);
    if (!shared->watcher || !shared->answers.empty()) return;
    auto display = [](const auto& result) {
      return result ? std::string("success") : result.error().display();
    };
    shared->answers.push_back(display(shared->watcher->watch(dir / "sub", RecursiveMode::Recursive)));
    shared->answers.push_back(display(shared->watcher->unwatch(dir)));
    shared->answers.push_back(display(shared->watcher->configure(Config())));
    shared->answered.notify_all();
  }));
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<INotifyWatcher> watcher = std::move(*created);
  ASSERT_TRUE(watcher->watch(tree.path(), RecursiveMode::Recursive).has_value());
  {
    std::unique_lock lock(shared->mutex);
    shared->watcher = watcher.get();
  }
  tree.write("f");

  std::unique_lock lock(shared->mutex);
  ASSERT_TRUE(shared->answered.wait_for(lock, kWaitTimeout, [&] { return !shared->answers.empty(); }));
  const std::string why =
      " cannot be called from the inotify watcher's own event handler: the handler runs on the "
      "watcher's loop thread, which would wait for itself";
  EXPECT_EQ(shared->answers, (Texts{"watch" + why, "unwatch" + why, "configure" + why}));
  shared->watcher = nullptr;  // the handler may run again until the loop ends
  lock.unlock();
  // The watcher still serves other threads.
  EXPECT_TRUE(watcher->unwatch(tree.path()).has_value());
}

// The program quits while a large tree is being walked: destroying the watcher ends the walk,
// and the `watch` waiting for it returns instead of finishing the tree first.
TEST(INotifyWatcherLifecycle, DestroyingTheWatcherEndsAWalkInProgress) {
  TempDir tree;
  // The unwatchable entry is met in the root's listing: its error tells that the walk runs.
  tree.symlink(kUnwatchable, "locked");
  for (int i = 0; i < 2000; ++i) tree.mkdir("d" + std::to_string(i % 40) + "/s" + std::to_string(i));
  auto collector = std::make_shared<Collector>();
  auto created = INotifyWatcher::create(Collector::handler(collector));
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<INotifyWatcher> watcher = std::move(*created);

  std::optional<std::string> outcome;
  std::thread walking([&] {
    auto watched = watcher->watch(tree.path(), RecursiveMode::Recursive);
    outcome = watched ? "success" : watched.error().display();
  });
  ASSERT_TRUE(collector->wait_for([](const Texts& texts) { return !texts.empty(); }));
  watcher.reset();
  walking.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome == "success" || *outcome == "the inotify watcher is shutting down")
      << *outcome;
}

// The loop makes its watch changes after each batch it reads from the kernel, not once a busy
// tree lets the queue run empty. Here each record makes the next change (the handler runs on
// the loop thread between two reads), so the queue is never empty while it is read: the
// directory moved in must be watched all the same before the next batch, or the file made in
// it then is never reported (its listing takes what it finds as there before the move).
TEST(INotifyWatcherBatches, ADirectoryMovedInIsWatchedBeforeTheNextBatchIsRead) {
  TempDir tree;
  TempDir outside;
  outside.mkdir("m/sub");
  const fs::path moved = tree / "m";
  const fs::path marker = tree / "marker";
  auto collector = std::make_shared<Collector>();
  auto created = INotifyWatcher::create(EventHandler([collector, moved, marker](EventResult result) {
    if (result && result->kind.is_modify() && result->paths == std::vector<fs::path>{moved}) {
      std::ofstream(marker).put('x');  // queued after this batch was read
    } else if (result && result->kind.is_create() && result->paths == std::vector<fs::path>{marker}) {
      std::ofstream(moved / "sub/later").put('x');
    }
    collector->push(std::move(result));
  }));
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<INotifyWatcher> watcher = std::move(*created);
  ASSERT_TRUE(watcher->watch(tree.path(), RecursiveMode::Recursive).has_value());

  fs::rename(outside / "m", moved);
  EXPECT_TRUE(collector->wait_for_sequence({ev("Modify(Name(To))", {moved}, true),
                                            ev("Create(File)", {marker}),
                                            ev("Create(File)", {moved / "sub/later"})}))
      << joined(collector->texts());
}

}  // namespace
}  // namespace ostrel
