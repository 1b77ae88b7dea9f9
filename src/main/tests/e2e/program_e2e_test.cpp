// The program as a user runs it: a path list in the working directory, changes made on disk,
// signals sent to the process, and the exact lines it prints on standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "program_fixture.hpp"

namespace varnel_e2e {
namespace {

namespace fs = std::filesystem;


// ---- signals ----------------------------------------------------------------------------------

struct SignalCase {
  // Becomes the last part of the test's name, so each must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  int signal;
  // Fills Source(...), as printed fills Signal(...): SIGINT gives Source(Keyboard),
  // Signal(Interrupt), while the other five signals come from Os.
  const char* source;
  const char* printed;
};

class SignalEndsProgram : public ProgramTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalEndsProgram, PrintsTheSignalThenQuitsWithStatusZero) {
  const SignalCase& c = GetParam();
  write_paths(watched_.native() + "\n");
  RunningProgram& program = start();
  // Sent right after the start, the signal could meet its default action and end the process
  // before it prints a line.
  ASSERT_TRUE(program.wait_until_catching(handled_signals(), deadline()));

  program.send_signal(c.signal);
  auto status = program.wait_for_exit(deadline());

  ASSERT_TRUE(status.has_value()) << "still running after the signal";
  EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
  EXPECT_EQ(without_incidental(program.lines()),
            (std::vector<std::string>{signal_event_line(c.source, c.printed), std::string(kQuitting)}));
}

INSTANTIATE_TEST_SUITE_P(
    EverySignal, SignalEndsProgram,
    ::testing::Values(SignalCase{"hangup", SIGHUP, "Os", "Hangup"},
                      SignalCase{"interrupt", SIGINT, "Keyboard", "Interrupt"},
                      SignalCase{"quit", SIGQUIT, "Os", "Quit"},
                      SignalCase{"terminate", SIGTERM, "Os", "Terminate"},
                      SignalCase{"user1", SIGUSR1, "Os", "User1"},
                      SignalCase{"user2", SIGUSR2, "Os", "User2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, EmptyPathListWatchesNothingAndOtherSignalsAreNotEvents) {
  write_paths("");
  RunningProgram& program = start();
  ASSERT_TRUE(program.wait_until_catching(handled_signals(), deadline()));

  // With no directory listed, this write must leave no trace: the final comparison takes the
  // printed lines unfiltered, so a line for the file would fail it.
  write_file(watched_ / "ignored.txt", "x");
  program.send_signal(SIGWINCH);  // not one of the six: no event
  // The default action for SIGWINCH is to ignore it, so the run goes on until this signal ends it.
  program.send_signal(SIGTERM);
  auto status = program.wait_for_exit(deadline());

  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
  EXPECT_EQ(program.lines(), (std::vector<std::string>{kTerminateLine, std::string(kQuitting)}));
}

// ---- the path list ------------------------------------------------------------------------------

struct PathListCase {
  const char* name;
  const char* contents;  // "{A}" and "{B}" stand for two watched directories
};

class PathListForms : public ProgramTest, public ::testing::WithParamInterface<PathListCase> {};

TEST_P(PathListForms, EveryListedDirectoryIsWatched) {
  const fs::path a = scratch_ / "a";
  const fs::path b = scratch_ / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  std::string contents = GetParam().contents;
  for (auto [placeholder, dir] : {std::pair{std::string("{A}"), a}, std::pair{std::string("{B}"), b}}) {
    // The search starts again from the front after each replacement, so it ends only because a
    // directory's path does not contain the placeholder itself. For "{A}\n{A}\n{B}\n" it replaces
    // twice for {A} and once for {B}.
    for (auto at = contents.find(placeholder); at != std::string::npos; at = contents.find(placeholder)) {
      contents.replace(at, placeholder.size(), dir.native());
    }
  }
  write_paths(contents);
  start();

  EXPECT_TRUE(wait_until_watching(a));
  EXPECT_TRUE(wait_until_watching(b));
  // The path that does not exist, the empty line and the repeated spellings must add nothing to
  // the collected lines.
  EXPECT_EQ(terminate_and_collect(),
            (std::vector<std::string>{kTerminateLine, std::string(kQuitting)}));
}

// In the last form {A} is spelled in three ways over four lines, and {B}/../b leads through b's
// parent back to b, so six lines name two directories.
INSTANTIATE_TEST_SUITE_P(
    Forms, PathListForms,
    ::testing::Values(PathListCase{"line_feeds", "{A}\n{B}\n"},
                      PathListCase{"crlf_line_ends", "{A}\r\n{B}\r\n"},
                      PathListCase{"unterminated_last_line", "{A}\n{B}"},
                      PathListCase{"empty_line_between", "{A}\n\n{B}\n"},
                      PathListCase{"repeated_line", "{A}\n{A}\n{B}\n"},
                      PathListCase{"unwatchable_path_beside_good_ones",
                                   "/nonexistent/varnel-e2e\n{A}\n{B}\n"},
                      PathListCase{"spellings_of_one_directory",
                                   "{A}/./././\n{A}//\n{A}/.\n{B}\n{A}\n{B}/../b\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, RelativePathsAreReportedAsListed) {
  // Relative lines resolve against the working directory ("run"); "../w" reaches the watched
  // directory and its events name it as the list does.
  write_paths("../w\n");
  start();
  // The second argument is the spelling expected in the printed lines, which here differs from the
  // path the test uses to reach the same directory.
  ASSERT_TRUE(wait_until_watching(watched_, "../w"));
  write_file(watched_ / "r.txt", "");
  ASSERT_TRUE(wait_for(fs_event_line("Access(Close(Write))", {tag("../w/r.txt", "File")})));
  // The file is created empty, so no Modify(Data(Any)) line stands between its creation and its
  // close; the lifecycle test below writes "hello" and expects one.
  EXPECT_EQ(terminate_and_collect(),
            (std::vector<std::string>{
                fs_event_line("Create(File)", {tag("../w/r.txt", "File")}),
                fs_event_line("Access(Close(Write))", {tag("../w/r.txt", "File")}),
                kTerminateLine, std::string(kQuitting)}));
}

// No list is written and no signal is sent: the program has to end by itself. Code 2 in the
// expected line is ENOENT.
TEST_F(ProgramTest, MissingPathListIsAnErrorWithStatusOne) {
  RunningProgram& program = start();
  auto status = program.wait_for_exit(deadline());
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 1) << describe(*status);
  EXPECT_EQ(program.lines(),
            (std::vector<std::string>{
                R"(Error: Os { code: 2, kind: NotFound, message: "No such file or directory" })"}));
}

TEST_F(ProgramTest, PathListThatIsNotUtf8IsAnErrorWithStatusOne) {
  // The bytes 0xFF and 0xFE never occur in UTF-8. The first line names a good directory, yet one
  // bad line must refuse the whole list instead of leaving the rest watched.
  write_paths(watched_.native() + "\n\xFF\xFE\n");
  RunningProgram& program = start();
  auto status = program.wait_for_exit(deadline());
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 1) << describe(*status);
  // Fatal, because the checks after it index the first line.
  ASSERT_EQ(program.lines().size(), 1u) << joined(program.lines());
  // A search with rfind from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(program.lines()[0].rfind("Error: ", 0), 0u) << program.lines()[0];
  EXPECT_NE(program.lines()[0].find("InvalidData"), std::string::npos) << program.lines()[0];
}

// ---- filesystem events ------------------------------------------------------------------------

class WatchingProgram : public ProgramTest {
 protected:
  // Returns only once changes in the directory are being reported, so the test bodies can change
  // files straight away. If the wait fails, the fatal assertion keeps GoogleTest from running the
  // body.
  void SetUp() override {
    write_paths(watched_.native() + "\n");
    start();
    ASSERT_TRUE(wait_until_watching(watched_));
  }
  // Takes the list by value, so the caller's own is left as it was. The signal's line comes before
  // the quitting line, as in every run ended by SIGTERM here.
  std::vector<std::string> with_end(std::vector<std::string> lines) {
    lines.push_back(kTerminateLine);
    lines.emplace_back(kQuitting);
    return lines;
  }
};

TEST_F(WatchingProgram, FileLifecycleLinesCarryTheFileTypeWhileTheFileExists) {
  const fs::path file = watched_ / "a.txt";
  const fs::path dir = watched_ / "d";
  std::vector<std::string> expected;
  // Each step waits for its last line: the file type is looked up when the event is handled,
  // so the next step must not change the file before that.
  write_file(file, "hello");
  // One write_file call with contents gives three lines: created, data changed, closed after
  // writing. Waiting for the third covers the two before it.
  expected.push_back(fs_event_line("Create(File)", {tag(file, "File")}));
  expected.push_back(fs_event_line("Modify(Data(Any))", {tag(file, "File")}));
  expected.push_back(fs_event_line("Access(Close(Write))", {tag(file, "File")}));
  ASSERT_TRUE(wait_for(expected.back()));

  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  expected.push_back(fs_event_line("Modify(Metadata(Any))", {tag(file, "File")}));
  ASSERT_TRUE(wait_for(expected.back()));

  ASSERT_EQ(::unlink(file.c_str()), 0);
  // The file is gone when its type is looked up, so the empty type makes the tag print None.
  expected.push_back(fs_event_line("Remove(File)", {tag(file, "")}));
  ASSERT_TRUE(wait_for(expected.back()));

  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  expected.push_back(fs_event_line("Create(Folder)", {tag(dir, "Dir")}));
  ASSERT_TRUE(wait_for(expected.back()));

  ASSERT_EQ(::rmdir(dir.c_str()), 0);
  // The kind still says Folder although the tag has no type: only the tag depends on what is on
  // disk at the time.
  expected.push_back(fs_event_line("Remove(Folder)", {tag(dir, "")}));
  ASSERT_TRUE(wait_for(expected.back()));

  // Compares the complete list, so an extra, missing or reordered line fails even though each
  // step's last line was seen.
  EXPECT_EQ(terminate_and_collect(), with_end(expected));
}

TEST_F(WatchingProgram, RenameWithinTheTreeReportsFromToAndBoth) {
  const fs::path before = watched_ / "before.txt";
  const fs::path after = watched_ / "after.txt";
  write_file(before, "");
  // Renaming before this line is printed could leave the old name without a file, and its tag
  // would then carry no type.
  ASSERT_TRUE(wait_for(fs_event_line("Access(Close(Write))", {tag(before, "File")})));

  ASSERT_EQ(::rename(before.c_str(), after.c_str()), 0);
  // One event with two tags, the old path first. Nothing is left under the old name, so its type
  // is None, while the new name is a File. It is printed after the separate From and To lines, so
  // waiting for it covers all three.
  const std::string both =
      fs_event_line("Modify(Name(Both))", {tag(before, ""), tag(after, "File")});
  ASSERT_TRUE(wait_for(both));

  EXPECT_EQ(terminate_and_collect(),
            with_end({
                fs_event_line("Create(File)", {tag(before, "File")}),
                fs_event_line("Access(Close(Write))", {tag(before, "File")}),
                fs_event_line("Modify(Name(From))", {tag(before, "")}),
                fs_event_line("Modify(Name(To))", {tag(after, "File")}),
                both,
            }));
}

TEST_F(WatchingProgram, NewDirectoryIsWatchedToo) {
  const fs::path sub = watched_ / "sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  ASSERT_TRUE(wait_for(fs_event_line("Create(Folder)", {tag(sub, "Dir")})));
  // The Create(Folder) line comes from the parent's watch and does not prove that the new
  // directory has one of its own. A file made inside before that could go unreported, so the test
  // waits for sub itself.
  ASSERT_TRUE(wait_until_watching(sub));

  const fs::path inner = sub / "inner.txt";
  write_file(inner, "x");
  ASSERT_TRUE(wait_for(fs_event_line("Access(Close(Write))", {tag(inner, "File")})));

  EXPECT_EQ(terminate_and_collect(),
            with_end({
                fs_event_line("Create(Folder)", {tag(sub, "Dir")}),
                fs_event_line("Create(File)", {tag(inner, "File")}),
                fs_event_line("Modify(Data(Any))", {tag(inner, "File")}),
                fs_event_line("Access(Close(Write))", {tag(inner, "File")}),
            }));
}

TEST_F(WatchingProgram, OddFileNamesArePrintedEscaped) {
  // A double quote, a tab, the byte 0xFF (not UTF-8) and a single quote.
  const fs::path odd = watched_ / "q\"t\tx\xFF'.txt";
  write_file(odd, "");
  // The backslashes in the raw string are characters the program prints: the tab becomes \t, the
  // single byte 0xFF becomes the four characters \xFF, and both kinds of quote get a backslash.
  const std::string quoted = '"' + watched_.native() + R"(/q\"t\tx\xFF\'.txt")";
  // The PathTag is filled by hand because tag would throw on this path: plain_quoted refuses each
  // of its four odd bytes.
  const std::string close_line = fs_event_line("Access(Close(Write))", {{quoted, "File"}});
  ASSERT_TRUE(wait_for(close_line));

  EXPECT_EQ(terminate_and_collect(),
            with_end({fs_event_line("Create(File)", {{quoted, "File"}}), close_line}));
}

TEST_F(WatchingProgram, SymbolicLinksTakeTheTypeOfTheirTarget) {
  const fs::path to_dir = watched_ / "to-dir";
  const fs::path dangling = watched_ / "dangling";
  fs::create_directory_symlink(scratch_ / "run", to_dir);
  // The kind describes the link itself, which is not a directory, so it is Create(File); the tag's
  // type follows the link to the run directory and is Dir.
  ASSERT_TRUE(wait_for(fs_event_line("Create(File)", {tag(to_dir, "Dir")})));
  fs::create_symlink(scratch_ / "nowhere", dangling);
  // Nothing exists at the link's target, so no type is found and the tag prints None, though the
  // link itself is there.
  ASSERT_TRUE(wait_for(fs_event_line("Create(File)", {tag(dangling, "")})));

  EXPECT_EQ(terminate_and_collect(),
            with_end({
                fs_event_line("Create(File)", {tag(to_dir, "Dir")}),
                fs_event_line("Create(File)", {tag(dangling, "")}),
            }));
}

}  // namespace
}  // namespace varnel_e2e
