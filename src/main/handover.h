// What a second launch hands to the running shell.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::app {

// The arguments reduced to what the running shell acts on: "--hidden" alone
// when it is among them, else nothing. Sent in place of a launch too large or
// too odd to be carried whole. Any thread.
std::vector<std::string> reduced_launch_args(const std::vector<std::string>& args);

}  // namespace tarnwick::app
