// PollWatcher on real trees: what each kind of change yields at the next pass. Files and
// directories created, removed and moved, and a root that is removed and made again, are in the
// scenarios run over every backend (tests/core/backend_scenarios_test.cpp); these are the poll
// watcher's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "watcher_fixture.hpp"

namespace ostrel::poll::test {
namespace {

// One round of a scenario: the change is applied, then what settles is compared with both lists.
// The comparison is exact, so an unlisted event fails the test just as a missing one does, and two
// empty lists demand silence.
struct Step {
  Change change;
  // Creations, modifications and errors of the pass, in any order (each error at least once).
  std::vector<std::string> changes;
  // Removals, which must come after everything else of the pass.
  std::vector<std::string> removals;
};

// The table below fills this aggregate by position, so inserting or reordering fields changes what
// existing entries mean.
struct Scenario {
  const char* name;
  // Runs before the times are reset and before watch, so whatever it makes belongs to the first
  // snapshot.
  Change setup;
  // Relative to the tree; empty for the tree's root.
  std::string watched;
  RecursiveMode mode = RecursiveMode::Recursive;
  bool compare_contents = false;
  // What watch itself delivers (errors of the first snapshot).
  std::vector<std::string> initial;
  // Run in order on one tree with one watcher, so a step starts from the state the step before it
  // left.
  std::vector<Step> steps;
};

// Serves as an empty setup and as a step that lets a pass run over an unaltered tree.
const Change kNoChange = [](TempDir&) {};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would print the
// parameter as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

bool is_error(const std::string& line) { return line.starts_with("Error: "); }
bool is_removal(const std::string& line) { return line.starts_with("Remove("); }

// Errors repeat at every pass, and a settle may span several passes: each counts once.
std::vector<std::string> distinct_sorted(std::vector<std::string> lines) {
  // std::unique drops only neighbouring duplicates, so the sort has to come first. Two passes that
  // both report kLoop leave one line.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

// Keeps duplicates, unlike distinct_sorted: an event reported twice must still fail the
// comparison.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Lines matching `keep`, in their order.
std::vector<std::string> select(const std::vector<std::string>& lines,
                                bool (*keep)(const std::string&)) {
  std::vector<std::string> selected;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(selected), keep);
  return selected;
}

// Each Scenario runs in its own fixture object, so trees, watchers and recorded results are not
// shared between entries.
class PollScenario : public PollWatcherTest, public testing::WithParamInterface<Scenario> {};

TEST_P(PollScenario, ReportsTheChangesOfEachStep) {
  const Scenario& scenario = GetParam();
  scenario.setup(tree_);
  // Must follow setup, which stamps files with the present time, and precede watch, which takes
  // the snapshot that later passes are compared with.
  tree_.set_all_mtimes(kPast);
  start(scenario.compare_contents);

  // watch succeeds even when its first walk meets errors, as in the loop and dangling link
  // entries; those errors go to the handler instead.
  ASSERT_TRUE(watcher_->watch(tree_.path() / scenario.watched, scenario.mode).has_value());
  // Duplicates are dropped because the polling thread may already have made a pass and repeated
  // the errors.
  EXPECT_EQ(distinct_sorted(describe_all(recorder_.take())), sorted(scenario.initial));

  for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
    SCOPED_TRACE("step " + std::to_string(index + 1));
    const Step& step = scenario.steps[index];
    apply(step.change);
    std::vector<std::string> reported = settle();

    // Errors are set aside first and the other lines keep their order, which the split at the
    // first removal depends on.
    std::vector<std::string> events = select(reported, [](const std::string& line) {
      return !is_error(line);
    });
    // Without a removal this is the end iterator, so every event counts as a change and the
    // removals stay empty.
    auto first_removal = std::find_if(events.begin(), events.end(), is_removal);
    std::vector<std::string> changes(events.begin(), first_removal);
    std::vector<std::string> removals(first_removal, events.end());
    // Create a, Remove f, Create b would put both last lines into removals, and Create b would
    // then fail this check.
    EXPECT_TRUE(select(removals, [](const std::string& line) { return !is_removal(line); }).empty())
        << "removals come after the creations and modifications of their pass";

    // Only errors lose their duplicates here; events are compared with their full count.
    std::vector<std::string> errors = distinct_sorted(select(reported, is_error));
    changes.insert(changes.end(), errors.begin(), errors.end());
    EXPECT_EQ(sorted(changes), sorted(step.changes));
    EXPECT_EQ(sorted(removals), sorted(step.removals));
  }
}

// The text of ENOENT, errno 2, shared by the removed file and dangling link entries.
const std::string kNoSuchFile = "No such file or directory (os error 2)";
// A link leading back to a directory above it: the link, then the directory.
const std::string kLoop =
    "Error: Too many levels of symbolic links (os error 40) about [\"ROOT/w/loop\", \"ROOT/w\"]";

// Each entry becomes a test named after its Scenario, so names must be unique and hold only
// letters and digits. Two entries show rules that are easy to miss. A time moved back, from kPast
// to kPast - 100, is not reported. A watched file that is removed yields an error and a removal,
// yet stays watched, so writing it again yields a creation.
INSTANTIATE_TEST_SUITE_P(
    Trees, PollScenario,
    testing::Values(
        Scenario{"FirstScanIsSilent",
                 [](TempDir& t) {
                   // All of this exists before watch, so it enters the snapshot without creation
                   // events, and an unaltered pass adds none.
                   t.mkdir("a/b");
                   t.write("a/x", "x");
                   t.write("a/b/y", "y");
                 },
                 "", RecursiveMode::Recursive, false, {},
                 {{kNoChange, {}, {}}}},
        Scenario{"CreateDirectoryTree", kNoChange, "", RecursiveMode::Recursive, false, {},
                 {{[](TempDir& t) {
                     // Adding n moves the root's write time, hence the extra event for the root.
                     // The new directories are reported as created only, since no earlier snapshot
                     // has a time to compare.
                     t.mkdir("n/m");
                     t.write("n/m/f", "f");
                   },
                   {"Modify(Metadata(WriteTime)) .", "Create(Any) n", "Create(Any) n/m",
                    "Create(Any) n/m/f"},
                   {}}}},
        Scenario{"NonRecursiveSeesDirectEntriesOnly",
                 [](TempDir& t) { t.mkdir("sub"); },
                 "", RecursiveMode::NonRecursive, false, {},
                 {{[](TempDir& t) {
                     t.write("top", "t");
                     // The walk stops at sub, so the new directory below it shows only as a
                     // changed write time of sub, and its file does not show at all.
                     t.mkdir("sub/deep");
                     t.write("sub/deep/f", "f");
                   },
                   {"Modify(Metadata(WriteTime)) .", "Create(Any) top",
                    "Modify(Metadata(WriteTime)) sub"},
                   {}}}},
        Scenario{"SingleFileModified",
                 [](TempDir& t) { t.write("f", "one"); },
                 "f", RecursiveMode::Recursive, false, {},
                 {{[](TempDir& t) { t.set_mtime("f", kPast + 10); },
                   {"Modify(Metadata(WriteTime)) f"}, {}}}},
        Scenario{"SingleFileRemovedStaysWatched",
                 [](TempDir& t) { t.write("f", "one"); },
                 "f", RecursiveMode::Recursive, false, {},
                 {{[](TempDir& t) { t.remove("f"); },
                   {"Error: " + kNoSuchFile + " about [\"ROOT/f\"]"},
                   {"Remove(Any) f"}},
                  {[](TempDir& t) { t.write("f", "again"); }, {"Create(Any) f"}, {}}}},
        Scenario{"ModificationTimeIntoThePast",
                 [](TempDir& t) { t.write("f", "one"); },
                 "", RecursiveMode::Recursive, false, {},
                 {{[](TempDir& t) { t.set_mtime("f", kPast - 100); }, {}, {}}}},
        Scenario{"SameSecondRewriteUnseenWithoutHashing",
                 [](TempDir& t) { t.write("f", "one"); },
                 "", RecursiveMode::Recursive, false, {},
                 {{[](TempDir& t) {
                     t.write("f", "two");
                     // Undoes the new write time, and both texts are three bytes long, so only the
                     // contents differ. Both calls sit in one change, so no pass can see the time
                     // in between.
                     t.set_mtime("f", kPast);
                   },
                   {}, {}}}},
        Scenario{"SameSecondRewriteSeenWithHashing",
                 [](TempDir& t) { t.write("f", "one"); },
                 "", RecursiveMode::Recursive, true, {},
                 {{[](TempDir& t) {
                     // The same rewrite as above, now with contents compared: equal times but
                     // different bytes give a data event, not a write time event.
                     t.write("f", "two");
                     t.set_mtime("f", kPast);
                   },
                   {"Modify(Data(Any)) f"}, {}}}},
        Scenario{"SameSecondSameBytesWithHashing",
                 [](TempDir& t) { t.write("f", "one"); },
                 "", RecursiveMode::Recursive, true, {},
                 {{[](TempDir& t) {
                     // The file is written again with equal bytes, which shows that the data event
                     // depends on the contents and not on the act of writing.
                     t.write("f", "one");
                     t.set_mtime("f", kPast);
                   },
                   {}, {}}}},
        Scenario{"SymbolicLinksAreFollowed",
                 [](TempDir& t) {
                   t.write(t.mkdir("outside") / "f", "f");
                   t.mkdir("w");
                   // The target is resolved from w, so it means the directory beside w. Only the
                   // link leads there from the watched root, and events carry the path through the
                   // link.
                   t.symlink("../outside", "w/link");
                 },
                 "w", RecursiveMode::Recursive, false, {},
                 {{[](TempDir& t) { t.write("outside/g", "g"); },
                   {"Modify(Metadata(WriteTime)) w/link", "Create(Any) w/link/g"}, {}}}},
        // Seen through the link: a change of the file it leads to is the link's change.
        Scenario{"SymbolicLinkToAFileFollowsItsTarget",
                 [](TempDir& t) {
                   t.write(t.mkdir("outside") / "f", "f");
                   t.mkdir("w");
                   t.symlink("../outside/f", "w/link");
                 },
                 "w", RecursiveMode::Recursive, false, {},
                 {{[](TempDir& t) { t.set_mtime("outside/f", kPast + 10); },
                   {"Modify(Metadata(WriteTime)) w/link"}, {}}}},
        Scenario{"SymbolicLinkLoopIsReportedEveryPass",
                 [](TempDir& t) {
                   t.write(t.mkdir("w") / "f", "f");
                   // Resolved from w, this target is w itself. The walk reports the loop instead
                   // of descending, at the first snapshot and again at later passes.
                   t.symlink(".", "w/loop");
                 },
                 "w", RecursiveMode::Recursive, false,
                 {kLoop},
                 {{kNoChange,
                   {kLoop}, {}}}},
        Scenario{"DanglingLinkIsAWalkError",
                 [](TempDir& t) {
                   t.mkdir("w");
                   // The target does not exist yet, so the link cannot be followed. Writing
                   // w/missing makes both names readable at once, so the step expects two
                   // creations and no more error.
                   t.symlink("missing", "w/dangling");
                 },
                 "w", RecursiveMode::Recursive, false,
                 {"Error: " + kNoSuchFile + " about [\"ROOT/w/dangling\"]"},
                 {{[](TempDir& t) { t.write("w/missing", "now there"); },
                   {"Modify(Metadata(WriteTime)) w", "Create(Any) w/missing",
                    "Create(Any) w/dangling"},
                   {}}}}),
    [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::poll::test
