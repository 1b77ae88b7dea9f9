// How long one recursive watch of a large tree takes, against `inotifywait -r` on the same tree
// in the same run, and how much resident memory the watch costs per directory.
//
//   inotify_watch_bench [--tree DIR] [--dirs N] [--files N] [--rounds N]
//                       [--contenders both|ours|inotifywait] [--burst N]
//
// With --burst N, one more watch counts what it reports during its start-up (goal: nothing) and
// then N empty files are created round-robin over every directory as fast as this process can;
// it reports how many of them the watcher lost and how many Rescan events it gave.
//
// The tree is generated once (DIR/.complete marks a finished one) and reused by later runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/inotify.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  fs::path tree = fs::temp_directory_path() / "ostrel-bench-tree";
  std::size_t dirs = 20000;
  std::size_t files = 200000;
  int rounds = 3;
  // "both", or "ours" / "inotifywait" alone (for profiling one of them).
  std::string contenders = "both";
  std::size_t burst = 0;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--tree") options.tree = value;
    else if (name == "--dirs") options.dirs = std::stoul(value);
    else if (name == "--files") options.files = std::stoul(value);
    else if (name == "--rounds") options.rounds = std::stoi(value);
    else if (name == "--contenders") options.contenders = value;
    else if (name == "--burst") options.burst = std::stoul(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      std::exit(2);
    }
  }
  return options;
}

void touch(const fs::path& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// "d12" and the like. Appending avoids a false -Wrestrict warning of g++ 12 on `"d" + text`.
std::string numbered(char prefix, std::size_t number) {
  std::string name(1, prefix);
  name += std::to_string(number);
  return name;
}

// `dirs` directories in two levels (100 at the top, the rest spread below them) and `files`
// empty files spread evenly over all directories.
void generate_tree(const Options& options) {
  fs::path marker = options.tree / ".complete";
  if (fs::exists(marker)) return;
  std::fprintf(stderr, "generating %zu directories and %zu files in %s\n", options.dirs,
               options.files, options.tree.c_str());
  fs::remove_all(options.tree);
  std::vector<fs::path> all;
  const std::size_t top = std::min<std::size_t>(100, options.dirs);
  for (std::size_t t = 0; t < top; ++t) all.push_back(options.tree / numbered('d', t));
  for (std::size_t i = top; i < options.dirs; ++i) {
    all.push_back(all[i % top] / numbered('s', i));
  }
  for (const fs::path& dir : all) fs::create_directories(dir);
  for (std::size_t i = 0; i < options.files; ++i) {
    touch(all[i % all.size()] / numbered('f', i));
  }
  touch(marker);
}

std::size_t resident_kib(pid_t pid) {
  std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::size_t kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

std::size_t open_inotify_instances() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) == "anon_inode:inotify") ++count;
  }
  return count;
}

double cpu_seconds(const rusage& usage) {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return cpu_seconds(usage);
}

struct Measurement {
  double seconds = 0;
  // User and system time, which a loaded machine distorts less than elapsed time.
  double cpu_seconds = 0;
  std::size_t watched_dirs = 0;
  std::size_t resident_delta_kib = 0;
};

Measurement measure_ours(const fs::path& root) {
  std::size_t instances = open_inotify_instances();
  std::size_t rss_before = resident_kib(::getpid());
  double cpu_before = own_cpu_seconds();
  auto start = Clock::now();
  auto watcher = ostrel::INotifyWatcher::create(ostrel::EventHandler());
  if (!watcher) {
    std::fprintf(stderr, "create: %s\n", watcher.error().display().c_str());
    std::exit(1);
  }
  if (auto watched = (*watcher)->watch(root, ostrel::RecursiveMode::Recursive); !watched) {
    std::fprintf(stderr, "watch: %s\n", watched.error().display().c_str());
    std::exit(1);
  }
  Measurement measurement;
  measurement.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  measurement.cpu_seconds = own_cpu_seconds() - cpu_before;
  auto counts = (*watcher)->watch_counts();
  measurement.watched_dirs = counts ? counts->watches : 0;
  std::size_t rss_after = resident_kib(::getpid());
  measurement.resident_delta_kib = rss_after > rss_before ? rss_after - rss_before : 0;
  watcher->reset();
  // The loop closes the instance on its own thread; the next round must not overlap with it.
  while (open_inotify_instances() > instances) std::this_thread::sleep_for(10ms);
  return measurement;
}

// Starts `inotifywait -r -m root` and waits for "Watches established." on its standard error.
Measurement measure_inotifywait(const fs::path& root) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    ::execlp("inotifywait", "inotifywait", "-r", "-m", root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string seen;
  char buffer[512];
  bool established = false;
  while (!established) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    established = seen.find("Watches established.") != std::string::npos;
  }
  Measurement measurement;
  measurement.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  measurement.resident_delta_kib = resident_kib(child);
  ::kill(child, SIGTERM);
  rusage usage{};
  ::wait4(child, nullptr, 0, &usage);
  measurement.cpu_seconds = cpu_seconds(usage);
  ::close(pipe_fds[0]);
  if (!established) {
    std::fprintf(stderr, "inotifywait did not establish its watches:\n%s\n", seen.c_str());
    std::exit(1);
  }
  return measurement;
}

// What the watcher's handler saw. Updated on the loop thread, read by the main thread.
struct BurstCounts {
  std::atomic<std::size_t> results{0};
  std::atomic<std::size_t> burst_creates{0};
  std::atomic<std::size_t> rescans{0};
  // While set, the handler waits at its next result: the kernel queue fills meanwhile.
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
};

// Every directory of the tree, the root included.
std::vector<fs::path> directories_of(const fs::path& root) {
  std::vector<fs::path> dirs{root};
  // Links are not followed: a directory reached through one is already in the list.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_symlink() && entry.is_directory()) dirs.push_back(entry.path());
  }
  return dirs;
}

void run_burst(const Options& options) {
  std::vector<fs::path> dirs = directories_of(options.tree);
  auto counts = std::make_shared<BurstCounts>();
  auto watcher = ostrel::INotifyWatcher::create(ostrel::EventHandler([counts](ostrel::EventResult result) {
    while (counts->hold.load()) {
      counts->held.store(true);
      std::this_thread::sleep_for(1ms);
    }
    counts->results.fetch_add(1, std::memory_order_relaxed);
    if (!result) return;
    if (result->flag() == ostrel_types::Flag::Rescan) counts->rescans.fetch_add(1);
    if (result->kind.is<ostrel_types::EventKind::Create>() && !result->paths.empty() &&
        result->paths.front().filename().native().starts_with("burst")) {
      counts->burst_creates.fetch_add(1, std::memory_order_relaxed);
    }
  }));
  if (!watcher || !(*watcher)->watch(options.tree, ostrel::RecursiveMode::Recursive)) {
    std::fprintf(stderr, "burst: cannot watch %s\n", options.tree.c_str());
    std::exit(1);
  }
  // The start-up's own events (if any) are in by the time a marker's event arrives.
  fs::path marker = options.tree / ".burst-marker";
  touch(marker);
  auto wait_quiet = [&] {
    std::size_t last = counts->results.load();
    for (;;) {
      std::this_thread::sleep_for(500ms);
      std::size_t now = counts->results.load();
      if (now == last) return;
      last = now;
    }
  };
  wait_quiet();
  std::size_t startup_results = counts->results.load();
  std::printf("burst: %zu directories watched, %zu results during start-up and one marker "
              "(goal: 2, the marker's create and close)\n",
              dirs.size(), startup_results);

  // The loop thread's own rate: a queue filled while the handler waits, then read at once.
  // Two events per file (created, closed after writing): below the kernel's default queue of
  // 16,384 events.
  const std::size_t queued = 7000;
  counts->hold.store(true);
  touch(options.tree / "burst-held");
  while (!counts->held.load()) std::this_thread::sleep_for(1ms);
  for (std::size_t i = 0; i < queued; ++i) touch(dirs[i % dirs.size()] / ("burst-q" + std::to_string(i)));
  std::size_t before = counts->burst_creates.load();
  auto released = Clock::now();
  counts->hold.store(false);
  const auto give_up = released + 30s;
  while (counts->burst_creates.load() < before + queued && Clock::now() < give_up) {
    std::this_thread::yield();
  }
  double drain_seconds = std::chrono::duration<double>(Clock::now() - released).count();
  std::printf("drain: %zu queued files (%zu kernel events) delivered in %.4f s: %.0f kernel events "
              "per second on the loop thread (%zu Rescan)\n",
              queued, 2 * queued, drain_seconds, 2.0 * static_cast<double>(queued) / drain_seconds,
              counts->rescans.load());
  for (std::size_t i = 0; i < queued; ++i) fs::remove(dirs[i % dirs.size()] / ("burst-q" + std::to_string(i)));
  fs::remove(options.tree / "burst-held");
  wait_quiet();
  counts->burst_creates.store(0);

  auto start = Clock::now();
  for (std::size_t i = 0; i < options.burst; ++i) {
    touch(dirs[i % dirs.size()] / ("burst" + std::to_string(i)));
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  wait_quiet();
  std::size_t seen = counts->burst_creates.load();
  std::printf("burst: %zu files in %.3f s (%.0f per second): %zu reported, %zu lost, %zu Rescan\n",
              options.burst, seconds, static_cast<double>(options.burst) / seconds, seen,
              options.burst - std::min(seen, options.burst), counts->rescans.load());
  watcher->reset();
  for (std::size_t i = 0; i < options.burst; ++i) {
    fs::remove(dirs[i % dirs.size()] / ("burst" + std::to_string(i)));
  }
  fs::remove(marker);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  generate_tree(options);
  const bool run_ours = options.contenders != "inotifywait";
  const bool run_theirs = options.contenders != "ours";

  // Both contenders find the directory entries cached.
  std::size_t entries = 1;  // the root
  for (auto it = fs::recursive_directory_iterator(options.tree);
       it != fs::recursive_directory_iterator(); ++it) {
    ++entries;
  }
  std::printf("tree: %s (%zu entries)\n", options.tree.c_str(), entries);

  std::vector<double> ours, theirs, ours_cpu, theirs_cpu, ratios;
  // Memory is read in the first round only: later rounds reuse the heap the first one grew.
  std::optional<Measurement> first_ours;
  Measurement last_theirs;
  for (int round = 0; round < options.rounds; ++round) {
    Measurement mine;
    // Alternating who goes first spreads the effect of caches and of other load evenly.
    const bool ours_first = round % 2 == 0;
    if (run_ours && ours_first) mine = measure_ours(options.tree);
    if (run_theirs) last_theirs = measure_inotifywait(options.tree);
    if (run_ours && !ours_first) mine = measure_ours(options.tree);
    if (run_ours && !first_ours) first_ours = mine;
    ours.push_back(mine.seconds);
    theirs.push_back(last_theirs.seconds);
    ours_cpu.push_back(mine.cpu_seconds);
    theirs_cpu.push_back(last_theirs.cpu_seconds);
    if (run_ours && run_theirs) ratios.push_back(mine.seconds / last_theirs.seconds);
    std::printf("round %d: INotifyWatcher %.3f s (cpu %.3f s), inotifywait -r %.3f s (cpu %.3f s)\n",
                round + 1, mine.seconds, mine.cpu_seconds, last_theirs.seconds,
                last_theirs.cpu_seconds);
  }
  std::printf("median: INotifyWatcher %.3f s, inotifywait -r %.3f s\n", median(ours),
              median(theirs));
  if (!ratios.empty()) {
    std::printf("median of the rounds' ratios: %.2f (goal <= 0.50)\n", median(ratios));
    std::printf("median cpu: INotifyWatcher %.3f s, inotifywait -r %.3f s, ratio %.2f\n",
                median(ours_cpu), median(theirs_cpu), median(ours_cpu) / median(theirs_cpu));
  }
  if (first_ours && first_ours->watched_dirs > 0) {
    const double dirs = static_cast<double>(first_ours->watched_dirs);
    std::printf("watched directories: %zu\n", first_ours->watched_dirs);
    std::printf("resident memory growth of the watching process (first watch): %zu KiB, %.0f "
                "bytes per directory\n",
                first_ours->resident_delta_kib,
                1024.0 * static_cast<double>(first_ours->resident_delta_kib) / dirs);
    if (run_theirs) {
      std::printf("inotifywait resident memory: %zu KiB, %.0f bytes per directory\n",
                  last_theirs.resident_delta_kib,
                  1024.0 * static_cast<double>(last_theirs.resident_delta_kib) / dirs);
    }
  }
  if (options.burst > 0) run_burst(options);
  return 0;
}
