#pragma once
// A sink that keeps every record, for tests that assert on what was logged.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "varnel_log/log.hpp"

namespace varnel_log {

struct CapturedRecord {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // The rendered value of a field, if the record has it.
  std::optional<std::string> field(std::string_view name) const;
};

class CaptureSink : public Sink {
 public:
  void write(const Record& record) override;
  std::vector<CapturedRecord> records() const;
  // Records whose message equals `message` (and whose target equals `target` when given).
  std::vector<CapturedRecord> find(std::string_view message, std::string_view target = {}) const;
  bool contains(std::string_view message, std::string_view target = {}) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

// Installs a CaptureSink for the lifetime of the guard and removes it afterwards.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CaptureSink& sink() { return *sink_; }
  CaptureSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace varnel_log
