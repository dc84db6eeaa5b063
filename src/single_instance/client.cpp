#include "single_instance/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"
#include "single_instance/wire.h"

namespace tarnwick::single_instance {
namespace {

using wire::kAck;

timeval to_timeval(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;  // zero would mean "no limit"
  return tv;
}

Status connect_to(int fd, const sockaddr_un& addr) {
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(platform::OsError(errno).text());
  return ok();
}

Status send_frame(int fd, std::string_view frame) {
  for (std::size_t sent = 0; sent < frame.size();) {
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, platform::kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(platform::OsError(errno).text());
    sent += static_cast<std::size_t>(n);
  }
  return ok();
}

Status await_ack(int fd, Clock::time_point deadline) {
  std::string reply;
  while (reply.size() < kAck.size()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0)
      return fail(ready == 0 ? "运行中的实例没有应答" : platform::OsError(errno).text());
    char buf[8];
    const ssize_t n = ::recv(fd, buf, kAck.size() - reply.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n == 0 ? "运行中的实例关闭了连接" : platform::OsError(errno).text());
    reply.append(buf, static_cast<std::size_t>(n));
  }
  if (reply != kAck) return fail("运行中的实例应答有误");
  return ok();
}

}  // namespace

Status hand_over(const sockaddr_un& addr, std::string_view frame, Clock::time_point deadline,
                 bool* reached) {
  if (reached) *reached = false;
  auto sock = platform::open_stream_socket(AF_UNIX, false);
  if (!sock) return fail(sock.error().text());
  const int fd = sock->get();
  // Bounds a connect that waits on a full backlog and a send on a full buffer.
  const timeval tv = to_timeval(remaining_ms(deadline));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  if (auto connected = connect_to(fd, addr); !connected) return connected;
  if (reached) *reached = true;
  if (auto sent = send_frame(fd, frame); !sent) return sent;
  return await_ack(fd, deadline);
}

}  // namespace tarnwick::single_instance
