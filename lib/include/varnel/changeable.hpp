#pragma once
// Shared, replaceable cells for live settings. Copies of a handle share one value; the value is
// replaced whole and readers get copies, so nobody ever sees a half-made change.
//
// Each cell has its own reader-writer lock, held only while the value is copied or stored.
// A std::shared_mutex has no poisoned state of its own; the cell keeps one: an exception that
// escapes while the lock is held (a copy or a store that throws) marks the cell, and every
// later operation on it aborts, because the value may be half-written.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "varnel/detail/type_name.hpp"
#include "varnel_text/debug.hpp"
#include "varnel_util/broken_invariant.hpp"

namespace varnel {

inline constexpr std::string_view kReadPoisoned = "handler lock poisoned";
inline constexpr std::string_view kWritePoisoned = "changeable lock poisoned";

template <class T>
class Changeable {
 public:
  Changeable() : Changeable(T{}) {}
  explicit Changeable(T value) : cell_(std::make_shared<Cell>(std::move(value))) {}

  // A snapshot of the current value.
  T get() const {
    std::shared_lock lock(cell_->lock);
    if (cell_->poisoned.load(std::memory_order_relaxed)) varnel_util::broken_invariant(kReadPoisoned);
    try {
      return cell_->value;
    } catch (...) {
      cell_->poisoned.store(true, std::memory_order_relaxed);
      throw;
    }
  }

  // Stores `value`; the previous value is destroyed after the lock is released, so its
  // destructor never runs under the lock.
  void replace(T value) {
    {
      std::unique_lock lock(cell_->lock);
      if (cell_->poisoned.load(std::memory_order_relaxed)) varnel_util::broken_invariant(kWritePoisoned);
      try {
        std::swap(cell_->value, value);
      } catch (...) {
        cell_->poisoned.store(true, std::memory_order_relaxed);
        throw;
      }
    }
  }

  // Changeable { inner type: "bool", .. }
  friend void render_debug(std::string& out, const Changeable&) {
    varnel_text::RecordWriter(out, "Changeable")
        .field("inner type", detail::type_name<T>())
        .finish_non_exhaustive();
  }

 private:
  struct Cell {
    explicit Cell(T initial) : value(std::move(initial)) {}
    std::shared_mutex lock;
    std::atomic<bool> poisoned{false};
    T value;
  };
  std::shared_ptr<Cell> cell_;
};

// A cell holding a shared, thread-safe callable from T to U.
template <class T, class U>
class ChangeableFn {
 public:
  using Function = std::function<U(T)>;

  // Discards its argument and returns U's default value (does nothing for void).
  ChangeableFn() : ChangeableFn([](T) { return U(); }) {}
  template <class F>
    requires std::is_invocable_r_v<U, F&, T>
  explicit ChangeableFn(F callable)
      : cell_(std::make_shared<const Function>(std::move(callable))) {}

  template <class F>
    requires std::is_invocable_r_v<U, F&, T>
  void replace(F callable) {
    cell_.replace(std::make_shared<const Function>(std::move(callable)));
  }

  // Calls the current callable without holding the lock, so it may replace this very cell;
  // the replacement is used from the next call on.
  U call(T argument) const {
    const std::shared_ptr<const Function> callable = cell_.get();
    return (*callable)(std::move(argument));
  }

  // ChangeableFn { payload type: "...", return type: "...", .. }
  friend void render_debug(std::string& out, const ChangeableFn&) {
    varnel_text::RecordWriter(out, "ChangeableFn")
        .field("payload type", detail::type_name<T>())
        .field("return type", detail::type_name<U>())
        .finish_non_exhaustive();
  }

 private:
  Changeable<std::shared_ptr<const Function>> cell_;
};

}  // namespace varnel
