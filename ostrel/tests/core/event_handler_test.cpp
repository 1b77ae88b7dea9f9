/*
 * Wraps callables in EventHandler and ScanEventHandler and passes them results through
 * handle_event. A result is either a value or an Error, and both travel the same way to the
 * callable, on the calling thread. Handlers can be moved, which leaves the source empty, and an
 * empty handler accepts results and ignores them.
 */
#include "ostrel/event_handler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using ostrel_types::CreateKind;
using ostrel_types::Event;
using ostrel_types::EventKind;

TEST(EventHandlerTest, CallsTheCallableOncePerResultInOrder) {
  std::vector<std::string> seen;
  EventHandler handler([&seen](EventResult result) {
    // Calling front() needs at least one path, so the event sent below carries "/a". An error
    // takes the other branch and is recorded by its text.
    seen.push_back(result ? result->paths.front().string() : result.error().display());
  });
  EXPECT_FALSE(handler.is_empty());
  handler.handle_event(Event(EventKind::create(CreateKind::File)).add_path("/a"));
  handler.handle_event(varnel_util::unexpected(Error::watch_not_found()));
  EXPECT_EQ(seen, (std::vector<std::string>{"/a", "No watch was found."}));
}

TEST(EventHandlerTest, OwnsMoveOnlyStateAndMovesToAnotherThread) {
  int observed = 0;
  // The unique_ptr makes the callable move-only; the handler dies with the thread's lambda.
  EventHandler handler([owned = std::make_unique<int>(0), &observed](EventResult) {
    // The counter starts at 0 inside the owned int, so two events leave 2 in observed. The same
    // state must therefore survive both moves of the handler.
    observed = ++*owned;
  });
  EventHandler moved = std::move(handler);
  EXPECT_TRUE(handler.is_empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  std::thread worker([h = std::move(moved)]() mutable {
    h.handle_event(Event(EventKind::any()));
    h.handle_event(Event(EventKind::other()));
  });
  worker.join();
  // Reading observed without a lock is fine only after the join.
  EXPECT_EQ(observed, 2);
}

TEST(EventHandlerTest, EmptyHandlersDiscardResults) {
  EventHandler events;
  // An empty std::function would throw bad_function_call here; an empty handler has to return
  // normally.
  events.handle_event(Event(EventKind::any()));
  ScanEventHandler scans;
  EXPECT_TRUE(scans.is_empty());
  scans.handle_event(std::filesystem::path("/found"));
  scans.handle_event(varnel_util::unexpected(Error::generic("scan failed")));
}

TEST(ScanEventHandlerTest, ReceivesPathsAndErrors) {
  std::vector<std::filesystem::path> found;
  int errors = 0;
  // Captures by reference, so found and errors must outlive the handler; they are declared before
  // it and destroyed after it.
  ScanEventHandler handler([&](ScanEventResult result) {
    if (result) found.push_back(*result);
    else ++errors;
  });
  handler.handle_event(std::filesystem::path("/root/a"));
  handler.handle_event(varnel_util::unexpected(Error::path_not_found()));
  EXPECT_EQ(found, std::vector<std::filesystem::path>{"/root/a"});
  EXPECT_EQ(errors, 1);
}

}  // namespace
}  // namespace ostrel
