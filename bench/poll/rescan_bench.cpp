// One poll rescan of a large tree, timed beside `find -L ROOT -printf ''` of the same tree.
//
// That find reads each directory and stats directories and links only: the listing's entry
// types tell it the rest. A rescan must read every entry's modification time, so the tree is
// also timed with `find -L ROOT -mtime +0 -printf ''`, which stats every entry as well.
//
//   ostrel_poll_rescan_bench [--tree=DIR] [--dirs=20000] [--files=200000] [benchmark flags]
//   ostrel_poll_rescan_bench --make-tree=DIR [--dirs=..] [--files=..]
//
// Without --tree a tree of --dirs directories and --files empty files is built in a temporary
// directory and removed at the end; --make-tree only builds one (to reuse with --tree). Both measurements walk a warm cache. At the end the ratio
// of the two median times is printed: rescan / find.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "poll/data/data_builder.hpp"
#include "poll/data/watch_data.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ostrel::poll::data::DataBuilder;
using ostrel::poll::data::WatchData;

fs::path g_tree;

// Directories spread over 20 top-level directories; files spread evenly over all directories.
void make_tree(const fs::path& root, std::size_t dirs, std::size_t files) {
  const std::size_t top = std::min<std::size_t>(dirs, 20);
  std::vector<fs::path> all;
  all.reserve(dirs);
  for (std::size_t i = 0; i < top; ++i) all.push_back(root / ("d" + std::to_string(i)));
  for (std::size_t i = top; i < dirs; ++i) {
    all.push_back(all[i % top] / ("s" + std::to_string(i)));
  }
  for (const fs::path& dir : all) fs::create_directories(dir);
  for (std::size_t i = 0; i < files; ++i) {
    std::ofstream(all[i % all.size()] / ("f" + std::to_string(i)));
  }
}

// Runs `find -L ROOT [extra...] -printf ''` and returns the CPU time (user + system) it used,
// in milliseconds.
double run_find(const fs::path& root, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"find", "-L", root.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("-printf");
  args.push_back("");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "find", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start find");
  }
  int status = 0;
  struct rusage usage {};
  // A signal may interrupt the wait; the child must still be reaped.
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for find");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("find failed");
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_PollRescan(benchmark::State& state) {
  DataBuilder builder(ostrel::EventHandler(), std::nullopt, /*compare_contents=*/false);
  std::optional<WatchData> watch = builder.build_watch_data(g_tree, /*is_recursive=*/true);
  if (!watch) {
    state.SkipWithError("cannot read the tree");
    return;
  }
  for (auto _ : state) {
    builder.begin_pass();
    watch->rescan(builder);
  }
  state.counters["paths"] = static_cast<double>(watch->all_path_data().size());
}

// The benchmark's own CPU column shows only the waiting parent; find's CPU time is a counter.
void time_find(benchmark::State& state, const std::vector<std::string>& extra) {
  double child_cpu_ms = 0;
  for (auto _ : state) child_cpu_ms += run_find(g_tree, extra);
  state.counters["find_cpu_ms"] =
      benchmark::Counter(child_cpu_ms, benchmark::Counter::kAvgIterations);
}

void BM_FindFollowLinks(benchmark::State& state) { time_find(state, {}); }
void BM_FindFollowLinksStatEach(benchmark::State& state) { time_find(state, {"-mtime", "+0"}); }

// Keeps the medians of each benchmark for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Medians {
    double real_ms = 0;
    double cpu_ms = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      Medians& medians = by_name[run.run_name.function_name];
      medians.real_ms = run.GetAdjustedRealTime();
      auto child = run.counters.find("find_cpu_ms");
      medians.cpu_ms = child != run.counters.end() ? child->second.value : run.GetAdjustedCPUTime();
    }
  }
  std::map<std::string, Medians> by_name;
};

std::optional<std::size_t> number_flag(std::string_view arg, std::string_view name) {
  if (!arg.starts_with(name)) return std::nullopt;
  std::size_t value = 0;
  std::string_view digits = arg.substr(name.size());
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

BENCHMARK(BM_PollRescan)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_FindFollowLinks)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_FindFollowLinksStatEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

int main(int argc, char** argv) {
  std::size_t dirs = 20000;
  std::size_t files = 200000;
  std::optional<fs::path> make_only;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--make-tree=")) {
      make_only = std::string(arg.substr(12));
    } else if (arg.starts_with("--tree=")) {
      g_tree = std::string(arg.substr(7));
    } else if (auto value = number_flag(arg, "--dirs=")) {
      dirs = *value;
    } else if (auto value = number_flag(arg, "--files=")) {
      files = *value;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (make_only) {
    fs::create_directories(*make_only);
    make_tree(*make_only, dirs, files);
    return 0;
  }
  bool own_tree = g_tree.empty();
  if (own_tree) {
    std::string pattern = (fs::temp_directory_path() / "ostrel-poll-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    g_tree = pattern;
    std::fprintf(stderr, "building %zu directories and %zu files in %s\n", dirs, files,
                 g_tree.c_str());
    make_tree(g_tree, dirs, files);
  }
  run_find(g_tree);  // warms the cache for both measurements

  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto rescan = reporter.by_name.find("BM_PollRescan");
  if (rescan != reporter.by_name.end()) {
    const auto& [rescan_real, rescan_cpu] = rescan->second;
    for (const char* reference : {"BM_FindFollowLinks", "BM_FindFollowLinksStatEach"}) {
      auto find = reporter.by_name.find(reference);
      if (find == reporter.by_name.end()) continue;
      const auto& [find_real, find_cpu] = find->second;
      // On a shared machine the CPU ratio is the steadier of the two.
      std::printf("BM_PollRescan / %s: real %.0f ms / %.0f ms = %.2f, CPU %.0f ms / %.0f ms = %.2f\n",
                  reference, rescan_real, find_real, rescan_real / find_real, rescan_cpu,
                  find_cpu, rescan_cpu / find_cpu);
    }
  }
  if (own_tree) fs::remove_all(g_tree);
  return 0;
}
