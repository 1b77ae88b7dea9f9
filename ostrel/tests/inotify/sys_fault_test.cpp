// The inotify watcher when its system calls fail: each case makes one call fail with a chosen
// errno, checks how the failure is handled and reported, and then that the watcher still reports
// a change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "collector.hpp"
#include "inotify/read_backoff.hpp"
#include "inotify/sys.hpp"
#include "ostrel/inotify.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace sys = inotify::sys;
using ostrel_test::Collector;
using Texts = std::vector<std::string>;

// Where the fault strikes.
enum class Stage {
  Create,   // while the watcher is created
  Watch,    // while the tree is watched and walked
  Running,  // while the watcher reads changes
};

// The fault's path: none, a directory of the tree, or the inotify instance itself.
enum class Target { Any, DirA, Instance };

struct Case {
  const char* name;
  sys::Call call;
  int error;
  int times;  // negative: until cleared
  Target target;
  Stage stage;
  // Text the failure must show (as it is displayed): in the returned error for Create and for a Watch that fails,
  // else in a delivered error. Empty: no error at all.
  const char* failure;
  bool watch_fails = false;
  // Delivered errors to wait for before the fault is cleared.
  std::size_t repeats = 1;
  // The number of watches expected once watched (0: not checked).
  std::size_t watches = 0;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string ev_create(const fs::path& path) {
  std::string out = "Create(File) ";
  varnel_text::debug_append(out, std::vector<fs::path>{path});
  return out;
}

std::size_t error_count(const Texts& texts) {
  return static_cast<std::size_t>(std::count_if(
      texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("error: "); }));
}

std::string joined(const Texts& texts) {
  std::string out;
  for (const std::string& text : texts) out += "\n  " + text;
  return out;
}

class SysFaultTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    sys::clear_faults();
    fs::create_directories(tree.path() / "a" / "deep");
    fs::create_directories(tree.path() / "b");
  }
  void TearDown() override { sys::clear_faults(); }

  void arm(const Case& c) {
    std::string path;
    if (c.target == Target::DirA) path = (tree.path() / "a").string();
    if (c.target == Target::Instance) path = "anon_inode:inotify";
    sys::inject(sys::Fault{c.call, c.error, c.times, path});
  }

  // The creation's error, if any.
  std::optional<Error> create() {
    auto created = INotifyWatcher::create(Collector::handler(collector), Config());
    if (!created) return created.error();
    watcher = std::move(*created);
    return std::nullopt;
  }

  // Disarms the faults, keeping the count of the calls they failed.
  void disarm(sys::Call call) {
    failed += sys::injected_failures(call);
    sys::clear_faults();
  }

  void touch_and_see(const fs::path& file) {
    std::ofstream(file).put('x');
    ASSERT_TRUE(collector->wait_for_text(ev_create(file))) << joined(collector->texts());
  }

  varnel_testing::TempDir tree{"ostrel-sys-fault"};
  std::shared_ptr<Collector> collector = std::make_shared<Collector>();
  std::unique_ptr<INotifyWatcher> watcher;
  std::size_t failed = 0;
};

TEST_P(SysFaultTest, FailureIsHandledAndTheWatcherGoesOn) {
  const Case& c = GetParam();
  const fs::path root = tree.path();

  if (c.stage == Stage::Create) {
    arm(c);
    auto refused = create();
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->display().find(c.failure), std::string::npos) << refused->display();
    disarm(c.call);
  }
  if (!watcher) {
    auto refused = create();
    ASSERT_FALSE(refused.has_value()) << refused->display();
  }

  if (c.stage == Stage::Watch) arm(c);
  auto watched = watcher->watch(root, RecursiveMode::Recursive);
  if (c.watch_fails) {
    ASSERT_FALSE(watched.has_value());
    EXPECT_NE(watched.error().display().find(c.failure), std::string::npos)
        << watched.error().display();
    // It names the directory that could not be watched.
    const fs::path named = c.target == Target::DirA ? root / "a" : root;
    EXPECT_EQ(watched.error().paths, std::vector<fs::path>{named}) << watched.error().display();
    disarm(c.call);
    watched = watcher->watch(root, RecursiveMode::Recursive);
  }
  ASSERT_TRUE(watched.has_value()) << watched.error().display();
  if (c.watches != 0) {
    auto counts = watcher->watch_counts();
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->watches, c.watches);
  }

  const fs::path trigger = root / "b" / "trigger";
  if (c.stage == Stage::Running) {
    arm(c);
    auto started = std::chrono::steady_clock::now();
    std::ofstream(trigger).put('x');
    if (*c.failure != '\0') {
      ASSERT_TRUE(collector->wait_for([&](const Texts& texts) {
        return error_count(texts) >= c.repeats;
      })) << joined(collector->texts());
      // A failure that persists is reported once per pause, not as fast as the loop can read.
      if (c.repeats > 1) {
        EXPECT_GE(std::chrono::steady_clock::now() - started,
                  (c.repeats - 1) * inotify::ReadBackoff::kPause);
        // Requests are still served meanwhile.
        EXPECT_TRUE(watcher->watch_counts().has_value());
      }
      disarm(c.call);
    }
    // Nothing the kernel queued meanwhile is lost.
    ASSERT_TRUE(collector->wait_for_text(ev_create(trigger))) << joined(collector->texts());
    // The loop has waited and read again after the trigger: the faults have struck.
    touch_and_see(root / "b" / "second");
  }

  Texts texts = collector->texts();
  if (*c.failure == '\0' || c.stage == Stage::Create || c.watch_fails) {
    EXPECT_EQ(error_count(texts), 0u) << joined(texts);
  } else {
    // A directory that could not be listed is named.
    std::string about;
    if (c.target == Target::DirA) {
      about = " about ";
      varnel_text::debug_append(about, std::vector<fs::path>{root / "a"});
    }
    auto errors = std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.starts_with("error: ") && t.find(c.failure) != std::string::npos &&
             t.ends_with(about);
    });
    EXPECT_EQ(static_cast<std::size_t>(errors), error_count(texts)) << joined(texts);
    EXPECT_GE(static_cast<std::size_t>(errors), c.repeats) << joined(texts);
  }
  // The watcher still reports changes, also in the directories beside a failed one.
  touch_and_see(root / "after");
  touch_and_see(root / "b" / "after");
  // A loop that read both files in one go has not waited since: once idle it waits, and an
  // armed fault of the wait strikes then.
  const auto give_up = std::chrono::steady_clock::now() + ostrel_test::kWaitTimeout;
  while (failed + sys::injected_failures(c.call) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  disarm(c.call);
  EXPECT_GE(failed, 1u) << "the fault never struck";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SysFaultTest,
    ::testing::Values(
        // Interrupted calls are made again and succeed.
        Case{"add_watch_interrupted", sys::Call::INotifyAddWatch, EINTR, 3, Target::Any,
             Stage::Watch, "", false, 1, 4},
        Case{"listing_open_interrupted", sys::Call::OpenDirectory, EINTR, 2, Target::DirA,
             Stage::Watch, "", false, 1, 4},
        Case{"listing_read_interrupted", sys::Call::Getdents64, EINTR, 2, Target::DirA,
             Stage::Watch, "", false, 1, 4},
        Case{"read_interrupted", sys::Call::Read, EINTR, 3, Target::Instance, Stage::Running, ""},
        Case{"wait_interrupted", sys::Call::EpollWait, EINTR, 2, Target::Any, Stage::Running,
             ""},
        // A queue that seems empty ends a read without an error; what it held comes next time.
        Case{"read_would_block", sys::Call::Read, EAGAIN, 1, Target::Instance, Stage::Running,
             ""},
        // The kernel's watch limit, for the root and for a directory found by the walk.
        Case{"watch_limit_at_root", sys::Call::INotifyAddWatch, ENOSPC, -1, Target::Any,
             Stage::Watch, "OS file watch limit reached.", true},
        Case{"watch_limit_in_walk", sys::Call::INotifyAddWatch, ENOSPC, -1, Target::DirA,
             Stage::Watch, "OS file watch limit reached.", true},
        // Descriptor limits name the limit.
        Case{"instance_process_limit", sys::Call::INotifyInit1, EMFILE, 1, Target::Any,
             Stage::Create, "Too many open files"},
        Case{"instance_system_limit", sys::Call::INotifyInit1, ENFILE, 1, Target::Any,
             Stage::Create, "Too many open files in system"},
        Case{"poller_process_limit", sys::Call::EpollCreate1, EMFILE, 1, Target::Any,
             Stage::Create, "Too many open files"},
        Case{"waker_system_limit", sys::Call::Eventfd, ENFILE, 1, Target::Any, Stage::Create,
             "Too many open files in system"},
        // A directory that cannot be listed is skipped and named; the rest is watched (the
        // root, a itself, b; not a/deep).
        Case{"listing_open_process_limit", sys::Call::OpenDirectory, EMFILE, -1, Target::DirA,
             Stage::Watch, "Too many open files", false, 1, 3},
        Case{"listing_read_fails", sys::Call::Getdents64, EIO, -1, Target::DirA, Stage::Watch,
             "Input/output error", false, 1, 3},
        // A read that keeps failing is reported at a bounded rate until it recovers.
        Case{"read_keeps_failing", sys::Call::Read, EIO, -1, Target::Instance, Stage::Running,
             "Input/output error", false, 3}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel
