#pragma once
// Tagged values: a class wrapping a std::variant of one struct per alternative.
//
// `AlternativeOf<A, std::variant<...>>`: A (after removing cv and references) is exactly one of
// the variant's alternatives. Tagged wrappers use it for their converting constructors, so that
// only the alternative structs convert implicitly: std::variant's own converting constructor
// would also accept values that brace-initialise an alternative's first field (a string into a
// record whose first field is a string_view, say), which picks variants by accident.
#include <type_traits>
#include <utility>
#include <variant>

namespace varnel_util {

namespace detail {
template <class A, class Variant>
struct is_alternative_of : std::false_type {};
template <class A, class... Alternatives>
struct is_alternative_of<A, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<A, Alternatives> || ...)> {};
}  // namespace detail

template <class A, class Variant>
concept AlternativeOf = detail::is_alternative_of<std::remove_cvref_t<A>, Variant>::value;

// The reader surface every tagged value shares: `value()` for std::visit, `is<Alternative>()` and
// `get_if<Alternative>()`. Equality compares the alternatives (where they can be compared).
template <class... Alternatives>
class TaggedVariant {
 public:
  using Value = std::variant<Alternatives...>;

  constexpr const Value& value() const noexcept { return value_; }
  template <class Alternative>
  constexpr bool is() const noexcept {
    return std::holds_alternative<Alternative>(value_);
  }
  template <class Alternative>
  constexpr const Alternative* get_if() const noexcept {
    return std::get_if<Alternative>(&value_);
  }

  friend constexpr bool operator==(const TaggedVariant&, const TaggedVariant&) = default;

 protected:
  constexpr explicit TaggedVariant(Value value) : value_(std::move(value)) {}

 private:
  Value value_;
};

}  // namespace varnel_util
