// Opening tarnwick.log for appending, for the server's standard error and for
// the lines the reader copies.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace tarnwick::supervisor {

// The log at `path`, opened for appending (created with 0666 before the
// umask, close-on-exec). Opening never blocks, and only a regular file is
// taken: a FIFO or a device there would stall the shell or swallow the log.
// The error is the reason's display text. Any thread.
Result<platform::UniqueFd> open_server_log(const std::filesystem::path& path);

}  // namespace tarnwick::supervisor
