#pragma once
// The record handed to the action handler once per batch, and handed back by it.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "varnel/action/quit.hpp"
#include "varnel/id.hpp"
#include "varnel_events/event.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_signals/signal.hpp"
#include "varnel_supervisor/job/job.hpp"

namespace varnel {

// A batch shared read-only between the worker, the handler and whatever the handler hands it to.
using Batch = std::shared_ptr<const std::vector<varnel_events::Event>>;
using JobMap = std::unordered_map<Id, varnel_supervisor::Job>;
// A job the handler started, with the task that supervises it.
using NewJob = std::pair<varnel_supervisor::Job, varnel_rt::JoinHandle<void>>;
using NewJobMap = std::unordered_map<Id, NewJob>;

class Handler {
 public:
  Handler(Batch events, JobMap extant);

  // The batch, in collection order; never empty when the worker calls the handler.
  Batch events;
  // A copy of the jobs the worker knows; changes to it are ignored.
  JobMap extant;
  // Jobs started during this call; the worker takes them over afterwards.
  NewJobMap new_jobs;
  // The quit request; absent when the handler is called.
  std::optional<QuitManner> quit_request;

  // Requests QuitManner::Abort, replacing any earlier request.
  void quit();
  // Every signal the batch carries: events in batch order, tags in tag order.
  std::vector<varnel_signals::Signal> signals() const;
};

// Handler { events: [...], extant: {...}, new: [Id { .. }, ...], quit: None }
void render_debug(std::string& out, const Handler& handler);

}  // namespace varnel
