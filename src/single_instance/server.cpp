#include "single_instance/server.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fd_flags.h"
#include "platform/os_error.h"
#include "platform/socket.h"
#include "single_instance/deadline.h"

namespace tarnwick::single_instance {
namespace {

using namespace std::chrono_literals;
using wire::kAck;
using wire::kHeaderSize;

// Per connection, from accept to the whole message.
constexpr auto kReadLimit = 2s;
constexpr int kBacklog = 16;
// Connections read at once; more wait in the backlog.
constexpr std::size_t kMaxConnections = 32;
// After an accept failed for want of descriptors or buffers.
constexpr auto kAcceptPause = 100ms;

// A connection being read: first the header, then the payload it announces.
struct Connection {
  platform::UniqueFd fd;
  Clock::time_point deadline;
  std::string buf;
  std::size_t need = kHeaderSize;
};

enum class Step { Wait, Drop, Done };

Step read_some(Connection& c) {
  while (c.buf.size() < c.need) {
    char chunk[16 * 1024];
    const std::size_t want = std::min(sizeof chunk, c.need - c.buf.size());
    const ssize_t n = ::recv(c.fd.get(), chunk, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Wait;
    if (n <= 0) return Step::Drop;
    c.buf.append(chunk, static_cast<std::size_t>(n));
    if (c.buf.size() == kHeaderSize && c.need == kHeaderSize) {
      const auto len = wire::payload_size(c.buf);
      if (!len) return Step::Drop;
      c.need = kHeaderSize + *len;
    }
  }
  return Step::Done;
}

// The launch of a whole frame, once the peer has been told it was taken.
std::optional<SecondLaunch> take_launch(const Connection& c) {
  const std::string_view frame(c.buf);
  auto launch = wire::decode(frame.substr(kHeaderSize), wire::frame_kind(frame));
  if (!launch) return std::nullopt;
  const ssize_t sent =
      ::send(c.fd.get(), kAck.data(), kAck.size(), platform::kSendFlags | MSG_DONTWAIT);
  if (sent != static_cast<ssize_t>(kAck.size())) return std::nullopt;
  return launch;
}

bool from_this_user(int fd) {
  const auto uid = platform::peer_user_id(fd);
  return uid && *uid == ::geteuid();
}

// One listener thread's state between rounds of poll.
class Server {
 public:
  Server(int listen_fd, int wake_fd) : listen_fd_(listen_fd), wake_fd_(wake_fd) {}

  void run(const std::function<void(SecondLaunch)>& handler) {
    for (;;) {
      const int timeout = prepare_poll();
      if (::poll(fds_.data(), fds_.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds_[0].revents != 0) return;
      // Connections accepted below are read on the next round.
      std::vector<SecondLaunch> taken = read_ready();
      const auto now = Clock::now();
      std::erase_if(conns_, [&](const Connection& c) { return !c.fd || now >= c.deadline; });
      if (fds_[1].revents != 0) accept_waiting(now);
      deliver(taken, handler);
    }
  }

 private:
  // Fills fds_ (wake pipe, listener, then one per connection) and returns the
  // poll time-out: until the first connection deadline or the end of an
  // accept pause.
  int prepare_poll() {
    const auto now = Clock::now();
    const bool room = conns_.size() < kMaxConnections;
    const bool accepting = room && now >= accept_pause_until_;
    fds_.clear();
    fds_.push_back({wake_fd_, POLLIN, 0});
    fds_.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    auto next = Clock::time_point::max();
    for (const Connection& c : conns_) {
      fds_.push_back({c.fd.get(), POLLIN, 0});
      next = std::min(next, c.deadline);
    }
    if (!accepting && room) next = std::min(next, accept_pause_until_);
    return next == Clock::time_point::max() ? -1 : remaining_ms(next);
  }

  // Reads every connection poll reported; one that is finished, whole or
  // broken, is closed here and dropped by the caller.
  std::vector<SecondLaunch> read_ready() {
    std::vector<SecondLaunch> taken;
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      if (fds_[i + 2].revents == 0) continue;
      Connection& c = conns_[i];
      const Step step = read_some(c);
      if (step == Step::Wait) continue;
      if (step == Step::Done) {
        if (auto launch = take_launch(c)) taken.push_back(std::move(*launch));
      }
      c.fd.reset();
    }
    return taken;
  }

  void accept_waiting(Clock::time_point now) {
    while (conns_.size() < kMaxConnections) {
      auto fd = platform::accept_connection(listen_fd_);
      if (!fd) {
        // Out of descriptors or buffers: wait before trying again
        // rather than spin on a listener that stays readable.
        if (fd.error().err != EAGAIN && fd.error().err != EWOULDBLOCK) {
          accept_pause_until_ = now + kAcceptPause;
        }
        return;
      }
      if (!from_this_user(fd->get())) continue;  // another user's process: dropped
      conns_.push_back(Connection{std::move(*fd), Clock::now() + kReadLimit, {}, kHeaderSize});
    }
  }

  static void deliver(std::vector<SecondLaunch>& taken,
                      const std::function<void(SecondLaunch)>& handler) {
    for (SecondLaunch& launch : taken) {
      // An exception must not end the process from this thread.
      try {
        handler(std::move(launch));
      } catch (...) {
      }
    }
  }

  const int listen_fd_;
  const int wake_fd_;
  std::vector<Connection> conns_;
  std::vector<pollfd> fds_;
  Clock::time_point accept_pause_until_{};
};

// False when another process holds the lock.
Result<bool> take_lock(int lock_fd) {
  int rc;
  do {
    rc = ::flock(lock_fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return fail(failure_text("锁定单实例锁文件", platform::OsError(errno).text()));
}

// connect needs write permission on the socket file, which the umask may
// have taken; the directory alone keeps others out.
Result<BoundSocket> bind_and_listen(const std::string& socket_path, const sockaddr_un& addr) {
  auto sock = platform::open_stream_socket(AF_UNIX, false);
  if (!sock) return fail(failure_text("创建单实例套接字", sock.error().text()));
  struct stat st {};
  if (::bind(sock->get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || !platform::set_nonblocking(sock->get()) ||
      ::listen(sock->get(), kBacklog) != 0 || ::lstat(socket_path.c_str(), &st) != 0) {
    const int err = errno;
    ::unlink(socket_path.c_str());
    return fail(failure_text("监听单实例套接字", socket_path, platform::OsError(err).text()));
  }
  return BoundSocket{std::move(*sock), st.st_dev, st.st_ino};
}

}  // namespace

Result<std::optional<BoundSocket>> become_primary(int lock_fd, const std::string& socket_path,
                                                  const sockaddr_un& addr) {
  const auto locked = take_lock(lock_fd);
  if (!locked) return fail(locked.error());
  if (!*locked) return std::nullopt;
  // With the lock held, whatever is at the socket path is a crashed
  // instance's leftover.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    ::flock(lock_fd, LOCK_UN);
    return fail(failure_text("删除旧的单实例套接字", socket_path, platform::OsError(err).text()));
  }
  auto bound = bind_and_listen(socket_path, addr);
  if (!bound) {
    ::flock(lock_fd, LOCK_UN);
    return fail(bound.error());
  }
  return std::move(*bound);
}

void serve_second_launches(int listen_fd, int wake_fd,
                           const std::function<void(SecondLaunch)>& handler) {
  Server(listen_fd, wake_fd).run(handler);
}

}  // namespace tarnwick::single_instance
