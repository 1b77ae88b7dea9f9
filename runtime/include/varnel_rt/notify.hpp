#pragma once
// Notifications between tasks.
//
// Notify wakes every task registered at the moment of notify_waiters() and stores nothing: a
// notification with nobody registered is gone. Register before checking the condition you wait
// for, then wait, so a notification in between is not lost:
//
//   auto notified = notify->register_wait();
//   if (!condition()) co_await notified.wait();
//
// NotifyOne keeps a single permit: notify_one() wakes one waiting task, or stores the permit for
// the next notified() if nobody waits.
#include <cstdint>
#include <memory>
#include <string>

#include "varnel_rt/detail/wait.hpp"
#include "varnel_rt/task.hpp"

namespace varnel_rt {

namespace detail {
class NotifyState : public SyncState {
 public:
  std::uint64_t generation = 0;  // counts notify_waiters() calls
  WaitList waiters;
};
class NotifyOneState : public SyncState {
 public:
  bool permit = false;
  WaitList waiters;
};
}  // namespace detail

class Notified;

class Notify {
 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_waiters();
  Notified register_wait() const;

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

// One registration with a Notify. It stays valid if the Notify goes away (it then never fires).
class [[nodiscard]] Notified {
 public:
  // Returns once a notify_waiters() has happened since registration. Cancellable.
  Task<void> wait() const;
  bool is_notified() const;

 private:
  friend class Notify;
  Notified(std::shared_ptr<detail::NotifyState> state, std::uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}
  std::shared_ptr<detail::NotifyState> state_;
  std::uint64_t generation_;
};

// Notified { notified: false }
void render_debug(std::string& out, const Notified& notified);

class NotifyOne {
 public:
  NotifyOne();
  NotifyOne(const NotifyOne&) = delete;
  NotifyOne& operator=(const NotifyOne&) = delete;

  void notify_one();
  // Takes the permit, waiting for one if none is stored. Cancellable; a cancelled wait takes
  // nothing.
  Task<void> notified() const;

 private:
  std::shared_ptr<detail::NotifyOneState> state_;
};

}  // namespace varnel_rt
