#pragma once
// A value behind a mutex that remembers when a holder ended abnormally.
//
// A holder that leaves by an exception (a handler that threw while the lock was held) may have
// left the value half-updated. The lock is then marked broken and every later `lock()` yields
// nothing, so no one works on state that may be inconsistent.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel::poll {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_start_(other.exceptions_at_start_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      // Unwinding past this point means the holder ended abnormally.
      if (owner_ && std::uncaught_exceptions() > exceptions_at_start_) owner_->broken_ = true;
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_start_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The lock, or nothing when an earlier holder ended abnormally.
  std::optional<Lock> lock() {
    Lock held(*this);
    if (broken_) return std::nullopt;
    return std::optional<Lock>(std::move(held));
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;  // written and read only with mutex_ held
  T value_;
};

}  // namespace ostrel::poll
