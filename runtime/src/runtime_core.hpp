#pragma once
// The runtime's Asio side: the io_context, its threads and the registry of live tasks. Included
// only by the runtime's Asio translation units.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "signal_catcher.hpp"
#include "varnel_rt/detail/task_context.hpp"
#include "varnel_rt/detail/wait.hpp"

namespace varnel_rt::detail {

// Shared by every signal listener of one runtime: a delivery wakes all tasks waiting on any
// listener, and each checks its own counters.
class SignalHub : public SyncState {
 public:
  WaitList waiters;
};

class RuntimeCore {
 public:
  explicit RuntimeCore(std::size_t threads);
  RuntimeCore(const RuntimeCore&) = delete;
  RuntimeCore& operator=(const RuntimeCore&) = delete;
  // Stops the threads, then frees every task still alive, then the io_context.
  ~RuntimeCore();

  void launch(std::shared_ptr<TaskContext> task);
  void forget(std::uint64_t task_id) noexcept;
  std::size_t thread_count() const noexcept { return threads_.size(); }

  // Declared first so it is destroyed last: everything below posts to it.
  boost::asio::io_context io;
  std::shared_ptr<SignalHub> signal_hub = std::make_shared<SignalHub>();
  // Destroyed after the threads are joined and the tasks freed (their listeners closed), and
  // before the io_context its registrations belong to.
  SignalCatcher signal_catcher{io};

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::mutex tasks_mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<TaskContext>> tasks_;
  std::vector<std::thread> threads_;
};

}  // namespace varnel_rt::detail
