// One root per directory named in the path list, whatever the spelling, without ever taking one
// directory for another.
#include "distinct_roots.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "varnel_testing/temp_dir.hpp"

namespace varnel_program {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct CleanCase {
  std::string line;
  std::string cleaned;
};

TEST(DistinctRootsTest, DropsOnlyWhatCannotChangeTheFileNamed) {
  const std::vector<CleanCase> cases = {
      {"/srv/w", "/srv/w"},
      {"/srv/./././w", "/srv/w"},
      {"/srv//w", "/srv/w"},
      {"//srv/w", "/srv/w"},
      {"./w", "w"},
      {"w", "w"},
      // Still only a directory: "file/" and "file/." fail where "file" does not.
      {"/srv/w/", "/srv/w/"},
      {"/srv/w/.", "/srv/w/"},
      {"/srv/w/././/", "/srv/w/"},
      // Through a link ".." leads elsewhere than the text suggests.
      {"/srv/link/../w", "/srv/link/../w"},
      {"/", "/"},
      {"/./", "/"},
      {".", "."},
      {"./", "."},
      {"", ""},
      {"a b\r/./c", "a b\r/c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_redundant_parts(c.line), c.cleaned) << '"' << c.line << '"';
  }
}

TEST(DistinctRootsTest, KeepsTheFirstLineForEachDirectoryInListOrder) {
  varnel_testing::TempDir dir;
  const fs::path w = dir.path() / "w";
  const fs::path other = dir.path() / "other";
  fs::create_directories(w / "sub");
  fs::create_directories(other);
  fs::create_directory_symlink(other / "deep", dir.path() / "link");
  fs::create_directories(other / "deep");
  fs::create_directories(other / "w");
  const std::string root = dir.path().native();
  const Lines lines = {
      root + "/./././w",
      root + "/other",
      root + "//w",
      root + "/w/",
      root + "/w/sub/..",              // same directory, same lexical form: one root
      root + "/link/../w",             // lexically root/w, but the link leads to other/w
      root + "/missing/./x",
      root + "/missing/x",
      root + "/missing//x",
      root + "/other",
  };
  EXPECT_EQ(distinct_roots(lines),
            (Lines{root + "/w", root + "/other", root + "/link/../w", root + "/missing/x"}));
}

TEST(DistinctRootsTest, FilesAndMissingPathsAreKeptOncePerSpelling) {
  varnel_testing::TempDir dir;
  const fs::path file = dir.path() / "f";
  { std::ofstream(file) << "x"; }
  const std::string root = dir.path().native();
  // "f/" is not the file: it names nothing (and fails to watch), so it stays a line of its own.
  EXPECT_EQ(distinct_roots({root + "/f", root + "/./f", root + "/f/", root + "/f/."}),
            (Lines{root + "/f", root + "/f/"}));
}

}  // namespace
}  // namespace varnel_program
