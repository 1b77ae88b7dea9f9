#pragma once
// The sender's handle on one control message: complete once the message was carried out or the
// job is gone, whichever comes first. Dropping it does not withdraw the message.
#include <string>

#include "varnel_rt/task.hpp"
#include "varnel_supervisor/flag.hpp"

namespace varnel_supervisor {

class Ticket {
 public:
  Ticket(Flag job_gone, Flag control_done);

  // A ticket that is already complete (both flags raised).
  static Ticket cancelled();

  bool is_complete() const noexcept;
  // Completes once either flag is raised; `job_gone` is looked at first.
  varnel_rt::Task<void> wait() const;

  const Flag& job_gone() const noexcept { return job_gone_; }
  const Flag& control_done() const noexcept { return control_done_; }

 private:
  Flag job_gone_;
  Flag control_done_;
};

// Ticket { job_gone: Flag { raised: false }, control_done: Flag { raised: false } }
void render_debug(std::string& out, const Ticket& ticket);

}  // namespace varnel_supervisor
