#pragma once
// The library's own, platform-neutral name for a process signal.
//
//   Signal::Interrupt, Signal::Terminate, ..., Signal::custom(10)
//
// Custom carries an operating-system number and is never equal to a named signal, even when the
// number is that signal's number (Signal::custom(2) != Signal::Interrupt).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_signals {

class Signal {
 public:
  enum class Kind : std::uint8_t { Hangup, ForceStop, Interrupt, Quit, Terminate, User1, User2, Custom };

  static const Signal Hangup;     // SIGHUP
  static const Signal ForceStop;  // a forced stop
  static const Signal Interrupt;  // SIGINT
  static const Signal Quit;       // SIGQUIT
  static const Signal Terminate;  // SIGTERM
  static const Signal User1;      // SIGUSR1
  static const Signal User2;      // SIGUSR2
  static constexpr Signal custom(std::int32_t number) { return Signal(Kind::Custom, number); }

  constexpr Kind kind() const noexcept { return kind_; }
  // The number of a Custom signal; absent for the named ones.
  constexpr std::optional<std::int32_t> custom_number() const noexcept {
    if (kind_ == Kind::Custom) return number_;
    return std::nullopt;
  }

  friend constexpr bool operator==(const Signal&, const Signal&) = default;

 private:
  constexpr Signal(Kind kind, std::int32_t number) : kind_(kind), number_(number) {}
  Kind kind_;
  std::int32_t number_;  // 0 for named signals, so defaulted equality holds
};

inline constexpr Signal Signal::Hangup{Kind::Hangup, 0};
inline constexpr Signal Signal::ForceStop{Kind::ForceStop, 0};
inline constexpr Signal Signal::Interrupt{Kind::Interrupt, 0};
inline constexpr Signal Signal::Quit{Kind::Quit, 0};
inline constexpr Signal Signal::Terminate{Kind::Terminate, 0};
inline constexpr Signal Signal::User1{Kind::User1, 0};
inline constexpr Signal Signal::User2{Kind::User2, 0};

// "Hangup", "ForceStop", ..., "Custom"
std::string_view name(Signal::Kind kind);
// Interrupt, Custom(10), Custom(-1)
void render_debug(std::string& out, const Signal& signal);

}  // namespace varnel_signals

template <>
struct std::hash<varnel_signals::Signal> {
  std::size_t operator()(const varnel_signals::Signal& signal) const noexcept {
    const auto number = signal.custom_number().value_or(0);
    return std::hash<std::int64_t>()((static_cast<std::int64_t>(signal.kind()) << 32) ^
                                     static_cast<std::uint32_t>(number));
  }
};
