#pragma once
// Helpers of the library core tests: events to push, a filterer the test steers, and waits with
// generous limits so a lost wake-up fails a test instead of hanging it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../supervisor/tests/support.hpp"
#include "varnel/error.hpp"
#include "varnel/action/handler.hpp"
#include "varnel/filter/filterer.hpp"
#include "varnel_events/event.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_supervisor/job/job.hpp"
#include "varnel_text/debug.hpp"

namespace varnel::testing {

using varnel_supervisor::testing::completes;
using varnel_supervisor::testing::completes_within;
using varnel_supervisor::testing::kPatience;

// An event with one Path tag, so batches can be told apart by path.
inline varnel_events::Event path_event(const std::string& path) {
  varnel_events::Event event;
  event.tags.push_back(varnel_events::Tag::path(path, std::nullopt));
  return event;
}

inline varnel_events::Event signal_event(varnel_signals::Signal signal) {
  varnel_events::Event event;
  event.tags.push_back(varnel_events::Tag::source(varnel_events::Source::Os));
  event.tags.push_back(varnel_events::Tag::signal(signal));
  return event;
}

// The path of a path_event.
inline std::string path_of(const varnel_events::Event& event) {
  for (const auto& tag : event.tags) {
    if (const auto* path = tag.get_if<varnel_events::Tag::Path>()) return path->path.string();
  }
  return {};
}

inline std::vector<std::string> paths_of(const std::vector<varnel_events::Event>& batch) {
  std::vector<std::string> paths;
  for (const auto& event : batch) paths.push_back(path_of(event));
  return paths;
}

// Rejects events whose path starts with "reject", fails on those that start with "fail".
class SteeredFilterer final : public Filterer {
 public:
  void render(std::string& out) const override { out += "SteeredFilterer"; }
  varnel_util::Expected<bool, RuntimeError> check_event(const varnel_events::Event& event,
                                                        varnel_events::Priority) const override {
    calls.fetch_add(1);
    const auto path = path_of(event);
    if (path.starts_with("fail")) return varnel_util::unexpected(RuntimeError::handler("filtering", path));
    return !path.starts_with("reject");
  }
  mutable std::atomic<int> calls{0};
};


// What a stand-in supervising task saw, shared with the test.
struct SupervisorLog {
  std::mutex mutex;
  std::vector<std::string> controls;
  // A task aborted before its first run never starts: tests wait for this before ending things.
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return controls;
  }
};

// Marks the log when the supervising task ends, however it ends (cancellation included).
struct EndMark {
  SupervisorLog* log;
  ~EndMark() { log->ended.store(true); }
};

// A stand-in for a job's supervising side: carries out every control on the normal queue by
// raising its done flag, and on Delete marks the job gone and ends.
inline varnel_rt::Task<void> supervise(varnel_supervisor::PriorityReceiver receiver,
                                       varnel_supervisor::Flag gone,
                                       std::shared_ptr<SupervisorLog> log) {
  EndMark mark{log.get()};
  log->started.store(true);
  while (true) {
    auto message = co_await receiver.normal.recv();
    if (!message) co_return;
    const bool is_delete = std::holds_alternative<varnel_supervisor::control::Delete>(message->control);
    {
      std::lock_guard lock(log->mutex);
      log->controls.push_back(varnel_text::debug_string(message->control));
    }
    if (is_delete) gone.raise();
    message->done.raise();
    if (is_delete) co_return;
  }
}

// A job with a running stand-in supervisor; must be called inside a runtime task (the handler).
inline NewJob start_job(std::shared_ptr<SupervisorLog> log, bool already_gone = false) {
  auto [sender, receiver] = varnel_supervisor::priority_channel();
  varnel_supervisor::Flag gone(already_gone);
  varnel_supervisor::Job job(
      std::make_shared<const varnel_supervisor::Command>(
          varnel_supervisor::Command{varnel_supervisor::ExecProgram{"/bin/true", {}}, {}}),
      std::move(sender), gone);
  auto supervisor = varnel_rt::spawn(supervise(std::move(receiver), gone, std::move(log)));
  return NewJob(std::move(job), std::move(supervisor));
}

// Waits until `condition` holds, failing the test after the usual patience.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace varnel::testing
