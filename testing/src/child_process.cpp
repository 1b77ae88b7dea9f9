/*
 * Spawns a program with posix_spawn and follows it through two descriptors: a pipe carrying the
 * chosen output stream and a pidfd that turns readable when the program exits. Bytes from the pipe
 * collect in `pending_`, are cut into lines and end up in `lines_`. Waits take an absolute
 * deadline and go through one poll helper. `reaped_` records that the pid has been waited for and
 * must not be killed or waited for again.
 */
#include "varnel_testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

extern char** environ;

namespace varnel_testing {
namespace {

[[noreturn]] void fail_with_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Rounds up, so 0.3 ms left polls for 1 ms instead of spinning with a timeout of 0. A passed
// deadline gives 0, because a negative timeout would make poll wait forever.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` is readable; false at the deadline. Interruptions are retried.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
    // A hang-up also counts as ready, so the end of the output wakes the reader, whose read then
    // returns 0.
    if (ready > 0) return true;
    if (ready == 0) return false;
    // The next round recomputes the time left, so repeated signals don't stretch the wait beyond
    // the deadline.
    if (errno != EINTR) fail_with_errno("poll");
  }
}

// Owns a posix_spawn attribute set and file-action list for the length of one spawn.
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
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Both ends of a pipe, closed on exec; each end is closed here unless taken.
struct Pipe {
  // -1 marks an end that was taken, which the destructor then leaves open.
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail_with_errno("pipe2");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

}  // namespace

std::string describe(const ExitStatus& status) {
  std::ostringstream out;
  if (status.exited) {
    out << "exit status " << status.code;
  } else {
    out << "killed by signal " << status.code << " (" << ::strsignal(status.code) << ")";
  }
  return out.str();
}

std::string describe(const std::optional<ExitStatus>& status) {
  return status ? describe(*status) : "still running at the deadline";
}

ChildProcess::ChildProcess(ChildOptions options) {
  if (options.command.empty()) throw std::invalid_argument("ChildProcess: no command");
  Pipe output;
  std::optional<Pipe> input;
  if (options.stdin_pipe) input.emplace();

  // The child performs file actions in the order they are added. Closing everything from
  // descriptor 3 up must therefore come last, since the duplications still need the pipe ends.
  SpawnSetup setup;
  if (input) {
    ::posix_spawn_file_actions_adddup2(&setup.actions, input->read_end, STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // The duplicate loses O_CLOEXEC; the pipes' own descriptors close at exec.
  if (options.output == ChildOutput::Stdout) {
    ::posix_spawn_file_actions_adddup2(&setup.actions, output.write_end, STDOUT_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, output.write_end, STDERR_FILENO);
  }
  // The change happens before the exec, so a relative program path resolves against this
  // directory.
  if (!options.working_dir.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());
  }
  // Descriptors the test runner leaks would count against a lowered descriptor limit and make
  // such a run depend on where it was started.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t empty;
  sigset_t defaults;
  ::sigemptyset(&empty);
  ::sigfillset(&defaults);
  ::posix_spawnattr_setsigmask(&setup.attributes, &empty);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The pointers refer to the strings in `options.command`, which must stay unchanged until the
  // spawn returns. The list ends with a null pointer.
  std::vector<char*> argv;
  for (std::string& word : options.command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, options.command.front().c_str(), &setup.actions,
                                    &setup.attributes, argv.data(), environ);
  if (spawned != 0) {
    reaped_ = true;
    // posix_spawn returns its error number, while the helper reads errno.
    errno = spawned;
    fail_with_errno("posix_spawn");
  }
  // Only the read end is kept. Our copy of the write end closes with `output` when the constructor
  // returns; while it stayed open, the reader would never see the end of the output.
  output_fd_ = std::exchange(output.read_end, -1);
  if (input) stdin_fd_ = std::exchange(input->write_end, -1);
  // Through syscall(): this glibc's <sys/pidfd.h> declares pidfd_open without C linkage.
  pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  // The destructor doesn't run when a constructor throws, so the child and the descriptors already
  // taken are released by hand. The cleanup calls may change errno, hence the copy.
  if (pid_fd_ < 0) {
    const int saved = errno;
    kill_and_reap();
    ::close(output_fd_);
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    errno = saved;
    fail_with_errno("pidfd_open");
  }
}

ChildProcess::~ChildProcess() {
  // Killing comes first, so the program can't react to its streams closing.
  if (!reaped_) kill_and_reap();
  close_stdin();
  if (output_fd_ >= 0) ::close(output_fd_);
  if (pid_fd_ >= 0) ::close(pid_fd_);
}

void ChildProcess::kill_and_reap() {
  // kill() treats 0 and negative pids as groups of processes, and the pid of a reaped child may
  // already belong to another process.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

// Does at most one successful read. After false, `output_ended_` tells the end of the output from
// the deadline.
bool ChildProcess::fill_buffer(Clock::time_point deadline) {
  if (output_ended_ || !wait_readable(output_fd_, deadline)) return false;
  char chunk[4096];
  ssize_t got;
  do {
    got = ::read(output_fd_, chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got < 0) fail_with_errno("read");
  // Zero bytes means that every write end is closed, including those inherited by the program's
  // own children.
  if (got == 0) {
    output_ended_ = true;
    return false;
  }
  pending_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> ChildProcess::next_line(Clock::time_point deadline) {
  for (;;) {
    // Lines already buffered are returned even after the deadline. With "one\ntwo\nth" pending,
    // two calls return "one" and "two" without reading, and "th" waits for more.
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      lines_.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
      return lines_.back();
    }
    if (!fill_buffer(deadline)) {
      // At the deadline a partial line stays pending for a later call.
      if (output_ended_ && !pending_.empty()) {
        lines_.push_back(std::exchange(pending_, {}));
        return lines_.back();
      }
      return std::nullopt;
    }
  }
}

std::optional<std::string> ChildProcess::wait_for_line(
    const std::function<bool(const std::string&)>& wanted, Clock::time_point deadline) {
  while (auto line = next_line(deadline)) {
    // Lines that don't match are consumed; later waits won't see them again.
    if (wanted(*line)) return line;
  }
  return std::nullopt;
}

std::optional<std::string> ChildProcess::wait_for_exact_line(std::string_view line,
                                                             Clock::time_point deadline) {
  return wait_for_line([line](const std::string& candidate) { return candidate == line; },
                       deadline);
}

// A deadline of now makes the poll return at once.
bool ChildProcess::has_ended() const {
  // The process descriptor turns readable once the process has exited.
  return reaped_ || wait_readable(pid_fd_, Clock::now());
}

void ChildProcess::send_signal(int signal) const {
  if (::kill(pid_, signal) != 0) fail_with_errno("kill");
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // Forgetting the number makes a second call, such as the destructor's, harmless.
  stdin_fd_ = -1;
}

std::optional<ExitStatus> ChildProcess::wait_for_exit(Clock::time_point deadline) {
  // Draining comes first, because a program blocked on a full pipe would never exit.
  while (next_line(deadline)) {
  }
  // The output can end before the program does. Waiting here keeps waitpid from blocking past the
  // deadline.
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

}  // namespace varnel_testing
