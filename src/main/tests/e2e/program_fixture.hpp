#pragma once
// What the end-to-end suites share: a scratch layout with the program's own run directory, probe
// files that show a directory is watched, and waits for the lines the program prints.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "expected_lines.hpp"
#include "program_harness.hpp"

namespace varnel_e2e {

namespace fs = std::filesystem;

// Probe files show that a directory is watched; their lines are left out of the comparisons.
inline constexpr std::string_view kProbePrefix = "probe-";

inline bool mentions_probe(const std::string& line) {
  return line.find(std::string("/") + std::string(kProbePrefix)) != std::string::npos;
}

// The watcher lists every directory it starts watching, and the kernel reports that listing as a
// read of the directory. When exactly that happens depends on timing, so such lines are left out
// of the comparisons, as are the probes' lines.
inline bool is_incidental(const std::string& line) {
  const bool directory_read = line.find("FileEventKind(Access(Read))") != std::string::npos &&
                              line.find("file_type: Some(Dir) }]") != std::string::npos;
  return directory_read || mentions_probe(line);
}

inline std::vector<std::string> without_incidental(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
               [](const std::string& line) { return !is_incidental(line); });
  return kept;
}

// Creates a file (or truncates it) and closes it; `content` is written when not empty.
inline void write_file(const fs::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << "open " << path;
  if (!content.empty()) {
    ASSERT_EQ(::write(fd, content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
  }
  ASSERT_EQ(::close(fd), 0);
}

class ProgramTest : public ::testing::Test {
 protected:
  // The program runs in a directory of its own, apart from the watched ones, so that an empty
  // or relative line in the path list never overlaps a watched tree.
  ProgramTest() : run_dir_(scratch_ / "run"), watched_(scratch_ / "w") {
    fs::create_directories(run_dir_);
    fs::create_directories(watched_);
  }

  void write_paths(std::string_view bytes) {
    std::ofstream(run_dir_ / "paths.txt", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  RunningProgram& start(const std::vector<std::string>& wrapper = {}) {
    program_ = std::make_unique<RunningProgram>(VARNEL_BINARY, run_dir_, wrapper);
    return *program_;
  }

  Clock::time_point deadline() const { return Clock::now() + kPatience; }

  // Creates fresh probe files in `dir` until the program reports one of them. A file created
  // before the watch exists is never reported, so this waits for the watch, not for a time.
  // `listed_as`: the directory as the path list names it, when not as `dir`.
  ::testing::AssertionResult wait_until_watching(const fs::path& dir, const fs::path& listed_as = {}) {
    // The quoted probe path without its closing quote: `"<dir>/probe-`.
    const std::string probe_marker =
        '"' + ((listed_as.empty() ? dir : listed_as) / std::string(kProbePrefix)).native();
    const auto give_up = deadline();
    for (int attempt = 0; Clock::now() < give_up; ++attempt) {
      write_file(dir / (std::string(kProbePrefix) + std::to_string(attempt)), "");
      auto seen = program_->wait_for_line(
          [&](const std::string& line) {
            return line.find(probe_marker) != std::string::npos;
          },
          std::min(give_up, Clock::now() + std::chrono::milliseconds(250)));
      if (seen) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no event for probes in " << dir;
  }

  ::testing::AssertionResult wait_for(const std::string& line) {
    if (program_->wait_for_exact_line(line, deadline())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "never printed: " << line << "\nprinted so far:\n"
                                         << joined(program_->lines());
  }

  // Ends the run with SIGTERM and returns every printed line but the incidental ones.
  std::vector<std::string> terminate_and_collect() {
    EXPECT_TRUE(program_->wait_until_catching(handled_signals(), deadline()));
    program_->send_signal(SIGTERM);
    auto status = program_->wait_for_exit(deadline());
    EXPECT_TRUE(status.has_value()) << "the program did not end after SIGTERM";
    if (status) {
      EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
    }
    return without_incidental(program_->lines());
  }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "  " + line + "\n";
    return out;
  }

  TempDir scratch_;
  fs::path run_dir_;
  fs::path watched_;
  std::unique_ptr<RunningProgram> program_;
};

inline const std::string kTerminateLine = signal_event_line("Os", "Terminate");

}  // namespace varnel_e2e
