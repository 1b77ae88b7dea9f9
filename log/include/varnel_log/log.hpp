#pragma once
// A small structured log facade: levels, targets and named fields.
//
//   VARNEL_LOG(Debug, "varnel::config", "Config: pathset", varnel_log::debug("pathset", paths));
//   VARNEL_LOG_TEXT(Trace, "ostrel::inotify", "adding inotify watch: " + path.string());
//
// With no sink installed a call costs one relaxed atomic load: the field expressions and the
// text are not evaluated, so nothing is rendered or allocated.
#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varnel_text/debug.hpp"

namespace varnel_log {

enum class Level { Trace, Debug, Info, Warn, Error };
std::string_view name(Level level);  // "TRACE", "DEBUG", ...

struct Field {
  std::string_view name;
  std::string value;  // already rendered
};

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  const std::vector<Field>& fields;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Lets a sink skip the rendering of records it does not want.
  virtual bool enabled(Level level, std::string_view target) const {
    (void)level;
    (void)target;
    return true;
  }
  virtual void write(const Record& record) = 0;
};

// Installs the process-wide sink (replacing any other); nullptr removes it.
void set_sink(std::shared_ptr<Sink> sink);

// A field holding the debug rendering of a value.
template <class T>
Field debug(std::string_view name, const T& value) {
  return Field{name, varnel_text::debug_string(value)};
}
// A field holding the display rendering of a value.
template <class T>
Field display(std::string_view name, const T& value) {
  return Field{name, varnel_text::display_string(value)};
}

namespace detail {
extern std::atomic<bool> sink_installed;
inline bool active() noexcept { return sink_installed.load(std::memory_order_relaxed); }
bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::vector<Field> fields);
}  // namespace detail

}  // namespace varnel_log

#define VARNEL_LOG(level, target, message, ...)                                          \
  do {                                                                                   \
    if (::varnel_log::detail::active() &&                                                \
        ::varnel_log::detail::enabled(::varnel_log::Level::level, (target))) {          \
      ::varnel_log::detail::emit(::varnel_log::Level::level, (target), (message),        \
                                 std::vector<::varnel_log::Field>{__VA_ARGS__});         \
    }                                                                                    \
  } while (false)

// The simpler facade of the notification backend: the level is an argument, the message is
// built text, and there are no fields.
#define VARNEL_LOG_TEXT(level_value, target, text)                                       \
  do {                                                                                   \
    if (::varnel_log::detail::active() &&                                                \
        ::varnel_log::detail::enabled((level_value), (target))) {                        \
      ::varnel_log::detail::emit((level_value), (target), (text), {});                   \
    }                                                                                    \
  } while (false)
