#include "config/health.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"
#include "url/url.h"

namespace tarnwick::config {
namespace {

struct SocketAddr {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
  std::string host_line;  // the address in its normal text form
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Numeric socket addresses only; inet_pton takes no names, so nothing is resolved.
std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
  std::string host;
  std::string_view port_text;
  bool v6 = false;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    host.assign(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    v6 = true;
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host.assign(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  const auto port = parse_port(port_text);
  if (!port) return std::nullopt;

  SocketAddr out;
  if (v6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(*port);
    if (inet_pton(AF_INET6, host.c_str(), &sa.sin6_addr) != 1) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &sa.sin6_addr, bytes.size());
    std::memcpy(&out.storage, &sa, sizeof sa);
    out.length = sizeof sa;
    out.family = AF_INET6;
    // inet_ntop would write "::0.1.0.2" for what the URL Standard writes "[::1:2]".
    out.host_line = url::serialize_ipv6_host(bytes) + ":" + std::to_string(*port);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(*port);
    if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return std::nullopt;
    char normal[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &sa.sin_addr, normal, sizeof normal)) return std::nullopt;
    std::memcpy(&out.storage, &sa, sizeof sa);
    out.length = sizeof sa;
    out.family = AF_INET;
    out.host_line = std::string(normal) + ":" + std::to_string(*port);
  }
  return out;
}

bool connect_within(int fd, const SocketAddr& addr, std::chrono::milliseconds limit) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.storage), addr.length) == 0)
    return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    return err == 0;
  }
}

void set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), platform::kSendFlags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string request_for(const SocketAddr& target) {
  return "GET /api/health HTTP/1.1\r\nHost: " + target.host_line + "\r\nConnection: close\r\n\r\n";
}

}  // namespace

std::optional<std::string> health_request(std::string_view addr) {
  const auto target = parse_socket_addr(addr);
  if (!target) return std::nullopt;
  return request_for(*target);
}

bool health_ok(std::string_view addr) {
  const auto target = parse_socket_addr(addr);
  if (!target) return false;

  auto opened = platform::open_stream_socket(target->family, /*nonblocking=*/true);
  if (!opened) return false;
  const platform::UniqueFd sock = std::move(*opened);
  if (!connect_within(sock.get(), *target, kHealthStepLimit)) return false;

  // Back to blocking, so the send and receive time limits govern the rest.
  const int flags = ::fcntl(sock.get(), F_GETFL);
  if (flags < 0 || ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  set_timeout(sock.get(), SO_RCVTIMEO, kHealthStepLimit);
  set_timeout(sock.get(), SO_SNDTIMEO, kHealthStepLimit);

  if (!send_all(sock.get(), request_for(*target))) return false;

  // One read: the verdict comes from the first bytes of whatever arrives first.
  char buffer[64] = {};
  ssize_t n;
  do {
    n = ::recv(sock.get(), buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;

  return health_reply_ok(std::string_view(buffer, static_cast<size_t>(n)));
}

bool health_reply_ok(std::string_view first_read) {
  const std::string text = lossy_utf8(first_read);
  if (text.size() < 10) return false;
  const std::string_view head(text.data(), 10);
  return head == "HTTP/1.1 2" || head == "HTTP/1.0 2";
}

}  // namespace tarnwick::config
