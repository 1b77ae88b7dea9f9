#include "varnel_log/log.hpp"

#include <mutex>

namespace varnel_log {
namespace detail {

std::atomic<bool> sink_installed{false};

namespace {
// The sink is read only after the relaxed flag said one is installed; the mutex orders the
// pointer itself. Records are rare when a sink is installed for tests or diagnostics.
std::mutex sink_mutex;
std::shared_ptr<Sink> current_sink;

std::shared_ptr<Sink> sink() {
  std::lock_guard lock(sink_mutex);
  return current_sink;
}
}  // namespace

bool enabled(Level level, std::string_view target) {
  auto installed = sink();
  return installed && installed->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::vector<Field> fields) {
  // The sink may have been removed since enabled(); a record then goes nowhere.
  if (auto installed = sink()) installed->write(Record{level, target, message, fields});
}

}  // namespace detail

std::string_view name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "TRACE";
}

void set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(detail::sink_mutex);
  detail::current_sink = std::move(sink);
  detail::sink_installed.store(detail::current_sink != nullptr, std::memory_order_relaxed);
}

}  // namespace varnel_log
