// What the application does when asked to exit, reopen, or is launched again.
#pragma once

#include <string>
#include <vector>

#include "platform/shell.h"

namespace tarnwick::app {

// Main thread only (the shell delivers run events there). Exit kills the
// server and waits for it; Quit takes the tray's exit path; the other events
// only read state or post.
void handle_run_event(const platform::App& app, platform::RunEvent& event);

// Any thread: it may run on a worker thread of the single-instance facility,
// so it only posts.
void handle_second_instance(const platform::App& app, const std::vector<std::string>& args,
                            const std::string& cwd);

}  // namespace tarnwick::app
