#pragma once
// Whether a thread of this process sleeps in the kernel, read from /proc. A thread blocked on a
// condition variable, a mutex or a read sleeps; tests wait for this to know that a waiter has
// parked before they check that nothing woke it, instead of sleeping and hoping it got there.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace varnel_testing {

// The calling thread's kernel id, for another thread to probe.
inline pid_t current_thread_id() { return ::gettid(); }

// True while thread `tid` of this process sleeps (state S); false while it runs or once it is
// gone.
inline bool is_sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the thread's name, which is in parentheses and may hold spaces.
  const auto name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// Waits until thread `tid` sleeps: false when it ends or `patience` runs out first.
inline bool wait_until_sleeping(pid_t tid, std::chrono::steady_clock::duration patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!is_sleeping(tid)) {
    if (!std::ifstream("/proc/self/task/" + std::to_string(tid) + "/stat")) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace varnel_testing
