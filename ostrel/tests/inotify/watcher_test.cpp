// INotifyWatcher against the real kernel, in temporary trees.
#include "ostrel/inotify.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "varnel_testing/temp_dir.hpp"
#include "collector.hpp"
#include "varnel_log/capture.hpp"

namespace ostrel {

// Readable failure messages for the counts.
void PrintTo(const InotifyWatchCounts& counts, std::ostream* out) {
  *out << varnel_text::debug_string(counts);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel_test::Collector;
using ostrel_test::kWaitTimeout;
using varnel_testing::TempDir;
using Texts = std::vector<std::string>;

// The text Collector gives for an event: `Kind ["path", ...]`, then ` tracker=*` when tracked.
std::string ev(std::string_view kind, const std::vector<fs::path>& paths, bool tracked = false) {
  std::string out(kind);
  out += ' ';
  varnel_text::debug_append(out, paths);
  if (tracked) out += " tracker=*";
  return out;
}

std::size_t count_of(const Texts& texts, const std::string& text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

bool any_starts_with(const Texts& texts, std::string_view prefix) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.starts_with(prefix); });
}

std::string joined(const Texts& texts) {
  std::string out;
  for (const std::string& text : texts) out += "\n  " + text;
  return out;
}

class InotifyWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = INotifyWatcher::create(Collector::handler(collector), Config());
    ASSERT_TRUE(created.has_value()) << created.error().display();
    watcher = std::move(*created);
  }

  void watch(const fs::path& path, RecursiveMode mode = RecursiveMode::Recursive) {
    auto watched = watcher->watch(path, mode);
    ASSERT_TRUE(watched.has_value()) << watched.error().display();
  }

  InotifyWatchCounts counts() {
    auto answered = watcher->watch_counts();
    EXPECT_TRUE(answered.has_value());
    return answered ? *answered : InotifyWatchCounts{};
  }

  // The loop changes watches after each batch of kernel records, so the bookkeeping is polled
  // until it has the expected size.
  bool wait_for_counts(InotifyWatchCounts expected) {
    auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
    while (counts() != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Creates a fresh file in `dir` and waits for its event: everything the kernel reported
  // before it has been delivered, and the batches before it have been completed.
  void sync(const fs::path& dir) {
    fs::path marker = dir / (".sync-" + std::to_string(++syncs_));
    std::ofstream(marker).put('x');
    ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {marker})))
        << joined(collector->texts());
  }

  TempDir tree{"ostrel-inotify"};
  TempDir outside{"ostrel-outside"};
  std::shared_ptr<Collector> collector = std::make_shared<Collector>();
  std::unique_ptr<INotifyWatcher> watcher;

 private:
  int syncs_ = 0;
};

// One change inside a recursively watched tree and the events it must (and must not) give.
struct Scenario {
  const char* name;
  std::function<void(const TempDir& tree, const TempDir& outside)> setup;
  std::function<void(const TempDir& tree, const TempDir& outside)> action;
  std::function<Texts(const TempDir& tree)> expected;  // in this order, others may come between
  Texts forbidden_prefixes;                             // no event may start with these
  // The path given to `watch` (the tree when not set); a relative one is taken from the tree.
  std::function<fs::path(const TempDir& tree)> watched = nullptr;
  // The watch counts that the action leaves once its watch changes are made; then a second
  // change and its events.
  std::optional<InotifyWatchCounts> counts_after = std::nullopt;
  std::function<void(const TempDir& tree)> then = nullptr;
  std::function<Texts(const TempDir& tree)> then_expected = nullptr;
  // Events that must come exactly this many times (in any order; zero: never).
  std::function<std::vector<std::pair<std::string, std::size_t>>(const TempDir& tree)>
      exact_counts = nullptr;
};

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

std::vector<std::pair<std::string, std::size_t>> each_filled_entry_once(const TempDir& t) {
  std::vector<std::pair<std::string, std::size_t>> counts;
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
std::vector<std::pair<std::string, std::size_t>> each_renamed_file_once(const TempDir& t,
                                                                         const char* from,
                                                                         const char* to) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (int i = 0; i < kRenameFiles; ++i) {
    for (const char* dir : {"/f", "/s/f"}) {
      const std::string file = dir + std::to_string(i);
      counts.emplace_back(ev("Create(File)", {t.path().string() + "/" + to + file}), 1);
      counts.emplace_back(ev("Create(File)", {t.path().string() + "/" + from + file}), 0);
    }
  }
  return counts;
}

// A directory that even root may not watch: inotify_add_watch needs a permission that procfs
// refuses for another process's descriptor information.
const fs::path kUnwatchable = "/proc/1/task/1/fdinfo";

const Scenario kScenarios[] = {
    // Files created, written, read, removed and moved are in the scenarios run over every
    // backend (tests/core/backend_scenarios_test.cpp); these are the inotify watcher's own.
    // The root in other forms: the new directory must get its watch all the same.
    {"new directory below a root with a trailing slash", [](auto&, auto&) {},
     [](const TempDir& t, auto&) { t.mkdir("new"); },
     [](const TempDir& t) { return Texts{ev("Create(Folder)", {t / "new"})}; }, {},
     [](const TempDir& t) { return t.path() / ""; }, InotifyWatchCounts{2, 2},
     [](const TempDir& t) { t.write("new/f"); },
     [](const TempDir& t) { return Texts{ev("Create(File)", {t / "new/f"})}; }},
    {"new directory below a root with a dot component", [](auto&, auto&) {},
     [](const TempDir& t, auto&) { t.mkdir("new"); },
     [](const TempDir& t) { return Texts{ev("Create(Folder)", {t.path() / "." / "new"})}; }, {},
     [](const TempDir& t) { return t.path() / "." / ""; }, InotifyWatchCounts{2, 2},
     [](const TempDir& t) { t.write("new/f"); },
     [](const TempDir& t) { return Texts{ev("Create(File)", {t.path() / "." / "new/f"})}; }},
    {"new directory below the working directory (empty path)", [](auto&, auto&) {},
     [](const TempDir& t, auto&) { t.mkdir("new"); },
     [](const TempDir&) { return Texts{ev("Create(Folder)", {"new"})}; }, {},
     [](const TempDir&) { return fs::path(); }, InotifyWatchCounts{2, 2},
     [](const TempDir& t) { t.write("new/f"); },
     [](const TempDir&) { return Texts{ev("Create(File)", {"new/f"})}; }},
    // One directory under two paths: a link inside the tree.
    {"changes in a linked directory use its real path",
     [](const TempDir& t, auto&) {
       t.mkdir("a");
       t.mkdir("b");
       t.symlink("../b", "a/link");
     },
     [](const TempDir& t, auto&) { t.write("b/f"); },
     [](const TempDir& t) { return Texts{ev("Create(File)", {t / "b/f"})}; }, {}},
    {"in-tree link removed",
     [](const TempDir& t, auto&) {
       t.mkdir("a/x");
       t.mkdir("b/y");
       t.symlink("../b", "a/link");
     },
     [](const TempDir& t, auto&) { fs::remove(t / "a/link"); },
     [](const TempDir& t) { return Texts{ev("Remove(File)", {t / "a/link"})}; }, {},
     nullptr, InotifyWatchCounts{5, 5},
     [](const TempDir& t) { t.write("b/y/f"); },
     [](const TempDir& t) { return Texts{ev("Create(File)", {t / "b/y/f"})}; }},
    {"in-tree link renamed out of the tree",
     [](const TempDir& t, auto&) {
       t.mkdir("a");
       t.mkdir("b/y");
       t.symlink("../b", "a/link");
     },
     [](const TempDir& t, const TempDir& o) { fs::rename(t / "a/link", o / "link"); },
     [](const TempDir& t) { return Texts{ev("Modify(Name(From))", {t / "a/link"}, true)}; }, {},
     nullptr, InotifyWatchCounts{4, 4},
     [](const TempDir& t) { t.write("b/y/f"); },
     [](const TempDir& t) { return Texts{ev("Create(File)", {t / "b/y/f"})}; }},
    // 26 directories, each with links to the next two: without walking each directory once,
    // the paths through the links double at every step.
    {"a ladder of links",
     [](const TempDir& t, auto&) {
       for (int i = 0; i < 26; ++i) t.mkdir("d" + std::to_string(i));
       for (int i = 0; i + 1 < 26; ++i) {
         t.symlink("../d" + std::to_string(i + 1), "d" + std::to_string(i) + "/next");
         if (i + 2 < 26) t.symlink("../d" + std::to_string(i + 2), "d" + std::to_string(i) + "/skip");
       }
     },
     [](const TempDir& t, auto&) { t.write("d25/f"); },
     [](const TempDir& t) { return Texts{ev("Create(File)", {t / "d25/f"})}; }, {},
     // The root and 26 directories, under their own names and 49 links.
     nullptr, InotifyWatchCounts{1 + 26 + 49, 27}},
    {"an unwatchable directory among readable siblings",
     [](const TempDir& t, auto&) {
       t.mkdir("a/deep");
       t.symlink(kUnwatchable, "b_locked");
       t.mkdir("c/deep");
     },
     [](const TempDir& t, auto&) { t.write("c/deep/f"); },
     [](const TempDir& t) {
       return Texts{"error: Permission denied (os error 13) about [\"" +
                        (t / "b_locked").string() + "\"]",
                    ev("Create(File)", {t / "c/deep/f"})};
     },
     {}, nullptr, InotifyWatchCounts{5, 5}},
    {"start-up reports none of the watcher's own reads",
     [](const TempDir& t, auto&) { make_directories(t, 300); },
     [](const TempDir& t, auto&) { t.write("changed"); },
     [](const TempDir& t) { return Texts{ev("Create(File)", {t / "changed"})}; },
     {"Access(Read)", "Other", "error:"}},
    {"directories filled as soon as they are made report every entry once", [](auto&, auto&) {},
     [](const TempDir& t, auto&) { fill_new_directories(t); },
     [](const TempDir& t) {
       return Texts{ev("Create(Folder)", {t / "n0"}), ev("Create(File)", {t / "n0/sub/h"})};
     },
     {"Access(Read)", "error:"}, nullptr,
     InotifyWatchCounts{1 + 2 * kFilledDirectories, 1 + 2 * kFilledDirectories},
     // The new directories are watched as well.
     [](const TempDir& t) { t.write("n4/sub/later"); },
     [](const TempDir& t) { return Texts{ev("Create(File)", {t / "n4/sub/later"})}; },
     each_filled_entry_once},
    // Its contents existed before: only the move is news.
    {"a directory moved in gives only its move",
     [](auto&, const TempDir& o) {
       o.mkdir("m/sub");
       o.write("m/f");
       o.write("m/sub/g");
     },
     [](const TempDir& t, const TempDir& o) { fs::rename(o / "m", t / "m"); },
     [](const TempDir& t) { return Texts{ev("Modify(Name(To))", {t / "m"}, true)}; },
     {"Create(Folder)", "Access(Read)"}, nullptr, InotifyWatchCounts{3, 3},
     [](const TempDir& t) { t.write("m/sub/later"); },
     [](const TempDir& t) { return Texts{ev("Create(File)", {t / "m/sub/later"})}; },
     [](const TempDir& t) {
       return std::vector<std::pair<std::string, std::size_t>>{
           {ev("Create(File)", {t / "m/f"}), 0}, {ev("Create(File)", {t / "m/sub/g"}), 0}};
     }},
    // A renamed directory is the same directory: its watches stay, and what is made in it at
    // once is reported under the new name, never the old one nor without a path.
    {.name = "a directory renamed, then filled at once",
     .setup = [](const TempDir& t, auto&) { t.mkdir("a/s"); },
     .action = [](const TempDir& t, auto&) { rename_then_fill(t, "a", "b", kRenameFiles); },
     .expected = [](const TempDir& t) {
       return Texts{ev("Modify(Name(Both))", {t / "a", t / "b"}, true),
                    ev("Create(File)", {t / ("b/s/f" + std::to_string(kRenameFiles - 1))})};
     },
     .forbidden_prefixes = {"Create(File) []", "error:"},
     .counts_after = InotifyWatchCounts{3, 3},
     .exact_counts = [](const TempDir& t) { return each_renamed_file_once(t, "a", "b"); }},
    {.name = "a chain of renames, then files made in the last name",
     .setup = [](const TempDir& t, auto&) { t.mkdir("a/s"); },
     .action =
         [](const TempDir& t, auto&) {
           fs::rename(t / "a", t / "x");
           fs::rename(t / "x", t / "y");
           rename_then_fill(t, "y", "b", kRenameFiles);
         },
     .expected = [](const TempDir& t) {
       return Texts{ev("Create(File)", {t / ("b/s/f" + std::to_string(kRenameFiles - 1))})};
     },
     .forbidden_prefixes = {"Create(File) []", "error:"},
     .counts_after = InotifyWatchCounts{3, 3},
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
     .counts_after = InotifyWatchCounts{5, 5},
     .exact_counts = [](const TempDir& t) {
       auto counts = each_renamed_file_once(t, "x", "a");
       counts.emplace_back(ev("Create(File)", {t / "a/s/old"}), 0);
       return counts;
     }},
    {"a listing by another process is reported",
     [](const TempDir& t, auto&) { t.mkdir("sub/inner"); },
     [](const TempDir& t, auto&) { list_from_another_process(t / "sub"); },
     [](const TempDir& t) {
       // On the directory's own watch and on its parent's.
       return Texts{ev("Access(Read)", {t / "sub"}), ev("Access(Read)", {t / "sub"})};
     },
     {}},
};

TEST(InotifyWatcherScenarios, ChangesInARecursiveTreeGiveTheirEvents) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    TempDir tree{"ostrel-inotify"};
    TempDir outside{"ostrel-outside"};
    auto collector = std::make_shared<Collector>();
    auto watcher = INotifyWatcher::create(Collector::handler(collector));
    ASSERT_TRUE(watcher.has_value());
    scenario.setup(tree, outside);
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
    const auto exact_counts =
        scenario.exact_counts ? scenario.exact_counts(tree)
                              : std::vector<std::pair<std::string, std::size_t>>{};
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
}

TEST_F(InotifyWatcherTest, RenameEventsCarryTheKernelCookie) {
  tree.write("old");
  watch(tree.path());
  fs::rename(tree / "old", tree / "new");
  ASSERT_TRUE(collector->wait_for_text(ev("Modify(Name(Both))", {tree / "old", tree / "new"}, true)));
  std::vector<std::size_t> trackers;
  for (const auto& event : collector->events()) {
    if (auto tracker = event.tracker()) trackers.push_back(*tracker);
  }
  ASSERT_EQ(trackers.size(), 3u);
  EXPECT_EQ(trackers[0], trackers[1]);
  EXPECT_EQ(trackers[1], trackers[2]);
  EXPECT_NE(trackers[0], 0u);
}

TEST_F(InotifyWatcherTest, NewNestedDirectoriesAreWatched) {
  watch(tree.path());
  InotifyWatchCounts before = counts();
  EXPECT_EQ(before, (InotifyWatchCounts{1, 1}));

  tree.mkdir("n1/n2/n3");
  ASSERT_TRUE(collector->wait_for_text(ev("Create(Folder)", {tree / "n1"})));
  ASSERT_TRUE(wait_for_counts({4, 4})) << varnel_text::debug_string(counts());
  tree.write("n1/n2/n3/deep");
  EXPECT_TRUE(collector->wait_for_sequence({ev("Create(File)", {tree / "n1/n2/n3/deep"}),
                                            ev("Access(Close(Write))", {tree / "n1/n2/n3/deep"})}))
      << joined(collector->texts());
}

TEST_F(InotifyWatcherTest, DirectoryMovedWithinTheTreeIsWatchedAtItsNewPlace) {
  tree.mkdir("src/inner/leaf");
  tree.mkdir("dst");
  watch(tree.path());
  ASSERT_EQ(counts(), (InotifyWatchCounts{5, 5}));

  fs::rename(tree / "src", tree / "dst/moved");
  ASSERT_TRUE(collector->wait_for_sequence(
      {ev("Modify(Name(From))", {tree / "src"}, true),
       ev("Modify(Name(To))", {tree / "dst/moved"}, true),
       ev("Modify(Name(Both))", {tree / "src", tree / "dst/moved"}, true)}))
      << joined(collector->texts());
  sync(tree.path());
  // The old paths are forgotten and the new ones watched: the same number as before.
  EXPECT_EQ(counts(), (InotifyWatchCounts{5, 5}));

  tree.write("dst/moved/inner/leaf/file");
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "dst/moved/inner/leaf/file"})))
      << joined(collector->texts());
  EXPECT_FALSE(any_starts_with(collector->texts(), ev("Create(File)", {tree / "src/inner/leaf/file"})));
}

TEST_F(InotifyWatcherTest, DeletingTheWatchedRootReportsIt) {
  fs::path root = tree.mkdir("root");
  tree.write("root/f");
  watch(root);
  fs::remove_all(root);
  EXPECT_TRUE(collector->wait_for_sequence(
      {ev("Remove(File)", {root / "f"}), ev("Remove(Folder)", {root})}))
      << joined(collector->texts());
  // The kernel dropped the watch by itself; the loop forgets it too.
  EXPECT_TRUE(wait_for_counts({0, 0})) << varnel_text::debug_string(counts());
  auto unwatched = watcher->unwatch(root);
  ASSERT_FALSE(unwatched.has_value());
  EXPECT_TRUE(unwatched.error().kind.is<ErrorKind::WatchNotFound>());
}

TEST_F(InotifyWatcherTest, MovingTheWatchedRootKeepsReportingUnderTheOldPath) {
  fs::path root = tree.mkdir("root");
  watch(root);
  fs::rename(root, tree / "elsewhere");
  // No tracker: the move is seen from the moved directory itself.
  ASSERT_TRUE(collector->wait_for_text(ev("Modify(Name(From))", {root})))
      << joined(collector->texts());
  tree.write("elsewhere/f");
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {root / "f"})))
      << joined(collector->texts());
}

TEST_F(InotifyWatcherTest, UnwatchRemovesWatchesBelowButNotSiblingsWithLongerNames) {
  fs::path b = tree.mkdir("a/b");
  tree.mkdir("a/b/x/y");
  fs::path bc = tree.mkdir("a/bc");
  tree.mkdir("a/bc/z");
  watch(b);
  watch(bc);
  ASSERT_EQ(counts(), (InotifyWatchCounts{5, 5}));

  auto removed = watcher->unwatch(b);
  ASSERT_TRUE(removed.has_value()) << removed.error().display();
  EXPECT_EQ(counts(), (InotifyWatchCounts{2, 2}));

  tree.write("a/b/x/y/ignored");
  tree.write("a/bc/z/seen");
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {bc / "z/seen"})));
  EXPECT_FALSE(any_starts_with(collector->texts(), ev("Create(File)", {b / "x/y/ignored"})))
      << joined(collector->texts());

  // A second unwatch finds nothing.
  auto again = watcher->unwatch(b);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "No watch was found. about [\"" + b.string() + "\"]");
}

TEST_F(InotifyWatcherTest, WatchingTheSamePathTwiceKeepsOneEntry) {
  tree.mkdir("sub");
  watch(tree.path());
  watch(tree.path());
  EXPECT_EQ(counts(), (InotifyWatchCounts{2, 2}));
  tree.write("sub/once");
  sync(tree.path());
  EXPECT_EQ(count_of(collector->texts(), ev("Create(File)", {tree / "sub/once"})), 1u)
      << joined(collector->texts());
}

// Two roots that name one directory get one kernel watch; unwatching either keeps it for the
// other, and its changes are then reported under the root still watched.
TEST_F(InotifyWatcherTest, TwoRootsNamingOneDirectoryShareItsWatchUntilBothAreGone) {
  struct Case {
    const char* first_unwatched;
    const char* still_watched;
  };
  for (const Case& c : {Case{"alias", "real"}, Case{"real", "alias"}}) {
    SCOPED_TRACE(c.first_unwatched);
    const fs::path real = tree.mkdir(std::string("real-") + c.first_unwatched);
    const fs::path alias = tree / (std::string("alias-") + c.first_unwatched);
    fs::create_directory_symlink(real.filename(), alias);
    const fs::path& gone = std::string_view(c.first_unwatched) == "alias" ? alias : real;
    const fs::path& kept = std::string_view(c.still_watched) == "alias" ? alias : real;

    watch(real);
    watch(alias);
    EXPECT_EQ(counts(), (InotifyWatchCounts{2, 1}));

    ASSERT_TRUE(watcher->unwatch(gone).has_value());
    EXPECT_EQ(counts(), (InotifyWatchCounts{1, 1}));
    std::ofstream(real / "after").put('x');
    EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {kept / "after"})))
        << joined(collector->texts());

    ASSERT_TRUE(watcher->unwatch(kept).has_value());
    EXPECT_EQ(counts(), (InotifyWatchCounts{0, 0}));
  }
}

// The mask the kernel holds for the watch of `path`, read from the descriptor information of
// this process's inotify instances; nullopt when no instance watches it.
std::optional<unsigned> kernel_mask_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  char inode[32];
  std::snprintf(inode, sizeof inode, " ino:%lx ", static_cast<unsigned long>(st.st_ino));
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) != "anon_inode:inotify") continue;
    std::ifstream info(fs::path("/proc/self/fdinfo") / entry.path().filename());
    std::string line;
    while (std::getline(info, line)) {
      auto at = line.find(inode);
      auto mask = line.find(" mask:");
      if (line.starts_with("inotify wd:") && at != std::string::npos && mask != std::string::npos) {
        return static_cast<unsigned>(std::stoul(line.substr(mask + 6), nullptr, 16));
      }
    }
  }
  return std::nullopt;
}

TEST_F(InotifyWatcherTest, WatchingAgainAddsToTheKernelMask) {
  fs::path sub = tree.mkdir("sub");
  watch(sub, RecursiveMode::NonRecursive);
  EXPECT_EQ(kernel_mask_of(sub), 0xFCFu);
  // The parent's walk adds `sub` again without the self flags; the kernel keeps them.
  watch(tree.path());
  EXPECT_EQ(kernel_mask_of(sub), 0xFCFu);
  EXPECT_EQ(kernel_mask_of(tree.path()), 0xFCFu);
  // Three paths (both roots and `sub` below the tree) lead to two kernel watches.
  EXPECT_EQ(counts(), (InotifyWatchCounts{3, 2}));
  // Directories found below a root do not report their own deletion or move.
  fs::path below = tree.mkdir("sub2");
  ASSERT_TRUE(wait_for_counts({4, 3}));
  EXPECT_EQ(kernel_mask_of(below), 0x3CFu);
}

TEST_F(InotifyWatcherTest, NonRecursiveWatchSeesOnlyDirectEntries) {
  tree.mkdir("sub");
  watch(tree.path(), RecursiveMode::NonRecursive);
  EXPECT_EQ(counts(), (InotifyWatchCounts{1, 1}));
  tree.write("sub/deep");
  tree.mkdir("newdir");
  tree.write("top");
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "top"})));
  sync(tree.path());
  EXPECT_FALSE(any_starts_with(collector->texts(), ev("Create(File)", {tree / "sub/deep"})));
  EXPECT_EQ(counts(), (InotifyWatchCounts{1, 1}));  // the new directory got no watch
}

TEST_F(InotifyWatcherTest, QueueOverflowGivesExactlyOneRescanAtItsPlace) {
  std::size_t max_queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  fs::path dir = tree.mkdir("flood");
  collector->hold_first_result();
  watch(dir, RecursiveMode::NonRecursive);

  // The loop stops in the handler at the first event; meanwhile the kernel queue overflows.
  tree.write("flood/first");
  ASSERT_TRUE(collector->wait_until_held());
  for (std::size_t i = 0; i < max_queued + 100; ++i) {
    int fd = ::open((dir / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  collector->release();

  ASSERT_TRUE(collector->wait_for_text(ev("Other", {}) + " Rescan"));
  sync(dir);
  Texts texts = collector->texts();
  EXPECT_EQ(count_of(texts, ev("Other", {}) + " Rescan"), 1u);
  // It comes after what the kernel kept and before what came after the overflow.
  auto rescan = std::find(texts.begin(), texts.end(), ev("Other", {}) + " Rescan");
  EXPECT_TRUE(std::find(texts.begin(), rescan, ev("Create(File)", {dir / "f0"})) != rescan);
  EXPECT_TRUE(std::find(rescan, texts.end(), ev("Create(File)", {dir / ".sync-1"})) != texts.end());
}

// Records are lost while the loop is held: afterwards it watches what it missed (and forgets
// what went), without reporting what it finds as new; later changes there are reported.
TEST_F(InotifyWatcherTest, AfterAnOverflowTheWatchesCatchUp) {
  std::size_t max_queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  tree.mkdir("flood");
  tree.mkdir("doomed/inner");
  collector->hold_first_result();
  watch(tree.path());
  ASSERT_EQ(counts(), (InotifyWatchCounts{4, 4}));

  tree.write("first");
  ASSERT_TRUE(collector->wait_until_held());
  for (std::size_t i = 0; i < max_queued + 100; ++i) {
    ASSERT_EQ(::close(::creat((tree / ("flood/f" + std::to_string(i))).c_str(), 0644)), 0);
  }
  tree.mkdir("newdir/made_while_lost");
  tree.write("newdir/existing");
  fs::remove_all(tree / "doomed");
  collector->release();
  ASSERT_TRUE(collector->wait_for_text(ev("Other", {}) + " Rescan"));
  // The batch with the overflow is followed by the walk; a marker read after it was made in a
  // later batch.
  sync(tree.path());
  sync(tree.path());

  tree.write("newdir/late");
  tree.mkdir("newdir/sub");
  tree.write("newdir/sub/deeper");
  tree.write("newdir/made_while_lost/deep");
  EXPECT_TRUE(collector->wait_for_sequence({ev("Create(File)", {tree / "newdir/late"}),
                                            ev("Create(Folder)", {tree / "newdir/sub"}),
                                            ev("Create(File)", {tree / "newdir/sub/deeper"})}))
      << joined(collector->texts());
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "newdir/made_while_lost/deep"})));
  sync(tree.path());
  // root, flood, newdir, newdir/made_while_lost, newdir/sub; doomed and doomed/inner are gone.
  EXPECT_EQ(counts(), (InotifyWatchCounts{5, 5}));
  EXPECT_EQ(count_of(collector->texts(), ev("Create(File)", {tree / "newdir/existing"})), 0u)
      << "what the walk after the loss finds is not news";
}

// mkdir, creat, rename in one go, as package managers put a directory into place: each file
// is reported once, under the name its directory had when it was listed, and the directory is
// watched under its last name.
TEST_F(InotifyWatcherTest, NewDirectoriesRenamedAtOnceReportTheirContentsOnce) {
  watch(tree.path());
  constexpr int kDirectories = 50;
  for (int i = 0; i < kDirectories; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(::mkdir((tree / ("tmp" + n)).c_str(), 0755), 0);
    for (const char* file : {"/f", "/g", "/h"}) {
      ASSERT_EQ(::close(::creat(((tree / ("tmp" + n)).string() + file).c_str(), 0644)), 0);
    }
    ASSERT_EQ(::rename((tree / ("tmp" + n)).c_str(), (tree / ("dir" + n)).c_str()), 0);
  }
  tree.write("dir0/later");
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "dir0/later"})))
      << joined(collector->texts());
  // The loop answers once every directory is watched and listed: their walks read the queue
  // as they go, so a marker file can be reported before the last of them.
  ASSERT_TRUE(wait_for_counts({1 + kDirectories, 1 + kDirectories}))
      << varnel_text::debug_string(counts());
  const Texts texts = collector->texts();
  for (int i = 0; i < kDirectories; ++i) {
    const std::string n = std::to_string(i);
    for (const char* file : {"/f", "/g", "/h"}) {
      const std::size_t reported =
          count_of(texts, ev("Create(File)", {(tree / ("tmp" + n)).string() + file})) +
          count_of(texts, ev("Create(File)", {(tree / ("dir" + n)).string() + file}));
      EXPECT_EQ(reported, 1u) << "dir" << n << file << " in" << joined(texts);
    }
  }
  EXPECT_FALSE(any_starts_with(texts, "Create(File) []"));
}

// A watched directory renamed into a directory made a moment before: if the new directory has
// no watch yet, the kernel queues only the rename's first end, and the new directory's walk
// finds it there: all it holds is reported under the new path. If the loop watched the new
// directory first, the rename is seen whole. Either way what is made in it afterwards is
// reported once, under the new path.
TEST_F(InotifyWatcherTest, ADirectoryMovedIntoANewDirectoryIsReportedWhole) {
  tree.mkdir("d0/s");
  tree.write("d0/f");
  tree.write("d0/s/g");
  tree.mkdir("d1");
  watch(tree.path());
  ASSERT_EQ(::mkdir((tree / "d1/p").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tree / "d1/p/sub").c_str(), 0755), 0);
  ASSERT_EQ(::rename((tree / "d0").c_str(), (tree / "d1/p/sub/m").c_str()), 0);
  ASSERT_EQ(::close(::creat((tree / "d1/p/sub/m/after").c_str(), 0644)), 0);
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "d1/p/sub/m/after"})))
      << joined(collector->texts());
  // The root, d1, p, sub, m and m/s.
  ASSERT_TRUE(wait_for_counts({6, 6})) << varnel_text::debug_string(counts());
  const Texts texts = collector->texts();
  const bool seen_whole =
      count_of(texts, ev("Modify(Name(Both))", {tree / "d0", tree / "d1/p/sub/m"}, true)) == 1;
  for (const char* entry : {"m", "m/s"}) {
    EXPECT_EQ(count_of(texts, ev("Create(Folder)", {tree / "d1/p/sub" / entry})), seen_whole ? 0u : 1u)
        << entry << " in" << joined(texts);
  }
  for (const char* entry : {"m/f", "m/s/g"}) {
    EXPECT_EQ(count_of(texts, ev("Create(File)", {tree / "d1/p/sub" / entry})), seen_whole ? 0u : 1u)
        << entry << " in" << joined(texts);
  }
  EXPECT_EQ(count_of(texts, ev("Create(File)", {tree / "d1/p/sub/m/after"})), 1u) << joined(texts);
  EXPECT_FALSE(any_starts_with(texts, ev("Create(File)", {tree / "d0/after"}))) << joined(texts);
}

// A name that led to a watched directory is replaced by a rename: the old directory is no
// longer reported through it, and what the name is now is watched if it is a link to one.
TEST_F(InotifyWatcherTest, ANameReplacedByARenameLeadsWhereItLeadsNow) {
  outside.mkdir("out1");
  outside.mkdir("out2");
  tree.symlink(outside / "out1", "ext");
  watch(tree.path());
  ASSERT_EQ(counts(), (InotifyWatchCounts{2, 2}));

  // As `ln -sfn` does: a new link made beside it and renamed over it.
  tree.symlink(outside / "out2", "ext.tmp");
  fs::rename(tree / "ext.tmp", tree / "ext");
  // The first marker may share the rename's batch; the second comes after the watch change.
  sync(tree.path());
  sync(tree.path());
  outside.write("out2/f");
  outside.write("out1/stale");
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "ext/f"})))
      << joined(collector->texts());

  // A file renamed over the link: nothing is reached through the name any more.
  tree.write("plain");
  fs::rename(tree / "plain", tree / "ext");
  sync(tree.path());
  sync(tree.path());
  outside.write("out2/g");
  sync(tree.path());
  const Texts texts = collector->texts();
  EXPECT_EQ(count_of(texts, ev("Create(File)", {tree / "ext/stale"})), 0u) << joined(texts);
  EXPECT_EQ(count_of(texts, ev("Create(File)", {tree / "ext/g"})), 0u) << joined(texts);
  EXPECT_EQ(counts(), (InotifyWatchCounts{1, 1}));
}

// Roots `tree` and `tree/a`: `a` is an entry of the first and a root of its own. Its deletion
// and its move are reported once, by the record of the directory it is in.
TEST_F(InotifyWatcherTest, NestedRootsReportTheirDeletionAndMoveOnce) {
  tree.mkdir("a/inner");
  tree.mkdir("b");
  watch(tree.path());
  watch(tree / "a");
  fs::rename(tree / "b", tree / "b2");
  tree.write("b2/f");
  fs::remove_all(tree / "a");
  sync(tree.path());
  const Texts texts = collector->texts();
  EXPECT_EQ(count_of(texts, ev("Remove(Folder)", {tree / "a"})), 1u) << joined(texts);
  EXPECT_EQ(count_of(texts, ev("Remove(Folder)", {tree / "a/inner"})), 1u) << joined(texts);

  tree.mkdir("c");
  watch(tree / "c");
  fs::rename(tree / "c", tree / "c2");
  sync(tree.path());
  EXPECT_EQ(count_of(collector->texts(), ev("Modify(Name(From))", {tree / "c"}, true)), 1u)
      << joined(collector->texts());
  EXPECT_EQ(count_of(collector->texts(), ev("Modify(Name(From))", {tree / "c"})), 0u)
      << "the root's own record of the move, without a tracker";
}

TEST_F(InotifyWatcherTest, SymbolicLinkLoopsAreSkipped) {
  tree.mkdir("a/b");
  tree.symlink("..", "a/b/up");   // back to a
  tree.symlink(".", "self");      // back to the root
  outside.mkdir("ext");
  tree.symlink(outside / "ext", "a/to_ext");  // an ordinary link to a directory elsewhere
  watch(tree.path());
  // root, a, a/b and the linked directory; the looping links are not entered.
  EXPECT_EQ(counts(), (InotifyWatchCounts{4, 4}));
  tree.write("a/b/f");
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "a/b/f"})));
}

TEST_F(InotifyWatcherTest, DirectoryChurnDoesNotGrowTheBookkeeping) {
  watch(tree.path());
  const InotifyWatchCounts before = counts();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tree.mkdir("churn/x/y/z");
    ASSERT_TRUE(wait_for_counts({before.watches + 4, before.descriptors + 4}))
        << varnel_text::debug_string(counts());
    fs::remove_all(tree / "churn");
    ASSERT_TRUE(collector->wait_for_text(ev("Remove(Folder)", {tree / "churn"})));
    sync(tree.path());
    collector->clear();
    ASSERT_EQ(counts(), before);
  }
}

TEST_F(InotifyWatcherTest, FailuresAreReturnedWithTheirPaths) {
  fs::path missing = tree / "missing";
  const std::string not_found = "No such file or directory (os error 2)";

  auto recursive = watcher->watch(missing, RecursiveMode::Recursive);
  ASSERT_FALSE(recursive.has_value());
  EXPECT_EQ(recursive.error().display(), not_found);  // no path: the metadata read failed

  auto single = watcher->watch(missing, RecursiveMode::NonRecursive);
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().display(), not_found + " about [\"" + missing.string() + "\"]");

  auto unwatched = watcher->unwatch(missing);
  ASSERT_FALSE(unwatched.has_value());
  EXPECT_TRUE(unwatched.error().kind.is<ErrorKind::WatchNotFound>());
  EXPECT_EQ(unwatched.error().display(), "No watch was found. about [\"" + missing.string() + "\"]");
  EXPECT_EQ(counts(), (InotifyWatchCounts{0, 0}));
}

TEST_F(InotifyWatcherTest, ConfigureAppliesNothing) {
  auto answer = watcher->configure(Config().with_poll_interval(1s));
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
}

TEST_F(InotifyWatcherTest, RelativePathsAreJoinedToTheWorkingDirectory) {
  tree.mkdir("rel");
  fs::path saved = fs::current_path();
  fs::current_path(tree.path());
  auto watched = watcher->watch("rel", RecursiveMode::NonRecursive);
  fs::current_path(saved);
  ASSERT_TRUE(watched.has_value()) << watched.error().display();

  tree.write("rel/f");
  // Named as given: joined onto the working directory for the kernel only.
  EXPECT_TRUE(collector->wait_for_text(ev("Create(File)", {"rel/f"})));

  fs::current_path(tree.path());
  auto removed = watcher->unwatch("rel");
  fs::current_path(saved);
  EXPECT_TRUE(removed.has_value());
  EXPECT_EQ(counts(), (InotifyWatchCounts{0, 0}));
}

TEST_F(InotifyWatcherTest, WatchChangesAreLogged) {
  varnel_log::ScopedCapture capture;
  watch(tree.path(), RecursiveMode::NonRecursive);
  ASSERT_TRUE(watcher->unwatch(tree.path()).has_value());
  auto records = capture->records();
  std::vector<std::string> messages;
  for (const auto& record : records) {
    // Kernel records (such as the IN_IGNORED that follows a removal) may be logged in between.
    if (record.target == "ostrel::inotify" && !record.message.starts_with("inotify event: ")) {
      messages.push_back(record.message);
    }
  }
  EXPECT_EQ(messages, (Texts{"adding inotify watch: " + tree.path().string(),
                             "removing inotify watch: " + tree.path().string()}));
}

// Runs `body` in a child process whose user namespace allows only `max_watches` inotify
// watches, so the kernel's limit is reached without lowering anything for the rest of the
// system. Returns the body's text, or nullopt when the namespace cannot be set up here.
std::optional<std::string> run_with_watch_limit(int max_watches,
                                                const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out = "unsupported";
    // One thread only after fork, as a new user namespace requires.
    if (::unshare(CLONE_NEWUSER) == 0) {
      std::ofstream limit("/proc/sys/user/max_inotify_watches");
      limit << max_watches << std::flush;
      if (limit) out = body();
    }
    ssize_t written = ::write(pipe_fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  if (out == "unsupported") return std::nullopt;
  return out;
}

TEST(InotifyWatcherLimits, ReachingTheWatchLimitStopsARecursiveAddAtThatDirectory) {
#if defined(__SANITIZE_THREAD__)
  // The child starts the loop thread after a fork of a threaded process, which
  // ThreadSanitizer does not support.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  TempDir tree;
  tree.mkdir("a/b/c/d");  // one chain, so the walk order is fixed: root, a, b, c, d
  auto result = run_with_watch_limit(3, [&] {
    auto watcher = INotifyWatcher::create(EventHandler());
    if (!watcher) return "create: " + watcher.error().display();
    auto watched = (*watcher)->watch(tree.path(), RecursiveMode::Recursive);
    std::string out = watched ? "watched" : watched.error().display();
    if (!watched && !watched.error().kind.is<ErrorKind::MaxFilesWatch>()) out += " (other kind)";
    auto counts = (*watcher)->watch_counts();
    out += " / " + (counts ? varnel_text::debug_string(*counts) : std::string("no counts"));
    return out;
  });
  if (!result) GTEST_SKIP() << "user namespaces are not available";
  // The directories watched before the failure stay watched.
  // The limit's text between them is this namespace's (see inotify_limits_test.cpp).
  EXPECT_TRUE(result->starts_with("OS file watch limit reached. ")) << *result;
  EXPECT_TRUE(result->ends_with(". about [\"" + (tree / "a/b/c").string() +
                                "\"] / InotifyWatchCounts { watches: 3, descriptors: 3 }"))
      << *result;
}

std::size_t open_inotify_instances() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) == "anon_inode:inotify") ++count;
  }
  return count;
}

TEST(InotifyWatcherLifecycle, HandlerRunsOnTheLoopThreadWhichEndsAfterDestruction) {
  TempDir tree;
  std::size_t instances_before = open_inotify_instances();
  auto collector = std::make_shared<Collector>();
  std::weak_ptr<Collector> observed = collector;
  auto watcher = INotifyWatcher::create(Collector::handler(collector));
  ASSERT_TRUE(watcher.has_value());
  EXPECT_EQ(open_inotify_instances(), instances_before + 1);
  ASSERT_TRUE((*watcher)->watch(tree.path(), RecursiveMode::Recursive).has_value());
  tree.write("f");
  ASSERT_TRUE(collector->wait_for_text(ev("Create(File)", {tree / "f"})));
  // Linux keeps the first 15 bytes of a thread name.
  EXPECT_EQ(collector->thread_names(), (Texts{"ostrel inotify "}));

  collector.reset();
  watcher->reset();
  // The loop drops the handler (and with it the collector) and closes the instance as it ends.
  auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
  while ((!observed.expired() || open_inotify_instances() != instances_before) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(observed.expired());
  EXPECT_EQ(open_inotify_instances(), instances_before);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The handler runs on the loop thread: a request from there would wait for itself.
TEST(InotifyWatcherLifecycle, OperationsFromTheWatchersOwnHandlerAreRefused) {
  TempDir tree;
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    INotifyWatcher* watcher = nullptr;
    Texts answers;
  };
  auto shared = std::make_shared<Shared>();
  auto created = INotifyWatcher::create(EventHandler([shared, dir = tree.path()](EventResult) {
    std::lock_guard lock(shared->mutex);
    if (!shared->watcher || !shared->answers.empty()) return;
    auto display = [](const auto& result) {
      return result ? std::string("success") : result.error().display();
    };
    shared->answers.push_back(display(shared->watcher->watch(dir / "sub", RecursiveMode::Recursive)));
    shared->answers.push_back(display(shared->watcher->unwatch(dir)));
    shared->answers.push_back(display(shared->watcher->configure(Config())));
    shared->answered.notify_all();
  }));
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<INotifyWatcher> watcher = std::move(*created);
  ASSERT_TRUE(watcher->watch(tree.path(), RecursiveMode::Recursive).has_value());
  {
    std::unique_lock lock(shared->mutex);
    shared->watcher = watcher.get();
  }
  tree.write("f");

  std::unique_lock lock(shared->mutex);
  ASSERT_TRUE(shared->answered.wait_for(lock, kWaitTimeout, [&] { return !shared->answers.empty(); }));
  const std::string why =
      " cannot be called from the inotify watcher's own event handler: the handler runs on the "
      "watcher's loop thread, which would wait for itself";
  EXPECT_EQ(shared->answers, (Texts{"watch" + why, "unwatch" + why, "configure" + why}));
  shared->watcher = nullptr;  // the handler may run again until the loop ends
  lock.unlock();
  // The watcher still serves other threads.
  EXPECT_TRUE(watcher->unwatch(tree.path()).has_value());
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The program quits while a large tree is being walked: destroying the watcher ends the walk,
// and the `watch` waiting for it returns instead of finishing the tree first.
TEST(InotifyWatcherLifecycle, DestroyingTheWatcherEndsAWalkInProgress) {
  TempDir tree;
  // The unwatchable entry is met in the root's listing: its error tells that the walk runs.
  tree.symlink(kUnwatchable, "locked");
  for (int i = 0; i < 2000; ++i) tree.mkdir("d" + std::to_string(i % 40) + "/s" + std::to_string(i));
  auto collector = std::make_shared<Collector>();
  auto created = INotifyWatcher::create(Collector::handler(collector));
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<INotifyWatcher> watcher = std::move(*created);

  std::optional<std::string> outcome;
  std::thread walking([&] {
    auto watched = watcher->watch(tree.path(), RecursiveMode::Recursive);
    outcome = watched ? "success" : watched.error().display();
  });
  ASSERT_TRUE(collector->wait_for([](const Texts& texts) { return !texts.empty(); }));
  watcher.reset();
  walking.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome == "success" || *outcome == "the inotify watcher is shutting down")
      << *outcome;
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The loop makes its watch changes after each batch it reads from the kernel, not once a busy
// tree lets the queue run empty. Here each record makes the next change (the handler runs on
// the loop thread between two reads), so the queue is never empty while it is read: the
// directory moved in must be watched all the same before the next batch, or the file made in
// it then is never reported (its listing takes what it finds as there before the move).
TEST(InotifyWatcherBatches, ADirectoryMovedInIsWatchedBeforeTheNextBatchIsRead) {
  TempDir tree;
  TempDir outside;
  outside.mkdir("m/sub");
  const fs::path moved = tree / "m";
  const fs::path marker = tree / "marker";
  auto collector = std::make_shared<Collector>();
  auto created = INotifyWatcher::create(EventHandler([collector, moved, marker](EventResult result) {
    if (result && result->kind.is_modify() && result->paths == std::vector<fs::path>{moved}) {
      std::ofstream(marker).put('x');  // queued after this batch was read
    } else if (result && result->kind.is_create() && result->paths == std::vector<fs::path>{marker}) {
      std::ofstream(moved / "sub/later").put('x');
    }
    collector->push(std::move(result));
  }));
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<INotifyWatcher> watcher = std::move(*created);
  ASSERT_TRUE(watcher->watch(tree.path(), RecursiveMode::Recursive).has_value());

  fs::rename(outside / "m", moved);
  EXPECT_TRUE(collector->wait_for_sequence({ev("Modify(Name(To))", {moved}, true),
                                            ev("Create(File)", {marker}),
                                            ev("Create(File)", {moved / "sub/later"})}))
      << joined(collector->texts());
}

}  // namespace
}  // namespace ostrel
