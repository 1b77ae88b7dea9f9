#include "inotify/listing_echoes.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>

namespace ostrel::inotify {
namespace {

constexpr std::uint32_t kDirRead = IN_ACCESS | IN_ISDIR;

// /w (1) with the directory `sub` (2).
WatchTable sample_table() {
  WatchTable table;
  table.add_root("/w", 1, 0xFCF, true, true);
  table.add_child(1, "sub", 2, 0x3CF, false);
  return table;
}

TEST(INotifyListingEchoes, OnlyTheExpectedReadsArePassedOver) {
  const WatchTable table = sample_table();
  ListingEchoes reads;
  reads.expect_listing(2, 2);  // two getdents64 calls on `sub`
  const struct {
    const char* what;
    RawEvent raw;
    bool passed_over;
  } steps[] = {
      {"own watch", {2, kDirRead, 0, std::nullopt}, true},
      {"parent's watch", {1, kDirRead, 0, "sub"}, true},
      {"own watch again", {2, kDirRead, 0, std::nullopt}, true},
      {"parent's watch again", {1, kDirRead, 0, "sub"}, true},
      {"a third read is someone else's", {2, kDirRead, 0, std::nullopt}, false},
      {"and on the parent's watch", {1, kDirRead, 0, "sub"}, false},
      {"a file read is never the walk's", {1, IN_ACCESS, 0, "sub"}, false},
      {"another directory", {1, kDirRead, 0, std::nullopt}, false},
  };
  for (const auto& step : steps) EXPECT_EQ(reads.pass_over(step.raw, table), step.passed_over) << step.what;
}

// A root whose parent is not watched: its two listing calls queue two identical records on its
// own watch, one after the other, and the kernel keeps one. A second one is someone else's read.
TEST(INotifyListingEchoes, ARootWithoutAWatchedParentExpectsTheOneRecordTheKernelKeeps) {
  const WatchTable table = sample_table();
  ListingEchoes reads;
  reads.expect_listing(1, 2, "", false);
  EXPECT_TRUE(reads.pass_over({1, kDirRead, 0, std::nullopt}, table));
  EXPECT_FALSE(reads.pass_over({1, kDirRead, 0, std::nullopt}, table))
      << "another process's listing was taken for the walk's own";
}

TEST(INotifyListingEchoes, ADirectoryReachedThroughALinkIsMatchedByItsRealName) {
  const WatchTable table = sample_table();
  ListingEchoes reads;
  reads.expect_listing(7, 1, "target");
  // Its real parent (descriptor 9) is not in the table yet.
  EXPECT_TRUE(reads.pass_over({9, kDirRead, 0, "target"}, table));
  EXPECT_FALSE(reads.pass_over({9, kDirRead, 0, "target"}, table));
  EXPECT_TRUE(reads.pass_over({7, kDirRead, 0, std::nullopt}, table));
}

TEST(INotifyListingEchoes, ForgottenExpectationsHideNothing) {
  const WatchTable table = sample_table();
  ListingEchoes reads;
  reads.expect_listing(2, 2, "");
  reads.expect_listing(5, 2, "linked");
  reads.forget();
  EXPECT_FALSE(reads.pass_over({2, kDirRead, 0, std::nullopt}, table));
  EXPECT_FALSE(reads.pass_over({1, kDirRead, 0, "sub"}, table));
  EXPECT_FALSE(reads.pass_over({3, kDirRead, 0, "linked"}, table));
}

// The walk of a new directory reported `f` and `h` in the directory of descriptor 2 as created;
// the directory of descriptor 3 is watched and not listed yet.
TEST(INotifyListingEchoes, CreationsAreReportedOnceByTheListingOrByTheirEvent) {
  const WatchTable table = sample_table();
  ListingEchoes reads;
  ASSERT_TRUE(reads.report_created(2, "f"));
  ASSERT_TRUE(reads.report_created(2, "h"));
  reads.await_listing(3);
  const struct {
    const char* what;
    RawEvent raw;
    bool passed_over;
  } steps[] = {
      {"the listed entry's own creation", {2, IN_CREATE, 0, "f"}, true},
      {"another name", {2, IN_CREATE, 0, "g"}, false},
      {"the same name in another directory", {1, IN_CREATE, 0, "f"}, false},
      // Only the creation was news already: what happens to the entry after its listing is not.
      {"a change to the listed entry", {2, IN_MODIFY, 0, "f"}, false},
      {"the listed entry written and closed", {2, IN_CLOSE_WRITE, 0, "f"}, false},
      {"the listed entry's metadata changed", {2, IN_ATTRIB, 0, "f"}, false},
      {"another entry renamed over the listed one", {2, IN_MOVED_TO, 5, "f"}, false},
      {"a listed entry renamed away", {2, IN_MOVED_FROM, 6, "h"}, false},
      {"its name made again: news again", {2, IN_CREATE, 0, "h"}, false},
      {"its deletion", {2, IN_DELETE, 0, "f"}, false},
      {"made again: news again", {2, IN_CREATE, 0, "f"}, false},
      {"created where the listing is still to come", {3, IN_CREATE | IN_ISDIR, 0, "d"}, false},
      {"moved in where the listing is still to come", {3, IN_MOVED_TO, 7, "m"}, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(reads.pass_over(step.raw, table), step.passed_over) << step.what;
  }
  // The listing of descriptor 3 leaves out what its events reported.
  reads.listed(3);
  EXPECT_FALSE(reads.report_created(3, "d"));
  EXPECT_FALSE(reads.report_created(3, "m"));
  EXPECT_TRUE(reads.report_created(3, "other"));
  // An entry that the listing could not see before its own event: reported by the event.
  EXPECT_FALSE(reads.pass_over({3, IN_CREATE, 0, "late"}, table));

  reads.forget();
  EXPECT_FALSE(reads.pass_over({3, IN_CREATE, 0, "other"}, table));
}

}  // namespace
}  // namespace ostrel::inotify
