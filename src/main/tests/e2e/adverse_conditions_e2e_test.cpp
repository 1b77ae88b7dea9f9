// The program where users and the system misbehave: signals at awkward moments, path lists that
// are not plain files, limits of the kernel and of the process, watched roots that go away.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "program_fixture.hpp"

namespace varnel_e2e {
namespace {

using namespace std::chrono_literals;

bool is_signal_line(const std::string& line) { return line.find("Signal(") != std::string::npos; }

// The sanitizers' runtime needs descriptors of its own (it checks memory through a pipe) and
// reports false faults when none is left, so runs with only a handful of descriptors are left to
// the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kDescriptorStarvationTestable = false;
#else
constexpr bool kDescriptorStarvationTestable = true;
#endif


// ---- signals at awkward moments ---------------------------------------------------------------

struct SignalPair {
  const char* name;
  int first;
  int second;
  std::chrono::microseconds gap;
};

TEST_F(ProgramTest, ASecondSignalWhileQuittingStillEndsWithStatusZero) {
  // A supervisor's stop followed by Ctrl-C, and the like: the second signal arrives while the
  // library shuts down after the first. Several runs each, since the window is short.
  const std::vector<SignalPair> pairs = {
      {"terminate, then interrupt 1 ms later", SIGTERM, SIGINT, 1000us},
      {"interrupt, then terminate at once", SIGINT, SIGTERM, 0us},
      {"hangup, then quit 1 ms later", SIGHUP, SIGQUIT, 1000us},
  };
  constexpr int kRunsPerPair = 8;
  write_paths(watched_.native() + "\n");
  for (const auto& pair : pairs) {
    for (int run = 0; run < kRunsPerPair; ++run) {
      SCOPED_TRACE(std::string(pair.name) + ", run " + std::to_string(run));
      RunningProgram& program = start();
      ASSERT_TRUE(program.wait_until_catching(handled_signals(), deadline()));
      program.send_signal(pair.first);
      std::this_thread::sleep_for(pair.gap);  // part of the scenario, not a wait for readiness
      program.send_signal(pair.second);
      const auto status = program.wait_for_exit(deadline());
      ASSERT_TRUE(status.has_value()) << "still running after two signals";
      EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
      const auto lines = without_incidental(program.lines());
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(is_signal_line(lines.front())) << joined(lines);
      EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(kQuitting)), lines.end())
          << joined(lines);
    }
  }
}

TEST_F(ProgramTest, ASignalBeforeTheLibraryListensIsHeldAndAnswered) {
  write_paths(watched_.native() + "\n");
  RunningProgram& program = start();
  // Sent as soon as the program holds the signals, before its listeners exist: the default action
  // would end it with status 143.
  ASSERT_TRUE(program.wait_until_blocking(handled_signals(), deadline()));
  program.send_signal(SIGTERM);
  const auto status = program.wait_for_exit(deadline());
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
  EXPECT_EQ(without_incidental(program.lines()),
            (std::vector<std::string>{kTerminateLine, std::string(kQuitting)}));
}

TEST_F(ProgramTest, ASignalEndsTheProgramWhileThePathListWaitsForAWriter) {
  // Opening a FIFO that no one writes to blocks; the program still answers signals.
  ASSERT_EQ(::mkfifo((run_dir_ / "paths.txt").c_str(), 0644), 0);
  RunningProgram& program = start();
  ASSERT_TRUE(program.wait_until_catching(handled_signals(), deadline()));
  program.send_signal(SIGINT);
  const auto status = program.wait_for_exit(deadline());
  ASSERT_TRUE(status.has_value()) << "still waiting for the path list";
  EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
  EXPECT_EQ(program.lines(), (std::vector<std::string>{signal_event_line("Keyboard", "Interrupt"),
                                                        std::string(kQuitting)}));
}

// ---- failures are reported, not hidden ----------------------------------------------------------

struct FailureCase {
  const char* name;
  bool needs_user_namespace;
  bool starves_descriptors;
  std::vector<std::string> wrapper;
  // Writes "paths.txt" into the run directory; `watched` is a directory that can be watched.
  std::function<void(const fs::path& run_dir, const fs::path& watched)> write_list;
  std::function<bool(const std::string&)> expected_line;
};

TEST_F(ProgramTest, AnEndThatWasNotAskedForIsAnErrorWithStatusOne) {
  const auto list_watched = [](const fs::path& run_dir, const fs::path& watched) {
    std::ofstream(run_dir / "paths.txt") << watched.native() << "\n";
  };
  const std::vector<FailureCase> cases = {
      {"no inotify instance can be created", true, false,
       in_user_namespace("echo 0 > /proc/sys/user/max_inotify_instances"), list_watched,
       [](const std::string& line) {
         // The instance limit and its setting, not the process's descriptors.
         return line.starts_with(
                    "Error: fs: cannot initialise Native watcher: the inotify instance limit is "
                    "reached (/proc/sys/fs/inotify/max_user_instances is ") &&
                line.find(", and 0 in this user namespace (/proc/sys/user/max_inotify_instances)") !=
                    std::string::npos;
       }},
      {"eight descriptors at most", false, true, after_shell_setup("ulimit -n 8"), list_watched,
       [](const std::string& line) {
         return line.starts_with("Error: ") && line.find("Too many open files") != std::string::npos;
       }},
      {"a path list that never ends", false, false, {},
       [](const fs::path& run_dir, const fs::path&) {
         fs::create_symlink("/dev/zero", run_dir / "paths.txt");
       },
       [](const std::string& line) {
         return line ==
                R"(Error: Custom { kind: InvalidData, error: "path list is longer than 16777216 bytes" })";
       }},
  };
  const bool namespaces = user_namespaces_available();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_user_namespace && !namespaces) continue;
    if (c.starves_descriptors && !kDescriptorStarvationTestable) continue;
    fs::remove(run_dir_ / "paths.txt");
    c.write_list(run_dir_, watched_);
    RunningProgram& program = start(c.wrapper);
    const auto status = program.wait_for_exit(deadline());
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(status->exited && status->code == 1) << describe(*status);
    ASSERT_EQ(program.lines().size(), 1u) << joined(program.lines());
    EXPECT_TRUE(c.expected_line(program.lines()[0])) << program.lines()[0];
  }
}

TEST_F(ProgramTest, TooFewDescriptorsToStartIsAnErrorWithStatusOne) {
  if (!kDescriptorStarvationTestable) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  write_paths(watched_.native() + "\n");
  // From one descriptor beside the standard streams (not enough for the runtime's poller and
  // its wake-up descriptor) to just too few for the inotify watcher.
  for (const char* limit : {"4", "5", "6", "7"}) {
    SCOPED_TRACE(std::string("ulimit -n ") + limit);
    RunningProgram& program = start(after_shell_setup(std::string("ulimit -n ") + limit));
    const auto status = program.wait_for_exit(deadline());
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(status->exited && status->code == 1) << describe(*status);
    ASSERT_EQ(program.lines().size(), 1u) << joined(program.lines());
    EXPECT_TRUE(program.lines()[0].starts_with("Error: ")) << program.lines()[0];
    EXPECT_NE(program.lines()[0].find("Too many open files"), std::string::npos) << program.lines()[0];
  }
}

// ---- output that cannot be written ----------------------------------------------------------------

TEST_F(ProgramTest, OutputThatFailsForGoodEndsTheRunWithStatusOne) {
  // Standard error is a full device: every event is lost, so the run stops at the first.
  write_paths(watched_.native() + "\n");
  RunningProgram& program = start(after_shell_setup("exec 2>/dev/full"));
  ASSERT_TRUE(program.wait_until_catching(handled_signals(), deadline()));
  // Nothing printed can be seen here: probe files are made until the program ends, which it
  // does once its watch reports one of them.
  // Hazard: wait_for_exit ends a program still running at its deadline, so the probes wait on
  // has_ended, and only the last wait may end it.
  const auto give_up = deadline();
  for (int attempt = 0; !program.has_ended() && Clock::now() < give_up; ++attempt) {
    write_file(watched_ / (std::string(kProbePrefix) + std::to_string(attempt)), "");
    const auto next_probe = Clock::now() + std::chrono::milliseconds(250);
    while (!program.has_ended() && Clock::now() < next_probe) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const std::optional<ExitStatus> status = program.wait_for_exit(give_up);
  ASSERT_TRUE(status.has_value()) << "still running after its output failed";
  EXPECT_TRUE(status->exited && status->code == 1) << describe(*status);
}

TEST_F(ProgramTest, ANonBlockingOutputThatFillsUpGetsEveryLineWhole) {
  // Standard error set non-blocking by another holder of it (as Node's stdio does) and shrunk
  // to one page, so the program meets a full pipe again and again during the burst.
  TempDir probe_dir;
  RunningProgram probe("/bin/sh", probe_dir.path(), {"/bin/sh", "-c", "command -v python3 >/dev/null"});
  const auto found = probe.wait_for_exit(deadline());
  if (!found || !found->exited || found->code != 0) GTEST_SKIP() << "python3 is needed to set O_NONBLOCK";
  const std::vector<std::string> non_blocking = {
      "/bin/sh", "-c",
      "exec python3 -c 'import fcntl, os, sys; "
      "fcntl.fcntl(2, fcntl.F_SETFL, fcntl.fcntl(2, fcntl.F_GETFL) | os.O_NONBLOCK); "
      "fcntl.fcntl(2, 1031, 4096); "  // F_SETPIPE_SZ
      "os.execv(sys.argv[1], sys.argv[1:])' \"$0\""};
  write_paths(watched_.native() + "\n");
  start(non_blocking);
  ASSERT_TRUE(wait_until_watching(watched_));
  constexpr int kFiles = 5000;
  for (int i = 0; i < kFiles; ++i) write_file(watched_ / ("f" + std::to_string(i)), "");
  const fs::path last = watched_ / ("f" + std::to_string(kFiles - 1));
  ASSERT_TRUE(wait_for(fs_event_line("Access(Close(Write))", {tag(last, "File")})));
  const auto lines = terminate_and_collect();
  int creates = 0;
  for (const auto& line : lines) {
    // A torn line is cut short, or carries the start of the next one.
    const bool whole = line == kTerminateLine || line == kQuitting ||
                       (line.starts_with("Event { tags: [Source(Filesystem), ") &&
                        line.ends_with("], metadata: {} }") && line.find("Event {", 1) == std::string::npos);
    EXPECT_TRUE(whole) << line;
    if (line.find("FileEventKind(Create(File))") != std::string::npos) ++creates;
  }
  EXPECT_EQ(creates, kFiles);
}

// ---- hostile path lists -------------------------------------------------------------------------

TEST_F(ProgramTest, ALineHoldingANulByteIsNotCutShort) {
  // Cut at the NUL, the first line would name the watched directory itself.
  const fs::path other = scratch_ / "other";
  fs::create_directories(other);
  write_paths(watched_.native() + std::string(1, '\0') + "/elsewhere\n" + other.native() + "\n");
  start();
  ASSERT_TRUE(wait_until_watching(other));
  write_file(watched_ / "unseen.txt", "");
  // Events of one watcher come in order: once a later probe is seen, an event for the file would
  // have been printed before it.
  ASSERT_TRUE(wait_until_watching(other));
  EXPECT_EQ(terminate_and_collect(), (std::vector<std::string>{kTerminateLine, std::string(kQuitting)}));
}

// Kibibytes, from a line of /proc/<pid>/status such as "VmHWM:  34456 kB"; -1 when absent.
long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

TEST_F(ProgramTest, ALongListOfSpellingsOfOneDirectoryCostsOneRoot) {
  // The largest list allowed, every line spelling out the watched directory the long way. As a
  // root each, the lines took over a gigabyte and many seconds before the program was ready.
  const std::string spelled = scratch_.path().native() + [] {
    std::string dots;
    for (int i = 0; i < 2000; ++i) dots += "/.";
    return dots;
  }() + "/w\n";
  std::string list;
  while (list.size() + spelled.size() <= std::size_t{16} << 20) list += spelled;
  write_paths(list);
  RunningProgram& program = start();
  ASSERT_TRUE(wait_until_watching(watched_));
  // The peak resident set, a few times the list at most (the list is read whole, then split).
  const long peak_kib = status_kib(program.pid(), "VmHWM:");
  ASSERT_GT(peak_kib, 0);
  constexpr long kListKib = 16 << 10;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr long kAllowedKib = 32 * kListKib;  // the sanitizers' own memory comes on top
#else
  constexpr long kAllowedKib = 8 * kListKib;
#endif
  EXPECT_LT(peak_kib, kAllowedKib);
  write_file(watched_ / "once.txt", "");
  ASSERT_TRUE(wait_for(fs_event_line("Access(Close(Write))", {tag(watched_ / "once.txt", "File")})));
  EXPECT_EQ(terminate_and_collect(),
            (std::vector<std::string>{
                fs_event_line("Create(File)", {tag(watched_ / "once.txt", "File")}),
                fs_event_line("Access(Close(Write))", {tag(watched_ / "once.txt", "File")}),
                kTerminateLine, std::string(kQuitting)}));
}

// ---- limits and vanishing roots -----------------------------------------------------------------

// A tree of `fanout`^3 leaf directories under `root`, all created before the program starts.
void make_tree(const fs::path& root, int fanout) {
  for (int a = 0; a < fanout; ++a) {
    for (int b = 0; b < fanout; ++b) {
      for (int c = 0; c < fanout; ++c) {
        fs::create_directories(root / std::to_string(a) / std::to_string(b) / std::to_string(c));
      }
    }
  }
}

bool is_warning(const std::string& line) { return line.starts_with("Warning: "); }

TEST_F(ProgramTest, TheWatchLimitIsToldOnceAndWhatFitsStaysWatched) {
  if (!user_namespaces_available()) GTEST_SKIP() << "user namespaces are not available";
  const fs::path tree = scratch_ / "tree";
  for (int i = 0; i < 100; ++i) fs::create_directories(tree / std::to_string(i));  // 101 in all
  const fs::path small = scratch_ / "small";
  fs::create_directories(small);
  // The small directory is listed first, so it is watched before the limit is met in the tree;
  // the tree's root comes first in its own walk.
  write_paths(small.native() + "\n" + tree.native() + "\n");
  RunningProgram& program =
      start(in_user_namespace("echo 50 > /proc/sys/user/max_inotify_watches && ulimit -n 64"));
  const auto warning = program.wait_for_line(is_warning, deadline());
  ASSERT_TRUE(warning.has_value()) << "the limit was met in silence:\n" << joined(program.lines());
  EXPECT_TRUE(warning->starts_with("Warning: the inotify watch limit is reached: \"" +
                                   tree.native() + "/"))
      << *warning;
  EXPECT_NE(warning->find("/proc/sys/fs/inotify/max_user_watches is "), std::string::npos) << *warning;
  EXPECT_NE(warning->find("and 50 in this user namespace"), std::string::npos) << *warning;
  EXPECT_NE(warning->find("raise it"), std::string::npos) << *warning;
  EXPECT_TRUE(wait_until_watching(small));
  EXPECT_TRUE(wait_until_watching(tree));
  // A directory made later cannot be watched either: said once is enough.
  fs::create_directories(tree / "later");
  ASSERT_TRUE(wait_for(fs_event_line("Create(Folder)", {tag(tree / "later", "Dir")})));
  EXPECT_TRUE(wait_until_watching(small));
  const auto lines = terminate_and_collect();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_warning), 1) << joined(lines);
}

TEST_F(ProgramTest, ADirectoryThatCannotBeListedForWantOfDescriptorsIsTold) {
  if (!kDescriptorStarvationTestable) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  fs::create_directories(watched_ / "sub");
  write_paths(watched_.native() + "\n");
  // What the program holds once it watches, counted in a run without a limit: allowed exactly
  // that many, it starts, watches the root and has none left to list it with.
  start();
  ASSERT_TRUE(wait_until_watching(watched_));
  const auto held = std::distance(fs::directory_iterator("/proc/" + std::to_string(program_->pid()) + "/fd"),
                                  fs::directory_iterator());
  terminate_and_collect();

  RunningProgram& program = start(after_shell_setup("ulimit -n " + std::to_string(held)));
  const auto warning = program.wait_for_line(is_warning, deadline());
  ASSERT_TRUE(warning.has_value()) << "the listing failed in silence:\n" << joined(program.lines());
  EXPECT_EQ(*warning,
            "Warning: out of file descriptors: " + plain_quoted(watched_) +
                " could not be listed (Too many open files (os error 24)), so the directories "
                "below it are not watched (this process may open " + std::to_string(held) +
                " files, ulimit -n; raise it before starting the program, e.g. ulimit -n 1024)");
  // The root itself is watched all the same, and the program keeps running.
  ASSERT_TRUE(wait_until_watching(watched_));
  const auto lines = terminate_and_collect();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_warning), 1) << joined(lines);
}

TEST_F(ProgramTest, ReachingTheWatchAndDescriptorLimitsKeepsWatchingWhatFits) {
  if (!user_namespaces_available()) GTEST_SKIP() << "user namespaces are not available";
  const fs::path tree = scratch_ / "tree";
  make_tree(tree, 10);  // 1,000 leaves, 1,111 directories in all
  const fs::path small = scratch_ / "small";
  fs::create_directories(small);
  write_paths(small.native() + "\n" + tree.native() + "\n");
  start(in_user_namespace("echo 100 > /proc/sys/user/max_inotify_watches && ulimit -n 64"));
  EXPECT_TRUE(wait_until_watching(small));
  EXPECT_TRUE(wait_until_watching(tree));
  terminate_and_collect();
}

struct RootCase {
  const char* name;
  std::function<void(const fs::path& root)> before_start;  // may replace the root
  std::function<void(const fs::path& root)> while_watched;
};

TEST_F(ProgramTest, RootsThatAreFilesOrGoAwayLeaveTheProgramRunning) {
  const std::vector<RootCase> cases = {
      {"root is a file",
       [](const fs::path& root) { write_file(root, "not a directory"); }, [](const fs::path&) {}},
      {"root is deleted", [](const fs::path& root) { fs::create_directories(root); },
       [](const fs::path& root) { fs::remove_all(root); }},
      {"root is renamed", [](const fs::path& root) { fs::create_directories(root); },
       [](const fs::path& root) { fs::rename(root, root.native() + "-renamed"); }},
  };
  const fs::path other = scratch_ / "other";
  fs::create_directories(other);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = scratch_ / (std::string("root-") + std::to_string(&c - cases.data()));
    c.before_start(root);
    write_paths(root.native() + "\n" + other.native() + "\n");
    start();
    ASSERT_TRUE(wait_until_watching(other));
    c.while_watched(root);
    // Still running, and still watching what is left.
    ASSERT_TRUE(wait_until_watching(other));
    terminate_and_collect();
  }
}

}  // namespace
}  // namespace varnel_e2e
