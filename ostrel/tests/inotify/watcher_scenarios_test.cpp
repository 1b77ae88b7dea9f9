// The inotify watcher's own scenarios, one row each: a change inside a recursively watched tree
// and the events it must (and must not) give. Each row is a test of its own, named after the
// row (see row_name). What every backend reports goes in the scenarios run over each backend
// (tests/core/backend_scenarios_test.cpp) instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collector.hpp"
#include "ostrel/inotify.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "watcher_support.hpp"

namespace ostrel {
namespace {

// The shared helpers of these suites (watcher_support.hpp, collector.hpp), `fs` and `TempDir`.
using namespace ostrel_test;

using TreeStep = std::function<void(const TempDir& tree, const TempDir& outside)>;
using TreeTexts = std::function<Texts(const TempDir& tree)>;
using CountedTexts = std::vector<std::pair<std::string, std::size_t>>;

// One change inside a recursively watched tree and the events it must (and must not) give.
// Only `name`, `action` and `expected` are needed; the rest is there for the rows that use it.
struct Scenario {
  // Names the row in the test's output, where every character but letters and digits becomes
  // an underscore; unique in the table.
  const char* name;
  TreeStep setup = nullptr;  // before the watch
  TreeStep action;
  TreeTexts expected;             // in this order, others may come between
  Texts forbidden_prefixes = {};  // no event may start with these
  // The path given to `watch` (the tree when not set); a relative one is taken from the tree.
  std::function<fs::path(const TempDir& tree)> watched = nullptr;
  // The watch counts that the action leaves once its watch changes are made; then a second
  // change and its events.
  std::optional<INotifyWatchCounts> counts_after = std::nullopt;
  std::function<void(const TempDir& tree)> then = nullptr;
  TreeTexts then_expected = nullptr;
  // Events that must come exactly this many times (in any order; zero: never).
  std::function<CountedTexts(const TempDir& tree)> exact_counts = nullptr;
};

// What a failing row prints for its parameter.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// `count` directories in two levels, so that a start-up has real work to do.
void make_directories(const TempDir& t, int count) {
  for (int i = 0; i < count; ++i) t.mkdir("d" + std::to_string(i % 20) + "/s" + std::to_string(i));
}

// Lists a directory from another process, as `ls` from a shell does.
void list_from_another_process(const fs::path& dir) {
  pid_t child = ::fork();
  if (child == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    ::execlp("ls", "ls", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Directories filled at once, with system calls back to back: most entries are made before
// the loop has watched the directory they are in.
constexpr int kFilledDirectories = 5;
const char* const kFilledEntries[] = {"", "/f", "/g", "/sub", "/sub/h"};

void fill_new_directories(const TempDir& t) {
  for (int i = 0; i < kFilledDirectories; ++i) {
    const std::string n = (t / ("n" + std::to_string(i))).string();
    ASSERT_EQ(::mkdir(n.c_str(), 0755), 0);
    for (const char* file : {"/f", "/g"}) ASSERT_EQ(::close(::creat((n + file).c_str(), 0644)), 0);
    ASSERT_EQ(::mkdir((n + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::close(::creat((n + "/sub/h").c_str(), 0644)), 0);
  }
}

CountedTexts each_filled_entry_once(const TempDir& t) {
  CountedTexts counts;
  for (int i = 0; i < kFilledDirectories; ++i) {
    for (const std::string entry : kFilledEntries) {
      bool folder = entry.empty() || entry == "/sub";
      counts.emplace_back(ev(folder ? "Create(Folder)" : "Create(File)",
                             {t.path() / ("n" + std::to_string(i) + entry)}),
                          1);
    }
  }
  return counts;
}

// A directory renamed, then files made in it and in its subdirectory `s` at once, with system
// calls back to back: the kernel queues them right behind the rename's records.
constexpr int kRenameFiles = 50;

void rename_then_fill(const TempDir& t, const char* from, const char* to, int files) {
  ASSERT_EQ(::rename((t / from).c_str(), (t / to).c_str()), 0);
  for (int i = 0; i < files; ++i) {
    for (const char* dir : {"/f", "/s/f"}) {
      const std::string file = (t / to).string() + dir + std::to_string(i);
      ASSERT_EQ(::close(::creat(file.c_str(), 0644)), 0);
    }
  }
}

// Every file made after the rename once under the new name, never under the old one.
CountedTexts each_renamed_file_once(const TempDir& t, const char* from, const char* to) {
  CountedTexts counts;
  for (int i = 0; i < kRenameFiles; ++i) {
    for (const char* dir : {"/f", "/s/f"}) {
      const std::string file = dir + std::to_string(i);
      counts.emplace_back(ev("Create(File)", {t.path().string() + "/" + to + file}), 1);
      counts.emplace_back(ev("Create(File)", {t.path().string() + "/" + from + file}), 0);
    }
  }
  return counts;
}

const Scenario kScenarios[] = {
    // Files created, written, read, removed and moved are in the scenarios run over every
    // backend (tests/core/backend_scenarios_test.cpp); these are the inotify watcher's own.
    // The root in other forms: the new directory must get its watch all the same.
    {.name = "new directory below a root with a trailing slash",
     .action = [](const TempDir& t, auto&) { t.mkdir("new"); },
     .expected = [](const TempDir& t) { return Texts{ev("Create(Folder)", {t / "new"})}; },
     .watched = [](const TempDir& t) { return t.path() / ""; },
     .counts_after = INotifyWatchCounts{2, 2},
     .then = [](const TempDir& t) { t.write("new/f"); },
     .then_expected = [](const TempDir& t) { return Texts{ev("Create(File)", {t / "new/f"})}; }},
    {.name = "new directory below a root with a dot component",
     .action = [](const TempDir& t, auto&) { t.mkdir("new"); },
     .expected =
         [](const TempDir& t) { return Texts{ev("Create(Folder)", {t.path() / "." / "new"})}; },
     .watched = [](const TempDir& t) { return t.path() / "." / ""; },
     .counts_after = INotifyWatchCounts{2, 2},
     .then = [](const TempDir& t) { t.write("new/f"); },
     .then_expected =
         [](const TempDir& t) { return Texts{ev("Create(File)", {t.path() / "." / "new/f"})}; }},
    {.name = "new directory below the working directory (empty path)",
     .action = [](const TempDir& t, auto&) { t.mkdir("new"); },
     .expected = [](const TempDir&) { return Texts{ev("Create(Folder)", {"new"})}; },
     .watched = [](const TempDir&) { return fs::path(); },
     .counts_after = INotifyWatchCounts{2, 2},
     .then = [](const TempDir& t) { t.write("new/f"); },
     .then_expected = [](const TempDir&) { return Texts{ev("Create(File)", {"new/f"})}; }},
    // One directory under two paths: a link inside the tree.
    {.name = "changes in a linked directory use its real path",
     .setup =
         [](const TempDir& t, auto&) {
           t.mkdir("a");
           t.mkdir("b");
           t.symlink("../b", "a/link");
         },
     .action = [](const TempDir& t, auto&) { t.write("b/f"); },
     .expected = [](const TempDir& t) { return Texts{ev("Create(File)", {t / "b/f"})}; }},
    {.name = "in-tree link removed",
     .setup =
         [](const TempDir& t, auto&) {
           t.mkdir("a/x");
           t.mkdir("b/y");
           t.symlink("../b", "a/link");
         },
     .action = [](const TempDir& t, auto&) { fs::remove(t / "a/link"); },
     .expected = [](const TempDir& t) { return Texts{ev("Remove(File)", {t / "a/link"})}; },
     .counts_after = INotifyWatchCounts{5, 5},
     .then = [](const TempDir& t) { t.write("b/y/f"); },
     .then_expected = [](const TempDir& t) { return Texts{ev("Create(File)", {t / "b/y/f"})}; }},
    {.name = "in-tree link renamed out of the tree",
     .setup =
         [](const TempDir& t, auto&) {
           t.mkdir("a");
           t.mkdir("b/y");
           t.symlink("../b", "a/link");
         },
     .action = [](const TempDir& t, const TempDir& o) { fs::rename(t / "a/link", o / "link"); },
     .expected =
         [](const TempDir& t) { return Texts{ev("Modify(Name(From))", {t / "a/link"}, true)}; },
     .counts_after = INotifyWatchCounts{4, 4},
     .then = [](const TempDir& t) { t.write("b/y/f"); },
     .then_expected = [](const TempDir& t) { return Texts{ev("Create(File)", {t / "b/y/f"})}; }},
    // 26 directories, each with links to the next two: without walking each directory once,
    // the paths through the links double at every step.
    {.name = "a ladder of links",
     .setup =
         [](const TempDir& t, auto&) {
           for (int i = 0; i < 26; ++i) t.mkdir("d" + std::to_string(i));
           for (int i = 0; i + 1 < 26; ++i) {
             t.symlink("../d" + std::to_string(i + 1), "d" + std::to_string(i) + "/next");
             if (i + 2 < 26) {
               t.symlink("../d" + std::to_string(i + 2), "d" + std::to_string(i) + "/skip");
             }
           }
         },
     .action = [](const TempDir& t, auto&) { t.write("d25/f"); },
     .expected = [](const TempDir& t) { return Texts{ev("Create(File)", {t / "d25/f"})}; },
     // The root and 26 directories, under their own names and 49 links.
     .counts_after = INotifyWatchCounts{1 + 26 + 49, 27}},
    {.name = "an unwatchable directory among readable siblings",
     .setup =
         [](const TempDir& t, auto&) {
           t.mkdir("a/deep");
           t.symlink(kUnwatchable, "b_locked");
           t.mkdir("c/deep");
         },
     .action = [](const TempDir& t, auto&) { t.write("c/deep/f"); },
     .expected =
         [](const TempDir& t) {
           return Texts{"error: Permission denied (os error 13) about [\"" +
                            (t / "b_locked").string() + "\"]",
                        ev("Create(File)", {t / "c/deep/f"})};
         },
     .counts_after = INotifyWatchCounts{5, 5}},
    {.name = "start-up reports none of the watcher's own reads",
     .setup = [](const TempDir& t, auto&) { make_directories(t, 300); },
     .action = [](const TempDir& t, auto&) { t.write("changed"); },
     .expected = [](const TempDir& t) { return Texts{ev("Create(File)", {t / "changed"})}; },
     .forbidden_prefixes = {"Access(Read)", "Other", "error:"}},
    {.name = "directories filled as soon as they are made report every entry once",
     .action = [](const TempDir& t, auto&) { fill_new_directories(t); },
     .expected =
         [](const TempDir& t) {
           return Texts{ev("Create(Folder)", {t / "n0"}), ev("Create(File)", {t / "n0/sub/h"})};
         },
     .forbidden_prefixes = {"Access(Read)", "error:"},
     .counts_after = INotifyWatchCounts{1 + 2 * kFilledDirectories, 1 + 2 * kFilledDirectories},
     // The new directories are watched as well.
     .then = [](const TempDir& t) { t.write("n4/sub/later"); },
     .then_expected =
         [](const TempDir& t) { return Texts{ev("Create(File)", {t / "n4/sub/later"})}; },
     .exact_counts = each_filled_entry_once},
    // Its contents existed before: only the move is news.
    {.name = "a directory moved in gives only its move",
     .setup =
         [](auto&, const TempDir& o) {
           o.mkdir("m/sub");
           o.write("m/f");
           o.write("m/sub/g");
         },
     .action = [](const TempDir& t, const TempDir& o) { fs::rename(o / "m", t / "m"); },
     .expected = [](const TempDir& t) { return Texts{ev("Modify(Name(To))", {t / "m"}, true)}; },
     .forbidden_prefixes = {"Create(Folder)", "Access(Read)"},
     .counts_after = INotifyWatchCounts{3, 3},
     .then = [](const TempDir& t) { t.write("m/sub/later"); },
     .then_expected =
         [](const TempDir& t) { return Texts{ev("Create(File)", {t / "m/sub/later"})}; },
     .exact_counts =
         [](const TempDir& t) {
           return CountedTexts{{ev("Create(File)", {t / "m/f"}), 0},
                               {ev("Create(File)", {t / "m/sub/g"}), 0}};
         }},
    // A renamed directory is the same directory: its watches stay, and what is made in it at
    // once is reported under the new name, never the old one nor without a path.
    {.name = "a directory renamed, then filled at once",
     .setup = [](const TempDir& t, auto&) { t.mkdir("a/s"); },
     .action = [](const TempDir& t, auto&) { rename_then_fill(t, "a", "b", kRenameFiles); },
     .expected =
         [](const TempDir& t) {
           return Texts{ev("Modify(Name(Both))", {t / "a", t / "b"}, true),
                        ev("Create(File)", {t / ("b/s/f" + std::to_string(kRenameFiles - 1))})};
         },
     .forbidden_prefixes = {"Create(File) []", "error:"},
     .counts_after = INotifyWatchCounts{3, 3},
     .exact_counts = [](const TempDir& t) { return each_renamed_file_once(t, "a", "b"); }},
    {.name = "a chain of renames, then files made in the last name",
     .setup = [](const TempDir& t, auto&) { t.mkdir("a/s"); },
     .action =
         [](const TempDir& t, auto&) {
           fs::rename(t / "a", t / "x");
           fs::rename(t / "x", t / "y");
           rename_then_fill(t, "y", "b", kRenameFiles);
         },
     .expected =
         [](const TempDir& t) {
           return Texts{ev("Create(File)", {t / ("b/s/f" + std::to_string(kRenameFiles - 1))})};
         },
     .forbidden_prefixes = {"Create(File) []", "error:"},
     .counts_after = INotifyWatchCounts{3, 3},
     .exact_counts = [](const TempDir& t) { return each_renamed_file_once(t, "a", "b"); }},
    {.name = "a directory renamed away and another renamed into its old name",
     .setup =
         [](const TempDir& t, auto&) {
           t.mkdir("a/s");
           t.mkdir("x/s");
         },
     .action =
         [](const TempDir& t, auto&) {
           fs::rename(t / "a", t / "b");
           rename_then_fill(t, "x", "a", kRenameFiles);
           t.write("b/s/old");
         },
     .expected = [](const TempDir& t) { return Texts{ev("Create(File)", {t / "b/s/old"})}; },
     .forbidden_prefixes = {"Create(File) []", "error:"},
     .counts_after = INotifyWatchCounts{5, 5},
     .exact_counts =
         [](const TempDir& t) {
           auto counts = each_renamed_file_once(t, "x", "a");
           counts.emplace_back(ev("Create(File)", {t / "a/s/old"}), 0);
           return counts;
         }},
    {.name = "a listing by another process is reported",
     .setup = [](const TempDir& t, auto&) { t.mkdir("sub/inner"); },
     .action = [](const TempDir& t, auto&) { list_from_another_process(t / "sub"); },
     .expected =
         [](const TempDir& t) {
           // On the directory's own watch and on its parent's.
           return Texts{ev("Access(Read)", {t / "sub"}), ev("Access(Read)", {t / "sub"})};
         }},
};

class INotifyWatcherScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(INotifyWatcherScenarios, ChangesInARecursiveTreeGiveTheirEvents) {
  const Scenario& scenario = GetParam();
  TempDir tree{"ostrel-inotify"};
  TempDir outside{"ostrel-outside"};
  auto collector = std::make_shared<Collector>();
  auto watcher = INotifyWatcher::create(Collector::handler(collector));
  ASSERT_TRUE(watcher.has_value());
  if (scenario.setup) scenario.setup(tree, outside);
  fs::path watched = scenario.watched ? scenario.watched(tree) : tree.path();
  // A relative path is joined onto the working directory inside `watch`.
  fs::path saved = fs::current_path();
  if (watched.is_relative()) fs::current_path(tree.path());
  auto added = (*watcher)->watch(watched, RecursiveMode::Recursive);
  fs::current_path(saved);
  ASSERT_TRUE(added.has_value()) << added.error().display();

  scenario.action(tree, outside);
  Texts expected = scenario.expected(tree);
  EXPECT_TRUE(collector->wait_for_sequence(expected)) << joined(collector->texts());
  const CountedTexts exact_counts =
      scenario.exact_counts ? scenario.exact_counts(tree) : CountedTexts{};
  EXPECT_TRUE(collector->wait_for([&](const Texts& texts) {
    return std::all_of(exact_counts.begin(), exact_counts.end(), [&](const auto& counted) {
      return counted.second == 0 || count_of(texts, counted.first) > 0;
    });
  })) << joined(collector->texts());
  if (scenario.counts_after) {
    // The watch changes follow the batch of events that asked for them.
    auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
    while ((*watcher)->watch_counts().value() != *scenario.counts_after &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ((*watcher)->watch_counts().value(), *scenario.counts_after);
  }
  if (scenario.then) {
    scenario.then(tree);
    EXPECT_TRUE(collector->wait_for_sequence(scenario.then_expected(tree)))
        << joined(collector->texts());
  }
  // A later change marks the point up to which nothing forbidden may have come.
  tree.write("after");
  // Reported below the root as given.
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {watched / "after"})));
  for (const std::string& prefix : scenario.forbidden_prefixes) {
    EXPECT_FALSE(any_starts_with(collector->texts(), prefix))
        << prefix << " in" << joined(collector->texts());
  }
  for (const auto& [text, count] : exact_counts) {
    EXPECT_EQ(count_of(collector->texts(), text), count) << text << " in" << joined(collector->texts());
  }
}

// `a directory renamed, then filled at once` is run alone as
// --gtest_filter='*/a_directory_renamed__then_filled_at_once'.
std::string row_name(const ::testing::TestParamInfo<Scenario>& row) {
  std::string name = row.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(INotifyOnly, INotifyWatcherScenarios, ::testing::ValuesIn(kScenarios),
                         row_name);

}  // namespace
}  // namespace ostrel
