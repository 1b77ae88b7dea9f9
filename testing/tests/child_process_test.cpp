#include "varnel_testing/child_process.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varnel_testing/temp_dir.hpp"

namespace varnel_testing {
namespace {

using namespace std::chrono_literals;

// Generous: the machine running the tests may be heavily loaded.
Clock::time_point deadline() { return Clock::now() + 60s; }

ChildOptions shell(const std::string& script, ChildOutput output = ChildOutput::Stdout) {
  ChildOptions options;
  options.command = {"/bin/sh", "-c", script};
  options.output = output;
  return options;
}

struct EndCase {
  const char* name;
  ChildOptions options;
  std::vector<std::string> lines;
  std::string ending;
};

class ChildProcessEnd : public testing::TestWithParam<EndCase> {};

TEST_P(ChildProcessEnd, ReadsEveryLineAndReportsHowTheProgramEnded) {
  ChildProcess child(GetParam().options);
  EXPECT_EQ(describe(child.wait_for_exit(deadline())), GetParam().ending);
  EXPECT_EQ(child.lines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChildProcessEnd,
    testing::Values(
        EndCase{"ExitCode", shell("echo one; echo two; exit 3"), {"one", "two"}, "exit status 3"},
        // A last line without its newline still counts once the output has ended.
        EndCase{"UnterminatedLastLine", shell("printf 'a\\nb'"), {"a", "b"}, "exit status 0"},
        EndCase{"KilledBySignal", shell("echo before; kill -TERM $$"), {"before"},
                "killed by signal 15 (Terminated)"},
        // Only the chosen stream is read: standard output goes to /dev/null.
        EndCase{"StandardError", shell("echo out; echo err >&2", ChildOutput::Stderr), {"err"},
                "exit status 0"},
        // The runner's own descriptors stay out of the program.
        EndCase{"OnlyTheStandardStreams", shell("exec ls /proc/self/fd"),
                {"0", "1", "2", "3"},  // 3: the directory that ls itself reads
                "exit status 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, StartsWithDefaultSignalDispositionsAndAnEmptyMask) {
  // The test runner may block or ignore signals; the program must not inherit either.
  sigset_t blocked;
  sigset_t previous;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &saved), 0);

  ChildProcess child(shell("grep -E '^Sig(Blk|Ign)' /proc/self/status"));
  const auto status = child.wait_for_exit(deadline());

  ::sigaction(SIGUSR2, &saved, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(describe(status), "exit status 0");
  ASSERT_EQ(child.lines().size(), 2u);
  // Only the signals the test runner changed: the C library keeps some real-time signals of its
  // own out of reach of a spawn.
  EXPECT_EQ(child.lines()[0], "SigBlk:\t0000000000000000");
  const unsigned long long ignored = std::stoull(child.lines()[1].substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGUSR2 - 1)), 0u) << child.lines()[1];
}

TEST(ChildProcess, WaitsForALineInTheGivenDirectoryAndEndsWhenStdinCloses) {
  TempDir dir;
  ChildOptions options = shell("pwd; cat; echo after input");
  options.working_dir = dir.path();
  options.stdin_pipe = true;
  ChildProcess child(options);

  EXPECT_EQ(child.wait_for_exact_line(dir.path().string(), deadline()), dir.path().string());
  child.close_stdin();
  EXPECT_EQ(describe(child.wait_for_exit(deadline())), "exit status 0");
  EXPECT_EQ(child.lines(), (std::vector<std::string>{dir.path().string(), "after input"}));
}

TEST(ChildProcess, GivesUpAtTheDeadlineAndKillsWhatStillRuns) {
  ChildProcess child(shell("echo started; exec sleep 600"));
  ASSERT_EQ(child.next_line(deadline()), "started");

  EXPECT_EQ(child.next_line(Clock::now() + 50ms), std::nullopt);
  EXPECT_EQ(describe(child.wait_for_exit(Clock::now() + 50ms)), "still running at the deadline");
  // Killed and reaped: the process is gone.
  EXPECT_NE(::kill(child.pid(), 0), 0);
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
  ChildOptions options;
  options.command = {"/nonexistent/program"};
  EXPECT_THROW(ChildProcess{options}, std::system_error);
}

}  // namespace
}  // namespace varnel_testing
