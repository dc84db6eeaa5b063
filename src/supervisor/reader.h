// The server's standard output: copied to tarnwick.log (one-time links kept
// out), and read as event lines that update the supervisor's state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/shell.h"
#include "platform/unique_fd.h"
#include "supervisor/supervisor.h"

namespace tarnwick::supervisor {

// Applies one line of the child of `generation` (valid UTF-8) to the
// supervisor and refreshes the status display; a desktop-apply or a restart
// request is posted to the main thread. Any thread but the main thread (the
// reader thread in the shell): the restart body it posts must not run inline.
void handle_event(const platform::App& app, const Supervisor::Ptr& supervisor,
                  std::uint64_t generation, std::string_view line);

// Reads `stdout_fd` to its end on the calling thread; the reader thread's body.
// REQUIRES: not the main thread, as for handle_event.
void run_reader(const platform::App& app, const std::filesystem::path& log_path,
                const Supervisor::Ptr& supervisor, std::uint64_t generation,
                platform::UniqueFd stdout_fd);

// Starts the detached reader thread for a child. Any thread.
void spawn_reader(const platform::App& app, const std::filesystem::path& log_path,
                  const Supervisor::Ptr& supervisor, std::uint64_t generation,
                  platform::UniqueFd stdout_fd);

}  // namespace tarnwick::supervisor
