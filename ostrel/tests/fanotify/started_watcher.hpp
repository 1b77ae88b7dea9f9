#pragma once
// A fanotify watcher on one root for the tests that need the kernel, or the reason the kernel
// refused it here (the group and the filesystem mark need CAP_SYS_ADMIN): the test then skips.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ostrel/fanotify.hpp"

namespace ostrel_test {

inline std::optional<std::string> start_fanotify(ostrel::EventHandler handler,
                                                 const std::filesystem::path& root,
                                                 std::unique_ptr<ostrel::FanotifyWatcher>& watcher) {
  auto created = ostrel::FanotifyWatcher::create(std::move(handler));
  if (!created) return "fanotify_init refused here: " + created.error().display();
  watcher = std::move(*created);
  if (auto marked = watcher->watch(root, ostrel::RecursiveMode::Recursive); !marked) {
    return "the filesystem mark was refused here: " + marked.error().display();
  }
  return std::nullopt;
}

}  // namespace ostrel_test
