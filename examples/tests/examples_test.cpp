// Each example, run as a user would run it, against a temporary tree.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "varnel_testing/child_process.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace varnel_examples {
namespace {

using namespace std::chrono_literals;

// Generous: the machine running the tests may be heavily loaded.
constexpr auto kPatience = 60s;

using varnel_testing::ChildProcess;
using varnel_testing::Clock;
using varnel_testing::describe;

// A run of the named example: its standard output is read, its standard error shows in the test
// log, its standard input is a pipe the test may close.
varnel_testing::ChildOptions example(const std::string& name, std::vector<std::string> arguments) {
  const char* elsewhere = std::getenv("VARNEL_EXAMPLES_DIR");
  varnel_testing::ChildOptions options;
  options.command = {
      (std::filesystem::path(elsewhere ? elsewhere : VARNEL_EXAMPLES_BUILD_DIR) / name).string()};
  options.command.insert(options.command.end(), arguments.begin(), arguments.end());
  options.stdin_pipe = true;
  return options;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Sets a file's modification time to a fixed second, so a later rewrite can keep it.
void set_mtime(const std::filesystem::path& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool mentions(const std::string& line, const std::filesystem::path& path) {
  return line.find('"' + path.string() + '"') != std::string::npos;
}

class ExamplesTest : public testing::Test {
 protected:
  // Creates probe files in `dir` until the example reports one: from then on its watch is in
  // place. A probe made before that is simply not seen, so a new one is tried.
  void wait_until_watching(ChildProcess& process, const std::filesystem::path& dir) {
    const auto give_up = Clock::now() + kPatience;
    for (int attempt = 0; Clock::now() < give_up; ++attempt) {
      const auto probe = dir / ("probe-" + std::to_string(attempt));
      write_file(probe, "p");
      const auto seen = process.wait_for_line(
          [&](const std::string& line) { return mentions(line, probe); },
          std::min(give_up, Clock::now() + 3s));
      if (seen) return;
    }
    FAIL() << "the example never reported a change under " << dir;
  }

  static Clock::time_point deadline() { return Clock::now() + kPatience; }

  varnel_testing::TempDir tree_{"varnel-example"};
};

TEST_F(ExamplesTest, INotifyExamplePrintsCreationsAndEndsOnSigterm) {
  ChildProcess process(example("watch_inotify", {tree_.path().string()}));
  wait_until_watching(process, tree_.path());

  const auto file = tree_.write("file", "content");
  const auto created = process.wait_for_line(
      [&](const std::string& line) {
        return mentions(line, file) && line.find("Create") != std::string::npos;
      },
      deadline());
  EXPECT_TRUE(created) << "no creation reported for " << file;

  process.send_signal(SIGTERM);
  EXPECT_TRUE(process.wait_for_line(
      [](const std::string& line) { return line.find("Signal(Terminate)") != std::string::npos; },
      deadline()));
  EXPECT_EQ(describe(process.wait_for_exit(deadline())), "exit status 0");
}

TEST_F(ExamplesTest, PollExampleSeesASameSecondSameSizeRewrite) {
  const auto data = tree_.write("data", "aaaa");
  constexpr std::time_t kPast = 1'600'000'000;
  set_mtime(data, kPast);
  ChildProcess process(example("watch_poll", {tree_.path().string()}));
  wait_until_watching(process, tree_.path());

  // The new content is made aside and renamed over the file, so no scan sees a half-written
  // file or a modification time other than the old one.
  const auto replacement = tree_.write("replacement", "bbbb");
  set_mtime(replacement, kPast);
  std::filesystem::rename(replacement, data);
  const auto modified = process.wait_for_line(
      [&](const std::string& line) {
        return mentions(line, data) && line.find("Modify(Data(Any))") != std::string::npos;
      },
      deadline());
  EXPECT_TRUE(modified) << "content comparison did not report the rewrite of " << data;

  process.send_signal(SIGINT);
  EXPECT_EQ(describe(process.wait_for_exit(deadline())), "exit status 0");
}

TEST_F(ExamplesTest, FilterExampleDropsNoiseAndQuitsOnItsFile) {
  ChildProcess process(example("filter_and_quit", {tree_.path().string(), "DONE"}));
  wait_until_watching(process, tree_.path());

  tree_.mkdir(".git/objects");
  tree_.write(".git/objects/ab", "object");
  tree_.write("notes.txt.swp", "swap");
  tree_.write("notes.txt~", "backup");
  const auto kept = tree_.write("kept", "kept");
  tree_.write("DONE", "");

  EXPECT_EQ(describe(process.wait_for_exit(deadline())), "exit status 0");
  bool kept_seen = false;
  for (const std::string& line : process.lines()) {
    EXPECT_EQ(line.find(".git"), std::string::npos) << line;
    EXPECT_EQ(line.find(".swp"), std::string::npos) << line;
    EXPECT_EQ(line.find("~\""), std::string::npos) << line;
    kept_seen = kept_seen || mentions(line, kept);
  }
  EXPECT_TRUE(kept_seen) << "the change to " << kept << " was filtered out";
  ASSERT_FALSE(process.lines().empty());
  EXPECT_EQ(process.lines().back(), "quit after DONE");
}

TEST_F(ExamplesTest, ThreadExampleStopsWhenItsInputEnds) {
  ChildProcess process(example("stop_from_thread", {tree_.path().string()}));
  wait_until_watching(process, tree_.path());

  process.close_stdin();
  EXPECT_EQ(describe(process.wait_for_exit(deadline())), "exit status 0");
  ASSERT_FALSE(process.lines().empty());
  EXPECT_EQ(process.lines().back(), "ended: Stopped");
}

TEST_F(ExamplesTest, OneCallExamplePrintsKindAndPathAndEndsWithItsInput) {
  ChildProcess process(example("watch_one_call", {tree_.path().string()}));
  wait_until_watching(process, tree_.path());
  const auto made = tree_.path() / "made.txt";
  write_file(made, "m");
  EXPECT_TRUE(process.wait_for_line(
      [&](const std::string& line) { return line.rfind("Create(File)", 0) == 0 && mentions(line, made); },
      deadline()));
  process.close_stdin();
  EXPECT_EQ(describe(process.wait_for_exit(deadline())), "exit status 0");
}

}  // namespace
}  // namespace varnel_examples
