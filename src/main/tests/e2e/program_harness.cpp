/*
 * Starts a binary as a child process, optionally behind a wrapper command, and polls the state of
 * its signals until a test may rely on it. The wrapper builders return only the front of a command
 * line; the binary is appended as the last argument, and the wrapper's shell execs it. That exec
 * keeps the process, so the pid stays right for the later signal checks. Both waits look before
 * they test the deadline, so even a deadline already past gets one look.
 */
#include "program_harness.hpp"

#include <signal.h>

#include <fstream>
#include <string_view>
#include <thread>
#include <utility>

#include "varnel_testing/signals.hpp"

namespace varnel_e2e {
namespace {

varnel_testing::ChildOptions program_options(const std::filesystem::path& binary,
                                             const std::filesystem::path& working_dir,
                                             const std::vector<std::string>& wrapper) {
  varnel_testing::ChildOptions options;
  options.command = wrapper;
  options.command.push_back(binary.string());
  options.working_dir = working_dir;
  options.output = varnel_testing::ChildOutput::Stderr;
  return options;
}

}  // namespace

std::vector<int> handled_signals() { return {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}; }

// With `sh -c`, the first argument after the script becomes `$0`, and that is the binary
// program_options appends. The `&&` keeps the program from starting when the setup fails.
std::vector<std::string> after_shell_setup(const std::string& setup) {
  return {"/bin/sh", "-c", setup + " && exec \"$0\""};
}

std::vector<std::string> in_user_namespace(const std::string& setup) {
  std::vector<std::string> wrapper = {"/usr/bin/unshare", "--user", "--map-root-user"};
  for (auto& part : after_shell_setup(setup)) wrapper.push_back(std::move(part));
  return wrapper;
}

// Sends /bin/true through the same wrapper the tests use, so a refused namespace shows up as a
// non-zero exit; a wait that times out also counts as unavailable.
bool user_namespaces_available() {
  TempDir dir;
  RunningProgram probe("/bin/true", dir.path(), in_user_namespace("true"));
  const auto status = probe.wait_for_exit(Clock::now() + kPatience);
  return status && status->exited && status->code == 0;
}

RunningProgram::RunningProgram(const std::filesystem::path& binary,
                               const std::filesystem::path& working_dir,
                               const std::vector<std::string>& wrapper)
    : ChildProcess(program_options(binary, working_dir, wrapper)) {}

bool RunningProgram::catches_signals(const std::vector<int>& signals) const {
  return varnel_testing::catches_signals(std::to_string(pid()), signals);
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
  const std::string status_file = "/proc/" + std::to_string(pid()) + "/status";
  for (;;) {
    // Opened anew in each round, because a stream already read to its end would not show a later
    // mask.
    std::ifstream status(status_file);
    std::string entry;
    constexpr std::string_view kBlocked = "SigBlk:";
    while (std::getline(status, entry)) {
      if (entry.compare(0, kBlocked.size(), kBlocked) != 0) continue;
      const unsigned long long mask = std::stoull(entry.substr(kBlocked.size()), nullptr, 16);
      bool all = true;
      // Signal n is bit n-1 of the mask: SIGTERM, 15, is 1 << 14, or 0x4000. An empty list leaves
      // `all` true.
      for (int signal : signals) all = all && (mask & (1ULL << (signal - 1))) != 0;
      if (all) return true;
    }
    if (Clock::now() >= deadline || has_ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace varnel_e2e
