// Both backends refuse a path holding a NUL byte instead of watching the path before the NUL.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ostrel/inotify.hpp"
#include "ostrel/poll.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace ostrel {
namespace {

struct Backend {
  const char* name;
  std::function<varnel_util::Expected<std::unique_ptr<Watcher>, Error>()> create;
};

class NulPathTest : public testing::TestWithParam<Backend> {};

TEST_P(NulPathTest, PathHoldingANulIsRefusedWhole) {
  varnel_testing::TempDir dir;
  // Without the check the backend would watch the existing directory named by the bytes
  // before the NUL.
  const std::string bytes = dir.path().native() + std::string("\0/elsewhere", 11);
  const std::filesystem::path path(bytes);

  auto watcher = GetParam().create();
  ASSERT_TRUE(watcher.has_value());
  auto watched = (*watcher)->watch(path, RecursiveMode::Recursive);
  ASSERT_FALSE(watched.has_value());
  EXPECT_TRUE(watched.error().kind.is<ErrorKind::Generic>());
  EXPECT_EQ(watched.error().paths, std::vector<std::filesystem::path>{path});
  EXPECT_NE(watched.error().display().find("NUL byte"), std::string::npos);
  EXPECT_FALSE((*watcher)->unwatch(dir.path()).has_value());  // nothing was watched
}

template <class W>
varnel_util::Expected<std::unique_ptr<Watcher>, Error> make() {
  auto made = W::create(EventHandler([](EventResult) {}), Config());
  if (!made) return varnel_util::unexpected(std::move(made).error());
  return std::unique_ptr<Watcher>(std::move(*made));
}

INSTANTIATE_TEST_SUITE_P(Backends, NulPathTest,
                         testing::Values(Backend{"inotify", make<INotifyWatcher>},
                                         Backend{"poll", make<PollWatcher>}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel
