#pragma once
// A raise-once signal shared by copies. Raising is permanent; every task waiting on the flag at
// that moment is woken and resumes on its own executor.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "varnel_rt/notify.hpp"
#include "varnel_rt/task.hpp"

namespace varnel_supervisor {

class Flag {
  struct State;

 public:
  explicit Flag(bool initial = false);

  // Relaxed read: callers that need ordering with the raise go through `wait`.
  bool raised() const noexcept;
  // Marks the flag raised and wakes every registered waker. Safe from any thread.
  void raise() const;
  // Completes once the flag is raised.
  varnel_rt::Task<void> wait() const;

  // Keeps a waker registered on a flag until it is destroyed. A waiter that is cancelled
  // unwinds through this, so a flag that is never raised does not collect dead wakers.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Flag;
    Registration(std::shared_ptr<State> state, std::uint64_t id);
    void release() noexcept;
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // Registers `waker` to be notified when the flag is raised. Register first, then read
  // `raised()` again: a raise between the first read and the registration is otherwise lost.
  Registration register_waker(std::shared_ptr<varnel_rt::NotifyOne> waker) const;

  // Whether two handles share one flag.
  bool same_flag(const Flag& other) const noexcept { return state_ == other.state_; }

 private:
  std::shared_ptr<State> state_;
};

// Flag { raised: false }
void render_debug(std::string& out, const Flag& flag);

}  // namespace varnel_supervisor
