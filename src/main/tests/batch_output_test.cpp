#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "batch_output.hpp"
#include "ostrel_types/kind.hpp"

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
  varnel_program::write_batch(fileno(file), batch, quitting);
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

}  // namespace
