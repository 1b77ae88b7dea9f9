// One scan at a time on real trees, with the tree changed at chosen points inside the scan:
// entries that vanish mid-scan, deep trees, directories whose entries change a lot; and what a
// scan walks: its order, links, loops and directories it may not read.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "poll/data/data_builder.hpp"
#include "poll/data/watch_data.hpp"
#include "recorder.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel::poll::data {
namespace {

namespace fs = std::filesystem;
using ScanPoint = DataBuilder::ScanPoint;
using varnel_testing::TempDir;

// A fixed second in the past: trees start there, so any real change moves time forward.
constexpr std::int64_t kPast = 1'600'000'000;

class ScanTest : public testing::Test {
 protected:
  ScanTest()
      : builder_(recorder_.handler(),
                 ScanEventHandler([this](ScanEventResult result) {
                   if (result) scanned_.push_back(relative(*result));
                 }),
                 /*compare_contents=*/false) {}

  WatchData watch(const std::string& relative_root = "w", bool recursive = true) {
    builder_.begin_pass();
    std::optional<WatchData> data = builder_.build_watch_data(tree_.path() / relative_root,
                                                              recursive);
    if (!data) throw std::runtime_error("cannot watch " + relative_root);
    return std::move(*data);
  }

  // What one pass reports: "Remove(Any) w/b" for events, "Error: <display>" for errors.
  std::vector<std::string> rescan(WatchData& data) {
    builder_.begin_pass();
    data.rescan(builder_);
    return reported();
  }

  std::vector<std::string> reported() {
    std::vector<std::string> lines;
    for (const EventResult& result : recorder_.take()) {
      if (!result) {
        lines.push_back("Error: " + result.error().display());
      } else {
        lines.push_back(varnel_text::debug_string(result->kind) + " " +
                        relative(result->paths.at(0)));
      }
    }
    return lines;
  }

  std::vector<std::string> snapshot_paths(const WatchData& data) const {
    std::vector<std::string> paths;
    for (const auto& [path, path_data] : data.all_path_data()) paths.push_back(relative(path));
    return paths;
  }

  std::string relative(const fs::path& path) const {
    return path.lexically_relative(tree_.path()).string();
  }

  // Runs `change` once, the first time the scan reaches `entry` at `point`.
  void change_at(ScanPoint point, const std::string& entry, std::function<void()> change) {
    builder_.set_scan_hook([this, point, target = tree_.path() / entry,
                            change = std::move(change)](ScanPoint at, const fs::path& path) {
      if (hook_fired_ || at != point || path != target) return;
      hook_fired_ = true;
      change();
    });
  }

  TempDir tree_;
  test::Recorder recorder_;
  std::vector<std::string> scanned_;
  DataBuilder builder_;
  bool hook_fired_ = false;
};

struct VanishCase {
  const char* name;
  std::function<void(TempDir&)> setup;
  ScanPoint point;
  // The entry whose scan is interrupted; it is removed (with everything below it) right there.
  std::string entry;
  std::vector<std::string> removals;
};

void PrintTo(const VanishCase& c, std::ostream* out) { *out << c.name; }

class VanishingEntry : public ScanTest, public testing::WithParamInterface<VanishCase> {
 protected:
  void SetUp() override {
    GetParam().setup(tree_);
    tree_.set_all_mtimes(kPast);
  }
  // Removes the entry, and puts its directory's time back so the removal itself moves nothing.
  void remove_entry() {
    const fs::path entry = GetParam().entry;
    tree_.remove(entry);
    tree_.set_mtime(entry.parent_path(), kPast);
  }
};

TEST_P(VanishingEntry, IsGoneAtTheNextComparisonWithoutAnError) {
  WatchData data = watch();
  change_at(GetParam().point, GetParam().entry, [this] { remove_entry(); });
  EXPECT_EQ(rescan(data), GetParam().removals);
  EXPECT_TRUE(hook_fired_);
  EXPECT_EQ(rescan(data), std::vector<std::string>{});
}

TEST_P(VanishingEntry, IsAbsentFromAFirstSnapshotWithoutAnError) {
  change_at(GetParam().point, GetParam().entry, [this] { remove_entry(); });
  WatchData data = watch();
  EXPECT_TRUE(hook_fired_);
  EXPECT_EQ(reported(), std::vector<std::string>{});
  std::vector<std::string> paths = snapshot_paths(data);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), GetParam().entry), 0);
  EXPECT_EQ(std::count(scanned_.begin(), scanned_.end(), GetParam().entry), 0);
  EXPECT_EQ(paths.size(), scanned_.size());
  EXPECT_EQ(rescan(data), std::vector<std::string>{});
}

const auto kFiles = [](TempDir& t) {
  t.mkdir("w");
  for (const char* name : {"w/a", "w/b", "w/c"}) t.write(name, name);
};
const auto kNestedDirectory = [](TempDir& t) {
  t.write(t.mkdir("w/d") / "x", "x");
  t.write("w/f", "f");
  t.write(t.mkdir("w/d/e") / "y", "y");
};
const auto kLinkToDirectory = [](TempDir& t) {
  t.write(t.mkdir("outside") / "f", "f");
  t.mkdir("w");
  t.symlink("../outside", "w/link");
};

INSTANTIATE_TEST_SUITE_P(
    Table, VanishingEntry,
    testing::Values(
        VanishCase{"FileBeforeItsMetadata", kFiles,
                   ScanPoint::BeforeMetadata, "w/b", {"Remove(Any) w/b"}},
        VanishCase{"DirectoryBeforeItsMetadata", kNestedDirectory, ScanPoint::BeforeMetadata,
                   "w/d",
                   {"Remove(Any) w/d", "Remove(Any) w/d/e", "Remove(Any) w/d/e/y",
                    "Remove(Any) w/d/x"}},
        VanishCase{"DirectoryBeforeItIsOpened", kNestedDirectory, ScanPoint::BeforeOpening, "w/d",
                   {"Remove(Any) w/d", "Remove(Any) w/d/e", "Remove(Any) w/d/e/y",
                    "Remove(Any) w/d/x"}},
        VanishCase{"NestedDirectoryBeforeItIsOpened", kNestedDirectory, ScanPoint::BeforeOpening,
                   "w/d/e", {"Remove(Any) w/d/e", "Remove(Any) w/d/e/y"}},
        VanishCase{"LinkBeforeItsMetadata", kLinkToDirectory, ScanPoint::BeforeMetadata,
                   "w/link", {"Remove(Any) w/link", "Remove(Any) w/link/f"}}),
    [](const testing::TestParamInfo<VanishCase>& info) { return info.param.name; });

TEST_F(ScanTest, DanglingLinkStaysAnErrorEveryPass) {
  tree_.mkdir("w");
  tree_.symlink("missing", "w/dangling");
  WatchData data = watch();
  const std::string error = "Error: No such file or directory (os error 2) about [" +
                            varnel_text::debug_string(tree_.path() / "w/dangling") + "]";
  EXPECT_EQ(reported(), std::vector<std::string>{error});
  EXPECT_EQ(rescan(data), std::vector<std::string>{error});
}

// Past the number of directories a scan keeps open, deeper ones are reached by full path.
TEST_F(ScanTest, DeepTreeKeepsFewDescriptorsOpenAndSeesItsDeepestChanges) {
  constexpr int kLevels = 60;
  fs::path deepest = "w";
  for (int level = 0; level < kLevels; ++level) deepest /= "n";
  tree_.mkdir(deepest);
  tree_.write(deepest / "old", "old");
  tree_.write(deepest.parent_path() / "gone", "gone");
  tree_.set_all_mtimes(kPast);
  WatchData data = watch();

  auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = open_descriptors();
  std::ptrdiff_t most = 0;
  builder_.set_scan_hook([&](ScanPoint, const fs::path&) {
    most = std::max<std::ptrdiff_t>(most, open_descriptors() - before);
  });
  tree_.write(deepest / "new", "new");
  tree_.set_mtime(deepest / "old", kPast + 10);
  tree_.remove(deepest.parent_path() / "gone");
  tree_.set_mtime(deepest, kPast);
  tree_.set_mtime(deepest.parent_path(), kPast);

  const std::string at = deepest.string();
  std::vector<std::string> events = rescan(data);
  ASSERT_EQ(events.size(), 3u);
  std::sort(events.begin(), events.end() - 1);  // the new file and the change, in listing order
  EXPECT_EQ(events, (std::vector<std::string>{"Create(Any) " + at + "/new",
                                              "Modify(Metadata(WriteTime)) " + at + "/old",
                                              "Remove(Any) " + deepest.parent_path().string() +
                                                  "/gone"}));
  EXPECT_GT(most, 0);
  EXPECT_LE(most, 40) << "directories held open during the scan";
}

// Many entries appear, change and vanish in one directory between two passes: each is
// reported once, and the unchanged ones not at all.
TEST_F(ScanTest, BusyDirectoryReportsEachChangeOnce) {
  tree_.mkdir("w");
  for (int i = 0; i < 300; ++i) tree_.write("w/f" + std::to_string(i), "f");
  tree_.set_all_mtimes(kPast);
  WatchData data = watch();

  std::vector<std::string> changes, removals;
  for (int i = 0; i < 300; i += 3) {
    tree_.remove("w/f" + std::to_string(i));
    removals.push_back("Remove(Any) w/f" + std::to_string(i));
  }
  for (int i = 0; i < 50; ++i) {
    tree_.write("w/g" + std::to_string(i), "g");
    changes.push_back("Create(Any) w/g" + std::to_string(i));
  }
  for (int i = 151; i < 160; i += 3) {
    tree_.set_mtime("w/f" + std::to_string(i), kPast + 1);
    changes.push_back("Modify(Metadata(WriteTime)) w/f" + std::to_string(i));
  }
  tree_.set_mtime("w", kPast);

  std::vector<std::string> events = rescan(data);
  ASSERT_EQ(events.size(), changes.size() + removals.size());
  // Creations and changes in listing order, then removals in sorted order.
  std::vector<std::string> first(events.begin(), events.begin() + changes.size());
  std::vector<std::string> last(events.begin() + changes.size(), events.end());
  std::sort(first.begin(), first.end());
  std::sort(changes.begin(), changes.end());
  std::sort(removals.begin(), removals.end());
  EXPECT_EQ(first, changes);
  EXPECT_EQ(last, removals);
  EXPECT_EQ(rescan(data), std::vector<std::string>{});
  EXPECT_EQ(data.path_count(), 1u + 300 - 100 + 50);
}

// ---- What a scan walks ---------------------------------------------------------------------

std::ptrdiff_t open_descriptor_count() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

// The walk a first snapshot must follow, made by hand from the kernel's listings: the path,
// then (for a directory, links followed, above `max_depth`) each entry in the order readdir
// gives it, everything below an entry before the next entry.
void walk_by_hand(const fs::path& path, std::size_t depth, std::size_t max_depth,
                  std::vector<fs::path>& out) {
  out.push_back(path);
  if (depth == max_depth || !fs::is_directory(path)) return;
  std::vector<std::string> names;
  DIR* handle = ::opendir(path.c_str());
  ASSERT_NE(handle, nullptr) << path;
  while (const dirent* item = ::readdir(handle)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  for (const std::string& name : names) walk_by_hand(path / name, depth + 1, max_depth, out);
}

struct TreeCase {
  const char* name;
  std::function<void(TempDir&)> setup;
  std::string root;
  bool recursive;
  // How many paths the first snapshot holds, and a few of them, named outright.
  std::size_t paths;
  std::vector<std::string> among_them;
};

void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

class WalkedTree : public ScanTest, public testing::WithParamInterface<TreeCase> {};

// The scan handler sees the first snapshot in walk order: the root first, then depth first,
// each directory's entries in listing order. An entry listed after a subdirectory is reached
// once the scan is back from below it, which a scan that lost its place in the outer listing
// (or the outer directory's descriptor) would miss or read twice.
TEST_P(WalkedTree, FirstSnapshotIsTheRootThenItsEntriesDepthFirstInListingOrder) {
  const TreeCase& c = GetParam();
  c.setup(tree_);
  std::vector<fs::path> by_hand;
  walk_by_hand(tree_ / c.root, 0, c.recursive ? SIZE_MAX : 1, by_hand);
  std::vector<std::string> expected;
  for (const fs::path& path : by_hand) expected.push_back(relative(path));

  const auto descriptors_before = open_descriptor_count();
  WatchData data = watch(c.root, c.recursive);
  EXPECT_EQ(open_descriptor_count(), descriptors_before) << "directories left open";
  EXPECT_EQ(reported(), std::vector<std::string>{});
  EXPECT_EQ(scanned_, expected);
  EXPECT_EQ(scanned_.size(), c.paths);
  for (const std::string& path : c.among_them) {
    EXPECT_EQ(std::count(scanned_.begin(), scanned_.end(), path), 1) << path;
  }
  std::vector<std::string> sorted_expected = expected;
  std::sort(sorted_expected.begin(), sorted_expected.end());
  std::vector<std::string> in_snapshot = snapshot_paths(data);
  std::sort(in_snapshot.begin(), in_snapshot.end());
  EXPECT_EQ(in_snapshot, sorted_expected);
  // The next pass finds every entry where the first one left it: nothing new, nothing gone.
  EXPECT_EQ(rescan(data), std::vector<std::string>{});
  EXPECT_EQ(open_descriptor_count(), descriptors_before) << "directories left open";
}

// Past the number of directories a scan keeps open: at every level a file and a directory
// made before the next level and after it, so that in any listing order some come after it.
constexpr int kDeepLevels = 40;

// "w/n/n/...", `levels` times "n".
std::string deep_path(int levels) {
  std::string path = "w";
  for (int i = 0; i < levels; ++i) path += "/n";
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WalkedTree,
    testing::Values(
        TreeCase{"BranchingTree",
                 [](TempDir& t) {
                   for (const char* dir : {"w/a/a1/a11", "w/a/a2", "w/b", "w/c/c1"}) t.mkdir(dir);
                   for (const char* file :
                        {"w/f0", "w/a/f1", "w/a/a1/f2", "w/a/a1/a11/f3", "w/c/c1/f4", "w/c/f5",
                         "w/a/f6", "w/z"}) {
                     t.write(file, "x");
                   }
                 },
                 "w", true, 16, {"w/a/a1/a11/f3", "w/c/f5", "w/z"}},
        TreeCase{"DeepChainWithEntriesBesideEachLevel",
                 [](TempDir& t) {
                   fs::path level = "w";
                   for (int i = 0; i < kDeepLevels; ++i) {
                     t.write(t.mkdir(level / "a_dir") / "inside", "x");
                     t.write(level / "a_file", "x");
                     t.mkdir(level / "n");
                     t.write(t.mkdir(level / "z_dir") / "inside", "x");
                     t.write(level / "z_file", "x");
                     level /= "n";
                   }
                   t.write(level / "leaf", "x");
                 },
                 "w", true, 1 + kDeepLevels * 7 + 1,
                 {"w/z_file", "w/n/n/z_dir/inside", deep_path(kDeepLevels) + "/leaf",
                  deep_path(kDeepLevels - 1) + "/z_file"}},
        TreeCase{"LinksAreFollowedUnderTheirOwnPath",
                 [](TempDir& t) {
                   t.write(t.mkdir("outside/inner") / "deep", "12345");
                   t.write(t.mkdir("w") / "target", "abc");
                   t.symlink("../outside", "w/to_dir");
                   t.symlink("target", "w/to_file");
                 },
                 "w", true, 6, {"w/to_dir", "w/to_dir/inner", "w/to_dir/inner/deep", "w/to_file"}},
        TreeCase{"RootThatIsAFileIsTheOnlyPath",
                 [](TempDir& t) { t.write("w", "data"); }, "w", true, 1, {"w"}},
        TreeCase{"NonRecursiveRootStopsAtItsOwnEntries",
                 [](TempDir& t) {
                   t.write(t.mkdir("w/d/e") / "deep", "x");
                   t.write("w/d/below", "x");
                   t.write("w/f", "x");
                 },
                 "w", false, 3, {"w/d", "w/f"}}),
    [](const testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

// A link that leads back to a directory the scan is inside would be walked forever: it is an
// error naming the link and the directory it leads back to, at every pass, and is not entered.
// A directory reached a second time from elsewhere is no loop: it is walked under both paths.
TEST_F(ScanTest, LinksBackToADirectoryAboveAreReportedAndNotEntered) {
  tree_.mkdir("w/a/b");
  tree_.write(tree_.mkdir("w/shared") / "f", "f");
  struct Loop {
    const char* link;
    const char* target;
    const char* leads_back_to;
  };
  const Loop loops[] = {
      {"w/self", ".", "w"},
      {"w/a/parent", "..", "w"},
      {"w/a/b/up", "../..", "w"},
      {"w/a/b/back_to_a", "..", "w/a"},
      {"w/a/b/to_itself", "../b", "w/a/b"},
  };
  std::vector<std::string> errors;
  for (const Loop& loop : loops) {
    tree_.symlink(loop.target, loop.link);
    errors.push_back("Error: Too many levels of symbolic links (os error 40) about " +
                     varnel_text::debug_string(std::vector<fs::path>{
                         tree_ / loop.link, tree_ / loop.leads_back_to}));
  }
  tree_.symlink("../../shared", "w/a/b/again");
  std::sort(errors.begin(), errors.end());
  tree_.set_all_mtimes(kPast);

  WatchData data = watch();
  std::vector<std::string> first = reported();
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, errors);
  std::vector<std::string> paths = snapshot_paths(data);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"w", "w/a", "w/a/b", "w/a/b/again", "w/a/b/again/f",
                                             "w/shared", "w/shared/f"}));

  std::vector<std::string> second = rescan(data);
  std::sort(second.begin(), second.end());
  EXPECT_EQ(second, errors) << "a loop is reported again, and nothing else changed";
}

// Takes from this thread, for the guard's life, the capabilities that let root read any
// directory: tests run as root in CI, where a directory without permissions is read all the
// same. Capabilities belong to a thread, and a scan runs on the test's own thread.
class WithoutReadOverride {
 public:
  WithoutReadOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutReadOverride() {
    if (active_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  WithoutReadOverride(const WithoutReadOverride&) = delete;
  WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

struct LockedCase {
  const char* name;
  // Made unreadable (mode 000) before the watch, or between the first snapshot and the pass.
  std::string locked;
  bool before_the_watch;
  // Sorted: what the snapshot holds once a pass has met the locked directory, and what that
  // pass reports besides the error naming it.
  std::vector<std::string> snapshot;
  std::vector<std::string> pass;
  // Sorted: what the pass after it is readable again reports.
  std::vector<std::string> unlocked;
};

void PrintTo(const LockedCase& c, std::ostream* out) { *out << c.name; }

class LockedDirectory : public ScanTest, public testing::WithParamInterface<LockedCase> {};

// A directory that cannot be read is named in an error at every pass; it stays in the snapshot,
// nothing below it is seen, and the scan goes on beside it. Once readable, what it holds is new.
TEST_P(LockedDirectory, IsReportedEveryPassAndTheScanGoesOnBesideIt) {
  const LockedCase& c = GetParam();
  tree_.write(tree_.mkdir("w/private") / "secret", "s");
  tree_.write(tree_.mkdir("w/public") / "visible", "v");
  tree_.set_all_mtimes(kPast);
  const fs::path locked = tree_ / c.locked;
  const std::string error =
      "Error: Permission denied (os error 13) about " +
      varnel_text::debug_string(std::vector<fs::path>{locked});
  auto sorted = [](std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  };

  WithoutReadOverride unprivileged;
  {
    const fs::path probe = tree_.mkdir("probe");
    ASSERT_EQ(::chmod(probe.c_str(), 0), 0);
    const int fd = ::open(probe.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      GTEST_SKIP() << "this thread reads directories without permissions: a privilege it "
                      "could not set aside";
    }
  }
  auto lock = [&] { ASSERT_EQ(::chmod(locked.c_str(), 0), 0); };

  if (c.before_the_watch) lock();
  WatchData data = watch();
  if (c.before_the_watch) {
    EXPECT_EQ(reported(), std::vector<std::string>{error});
  } else {
    EXPECT_EQ(reported(), std::vector<std::string>{});
    EXPECT_EQ(snapshot_paths(data).size(), 5u);
    lock();
  }

  std::vector<std::string> expected = c.pass;
  expected.push_back(error);
  EXPECT_EQ(sorted(rescan(data)), sorted(expected));
  EXPECT_EQ(sorted(snapshot_paths(data)), c.snapshot);

  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  EXPECT_EQ(sorted(rescan(data)), c.unlocked);
  EXPECT_EQ(rescan(data), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockedDirectory,
    testing::Values(
        LockedCase{"EntryLockedBeforeTheWatch", "w/private", true,
                   {"w", "w/private", "w/public", "w/public/visible"}, {},
                   {"Create(Any) w/private/secret"}},
        LockedCase{"RootLockedBeforeTheWatch", "w", true, {"w"}, {},
                   {"Create(Any) w/private", "Create(Any) w/private/secret",
                    "Create(Any) w/public", "Create(Any) w/public/visible"}},
        LockedCase{"EntryLockedBetweenPasses", "w/private", false,
                   {"w", "w/private", "w/public", "w/public/visible"},
                   {"Remove(Any) w/private/secret"},
                   {"Create(Any) w/private/secret"}}),
    [](const testing::TestParamInfo<LockedCase>& info) { return info.param.name; });

struct ReplaceCase {
  const char* name;
  std::function<void(TempDir&)> before;
  std::function<void(TempDir&)> after;
  std::vector<std::string> expected;
  // A third pass, when set: `w/d` is changed again (removed first when `replace_again`).
  std::function<void(TempDir&)> again = nullptr;
  bool replace_again = true;
  std::vector<std::string> expected_again = {};
};

void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.name; }

class ReplacedEntry : public ScanTest, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplacedEntry, ReportsTheEntryAndWhatWasOrIsBelowIt) {
  tree_.mkdir("w");
  GetParam().before(tree_);
  tree_.set_all_mtimes(kPast);
  WatchData data = watch();
  tree_.remove("w/d");
  GetParam().after(tree_);
  tree_.set_all_mtimes(kPast);
  tree_.set_mtime("w/d", kPast + 5);
  EXPECT_EQ(rescan(data), GetParam().expected);
  if (!GetParam().again) return;
  if (GetParam().replace_again) tree_.remove("w/d");
  GetParam().again(tree_);
  tree_.set_all_mtimes(kPast);
  tree_.set_mtime("w/d", kPast + 10);
  EXPECT_EQ(rescan(data), GetParam().expected_again)
      << "the third pass: what was below w/d before it became a file must be gone";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplacedEntry,
    testing::Values(
        ReplaceCase{"DirectoryByFile",
                    [](TempDir& t) { t.write(t.mkdir("w/d/e") / "x", "x"); },
                    [](TempDir& t) { t.write("w/d", "now a file"); },
                    {"Modify(Metadata(WriteTime)) w/d", "Remove(Any) w/d/e",
                     "Remove(Any) w/d/e/x"}},
        ReplaceCase{"FileByDirectory", [](TempDir& t) { t.write("w/d", "a file"); },
                    [](TempDir& t) { t.write(t.mkdir("w/d") / "y", "y"); },
                    {"Modify(Metadata(WriteTime)) w/d", "Create(Any) w/d/y"}},
        // What was below a directory that became a file is gone from the snapshot: it is not
        // removed a second time, and not taken for old when the directory comes back.
        ReplaceCase{"DirectoryByFileAndBack",
                    [](TempDir& t) { t.write(t.mkdir("w/d/e") / "x", "x"); },
                    [](TempDir& t) { t.write("w/d", "now a file"); },
                    {"Modify(Metadata(WriteTime)) w/d", "Remove(Any) w/d/e",
                     "Remove(Any) w/d/e/x"},
                    [](TempDir& t) { t.write(t.mkdir("w/d/e") / "x", "x"); },
                    true,
                    {"Modify(Metadata(WriteTime)) w/d", "Create(Any) w/d/e",
                     "Create(Any) w/d/e/x"}},
        ReplaceCase{"DirectoryByFileThatStays",
                    [](TempDir& t) { t.write(t.mkdir("w/d/e") / "x", "x"); },
                    [](TempDir& t) { t.write("w/d", "now a file"); },
                    {"Modify(Metadata(WriteTime)) w/d", "Remove(Any) w/d/e",
                     "Remove(Any) w/d/e/x"},
                    [](TempDir& t) { t.write("w/d", "written again"); },
                    false,
                    {"Modify(Metadata(WriteTime)) w/d"}}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::poll::data
