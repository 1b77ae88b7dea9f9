// Cost of the program's output: one filesystem event line, and quoting paths with escapes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "batch_output.hpp"
#include "ostrel_types/kind.hpp"
#include "varnel_text/escape.hpp"

namespace {

namespace ot = ostrel_types;
using varnel_events::Event;
using varnel_events::Tag;

// Holds a source, a kind and a path tag with a known file type, and no metadata, so the benchmark
// renders the tags of one file change.
Event typical_event() {
  Event event;
  event.tags = {Tag::source(varnel_events::Source::Filesystem),
                Tag::file_event_kind(ot::EventKind::modify(ot::ModifyKind::data(ot::DataChange::Any))),
                Tag::path("/home/user/projects/varnel/build/lib/src/action/worker.cpp.o",
                          varnel_events::FileType::File)};
  return event;
}

// The batch is built before the loop, so only rendering is timed. Each iteration starts from an
// empty string, so the string's growth is part of the cost.
void EventLine(benchmark::State& state) {
  const std::vector<Event> batch = {typical_event()};
  for (auto _ : state) {
    std::string line;
    varnel_program::render_batch(line, batch, false);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EventLine);

void PathWithEscapes(benchmark::State& state) {
  // Mixes quotes of both kinds, a tab, the byte 0xFF, which is never valid in UTF-8, a two-byte
  // letter, and an e followed by a combining accent.
  const std::string path = "/srv/share/it's a \"quoted\"\tname \xff caf\xc3\xa9 e\xcc\x81.txt";
  for (auto _ : state) {
    std::string out;
    out.reserve(path.size() * 2);
    varnel_text::append_quoted_path(out, path);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PathWithEscapes);

void AsciiPath(benchmark::State& state) {
  const std::string path = "/home/user/projects/varnel/build/lib/src/action/worker.cpp.o";
  for (auto _ : state) {
    std::string out;
    // Room for the path and its two quotes, as nothing here needs an escape.
    out.reserve(path.size() + 2);
    varnel_text::append_quoted_path(out, path);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AsciiPath);

}  // namespace

BENCHMARK_MAIN();
