#pragma once
// `AlternativeOf<A, std::variant<...>>`: A (after removing cv and references) is exactly one of
// the variant's alternatives. Tagged wrappers use it for their converting constructors, so that
// only the alternative structs convert implicitly: std::variant's own converting constructor
// would also accept values that brace-initialise an alternative's first field (a string into a
// record whose first field is a string_view, say), which picks variants by accident.
#include <type_traits>
#include <variant>

namespace ostrel_types {

namespace detail {
template <class A, class Variant>
struct is_alternative_of : std::false_type {};
template <class A, class... Alternatives>
struct is_alternative_of<A, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<A, Alternatives> || ...)> {};
}  // namespace detail

template <class A, class Variant>
concept AlternativeOf = detail::is_alternative_of<std::remove_cvref_t<A>, Variant>::value;

}  // namespace ostrel_types
