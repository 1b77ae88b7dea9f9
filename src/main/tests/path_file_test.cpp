/*
 * Checks opening a path list and reading its lines against real files in a scratch directory.
 * Opening and reading are separate steps with separate errors, so each test asserts that the open
 * succeeded before it looks at what read_lines returns. The failures covered are a missing file, a
 * directory, bytes that are not UTF-8 and a file past the size bound.
 */
#include "path_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace varnel_program {
namespace {

namespace fs = std::filesystem;

class PathFileTest : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes running at the same time apart. Tests within
  // one process share the name, which works because each fixture removes the directory before the
  // next is built.
  PathFileTest()
      : root_(fs::temp_directory_path() / ("varnel-path-file-" + std::to_string(::getpid()))) {
    fs::create_directories(root_);
  }
  ~PathFileTest() override { fs::remove_all(root_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out. An existing file is truncated, so a loop can write the
    // same name again.
    std::ofstream(root_ / name, std::ios::binary) << bytes;
    return root_ / name;
  }

  fs::path root_;
};

TEST_F(PathFileTest, ReadsTheLinesOfAFile) {
  auto file = PathFile::open(write("paths.txt", "/a\r\n\n/b"));
  ASSERT_TRUE(file.has_value());
  const auto lines = file->read_lines();
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, (std::vector<std::string>{"/a", "", "/b"}));
}

// The 5000 lines come to 173,890 bytes, which must stay within the default bound. Checking the
// count and the last line would reveal a tail lost between reads.
TEST_F(PathFileTest, ReadsLongFilesWhole) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "/some/rather/long/path/number/" + std::to_string(i) + "\n";
  auto file = PathFile::open(write("paths.txt", bytes));
  ASSERT_TRUE(file.has_value());
  const auto lines = file->read_lines();
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 5000u);
  EXPECT_EQ(lines->back(), "/some/rather/long/path/number/4999");
}

// The bound is inclusive: 64 bytes pass with a limit of 64, and 65 fail. Going past it yields an
// error rather than a shortened list, so no cut-off path is ever returned.
TEST_F(PathFileTest, ReadingStopsPastTheSizeBound) {
  struct BoundCase {
    std::string name;
    std::string bytes;
    bool fits;
  };
  const std::vector<BoundCase> cases = {
      {"exactly the bound", std::string(64, 'a'), true},
      {"one byte past the bound", std::string(65, 'a'), false},
      {"far past the bound", std::string(100000, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = PathFile::open(write("paths.txt", c.bytes));
    ASSERT_TRUE(file.has_value());
    const auto lines = file->read_lines(64);
    ASSERT_EQ(lines.has_value(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(lines.error(), varnel_util::IoError::custom(varnel_util::IoErrorKind::InvalidData,
                                                            "path list is longer than 64 bytes"));
    }
  }
}

// /dev/zero never reports an end, so a read without a bound would not return. Its NUL bytes are
// valid UTF-8, which leaves the size as the reason for the failure.
TEST_F(PathFileTest, AnEndlessFileIsCutOffAtTheDefaultBound) {
  auto file = PathFile::open("/dev/zero");
  ASSERT_TRUE(file.has_value());
  const auto lines = file->read_lines();
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error().message(),
            "path list is longer than " + std::to_string(kMaxPathListBytes) + " bytes");
}

TEST_F(PathFileTest, MissingFileFailsToOpenWithTheSystemError) {
  const auto file = PathFile::open(root_ / "paths.txt");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), varnel_util::IoError::from_errno(ENOENT));
}

// Linux lets a directory be opened read-only and refuses only the read, with EISDIR, so the error
// has to come from read_lines and not from open.
TEST_F(PathFileTest, DirectoryOpensButFailsToRead) {
  fs::create_directory(root_ / "paths.txt");
  auto file = PathFile::open(root_ / "paths.txt");
  ASSERT_TRUE(file.has_value());
  const auto lines = file->read_lines();
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error(), varnel_util::IoError::from_errno(EISDIR));
}

// The byte 0xFF occurs nowhere in UTF-8. The good first line "/a" is not returned either: one bad
// byte fails the whole read.
TEST_F(PathFileTest, InvalidUtf8FailsToRead) {
  auto file = PathFile::open(write("paths.txt", "/a\n\xFF\n"));
  ASSERT_TRUE(file.has_value());
  const auto lines = file->read_lines();
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error().kind(), varnel_util::IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace varnel_program
