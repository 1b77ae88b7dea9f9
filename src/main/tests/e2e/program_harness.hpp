#pragma once
// Runs the real varnel program in a scratch directory and talks to it the way a user would:
// a "paths.txt" in its working directory, signals, and the lines it writes to standard error.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnel_testing/temp_dir.hpp"

namespace varnel_e2e {

using Clock = std::chrono::steady_clock;

// Generous: the machine running the tests may be heavily loaded.
inline constexpr std::chrono::seconds kPatience{30};

// A scratch directory, removed with everything in it at the end of the test.
using varnel_testing::TempDir;

// How the program ended.
struct ExitStatus {
  bool exited = false;  // false: killed by a signal
  int code = -1;        // exit code, or the signal number when killed
};
std::string describe(const ExitStatus& status);

// One run of the program. Standard input is /dev/null, standard error is a pipe read here.
// A program still running when this object goes away is killed and reaped. `wrapper`, when
// given, is a command that runs first and execs the program, which it gets as its last argument
// (a shell that lowers a limit, a new user namespace); the process stays the same.
class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& binary, const std::filesystem::path& working_dir,
                 const std::vector<std::string>& wrapper = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }

  // The next complete line (without its "\n"), or nothing at the deadline or at end of output.
  std::optional<std::string> next_line(Clock::time_point deadline);
  // Reads lines until one satisfies `wanted` (returned) or the deadline passes (nothing).
  // Every line read, the matching one included, is kept in `lines()`.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& wanted,
                                           Clock::time_point deadline);
  std::optional<std::string> wait_for_exact_line(std::string_view line, Clock::time_point deadline);
  // Every line read so far, in order.
  const std::vector<std::string>& lines() const { return lines_; }

  // True once the program catches every one of these signals (it has installed its handlers,
  // so a delivery becomes an event instead of ending the process).
  bool catches_signals(const std::vector<int>& signals) const;
  // Waits until the program catches these signals; false at the deadline, or at once when the
  // program has ended.
  bool wait_until_catching(const std::vector<int>& signals, Clock::time_point deadline) const;
  // Waits until the program's main thread blocks these signals; false at the deadline, or at
  // once when the program has ended.
  bool wait_until_blocking(const std::vector<int>& signals, Clock::time_point deadline) const;
  // The program has exited (whether or not it was reaped).
  bool has_ended() const;
  void send_signal(int signal) const;

  // Reads the remaining output to its end and waits for the program to end. Nothing when it is
  // still running at the deadline (it is then killed).
  std::optional<ExitStatus> wait_for_exit(Clock::time_point deadline);

 private:
  bool fill_buffer(Clock::time_point deadline);
  void kill_and_reap();

  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  int pid_fd_ = -1;
  bool output_ended_ = false;
  bool reaped_ = false;
  std::string pending_;
  std::vector<std::string> lines_;
};

// The six signals the program turns into events.
std::vector<int> handled_signals();

// A wrapper (see RunningProgram) that runs `setup` in a shell first, e.g. "ulimit -n 64".
std::vector<std::string> after_shell_setup(const std::string& setup);
// The same inside a user namespace of its own, where the setup may lower the namespace's own
// inotify limits (/proc/sys/user/max_inotify_*) without touching the machine's. Its user is
// mapped to root, so the program reads and watches what the test creates.
std::vector<std::string> in_user_namespace(const std::string& setup);
// Whether this machine lets a test create a user namespace.
bool user_namespaces_available();

}  // namespace varnel_e2e
