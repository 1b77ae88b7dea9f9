/*
 * Drives a real polling watcher over a temporary tree and turns what it reports into short
 * strings. A second directory, the sentinel, serves for synchronisation: watching it triggers a
 * scan in which a prepared change can run, and a new file in it shows that a full pass has gone
 * by. A test calls start first, then apply and settle in turn. Events that concern only the
 * sentinel are left out of the results.
 */
#include "watcher_fixture.hpp"

#include <algorithm>

#include "poll/data/content_hash.hpp"
#include "poll/poll_watcher_access.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel::poll::test {

namespace fs = std::filesystem;

void PollWatcherTest::start(bool compare_contents, std::chrono::nanoseconds interval) {
  // The handler shares ownership of the hook but holds only a plain pointer to the tree, so the
  // tree must outlive the watcher.
  std::shared_ptr<ScanHook> hook = hook_;
  TempDir* tree = &tree_;
  // Called with both watcher locks held, during watch calls only.
  ScanEventHandler scan_handler([hook, tree](ScanEventResult result) {
    std::lock_guard lock(hook->mutex);
    if (!result) return;
    hook->scanned.push_back(*result);
    // The exchange empties pending before the change runs, so a later scan cannot run it again.
    // The hook's mutex is held meanwhile, so a change must not call scanned().
    if (hook->pending) {
      std::exchange(hook->pending, std::nullopt).value()(*tree);
    }
  });
  std::optional<data::ContentHasherFactory> hasher;
  if (compare_contents) hasher = data::ContentHasherFactory::with_random_key();
  auto created = PollWatcherAccess::with_hasher(recorder_.handler(),
                                                Config().with_poll_interval(interval),
                                                std::move(scan_handler), hasher);
  ASSERT_TRUE(created.has_value());
  watcher_ = std::move(created).value();
}

// Does nothing without a watcher, so a repeated call is harmless. The handler being dropped is
// taken as the sign that the thread has ended.
void PollWatcherTest::stop() {
  if (!watcher_) return;
  watcher_.reset();
  EXPECT_TRUE(recorder_.wait_handler_dropped()) << "the polling thread did not end";
}

void PollWatcherTest::watch_sentinel() {
  ASSERT_TRUE(watcher_->watch(sentinel_.path(), RecursiveMode::NonRecursive).has_value());
}

void PollWatcherTest::apply(const Change& change) {
  Recorder& recorder = recorder_;
  {
    // The lock ends with this block because the scan handler takes the same mutex during the watch
    // call below.
    std::lock_guard lock(hook_->mutex);
    // Results of earlier passes go first, so only passes after the change are reported.
    hook_->pending = [change, &recorder](TempDir& tree) {
      recorder.take();
      change(tree);
    };
  }
  watch_sentinel();
  std::lock_guard lock(hook_->mutex);
  ASSERT_FALSE(hook_->pending.has_value()) << "the change did not run";
}

std::vector<std::string> PollWatcherTest::settle() {
  // A sentinel snapshot taken now, and a file created after it: the pass that reports the file
  // started after this point.
  watch_sentinel();
  // The counter gives each call a new file name, so the file is always reported as a creation.
  fs::path tick = sentinel_.write("tick-" + std::to_string(++ticks_), "");
  bool seen = recorder_.wait_until([&tick](const std::vector<EventResult>& results) {
    return std::any_of(results.begin(), results.end(), [&tick](const EventResult& result) {
      return result && result->kind.is_create() && result->paths == std::vector<fs::path>{tick};
    });
  });
  EXPECT_TRUE(seen) << "no pass reported the sentinel file";
  // Waits out the pass in progress, so all of its results are in.
  watch_sentinel();
  return describe_all(recorder_.take());
}

bool PollWatcherTest::is_sentinel(const fs::path& path) const {
  // Compares whole path components: with a sentinel at /t/s, /t/s/tick-1 matches but /t/s2 does
  // not.
  auto [root_end, path_it] = std::mismatch(sentinel_.path().begin(), sentinel_.path().end(),
                                           path.begin(), path.end());
  return root_end == sentinel_.path().end();
}

std::string PollWatcherTest::describe(const EventResult& result) const {
  const std::string root = tree_.path().string();
  if (!result) {
    std::string text = "Error: " + result.error().display();
    for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "ROOT");
    return text;
  }
  std::string text = varnel_text::debug_string(result->kind);
  for (const fs::path& path : result->paths) {
    // The tree's root becomes "." and a/b below it stays "a/b". An empty result means no relative
    // form exists, so the full path is printed.
    fs::path relative = path.lexically_relative(tree_.path());
    text += " " + (relative.empty() ? path.string() : relative.string());
  }
  return text;
}

std::vector<std::string> PollWatcherTest::describe_all(const std::vector<EventResult>& results) const {
  std::vector<std::string> described;
  for (const EventResult& result : results) {
    // all_of is true for an empty list, so the extra check keeps events without paths. An event
    // that also names a path outside the sentinel is kept.
    if (result && std::all_of(result->paths.begin(), result->paths.end(),
                              [this](const fs::path& path) { return is_sentinel(path); }) &&
        !result->paths.empty()) {
      continue;
    }
    described.push_back(describe(result));
  }
  return described;
}

// Lists the paths in the order the scan handler received them, adding up over the watch calls made
// so far.
std::vector<std::string> PollWatcherTest::scanned() const {
  std::lock_guard lock(hook_->mutex);
  std::vector<std::string> described;
  for (const fs::path& path : hook_->scanned) {
    if (is_sentinel(path)) continue;
    fs::path relative = path.lexically_relative(tree_.path());
    described.push_back(relative.string());
  }
  return described;
}

}  // namespace ostrel::poll::test
