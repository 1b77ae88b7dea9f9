#include "varnel_supervisor/ticket.hpp"

#include <memory>
#include <utility>

#include "varnel_text/debug.hpp"

namespace varnel_supervisor {

Ticket::Ticket(Flag job_gone, Flag control_done)
    : job_gone_(std::move(job_gone)), control_done_(std::move(control_done)) {}

Ticket Ticket::cancelled() { return Ticket(Flag(true), Flag(true)); }

bool Ticket::is_complete() const noexcept {
  return job_gone_.raised() || control_done_.raised();
}

varnel_rt::Task<void> Ticket::wait() const {
  if (is_complete()) co_return;
  // One waker registered with both flags, so whichever is raised wakes us.
  auto waker = std::make_shared<varnel_rt::NotifyOne>();
  auto gone_registration = job_gone_.register_waker(waker);
  auto done_registration = control_done_.register_waker(waker);
  // Read again after registering: a raise in between would otherwise be missed.
  if (is_complete()) co_return;
  co_await waker->notified();
}

void render_debug(std::string& out, const Ticket& ticket) {
  varnel_text::RecordWriter(out, "Ticket")
      .field("job_gone", ticket.job_gone())
      .field("control_done", ticket.control_done())
      .finish();
}

}  // namespace varnel_supervisor
