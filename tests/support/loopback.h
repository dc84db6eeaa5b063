// A TCP socket on 127.0.0.1 at a port the kernel picks: a free port for a
// server, a port held busy, or a local peer for a probe.
#pragma once

namespace tarnwick::testing {

struct LoopbackSocket {
  int fd = -1;  // close-on-exec; -1 when binding failed
  int port = 0;
};

// Bound, and listening when backlog > 0 (bound only, connections to it are
// refused). The caller closes fd.
LoopbackSocket bind_loopback(int backlog);

}  // namespace tarnwick::testing
