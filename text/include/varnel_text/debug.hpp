#pragma once
// One-line debug renderings.
//
// `debug_append(out, value)` appends the rendering of a value:
//   bool            true / false
//   integers        decimal
//   strings         quoted with escapes (append_quoted_str)
//   paths           quoted with path escapes (append_quoted_path)
//   durations       1.5s, 250ms, ...
//   optional        Some(v) / None
//   maps            {k: v, k: v}
//   other ranges    [a, b]
//   anything else   the ADL function `render_debug(std::string&, const T&)` of its namespace.
//
// Records and variants are written with RecordWriter and TupleWriter:
//   RecordWriter(out, "Config").field("poll_interval", p).field("compare_contents", c).finish();
//     -> Config { poll_interval: Some(30s), compare_contents: false }
//   TupleWriter(out, "Modify").field(kind).finish();   -> Modify(Data(Any))
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>

#include "varnel_text/escape.hpp"

namespace varnel_text {

void append_integer(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_duration : std::false_type {};
template <class R, class P>
struct is_duration<std::chrono::duration<R, P>> : std::true_type {};
template <class T>
concept map_like = std::ranges::range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};
}  // namespace detail

template <class T>
void debug_append(std::string& out, const T& value);

template <class T>
std::string debug_string(const T& value) {
  std::string out;
  debug_append(out, value);
  return out;
}

// `render_display(std::string&, const T&)` found by ADL; strings and numbers display plainly.
template <class T>
void display_append(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    append_integer(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    append_unsigned(out, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    out += value.native();
  } else {
    render_display(out, value);
  }
}

template <class T>
std::string display_string(const T& value) {
  std::string out;
  display_append(out, value);
  return out;
}

// Writes `Name { a: 1, b: 2 }`; a record without fields is written as just `Name`.
class RecordWriter {
 public:
  RecordWriter(std::string& out, std::string_view name) : out_(out) { out_ += name; }

  template <class T>
  RecordWriter& field(std::string_view name, const T& value) {
    begin_field(name);
    debug_append(out_, value);
    return *this;
  }
  // A field whose rendering is already text.
  RecordWriter& field_rendered(std::string_view name, std::string_view rendered) {
    begin_field(name);
    out_ += rendered;
    return *this;
  }
  void finish() {
    if (has_fields_) out_ += " }";
  }
  // Marks a rendering that leaves fields out: `Name { a: 1, .. }`.
  void finish_non_exhaustive() { out_ += has_fields_ ? ", .. }" : " { .. }"; }

 private:
  void begin_field(std::string_view name) {
    out_ += has_fields_ ? ", " : " { ";
    has_fields_ = true;
    out_ += name;
    out_ += ": ";
  }
  std::string& out_;
  bool has_fields_ = false;
};

// Writes `Name(a, b)`; without fields just `Name`.
class TupleWriter {
 public:
  TupleWriter(std::string& out, std::string_view name) : out_(out) { out_ += name; }

  template <class T>
  TupleWriter& field(const T& value) {
    out_ += has_fields_ ? ", " : "(";
    has_fields_ = true;
    debug_append(out_, value);
    return *this;
  }
  TupleWriter& field_rendered(std::string_view rendered) {
    out_ += has_fields_ ? ", " : "(";
    has_fields_ = true;
    out_ += rendered;
    return *this;
  }
  void finish() {
    if (has_fields_) out_ += ')';
  }

 private:
  std::string& out_;
  bool has_fields_ = false;
};

template <class T>
void debug_append(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    // Characters are numbers here; text goes through the string overloads.
    append_integer(out, value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    append_integer(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    append_unsigned(out, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    append_quoted_str(out, std::string_view(value));
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    append_quoted_path(out, value.native());
  } else if constexpr (detail::is_duration<T>::value) {
    append_duration(out, std::chrono::duration_cast<std::chrono::nanoseconds>(value));
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) {
      out += "Some(";
      debug_append(out, *value);
      out += ')';
    } else {
      out += "None";
    }
  } else if constexpr (detail::map_like<T>) {
    out += '{';
    bool first = true;
    for (const auto& [key, mapped] : value) {
      if (!first) out += ", ";
      first = false;
      debug_append(out, key);
      out += ": ";
      debug_append(out, mapped);
    }
    out += '}';
  } else if constexpr (std::ranges::range<T>) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      debug_append(out, item);
    }
    out += ']';
  } else {
    render_debug(out, value);
  }
}

}  // namespace varnel_text
