// One poll rescan of a large tree, timed beside `find -L ROOT -printf ''` of the same tree.
//
//   ostrel_poll_rescan_bench [--tree=DIR] [--dirs=20000] [--files=200000] [benchmark flags]
//
// Without --tree a tree of --dirs directories and --files empty files is built in a temporary
// directory and removed at the end. Both measurements walk a warm cache. At the end the ratio
// of the two median times is printed: rescan / find.
#include <benchmark/benchmark.h>
#include <spawn.h>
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

void run_find(const fs::path& root) {
  std::string path = root.string();
  char find[] = "find";
  char follow[] = "-L";
  char printf_flag[] = "-printf";
  char empty[] = "";
  char* argv[] = {find, follow, path.data(), printf_flag, empty, nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "find", nullptr, nullptr, argv, environ) != 0) {
    throw std::runtime_error("cannot start find");
  }
  int status = 0;
  // A signal may interrupt the wait; the child must still be reaped.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for find");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("find failed");
}

void BM_PollRescan(benchmark::State& state) {
  DataBuilder builder(ostrel::EventHandler(), std::nullopt, /*compare_contents=*/false);
  std::optional<WatchData> watch = builder.build_watch_data(g_tree, /*is_recursive=*/true);
  if (!watch) {
    state.SkipWithError("cannot read the tree");
    return;
  }
  for (auto _ : state) {
    builder.update_timestamp();
    watch->rescan(builder);
  }
  state.counters["paths"] = static_cast<double>(watch->all_path_data().size());
}

void BM_FindFollowLinks(benchmark::State& state) {
  for (auto _ : state) run_find(g_tree);
}

// Keeps the median real time of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> medians;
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

int main(int argc, char** argv) {
  std::size_t dirs = 20000;
  std::size_t files = 200000;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--tree=")) {
      g_tree = std::string(arg.substr(7));
    } else if (auto value = number_flag(arg, "--dirs=")) {
      dirs = *value;
    } else if (auto value = number_flag(arg, "--files=")) {
      files = *value;
    } else {
      rest.push_back(argv[i]);
    }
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

  auto rescan = reporter.medians.find("BM_PollRescan");
  auto find = reporter.medians.find("BM_FindFollowLinks");
  if (rescan != reporter.medians.end() && find != reporter.medians.end()) {
    std::printf("rescan / find -L (median real time): %.3f ms / %.3f ms = %.2f\n", rescan->second,
                find->second, rescan->second / find->second);
  }
  if (own_tree) fs::remove_all(g_tree);
  return 0;
}
