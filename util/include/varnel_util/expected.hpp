/*
 * Carries either a result or an error in the return value. A function returns a plain value for
 * success or wraps the error with unexpected(), and both convert implicitly to Expected. Callers
 * test has_value() before they read value() or error(), since reading the wrong side breaks a
 * precondition. The void form stores just an optional error, whose absence means success.
 */
#pragma once
// A value or an error. Fallible operations across the project return this instead of throwing.
#include <cassert>
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace varnel_util {

// Marks a value as an error, so that Expected can tell the two apart even when T and E are the
// same type.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }
  const E& error() const& { return error_; }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Builds the error alternative: `return unexpected(Error::watch_not_found());`
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  // The decayed type makes Unexpected own its error: an lvalue argument is copied, an rvalue
  // moved.
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// A value with no content; two of them compare equal.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  // Default construction means success with a value-initialised T: an Expected<int, E> starts out
  // holding 0.
  Expected()
    requires std::is_default_constructible_v<T>
      : storage_(std::in_place_index<0>) {}
  // Leaves Expected and Unexpected<E> to the other constructors; otherwise a T that can be built
  // from anything would swallow them as a value.
  template <class U = T>
    requires std::is_constructible_v<T, U&&> &&
             (!std::is_same_v<std::remove_cvref_t<U>, Expected>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>)
  Expected(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  // The error type may differ as long as E can be built from it, for example a const char* for a
  // std::string.
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Expected(Unexpected<G> error) : storage_(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const noexcept { return storage_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // The alternatives are read by index, which stays unambiguous when T and E are the same type.
  T& value() & { assert(has_value()); return std::get<0>(storage_); }
  const T& value() const& { assert(has_value()); return std::get<0>(storage_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(storage_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // Inside the function *this is an lvalue, so the move is needed to pick the && overload of
  // value().
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(storage_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(storage_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(storage_)); }

 private:
  std::variant<T, E> storage_;
};

// Success without a value.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // An empty error_ is success, so a default-constructed object reports success.
  Expected() = default;
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Expected(Unexpected<G> error) : error_(std::in_place, std::move(error).error()) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const { assert(has_value()); }

  // The caller must know that an error is present: dereferencing an empty optional is undefined
  // once NDEBUG removes the assert.
  E& error() & { assert(!has_value()); return *error_; }
  const E& error() const& { assert(!has_value()); return *error_; }
  E&& error() && { assert(!has_value()); return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace varnel_util
