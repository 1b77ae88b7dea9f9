// The loop's walk below a recursive watch, driven on the test's own thread: the windows in which
// a tree changes under the walk are forced through the walk's hook, not left to luck.
#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_text.hpp"
#include "inotify/event_loop.hpp"
#include "inotify/sys.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace ostrel::inotify {
namespace {

namespace fs = std::filesystem;
using varnel_testing::TempDir;

class INotifyWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto instance = INotifyFd::create();
    ASSERT_TRUE(instance.has_value());
    // Errors apart: the walk's changes to the tree give events of their own.
    auto created = EventLoop::create(
        std::move(*instance), EventHandler([errors = errors, events = events](EventResult result) {
          if (!result) {
            errors->push_back(result.error().display());
          } else {
            events->push_back(ostrel_test::event_text(*result));
          }
        }));
    ASSERT_TRUE(created.has_value());
    loop = std::move(*created);
  }
  void TearDown() override { sys::clear_faults(); }

  std::size_t count_of(const std::string& text) const {
    return static_cast<std::size_t>(std::count(events->begin(), events->end(), text));
  }
  // Events whose text names a path below `path`.
  std::size_t count_below(const std::string& path) const {
    const std::string below = "\"" + (tree / path).string() + "/";
    return static_cast<std::size_t>(std::count_if(
        events->begin(), events->end(),
        [&](const std::string& text) { return text.find(below) != std::string::npos; }));
  }
  std::string created(std::string_view kind, const std::string& path) const {
    return std::string(kind) + " [\"" + (tree / path).string() + "\"]";
  }

  // A directory watched on its own and also inside a recursive watch has its subdirectories
  // watched, and new ones as they appear. `tree_first`: the recursive watch comes first.
  void watch_alone_and_in_tree(bool tree_first) {
    tree.mkdir("d/s");
    auto watch = [&](bool whole_tree) {
      auto added = whole_tree ? loop->add_watch(tree.path(), true, true)
                              : loop->add_watch(tree / "d", false, true);
      ASSERT_TRUE(added.has_value()) << added.error().display();
    };
    watch(tree_first);
    watch(!tree_first);
    EXPECT_TRUE(loop->table().find(tree / "d/s").has_value()) << "d/s is not watched";
    tree.mkdir("d/new");
    loop->handle_inotify();
    EXPECT_TRUE(loop->table().find(tree / "d/new").has_value())
        << "d/new, made after both watches, is not watched";
  }

  std::shared_ptr<std::vector<std::string>> errors = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<EventLoop> loop;
  TempDir tree{"ostrel-walk"};
};

std::string all(const std::vector<std::string>& texts) { return ::testing::PrintToString(texts); }

TEST_F(INotifyWalkTest, ADirectoryGoneBetweenListingAndWatchingIsSkippedAndReported) {
  tree.mkdir("a/x");
  tree.mkdir("b/y");
  tree.mkdir("c/z");
  loop->set_before_watching_listed([&](const fs::path& path) {
    if (path == tree / "b") fs::remove_all(path);
  });
  auto added = loop->add_watch(tree.path(), true, true);
  ASSERT_TRUE(added.has_value()) << added.error().display();

  EXPECT_EQ(*errors, (std::vector<std::string>{"No such file or directory (os error 2) about [\"" +
                                                (tree / "b").string() + "\"]"}));
  // The walk went on with the rest.
  for (const char* path : {"a", "a/x", "c", "c/z"}) {
    EXPECT_TRUE(loop->table().find(tree / path).has_value()) << path;
  }
  EXPECT_FALSE(loop->table().find(tree / "b").has_value());
  EXPECT_EQ(loop->table().descriptor_count(), 5u);
}

// The companion of the window above: the directory is watched and gone before it is listed.
TEST_F(INotifyWalkTest, ADirectoryGoneBetweenWatchingAndListingIsSkippedAndReported) {
  tree.mkdir("a/x");
  tree.mkdir("b/y");
  tree.mkdir("c/z");
  // When the second of the root's directories is about to be watched, the first is watched and
  // is the next to be listed.
  std::vector<fs::path> watched;
  loop->set_before_watching_listed([&](const fs::path& path) {
    if (path.parent_path() != tree.path()) return;
    watched.push_back(path);
    if (watched.size() == 2) fs::remove_all(watched.front());
  });
  auto added = loop->add_watch(tree.path(), true, true);
  ASSERT_TRUE(added.has_value()) << added.error().display();
  ASSERT_EQ(watched.size(), 3u);

  const fs::path gone = watched.front();
  EXPECT_EQ(*errors, (std::vector<std::string>{"No such file or directory (os error 2) about [\"" +
                                                gone.string() + "\"]"}));
  // The walk went on with the rest.
  for (const fs::path& directory : {watched[1], watched[2]}) {
    EXPECT_TRUE(loop->table().find(directory).has_value()) << directory;
    const fs::path inside = directory / fs::directory_iterator(directory)->path().filename();
    EXPECT_TRUE(loop->table().find(inside).has_value()) << inside;
  }
  EXPECT_FALSE(loop->table().find(gone).has_value());
  EXPECT_EQ(loop->table().descriptor_count(), 5u);
}

// What a recursive watch watches: every directory, including those behind links (under the
// link's path), and nothing else. Files, links to files and dangling links are passed over
// without an error: they are no directories to watch. A root that is not a directory is
// watched alone.
struct WalkedRoot {
  const char* name;
  const char* root;  // below the tree
  std::vector<std::string> watched;
  std::size_t descriptors;
};

void PrintTo(const WalkedRoot& root, std::ostream* out) { *out << root.name; }

class INotifyWalkedRoot : public INotifyWalkTest, public ::testing::WithParamInterface<WalkedRoot> {};

TEST_P(INotifyWalkedRoot, WatchesTheDirectoriesAndOnlyThem) {
  TempDir outside{"ostrel-walk-outside"};
  outside.mkdir("linked/inner");
  tree.mkdir("d1/d2");
  tree.write("f1");
  tree.write("d1/f2");
  tree.symlink(outside / "linked", "d1/to_dir");
  tree.symlink("f1", "to_file");
  tree.symlink("nowhere", "dangling");

  const fs::path root = tree / GetParam().root;
  auto added = loop->add_watch(root, true, true);
  ASSERT_TRUE(added.has_value()) << added.error().display();
  EXPECT_EQ(*errors, std::vector<std::string>{});
  for (const std::string& path : GetParam().watched) {
    EXPECT_TRUE(loop->table().find(tree / path).has_value()) << path << " is not watched";
  }
  for (const char* path : {"f1", "d1/f2", "to_file", "dangling"}) {
    if (tree / path == root) continue;
    EXPECT_FALSE(loop->table().find(tree / path).has_value()) << path << " is watched";
  }
  EXPECT_EQ(loop->table().descriptor_count(), GetParam().descriptors);
  EXPECT_EQ(loop->table().watch_count(), GetParam().watched.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, INotifyWalkedRoot,
    ::testing::Values(
        WalkedRoot{"TreeWithFilesAndLinks", "",
                   {"", "d1", "d1/d2", "d1/to_dir", "d1/to_dir/inner"}, 5},
        WalkedRoot{"LinkToADirectory", "d1/to_dir", {"d1/to_dir", "d1/to_dir/inner"}, 2},
        WalkedRoot{"File", "f1", {"f1"}, 1},
        WalkedRoot{"LinkToAFile", "to_file", {"to_file"}, 1}),
    [](const ::testing::TestParamInfo<WalkedRoot>& info) { return info.param.name; });

TEST_F(INotifyWalkTest, AWalkHoldsOneDescriptorWhateverTheDepth) {
  fs::path deep = tree.path();
  for (int i = 0; i < 40; ++i) deep /= "level" + std::to_string(i);
  fs::create_directories(deep);
  std::size_t most_open = 0;
  auto open_descriptors = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
  };
  const std::size_t before = open_descriptors();
  loop->set_before_watching_listed([&](const fs::path&) {
    most_open = std::max(most_open, open_descriptors());
  });
  ASSERT_TRUE(loop->add_watch(tree.path(), true, true).has_value());
  EXPECT_EQ(loop->table().descriptor_count(), 41u);
  // The directory_iterator's own descriptor is the one above those held before.
  EXPECT_LE(most_open, before + 1);
}

TEST_F(INotifyWalkTest, TheStopFlagEndsAWalkAtTheNextDirectory) {
  for (int i = 0; i < 50; ++i) tree.mkdir("d" + std::to_string(i) + "/inner");
  int watched = 0;
  loop->set_before_watching_listed([&](const fs::path&) {
    if (++watched == 5) loop->stop_flag()->store(true);
  });
  ASSERT_TRUE(loop->add_watch(tree.path(), true, true).has_value());
  // The root's listing finishes (its 50 entries), then no other directory is listed.
  EXPECT_EQ(watched, 50);
  EXPECT_EQ(loop->table().descriptor_count(), 51u);
}

// The entries of a directory that appeared are reported from its listing, each once, although
// some of them also queue an IN_CREATE: those made after the directory's watch was added and
// before it was listed.
TEST_F(INotifyWalkTest, EntriesOfANewDirectoryAreReportedOnceWhenAlsoQueued) {
  tree.mkdir("existing");
  tree.write("existing/f");
  ASSERT_TRUE(loop->add_watch(tree.path(), true, true).has_value());
  loop->handle_inotify();
  EXPECT_EQ(*events, std::vector<std::string>{}) << "the tree a caller asks for is not news";

  // Made before the loop reads the queue: none of the entries below `new` has an event.
  tree.mkdir("new/a");
  tree.mkdir("new/c");
  tree.write("new/before");
  // When the second of `a` and `c` is about to be watched, the first is watched and not listed
  // yet: a file made in it then is both queued and listed.
  std::vector<fs::path> subdirectories;
  loop->set_before_watching_listed([&](const fs::path& path) {
    if (path.parent_path() != tree / "new") return;
    subdirectories.push_back(path);
    if (subdirectories.size() == 2) std::ofstream(subdirectories.front() / "x").put('x');
  });
  loop->handle_inotify();
  loop->handle_inotify();
  ASSERT_EQ(subdirectories.size(), 2u);

  const std::string x = fs::relative(subdirectories.front() / "x", tree.path()).string();
  for (const std::string& text :
       {created("Create(Folder)", "new"), created("Create(File)", "new/before"),
        created("Create(Folder)", "new/a"), created("Create(Folder)", "new/c"),
        created("Create(File)", x)}) {
    EXPECT_EQ(count_of(text), 1u) << text << " in " << ::testing::PrintToString(*events);
  }
  EXPECT_EQ(count_of(created("Access(Read)", "new")), 0u) << "the walk's own reads";
  EXPECT_EQ(*errors, std::vector<std::string>{});
}

// A large new directory: the walk reads the queue on its way, and may read the IN_CREATE of an
// entry in a directory it watched and has not listed yet; the listing then leaves it out.
TEST_F(INotifyWalkTest, AnEntryReportedByItsEventIsNotReportedAgainByTheListing) {
  ASSERT_TRUE(loop->add_watch(tree.path(), true, true).has_value());
  constexpr int kSubdirectories = 300;  // more than a walk lists between two reads of the queue
  for (int i = 0; i < kSubdirectories; ++i) tree.mkdir("new/s" + std::to_string(i));
  std::vector<fs::path> watched;
  loop->set_before_watching_listed([&](const fs::path& path) {
    // The one before the last is watched, and is listed after the walk has read the queue.
    if (watched.size() + 1 == kSubdirectories) std::ofstream(watched.back() / "x").put('x');
    watched.push_back(path);
  });
  loop->handle_inotify();
  loop->handle_inotify();
  ASSERT_EQ(watched.size(), static_cast<std::size_t>(kSubdirectories));

  const std::string x = fs::relative(watched[kSubdirectories - 2] / "x", tree.path()).string();
  EXPECT_EQ(count_of(created("Create(File)", x)), 1u) << ::testing::PrintToString(*events);
  EXPECT_EQ(count_of(created("Create(Folder)", "new/s0")), 1u);
  EXPECT_EQ(loop->table().descriptor_count(), kSubdirectories + 2u);
}

// A new directory holds `a` and `c`, each with a file; one of them is renamed to `moved` when
// the walk is about to watch the second of them. What it holds is reported once, under the name
// it has when it is listed, and it is watched under that name.
class INotifyWalkRenameTest : public INotifyWalkTest {
 protected:
  // `which` 0: the first, watched and not listed yet; 1: the second, not watched yet.
  void rename_during_walk(std::size_t which) {
    ASSERT_TRUE(loop->add_watch(tree.path(), true, true).has_value());
    for (const char* name : {"new/a", "new/c"}) {
      tree.mkdir(name);
      tree.write(std::string(name) + "/f");
    }
    loop->set_before_watching_listed([&, which](const fs::path& path) {
      if (path.parent_path() != tree / "new") return;
      seen.push_back(path);
      if (seen.size() == 2) fs::rename(seen[which], tree / "new/moved");
    });
    loop->handle_inotify();
    loop->handle_inotify();
    ASSERT_EQ(seen.size(), 2u);

    const std::string kept = "new/" + seen[1 - which].filename().string();
    for (const std::string& text :
         {created("Create(File)", "new/moved/f"), created("Create(File)", kept + "/f")}) {
      EXPECT_EQ(count_of(text), 1u) << text << " in " << ::testing::PrintToString(*events);
    }
    EXPECT_EQ(count_of(created("Create(File)", seen[which].filename().string() + "/f")), 0u);
    EXPECT_EQ(*errors, std::vector<std::string>{});
    EXPECT_TRUE(loop->table().find(tree / "new/moved").has_value());
    EXPECT_FALSE(loop->table().find(seen[which]).has_value());
  }

  std::vector<fs::path> seen;
};

TEST_F(INotifyWalkRenameTest, WatchedAndNotListedYet) { rename_during_walk(0); }
TEST_F(INotifyWalkRenameTest, ListedAndNotWatchedYet) { rename_during_walk(1); }

TEST_F(INotifyWalkTest, ADirectoryWatchedInATreeThenAloneHasItsSubdirectoriesWatched) {
  watch_alone_and_in_tree(true);
}

// The tree's walk meets `d` as a known directory that was never listed: it lists it.
TEST_F(INotifyWalkTest, ADirectoryWatchedAloneThenInATreeHasItsSubdirectoriesWatched) {
  watch_alone_and_in_tree(false);
}

// What happens to an entry of a new directory after the walk listed it (and reported it as
// created) is news: written, renamed over, renamed away, removed.
TEST_F(INotifyWalkTest, ChangesRightAfterTheListingAreReported) {
  ASSERT_TRUE(loop->add_watch(tree.path(), true, true).has_value());
  tree.mkdir("new/sub");
  for (const char* name : {"new/f", "new/g", "new/h", "new/k"}) tree.write(name, "x");
  // Once `new` is listed, and before the walk reads the queue.
  bool changed = false;
  loop->set_before_watching_listed([&](const fs::path& path) {
    if (changed || path != tree / "new/sub") return;
    changed = true;
    std::ofstream(tree / "new/f", std::ios::app).put('y');
    fs::rename(tree / "new/g", tree / "new/h");
    fs::rename(tree / "new/k", tree / "k_moved");
    fs::remove(tree / "new/h");
  });
  loop->handle_inotify();
  loop->handle_inotify();
  ASSERT_TRUE(changed);

  // Texts are prefixes: renames carry a tracker.
  for (const std::string& text :
       {created("Create(File)", "new/f"), created("Create(File)", "new/g"),
        created("Create(File)", "new/h"), created("Create(File)", "new/k"),
        created("Modify(Data(Any))", "new/f"), created("Modify(Name(To))", "new/h") + " tracker=",
        created("Modify(Name(From))", "new/k") + " tracker=", created("Remove(File)", "new/h")}) {
    const bool seen = std::any_of(events->begin(), events->end(), [&](const std::string& e) {
      return e.starts_with(text);
    });
    EXPECT_TRUE(seen) << text << " is missing from " << all(*events);
  }
  EXPECT_EQ(*errors, std::vector<std::string>{});
}

// A new directory holding symbolic links: each link is reported once, as its own IN_CREATE
// would (not a directory, whatever it leads to); what a link leads to existed before it.
TEST_F(INotifyWalkTest, LinksInANewDirectoryAreReportedAsLinksNotAsWhatTheyLeadTo) {
  // Outside the watched tree: the walk watches and lists it first through the link.
  TempDir outside{"ostrel-walk-outside"};
  outside.write(outside.mkdir("inner") / "file", "x");
  ASSERT_TRUE(loop->add_watch(tree.path(), true, true).has_value());
  tree.mkdir("new");
  tree.symlink(outside.path(), "new/to_dir");
  tree.symlink(outside / "inner/file", "new/to_file");
  tree.symlink("missing", "new/dangling");
  loop->handle_inotify();
  loop->handle_inotify();

  for (const char* link : {"new/to_dir", "new/to_file", "new/dangling"}) {
    EXPECT_EQ(count_of(created("Create(File)", link)), 1u) << link << " in " << all(*events);
  }
  EXPECT_EQ(count_below("new/to_dir"), 0u)
      << "what the link leads to is reported as new: " << all(*events);
  EXPECT_EQ(events->size(), 4u) << all(*events);
  // What is behind the link is watched all the same.
  EXPECT_TRUE(loop->table().find(tree / "new/to_dir/inner").has_value());
  EXPECT_EQ(*errors, std::vector<std::string>{});
}

// Past the kernel's watch limit every further watch fails too: the walk ends at the first
// failure, with one error, instead of trying (and reporting) each remaining directory.
TEST_F(INotifyWalkTest, TheWatchLimitEndsTheWalkWithOneError) {
  for (const char* path : {"a/x/deep", "b/y", "c/z"}) tree.mkdir(path);
  // The limit is reached below the first directory of the root: the others are still to list.
  std::vector<fs::path> tried;
  loop->set_before_watching_listed([&](const fs::path& path) {
    tried.push_back(path);
    if (path.parent_path() != tree.path() && path.parent_path().parent_path() == tree.path()) {
      sys::inject(sys::Fault{sys::Call::INotifyAddWatch, ENOSPC, -1, ""});
    }
  });
  auto added = loop->add_watch(tree.path(), true, true);
  ASSERT_FALSE(added.has_value());
  const auto first = std::find_if(tried.begin(), tried.end(), [&](const fs::path& path) {
    return path.parent_path() != tree.path();
  });
  ASSERT_NE(first, tried.end());
  // The limit's value in the middle depends on the machine.
  const std::string shown = added.error().display();
  EXPECT_TRUE(shown.starts_with("OS file watch limit reached.")) << shown;
  EXPECT_TRUE(shown.ends_with(" about [\"" + first->string() + "\"]")) << shown;
  EXPECT_EQ(sys::injected_failures(sys::Call::INotifyAddWatch), 1u)
      << "the walk went on after the limit; it tried " << ::testing::PrintToString(tried);
  EXPECT_EQ(tried.size(), 4u) << ::testing::PrintToString(tried);
  EXPECT_EQ(*errors, std::vector<std::string>{});
}

// A walk's listings queue four events per directory: a walk that read the kernel queue only at
// its end would overflow it on a large tree. The queue's size is the machine's (a user
// namespace cannot lower it), so the tree is made large enough to overflow it.
TEST_F(INotifyWalkTest, AWalkOfALargeTreeDoesNotOverflowTheQueue) {
  std::size_t queue_size = 0;
  std::size_t watch_limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_size;
  std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> watch_limit;
  if (queue_size == 0 || queue_size > 32768) {
    GTEST_SKIP() << "a kernel queue of " << queue_size
                 << " events needs a tree too large for this suite";
  }
  const std::size_t directories = queue_size / 4 + 512;
  // Room for other watchers of the same user, which share the limit.
  if (watch_limit < directories + 1024) {
    GTEST_SKIP() << "fs.inotify.max_user_watches (" << watch_limit << ") leaves no room for "
                 << directories << " watches";
  }
  // In memory where there is a tmpfs (an absolute prefix replaces the temporary directory):
  // removing thousands of directories from a disk under load takes seconds.
  TempDir large(fs::is_directory("/dev/shm") ? "/dev/shm/ostrel-walk" : "ostrel-walk");
  for (std::size_t i = 0; i < directories; ++i) {
    fs::create_directory(large / ("d" + std::to_string(i)));
  }
  auto added = loop->add_watch(large.path(), true, true);
  if (!added && added.error().kind == ErrorKind::max_files_watch()) {
    GTEST_SKIP() << "other watchers of this user hold too many of the " << watch_limit
                 << " watches allowed";
  }
  ASSERT_TRUE(added.has_value()) << added.error().display();
  loop->handle_inotify();
  EXPECT_EQ(loop->table().descriptor_count(), directories + 1);
  EXPECT_EQ(*events, std::vector<std::string>{}) << "the walk's own reads overflowed the queue";
  EXPECT_EQ(*errors, std::vector<std::string>{});
}

}  // namespace
}  // namespace ostrel::inotify
