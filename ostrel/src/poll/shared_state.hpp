#pragma once
// The state that the watcher handle and its polling thread share. Whoever needs both locks
// takes `SharedWatches` first, then `SharedBuilder`, so the two can never deadlock.
#include <filesystem>
#include <map>

#include "poll/data/data_builder.hpp"
#include "poll/data/watch_data.hpp"
#include "poll/guarded.hpp"
#include "poll/watch_key.hpp"

namespace ostrel::poll {

// Keyed by the root as given, compared component by component; passes visit the watches in
// this order.
using WatchMap = std::map<std::filesystem::path, data::WatchData, ComponentLess>;

struct SharedWatches : Guarded<WatchMap> {
  using Guarded::Guarded;
};

struct SharedBuilder : Guarded<data::DataBuilder> {
  using Guarded::Guarded;
};

}  // namespace ostrel::poll
