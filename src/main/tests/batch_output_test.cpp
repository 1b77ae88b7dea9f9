#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "batch_output.hpp"
#include "ostrel_types/kind.hpp"
#include "varnel_testing/thread_state.hpp"

// Counts heap allocations made by this test binary, to hold rendering to one per batch.
// g++ 12 pairs the inlined standard allocator with these replacements and wrongly reports a
// mismatch between them at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::size_t> allocations{0};
}
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using varnel_events::Event;
using varnel_events::FileType;
using varnel_events::Source;
using varnel_events::Tag;
namespace ot = ostrel_types;

Event file_event(ot::EventKind kind, const char* path) {
  Event event;
  event.tags = {Tag::source(Source::Filesystem), Tag::file_event_kind(kind),
                Tag::path(path, FileType::File)};
  return event;
}

Event signal_event() {
  Event event;
  event.tags = {Tag::source(Source::Os), Tag::signal(varnel_signals::Signal::Terminate)};
  return event;
}

TEST(BatchOutput, PrintsOneLinePerEventThenTheQuittingLine) {
  const std::vector<Event> batch = {
      file_event(ot::EventKind::create(ot::CreateKind::File), "/w/a.txt"), signal_event()};
  std::string quiet;
  varnel_program::render_batch(quiet, batch, false);
  EXPECT_EQ(quiet,
            "Event { tags: [Source(Filesystem), FileEventKind(Create(File)), Path { path: "
            "\"/w/a.txt\", file_type: Some(File) }], metadata: {} }\n"
            "Event { tags: [Source(Os), Signal(Terminate)], metadata: {} }\n");
  std::string quitting;
  varnel_program::render_batch(quitting, batch, true);
  EXPECT_EQ(quitting, quiet + "[Quitting...]\n");
}

TEST(BatchOutput, RendersAnAsciiBatchWithOneAllocation) {
  std::vector<Event> batch;
  for (int i = 0; i < 8; ++i) {
    batch.push_back(file_event(ot::EventKind::modify(ot::ModifyKind::data(ot::DataChange::Any)),
                               "/srv/build/output/objects/module.o"));
  }
  std::string out;
  const std::size_t before = allocations.load();
  varnel_program::render_batch(out, batch, true);
  EXPECT_EQ(allocations.load() - before, 1u);
}

// What write_batch wrote to a temporary file, read back.
std::string written_batch(const std::vector<Event>& batch, bool quitting) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "(no temporary file)";
  if (!varnel_program::write_batch(fileno(file), batch, quitting)) return "(write failed)";
  std::string text;
  std::rewind(file);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  return text;
}

TEST(BatchOutput, WritesALargeBatchInSlicesWithTheSameTextAsOneRendering) {
  // Several slices, the last one partial: no line lost, doubled or reordered at the seams, and
  // the quitting line once, at the very end.
  std::vector<Event> batch;
  for (int i = 0; i < 700; ++i) {
    const std::string path = "/w/file-" + std::to_string(i);
    batch.push_back(file_event(ot::EventKind::create(ot::CreateKind::File), path.c_str()));
  }
  batch.push_back(signal_event());
  for (bool quitting : {false, true}) {
    SCOPED_TRACE(quitting ? "quitting" : "not quitting");
    std::string whole;
    varnel_program::render_batch(whole, batch, quitting);
    EXPECT_EQ(written_batch(batch, quitting), whole);
  }
}

std::vector<Event> numbered_creates(int count) {
  std::vector<Event> batch;
  for (int i = 0; i < count; ++i) {
    const std::string path = "/w/file-" + std::to_string(i);
    batch.push_back(file_event(ot::EventKind::create(ot::CreateKind::File), path.c_str()));
  }
  return batch;
}

TEST(BatchOutput, AFullNonBlockingPipeIsWaitedForWithoutLosingOrTearingLines) {
  // A reader that lags behind a write end set non-blocking (by another process that shares
  // it): the pipe is full before the batch starts, and drained only once the writer waits.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int read_end = ends[0];
  int write_end = ends[1];
  ASSERT_EQ(::fcntl(write_end, F_SETFL, O_NONBLOCK), 0);
  (void)::fcntl(write_end, F_SETPIPE_SZ, 4096);  // the smallest pipe: many waits per batch
  std::string expected;
  const std::string filler(512, 'x');
  while (::write(write_end, filler.data(), filler.size()) > 0) expected += filler;
  ASSERT_EQ(errno, EAGAIN);

  const std::vector<Event> batch = numbered_creates(700);
  varnel_program::render_batch(expected, batch, true);
  std::atomic<pid_t> writer_tid{0};
  bool written = false;
  std::thread writer([&] {
    writer_tid = varnel_testing::current_thread_id();
    written = varnel_program::write_batch(write_end, batch, true);
    ::close(write_end);
  });
  while (writer_tid.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(varnel_testing::wait_until_sleeping(writer_tid.load(), std::chrono::seconds(30)))
      << "the writer gave up instead of waiting for room";

  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(read_end, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  writer.join();
  ::close(read_end);
  EXPECT_TRUE(written);
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << "lines lost, doubled or torn";
}

struct BrokenOutput {
  const char* name;
  std::function<int()> open;  // the descriptor to write to, or -1
};

TEST(BatchOutput, AnOutputThatFailsForGoodIsReportedAsAFailure) {
  // A closed pipe is reported by its write, not by a signal that ends the process.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<BrokenOutput> cases = {
      {"a full device", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }},
      {"a pipe without a reader",
       [] {
         int ends[2];
         if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
         ::close(ends[0]);
         return ends[1];
       }},
      {"a non-blocking pipe without a reader",
       [] {
         int ends[2];
         if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
         ::close(ends[0]);
         return ends[1];
       }},
  };
  const std::vector<Event> batch = numbered_creates(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = c.open();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(varnel_program::write_batch(fd, batch, false));
    ::close(fd);
  }
}

}  // namespace
