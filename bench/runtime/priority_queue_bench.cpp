// Events per second through the bounded priority queue: N producers on plain threads offer items
// with try_send (retrying while the queue is full, as a backend thread would drop and report
// instead), one task consumes them with recv_until, as the event collector does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "varnel_rt/priority_queue.hpp"
#include "varnel_rt/runtime.hpp"

namespace {

using varnel_rt::Clock;
using varnel_rt::Task;

Task<std::size_t> consume(varnel_rt::PriorityReceiver<std::size_t, int> receiver) {
  std::size_t received = 0;
  for (;;) {
    auto result = co_await receiver.recv_until(Clock::now() + std::chrono::milliseconds(50));
    if (result.is_closed()) co_return received;
    if (result.is_item()) ++received;
  }
}

void produce(varnel_rt::PrioritySender<std::size_t, int> sender, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    while (!sender.try_send(i, static_cast<int>(i % 4))) std::this_thread::yield();
  }
}

void BM_PriorityQueueForeignProducers(benchmark::State& state) {
  const auto producers = static_cast<std::size_t>(state.range(0));
  const std::size_t per_producer = 20000;
  const auto capacity = static_cast<std::size_t>(state.range(1));
  varnel_rt::Runtime runtime(2);
  std::size_t total = 0;
  for (auto _ : state) {
    auto [sender, receiver] = varnel_rt::priority::bounded<std::size_t, int>(capacity);
    auto consumer = runtime.spawn(consume(std::move(receiver)));
    std::vector<std::thread> threads;
    for (std::size_t p = 0; p < producers; ++p) threads.emplace_back(produce, sender, per_producer);
    { auto last = std::move(sender); }
    for (auto& thread : threads) thread.join();
    auto received = runtime.block_on(consumer.join());
    if (!received || *received != producers * per_producer) state.SkipWithError("items were lost");
    total += producers * per_producer;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
}

BENCHMARK(BM_PriorityQueueForeignProducers)
    ->ArgsProduct({{1, 2, 4}, {64, 4096}})
    ->ArgNames({"producers", "capacity"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
