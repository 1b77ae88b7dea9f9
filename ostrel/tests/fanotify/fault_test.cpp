// The fanotify and automatic watchers when a system call fails: a refusal that means "fanotify
// cannot serve this root" is an error naming the root (and a fall back to inotify under the
// automatic choice); a failed read is one delivered error, after which changes are reported
// again. Skipped where the kernel refuses the group or the filesystem mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../inotify/collector.hpp"
#include "started_watcher.hpp"
#include "inotify/sys.hpp"
#include "ostrel/automatic.hpp"
#include "ostrel/fanotify.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace sys = inotify::sys;
using ostrel_test::Collector;
using varnel_testing::TempDir;

std::string quoted(const fs::path& path) { return "[\"" + path.string() + "\"]"; }
std::string os_error(int error) { return varnel_util::IoError::from_errno(error).display(); }

// The automatic choice watches `root` through inotify, and a change in it is reported.
void expect_automatic_uses_inotify(const TempDir& root) {
  auto collector = std::make_shared<Collector>();
  auto automatic = AutomaticWatcher::create(Collector::handler(collector));
  ASSERT_TRUE(automatic.has_value()) << automatic.error().display();
  ASSERT_TRUE((*automatic)->watch(root.path(), RecursiveMode::Recursive).has_value());
  EXPECT_EQ((*automatic)->choice_for(root.path()), AutomaticWatcher::Choice::Inotify);
  const fs::path made = root.write("made");
  EXPECT_TRUE(collector->wait_for_text("Create(File) " + quoted(made)));
}

class FanotifyFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto refused = ostrel_test::start_fanotify(Collector::handler(collector_),
                                                   probe_tree_.path(), watcher_)) {
      GTEST_SKIP() << *refused;
    }
  }
  void TearDown() override { sys::clear_faults(); }

  TempDir probe_tree_{"ostrel-fanotify-fault-probe"};
  TempDir tree_{"ostrel-fanotify-fault"};
  std::shared_ptr<Collector> collector_ = std::make_shared<Collector>();
  std::unique_ptr<FanotifyWatcher> watcher_;
};

// What a filesystem that cannot be marked answers: a btrfs subvolume (EXDEV), a filesystem
// without an id (ENODEV), one whose handles cannot be encoded (EOPNOTSUPP).
TEST_F(FanotifyFaultTest, RefusedMarkNamesTheRootAndAutomaticFallsBack) {
  for (int refusal : {EXDEV, ENODEV, EOPNOTSUPP}) {
    SCOPED_TRACE(os_error(refusal));
    TempDir root("ostrel-fanotify-refused");
    // Every mark on the root fails until the faults are cleared: the fixture's watcher, which
    // sees the root made beside its tree, may try an ignore mark on it too.
    sys::inject({.call = sys::Call::FanotifyMark, .error = refusal, .times = -1,
                 .path = root.path().string()});
    // A watcher of its own: one that has marked this filesystem already marks nothing again.
    auto fresh = FanotifyWatcher::create(EventHandler());
    ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
    auto watched = (*fresh)->watch(root.path(), RecursiveMode::Recursive);
    ASSERT_FALSE(watched.has_value());
    EXPECT_EQ(watched.error().display(), os_error(refusal) + " about " + quoted(root.path()));
    EXPECT_TRUE(fanotify_cannot_serve(watched.error()));

    expect_automatic_uses_inotify(root);
    sys::clear_faults();
  }
}

TEST_F(FanotifyFaultTest, RefusedGroupIsAnErrorAndAutomaticUsesInotify) {
  sys::inject({.call = sys::Call::FanotifyInit, .error = EPERM, .times = -1, .path = {}});
  auto refused = FanotifyWatcher::create(EventHandler());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().display().find(os_error(EPERM)), std::string::npos)
      << refused.error().display();

  expect_automatic_uses_inotify(tree_);
}

// Hazard: the group stays readable after a failed read; read again at once, it would fail at
// full speed and flood the handler with the same error.
TEST_F(FanotifyFaultTest, FailedReadIsOneErrorAndReadingResumes) {
  sys::inject({.call = sys::Call::Read, .error = EIO, .times = 1, .path = "anon_inode:[fanotify]"});
  probe_tree_.write("first");
  ASSERT_TRUE(collector_->wait_for_text("error: " + os_error(EIO)));
  const fs::path after = probe_tree_.write("after");
  ASSERT_TRUE(collector_->wait_for_text("Create(File) " + quoted(after)));
  const auto texts = collector_->texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "error: " + os_error(EIO)), 1);
  EXPECT_EQ(sys::injected_failures(sys::Call::Read), 1u);
}

// A directory removed between a record about its content and the record of its own removal
// cannot be opened any more (here every directory looks so), and that removal may not be queued
// yet when the record about the content is read: the watcher waits for it rather than drop
// the record. The directory is made before the watcher starts, so that it is known only
// through the kernel's handle.
TEST(FanotifyGoneDirectoryTest, ARecordOfAGoneDirectoryWaitsForTheRemovalThatNamesIt) {
  TempDir tree{"ostrel-fanotify-gone"};
  tree.mkdir("sub");
  const fs::path file = tree.write("sub/f");
  auto collector = std::make_shared<Collector>();
  std::unique_ptr<FanotifyWatcher> watcher;
  if (auto refused = ostrel_test::start_fanotify(Collector::handler(collector), tree.path(), watcher)) {
    GTEST_SKIP() << *refused;
  }
  sys::inject({.call = sys::Call::OpenByHandleAt, .error = ESTALE, .times = -1, .path = {}});
  fs::remove(file);
  // The removal of the directory comes a moment after the record about its file (the race
  // between rmdir and the record it queues, made wide), and after the watcher has read that
  // record: it reads again at most 5 ms after the records of other changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fs::remove(tree / "sub");
  EXPECT_TRUE(collector->wait_for_sequence(
      {"Remove(File) " + quoted(file), "Remove(Folder) " + quoted(tree / "sub")}));
  sys::clear_faults();
}

}  // namespace
}  // namespace ostrel
