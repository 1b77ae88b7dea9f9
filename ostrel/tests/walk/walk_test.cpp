#include "walk/walk.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "varnel_testing/temp_dir.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel::walk {
namespace {

namespace fs = std::filesystem;
using varnel_testing::TempDir;

// What one call of next() gave, in a form that is easy to compare.
struct Step {
  fs::path path;
  std::size_t depth = 0;
  bool is_dir = false;
  bool is_error = false;
  std::string error_display;
};

// Far more than any tree here holds. A walk that goes past it would never end (a link loop
// entered, say): stopping there fails the test at once instead of filling memory.
constexpr std::size_t kMaxWalkSteps = 1000;

// Hands every item of the walk to `visit`; fails the test when the walk does not end.
void drain(Walker& walker, const std::function<void(const WalkResult&)>& visit) {
  for (std::size_t steps = 0; auto item = walker.next(); ++steps) {
    if (steps == kMaxWalkSteps) {
      ADD_FAILURE() << "the walk was still going after " << kMaxWalkSteps << " steps";
      return;
    }
    visit(*item);
  }
}

std::vector<Step> walk_all(const fs::path& root, WalkOptions options = {}) {
  std::vector<Step> steps;
  Walker walker(root, options);
  drain(walker, [&](const WalkResult& item) {
    if (item) {
      steps.push_back({item->path(), item->depth(), item->is_dir(), false, {}});
    } else {
      const WalkError& error = item.error();
      steps.push_back({error.path().value_or(fs::path()), error.depth(), false, true,
                       error.display()});
    }
  });
  return steps;
}

std::vector<fs::path> entry_paths(const std::vector<Step>& steps) {
  std::vector<fs::path> paths;
  for (const Step& step : steps) {
    if (!step.is_error) paths.push_back(step.path);
  }
  return paths;
}

std::vector<const Step*> errors_of(const std::vector<Step>& steps) {
  std::vector<const Step*> errors;
  for (const Step& step : steps) {
    if (step.is_error) errors.push_back(&step);
  }
  return errors;
}

// The names of a directory in the order the kernel lists them.
std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* handle = ::opendir(dir.c_str());
  while (const dirent* item = ::readdir(handle)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  return names;
}

std::size_t open_descriptor_count() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(WalkerOrder, RootFirstThenDepthFirstInListingOrder) {
  TempDir tree;
  for (const char* dir : {"a/a1/a11", "a/a2", "b", "c/c1"}) tree.mkdir(dir);
  for (const char* file : {"f0", "a/f1", "a/a1/f2", "a/a1/a11/f3", "c/c1/f4", "c/f5"}) {
    tree.write(file, "x");
  }

  std::vector<Step> steps = walk_all(tree.path());
  ASSERT_TRUE(errors_of(steps).empty());

  // Expected order: the same walk done by hand from the kernel's listing order.
  std::vector<fs::path> expected;
  std::function<void(const fs::path&)> visit = [&](const fs::path& dir) {
    expected.push_back(dir);
    for (const std::string& name : listing_order(dir)) {
      if (fs::is_directory(dir / name)) {
        visit(dir / name);
      } else {
        expected.push_back(dir / name);
      }
    }
  };
  visit(tree.path());
  EXPECT_EQ(entry_paths(steps), expected);

  for (const Step& step : steps) {
    fs::path relative = step.path.lexically_relative(tree.path());
    std::size_t components =
        relative == "." ? 0 : static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
    EXPECT_EQ(step.depth, components) << step.path;
    EXPECT_EQ(step.is_dir, fs::is_directory(step.path)) << step.path;
  }
}

TEST(WalkerOrder, RootThatIsAFileIsTheOnlyEntry) {
  TempDir tree;
  fs::path file = tree.write("plain", "data");
  std::vector<Step> steps = walk_all(file);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].path, file);
  EXPECT_FALSE(steps[0].is_dir);
  EXPECT_FALSE(steps[0].is_error);
}

TEST(WalkerOrder, MissingRootIsOneErrorNamingIt) {
  TempDir tree;
  std::vector<Step> steps = walk_all(tree / "absent");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_TRUE(steps[0].is_error);
  EXPECT_EQ(steps[0].path, tree / "absent");
  EXPECT_EQ(steps[0].error_display, "cannot read \"" + (tree / "absent").string() +
                                        "\": No such file or directory (os error 2)");
}

TEST(WalkerDepth, MaxDepthLimitsWhatIsReported) {
  TempDir tree;
  tree.mkdir("d1/d2/d3");
  tree.write("d1/d2/d3/f4");
  tree.write("f1");

  struct Case {
    std::size_t max_depth;
    std::set<std::string> expected;  // relative to the root; "." is the root
  };
  const Case cases[] = {
      {0, {"."}},
      {1, {".", "d1", "f1"}},
      {2, {".", "d1", "f1", "d1/d2"}},
      {SIZE_MAX, {".", "d1", "f1", "d1/d2", "d1/d2/d3", "d1/d2/d3/f4"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> seen;
    for (const fs::path& path : entry_paths(walk_all(tree.path(), {.max_depth = c.max_depth}))) {
      seen.insert(path.lexically_relative(tree.path()).string());
    }
    EXPECT_EQ(seen, c.expected) << "max_depth " << c.max_depth;
  }
}

TEST(WalkerDepth, DirectoriesOnlyPassesOverOtherEntries) {
  TempDir outside;
  outside.mkdir("linked");
  TempDir tree;
  tree.mkdir("d1/d2");
  tree.write("f1");
  tree.write("d1/f2");
  tree.symlink(outside / "linked", "d1/to_dir");
  tree.symlink("f1", "to_file");
  tree.symlink("nowhere", "dangling");

  std::vector<Step> steps = walk_all(tree.path(), {.directories_only = true});
  std::set<std::string> seen;
  for (const fs::path& path : entry_paths(steps)) {
    seen.insert(path.lexically_relative(tree.path()).string());
  }
  EXPECT_EQ(seen, (std::set<std::string>{".", "d1", "d1/d2", "d1/to_dir"}));
  // Errors still come through.
  auto errors = errors_of(steps);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->path, tree / "dangling");
}

TEST(WalkerDepth, DeepTreeIsWalkedCompletelyWithBoundedDescriptors) {
  TempDir tree;
  // Deeper than the number of directories the walker keeps open at once.
  fs::path relative;
  for (int level = 0; level < 40; ++level) relative /= "d" + std::to_string(level);
  tree.mkdir(relative);
  tree.write(relative / "leaf");
  tree.write("d0/d1/sibling");  // listed beside a directory whose listing may have been buffered

  std::size_t descriptors_before = open_descriptor_count();
  std::size_t deepest_open = 0;
  std::vector<fs::path> seen;
  {
    Walker walker(tree.path());
    drain(walker, [&](const WalkResult& item) {
      ASSERT_TRUE(item.has_value()) << item.error().display();
      seen.push_back(item->path());
      deepest_open = std::max(deepest_open, open_descriptor_count() - descriptors_before);
    });
  }
  EXPECT_EQ(seen.size(), 1u + 40u + 2u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), tree / relative / "leaf"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), tree / "d0/d1/sibling"), seen.end());
  EXPECT_LE(deepest_open, 17u);
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

TEST(WalkerLinks, LinksAreFollowedAndReportedUnderTheirOwnPath) {
  TempDir outside;
  outside.mkdir("inner");
  outside.write("inner/deep", "12345");
  TempDir tree;
  tree.write("target", "abc");
  tree.symlink(outside.path(), "to_dir");
  tree.symlink("target", "to_file");

  std::map<fs::path, Step> by_path;
  std::vector<Step> steps = walk_all(tree.path());
  for (const Step& step : steps) by_path[step.path] = step;
  ASSERT_TRUE(errors_of(steps).empty());

  ASSERT_TRUE(by_path.count(tree / "to_dir"));
  EXPECT_TRUE(by_path[tree / "to_dir"].is_dir);
  EXPECT_TRUE(by_path.count(tree / "to_dir/inner"));
  EXPECT_TRUE(by_path.count(tree / "to_dir/inner/deep"));
  ASSERT_TRUE(by_path.count(tree / "to_file"));
  EXPECT_FALSE(by_path[tree / "to_file"].is_dir);

  // Without following, a link is a leaf.
  std::vector<Step> unfollowed = walk_all(tree.path(), {.follow_links = false});
  std::vector<fs::path> paths = entry_paths(unfollowed);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), tree / "to_dir/inner"), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), tree / "to_dir"), 1);
}

TEST(WalkerLinks, MetadataFollowsLinksAndMatchesPrefetch) {
  TempDir tree;
  tree.write("target", "abcdef");
  tree.symlink("target", "link");
  tree.mkdir("dir");

  for (bool prefetch : {false, true}) {
    Walker walker(tree.path(), {.prefetch_metadata = prefetch});
    std::size_t checked = 0;
    while (auto item = walker.next()) {
      ASSERT_TRUE(item->has_value());
      const Entry& entry = **item;
      auto metadata = entry.metadata();
      ASSERT_TRUE(metadata.has_value()) << entry.path();
      auto expected = read_metadata(entry.path(), true);
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(*metadata, *expected) << entry.path() << " prefetch " << prefetch;
      EXPECT_EQ(metadata->is_dir(), entry.is_dir());
      if (entry.path().filename() == "link") {
        EXPECT_TRUE(entry.is_symlink());
        EXPECT_TRUE(metadata->is_regular_file());
        EXPECT_EQ(metadata->size, 6u);
      }
      ++checked;
    }
    EXPECT_EQ(checked, 4u);
  }
}

TEST(WalkerLinks, DanglingLinkIsAnErrorAndTheWalkGoesOn) {
  TempDir tree;
  tree.symlink("nowhere", "dangling");
  tree.write("kept");
  std::vector<Step> steps = walk_all(tree.path());
  auto errors = errors_of(steps);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->path, tree / "dangling");
  std::vector<fs::path> paths = entry_paths(steps);
  EXPECT_NE(std::find(paths.begin(), paths.end(), tree / "kept"), paths.end());
}

TEST(WalkerLoops, LinksBackToAnAncestorAreReportedNotEntered) {
  TempDir tree;
  tree.mkdir("a/b");
  tree.symlink("../..", "a/b/up");  // leads back to the root
  tree.symlink(".", "self");        // leads back to the root directly
  tree.symlink("..", "a/parent");   // leads back to the root from a
  tree.mkdir("shared");
  tree.symlink("../../shared", "a/b/again");  // the same directory twice, but not a loop

  std::vector<Step> steps = walk_all(tree.path());
  std::map<fs::path, const Step*> loops;
  for (const Step* error : errors_of(steps)) loops[error->path] = error;
  ASSERT_EQ(loops.size(), 3u);
  for (const char* link : {"a/b/up", "self", "a/parent"}) {
    ASSERT_TRUE(loops.count(tree / link)) << link;
    EXPECT_EQ(loops[tree / link]->error_display, "filesystem loop: \"" + (tree / link).string() +
                                                     "\" leads back to \"" +
                                                     tree.path().string() + "\"");
  }
  std::vector<fs::path> paths = entry_paths(steps);
  EXPECT_NE(std::find(paths.begin(), paths.end(), tree / "a/b/again"), paths.end());
  EXPECT_EQ(paths.size(), 5u);  // root, a, a/b, a/b/again, shared
}

TEST(WalkerLoops, LoopErrorNamesTheAncestorReached) {
  TempDir tree;
  tree.mkdir("a/b");
  tree.symlink("..", "a/b/back_to_a");
  Walker walker(tree.path());
  std::optional<WalkError> loop;
  drain(walker, [&](const WalkResult& item) {
    if (!item) loop = item.error();
  });
  ASSERT_TRUE(loop.has_value());
  ASSERT_NE(loop->loop_ancestor(), nullptr);
  EXPECT_EQ(*loop->loop_ancestor(), tree / "a");
  EXPECT_EQ(loop->io_error(), nullptr);
  EXPECT_EQ(loop->depth(), 3u);
}

// Runs `body` without the privileges that bypass permission checks, and returns its output.
std::string run_unprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::string out = body();
    ssize_t written = ::write(pipe_fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

TEST(WalkerErrors, UnreadableDirectoryIsReportedAndTheWalkGoesOn) {
  TempDir tree;
  tree.mkdir("private");
  tree.write("private/secret");
  tree.mkdir("public");
  tree.write("public/visible");
  ::chmod((tree / "private").c_str(), 0);

  std::string out = run_unprivileged([&] {
    std::string lines;
    for (const Step& step : walk_all(tree.path())) {
      lines += (step.is_error ? "error " + step.error_display : "entry " + step.path.string());
      lines += '\n';
    }
    return lines;
  });
  // The directory itself is reported, then the failure to read it, then the rest.
  EXPECT_NE(out.find("entry " + (tree / "private").string() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error cannot read \"" + (tree / "private").string() +
                     "\": Permission denied (os error 13)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_NE(out.find("entry " + (tree / "public/visible").string() + "\n"), std::string::npos)
      << out;
}

TEST(WalkerErrors, DirectoryRemovedBeforeItIsEnteredIsAnError) {
  TempDir tree;
  tree.mkdir("vanishing");
  Walker walker(tree.path());
  ASSERT_TRUE(walker.next()->has_value());  // the root
  auto vanishing = walker.next();
  ASSERT_TRUE(vanishing->has_value());
  ASSERT_EQ((*vanishing)->path(), tree / "vanishing");
  fs::remove(tree / "vanishing");
  auto error = walker.next();
  ASSERT_TRUE(error.has_value());
  ASSERT_FALSE(error->has_value());
  EXPECT_EQ(error->error().path(), tree / "vanishing");
  ASSERT_NE(error->error().io_error(), nullptr);
  EXPECT_EQ(error->error().io_error()->code(), ENOENT);
  EXPECT_FALSE(walker.next().has_value());
}

TEST(WalkerErrors, RenderingsNameTheCause) {
  WalkError io = WalkError::io(fs::path("/r/x"), 1, varnel_util::IoError::from_errno(EACCES));
  EXPECT_EQ(varnel_text::debug_string(io),
            "WalkError { path: Some(\"/r/x\"), depth: 1, cause: Io(Os { code: 13, kind: "
            "PermissionDenied, message: \"Permission denied\" }) }");
  WalkError loop = WalkError::loop("/r/up", 1, "/r");
  EXPECT_EQ(varnel_text::debug_string(loop),
            "WalkError { path: Some(\"/r/up\"), depth: 1, cause: Loop(\"/r\") }");
  EXPECT_EQ(varnel_text::display_string(loop), "filesystem loop: \"/r/up\" leads back to \"/r\"");
  WalkError pathless = WalkError::io(std::nullopt, 0, varnel_util::IoError::from_errno(ENOENT));
  EXPECT_EQ(pathless.display(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ostrel::walk
