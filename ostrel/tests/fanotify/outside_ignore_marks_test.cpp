// Which directories outside the roots get an ignore mark, when it is renewed, and what happens
// when the kernel refuses: without a kernel, through a fake marker.
#include "fanotify/outside_ignore_marks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "fake_ignore_marker.hpp"
#include "record_bytes.hpp"

namespace ostrel::fanotify {
namespace {

using ostrel_test::FakeIgnoreMarker;
using ostrel_test::key;

class OutsideIgnoreMarksTest : public testing::Test {
 protected:
  void drop(const std::string& handle, bool may_ignore = true, int times = 1) {
    for (int i = 0; i < times; ++i) {
      marks_.dropped(key(handle), [&] {
        ++decisions_;
        return may_ignore;
      });
    }
  }
  std::vector<std::string> flushed_handles() {
    std::vector<std::string> handles;
    for (const FileKey& k : marks_.flush().directories) handles.push_back(k.handle);
    std::sort(handles.begin(), handles.end());
    return handles;
  }

  FakeIgnoreMarker marker_;
  OutsideIgnoreMarks marks_{marker_};
  int decisions_ = 0;
};

// One mark per directory, the question asked once; records still coming (queued before the
// mark, or the mark evicted) renew it only every so many records.
TEST_F(OutsideIgnoreMarksTest, MarksOnceAndRenewsAfterManyRecords) {
  drop("busy", true, 3);
  drop("near-a-root", false, 3);
  EXPECT_EQ(decisions_, 2);
  EXPECT_EQ(marker_.marked, (std::set<std::string>{"busy"}));
  EXPECT_EQ(marker_.mark_calls["busy"], 1);
  EXPECT_EQ(marker_.mark_calls.count("near-a-root"), 0u);

  marker_.marked.clear();  // the kernel evicted it
  drop("busy", true, OutsideIgnoreMarks::kRecordsBeforeRenewal);
  EXPECT_EQ(marker_.mark_calls["busy"], 2);
  EXPECT_EQ(marker_.marked, (std::set<std::string>{"busy"}));
  EXPECT_EQ(decisions_, 2);
}

// A flush removes every mark and forgets every decision (a root added or a directory moved may
// have changed them); it names the directories that carried one.
TEST_F(OutsideIgnoreMarksTest, FlushNamesTheMarkedAndForgetsDecisions) {
  EXPECT_FALSE(marks_.holds_marks());
  EXPECT_TRUE(flushed_handles().empty());
  EXPECT_EQ(marker_.flushes, 0);  // nothing to remove: no system call

  drop("a");
  drop("b");
  drop("near-a-root", false);
  EXPECT_TRUE(marks_.holds_marks());
  EXPECT_EQ(flushed_handles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(marker_.flushes, 1);
  EXPECT_TRUE(marker_.marked.empty());
  EXPECT_FALSE(marks_.holds_marks());

  drop("near-a-root", true);
  EXPECT_EQ(decisions_, 4);
  EXPECT_EQ(marker_.marked, (std::set<std::string>{"near-a-root"}));
}

// A mark the kernel refuses stops marking (records are then dropped by lookup) but leaves the
// marks placed to be removed; a directory gone meanwhile is no refusal.
TEST_F(OutsideIgnoreMarksTest, RefusedMarkStopsMarkingGoneDirectoryDoesNot) {
  marker_.fail_marks["gone"] = ESTALE;
  drop("gone", true, 3);
  drop("a");
  EXPECT_FALSE(marks_.disabled());
  EXPECT_EQ(marker_.mark_calls["gone"], 1);

  for (int refusal : {ENOSPC, EACCES}) {
    SCOPED_TRACE(refusal);
    OutsideIgnoreMarks marks(marker_);
    marker_.fail_marks["limit"] = refusal;
    marks.dropped(key("ok"), [] { return true; });
    marks.dropped(key("limit"), [] { return true; });
    EXPECT_TRUE(marks.disabled());
    const int calls = marker_.mark_calls["later"];
    marks.dropped(key("later"), [] { return true; });
    EXPECT_EQ(marker_.mark_calls["later"], calls);
    ASSERT_EQ(marks.flush().directories.size(), 1u);  // "ok" is still removed
  }
}

// Removing the marks failed: the directories stay known so that the next flush tries again,
// and no mark is placed any more.
TEST_F(OutsideIgnoreMarksTest, FailedFlushIsToldAndTriedAgain) {
  drop("a");
  marker_.fail_flush = true;
  const auto failed = marks_.flush();
  EXPECT_TRUE(failed.failure.has_value());
  EXPECT_EQ(failed.directories.size(), 1u);
  EXPECT_TRUE(marks_.disabled());
  EXPECT_TRUE(marks_.holds_marks());
  marker_.fail_flush = false;
  EXPECT_EQ(flushed_handles(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(marker_.marked.empty());
}

// The table of directories stays bounded: past it every mark goes and marking starts again.
TEST_F(OutsideIgnoreMarksTest, StaysWithinItsBound) {
  for (std::size_t i = 0; i <= OutsideIgnoreMarks::kMaxDirectories; ++i) drop("d" + std::to_string(i));
  EXPECT_EQ(marker_.flushes, 1);
  EXPECT_EQ(marker_.marked.size(), 1u);
  EXPECT_FALSE(marks_.disabled());
}

}  // namespace
}  // namespace ostrel::fanotify
