#pragma once
// An ignore marker without a kernel: it records what it is asked and fails when told to.
#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "fanotify/outside_ignore_marks.hpp"

namespace ostrel_test {

class FakeIgnoreMarker final : public ostrel::fanotify::IgnoreMarker {
 public:
  varnel_util::Expected<void, varnel_util::IoError> ignore(
      const ostrel::fanotify::FileKey& directory) override {
    ++mark_calls[directory.handle];
    if (auto failing = fail_marks.find(directory.handle); failing != fail_marks.end()) {
      return varnel_util::unexpected(varnel_util::IoError::from_errno(failing->second));
    }
    marked.insert(directory.handle);
    return {};
  }
  varnel_util::Expected<void, varnel_util::IoError> flush() override {
    ++flushes;
    if (fail_flush) return varnel_util::unexpected(varnel_util::IoError::from_errno(EIO));
    marked.clear();
    return {};
  }

  std::set<std::string> marked;            // handles that carry a mark now
  std::map<std::string, int> mark_calls;   // by handle
  std::map<std::string, int> fail_marks;   // handle -> errno
  int flushes = 0;
  bool fail_flush = false;
};

}  // namespace ostrel_test
