// The fanotify watcher against the real kernel, with its loop thread. Skipped where the kernel
// refuses the group or the filesystem mark (they need CAP_SYS_ADMIN).
#include "ostrel/fanotify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../inotify/collector.hpp"
#include "started_watcher.hpp"
#include "ostrel/automatic.hpp"
#include "varnel_log/capture.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ostrel_test::Collector;
using varnel_testing::TempDir;

std::string quoted(const fs::path& path) { return "[\"" + path.string() + "\"]"; }

class FanotifyWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto refused = ostrel_test::start_fanotify(Collector::handler(collector_), tree_.path(), watcher_)) {
      GTEST_SKIP() << *refused;
    }
  }
  // What the watcher reported, once the probe made last is among it: everything made before the
  // probe was reported before it.
  std::vector<std::string> reported_until_probe() {
    const fs::path probe = tree_.write("probe-" + std::to_string(++probes_));
    EXPECT_TRUE(collector_->wait_for_text("Create(File) " + quoted(probe)));
    std::vector<std::string> texts;
    for (const std::string& text : collector_->texts()) {
      if (text.find("/probe-") == std::string::npos) texts.push_back(text);
    }
    collector_->clear();
    return texts;
  }

  TempDir tree_{"ostrel-fanotify"};
  std::shared_ptr<Collector> collector_ = std::make_shared<Collector>();
  std::unique_ptr<FanotifyWatcher> watcher_;
  int probes_ = 0;
};

// The handler holds the loop while more records come than a default kernel queue holds
// (max_queued_events): the queue has no bound, so every one is reported, in order, with no
// Rescan; directories learnt afterwards are named correctly.
TEST_F(FanotifyWatcherTest, QueueHoldsMoreThanTheDefaultBoundWhileTheLoopIsHeld) {
  std::size_t queue = 16384;
  std::ifstream("/proc/sys/fs/fanotify/max_queued_events") >> queue;
  collector_->hold_first_result();
  tree_.write("first");
  ASSERT_TRUE(collector_->wait_until_held());
  const fs::path many = tree_.mkdir("many");
  // Each file is one record (its creation, write and close merge); a few more than fit.
  const std::size_t files = queue + 100;
  for (std::size_t i = 0; i < files; ++i) tree_.write(many / std::to_string(i), "x");
  collector_->release();
  tree_.write(tree_.mkdir("after/inner") / "f");
  const auto texts = reported_until_probe();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Other [] Rescan"), 0);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [&](const std::string& text) {
                            return text.starts_with("Create(File) [\"" + many.string() + "/");
                          }),
            static_cast<std::ptrdiff_t>(files));
  EXPECT_TRUE(Collector::contains_in_order(
      texts, {"Create(File) " + quoted(many / "0"),
              "Create(File) " + quoted(many / std::to_string(files - 1)),
              "Create(Folder) " + quoted(tree_ / "after"),
              "Create(Folder) " + quoted(tree_ / "after/inner"),
              "Create(File) " + quoted(tree_ / "after/inner/f")}));
}

// Two roots on one filesystem share one mark: a rename between them is one move, and unwatching
// one leaves the other reported.
TEST_F(FanotifyWatcherTest, TwoRootsOnOneFilesystem) {
  TempDir other("ostrel-fanotify-other");
  ASSERT_TRUE(watcher_->watch(other.path(), RecursiveMode::Recursive).has_value());
  tree_.write("x");
  (void)reported_until_probe();
  fs::rename(tree_ / "x", other / "y");
  EXPECT_EQ(reported_until_probe(),
            (std::vector<std::string>{"Modify(Name(From)) " + quoted(tree_ / "x") + " tracker=*",
                                      "Modify(Name(To)) " + quoted(other / "y") + " tracker=*",
                                      "Modify(Name(Both)) [\"" + (tree_ / "x").string() + "\", \"" +
                                          (other / "y").string() + "\"] tracker=*"}));
  ASSERT_TRUE(watcher_->unwatch(other.path()).has_value());
  other.write("unseen");
  tree_.write("seen");
  EXPECT_EQ(reported_until_probe(),
            (std::vector<std::string>{"Create(File) " + quoted(tree_ / "seen"),
                                      "Access(Close(Write)) " + quoted(tree_ / "seen")}));
}

TEST_F(FanotifyWatcherTest, ErrorsNameThePathAndTheCause) {
  struct Case {
    fs::path path;
    std::string display;
    bool cannot_serve;  // another backend may serve it
  };
  const std::vector<Case> cases = {
      {tree_ / "missing", "No such file or directory (os error 2) about " + quoted(tree_ / "missing"), false},
      // procfs gives no file handles.
      {"/proc/self", "Operation not supported (os error 95) about [\"/proc/self\"]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto watched = watcher_->watch(c.path, RecursiveMode::Recursive);
    ASSERT_FALSE(watched.has_value());
    EXPECT_EQ(watched.error().display(), c.display);
    EXPECT_EQ(fanotify_cannot_serve(watched.error()), c.cannot_serve);
  }
  auto unwatched = watcher_->unwatch(tree_ / "never");
  ASSERT_FALSE(unwatched.has_value());
  EXPECT_EQ(unwatched.error().display(), "No watch was found. about " + quoted(tree_ / "never"));
  // Still watching what it watched.
  tree_.write("after-errors");
  EXPECT_EQ(reported_until_probe().size(), 2u);
}

// Hazard: the handler runs on the loop thread; a watch from there would wait for itself.
TEST_F(FanotifyWatcherTest, WatchFromTheHandlerIsRefused) {
  auto refusal = std::make_shared<std::optional<std::string>>();
  auto collector = std::make_shared<Collector>();
  FanotifyWatcher* self = nullptr;
  auto created = FanotifyWatcher::create(EventHandler([&self, refusal, collector](EventResult result) {
    if (!*refusal) {
      auto again = self->watch("/tmp", RecursiveMode::Recursive);
      *refusal = again ? "accepted" : again.error().display();
    }
    collector->push(std::move(result));
  }));
  ASSERT_TRUE(created.has_value());
  self = created->get();
  ASSERT_TRUE(self->watch(tree_.path(), RecursiveMode::Recursive).has_value());
  const fs::path made = tree_.write("trigger");
  ASSERT_TRUE(collector->wait_for_text("Create(File) " + quoted(made)));
  EXPECT_EQ(refusal->value_or(""),
            "watch cannot be called from the fanotify watcher's own event handler: the handler runs "
            "on the watcher's loop thread, which would wait for itself");
}

// Destroying the watcher ends its thread, which drops the handler, without waiting for a change.
TEST_F(FanotifyWatcherTest, DestroyingTheWatcherEndsItsThread) {
  watcher_.reset();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(collector_->wait_for([](const std::vector<std::string>&) { return false; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Automatic: fanotify where it can mark the filesystem, inotify for the rest, with one record
// naming the path and the reason.
TEST_F(FanotifyWatcherTest, AutomaticFallsBackPerRoot) {
  varnel_log::ScopedCapture capture;
  auto collector = std::make_shared<Collector>();
  auto created = AutomaticWatcher::create(Collector::handler(collector));
  ASSERT_TRUE(created.has_value()) << created.error().display();
  AutomaticWatcher& automatic = **created;
  ASSERT_TRUE(automatic.watch(tree_.path(), RecursiveMode::Recursive).has_value());
  ASSERT_TRUE(automatic.watch("/proc/self", RecursiveMode::NonRecursive).has_value());
  EXPECT_EQ(automatic.choice_for(tree_.path()), AutomaticWatcher::Choice::Fanotify);
  EXPECT_EQ(automatic.choice_for("/proc/self"), AutomaticWatcher::Choice::Inotify);
  const auto records = capture->find(
      "watching /proc/self through inotify: fanotify cannot serve it: Operation not supported (os "
      "error 95) about [\"/proc/self\"]",
      "ostrel::automatic");
  EXPECT_EQ(records.size(), 1u);

  // Only fanotify reports what is made inside a new directory at once.
  tree_.write(tree_.mkdir("n") / "f");
  ASSERT_TRUE(collector->wait_for_text("Create(File) " + quoted(tree_ / "n/f")));
  ASSERT_TRUE(automatic.unwatch("/proc/self").has_value());
  ASSERT_TRUE(automatic.unwatch(tree_.path()).has_value());
  EXPECT_FALSE(automatic.unwatch(tree_.path()).has_value());
}

}  // namespace
}  // namespace ostrel
