/*
 * Creates the three queues behind a job and picks one of them for each message by its priority.
 * The ends are matched by position, in the order normal, high, urgent, from `priority_channel`
 * through to the members. All three senders have one type, so swapping two would still compile and
 * would put messages on the wrong queue.
 */
#include "varnel_supervisor/job/priority.hpp"

#include "varnel_text/debug.hpp"

namespace varnel_supervisor {

void render_debug(std::string& out, Priority priority) {
  // There is no default: a value outside the three enumerators appends nothing.
  switch (priority) {
    case Priority::Normal: out += "Normal"; return;
    case Priority::High: out += "High"; return;
    case Priority::Urgent: out += "Urgent"; return;
  }
}

PrioritySender::PrioritySender(ControlSender normal, ControlSender high, ControlSender urgent)
    : normal_(std::move(normal)), high_(std::move(high)), urgent_(std::move(urgent)) {}

void PrioritySender::send(ControlMessage message, Priority priority) const {
  // Anything that is neither Urgent nor High goes to the normal queue.
  ControlSender& queue = priority == Priority::Urgent ? urgent_
                               : priority == Priority::High ? high_
                                                            : normal_;
  // A gone receiver is not an error here: the job's `gone` flag completes its tickets.
  (void)queue.send(std::move(message));
}

std::pair<PrioritySender, PriorityReceiver> priority_channel() {
  auto [normal_tx, normal_rx] = varnel_rt::mpsc::unbounded<ControlMessage>();
  auto [high_tx, high_rx] = varnel_rt::mpsc::unbounded<ControlMessage>();
  auto [urgent_tx, urgent_rx] = varnel_rt::mpsc::unbounded<ControlMessage>();
  return {PrioritySender(std::move(normal_tx), std::move(high_tx), std::move(urgent_tx)),
          PriorityReceiver{std::move(normal_rx), std::move(high_rx), std::move(urgent_rx)}};
}

void render_debug(std::string& out, const PrioritySender&) {
  varnel_text::RecordWriter(out, "PrioritySender").finish_non_exhaustive();
}

}  // namespace varnel_supervisor
