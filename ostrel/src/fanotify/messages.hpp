#pragma once
// What callers send to the fanotify loop. Each request carries the sender its reply goes back on.
#include <filesystem>
#include <variant>

#include "ostrel/channel.hpp"
#include "ostrel/error.hpp"
#include "ostrel/watcher.hpp"
#include "varnel_util/expected.hpp"

namespace ostrel::fanotify {

using UnitReply = Sender<varnel_util::Expected<void, Error>>;

struct AddRoot {
  std::filesystem::path path;  // absolute
  RecursiveMode mode;
  UnitReply reply;
};
struct RemoveRoot {
  std::filesystem::path path;  // absolute
  UnitReply reply;
};
struct Shutdown {};

using LoopMessage = std::variant<AddRoot, RemoveRoot, Shutdown>;

}  // namespace ostrel::fanotify
