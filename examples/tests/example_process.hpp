#pragma once
// One run of an example program: its standard input and output are pipes held here, standard
// error is inherited (it shows in the test log). A program still running when this object goes
// away is killed and reaped.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnel_examples {

using Clock = std::chrono::steady_clock;

class ExampleProcess {
 public:
  ExampleProcess(const std::filesystem::path& binary, const std::vector<std::string>& arguments);
  ~ExampleProcess();
  ExampleProcess(const ExampleProcess&) = delete;
  ExampleProcess& operator=(const ExampleProcess&) = delete;

  // Reads lines until one satisfies `wanted` (returned) or the deadline passes or the output
  // ends (nothing). Every line read is kept in `lines()`.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& wanted,
                                           Clock::time_point deadline);
  const std::vector<std::string>& lines() const { return lines_; }

  void send_signal(int signal) const;
  void close_stdin();

  // Reads the output to its end and reaps the program: its exit code, or nothing when it was
  // killed by a signal or is still running at the deadline (it is then killed).
  std::optional<int> wait_for_exit(Clock::time_point deadline);

 private:
  // Appends what the pipe holds; false at the deadline or at the end of the output.
  bool read_more(Clock::time_point deadline);
  void kill_and_reap();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  bool reaped_ = false;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace varnel_examples
