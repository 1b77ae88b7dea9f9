/*
 * Checks that file types are classified alike from a std::filesystem type and from a stat mode.
 * One test walks a table of type values; the other creates real entries in a temporary directory
 * and compares both conversions on each. The fixture builds that directory before the test and
 * removes it afterwards.
 */
#include "varnel_events/fs.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "varnel_text/debug.hpp"

namespace varnel_events {
namespace {

namespace fs = std::filesystem;

TEST(FileTypeTest, ConvertsFilesystemTypes) {
  const std::vector<std::pair<fs::file_type, FileType>> cases = {
      {fs::file_type::regular, FileType::File},     {fs::file_type::directory, FileType::Dir},
      {fs::file_type::symlink, FileType::Symlink},  {fs::file_type::fifo, FileType::Other},
      {fs::file_type::socket, FileType::Other},     {fs::file_type::block, FileType::Other},
      {fs::file_type::character, FileType::Other},  {fs::file_type::not_found, FileType::Other},
      {fs::file_type::unknown, FileType::Other},    {fs::file_type::none, FileType::Other},
  };
  for (const auto& [type, expected] : cases) {
    // The cast gives a failure message a printable number, since a scoped enum has no stream
    // output of its own.
    EXPECT_EQ(file_type_from(type), expected) << static_cast<int>(type);
  }
  EXPECT_EQ(varnel_text::debug_string(std::vector{FileType::File, FileType::Dir, FileType::Symlink,
                                                  FileType::Other}),
            "[File, Dir, Symlink, Other]");
}

// Real entries of each type, inspected without following links both ways.
class FileTypeOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    root_ = fs::temp_directory_path() / ("varnel-events-fs-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "dir");
    std::ofstream(root_ / "file") << "x";
    fs::create_symlink(root_ / "file", root_ / "link");
    // A FIFO stands for Other because, unlike a device node, it can be created without privileges.
    // A failed assertion here keeps the test body from running.
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Uses EXPECT because ASSERT needs a function that returns void. If lstat fails, the zeroed mode
  // makes the result Other.
  FileType from_lstat(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return file_type_from_mode(info.st_mode);
  }

  fs::path root_;
};

TEST_F(FileTypeOnDiskTest, StatModeAndFilesystemStatusAgree) {
  const std::vector<std::pair<std::string, FileType>> cases = {
      {"file", FileType::File}, {"dir", FileType::Dir}, {"link", FileType::Symlink},
      {"fifo", FileType::Other}};
  for (const auto& [entry, expected] : cases) {
    EXPECT_EQ(from_lstat(root_ / entry), expected) << entry;
    EXPECT_EQ(file_type_from(fs::symlink_status(root_ / entry).type()), expected) << entry;
  }
  // Following the link sees the file behind it.
  EXPECT_EQ(file_type_from(fs::status(root_ / "link").type()), FileType::File);
}

}  // namespace
}  // namespace varnel_events
