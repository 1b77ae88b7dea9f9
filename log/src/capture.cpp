/*
 * Keeps log records in memory so that tests can inspect them while other threads may still be
 * logging. Writers append under the mutex, and readers get copies made under the same mutex, so a
 * returned list stays usable after later writes or clear(). ScopedCapture ties the installation of
 * such a sink to a scope.
 */
#include "varnel_log/capture.hpp"

namespace varnel_log {

std::optional<std::string> CapturedRecord::field(std::string_view name) const {
  // If a name occurs twice, the first field wins.
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

void CaptureSink::write(const Record& record) {
  // A Record holds only views and a reference, so the text is copied into owned strings. This
  // happens before the lock is taken, which keeps the locked section short.
  CapturedRecord captured{record.level, std::string(record.target), std::string(record.message), {}};
  for (const Field& field : record.fields) {
    captured.fields.emplace_back(std::string(field.name), field.value);
  }
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(captured));
}

std::vector<CapturedRecord> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<CapturedRecord> CaptureSink::find(std::string_view message,
                                              std::string_view target) const {
  std::vector<CapturedRecord> found;
  std::lock_guard lock(mutex_);
  for (const CapturedRecord& record : records_) {
    // An empty target matches records of every target.
    if (record.message == message && (target.empty() || record.target == target)) {
      found.push_back(record);
    }
  }
  return found;
}

bool CaptureSink::contains(std::string_view message, std::string_view target) const {
  return !find(message, target).empty();
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()) { set_sink(sink_); }

ScopedCapture::~ScopedCapture() { set_sink(nullptr); }

}  // namespace varnel_log
