/*
 * Starts a program with its standard input and output on pipes and follows it until it is reaped.
 * Output flows from the pipe into pending_, is cut into lines there, and ends up in lines_.
 * Waiting for a line and waiting for the exit share that path, so lines read by one are not seen
 * again by the other. Both take an absolute deadline, which poll receives as the time left.
 */
#include "example_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace varnel_examples {
namespace {

[[noreturn]] void fail_with_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Rounds up, so 0.4 ms left becomes 1 and poll does not time out before the deadline.
// wait_for_exit relies on this when it compares the clock with the deadline.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ExampleProcess::ExampleProcess(const std::filesystem::path& binary,
                               const std::vector<std::string>& arguments) {
  int input[2];
  int output[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; a child holding the write end of
  // its own input would never see it end. The dup2 copies do not inherit the flag.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) fail_with_errno("pipe2");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

  std::vector<std::string> words{binary.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  stdin_fd_ = input[1];
  stdout_fd_ = output[0];
  // posix_spawn returns its error number, so it is put into errno for the helper.
  if (spawned != 0) {
    errno = spawned;
    reaped_ = true;
    fail_with_errno("posix_spawn");
  }
}

ExampleProcess::~ExampleProcess() {
  if (!reaped_) kill_and_reap();
  close_stdin();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

bool ExampleProcess::read_more(Clock::time_point deadline) {
  for (;;) {
    pollfd entry{stdout_fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
    if (ready == 0) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail_with_errno("poll");
    }
    char buffer[4096];
    const ssize_t count = ::read(stdout_fd_, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail_with_errno("read");
    }
    if (count == 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(count));
    return true;
  }
}

std::optional<std::string> ExampleProcess::wait_for_line(
    const std::function<bool(const std::string&)>& wanted, Clock::time_point deadline) {
  for (;;) {
    // With "a\nb" pending, "a" becomes a line and "b" stays until its newline arrives. Lines after
    // a match also stay pending for the next call.
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      lines_.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
      if (wanted(lines_.back())) return lines_.back();
    }
    if (!read_more(deadline)) return std::nullopt;
  }
}

void ExampleProcess::send_signal(int signal) const { ::kill(pid_, signal); }

void ExampleProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::optional<int> ExampleProcess::wait_for_exit(Clock::time_point deadline) {
  // Nothing matches, so this drains the output into lines_.
  wait_for_line([](const std::string&) { return false; }, deadline);
  // An empty result means either deadline or end of output; the clock tells which.
  if (Clock::now() >= deadline) {
    kill_and_reap();
    return std::nullopt;
  }
  int status = 0;
  // The output has ended, so the program is exiting; the wait is short.
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) fail_with_errno("waitpid");
  }
  reaped_ = true;
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void ExampleProcess::kill_and_reap() {
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

}  // namespace varnel_examples
