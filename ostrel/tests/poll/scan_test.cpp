// One scan at a time on real trees, with the tree changed at chosen points inside the scan:
// entries that vanish mid-scan, deep trees, directories whose entries change a lot.
#include <gtest/gtest.h>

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
