// The server's standard output: copied to tarnwick.log (one-time links kept
// out), and read as event lines that update the supervisor's state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/shell.h"
#include "platform/unique_fd.h"
#include "supervisor/child_watch.h"
#include "supervisor/supervisor.h"

namespace tarnwick::supervisor {

// Applies one line of the child of `generation` (valid UTF-8) to the
// supervisor; the refresh of the status display, a desktop-apply and a
// restart request are posted to the main thread. A listening address wakes
// the child's monitor (Inner::watch) for its first probe. Any thread (the
// reader thread in the shell); it holds no lock while it posts.
void handle_event(const platform::App& app, const Supervisor::Ptr& supervisor,
                  std::uint64_t generation, std::string_view line);

// Reads `stdout_fd` to its end on the calling thread, which it blocks; the
// reader thread's body. Lines are applied in order, and a line reaches the log
// only once every line before it has been applied. At the end it tells
// `watch` (when given), for which exit handling waits.
void run_reader(const platform::App& app, const std::filesystem::path& log_path,
                const Supervisor::Ptr& supervisor, std::uint64_t generation,
                platform::UniqueFd stdout_fd, const std::shared_ptr<ChildWatch>& watch = nullptr);

// Starts the detached reader thread for a child. Any thread.
void spawn_reader(const platform::App& app, const std::filesystem::path& log_path,
                  const Supervisor::Ptr& supervisor, std::uint64_t generation,
                  platform::UniqueFd stdout_fd, std::shared_ptr<ChildWatch> watch);

}  // namespace tarnwick::supervisor
