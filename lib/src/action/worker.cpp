#include "action/worker.hpp"

#include <utility>
#include <vector>

#include "varnel/action/handler.hpp"
#include "action/throttle_collect.hpp"
#include "late_join_set.hpp"
#include "library_log_targets.hpp"
#include "varnel_log/log.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

// Runs the handler; an asynchronous return is awaited here, so no further batch is collected
// before it has completed.
varnel_rt::Task<Handler> run_handler(const Config& config, Handler record) {
  ActionReturn returned = config.action_handler.call(std::move(record));
  auto& value = returned.value();
  if (auto* sync = std::get_if<ActionReturn::Sync>(&value)) co_return std::move(sync->handler);
  auto& async = std::get<ActionReturn::Async>(value);
  Handler result = co_await std::move(async.task);
  co_return result;
}

// Tells one job to stop with the signal (that ticket is not awaited), then deletes it and waits
// until the deletion was carried out or the job is gone.
varnel_rt::Task<void> stop_job(varnel_supervisor::Job job, varnel_signals::Signal signal,
                               std::chrono::nanoseconds grace) {
  (void)job.stop_with_signal(signal, grace);
  const auto ticket = job.delete_job();
  co_await ticket.wait();
}

varnel_rt::Task<void> quit_gracefully(JobMap& jobs, LateJoinSet& jobtasks,
                                      const QuitManner::Graceful& graceful) {
  VARNEL_LOG(Debug, kActionWorkerLogTarget, "quitting worker gracefully",
             varnel_log::debug("signal", graceful.signal), varnel_log::debug("grace", graceful.grace));
  LateJoinSet stop_tasks;
  for (auto& [id, job] : std::exchange(jobs, {})) {
    VARNEL_LOG(Trace, kActionWorkerLogTarget, "quitting job", varnel_log::debug("id", id));
    stop_tasks.spawn(stop_job(std::move(job), graceful.signal, graceful.grace));
  }
  VARNEL_LOG(Debug, kActionWorkerLogTarget, "waiting for graceful shutdown tasks");
  co_await stop_tasks.join_all();
  VARNEL_LOG(Debug, kActionWorkerLogTarget, "waiting for job tasks to end");
  co_await jobtasks.join_all();
}

void take_over_new_jobs(NewJobMap& new_jobs, JobMap& jobs, LateJoinSet& jobtasks) {
  VARNEL_LOG(Debug, kActionWorkerLogTarget, "take control of new tasks");
  for (auto& [id, entry] : new_jobs) {
    VARNEL_LOG(Trace, kActionWorkerLogTarget, "taking control of new task",
               varnel_log::debug("id", id));
    jobtasks.insert(std::move(entry.second));
    // A job already known under this id is replaced; its supervising task stays in the set.
    jobs.insert_or_assign(id, std::move(entry.first));
  }
}

void collect_garbage(JobMap& jobs) {
  std::vector<Id> dead;
  for (const auto& [id, job] : jobs) {
    if (job.is_dead()) {
      VARNEL_LOG(Trace, kActionWorkerLogTarget, "job is dead, gc'ing", varnel_log::debug("id", id));
      dead.push_back(id);
    }
  }
  if (dead.empty()) return;
  VARNEL_LOG(Debug, kActionWorkerLogTarget, "garbage collect old tasks");
  // Their supervising tasks stay in the join set until the worker ends.
  for (const auto& id : dead) jobs.erase(id);
}

}  // namespace

varnel_rt::Task<varnel_util::Expected<void, CriticalError>> action_worker(
    std::shared_ptr<Config> config, ErrorSender errors, EventReceiver events) {
  // Destroyed on every way out: the set cancels the supervising tasks it still holds.
  LateJoinSet jobtasks;
  JobMap jobs;

  while (true) {
    auto collected = co_await throttle_collect(config, events, errors, varnel_rt::Clock::now());
    if (!collected) co_return varnel_util::unexpected(std::move(collected).error());
    if (!collected->has_value()) break;

    Batch batch = std::make_shared<const std::vector<varnel_events::Event>>(std::move(**collected));
    VARNEL_LOG(Trace, kActionWorkerLogTarget, "preparing action handler");
    Handler record(std::move(batch), jobs);

    VARNEL_LOG(Debug, kActionWorkerLogTarget, "running action handler");
    Handler returned = co_await run_handler(*config, std::move(record));

    take_over_new_jobs(returned.new_jobs, jobs, jobtasks);

    if (returned.quit_request) {
      const QuitManner manner = *returned.quit_request;
      VARNEL_LOG(Debug, kActionWorkerLogTarget, "quitting worker",
                 varnel_log::debug("manner", manner));
      if (const auto* graceful = std::get_if<QuitManner::Graceful>(&manner.manner)) {
        co_await quit_gracefully(jobs, jobtasks, *graceful);
      }
      break;
    }

    collect_garbage(jobs);
    VARNEL_LOG(Debug, kActionWorkerLogTarget, "action handler finished");
  }
  VARNEL_LOG(Debug, kActionWorkerLogTarget, "action worker finished");
  co_return varnel_util::Expected<void, CriticalError>();
}

}  // namespace varnel
