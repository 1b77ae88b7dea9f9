#pragma once
// What the suites of the blocking entry point share: `run` on a thread of its own, the events its
// action handler saw, and a probe that tells when a directory is watched.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "varnel/run.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_run_testing {

using namespace varnel;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// Generous: the machine running the tests may be heavily loaded.
constexpr auto kPatience = 60s;

// The renderings of every event the action handler saw, and a way to wait for one.
class SeenEvents {
 public:
  Handler record(Handler handler) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& event : *handler.events) lines_.push_back(varnel_text::debug_string(event));
    }
    changed_.notify_all();
    return handler;
  }

  bool wait_for(const std::string& fragment, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return contains_locked(fragment); });
  }
  // How many events' renderings hold `fragment`.
  int count(const std::string& fragment) {
    std::lock_guard lock(mutex_);
    return count_locked(fragment);
  }
  bool wait_for_count(const std::string& fragment, int wanted, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return count_locked(fragment) >= wanted; });
  }
  // Whether one event's rendering holds every fragment.
  bool contains(std::initializer_list<std::string> fragments) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      bool all = true;
      for (const auto& fragment : fragments) all = all && line.find(fragment) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

 private:
  int count_locked(const std::string& fragment) const {
    int found = 0;
    for (const auto& line : lines_) found += line.find(fragment) != std::string::npos ? 1 : 0;
    return found;
  }
  bool contains_locked(const std::string& fragment) const {
    for (const auto& line : lines_) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

inline std::string quoted(const std::filesystem::path& path) { return '"' + path.string() + '"'; }

// `run` on a thread of its own, stopped through the thread's stop token.
class Running {
 public:
  explicit Running(const Config& config, RunOptions options = {}) {
    auto finished = std::make_shared<std::promise<RunResult>>();
    result_ = finished->get_future();
    thread_ = std::jthread([config, finished, options](std::stop_token stop) {
      finished->set_value(run(config, stop, options));
    });
  }
  void stop() { thread_.request_stop(); }
  // How the run ended; nothing if it is still running at the deadline.
  std::optional<RunResult> ended(Clock::time_point deadline) {
    if (result_.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }
  ~Running() {
    // A test that failed early must not leave the library running behind it.
    thread_.request_stop();
  }

 private:
  std::future<RunResult> result_;
  std::jthread thread_;
};

// Creates probe files in `dir` until the library reports one: its watch is then in place.
inline bool wait_until_watching(SeenEvents& seen, const varnel_testing::TempDir& tree,
                         const std::filesystem::path& dir) {
  const auto give_up = Clock::now() + kPatience;
  for (int attempt = 0; Clock::now() < give_up; ++attempt) {
    const auto probe = tree.write(dir / ("probe-" + std::to_string(attempt)), "p");
    if (seen.wait_for(quoted(probe), std::min(give_up, Clock::now() + 2s))) return true;
  }
  return false;
}

// Watches held right now by the process's inotify instances (the lines of their fdinfo).
inline std::size_t inotify_watches() {
  std::size_t watches = 0;
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    if (std::filesystem::read_symlink(fd.path(), ignored) != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      watches += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
    }
  }
  return watches;
}

}  // namespace varnel_run_testing
