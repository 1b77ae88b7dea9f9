#pragma once
// What callers send to the event loop. Each request carries the sender its reply goes back on.
#include <filesystem>
#include <variant>

#include "ostrel/channel.hpp"
#include "ostrel/config.hpp"
#include "ostrel/error.hpp"
#include "ostrel/inotify.hpp"
#include "ostrel/watcher.hpp"
#include "varnel_util/expected.hpp"

namespace ostrel::inotify {

using UnitReply = Sender<varnel_util::Expected<void, Error>>;

struct AddWatch {
  std::filesystem::path path;  // absolute
  RecursiveMode mode;
  UnitReply reply;
};
struct RemoveWatch {
  std::filesystem::path path;  // absolute
  UnitReply reply;
};
struct Shutdown {};
struct Configure {
  Config config;
  Sender<varnel_util::Expected<bool, Error>> reply;
};
// Asks for the sizes of the loop's bookkeeping.
struct CountWatches {
  Sender<INotifyWatchCounts> reply;
};

using EventLoopMsg = std::variant<AddWatch, RemoveWatch, Shutdown, Configure, CountWatches>;

}  // namespace ostrel::inotify
