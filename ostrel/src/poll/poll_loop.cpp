#include "poll/poll_loop.hpp"

#include <exception>
#include <string>
#include <thread>

#include "poll/log_target.hpp"
#include "varnel_log/log.hpp"
#include "varnel_util/thread_name.hpp"

namespace ostrel::poll {

void PollLoop::run() {
  while (!want_to_stop->load(std::memory_order_seq_cst)) {
    run_pass();
    wait();
  }
}

void PollLoop::run_pass() {
  auto held_watches = watches->lock();
  if (!held_watches) return;
  auto builder = data_builder->lock();
  if (!builder) return;
  (*builder)->begin_pass();
  for (auto& [root, watch_data] : **held_watches) watch_data.rescan(**builder);
}

void PollLoop::wait() {
  // The outcome does not matter: a message, the channel closing and the timeout all mean
  // "go to the top of the loop and look at want_to_stop".
  if (delay) {
    (void)wakeups.recv_timeout(*delay);
  } else {
    (void)wakeups.recv();
  }
}

void start_poll_loop(PollLoop loop) {
  std::thread thread([loop = std::move(loop)]() mutable {
    varnel_util::name_current_thread(kPollThreadName);
    try {
      loop.run();
    } catch (const std::exception& error) {
      // A handler that throws ends the polling thread; the locks it held are marked broken,
      // so later watch calls do nothing and unwatch aborts.
      VARNEL_LOG_TEXT(varnel_log::Level::Error, kPollLogTarget,
                      std::string("poll loop ended by an exception: ") + error.what());
    } catch (...) {
      VARNEL_LOG_TEXT(varnel_log::Level::Error, kPollLogTarget,
                      "poll loop ended by an exception of unknown type");
    }
  });
  // Not joined: destroying the watcher only asks the thread to stop.
  thread.detach();
}

}  // namespace ostrel::poll
