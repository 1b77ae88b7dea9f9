// g++ 12 reports the optional names inside the nested case tables below as possibly
// uninitialised at -O2; they are always initialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "inotify/translate.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include "event_text.hpp"
#include "varnel_log/capture.hpp"

namespace ostrel::inotify {
namespace {

using ostrel_test::event_texts;
using Strings = std::vector<std::string>;

// /w and /w/sub are watched recursively, /n is a plain directory watch, /f a file watch; /w/l
// is a link to /w/sub.
WatchTable sample_table() {
  WatchTable table;
  table.add_root("/w", 1, 0xFCF, true, true);
  table.add_child(1, "sub", 2, 0x3CF, false);
  table.add_root("/n", 3, 0xFCF, false, true);
  table.add_root("/f", 4, 0xFCF, false, false);
  table.add_child(1, "l", 2, 0x3CF, true);
  return table;
}

// "2" for a descriptor, "1/sub" for a name in the directory of descriptor 1.
Strings ref_texts(const std::vector<WatchRef>& refs) {
  Strings texts;
  for (const WatchRef& ref : refs) {
    texts.push_back(std::to_string(ref.wd) + (ref.name ? "/" + *ref.name : std::string()));
  }
  return texts;
}

// "2/d created" for a directory created in the directory of descriptor 2, "1/d moved in".
Strings ref_texts(const std::vector<DirectoryAddition>& additions) {
  Strings texts;
  for (const DirectoryAddition& addition : additions) {
    texts.push_back(ref_texts({addition.where}).front() +
                    (addition.created ? " created" : " moved in"));
  }
  return texts;
}

Strings translate(EventTranslator& translator, const RawEvent& raw, const WatchTable& table,
                  PendingWatchChanges& pending) {
  std::vector<ostrel_types::Event> events;
  translator.translate(raw, table, pending, events);
  return event_texts(events);
}

struct SingleCase {
  const char* what;
  RawEvent raw;
  Strings events;
  Strings removals;
  Strings additions;
};

TEST(InotifyTranslate, EachFlagGivesItsEventAndWatchChange) {
  const SingleCase cases[] = {
      {"file created", {1, IN_CREATE, 0, "x"}, {"Create(File) [\"/w/x\"]"}, {}, {}},
      {"directory created below a recursive watch",
       {2, IN_CREATE | IN_ISDIR, 0, "d"}, {"Create(Folder) [\"/w/sub/d\"]"}, {}, {"2/d created"}},
      {"directory created below a plain watch",
       {3, IN_CREATE | IN_ISDIR, 0, "d"}, {"Create(Folder) [\"/n/d\"]"}, {}, {}},
      {"file deleted", {1, IN_DELETE, 0, "x"}, {"Remove(File) [\"/w/x\"]"}, {}, {}},
      {"watched directory deleted",
       {1, IN_DELETE | IN_ISDIR, 0, "sub"}, {"Remove(Folder) [\"/w/sub\"]"}, {"1/sub"}, {}},
      {"link to a watched directory deleted",
       {1, IN_DELETE, 0, "l"}, {"Remove(File) [\"/w/l\"]"}, {"1/l"}, {}},
      {"events in a linked directory use its real path",
       {2, IN_CREATE, 0, "x"}, {"Create(File) [\"/w/sub/x\"]"}, {}, {}},
      {"watched directory itself deleted",
       {1, IN_DELETE_SELF, 0, std::nullopt}, {"Remove(Folder) [\"/w\"]"}, {"1"}, {}},
      {"watched file itself deleted",
       {4, IN_DELETE_SELF, 0, std::nullopt}, {"Remove(File) [\"/f\"]"}, {"4"}, {}},
      {"deletion of an unknown descriptor",
       {99, IN_DELETE_SELF, 0, std::nullopt}, {"Remove(Other) []"}, {}, {}},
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
      {"kernel dropped a watch", {1, IN_IGNORED, 0, std::nullopt}, {}, {"1"}, {}},
      {"kernel dropped an unknown watch", {77, IN_IGNORED, 0, std::nullopt}, {}, {}, {}},
      {"queue overflow", {-1, IN_Q_OVERFLOW, 0, std::nullopt}, {"Other [] Rescan"}, {}, {}},
  };
  for (const SingleCase& c : cases) {
    WatchTable table = sample_table();
    EventTranslator translator;
    PendingWatchChanges pending;
    EXPECT_EQ(translate(translator, c.raw, table, pending), c.events) << c.what;
    EXPECT_EQ(ref_texts(pending.removals), c.removals) << c.what;
    EXPECT_EQ(ref_texts(pending.additions), c.additions) << c.what;
  }
}

struct Step {
  RawEvent raw;
  Strings events;
};

// Moves are paired by cookie across records; each sequence starts from a fresh translator.
TEST(InotifyTranslate, MovesArePairedByCookie) {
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
      {"a later move out replaces the pending one",
       {{{1, IN_MOVED_FROM, 5, "first"}, {"Modify(Name(From)) [\"/w/first\"] tracker=5"}},
        {{1, IN_MOVED_FROM, 6, "second"}, {"Modify(Name(From)) [\"/w/second\"] tracker=6"}},
        {{1, IN_MOVED_TO, 5, "x"}, {"Modify(Name(To)) [\"/w/x\"] tracker=5"}},
        {{1, IN_MOVED_TO, 6, "y"},
         {"Modify(Name(To)) [\"/w/y\"] tracker=6",
          "Modify(Name(Both)) [\"/w/second\", \"/w/y\"] tracker=6"}}}},
      {"move from an unknown descriptor pairs with no old path",
       {{{42, IN_MOVED_FROM, 8, "gone"}, {"Modify(Name(From)) [] tracker=8"}},
        {{1, IN_MOVED_TO, 8, "here"},
         {"Modify(Name(To)) [\"/w/here\"] tracker=8",
          "Modify(Name(Both)) [\"/w/here\"] tracker=8"}}}},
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

TEST(InotifyTranslate, DirectoryMovesChangeWatches) {
  WatchTable table = sample_table();
  EventTranslator translator;
  PendingWatchChanges pending;
  translate(translator, {1, IN_MOVED_FROM | IN_ISDIR, 11, "sub"}, table, pending);
  translate(translator, {1, IN_MOVED_TO | IN_ISDIR, 11, "moved"}, table, pending);
  // Moved into a plain watch: no watches of its own.
  translate(translator, {3, IN_MOVED_TO | IN_ISDIR, 12, "elsewhere"}, table, pending);
  EXPECT_EQ(ref_texts(pending.removals), Strings{"1/sub"});
  EXPECT_EQ(ref_texts(pending.additions), Strings{"1/moved moved in"});
}

TEST(InotifyTranslate, LogsEveryRecordAndDeletionsWithoutPath) {
  varnel_log::ScopedCapture capture;
  WatchTable table = sample_table();
  EventTranslator translator;
  PendingWatchChanges pending;
  translate(translator, {1, IN_CREATE | IN_ISDIR, 0, "dir"}, table, pending);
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
