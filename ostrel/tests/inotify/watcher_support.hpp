#pragma once
// What the suites of the inotify watcher against the real kernel share: the text of an event,
// searches in what was collected, and the fixture of one watcher over a temporary tree.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "collector.hpp"
#include "ostrel/inotify.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel {

// Readable failure messages for the counts.
inline void PrintTo(const INotifyWatchCounts& counts, std::ostream* out) {
  *out << varnel_text::debug_string(counts);
}

}  // namespace ostrel

namespace ostrel_test {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using varnel_testing::TempDir;

// The text Collector gives for an event: `Kind ["path", ...]`, then ` tracker=*` when tracked.
inline std::string ev(std::string_view kind, const std::vector<std::filesystem::path>& paths,
                      bool tracked = false) {
  std::string out(kind);
  out += ' ';
  varnel_text::debug_append(out, paths);
  if (tracked) out += " tracker=*";
  return out;
}

inline std::size_t count_of(const Texts& texts, const std::string& text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

inline bool any_starts_with(const Texts& texts, std::string_view prefix) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.starts_with(prefix); });
}

inline std::string joined(const Texts& texts) {
  std::string out;
  for (const std::string& text : texts) out += "\n  " + text;
  return out;
}

// A directory that even root may not watch: inotify_add_watch needs a permission that procfs
// refuses for another process's descriptor information.
inline const std::filesystem::path kUnwatchable = "/proc/1/task/1/fdinfo";

// One watcher with a collecting handler, a tree to watch and a place outside it.
class INotifyWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = ostrel::INotifyWatcher::create(Collector::handler(collector), ostrel::Config());
    ASSERT_TRUE(created.has_value()) << created.error().display();
    watcher = std::move(*created);
  }

  void watch(const std::filesystem::path& path,
             ostrel::RecursiveMode mode = ostrel::RecursiveMode::Recursive) {
    auto watched = watcher->watch(path, mode);
    ASSERT_TRUE(watched.has_value()) << watched.error().display();
  }

  ostrel::INotifyWatchCounts counts() {
    auto answered = watcher->watch_counts();
    EXPECT_TRUE(answered.has_value());
    return answered ? *answered : ostrel::INotifyWatchCounts{};
  }

  // The loop changes watches after each batch of kernel records, so the bookkeeping is polled
  // until it has the expected size.
  bool wait_for_counts(ostrel::INotifyWatchCounts expected) {
    auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
    while (counts() != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Creates a fresh file in `dir` and waits for its event: everything the kernel reported
  // before it has been delivered, and the batches before it have been completed.
  void sync(const std::filesystem::path& dir) {
    std::filesystem::path marker = dir / (".sync-" + std::to_string(++syncs_));
    std::ofstream(marker).put('x');
    ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {marker})))
        << joined(collector->texts());
  }

  varnel_testing::TempDir tree{"ostrel-inotify"};
  varnel_testing::TempDir outside{"ostrel-outside"};
  std::shared_ptr<Collector> collector = std::make_shared<Collector>();
  std::unique_ptr<ostrel::INotifyWatcher> watcher;

 private:
  int syncs_ = 0;
};

}  // namespace ostrel_test
