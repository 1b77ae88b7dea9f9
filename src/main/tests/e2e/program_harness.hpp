#pragma once
// Runs the real varnel program in a scratch directory and talks to it the way a user would:
// a "paths.txt" in its working directory, signals, and the lines it writes to standard error.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "varnel_testing/child_process.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace varnel_e2e {

using varnel_testing::Clock;

// Generous: the machine running the tests may be heavily loaded.
inline constexpr std::chrono::seconds kPatience{30};

// A scratch directory, removed with everything in it at the end of the test.
using varnel_testing::TempDir;

using varnel_testing::describe;
using varnel_testing::ExitStatus;

// One run of the program. Standard input is /dev/null, standard error is read here (see
// varnel_testing::ChildProcess). `wrapper`, when given, is a command that runs first and execs
// the program, which it gets as its last argument (a shell that lowers a limit, a new user
// namespace); the process stays the same.
class RunningProgram : public varnel_testing::ChildProcess {
 public:
  RunningProgram(const std::filesystem::path& binary, const std::filesystem::path& working_dir,
                 const std::vector<std::string>& wrapper = {});

  // True once the program catches every one of these signals (it has installed its handlers,
  // so a delivery becomes an event instead of ending the process).
  bool catches_signals(const std::vector<int>& signals) const;
  // Waits until the program catches these signals; false at the deadline, or at once when the
  // program has ended.
  bool wait_until_catching(const std::vector<int>& signals, Clock::time_point deadline) const;
  // Waits until the program's main thread blocks these signals; false at the deadline, or at
  // once when the program has ended.
  bool wait_until_blocking(const std::vector<int>& signals, Clock::time_point deadline) const;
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
