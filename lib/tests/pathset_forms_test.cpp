// What `Config::set_pathset` takes. Checked when this file compiles: one path is one path, a range
// of whole paths is a list, and a range of a path's components is refused.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <list>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "varnel/config.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

template <class T>
concept Accepted = requires(Config& config, T&& paths) { config.set_pathset(std::forward<T>(paths)); };

// One path.
static_assert(Accepted<fs::path>);
static_assert(Accepted<const fs::path&>);
static_assert(Accepted<const char (&)[5]>);  // set_pathset("/tmp")
static_assert(Accepted<const char*>);
static_assert(Accepted<std::string>);
static_assert(Accepted<const std::string&>);
static_assert(Accepted<std::string_view>);
// Ranges of whole paths.
static_assert(Accepted<std::vector<std::string>>);
static_assert(Accepted<const std::vector<fs::path>&>);
static_assert(Accepted<std::array<const char*, 2>>);
static_assert(Accepted<std::list<std::string_view>>);
// Refused: the components of a path, and ranges of what is not a path.
static_assert(!Accepted<std::ranges::subrange<fs::path::iterator>>);
static_assert(!Accepted<std::ranges::ref_view<const fs::path>>);
static_assert(!Accepted<std::vector<char>>);
static_assert(!Accepted<std::vector<int>>);
static_assert(!Accepted<int>);

std::vector<WatchedPath> installed(const auto& paths) {
  Config config;
  config.set_pathset(paths);
  return config.pathset.get();
}

TEST(PathsetForms, OnePathIsWatchedWholeWhateverItsType) {
  const std::vector<WatchedPath> one = {WatchedPath("/srv/data")};
  EXPECT_EQ(installed(fs::path("/srv/data")), one);
  EXPECT_EQ(installed("/srv/data"), one);
  EXPECT_EQ(installed(std::string("/srv/data")), one);
  EXPECT_EQ(installed(std::string_view("/srv/data")), one);
}

TEST(PathsetForms, RangesAndListsKeepEveryPathInOrder) {
  const std::vector<WatchedPath> two = {WatchedPath("/a"), WatchedPath("/b/c")};
  EXPECT_EQ(installed(std::vector<fs::path>{"/a", "/b/c"}), two);
  EXPECT_EQ(installed(std::array<const char*, 2>{"/a", "/b/c"}), two);
  Config config;
  config.set_pathset({"/a", "/b/c"});
  EXPECT_EQ(config.pathset.get(), two);
}

}  // namespace
}  // namespace varnel
