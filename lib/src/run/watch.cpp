#include "varnel/watch.hpp"

#include <cstdio>
#include <mutex>
#include <stop_token>
#include <string>

#include "varnel_text/debug.hpp"

namespace varnel {

struct Watching::State {
  Config config;
  std::stop_source stop;
  std::mutex mutex;
  std::optional<RunResult> result;  // guarded by `mutex`; set once the run has ended
};

namespace {

// The watcher whose callback runs on this thread right now, if any. Waiting for the run from
// there would wait for the callback that waits: a deadlock.
thread_local const Watching::State* running_callback_of = nullptr;

class InCallback {
 public:
  explicit InCallback(const Watching::State* state) : previous_(running_callback_of) {
    running_callback_of = state;
  }
  ~InCallback() { running_callback_of = previous_; }
  InCallback(const InCallback&) = delete;
  InCallback& operator=(const InCallback&) = delete;

 private:
  const Watching::State* previous_;
};

void print_error(const RuntimeError& error) {
  const std::string line = "varnel: " + varnel_text::display_string(error) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

Watching start_watching(Config config, std::function<void(const Event&)> on_event,
                        WatchOptions options) {
  auto state = std::make_shared<Watching::State>();
  state->config = std::move(config);
  // The callbacks hold the state by a plain pointer: the state outlives the run (the thread
  // holds it), and a shared pointer inside the state's own configuration would keep it alive
  // forever.
  const Watching::State* const self = state.get();
  state->config.set_file_watcher(options.backend);
  state->config.on_action([self, on_event = std::move(on_event)](Handler handler) {
    const InCallback in_callback(self);
    for (const Event& event : *handler.events) on_event(event);
    return handler;
  });
  auto on_error = options.on_error ? std::move(options.on_error)
                                   : std::function<void(const RuntimeError&)>(print_error);
  state->config.on_error([self, on_error = std::move(on_error)](ErrorHook hook) {
    const InCallback in_callback(self);
    on_error(hook.error);
  });

  const RunOptions run_options{.threads = options.threads, .catch_signals = false};
  std::thread thread([state, run_options] {
    RunResult ended = run(state->config, state->stop.get_token(), run_options);
    std::lock_guard lock(state->mutex);
    state->result.emplace(std::move(ended));
  });
  return Watching(std::move(state), std::move(thread));
}

Watching& Watching::operator=(Watching&& other) noexcept {
  if (this != &other) {
    finish();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Watching::~Watching() { finish(); }

void Watching::stop() noexcept {
  if (state_) state_->stop.request_stop();
}

std::optional<RunResult> Watching::join() {
  if (!state_) return std::nullopt;
  if (thread_.joinable()) {
    if (running_callback_of == state_.get()) {
      stop();
      return std::nullopt;
    }
    thread_.join();
  }
  std::lock_guard lock(state_->mutex);
  return state_->result;
}

Config& Watching::config() noexcept { return state_->config; }

void Watching::finish() noexcept {
  if (!state_) return;
  stop();
  if (thread_.joinable()) {
    if (running_callback_of == state_.get()) {
      // The thread holds the state; it ends once the callback that destroys this returns.
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  state_.reset();
}

}  // namespace varnel
