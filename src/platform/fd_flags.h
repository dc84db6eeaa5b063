// Descriptor flags set after the fact, for calls that cannot set them
// themselves (macOS has no pipe2, accept4 or SOCK_CLOEXEC).
#pragma once

namespace tarnwick::platform {

// Both return false, with errno set, when fcntl fails. Any thread.
bool set_close_on_exec(int fd);
bool set_nonblocking(int fd);

}  // namespace tarnwick::platform
