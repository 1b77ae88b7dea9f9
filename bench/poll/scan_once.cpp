// One poll scan of a tree, timed in the process: the first snapshot that `watch` builds, then
// rescans of the unchanged tree. For run_rescan_bench.sh, which times the floor loop
// (floor_scan.c) and `find -L` beside it.
//
//   ostrel_poll_scan_once ROOT [RESCANS [compare-contents]]
// prints "initial <wall ms> <cpu ms> <paths>", then "rescan <wall ms> <cpu ms>" per rescan.
// With compare-contents every regular file's contents are hashed too.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "poll/data/data_builder.hpp"
#include "poll/data/watch_data.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// User and system time of this process so far.
double cpu_ms() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = cpu_ms();
  double wall_ms() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - wall).count();
  }
  double cpu_used_ms() const { return cpu_ms() - cpu; }
};

}  // namespace

int main(int argc, char** argv) {
  bool compare_contents = argc == 4 && std::string_view(argv[3]) == "compare-contents";
  if (argc < 2 || argc > 4 || (argc == 4 && !compare_contents)) {
    std::fprintf(stderr, "usage: ostrel_poll_scan_once ROOT [RESCANS [compare-contents]]\n");
    return 2;
  }
  int rescans = argc >= 3 ? std::atoi(argv[2]) : 1;
  std::size_t errors = 0;
  ostrel::EventHandler handler([&errors](ostrel::EventResult result) { errors += !result; });
  ostrel::poll::data::DataBuilder builder(std::move(handler), std::nullopt, compare_contents);
  Stopwatch initial;
  builder.begin_pass();
  std::optional<ostrel::poll::data::WatchData> watch =
      builder.build_watch_data(argv[1], /*is_recursive=*/true);
  double initial_wall = initial.wall_ms();
  double initial_cpu = initial.cpu_used_ms();
  if (!watch) return 1;
  std::printf("initial %.1f %.1f %zu\n", initial_wall, initial_cpu, watch->path_count());
  for (int i = 0; i < rescans; ++i) {
    Stopwatch rescan;
    builder.begin_pass();
    watch->rescan(builder);
    double wall = rescan.wall_ms();
    std::printf("rescan %.1f %.1f\n", wall, rescan.cpu_used_ms());
  }
  if (errors != 0) std::fprintf(stderr, "%zu errors reported\n", errors);
  return 0;
}
