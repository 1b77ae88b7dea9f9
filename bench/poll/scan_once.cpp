// One poll scan of a tree, timed in the process: the first snapshot that `watch` builds, then
// rescans of the unchanged tree. For run_rescan_bench.sh, which times the floor loop
// (floor_scan.c) and `find -L` beside it.
//
//   ostrel_poll_scan_once ROOT [RESCANS]   prints "initial <ms> <paths>" and "rescan <ms>" lines
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "poll/data/data_builder.hpp"
#include "poll/data/watch_data.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: ostrel_poll_scan_once ROOT [RESCANS]\n");
    return 2;
  }
  int rescans = argc == 3 ? std::atoi(argv[2]) : 1;
  std::size_t errors = 0;
  ostrel::EventHandler handler([&errors](ostrel::EventResult result) { errors += !result; });
  ostrel::poll::data::DataBuilder builder(std::move(handler), std::nullopt,
                                          /*compare_contents=*/false);
  auto start = Clock::now();
  builder.update_timestamp();
  std::optional<ostrel::poll::data::WatchData> watch =
      builder.build_watch_data(argv[1], /*is_recursive=*/true);
  double initial_ms = ms_since(start);
  if (!watch) return 1;
  std::printf("initial %.1f %zu\n", initial_ms, watch->path_count());
  for (int i = 0; i < rescans; ++i) {
    start = Clock::now();
    builder.update_timestamp();
    watch->rescan(builder);
    std::printf("rescan %.1f\n", ms_since(start));
  }
  if (errors != 0) std::fprintf(stderr, "%zu errors reported\n", errors);
  return 0;
}
