// The system's error numbers as the shell shows them.
#pragma once

#include <string>

namespace tarnwick::platform {

// An error number of our own, beside the system's: the path names something
// other than a regular file (a FIFO, a device, a symbolic link where none may be).
inline constexpr int kErrNotRegularFile = -1;

// Display text of an OS error number (what strerror would say), never empty.
std::string errno_text(int err);

}  // namespace tarnwick::platform
