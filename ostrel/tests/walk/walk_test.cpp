/*
 * Checks the two things a walk hands to its callers apart from entries: errors and metadata.
 * Errors are built directly and compared with their exact debug and display texts. Metadata is
 * read from a small real tree of files, directories and links, then compared field by field with
 * what the system's own stat or lstat says about the same object.
 */
#include "walk/walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "varnel_testing/temp_dir.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel::walk {
namespace {

namespace fs = std::filesystem;
using varnel_testing::TempDir;

TEST(WalkError, RenderingsNameTheCause) {
  WalkError io = WalkError::io(fs::path("/r/x"), 1, varnel_util::IoError::from_errno(EACCES));
  EXPECT_EQ(varnel_text::debug_string(io),
            "WalkError { path: Some(\"/r/x\"), depth: 1, cause: Io(Os { code: 13, kind: "
            "PermissionDenied, message: \"Permission denied\" }) }");
  WalkError loop = WalkError::loop("/r/up", 1, "/r");
  EXPECT_EQ(varnel_text::debug_string(loop),
            "WalkError { path: Some(\"/r/up\"), depth: 1, cause: Loop(\"/r\") }");
  EXPECT_EQ(varnel_text::display_string(loop), "filesystem loop: \"/r/up\" leads back to \"/r\"");
  // An error without a path displays as the bare system message, with nothing in front of it.
  WalkError pathless = WalkError::io(std::nullopt, 0, varnel_util::IoError::from_errno(ENOENT));
  EXPECT_EQ(pathless.display(), "No such file or directory (os error 2)");
}

// The watchers read a root's metadata with links followed: a root given as a link to a
// directory is walked as that directory.
TEST(ReadMetadata, FollowsLinksWhenAskedAndGivesTheFailureOtherwise) {
  TempDir tree;
  tree.write("file", "abcdef");
  tree.mkdir("dir");
  tree.symlink("file", "to_file");
  tree.symlink("dir", "to_dir");
  // The target is never made, so the link can be read as a link but following it fails with
  // ENOENT.
  tree.symlink("nowhere", "dangling");

  struct Case {
    const char* path;
    bool follow_links;
    int error;                   // 0: read
    mode_t type;                 // S_IFREG, S_IFDIR or S_IFLNK when read
    const char* same_inode_as;   // the path whose own metadata it is, when followed
  };
  // Following matters only for links: to_dir gives the directory's metadata when followed and the
  // link's own when not. A path below a regular file fails with ENOTDIR, not ENOENT, because the
  // file cannot be searched as a directory.
  const Case cases[] = {
      {"file", true, 0, S_IFREG, "file"},
      {"file", false, 0, S_IFREG, "file"},
      {"to_file", true, 0, S_IFREG, "file"},
      {"to_file", false, 0, S_IFLNK, nullptr},
      {"to_dir", true, 0, S_IFDIR, "dir"},
      {"to_dir", false, 0, S_IFLNK, nullptr},
      {"dangling", true, ENOENT, 0, nullptr},
      {"dangling", false, 0, S_IFLNK, nullptr},
      {"missing", true, ENOENT, 0, nullptr},
      {"file/below", true, ENOTDIR, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.follow_links ? ", links followed" : ", not followed"));
    auto metadata = read_metadata(tree / c.path, c.follow_links);
    if (c.error != 0) {
      ASSERT_FALSE(metadata.has_value());
      EXPECT_EQ(metadata.error().code(), c.error);
      // A failed read has no metadata to compare, so the type given in such a row is not looked
      // at.
      continue;
    }
    ASSERT_TRUE(metadata.has_value()) << metadata.error().display();
    // The mask strips the permission bits, which depend on the umask; the full mode is compared
    // with the system's below.
    EXPECT_EQ(metadata->mode & S_IFMT, c.type);
    EXPECT_EQ(metadata->is_dir(), c.type == S_IFDIR);
    EXPECT_EQ(metadata->is_regular_file(), c.type == S_IFREG);
    EXPECT_EQ(metadata->is_symlink(), c.type == S_IFLNK);
    struct stat st {};
    // The reference comes from a separate call. A followed to_file is compared with stat of file,
    // so reading the link itself would show up as a different inode. Rows without a name use lstat
    // on the path, which describes the link.
    ASSERT_EQ(c.same_inode_as ? ::stat((tree / c.same_inode_as).c_str(), &st)
                              : ::lstat((tree / c.path).c_str(), &st),
              0);
    EXPECT_EQ(metadata->mode, st.st_mode);
    EXPECT_EQ(metadata->dev, st.st_dev);
    EXPECT_EQ(metadata->ino, st.st_ino);
    EXPECT_EQ(metadata->size, static_cast<std::uint64_t>(st.st_size));
    EXPECT_EQ(metadata->mtime_seconds, st.st_mtim.tv_sec);
    EXPECT_EQ(metadata->mtime_nanoseconds, st.st_mtim.tv_nsec);
  }
}

}  // namespace
}  // namespace ostrel::walk
