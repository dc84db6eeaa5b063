// The supervisor's own messages on standard error.
#pragma once

#include <string_view>

namespace tarnwick::supervisor {

// Writes `text` and a line feed to standard error in one call, so lines from
// several threads do not interleave. Any thread.
void write_stderr_line(std::string_view text);

}  // namespace tarnwick::supervisor
