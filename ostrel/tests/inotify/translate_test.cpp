// g++ 12 reports the optional names inside the nested case tables below as possibly
// uninitialised at -O2; they are always initialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "inotify/translate.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>

#include "event_text.hpp"
#include "varnel_log/capture.hpp"

namespace ostrel::inotify {
namespace {

using ostrel_test::event_texts;
using Strings = std::vector<std::string>;

// /w, /w/sub and /w/solo are watched recursively, /n is a plain directory watch, /f a file
// watch; /w/l is a link to /w/sub.
WatchTable sample_table() {
  WatchTable table;
  table.add_root("/w", 1, 0xFCF, true, true);
  table.add_child(1, "sub", 2, 0x3CF, false);
  table.add_root("/n", 3, 0xFCF, false, true);
  table.add_root("/f", 4, 0xFCF, false, false);
  table.add_child(1, "l", 2, 0x3CF, true);
  table.add_child(1, "solo", 5, 0x3CF, false);
  return table;
}

// "2/d created" for a directory created in the directory of descriptor 2, "1/d moved in",
// "1/l replaced".
Strings addition_texts(const std::deque<DirectoryAddition>& additions) {
  Strings texts;
  for (const DirectoryAddition& addition : additions) {
    const char* origin = addition.origin == DirectoryAddition::Origin::Created  ? " created"
                         : addition.origin == DirectoryAddition::Origin::MovedIn ? " moved in"
                                                                                 : " replaced";
    texts.push_back(std::to_string(addition.where.wd) + "/" + addition.where.name.value_or("") +
                    origin);
  }
  return texts;
}

std::vector<int> sorted(std::vector<int> wds) {
  std::sort(wds.begin(), wds.end());
  return wds;
}

Strings translate(EventTranslator& translator, const RawEvent& raw, WatchTable& table,
                  PendingWatchChanges& pending) {
  std::vector<ostrel_types::Event> events;
  translator.translate(raw, table, pending, events);
  return event_texts(events);
}

struct SingleCase {
  const char* what;
  RawEvent raw;
  Strings events;
  std::vector<int> released;  // descriptors whose kernel watches go, in any order
  Strings additions;
};

TEST(INotifyTranslate, EachFlagGivesItsEventAndWatchChange) {
  const SingleCase cases[] = {
      {"file created", {1, IN_CREATE, 0, "x"}, {"Create(File) [\"/w/x\"]"}, {}, {}},
      {"directory created below a recursive watch",
       {2, IN_CREATE | IN_ISDIR, 0, "d"}, {"Create(Folder) [\"/w/sub/d\"]"}, {}, {"2/d created"}},
      {"directory created below a plain watch",
       {3, IN_CREATE | IN_ISDIR, 0, "d"}, {"Create(Folder) [\"/n/d\"]"}, {}, {}},
      {"file deleted", {1, IN_DELETE, 0, "x"}, {"Remove(File) [\"/w/x\"]"}, {}, {}},
      {"watched directory deleted",
       {1, IN_DELETE | IN_ISDIR, 0, "solo"}, {"Remove(Folder) [\"/w/solo\"]"}, {5}, {}},
      {"directory deleted that a link still leads to",
       {1, IN_DELETE | IN_ISDIR, 0, "sub"}, {"Remove(Folder) [\"/w/sub\"]"}, {}, {}},
      {"events in a linked directory use its real path",
       {2, IN_CREATE, 0, "x"}, {"Create(File) [\"/w/sub/x\"]"}, {}, {}},
      {"watched directory itself deleted",
       {1, IN_DELETE_SELF, 0, std::nullopt}, {"Remove(Folder) [\"/w\"]"}, {1, 2, 5}, {}},
      {"watched file itself deleted",
       {4, IN_DELETE_SELF, 0, std::nullopt}, {"Remove(File) [\"/f\"]"}, {4}, {}},
      // Queued before its watch went: it has no path to report.
      {"record of an unknown descriptor", {99, IN_DELETE_SELF, 0, std::nullopt}, {}, {}, {}},
      {"file created under an unknown descriptor", {99, IN_CREATE, 0, "x"}, {}, {}, {}},
      {"watched path moved", {1, IN_MOVE_SELF, 0, std::nullopt}, {"Modify(Name(From)) [\"/w\"]"},
       {}, {}},
      {"written", {1, IN_MODIFY, 0, "x"}, {"Modify(Data(Any)) [\"/w/x\"]"}, {}, {}},
      {"closed after writing", {1, IN_CLOSE_WRITE, 0, "x"}, {"Access(Close(Write)) [\"/w/x\"]"},
       {}, {}},
      {"read", {4, IN_ACCESS, 0, std::nullopt}, {"Access(Read) [\"/f\"]"}, {}, {}},
      {"attributes changed", {1, IN_ATTRIB, 0, "x"}, {"Modify(Metadata(Any)) [\"/w/x\"]"}, {},
       {}},
      {"several flags, in table order", {1, IN_ATTRIB | IN_MODIFY, 0, "x"},
       {"Modify(Data(Any)) [\"/w/x\"]", "Modify(Metadata(Any)) [\"/w/x\"]"}, {}, {}},
      {"kernel dropped a watch", {1, IN_IGNORED, 0, std::nullopt}, {}, {1, 2, 5}, {}},
      {"kernel dropped an unknown watch", {77, IN_IGNORED, 0, std::nullopt}, {}, {}, {}},
      {"queue overflow", {-1, IN_Q_OVERFLOW, 0, std::nullopt}, {"Other [] Rescan"}, {}, {}},
      // A name that led to a watched directory names something else now.
      {"link to a watched directory replaced by a moved-in file or link",
       {1, IN_MOVED_TO, 3, "l"}, {"Modify(Name(To)) [\"/w/l\"] tracker=3"}, {}, {"1/l replaced"}},
      {"watched directory replaced by a moved-in directory",
       {1, IN_MOVED_TO | IN_ISDIR, 3, "solo"}, {"Modify(Name(To)) [\"/w/solo\"] tracker=3"}, {5},
       {"1/solo moved in"}},
      {"watched name created again", {1, IN_CREATE, 0, "solo"}, {"Create(File) [\"/w/solo\"]"},
       {5}, {"1/solo replaced"}},
  };
  for (const SingleCase& c : cases) {
    WatchTable table = sample_table();
    EventTranslator translator;
    PendingWatchChanges pending;
    EXPECT_EQ(translate(translator, c.raw, table, pending), c.events) << c.what;
    EXPECT_EQ(sorted(pending.released), c.released) << c.what;
    EXPECT_EQ(addition_texts(pending.additions), c.additions) << c.what;
    EXPECT_EQ(pending.rewatch, (c.raw.mask & IN_Q_OVERFLOW) != 0) << c.what;
  }
}

struct Step {
  RawEvent raw;
  Strings events;
};

// Moves are paired by cookie across records, whatever comes between; each sequence starts from
// a fresh translator.
TEST(INotifyTranslate, MovesArePairedByCookie) {
  const struct {
    const char* what;
    std::vector<Step> steps;
  } sequences[] = {
      {"rename within the tree",
       {{{1, IN_MOVED_FROM, 7, "a"}, {"Modify(Name(From)) [\"/w/a\"] tracker=7"}},
        {{2, IN_MOVED_TO, 7, "b"},
         {"Modify(Name(To)) [\"/w/sub/b\"] tracker=7",
          "Modify(Name(Both)) [\"/w/a\", \"/w/sub/b\"] tracker=7"}},
        // The pair is used up: the same cookie again is a plain move in.
        {{1, IN_MOVED_TO, 7, "c"}, {"Modify(Name(To)) [\"/w/c\"] tracker=7"}}}},
      {"move in from outside",
       {{{1, IN_MOVED_TO, 9, "in"}, {"Modify(Name(To)) [\"/w/in\"] tracker=9"}}}},
      {"move out, then an unrelated move in",
       {{{1, IN_MOVED_FROM, 3, "out"}, {"Modify(Name(From)) [\"/w/out\"] tracker=3"}},
        {{1, IN_MOVED_TO, 4, "in"}, {"Modify(Name(To)) [\"/w/in\"] tracker=4"}}}},
      // Two processes renaming at once: the kernel queues FROM a, FROM c, TO b, TO d.
      {"interleaved renames",
       {{{1, IN_MOVED_FROM, 5, "a"}, {"Modify(Name(From)) [\"/w/a\"] tracker=5"}},
        {{2, IN_MOVED_FROM, 6, "c"}, {"Modify(Name(From)) [\"/w/sub/c\"] tracker=6"}},
        {{1, IN_MOVED_TO, 5, "b"},
         {"Modify(Name(To)) [\"/w/b\"] tracker=5",
          "Modify(Name(Both)) [\"/w/a\", \"/w/b\"] tracker=5"}},
        {{2, IN_MOVED_TO, 6, "d"},
         {"Modify(Name(To)) [\"/w/sub/d\"] tracker=6",
          "Modify(Name(Both)) [\"/w/sub/c\", \"/w/sub/d\"] tracker=6"}}}},
      {"nested renames, the inner one ending first",
       {{{1, IN_MOVED_FROM, 5, "a"}, {"Modify(Name(From)) [\"/w/a\"] tracker=5"}},
        {{1, IN_MOVED_FROM, 6, "c"}, {"Modify(Name(From)) [\"/w/c\"] tracker=6"}},
        {{1, IN_MOVED_TO, 6, "d"},
         {"Modify(Name(To)) [\"/w/d\"] tracker=6",
          "Modify(Name(Both)) [\"/w/c\", \"/w/d\"] tracker=6"}},
        {{1, IN_MOVED_TO, 5, "b"},
         {"Modify(Name(To)) [\"/w/b\"] tracker=5",
          "Modify(Name(Both)) [\"/w/a\", \"/w/b\"] tracker=5"}}}},
      {"unpaired at both ends",
       {{{1, IN_MOVED_FROM, 5, "out"}, {"Modify(Name(From)) [\"/w/out\"] tracker=5"}},
        {{1, IN_MOVED_TO, 6, "in"}, {"Modify(Name(To)) [\"/w/in\"] tracker=6"}},
        {{1, IN_CREATE, 0, "x"}, {"Create(File) [\"/w/x\"]"}}}},
      // Its watch went before the record was read: no path to report, nothing to pair.
      {"move from an unknown descriptor is a move in at the other end",
       {{{42, IN_MOVED_FROM, 8, "gone"}, {}},
        {{1, IN_MOVED_TO, 8, "here"}, {"Modify(Name(To)) [\"/w/here\"] tracker=8"}}}},
  };
  for (const auto& sequence : sequences) {
    WatchTable table = sample_table();
    EventTranslator translator;
    PendingWatchChanges pending;
    for (const Step& step : sequence.steps) {
      EXPECT_EQ(translate(translator, step.raw, table, pending), step.events)
          << sequence.what;
    }
  }
}

// The table follows each record at once, so the record right after a rename already names the
// new path; only a move out of every watched tree, known once the queue is read to empty, lets
// a watch go.
class INotifyTranslateMoves : public ::testing::Test {
 protected:
  Strings step(const RawEvent& raw) { return translate(translator, raw, table, pending); }

  WatchTable table = sample_table();
  EventTranslator translator;
  PendingWatchChanges pending;
};

TEST_F(INotifyTranslateMoves, RenamedDirectoryKeepsItsWatchUnderTheNewName) {
  step({1, IN_MOVED_FROM | IN_ISDIR, 11, "solo"});
  step({1, IN_MOVED_TO | IN_ISDIR, 11, "moved"});
  EXPECT_EQ(table.child(1, "moved"), 5);
  EXPECT_FALSE(table.child(1, "solo"));
  EXPECT_EQ(step({5, IN_CREATE, 0, "f"}), Strings{"Create(File) [\"/w/moved/f\"]"});
  // A chain of renames, and another directory renamed into the first one's old name.
  step({1, IN_MOVED_FROM | IN_ISDIR, 12, "moved"});
  step({1, IN_MOVED_TO | IN_ISDIR, 12, "again"});
  step({1, IN_MOVED_FROM | IN_ISDIR, 13, "sub"});
  step({1, IN_MOVED_TO | IN_ISDIR, 13, "solo"});
  EXPECT_EQ(step({5, IN_CREATE, 0, "g"}), Strings{"Create(File) [\"/w/again/g\"]"});
  EXPECT_EQ(step({2, IN_CREATE, 0, "h"}), Strings{"Create(File) [\"/w/solo/h\"]"});
  translator.settle_moves_out(table, pending);
  EXPECT_TRUE(pending.released.empty());
  EXPECT_TRUE(pending.additions.empty());
}

TEST_F(INotifyTranslateMoves, DirectoryMovedOutLosesItsWatchOnceTheQueueIsRead) {
  step({1, IN_MOVED_FROM | IN_ISDIR, 11, "solo"});
  // Its other end may still be in the next read.
  EXPECT_EQ(table.child(1, "solo"), 5);
  EXPECT_TRUE(translator.is_moving(WatchRef{1, "solo"}));
  translator.settle_moves_out(table, pending);
  EXPECT_FALSE(table.child(1, "solo"));
  EXPECT_EQ(pending.released, std::vector<int>{5});
  EXPECT_FALSE(translator.is_moving(WatchRef{1, "solo"}));
}

TEST_F(INotifyTranslateMoves, DirectoryMovedBelowAPlainWatchLosesItsWatch) {
  step({1, IN_MOVED_FROM | IN_ISDIR, 11, "solo"});
  step({3, IN_MOVED_TO | IN_ISDIR, 11, "elsewhere"});
  EXPECT_FALSE(table.child(1, "solo"));
  EXPECT_EQ(pending.released, std::vector<int>{5});
  EXPECT_TRUE(pending.additions.empty());
}

TEST_F(INotifyTranslateMoves, NewDirectoryRenamedBeforeItsListingIsStillNew) {
  step({1, IN_CREATE | IN_ISDIR, 0, "d"});
  step({1, IN_MOVED_FROM | IN_ISDIR, 11, "d"});
  EXPECT_TRUE(translator.is_moving(WatchRef{1, "d"}));
  step({1, IN_MOVED_TO | IN_ISDIR, 11, "e"});
  EXPECT_EQ(addition_texts(pending.additions), Strings{"1/e created"});
  // Renamed out of every tree instead: nothing of it is left to watch.
  step({1, IN_CREATE | IN_ISDIR, 0, "gone"});
  step({1, IN_MOVED_FROM | IN_ISDIR, 12, "gone"});
  translator.settle_moves_out(table, pending);
  EXPECT_EQ(addition_texts(pending.additions), Strings{"1/e created"});
}

TEST_F(INotifyTranslateMoves, RenamedLinkIsLookedAtAgain) {
  // A link's text may be relative: under its new name it may lead elsewhere.
  step({1, IN_MOVED_FROM, 11, "l"});
  step({1, IN_MOVED_TO, 11, "l2"});
  EXPECT_FALSE(table.child(1, "l"));
  EXPECT_EQ(addition_texts(pending.additions), Strings{"1/l2 replaced"});
}

TEST_F(INotifyTranslateMoves, MovesWaitingForTheirOtherEndAreBounded) {
  step({1, IN_MOVED_FROM | IN_ISDIR, 1, "solo"});
  for (std::uint32_t cookie = 2; cookie <= EventTranslator::kMaxUnpairedMoves; ++cookie) {
    step({1, IN_MOVED_FROM, cookie, "file" + std::to_string(cookie)});
  }
  EXPECT_EQ(table.child(1, "solo"), 5);
  // One more: the oldest is taken for the move out it most likely was.
  step({1, IN_MOVED_FROM, 100000, "last"});
  EXPECT_FALSE(table.child(1, "solo"));
  EXPECT_EQ(pending.released, std::vector<int>{5});
  EXPECT_EQ(step({1, IN_MOVED_TO | IN_ISDIR, 1, "back"}),
            Strings{"Modify(Name(To)) [\"/w/back\"] tracker=1"});
  // The newest still pairs.
  EXPECT_EQ(step({1, IN_MOVED_TO, 100000, "there"}),
            (Strings{"Modify(Name(To)) [\"/w/there\"] tracker=100000",
                     "Modify(Name(Both)) [\"/w/last\", \"/w/there\"] tracker=100000"}));
}

TEST(INotifyTranslate, LogsEveryRecordAndDeletionsWithoutPath) {
  varnel_log::ScopedCapture capture;
  WatchTable table = sample_table();
  EventTranslator translator;
  PendingWatchChanges pending;
  translate(translator, {1, IN_CREATE | IN_ISDIR, 0, "dir"}, table, pending);
  // A record whose descriptor is gone is left out, with a trace record for a deletion.
  translate(translator, {99, IN_DELETE_SELF, 0, std::nullopt}, table, pending);

  auto records = capture->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message,
            "inotify event: RawEvent { wd: 1, mask: IN_CREATE | IN_ISDIR, cookie: 0, name: "
            "Some(\"dir\") }");
  EXPECT_EQ(records[1].message,
            "inotify event: RawEvent { wd: 99, mask: IN_DELETE_SELF, cookie: 0, name: None }");
  EXPECT_EQ(records[2].message, "No patch for DELETE_SELF event, may be a bug?");
  for (const auto& record : records) {
    EXPECT_EQ(record.target, "ostrel::inotify");
    EXPECT_EQ(record.level, varnel_log::Level::Trace);
  }
}

}  // namespace
}  // namespace ostrel::inotify
