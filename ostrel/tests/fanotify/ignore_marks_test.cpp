// The fanotify watcher's ignore marks against the real kernel: a busy directory outside the
// roots is marked so that the kernel drops its records; nothing outside is reported, nothing
// inside is lost when a marked directory is moved in or a root is added below one, and a
// refused mark leaves the watcher working. Skipped where the kernel refuses the group or the
// filesystem mark.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../inotify/collector.hpp"
#include "inotify/sys.hpp"
#include "started_watcher.hpp"
#include "ostrel/fanotify.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace sys = inotify::sys;
using namespace std::chrono_literals;
using ostrel_test::Collector;
using varnel_testing::TempDir;
using Texts = std::vector<std::string>;

std::string quoted(const fs::path& path) { return "[\"" + path.string() + "\"]"; }

bool contains(const Texts& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}
bool mentions(const Texts& texts, const fs::path& path) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(path.string()) != std::string::npos; });
}

// Whether a fanotify group of this process holds an inode mark with an ignore mask on `dir`,
// as /proc/self/fdinfo lists it.
bool carries_ignore_mark(const fs::path& dir) {
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0) return false;
  std::ostringstream wanted;
  wanted << "fanotify ino:" << std::hex << status.st_ino << ' ';
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    if (fs::read_symlink(entry.path(), error) != "anon_inode:[fanotify]") continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (!line.starts_with(wanted.str())) continue;
      const auto at = line.find("ignored_mask:");
      if (at != std::string::npos && line.compare(at, 15, "ignored_mask:0 ") != 0) return true;
    }
  }
  return false;
}

// A fanotify watcher on a tree of its own, with a directory beside the tree on the same
// filesystem.
struct Watched {
  TempDir tree{"ostrel-fanotify-ignore"};
  TempDir side{"ostrel-fanotify-beside"};
  std::shared_ptr<Collector> collector = std::make_shared<Collector>();
  std::unique_ptr<FanotifyWatcher> watcher;
  int probes = 0;

  std::optional<std::string> start() {
    return ostrel_test::start_fanotify(Collector::handler(collector), tree.path(), watcher);
  }
  // What was reported, once a probe made last is among it (then everything made before it was
  // read); the probe's own lines are left out.
  Texts reported_until_probe() {
    const fs::path probe = tree.write("probe-" + std::to_string(++probes));
    EXPECT_TRUE(collector->wait_for_text("Create(File) " + quoted(probe)));
    Texts texts;
    for (const std::string& text : collector->texts()) {
      if (text.find("/probe-") == std::string::npos) texts.push_back(text);
    }
    collector->clear();
    return texts;
  }
  // Makes files in `dir` until the watcher has marked it.
  bool make_busy_until_marked(const fs::path& dir) {
    const auto deadline = std::chrono::steady_clock::now() + ostrel_test::kWaitTimeout;
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      for (int j = 0; j < 20; ++j) std::ofstream(dir / ("busy-" + std::to_string(i * 20 + j)));
      if (carries_ignore_mark(dir)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
};

#define START_OR_SKIP(watched)                                         \
  if (auto refused = (watched).start()) GTEST_SKIP() << *refused

// Once marked, a busy directory's creations, writes and mode changes are dropped by the kernel;
// the tree and its root are reported as before, and so is a rename out of the marked directory.
TEST(FanotifyIgnoreMarksTest, OutsideStaysUnreportedAndInsideIsReported) {
  Watched w;
  START_OR_SKIP(w);
  const fs::path busy = w.side.mkdir("busy");
  ASSERT_TRUE(w.make_busy_until_marked(busy));
  for (int i = 0; i < 500; ++i) w.side.write(busy / ("after-" + std::to_string(i)), "data");
  fs::permissions(busy, fs::perms::owner_all);
  TempDir beside_the_tree("ostrel-fanotify-sibling");  // a record in the tree's parent
  const fs::path inside = w.tree.write("inside", "data");
  fs::permissions(w.tree.path(), fs::perms::owner_all | fs::perms::group_read);
  fs::rename(busy / "after-0", w.tree / "moved-in");
  const Texts texts = w.reported_until_probe();
  EXPECT_FALSE(mentions(texts, w.side.path())) << testing::PrintToString(texts);
  EXPECT_TRUE(contains(texts, "Create(File) " + quoted(inside)));
  EXPECT_TRUE(contains(texts, "Modify(Metadata(Any)) " + quoted(w.tree.path())));
  EXPECT_TRUE(contains(texts, "Modify(Name(To)) " + quoted(w.tree / "moved-in") + " tracker=*"))
      << testing::PrintToString(texts);
  EXPECT_TRUE(carries_ignore_mark(busy));
}

// A marked directory, or a directory below one, moved into the tree: what is made in it before
// the watcher reads the move is reported from its listing (the entries it had before are not
// news), and what happens in it after is reported from the records.
TEST(FanotifyIgnoreMarksTest, MarkedDirectoryMovedInIsListedAndThenReported) {
  for (const fs::path& moved_relative : {fs::path("busy"), fs::path("busy/sub")}) {
    SCOPED_TRACE(moved_relative.string());
    Watched w;
    // Made before the watcher starts: "sub" gives no record, so only "busy" is marked.
    const fs::path busy = w.side.mkdir("busy");
    w.side.mkdir("busy/sub");
    w.side.write("busy/old", "before");
    w.side.write("busy/sub/old", "before");
    START_OR_SKIP(w);
    ASSERT_TRUE(w.make_busy_until_marked(busy));
    EXPECT_FALSE(carries_ignore_mark(busy / "sub"));
    // Ages the entries made so far past the watcher's slack for coarse timestamps; the probe
    // then has the watcher read the queue to its end after them.
    std::this_thread::sleep_for(200ms);
    (void)w.reported_until_probe();

    // The watcher is held: it reads the move only after the new file is made.
    w.collector->hold_first_result();
    w.tree.write("hold");
    ASSERT_TRUE(w.collector->wait_until_held());
    const fs::path moved = w.tree / "moved";
    fs::rename(w.side / moved_relative, moved);
    w.tree.write(moved / "new", "x");
    w.collector->release();
    Texts texts = w.reported_until_probe();
    EXPECT_TRUE(contains(texts, "Modify(Name(To)) " + quoted(moved) + " tracker=*"))
        << testing::PrintToString(texts);
    EXPECT_TRUE(contains(texts, "Create(File) " + quoted(moved / "new"))) << testing::PrintToString(texts);
    EXPECT_FALSE(mentions(texts, moved / "old")) << testing::PrintToString(texts);
    EXPECT_FALSE(mentions(texts, moved / "busy-0")) << testing::PrintToString(texts);

    w.tree.write(moved / "later", "x");
    w.tree.write(moved / "old", "changed");
    texts = w.reported_until_probe();
    EXPECT_TRUE(contains(texts, "Create(File) " + quoted(moved / "later"))) << testing::PrintToString(texts);
    EXPECT_TRUE(contains(texts, "Modify(Data(Any)) " + quoted(moved / "old"))) << testing::PrintToString(texts);
    EXPECT_FALSE(carries_ignore_mark(moved));
  }
}

// The listing of a marked directory moved in fails: an entry whose age cannot be read is
// reported (a creation reported twice is better than one lost), and a listing that cannot be
// read is an error naming the directory.
TEST(FanotifyIgnoreMarksTest, MovedInListingThatFailsReportsRatherThanLoses) {
  struct Case {
    sys::Call call;
    int error;
  };
  for (const Case& failing : {Case{sys::Call::Statx, EACCES}, Case{sys::Call::Getdents64, EIO}}) {
    SCOPED_TRACE(failing.error);
    Watched w;
    const fs::path busy = w.side.mkdir("busy");
    w.side.write("busy/old", "before");
    START_OR_SKIP(w);
    ASSERT_TRUE(w.make_busy_until_marked(busy));
    w.collector->hold_first_result();
    w.tree.write("hold");
    ASSERT_TRUE(w.collector->wait_until_held());
    const fs::path moved = w.tree / "moved";
    fs::rename(busy, moved);
    w.tree.write(moved / "new", "x");
    sys::inject({.call = failing.call, .error = failing.error, .times = -1, .path = moved.string()});
    w.collector->release();
    const Texts texts = w.reported_until_probe();
    sys::clear_faults();
    if (failing.call == sys::Call::Statx) {
      EXPECT_TRUE(contains(texts, "Create(File) " + quoted(moved / "new"))) << testing::PrintToString(texts);
      EXPECT_TRUE(contains(texts, "Create(File) " + quoted(moved / "old"))) << testing::PrintToString(texts);
    } else {
      EXPECT_TRUE(contains(texts, "error: " + varnel_util::IoError::from_errno(EIO).display() +
                                      " about " + quoted(moved)))
          << testing::PrintToString(texts);
    }
  }
}

// A root added in a marked directory, or below one: its changes are reported, those of the
// root itself (its mode, seen through its parent) included.
TEST(FanotifyIgnoreMarksTest, RootAddedInOrBelowAMarkedDirectoryIsReported) {
  for (const fs::path& root_relative : {fs::path("busy"), fs::path("busy/deeper")}) {
    SCOPED_TRACE(root_relative.string());
    Watched w;
    START_OR_SKIP(w);
    const fs::path busy = w.side.mkdir("busy");
    const fs::path root = w.side.mkdir(root_relative);
    ASSERT_TRUE(w.make_busy_until_marked(busy));
    ASSERT_TRUE(w.watcher->watch(root, RecursiveMode::Recursive).has_value());
    const fs::path made = w.side.write(root / "made", "x");
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read);
    const Texts texts = w.reported_until_probe();
    EXPECT_TRUE(contains(texts, "Create(File) " + quoted(made))) << testing::PrintToString(texts);
    EXPECT_TRUE(contains(texts, "Modify(Metadata(Any)) " + quoted(root))) << testing::PrintToString(texts);
  }
}

// Hazard: a refused mark (the limit of marks, a refusal) must not stop the watcher. The busy
// directory is then dropped record by record: still unreported, the tree still reported, and
// no other directory is marked.
TEST(FanotifyIgnoreMarksTest, RefusedMarkLeavesRecordsDroppedByLookup) {
  Watched w;
  START_OR_SKIP(w);
  const fs::path busy = w.side.mkdir("busy");
  sys::inject({.call = sys::Call::FanotifyMark, .error = ENOSPC, .times = -1, .path = busy.string()});
  for (int i = 0; i < 200; ++i) w.side.write(busy / std::to_string(i));
  const fs::path inside = w.tree.write("inside");
  Texts texts = w.reported_until_probe();
  EXPECT_GE(sys::injected_failures(sys::Call::FanotifyMark), 1u);
  EXPECT_FALSE(mentions(texts, w.side.path())) << testing::PrintToString(texts);
  EXPECT_TRUE(contains(texts, "Create(File) " + quoted(inside)));

  const fs::path other = w.side.mkdir("other");
  for (int i = 0; i < 200; ++i) w.side.write(other / std::to_string(i));
  texts = w.reported_until_probe();
  EXPECT_FALSE(mentions(texts, w.side.path())) << testing::PrintToString(texts);
  EXPECT_FALSE(carries_ignore_mark(busy));
  EXPECT_FALSE(carries_ignore_mark(other));
  sys::clear_faults();
}

// Hazard: marks that cannot be removed before a root is added would hide its changes: the
// watch fails instead, naming the root.
TEST(FanotifyIgnoreMarksTest, MarksThatCannotBeRemovedFailTheWatch) {
  Watched w;
  START_OR_SKIP(w);
  const fs::path busy = w.side.mkdir("busy");
  ASSERT_TRUE(w.make_busy_until_marked(busy));
  // The removal of every mark names no path.
  sys::inject({.call = sys::Call::FanotifyMark, .error = EIO, .times = 1, .path = ""});
  auto watched = w.watcher->watch(busy, RecursiveMode::Recursive);
  sys::clear_faults();
  ASSERT_FALSE(watched.has_value());
  EXPECT_NE(watched.error().display().find(quoted(busy)), std::string::npos) << watched.error().display();
  // Tried again at the next watch.
  ASSERT_TRUE(w.watcher->watch(busy, RecursiveMode::Recursive).has_value());
  const fs::path made = w.side.write(busy / "made");
  EXPECT_TRUE(contains(w.reported_until_probe(), "Create(File) " + quoted(made)));
}

}  // namespace
}  // namespace ostrel
