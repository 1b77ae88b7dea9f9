/*
 * Checks the temporary directory helper against the real file system: links, file replacement,
 * modification times and removal. Each test creates its own directory, so the tests share no
 * state.
 */
#include "varnel_testing/temp_dir.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace varnel_testing {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports its own time. A missing path gives -1, which matches none of the
// times set here.
std::int64_t own_mtime(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return -1;
  return status.st_mtim.tv_sec;
}

TEST(TempDir, SymlinkTakesTheTargetFirstLikeLnS) {
  TempDir dir;
  dir.write("target", "bytes");
  const fs::path link = dir.symlink("target", "link");

  EXPECT_EQ(link, dir / "link");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "target");
  std::ifstream in(link);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes");
}

TEST(TempDir, WriteReplacesAndFailsLoudlyWhereItCannotWrite) {
  TempDir dir;
  // The first text is longer, so bytes left over without truncation would show.
  dir.write("f", "a longer first text");
  dir.write("f", "short");
  std::ifstream in(dir / "f");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "short");

  // Parent directories aren't created by write, so this one is missing.
  EXPECT_THROW(dir.write("missing/f", "x"), std::runtime_error);
}

TEST(TempDir, SetsModificationTimesOfEveryPathWithoutFollowingLinks) {
  TempDir dir;
  dir.write(dir.mkdir("d/e") / "f", "f");
  dir.symlink("d", "link");
  // Following this link would fail, as its target doesn't exist.
  dir.symlink("absent", "dangling");

  dir.set_all_mtimes(1'000);
  for (const fs::path relative : {"", "d", "d/e", "d/e/f", "link", "dangling"}) {
    EXPECT_EQ(own_mtime(relative.empty() ? dir.path() : dir / relative), 1'000) << relative;
  }

  dir.set_mtime("d/e/f", 2'000);
  EXPECT_EQ(own_mtime(dir / "d/e/f"), 2'000);
  // Changing a file's time leaves its directory's time alone.
  EXPECT_EQ(own_mtime(dir / "d/e"), 1'000);
}

TEST(TempDir, RemovesTreesAndEverythingAtTheEnd) {
  fs::path root;
  {
    // The inner scope runs the destructor before the final check, which needs the copied path.
    TempDir dir;
    root = dir.path();
    dir.write(dir.mkdir("a/b") / "f");
    dir.remove("a");
    EXPECT_FALSE(fs::exists(dir / "a"));
    // Left without permissions by a test: removal still succeeds.
    dir.mkdir("locked/inner");
    fs::permissions(dir / "locked", fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace varnel_testing
