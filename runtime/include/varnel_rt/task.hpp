#pragma once
// Task<T>: a lazy coroutine. Nothing runs until it is awaited (or spawned); `co_await task` runs
// the child inline and yields its value or rethrows its exception.
//
// Hazard: resuming the parent from the child's final suspend through symmetric transfer is only
// a tail call when the compiler optimises it (g++ does not below -O2). A loop awaiting children
// that finish without suspending would then grow the stack by one frame per child until it
// overflows. So the awaiter resumes the child itself and, when the child finished before
// returning, simply carries on; the `ready` flag decides which side resumes the parent.
#include <atomic>
#include <cassert>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace varnel_rt {

template <class T = void>
class Task;

namespace detail {

// Resumes whoever awaited the finished coroutine once that side has suspended; a coroutine
// nobody awaits just stops. If the awaiter is still inside its await_suspend (the child finished
// without ever suspending), the awaiter sees `ready` set and continues by itself.
struct ResumeContinuation {
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) const noexcept {
    auto& promise = self.promise();
    const bool awaiter_suspended = promise.ready.exchange(true, std::memory_order_acq_rel);
    if (awaiter_suspended && promise.continuation) return promise.continuation;
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  // Set by whichever comes first: the child reaching its final suspend, or the awaiter
  // suspending after the child returned control to it. The second one resumes the parent.
  std::atomic<bool> ready{false};
  std::exception_ptr error;

  std::suspend_always initial_suspend() const noexcept { return {}; }
  ResumeContinuation final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;

  Task<T> get_return_object() noexcept;
  template <class U = T>
    requires std::is_convertible_v<U&&, T>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() noexcept = default;
  explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(handle_); }

  class [[nodiscard]] Awaiter {
   public:
    explicit Awaiter(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
    bool await_ready() const noexcept {
      assert(handle_ && "awaiting an empty Task");
      return handle_.done();
    }
    bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
      auto& promise = handle_.promise();
      promise.continuation = awaiting;
      handle_.resume();
      // If the child has finished already, continue at once (false: do not suspend); otherwise
      // suspend, and the child's final suspend resumes this coroutine.
      return !promise.ready.exchange(true, std::memory_order_acq_rel);
    }
    T await_resume() { return handle_.promise().take(); }

   private:
    std::coroutine_handle<promise_type> handle_;
  };

  // A task can be awaited once; awaiting a moved-from task is a programming error.
  Awaiter operator co_await() & noexcept { return Awaiter(handle_); }
  Awaiter operator co_await() && noexcept { return Awaiter(handle_); }

  // For the runtime: hands the coroutine over without destroying it.
  std::coroutine_handle<promise_type> release() noexcept { return std::exchange(handle_, {}); }

 private:
  void reset() noexcept {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace detail

}  // namespace varnel_rt
