#include "program_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "varnel_testing/signals.hpp"

extern char** environ;

namespace varnel_e2e {
namespace {

[[noreturn]] void fail_with_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` is readable; false at the deadline. Interruptions are retried.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, milliseconds_until(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) fail_with_errno("poll");
  }
}

// Owns a posix_spawn attribute set or file-action list for the length of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::vector<int> handled_signals() { return {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}; }

std::string describe(const ExitStatus& status) {
  std::ostringstream out;
  if (status.exited) {
    out << "exit status " << status.code;
  } else {
    out << "killed by signal " << status.code << " (" << ::strsignal(status.code) << ")";
  }
  return out.str();
}

std::vector<std::string> after_shell_setup(const std::string& setup) {
  return {"/bin/sh", "-c", setup + " && exec \"$0\""};
}

std::vector<std::string> in_user_namespace(const std::string& setup) {
  std::vector<std::string> wrapper = {"/usr/bin/unshare", "--user", "--map-root-user"};
  for (auto& part : after_shell_setup(setup)) wrapper.push_back(std::move(part));
  return wrapper;
}

bool user_namespaces_available() {
  TempDir dir;
  RunningProgram probe("/bin/true", dir.path(), in_user_namespace("true"));
  const auto status = probe.wait_for_exit(Clock::now() + kPatience);
  return status && status->exited && status->code == 0;
}

RunningProgram::RunningProgram(const std::filesystem::path& binary,
                               const std::filesystem::path& working_dir,
                               const std::vector<std::string>& wrapper) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail_with_errno("pipe2");
  stderr_fd_ = pipe_fds[0];

  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  // The duplicate on fd 2 loses O_CLOEXEC; the pipe's own descriptors close at exec.
  ::posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 2);
  ::posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());
  // Only the three standard streams: descriptors that the test runner leaks would count against
  // a lowered descriptor limit and make such a run depend on where it was started.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The test runner's signal mask and dispositions must not leak into the program: a blocked
  // or ignored signal would hide exactly what the tests look at.
  sigset_t empty;
  sigset_t defaults;
  ::sigemptyset(&empty);
  ::sigfillset(&defaults);
  ::posix_spawnattr_setsigmask(&setup.attributes, &empty);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> command = wrapper;
  command.push_back(binary.string());
  std::vector<char*> argv;
  for (auto& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  int spawned = ::posix_spawn(&pid_, command.front().c_str(), &setup.actions, &setup.attributes,
                              argv.data(), environ);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(stderr_fd_);
    errno = spawned;
    fail_with_errno("posix_spawn");
  }
  // Through syscall(): this glibc's <sys/pidfd.h> declares pidfd_open without C linkage.
  pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pid_fd_ < 0) {
    int saved = errno;
    kill_and_reap();
    errno = saved;
    fail_with_errno("pidfd_open");
  }
}

RunningProgram::~RunningProgram() {
  if (!reaped_) kill_and_reap();
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
  if (pid_fd_ >= 0) ::close(pid_fd_);
}

void RunningProgram::kill_and_reap() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool RunningProgram::fill_buffer(Clock::time_point deadline) {
  if (output_ended_ || !wait_readable(stderr_fd_, deadline)) return false;
  char chunk[4096];
  ssize_t got;
  do {
    got = ::read(stderr_fd_, chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got < 0) fail_with_errno("read");
  if (got == 0) {
    output_ended_ = true;
    return false;
  }
  pending_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> RunningProgram::next_line(Clock::time_point deadline) {
  for (;;) {
    auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      lines_.push_back(line);
      return line;
    }
    if (!fill_buffer(deadline)) {
      // An unterminated last line still counts once the output has ended.
      if (output_ended_ && !pending_.empty()) {
        lines_.push_back(std::exchange(pending_, {}));
        return lines_.back();
      }
      return std::nullopt;
    }
  }
}

std::optional<std::string> RunningProgram::wait_for_line(
    const std::function<bool(const std::string&)>& wanted, Clock::time_point deadline) {
  while (auto line = next_line(deadline)) {
    if (wanted(*line)) return line;
  }
  return std::nullopt;
}

std::optional<std::string> RunningProgram::wait_for_exact_line(std::string_view line,
                                                               Clock::time_point deadline) {
  return wait_for_line([line](const std::string& candidate) { return candidate == line; },
                       deadline);
}

bool RunningProgram::catches_signals(const std::vector<int>& signals) const {
  return varnel_testing::catches_signals(std::to_string(pid_), signals);
}

bool RunningProgram::wait_until_catching(const std::vector<int>& signals,
                                         Clock::time_point deadline) const {
  // The kernel offers no notification for a handler being installed: look again after a short
  // pause until the deadline, or until the program has ended and never will.
  while (!catches_signals(signals)) {
    if (Clock::now() >= deadline || has_ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool RunningProgram::wait_until_blocking(const std::vector<int>& signals,
                                         Clock::time_point deadline) const {
  // As above: the kernel offers no notification for a changed signal mask.
  const std::string status_file = "/proc/" + std::to_string(pid_) + "/status";
  for (;;) {
    std::ifstream status(status_file);
    std::string entry;
    constexpr std::string_view kBlocked = "SigBlk:";
    while (std::getline(status, entry)) {
      if (entry.compare(0, kBlocked.size(), kBlocked) != 0) continue;
      const unsigned long long mask = std::stoull(entry.substr(kBlocked.size()), nullptr, 16);
      bool all = true;
      for (int signal : signals) all = all && (mask & (1ULL << (signal - 1))) != 0;
      if (all) return true;
    }
    if (Clock::now() >= deadline || has_ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool RunningProgram::has_ended() const {
  // The process descriptor turns readable once the process has exited.
  return wait_readable(pid_fd_, Clock::now());
}

void RunningProgram::send_signal(int signal) const {
  if (::kill(pid_, signal) != 0) fail_with_errno("kill");
}

std::optional<ExitStatus> RunningProgram::wait_for_exit(Clock::time_point deadline) {
  while (next_line(deadline)) {
  }
  if (!wait_readable(pid_fd_, deadline)) {
    kill_and_reap();
    return std::nullopt;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) fail_with_errno("waitpid");
  }
  reaped_ = true;
  if (WIFEXITED(status)) return ExitStatus{true, WEXITSTATUS(status)};
  return ExitStatus{false, WTERMSIG(status)};
}

}  // namespace varnel_e2e
