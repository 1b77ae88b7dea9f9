/*
 * Exercises the logging macros together with real sinks: nothing installed, a capturing sink, a
 * sink that declines by level, and several threads logging at once. Tracer makes evaluation
 * visible by raising a counter whenever it is rendered. The sink is process-wide, so each test
 * installs or clears it for itself, and the tests cannot run in parallel within one process.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "varnel_log/capture.hpp"
#include "varnel_log/log.hpp"

namespace {

// Counts how often it is rendered, to prove that fields are lazy.
struct Tracer {
  // A pointer, so that a const Tracer can still count and the total outlives the temporary.
  int* renders;
};
void render_debug(std::string& out, const Tracer& tracer) {
  ++*tracer.renders;
  out += "Tracer";
}

TEST(Log, WithoutASinkNothingIsRendered) {
  varnel_log::set_sink(nullptr);
  int renders = 0;
  VARNEL_LOG(Debug, "varnel::test", "message", varnel_log::debug("tracer", Tracer{&renders}));
  // The comma expression raises the counter if the text is evaluated, so the single check for 0
  // covers both macros.
  VARNEL_LOG_TEXT(varnel_log::Level::Trace, "ostrel::test",
                  (++renders, std::string("text")));
  EXPECT_EQ(renders, 0);
}

TEST(Log, CapturesLevelTargetMessageAndFields) {
  varnel_log::ScopedCapture capture;
  int renders = 0;
  VARNEL_LOG(Error, "varnel::varnel", "runtime error", varnel_log::display("err", std::string("a\"b")),
             varnel_log::debug("tracer", Tracer{&renders}));
  VARNEL_LOG(Trace, "varnel::config", "ConfigWatched: first run");
  VARNEL_LOG_TEXT(varnel_log::Level::Warn, "ostrel::poll::data", std::string("walk failed"));

  const auto records = capture->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, varnel_log::Level::Error);
  EXPECT_EQ(records[0].target, "varnel::varnel");
  // The display rendering keeps the quote as it is, without an escape.
  EXPECT_EQ(records[0].field("err"), "a\"b");
  EXPECT_EQ(records[0].field("tracer"), "Tracer");
  EXPECT_EQ(records[0].field("missing"), std::nullopt);
  EXPECT_TRUE(records[1].fields.empty());
  EXPECT_EQ(records[2].message, "walk failed");
  EXPECT_TRUE(capture->contains("ConfigWatched: first run", "varnel::config"));
  EXPECT_FALSE(capture->contains("ConfigWatched: first run", "varnel::varnel"));
  // The field was rendered once, when the record was logged; reading it back uses the stored
  // string.
  EXPECT_EQ(renders, 1);
}

class ErrorsOnly : public varnel_log::Sink {
 public:
  bool enabled(varnel_log::Level level, std::string_view) const override {
    return level == varnel_log::Level::Error;
  }
  void write(const varnel_log::Record&) override { ++written; }
  int written = 0;
};

TEST(Log, ASinkCanDeclineRecordsBeforeTheyAreRendered) {
  // The test keeps its own reference, so the counter can still be read after the sink is removed.
  auto sink = std::make_shared<ErrorsOnly>();
  varnel_log::set_sink(sink);
  int renders = 0;
  VARNEL_LOG(Trace, "t", "skipped", varnel_log::debug("tracer", Tracer{&renders}));
  VARNEL_LOG(Error, "t", "kept");
  varnel_log::set_sink(nullptr);
  EXPECT_EQ(renders, 0);
  EXPECT_EQ(sink->written, 1);
}

TEST(Log, ConcurrentRecordsAreAllCaptured) {
  varnel_log::ScopedCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) VARNEL_LOG(Debug, "t", "tick", varnel_log::debug("thread", t));
    });
  }
  // Joining first ensures that all writes are done before counting: 4 threads with 250 records
  // each give 1000.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture->find("tick").size(), 1000u);
}

}  // namespace
