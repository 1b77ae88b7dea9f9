#include "walk/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "varnel_testing/temp_dir.hpp"
#include "varnel_util/unique_fd.hpp"

namespace ostrel::walk {
namespace {

namespace fs = std::filesystem;
using varnel_testing::TempDir;
using varnel_util::UniqueFd;

UniqueFd open_directory(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::map<std::string, unsigned char> entries_of(const DirectoryListing& listing) {
  std::map<std::string, unsigned char> entries;
  listing.for_each_entry([&](std::string_view name, unsigned char type) {
    // The view must serve as a C string.
    EXPECT_EQ(std::string(name.data()), std::string(name));
    EXPECT_TRUE(entries.emplace(name, type).second) << "listed twice: " << name;
  });
  return entries;
}

// The names of a directory as the C library lists them.
std::vector<std::string> names_by_readdir(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* handle = ::opendir(dir.c_str());
  while (const dirent* item = ::readdir(handle)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  return names;
}

TEST(DirectoryListing, GivesEveryNameButTheDotsWithItsTypeInListingOrder) {
  TempDir dir;
  dir.write("file");
  dir.mkdir("sub");
  dir.symlink("sub", "link");
  // Names that merely begin with dots are names like any other.
  dir.write(".hidden");
  dir.write("..twice");
  dir.mkdir("...");

  DirectoryListing listing;
  UniqueFd fd = open_directory(dir.path());
  ASSERT_FALSE(listing.read(fd.get()).has_value());

  const std::map<std::string, unsigned char> expected{
      {"file", DT_REG}, {"sub", DT_DIR},     {"link", DT_LNK},
      {".hidden", DT_REG}, {"..twice", DT_REG}, {"...", DT_DIR}};
  auto entries = entries_of(listing);
  // A filesystem may leave the type unknown; then it is DT_UNKNOWN, never a wrong one.
  for (auto& [name, type] : entries) {
    if (type == DT_UNKNOWN && expected.contains(name)) type = expected.at(name);
  }
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(listing.size(), expected.size());
  std::vector<std::string> order;
  listing.for_each_entry([&](std::string_view name, unsigned char) { order.emplace_back(name); });
  EXPECT_EQ(order, names_by_readdir(dir.path()));
  EXPECT_FALSE(listing.came_in_parts());
  // One read with the names, one that finds the end.
  EXPECT_EQ(listing.system_calls(), 2u);
}

TEST(DirectoryListing, ALargeDirectoryComesWholeAndTheBufferServesTheNextOne) {
  TempDir dir;
  // Far more than the first buffer holds: it must grow, and the kernel hands the names over
  // in several reads.
  constexpr int kNames = 6000;
  dir.mkdir("large");
  dir.mkdir("small");
  for (int i = 0; i < kNames; ++i) {
    dir.write("large/a-name-long-enough-to-fill-the-buffer-" + std::to_string(i));
  }
  dir.write("small/only");

  DirectoryListing listing;
  UniqueFd large = open_directory(dir / "large");
  ASSERT_FALSE(listing.read(large.get()).has_value());
  EXPECT_EQ(listing.size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(entries_of(listing).size(), static_cast<std::size_t>(kNames));
  EXPECT_TRUE(listing.came_in_parts());
  EXPECT_GE(listing.system_calls(), 3u);

  // Nothing of the first directory is left behind in the kept buffer.
  UniqueFd small = open_directory(dir / "small");
  ASSERT_FALSE(listing.read(small.get()).has_value());
  EXPECT_EQ(entries_of(listing), (std::map<std::string, unsigned char>{{"only", DT_REG}}));
  EXPECT_FALSE(listing.came_in_parts());

  // The grown buffer given back, the lister starts small and grows again.
  listing.release_large_buffer();
  EXPECT_EQ(listing.size(), 0u);
  UniqueFd again = open_directory(dir / "large");
  ASSERT_FALSE(listing.read(again.get()).has_value());
  EXPECT_EQ(entries_of(listing).size(), static_cast<std::size_t>(kNames));
}

// Stand-ins for getdents64: a plain function, as the lister takes one. `calls` counts them.
int calls = 0;

ssize_t interrupted_once(int fd, void* buffer, std::size_t size) {
  if (calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  return ::getdents64(fd, buffer, size);
}

ssize_t fails_after_first_read(int fd, void* buffer, std::size_t size) {
  if (calls++ == 0) return ::getdents64(fd, buffer, size);
  errno = EIO;
  return -1;
}

ssize_t always_fails(int, void*, std::size_t) {
  ++calls;
  errno = EACCES;
  return -1;
}

TEST(DirectoryListing, AFailedReadIsTheResultAndWhatCameBeforeStaysListed) {
  struct Case {
    const char* name;
    ReadDirectoryEntries read;
    int error;  // 0: the read succeeds
    std::size_t names;
  };
  const Case cases[] = {
      {"an interrupted read is made again", &interrupted_once, 0, 2},
      {"names before a failure stay", &fails_after_first_read, EIO, 2},
      {"a failure at once lists nothing", &always_fails, EACCES, 0},
  };
  TempDir dir;
  dir.write("a");
  dir.write("b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    DirectoryListing listing(c.read);
    UniqueFd fd = open_directory(dir.path());
    auto failure = listing.read(fd.get());
    EXPECT_EQ(failure ? failure->code() : 0, c.error);
    EXPECT_EQ(listing.size(), c.names);
    EXPECT_EQ(entries_of(listing).size(), c.names);
  }
}

TEST(DirectoryListing, ADescriptorOfAFileIsNotADirectory) {
  TempDir dir;
  UniqueFd file(::open(dir.write("file").c_str(), O_RDONLY | O_CLOEXEC));
  DirectoryListing listing;
  auto failure = listing.read(file.get());
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), ENOTDIR);
  EXPECT_EQ(listing.size(), 0u);
}

}  // namespace
}  // namespace ostrel::walk
