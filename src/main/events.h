// What the application does when asked to exit, reopen, or is launched again.
#pragma once

#include <string>
#include <vector>

#include "platform/shell.h"

namespace tarnwick::app {

void handle_run_event(const platform::App& app, platform::RunEvent& event);

// May run on a worker thread of the single-instance facility: only posts.
void handle_second_instance(const platform::App& app, const std::vector<std::string>& args,
                            const std::string& cwd);

}  // namespace tarnwick::app
