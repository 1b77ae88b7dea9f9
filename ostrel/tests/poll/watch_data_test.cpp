// WatchData and DataBuilder without the polling thread: one scan at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "poll/data/data_builder.hpp"
#include "poll/data/watch_data.hpp"
#include "recorder.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel::poll::data {
namespace {

// Moves into a directory for the lifetime of the guard.
class WorkingDirectory {
 public:
  // The old directory is read before the move, because afterwards current_path() would return the
  // new one.
  explicit WorkingDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(WatchData, RelativeRootStaysRelativeInSnapshotAndEvents) {
  varnel_testing::TempDir tree;
  tree.write(tree.mkdir("w") / "f", "f");
  test::Recorder recorder;
  DataBuilder builder(recorder.handler(), std::nullopt, /*compare_contents=*/false);
  // Declared after tree, so it is destroyed first and the process has left the directory by the
  // time the tree goes away.
  WorkingDirectory inside(tree.path());

  std::optional<WatchData> watch = builder.build_watch_data("w", /*is_recursive=*/true);
  ASSERT_TRUE(watch.has_value());
  // The watched root counts as an entry of its own: "w" and "w/f" make two.
  EXPECT_EQ(watch->all_path_data().size(), 2u);
  EXPECT_EQ(watch->all_path_data().count("w/f"), 1u);

  tree.write("w/g", "g");
  tree.set_mtime("w", 1'000);  // older than before: the directory itself reports nothing
  builder.begin_pass();
  watch->rescan(builder);
  std::vector<EventResult> results = recorder.take();
  // w/f did not change between the two scans, which leaves a single event, for the new w/g.
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].has_value());
  EXPECT_EQ(varnel_text::debug_string(*results[0]),
            "Event { kind: Create(Any), paths: [\"w/g\"], attr:tracker: None, attr:flag: None, "
            "attr:info: None, attr:source: None }");
}

// The failure shows in two places: build_watch_data returns an empty optional, and the handler
// receives exactly one error that names the path. OS error 2 is ENOENT.
TEST(WatchData, UnreadableRootYieldsNoWatchAndAnIoErrorWithThePath) {
  varnel_testing::TempDir tree;
  test::Recorder recorder;
  DataBuilder builder(recorder.handler(), std::nullopt, /*compare_contents=*/false);
  EXPECT_FALSE(builder.build_watch_data(tree.path() / "absent", true).has_value());
  std::vector<EventResult> results = recorder.take();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].has_value());
  EXPECT_EQ(results[0].error().display(),
            "No such file or directory (os error 2) about [" +
                varnel_text::debug_string(tree.path() / "absent") + "]");
}

// Compares each pass number with the one just before it, over 1000 steps; it does not require
// numbers to grow or to stay unique across the whole run.
TEST(DataBuilder, EachPassHasANumberOfItsOwn) {
  DataBuilder builder(EventHandler(), std::nullopt, false);
  for (int pass = 0; pass < 1000; ++pass) {
    const std::uint32_t before = builder.pass();
    builder.begin_pass();
    ASSERT_NE(builder.pass(), before);
  }
}

// The third constructor argument decides about hashing: a hasher factory turns it on, false turns
// it off. Both builders read the same file, so a difference in the result comes from that argument
// alone.
TEST(DataBuilder, HashesRegularFilesOnlyWhenComparingContents) {
  varnel_testing::TempDir tree;
  auto file = tree.write("f", "bytes");
  auto dir = tree.mkdir("d");
  DataBuilder hashing(EventHandler(), std::nullopt, ContentHasherFactory(9));
  DataBuilder plain(EventHandler(), std::nullopt, /*compare_contents=*/false);
  // Metadata read as a scan reads it (links followed), then the snapshot built from it.
  auto status = [](const std::filesystem::path& path) {
    // EXPECT_EQ is used because the fatal ASSERT_ forms return void and do not compile in a lambda
    // that returns a value. On failure the zeroed struct is returned.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  };
  auto build = [&](const DataBuilder& builder, const std::filesystem::path& path) {
    const struct stat st = status(path);
    // Takes the time in whole seconds and the regular-file flag from the stat result. AT_FDCWD
    // makes a relative path resolve against the working directory.
    return builder.build_path_data_at(st.st_mtim.tv_sec, S_ISREG(st.st_mode), AT_FDCWD,
                                      path.c_str());
  };
  // The expected hash comes from a second factory built with the same 9, so equal arguments must
  // give equal hashes. The 5 is the length of "bytes".
  EXPECT_EQ(build(hashing, file).hash, hash_bytes(ContentHasherFactory(9), "bytes", 5));
  // A directory gets no hash even from the builder that hashes, since S_ISREG is false for it.
  EXPECT_FALSE(build(hashing, dir).hash.has_value());
  EXPECT_FALSE(build(plain, file).hash.has_value());
  EXPECT_EQ(build(plain, file).mtime, status(file).st_mtim.tv_sec);
}

}  // namespace
}  // namespace ostrel::poll::data
