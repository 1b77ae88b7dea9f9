#include "varnel_supervisor/flag.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "varnel_text/debug.hpp"

namespace varnel_supervisor {

struct Flag::State {
  std::atomic<bool> set{false};
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<varnel_rt::NotifyOne>>> wakers;

  void unregister(std::uint64_t id) {
    std::lock_guard lock(mutex);
    std::erase_if(wakers, [id](const auto& entry) { return entry.first == id; });
  }
};

Flag::Flag(bool initial) : state_(std::make_shared<State>()) {
  state_->set.store(initial, std::memory_order_relaxed);
}

bool Flag::raised() const noexcept { return state_->set.load(std::memory_order_relaxed); }

void Flag::raise() const {
  // Store before taking the waker list: a waiter that registers after we took the list sees
  // the flag raised on its second read (the mutex orders the two).
  state_->set.store(true, std::memory_order_release);
  std::vector<std::pair<std::uint64_t, std::shared_ptr<varnel_rt::NotifyOne>>> wakers;
  {
    std::lock_guard lock(state_->mutex);
    wakers.swap(state_->wakers);
  }
  // Notify outside the lock: a woken waiter may unregister right away.
  for (auto& [id, waker] : wakers) waker->notify_one();
}

Flag::Registration Flag::register_waker(std::shared_ptr<varnel_rt::NotifyOne> waker) const {
  std::lock_guard lock(state_->mutex);
  const auto id = state_->next_id++;
  state_->wakers.emplace_back(id, std::move(waker));
  return Registration(state_, id);
}

varnel_rt::Task<void> Flag::wait() const {
  if (raised()) co_return;
  auto waker = std::make_shared<varnel_rt::NotifyOne>();
  auto registration = register_waker(waker);
  if (raised()) co_return;
  // NotifyOne keeps the permit when the raise comes before we start waiting.
  co_await waker->notified();
}

Flag::Registration::Registration(std::shared_ptr<State> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

Flag::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {}

Flag::Registration& Flag::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

Flag::Registration::~Registration() { release(); }

void Flag::Registration::release() noexcept {
  if (!state_) return;
  state_->unregister(id_);
  state_.reset();
}

void render_debug(std::string& out, const Flag& flag) {
  varnel_text::RecordWriter(out, "Flag").field("raised", flag.raised()).finish();
}

}  // namespace varnel_supervisor
