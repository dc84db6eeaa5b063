#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/result.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace tarnwick::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Wire format, client to primary: "TWSI", payload length (4 bytes, big
// endian), payload = cwd NUL, then every argument followed by NUL.
// The primary answers kAck once it has taken the message.
constexpr std::string_view kMagic = "TWSI";
constexpr std::size_t kHeaderSize = single_instance_wire::kHeaderSize;
constexpr std::string_view kAck = "ok";

// How long a second launch keeps trying: long enough for a primary that has
// just won the lock to bind and start accepting.
constexpr auto kHandOverWindow = 5s;
constexpr auto kRetryPause = 20ms;
// Per connection, from accept to the whole message.
constexpr auto kReadLimit = 2s;
constexpr int kBacklog = 16;
// Connections read at once; more wait in the backlog.
constexpr std::size_t kMaxConnections = 32;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool set_flags(int fd, bool nonblocking) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
  if (nonblocking) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return false;
  }
  return true;
}

#ifdef __APPLE__
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on every socket instead

bool no_sigpipe(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
}
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

Result<UniqueFd> make_socket() {
#ifdef __APPLE__
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (!fd) return fail(errno_text(errno));
  if (!set_flags(fd.get(), false) || !no_sigpipe(fd.get())) return fail(errno_text(errno));
#else
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(errno_text(errno));
#endif
  return fd;
}

Result<UniqueFd> make_pipe(int& write_end) {
  int p[2];
#ifdef __APPLE__
  if (::pipe(p) != 0) return fail(errno_text(errno));
  if (!set_flags(p[0], true) || !set_flags(p[1], true)) {
    const int err = errno;
    ::close(p[0]);
    ::close(p[1]);
    return fail(errno_text(err));
  }
#else
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errno_text(errno));
#endif
  write_end = p[1];
  return UniqueFd(p[0]);
}

bool valid_identifier(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out += '/';
  out += name;
  return out;
}

bool absolute_env(const char* name, std::string& out) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return false;
  out = value;
  return true;
}

std::string runtime_dir(std::string_view identifier) {
  const std::string per_uid = std::string(identifier) + "-" + std::to_string(::geteuid());
  std::string base;
#ifdef __APPLE__
  if (!absolute_env("TMPDIR", base)) base = "/tmp";
  return join(base, per_uid);
#else
  if (absolute_env("XDG_RUNTIME_DIR", base)) return join(base, identifier);
  return join("/tmp", per_uid);
#endif
}

std::string unsafe_dir(const std::string& dir, const std::string& why) {
  return "单实例目录 " + display_path(dir) + " 不安全：" + why;
}

// The directory must be ours alone: never follow a symlink into someone
// else's directory and never change the mode or owner of one we did not make.
Status prepare_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // Made just now, so ours; the umask may have taken bits we need.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fchmod(fd.get(), 0700) != 0) {
      return fail("设置单实例目录 " + display_path(dir) + " 的权限失败：" + errno_text(errno));
    }
  } else if (errno != EEXIST) {
    return fail(failure_text("创建单实例目录", dir, errno_text(errno)));
  }

  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(failure_text("读取单实例目录", dir, errno_text(errno)));
  }
  if (S_ISLNK(st.st_mode)) return fail(unsafe_dir(dir, "它是符号链接"));
  if (!S_ISDIR(st.st_mode)) return fail(unsafe_dir(dir, "它不是目录"));
  if (st.st_uid != ::geteuid()) {
    return fail(unsafe_dir(dir, "它属于用户 " + std::to_string(st.st_uid)));
  }
  if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(unsafe_dir(dir, std::string("权限为 ") + mode + "，应为 0700"));
  }
  return ok();
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    return fail("单实例套接字路径过长：" + display_path(path));
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

Result<std::string> encode_frame(const std::vector<std::string>& args, const std::string& cwd) {
  std::string payload;
  const auto add = [&payload](const std::string& field) {
    if (field.find('\0') != std::string::npos) return false;
    payload += field;
    payload += '\0';
    return true;
  };
  bool clean = add(cwd);
  for (const std::string& arg : args) clean = clean && add(arg);
  if (!clean) return fail("参数或工作目录含有 NUL 字符，无法转交给运行中的实例");
  if (payload.size() > SingleInstance::kMaxMessage) {
    return fail("参数过长，无法转交给运行中的实例（" + std::to_string(payload.size()) +
                " 字节，上限 " + std::to_string(SingleInstance::kMaxMessage) + "）");
  }
  std::string frame(kMagic);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  frame += payload;
  return frame;
}

std::optional<SecondLaunch> decode_payload(std::string_view payload) {
  if (payload.empty() || payload.back() != '\0') return std::nullopt;
  SecondLaunch out;
  bool first = true;
  std::size_t start = 0;
  while (start < payload.size()) {
    const std::size_t end = payload.find('\0', start);
    std::string field(payload.substr(start, end - start));
    if (first) {
      out.cwd = std::move(field);
      first = false;
    } else {
      out.args.push_back(std::move(field));
    }
    start = end + 1;
  }
  return out;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

timeval to_timeval(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;  // zero would mean "no limit"
  return tv;
}

// One try at giving the message to a running primary; true once it has
// acknowledged it, else `why` says what went wrong.
bool hand_over(const sockaddr_un& addr, std::string_view frame, Clock::time_point deadline,
               std::string& why) {
  auto sock = make_socket();
  if (!sock) {
    why = sock.error();
    return false;
  }
  const int fd = sock->get();
  // Bounds a connect that waits on a full backlog and a send on a full buffer.
  const timeval tv = to_timeval(remaining_ms(deadline));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    why = errno_text(errno);
    return false;
  }

  for (std::size_t sent = 0; sent < frame.size();) {
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = errno_text(errno);
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  while (reply.size() < kAck.size()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      why = ready == 0 ? "运行中的实例没有应答" : errno_text(errno);
      return false;
    }
    char buf[8];
    const ssize_t n = ::recv(fd, buf, kAck.size() - reply.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n == 0 ? "运行中的实例关闭了连接" : errno_text(errno);
      return false;
    }
    reply.append(buf, static_cast<std::size_t>(n));
  }
  if (reply != kAck) {
    why = "运行中的实例应答有误";
    return false;
  }
  return true;
}

bool peer_is_us(int fd) {
#ifdef __APPLE__
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return false;
  return uid == ::geteuid();
#else
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return false;
  }
  return cred.uid == ::geteuid();
#endif
}

// The error is the errno of the failed accept.
std::expected<UniqueFd, int> accept_one(int listen_fd) {
  for (;;) {
#ifdef __APPLE__
    UniqueFd fd(::accept(listen_fd, nullptr, nullptr));
    if (fd && (!set_flags(fd.get(), true) || !no_sigpipe(fd.get()))) continue;
#else
    UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
#endif
    if (fd) return fd;
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return std::unexpected(errno);
  }
}

// A connection being read: first the header, then the payload it announces.
struct Connection {
  UniqueFd fd;
  Clock::time_point deadline;
  std::string buf;
  std::size_t need = kHeaderSize;
};

std::optional<std::size_t> header_payload_size(std::string_view header) {
  if (header.size() != kHeaderSize || header.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  std::uint32_t len = 0;
  for (std::size_t i = kMagic.size(); i < kHeaderSize; ++i) {
    len = (len << 8) | static_cast<unsigned char>(header[i]);
  }
  if (len == 0 || len > SingleInstance::kMaxMessage) return std::nullopt;
  return len;
}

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
      const auto len = header_payload_size(c.buf);
      if (!len) return Step::Drop;
      c.need = kHeaderSize + *len;
    }
  }
  return Step::Done;
}

struct Bound {
  UniqueFd listener;
  dev_t dev = 0;
  ino_t ino = 0;
};

// nullopt: another process holds the lock.
Result<std::optional<Bound>> become_primary(int lock_fd, const std::string& socket_path,
                                            const sockaddr_un& addr) {
  int rc;
  do {
    rc = ::flock(lock_fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    return fail(failure_text("锁定单实例锁文件", errno_text(errno)));
  }
  // With the lock held, whatever is at the socket path is a crashed
  // instance's leftover.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    ::flock(lock_fd, LOCK_UN);
    return fail(failure_text("删除旧的单实例套接字", socket_path, errno_text(err)));
  }
  auto sock = make_socket();
  if (!sock) {
    ::flock(lock_fd, LOCK_UN);
    return fail(failure_text("创建单实例套接字", sock.error()));
  }
  // connect needs write permission on the socket file, which the umask may
  // have taken; the directory alone keeps others out.
  struct stat st {};
  if (::bind(sock->get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || !set_flags(sock->get(), true) ||
      ::listen(sock->get(), kBacklog) != 0 || ::lstat(socket_path.c_str(), &st) != 0) {
    const int err = errno;
    ::unlink(socket_path.c_str());
    ::flock(lock_fd, LOCK_UN);
    return fail(failure_text("监听单实例套接字", socket_path, errno_text(err)));
  }
  return Bound{std::move(*sock), st.st_dev, st.st_ino};
}

}  // namespace

namespace single_instance_wire {
Result<std::string> encode(const std::vector<std::string>& args, const std::string& cwd) {
  return encode_frame(args, cwd);
}
std::optional<std::size_t> payload_size(std::string_view header) {
  return header_payload_size(header);
}
std::optional<SecondLaunch> decode(std::string_view payload) { return decode_payload(payload); }
}  // namespace single_instance_wire

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::string socket_path, dev_t dev,
                               ino_t ino)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_path_(std::move(socket_path)),
      socket_dev_(dev),
      socket_ino_(ino) {}

SingleInstance::Acquired SingleInstance::acquire(std::string_view identifier,
                                                 const std::vector<std::string>& args,
                                                 const std::string& cwd) {
  const auto unavailable = [](std::string why) {
    return Acquired{Outcome::Unavailable, nullptr, std::move(why)};
  };
  if (!valid_identifier(identifier)) {
    return unavailable("单实例标识无效：" + lossy_utf8(identifier));
  }
  const auto frame = encode_frame(args, cwd);
  if (!frame) return unavailable(frame.error());

  const std::string dir = runtime_dir(identifier);
  const std::string socket_path = join(dir, "socket");
  const auto addr = socket_address(socket_path);
  if (!addr) return unavailable(addr.error());
  if (auto prepared = prepare_dir(dir); !prepared) return unavailable(prepared.error());

  const std::string lock_path = join(dir, "lock");
  // Read-only is enough for flock, and still opens when a stingy umask made
  // the file read-only.
  UniqueFd lock(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) {
    return unavailable(failure_text("打开单实例锁文件", lock_path, errno_text(errno)));
  }

  const auto deadline = Clock::now() + kHandOverWindow;
  std::string why;
  for (;;) {
    if (hand_over(*addr, *frame, deadline, why)) {
      return Acquired{Outcome::HandedOver, nullptr, {}};
    }
    auto bound = become_primary(lock.get(), socket_path, *addr);
    if (!bound) return unavailable(bound.error());
    if (*bound) {
      std::unique_ptr<SingleInstance> primary(new SingleInstance(
          lock.release(), (*bound)->listener.release(), socket_path, (*bound)->dev, (*bound)->ino));
      return Acquired{Outcome::Primary, std::move(primary), {}};
    }
    if (Clock::now() >= deadline) {
      return unavailable("无法把启动参数转交给运行中的实例：" + why);
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

Status SingleInstance::listen(std::function<void(SecondLaunch)> handler) {
  if (worker_.joinable()) return fail("单实例监听已经启动");
  auto wake = make_pipe(wake_write_);
  if (!wake) return fail(failure_text("启动单实例监听", wake.error()));
  wake_read_ = wake->release();
  try {
    worker_ =
        std::thread([this, handler = std::move(handler)]() mutable { serve(std::move(handler)); });
  } catch (const std::system_error& e) {
    close_fd(wake_read_);
    close_fd(wake_write_);
    return fail(failure_text("启动单实例监听", e.what()));
  }
  return ok();
}

void SingleInstance::serve(std::function<void(SecondLaunch)> handler) {
  std::vector<Connection> conns;
  std::vector<pollfd> fds;
  Clock::time_point accept_pause_until{};

  for (;;) {
    const auto now = Clock::now();
    const bool accepting = conns.size() < kMaxConnections && now >= accept_pause_until;
    fds.clear();
    fds.push_back({wake_read_, POLLIN, 0});
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    auto next = Clock::time_point::max();
    for (const Connection& c : conns) {
      fds.push_back({c.fd.get(), POLLIN, 0});
      next = std::min(next, c.deadline);
    }
    if (!accepting && conns.size() < kMaxConnections) next = std::min(next, accept_pause_until);
    const int timeout = next == Clock::time_point::max() ? -1 : remaining_ms(next);

    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;

    // Connections accepted below are read on the next round.
    std::vector<SecondLaunch> taken;
    for (std::size_t i = 0; i < conns.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      Connection& c = conns[i];
      const Step step = read_some(c);
      if (step == Step::Wait) continue;
      if (step == Step::Done) {
        auto launch = decode_payload(std::string_view(c.buf).substr(kHeaderSize));
        if (launch && ::send(c.fd.get(), kAck.data(), kAck.size(), kSendFlags | MSG_DONTWAIT) ==
                          static_cast<ssize_t>(kAck.size())) {
          taken.push_back(std::move(*launch));
        }
      }
      c.fd.reset();
    }
    const auto after = Clock::now();
    std::erase_if(conns, [&](const Connection& c) { return !c.fd || after >= c.deadline; });

    if (fds[1].revents != 0) {
      while (conns.size() < kMaxConnections) {
        auto fd = accept_one(listen_fd_);
        if (!fd) {
          // Out of descriptors or buffers: wait before trying again
          // rather than spin on a listener that stays readable.
          if (fd.error() != EAGAIN && fd.error() != EWOULDBLOCK) {
            accept_pause_until = after + 100ms;
          }
          break;
        }
        if (!peer_is_us(fd->get())) continue;  // another user's process: dropped
        conns.push_back(Connection{std::move(*fd), Clock::now() + kReadLimit, {}, kHeaderSize});
      }
    }

    for (SecondLaunch& launch : taken) {
      // An exception must not end the process from this thread.
      try {
        handler(std::move(launch));
      } catch (...) {
      }
    }
  }
}

SingleInstance::~SingleInstance() {
  if (worker_.joinable()) {
    const char byte = 1;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    worker_.join();
  }
  close_fd(listen_fd_);
  // Only ours to remove while we hold the lock and it is the socket we bound.
  struct stat st {};
  if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_dev_ &&
      st.st_ino == socket_ino_) {
    ::unlink(socket_path_.c_str());
  }
  close_fd(wake_read_);
  close_fd(wake_write_);
  close_fd(lock_fd_);
}

}  // namespace tarnwick::platform
