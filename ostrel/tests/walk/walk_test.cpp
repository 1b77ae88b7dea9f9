#include "walk/walk.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "varnel_text/debug.hpp"

namespace ostrel::walk {
namespace {

namespace fs = std::filesystem;

TEST(WalkError, RenderingsNameTheCause) {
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
