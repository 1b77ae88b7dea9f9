/*
 * Checks how IoError maps errno values to kinds and how the system and custom forms differ in
 * display and debug output.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "varnel_text/debug.hpp"
#include "varnel_util/io_error.hpp"

namespace {

using varnel_util::IoError;
using varnel_util::IoErrorKind;

// The expected strings rely on Linux's number for ENOENT, 2, and on the untranslated glibc
// wording.
TEST(IoError, CarriesCodeKindAndSystemText) {
  const IoError error = IoError::from_errno(ENOENT);
  EXPECT_EQ(error.code(), ENOENT);
  EXPECT_EQ(error.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(error.message(), "No such file or directory");
  EXPECT_EQ(error.display(), "No such file or directory (os error 2)");
  EXPECT_EQ(varnel_text::debug_string(error),
            "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
}

TEST(IoError, MapsErrnoValuesToKinds) {
  EXPECT_EQ(IoError::from_errno(EACCES).kind(), IoErrorKind::PermissionDenied);
  EXPECT_EQ(IoError::from_errno(ENOSPC).kind(), IoErrorKind::StorageFull);
  EXPECT_EQ(IoError::from_errno(EMFILE).kind(), IoErrorKind::TooManyOpenFiles);
  EXPECT_EQ(IoError::from_errno(ELOOP).kind(), IoErrorKind::FilesystemLoop);
  // EPROTO has no case in the mapping, so it shows the fallback.
  EXPECT_EQ(IoError::from_errno(EPROTO).kind(), IoErrorKind::Other);
}

// With code 0 the display text has no "(os error ...)" suffix, and the debug record is named
// Custom with an error field instead of message.
TEST(IoError, CustomErrorsHaveNoCode) {
  const IoError error =
      IoError::custom(IoErrorKind::InvalidData, "stream did not contain valid UTF-8");
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(error.display(), "stream did not contain valid UTF-8");
  EXPECT_EQ(varnel_text::debug_string(error),
            "Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" }");
}

}  // namespace
