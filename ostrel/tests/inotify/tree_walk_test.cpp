// The loop's walk below a recursive watch, driven on the test's own thread: the windows in which
// a tree changes under the walk are forced through the walk's hook, not left to luck.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "inotify/event_loop.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace ostrel::inotify {
namespace {

namespace fs = std::filesystem;
using varnel_testing::TempDir;

class InotifyWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto instance = InotifyFd::create();
    ASSERT_TRUE(instance.has_value());
    // Errors only: the walk's changes to the tree give events of their own.
    auto created = EventLoop::create(std::move(*instance),
                                     EventHandler([errors = errors](EventResult result) {
                                       if (!result) errors->push_back(result.error().display());
                                     }));
    ASSERT_TRUE(created.has_value());
    loop = std::move(*created);
  }

  std::shared_ptr<std::vector<std::string>> errors = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<EventLoop> loop;
  TempDir tree{"ostrel-walk"};
};

TEST_F(InotifyWalkTest, ADirectoryGoneBetweenListingAndWatchingIsSkippedAndReported) {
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

TEST_F(InotifyWalkTest, AWalkHoldsOneDescriptorWhateverTheDepth) {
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

TEST_F(InotifyWalkTest, TheStopFlagEndsAWalkAtTheNextDirectory) {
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

}  // namespace
}  // namespace ostrel::inotify
