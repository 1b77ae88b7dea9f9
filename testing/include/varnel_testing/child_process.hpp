#pragma once
// A program run by a test the way a user runs it: one of its output streams is a pipe read here
// line by line, the test sends it signals and waits for its end. A program still running when
// this object goes away is killed and reaped.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_testing {

using Clock = std::chrono::steady_clock;

// How a program ended.
struct ExitStatus {
  bool exited = false;  // false: killed by a signal
  int code = -1;        // exit code, or the signal number when killed
};
// "exit status 0", "killed by signal 6 (Aborted)".
std::string describe(const ExitStatus& status);
// The same, or "still running at the deadline" for nothing.
std::string describe(const std::optional<ExitStatus>& status);

enum class ChildOutput {
  // Standard output is read here; standard error is inherited, so it shows in the test log.
  Stdout,
  // Standard error is read here; standard output goes to /dev/null.
  Stderr,
};

struct ChildOptions {
  // The program and its arguments; the first word is the file run (no PATH search).
  std::vector<std::string> command;
  // Empty: the test's own working directory.
  std::filesystem::path working_dir;
  ChildOutput output = ChildOutput::Stdout;
  // True: standard input is a pipe that close_stdin() ends. False: /dev/null.
  bool stdin_pipe = false;
};

// The program starts with only its three standard streams open, an empty signal mask and every
// signal at its default action: what the test runner leaks (descriptors, a blocked or ignored
// signal) would otherwise change exactly what the tests look at.
class ChildProcess {
 public:
  explicit ChildProcess(ChildOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next complete line (without its "\n"), or nothing at the deadline or at the end of the
  // output. An unterminated last line counts once the output has ended.
  std::optional<std::string> next_line(Clock::time_point deadline);
  // Reads lines until one satisfies `wanted` (returned) or the deadline passes or the output
  // ends (nothing). Every line read, the matching one included, is kept in `lines()`.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& wanted,
                                           Clock::time_point deadline);
  std::optional<std::string> wait_for_exact_line(std::string_view line, Clock::time_point deadline);
  // Every line read so far, in order.
  const std::vector<std::string>& lines() const { return lines_; }

  // The program has exited (whether or not it was reaped).
  bool has_ended() const;
  void send_signal(int signal) const;
  // Ends the program's standard input (with `stdin_pipe`).
  void close_stdin();

  // Reads the output to its end and waits for the program to end. Nothing when it is still
  // running at the deadline (it is then killed).
  std::optional<ExitStatus> wait_for_exit(Clock::time_point deadline);

 private:
  bool fill_buffer(Clock::time_point deadline);
  void kill_and_reap();

  pid_t pid_ = -1;
  int output_fd_ = -1;
  int stdin_fd_ = -1;
  int pid_fd_ = -1;
  bool output_ended_ = false;
  bool reaped_ = false;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace varnel_testing
