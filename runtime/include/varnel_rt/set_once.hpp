#pragma once
// A cell that can be written once and read from any thread.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "varnel_text/debug.hpp"

namespace varnel_rt {

template <class T>
class SetOnce {
 public:
  SetOnce() = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  // Stores `value` when the cell is empty; otherwise gives it back untouched.
  std::optional<T> set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return std::optional<T>(std::move(value));
    value_.emplace(std::move(value));
    return std::nullopt;
  }

  bool is_set() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

  // The stored value, if any; the address stays valid while the cell lives and is not taken.
  const T* get() const {
    std::lock_guard lock(mutex_);
    return value_ ? &*value_ : nullptr;
  }

  // Moves the value out, leaving the cell empty.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

  // SetOnce(Some(...)) / SetOnce(None)
  friend void render_debug(std::string& out, const SetOnce& cell) {
    std::lock_guard lock(cell.mutex_);
    varnel_text::TupleWriter(out, "SetOnce").field(cell.value_).finish();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace varnel_rt
