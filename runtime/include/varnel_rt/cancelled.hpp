#pragma once
// Thrown by every wait of a task whose abort was requested. It unwinds the coroutine as if the
// task had been dropped; code must let it pass (catching it only to clean up and rethrow).
#include <exception>

namespace varnel_rt {

class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "task was cancelled"; }
};

}  // namespace varnel_rt
