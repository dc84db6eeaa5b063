// The second launch's side of the single-instance socket.
#pragma once

#include <sys/un.h>

#include <string_view>

#include "base/result.h"
#include "single_instance/deadline.h"

namespace tarnwick::single_instance {

// One try at giving `frame` to a primary listening at `addr`: connects,
// sends it and waits for the acknowledgement, all before `deadline`. Fails
// with what went wrong; `reached` then tells whether a primary was
// connected to. Any thread.
Status hand_over(const sockaddr_un& addr, std::string_view frame, Clock::time_point deadline,
                 bool* reached = nullptr);

}  // namespace tarnwick::single_instance
