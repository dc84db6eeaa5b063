// The second launch's side of the single-instance socket.
#pragma once

#include <sys/un.h>

#include <string_view>

#include "deadline.h"
#include "platform/result.h"

namespace tarnwick::platform {

// One try at giving `frame` to a primary listening at `addr`: connects,
// sends it and waits for the acknowledgement, all before `deadline`. Fails
// with what went wrong. Any thread.
Status hand_over(const sockaddr_un& addr, std::string_view frame, Clock::time_point deadline);

}  // namespace tarnwick::platform
