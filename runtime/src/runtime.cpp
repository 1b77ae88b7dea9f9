#include "varnel_rt/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdio>
#include <exception>

#include "runtime_core.hpp"
#include "scheduling.hpp"

namespace varnel_rt {
namespace detail {

namespace {

void run_worker(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& error) {
      // Our handlers catch everything; reaching this is a bug, but one handler must not take a
      // worker thread down with it.
      std::fprintf(stderr, "varnel_rt: a runtime handler threw: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "varnel_rt: a runtime handler threw\n");
    }
  }
}

void resume_task(const std::shared_ptr<TaskContext>& task, std::coroutine_handle<> handle) {
  CurrentTaskScope scope(task.get());
  // Hazard: once resume() returns, the task may already run on another thread or be gone; only
  // the shared pointer held by this handler is touched afterwards.
  handle.resume();
}

}  // namespace

RuntimeCore::RuntimeCore(std::size_t threads)
    : io(static_cast<int>(threads)), work_(boost::asio::make_work_guard(io)) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run_worker(io); });
}

RuntimeCore::~RuntimeCore() {
  work_.reset();
  io.stop();
  for (auto& thread : threads_) thread.join();
  // Free the frames of tasks that are still alive (mostly parked in waits). Destroying a frame
  // can drop handles, senders or other tasks' last references, so work on a snapshot.
  std::vector<std::shared_ptr<TaskContext>> alive;
  {
    std::lock_guard lock(tasks_mutex_);
    for (auto& [id, task] : tasks_) alive.push_back(task);
  }
  for (auto& task : alive) {
    CurrentTaskScope scope(task.get());
    task->destroy_frame();
  }
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.clear();
  }
  alive.clear();
  // The io_context member goes last and drops the handlers still queued.
}

void RuntimeCore::launch(std::shared_ptr<TaskContext> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.emplace(task->id(), task);
  }
  boost::asio::post(io, [task = std::move(task)] {
    if (task->abort_requested()) {
      task->never_ran = true;
      CurrentTaskScope scope(task.get());
      task_finished(*task);
      return;
    }
    resume_task(task, task->root());
  });
}

void RuntimeCore::forget(std::uint64_t task_id) noexcept {
  std::shared_ptr<TaskContext> released;  // freed outside the registry's mutex
  std::lock_guard lock(tasks_mutex_);
  auto found = tasks_.find(task_id);
  if (found == tasks_.end()) return;
  released = std::move(found->second);
  tasks_.erase(found);
}

void launch(std::shared_ptr<TaskContext> task) {
  RuntimeCore& runtime = task->runtime();
  runtime.launch(std::move(task));
}

void task_finished(TaskContext& task) noexcept {
  // The caller (a handler or the final suspension of the frame) keeps `task` alive meanwhile.
  task.finish();
  task.runtime().forget(task.id());
}

void schedule_resume(TaskContext& task, std::coroutine_handle<> handle) {
  boost::asio::post(task.runtime().io,
                    [keep = task.shared_from_this(), handle] { resume_task(keep, handle); });
}

class TimerHandle {
 public:
  explicit TimerHandle(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
};

void TimerDeleter::operator()(TimerHandle* timer) const noexcept { delete timer; }

TimerPtr arm_timer(RuntimeCore& runtime, Clock::time_point deadline, std::shared_ptr<SyncState> state,
                   WaitList& list, std::uint64_t wait_id) {
  TimerPtr timer(new TimerHandle(runtime.io));
  timer->timer.expires_at(deadline);
  // The handler never touches the timer object: the waiting task owns and may drop it at any
  // time (which cancels the wait), and the wait is found again by id, if still parked.
  timer->timer.async_wait([state = std::move(state), list = &list, wait_id](const boost::system::error_code& error) {
    if (!error) complete_waiter(*state, *list, wait_id, WaitOutcome::TimedOut);
  });
  return timer;
}

}  // namespace detail

Runtime::Runtime(std::size_t threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  core_ = std::make_unique<detail::RuntimeCore>(threads);
}

Runtime::~Runtime() = default;

std::size_t Runtime::thread_count() const noexcept { return core_->thread_count(); }

}  // namespace varnel_rt
