// Captures what a piece of code writes to file descriptor 2.
#pragma once

#include <functional>
#include <string>

namespace tarnwick::testing {

std::string capture_stderr(const std::function<void()>& body);

}  // namespace tarnwick::testing
