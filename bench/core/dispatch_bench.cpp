// Events per second from a producer on a plain thread (try_send, as the filesystem backend's
// thread does) through batching and filtering to the action handler, for a few throttle windows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "action/worker.hpp"
#include "varnel/config.hpp"
#include "varnel_rt/mpsc.hpp"
#include "varnel_rt/priority_queue.hpp"
#include "varnel_rt/runtime.hpp"

namespace {

using varnel_events::Event;
using varnel_events::Priority;

constexpr std::size_t kEvents = 50000;

Event file_event(std::size_t index) {
  Event event;
  event.tags.push_back(varnel_events::Tag::source(varnel_events::Source::Filesystem));
  event.tags.push_back(
      varnel_events::Tag::path("/watched/dir/file-" + std::to_string(index), varnel_events::FileType::File));
  return event;
}

// Offers every event without waiting; a full queue makes the producer retry, where the real
// backend would drop the event and report it.
void produce(varnel::EventSender sender) {
  for (std::size_t i = 0; i < kEvents; ++i) {
    while (!sender.try_send(file_event(i), Priority::Normal)) std::this_thread::yield();
  }
}

void BM_CollectAndDispatch(benchmark::State& state) {
  const auto throttle = std::chrono::microseconds(state.range(0));
  varnel_rt::Runtime runtime(2);
  std::size_t total_events = 0;
  std::size_t total_batches = 0;
  for (auto _ : state) {
    auto config = std::make_shared<varnel::Config>();
    config->throttle.replace(throttle);
    auto delivered = std::make_shared<std::atomic<std::size_t>>(0);
    auto batches = std::make_shared<std::atomic<std::size_t>>(0);
    config->on_action([delivered, batches](varnel::Handler handler) {
      batches->fetch_add(1);
      if (delivered->fetch_add(handler.events->size()) + handler.events->size() >= kEvents) handler.quit();
      return handler;
    });
    auto [events_in, events_out] = varnel_rt::priority::bounded<Event, Priority>(4096);
    auto [errors_in, errors_out] = varnel_rt::mpsc::bounded<varnel::RuntimeError>(64);
    auto worker = runtime.spawn(varnel::action_worker(config, errors_in, std::move(events_out)));
    std::thread producer(produce, events_in);
    producer.join();
    auto ended = runtime.block_on(worker.join());
    if (!ended || !ended->has_value() || delivered->load() != kEvents) {
      state.SkipWithError("events were lost or the worker failed");
      break;
    }
    total_events += kEvents;
    total_batches += batches->load();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(total_events));
  state.counters["events_per_batch"] =
      total_batches ? static_cast<double>(total_events) / static_cast<double>(total_batches) : 0.0;
}

BENCHMARK(BM_CollectAndDispatch)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
