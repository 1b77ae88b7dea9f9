#pragma once
// Telling the inotify instance limit from the descriptor limit: inotify_init1 fails with EMFILE
// for both, and the system's text for it ("Too many open files") sends a user to ulimit -n
// even when the per-user instance limit is what was met.
namespace varnel_program {

// True when a new inotify instance is refused with EMFILE while this process can still open a
// descriptor: the per-user instance limit, not the process's descriptor limit.
bool inotify_instance_limit_met() noexcept;

}  // namespace varnel_program
