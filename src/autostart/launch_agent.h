// The macOS form of the login entry: a per-user launch agent,
// ~/Library/LaunchAgents/<identifier>.plist. Plain text, so it is built and
// tested on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarnwick::autostart {

// Where the agent's property list lives, resolved from the environment.
Result<std::filesystem::path> launch_agent_path(std::string_view identifier);

// Property list for a launch agent labelled `label` that runs `program` (the
// executable, then its arguments) at login.
std::string launch_agent_plist(std::string_view label, const std::vector<std::string>& program);

// Whether the agent's own text tells launchd not to start it.
bool launch_agent_switched_off(std::string_view text);

}  // namespace tarnwick::autostart
