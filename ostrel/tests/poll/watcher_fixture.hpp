#pragma once
// A PollWatcher on a temporary tree, with a short interval and two helpers that make passes
// deterministic:
//   apply(change)  runs the change while the watcher's locks are held (from inside a watch
//                  call), so no pass can see half of it;
//   settle()       returns what the watcher reported once a full pass has run after the change.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/poll.hpp"
#include "recorder.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace ostrel::poll::test {

using varnel_testing::TempDir;

// A fixed second well in the past: trees start there, so any real change moves time forward.
inline constexpr std::int64_t kPast = 1'600'000'000;

using Change = std::function<void(TempDir&)>;

class PollWatcherTest : public testing::Test {
 protected:
  void TearDown() override { stop(); }

  void start(bool compare_contents,
             std::chrono::nanoseconds interval = std::chrono::milliseconds(20));
  // Destroys the watcher and waits until its thread has let go of the handler.
  void stop();

  void apply(const Change& change);
  std::vector<std::string> settle();

  // "Create(Any) a/b" for events (paths relative to the tree, "." for its root),
  // "Error: <display>" for errors, with the tree's root written as ROOT.
  std::string describe(const EventResult& result) const;
  std::vector<std::string> describe_all(const std::vector<EventResult>& results) const;
  std::vector<std::string> scanned() const;

  TempDir tree_;
  Recorder recorder_;
  std::unique_ptr<PollWatcher> watcher_;

 private:
  struct ScanHook {
    std::mutex mutex;
    std::optional<Change> pending;
    std::vector<std::filesystem::path> scanned;
  };
  bool is_sentinel(const std::filesystem::path& path) const;
  void watch_sentinel();

  // Changes to the sentinel tree mark passes; it is watched beside the tree under test.
  TempDir sentinel_;
  std::shared_ptr<ScanHook> hook_ = std::make_shared<ScanHook>();
  int ticks_ = 0;
};

}  // namespace ostrel::poll::test
