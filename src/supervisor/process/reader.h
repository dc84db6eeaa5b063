// The server's output: both streams copied to tarnwick.log (one-time links
// kept out), and its standard output read as event lines that update the
// supervisor's state.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/unique_fd.h"
#include "supervisor/process/child_watch.h"
#include "supervisor/process/server_log.h"
#include "supervisor/process/supervisor.h"

namespace tarnwick::supervisor {

// Applies one line of the child of `generation` (valid UTF-8) to the
// supervisor; the report of what it announced, a desktop-apply and a
// restart request are posted to the main thread. A listening address wakes
// the child's monitor (Inner::watch) for its first probe. Any thread (the
// reader thread in the shell); it holds no lock while it posts.
void handle_event(const Supervisor::Ptr& supervisor, std::uint64_t generation,
                  std::string_view line);

// The shell's ends of the server's two output streams; either may be empty.
struct ServerOutput {
  platform::UniqueFd out;  // event lines and log lines
  platform::UniqueFd err;  // log lines only
};

// Reads both streams to their ends on the calling thread, which it blocks
// (waiting on both at once); the reader thread's body. Each stream's bytes
// reach `log` in their order, the two streams mixed as they arrive: what one
// read brought in a single write, and then the event lines it ended, applied
// in order, before the next read. At the end it tells `watch` (when given),
// for which exit handling waits.
void run_reader(ServerLog& log, const Supervisor::Ptr& supervisor, std::uint64_t generation,
                ServerOutput output, const std::shared_ptr<ChildWatch>& watch = nullptr);

// Starts the detached reader thread for a child. Any thread.
void spawn_reader(ServerLog& log, const Supervisor::Ptr& supervisor, std::uint64_t generation,
                  ServerOutput output, std::shared_ptr<ChildWatch> watch);

}  // namespace tarnwick::supervisor
