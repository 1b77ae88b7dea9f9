// The handle cache and the translation of records, without a kernel: a fake filesystem answers
// the cache's questions and counts them.
#include "fanotify/translate.hpp"

#include <sys/fanotify.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "../inotify/event_text.hpp"
#include "fanotify/directory_cache.hpp"
#include "fanotify/outside_ignore_marks.hpp"
#include "fanotify/roots.hpp"
#include "fake_ignore_marker.hpp"
#include "record_bytes.hpp"

namespace ostrel::fanotify {
namespace {

namespace fs = std::filesystem;
using ostrel_test::key;
using Texts = std::vector<std::string>;

// Directories by handle, as the kernel would resolve them now.
class FakeFilesystem final : public HandleResolver {
 public:
  void put(const std::string& handle, const fs::path& path) {
    paths_[handle] = path;
    by_path_[path] = handle;
  }
  void forget(const std::string& handle) {
    by_path_.erase(paths_[handle]);
    paths_.erase(handle);
  }
  std::optional<fs::path> path_of(const FileKey& k) override {
    ++lookups;
    auto found = paths_.find(k.handle);
    if (found == paths_.end()) return std::nullopt;
    return found->second;
  }
  std::optional<FileKey> key_of(const fs::path& path) override {
    auto found = by_path_.find(path);
    if (found == by_path_.end()) return std::nullopt;
    return key(found->second);
  }
  int lookups = 0;

 private:
  std::map<std::string, fs::path> paths_;
  std::map<fs::path, std::string> by_path_;
};

FanotifyRecord record(std::uint64_t mask, const std::string& dir, const std::string& name,
                      std::optional<std::string> object = std::nullopt) {
  FanotifyRecord r;
  r.mask = mask;
  r.entry = DirectoryEntry{key(dir), name};
  if (object) r.object = key(*object);
  return r;
}

FanotifyRecord rename(const std::string& from_dir, const std::string& from, const std::string& to_dir,
                      const std::string& to, std::optional<std::string> directory = std::nullopt) {
  FanotifyRecord r;
  r.mask = FAN_RENAME | (directory ? FAN_ONDIR : 0);
  r.old_entry = DirectoryEntry{key(from_dir), from};
  r.new_entry = DirectoryEntry{key(to_dir), to};
  r.object = key(directory.value_or("a-file"));
  return r;
}

class TranslateTest : public testing::Test {
 protected:
  void SetUp() override {
    // /           "top"
    // /t          "tree"   watched recursively
    // /t/old      "old"    existed before the watch
    // /elsewhere  "else"   not watched
    disk_.put("top", "/");
    disk_.put("tree", "/t");
    disk_.put("old", "/t/old");
    disk_.put("else", "/elsewhere");
    watch("/t", "tree", true, true);
  }
  void watch(const fs::path& path, const std::string& anchor, bool recursive, bool is_dir) {
    roots_.add(Root{path, recursive, is_dir, key(anchor)});
    cache_.anchor(key(anchor), is_dir ? path : path.parent_path());
  }
  // The events of the records, translated as one read.
  Texts translate(const std::vector<FanotifyRecord>& records) {
    Texts texts;
    translator_.prepare(records);
    for (const FanotifyRecord& r : records) {
      std::vector<ostrel_types::Event> events;
      (void)translator_.translate(r, events, removed_roots_);
      for (const auto& event : events) texts.push_back(ostrel_test::event_text(event));
    }
    cache_.clear_hints();
    return texts;
  }

  FakeFilesystem disk_;
  Roots roots_;
  DirectoryCache cache_{disk_};
  RecordTranslator translator_{roots_, cache_};
  std::vector<Root> removed_roots_;
};

TEST_F(TranslateTest, MergedMasksComeOutInOneOrder) {
  EXPECT_EQ(translate({record(FAN_DELETE | FAN_CLOSE_WRITE | FAN_ACCESS | FAN_ATTRIB | FAN_MODIFY | FAN_CREATE,
                              "tree", "f")}),
            (Texts{R"(Create(File) ["/t/f"])", R"(Modify(Data(Any)) ["/t/f"])",
                   R"(Modify(Metadata(Any)) ["/t/f"])", R"(Access(Read) ["/t/f"])",
                   R"(Access(Close(Write)) ["/t/f"])", R"(Remove(File) ["/t/f"])"}));
  EXPECT_EQ(translate({record(FAN_ATTRIB | FAN_ONDIR, "old", ".")}), Texts{R"(Modify(Metadata(Any)) ["/t/old"])"});
}

// Directories made and moved are followed from the records alone, in stream order, even when the
// kernel would now give another path.
TEST_F(TranslateTest, DirectoriesAreFollowedInStreamOrder) {
  disk_.put("made", "/t/renamed-later");  // where the kernel says it is by the time it asks
  EXPECT_EQ(translate({record(FAN_CREATE | FAN_ONDIR, "tree", "made", "made"),
                       record(FAN_CREATE, "made", "f"),
                       rename("tree", "made", "old", "moved", "made"),
                       record(FAN_CREATE, "made", "g")}),
            (Texts{R"(Create(Folder) ["/t/made"])", R"(Create(File) ["/t/made/f"])",
                   R"(Modify(Name(From)) ["/t/made"] tracker=1)", R"(Modify(Name(To)) ["/t/old/moved"] tracker=1)",
                   R"(Modify(Name(Both)) ["/t/made", "/t/old/moved"] tracker=1)",
                   R"(Create(File) ["/t/old/moved/g"])"}));
  EXPECT_EQ(disk_.lookups, 1);  // "old", once
}

TEST_F(TranslateTest, MovesAcrossTheRootsEdge) {
  disk_.put("sub", "/t/sub");
  EXPECT_EQ(translate({rename("else", "in", "tree", "in"), rename("tree", "out", "else", "out"),
                       rename("else", "x", "else", "y")}),
            (Texts{R"(Modify(Name(To)) ["/t/in"] tracker=1)", R"(Modify(Name(From)) ["/t/out"] tracker=2)"}));
  // A directory moved out takes what is below it out of the roots; moved back in, it brings it.
  EXPECT_EQ(translate({record(FAN_CREATE, "sub", "a"), rename("tree", "sub", "else", "sub", "sub"),
                       record(FAN_CREATE, "sub", "b"), rename("else", "sub", "tree", "back", "sub"),
                       record(FAN_CREATE, "sub", "c")}),
            (Texts{R"(Create(File) ["/t/sub/a"])", R"(Modify(Name(From)) ["/t/sub"] tracker=3)",
                   R"(Modify(Name(To)) ["/t/back"] tracker=4)", R"(Create(File) ["/t/back/c"])"}));
}

// Outside every root, a directory costs the kernel one question, then nothing.
TEST_F(TranslateTest, ActivityOutsideTheRootsIsDroppedAfterOneLookup) {
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(translate({record(FAN_MODIFY, "else", "f" + std::to_string(i))}), Texts{});
  }
  EXPECT_EQ(disk_.lookups, 1);
}

// The kernel can no longer open a directory removed before its records were read: the later
// records of the read say where it was.
TEST_F(TranslateTest, ADirectoryGoneBeforeItsRecordsAreReadIsNamedByLaterRecords) {
  EXPECT_EQ(translate({record(FAN_DELETE, "gone-child", "f"),
                       record(FAN_DELETE | FAN_ONDIR, "gone", "c", "gone-child"),
                       record(FAN_DELETE | FAN_ONDIR, "old", "b", "gone")}),
            (Texts{R"(Remove(File) ["/t/old/b/c/f"])", R"(Remove(Folder) ["/t/old/b/c"])",
                   R"(Remove(Folder) ["/t/old/b"])"}));
  // Without such a record it is dropped, and asked about once.
  const int before = disk_.lookups;
  std::vector<ostrel_types::Event> events;
  EXPECT_EQ(translator_.translate(record(FAN_MODIFY, "vanished", "f"), events, removed_roots_, false),
            RecordTranslator::Outcome::DirectoryGone);
  EXPECT_EQ(translator_.translate(record(FAN_MODIFY, "vanished", "f"), events, removed_roots_, true),
            RecordTranslator::Outcome::Translated);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(disk_.lookups, before + 1);
}

TEST_F(TranslateTest, OverflowGivesOneRescanAndForgetsWhatWasLearnt) {
  disk_.put("sub", "/t/sub");
  EXPECT_EQ(translate({record(FAN_CREATE, "sub", "a")}), Texts{R"(Create(File) ["/t/sub/a"])"});
  FanotifyRecord overflow;
  overflow.mask = FAN_Q_OVERFLOW;
  disk_.put("sub", "/t/sub-after-lost-records");
  EXPECT_EQ(translate({overflow, record(FAN_CREATE, "sub", "b")}),
            (Texts{R"(Other [] Rescan)", R"(Create(File) ["/t/sub-after-lost-records/b"])"}));
}

TEST_F(TranslateTest, RootsOfEachKind) {
  disk_.put("single", "/single");
  disk_.put("single-child", "/single/child");
  disk_.put("files", "/files");
  watch("/single", "single", false, true);
  watch("/files/one", "files", false, false);
  EXPECT_EQ(translate({record(FAN_CREATE, "single", "direct"), record(FAN_CREATE, "single-child", "deeper"),
                       record(FAN_ATTRIB | FAN_ONDIR, "single", "."),
                       // An entry of a root watched alone, though nothing in it is watched.
                       record(FAN_ATTRIB | FAN_ONDIR, "single-child", "."),
                       record(FAN_MODIFY, "files", "one"), record(FAN_MODIFY, "files", "two")}),
            (Texts{R"(Create(File) ["/single/direct"])", R"(Modify(Metadata(Any)) ["/single"])",
                   R"(Modify(Metadata(Any)) ["/single/child"])", R"(Modify(Data(Any)) ["/files/one"])"}));
}

// A removed root ends its watch; a root moved away keeps its name (inotify's IN_MOVE_SELF).
TEST_F(TranslateTest, RootRemovedOrMovedAway) {
  disk_.put("w", "/t2/w");
  disk_.put("t2", "/t2");
  watch("/t2/w", "w", true, true);
  EXPECT_EQ(translate({rename("t2", "w", "else", "w", "w"), record(FAN_CREATE, "w", "still")}),
            (Texts{R"(Modify(Name(From)) ["/t2/w"])", R"(Create(File) ["/t2/w/still"])"}));
  EXPECT_EQ(translate({record(FAN_DELETE | FAN_ONDIR, "tree", "old", "old")}), Texts{R"(Remove(Folder) ["/t/old"])"});
  EXPECT_TRUE(removed_roots_.empty());
  EXPECT_EQ(translate({record(FAN_DELETE | FAN_ONDIR, "top", "t", "tree"), record(FAN_CREATE, "tree", "late")}),
            Texts{R"(Remove(Folder) ["/t"])"});
  ASSERT_EQ(removed_roots_.size(), 1u);
  EXPECT_EQ(removed_roots_[0].path, "/t");
}

// Directories whose records are dropped get an ignore mark, but never a root, a directory below
// one or one above one. A directory moved into a root removes every mark, and the marked
// directories now inside are named for listing; moves that stay outside leave the marks.
TEST_F(TranslateTest, IgnoreMarksStayOutsideAndComeOffWhenADirectoryMovesIn) {
  ostrel_test::FakeIgnoreMarker marker;
  OutsideIgnoreMarks marks(marker);
  translator_.set_outside_marks(&marks);
  disk_.put("deep", "/deep");
  disk_.put("er", "/deep/er");
  disk_.put("r", "/deep/er/r");
  disk_.put("single", "/single");
  disk_.put("single-sub", "/single/sub");
  disk_.put("else-sub", "/elsewhere/sub");
  watch("/deep/er/r", "r", true, true);
  watch("/single", "single", false, true);
  EXPECT_EQ(translate({record(FAN_CREATE, "else", "f"), record(FAN_CREATE, "else-sub", "g"),
                       record(FAN_CREATE, "deep", "above-a-root"),
                       record(FAN_CREATE, "single-sub", "below-a-root"),
                       record(FAN_MODIFY, "tree", "z")}),
            Texts{R"(Modify(Data(Any)) ["/t/z"])"});
  EXPECT_EQ(marker.marked, (std::set<std::string>{"else", "else-sub"}));

  EXPECT_EQ(translate({rename("else", "sub", "else", "sub2", "else-sub"),
                       rename("top", "elsewhere", "deep", "beside-a-root", "else")}),
            Texts{});
  EXPECT_EQ(marker.flushes, 0);

  EXPECT_EQ(translate({rename("deep", "beside-a-root", "tree", "moved", "else"),
                       record(FAN_CREATE, "else-sub", "h")}),
            (Texts{R"(Modify(Name(To)) ["/t/moved"] tracker=1)",
                   R"(Create(File) ["/t/moved/sub2/h"])"}));
  EXPECT_EQ(marker.flushes, 1);
  EXPECT_TRUE(marker.marked.empty());
  std::vector<std::string> moved_in;
  for (const auto& moved : translator_.moved_in()) moved_in.push_back(moved.path.string());
  std::sort(moved_in.begin(), moved_in.end());
  EXPECT_EQ(moved_in, (std::vector<std::string>{"/t/moved", "/t/moved/sub2"}));
}

// A creation that the listing of a moved-in directory reported already, and whose record is
// still queued, is not reported twice; a name removed or moved away and made again is.
TEST_F(TranslateTest, ACreationListedAlreadyIsReportedOnce) {
  for (const char* name : {"listed", "removed", "moved-away"}) translator_.listed_as_created(key("tree"), name);
  EXPECT_EQ(translate({record(FAN_CREATE | FAN_MODIFY, "tree", "listed"), record(FAN_CREATE, "tree", "listed"),
                       record(FAN_DELETE, "tree", "removed"), record(FAN_CREATE, "tree", "removed"),
                       rename("tree", "moved-away", "else", "x"), record(FAN_CREATE, "tree", "moved-away")}),
            (Texts{R"(Modify(Data(Any)) ["/t/listed"])", R"(Create(File) ["/t/listed"])",
                   R"(Remove(File) ["/t/removed"])", R"(Create(File) ["/t/removed"])",
                   R"(Modify(Name(From)) ["/t/moved-away"] tracker=1)",
                   R"(Create(File) ["/t/moved-away"])"}));
  translator_.listed_as_created(key("tree"), "forgotten");
  translator_.forget_listed();
  EXPECT_EQ(translate({record(FAN_CREATE, "tree", "forgotten")}), Texts{R"(Create(File) ["/t/forgotten"])"});
}

// The bound: past it, what was learnt is forgotten and asked again; the roots stay.
TEST(DirectoryCacheTest, StaysWithinItsBound) {
  FakeFilesystem disk;
  disk.put("root", "/r");
  DirectoryCache cache(disk);
  cache.anchor(key("root"), "/r");
  for (std::size_t i = 0; i < DirectoryCache::kMaxDirectories + 10; ++i) {
    cache.created(key("d" + std::to_string(i)), key("root"), "d" + std::to_string(i));
  }
  EXPECT_LE(cache.size(), DirectoryCache::kMaxDirectories);
  EXPECT_EQ(cache.path_of(key("root")), fs::path("/r"));
  const std::string last = "d" + std::to_string(DirectoryCache::kMaxDirectories + 9);
  EXPECT_EQ(cache.path_of(key(last)), fs::path("/r") / last);

  for (std::size_t i = 0; i < DirectoryCache::kMaxGone + 10; ++i) {
    EXPECT_EQ(cache.path_of(key("missing" + std::to_string(i))), std::nullopt);
  }
  EXPECT_LE(cache.gone_size(), DirectoryCache::kMaxGone);
}

// A loop left by stale records never hangs the lookup.
TEST(DirectoryCacheTest, ALoopOfParentsGivesNoPath) {
  FakeFilesystem disk;
  DirectoryCache cache(disk);
  cache.created(key("a"), key("b"), "a");
  cache.created(key("b"), key("a"), "b");
  EXPECT_EQ(cache.path_of(key("a")), std::nullopt);
}

}  // namespace
}  // namespace ostrel::fanotify
