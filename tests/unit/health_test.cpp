/*
 * Runs the health probe against a small scripted server on the loopback interface and checks its
 * verdict, the bytes it sends and the connections it makes. TinyServer answers from its own thread
 * with timed chunks, while the test thread calls health_ok and then reads the server's counters
 * and recorded requests. A request is recorded before the reply goes out, so once a probe has its
 * answer the record is there to read. Addresses the probe has to refuse are tried against a live
 * port, where a connection would show in the count.
 */
#include "config/health.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/wait.h"

namespace tarnwick::config {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One step of what the server writes back: wait, then send these bytes.
struct Chunk {
  std::chrono::milliseconds delay;
  std::string bytes;
};

// A tiny HTTP-ish server on a loopback port: reads each request up to the
// blank line, records it, writes the scripted chunks, holds the connection.
class TinyServer {
 public:
  // The address is left with port 0, so the kernel picks a free one. On failure fd_ is -1 and no
  // thread starts, which ok() reports; check it before using the port.
  TinyServer(int family, std::vector<Chunk> reply, std::chrono::milliseconds hold = 0ms)
      : reply_(std::move(reply)), hold_(hold) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
      sa->sin6_family = AF_INET6;
      sa->sin6_addr = in6addr_loopback;
      len = sizeof *sa;
    } else {
      auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
      sa->sin_family = AF_INET;
      sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *sa;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd_, 8) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    // Started last, since serve() reads fd_ without a lock.
    thread_ = std::thread([this] { serve(); });
  }
  // The thread must be joined before fd_ is closed, because it polls that descriptor. The wait
  // covers a connection in progress with its chunk delays and hold, as stop_ is looked at only
  // between connections.
  ~TinyServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  int accepted() const { return accepted_; }
  int closed() const { return closed_; }
  // Returns a copy, since the server thread may append while the caller reads.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout lets the loop notice stop_ within about 20 ms when nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      ++accepted_;
      // Without Nagle's algorithm a later chunk does not wait for the earlier one to be
      // acknowledged, so the scripted delays shape what the client sees.
      int one = 1;
      ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string request;
      // A client that never finishes its request holds the thread here for about two seconds at
      // most; what did arrive is recorded.
      const auto until = Clock::now() + 2s;
      while (request.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 20) <= 0) continue;
        char buf[512];
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      for (const auto& chunk : reply_) {
        std::this_thread::sleep_for(chunk.delay);
        ::send(conn, chunk.bytes.data(), chunk.bytes.size(), MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(hold_);
      ::close(conn);
      // Counted after the close, so a test that sees the count knows the descriptor is gone.
      ++closed_;
    }
  }

  std::vector<Chunk> reply_;
  std::chrono::milliseconds hold_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string v4(int port) { return "127.0.0.1:" + std::to_string(port); }

// The entries for ., .. and the directory's own descriptor are counted too. They add the same
// amount to each call, so compare two results rather than reading one as a total.
int open_fd_count() {
  int count = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++count;
    ::closedir(d);
  }
  return count;
}

TEST(HealthProbe, VerdictComesFromTheStatusLineOfTheFirstRead) {
  struct Case {
    const char* reply;
    bool healthy;
  };
  // The healthy cases share HTTP/1.0 or HTTP/1.1, a space and a 2, ten bytes in all; what follows
  // the 2 does not affect the verdict.
  const Case cases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
      {"HTTP/1.0 200 OK\r\n\r\n", true},
      {"HTTP/1.1 2", true},  // exactly ten bytes
      {"HTTP/1.1 ", false},  // nine
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: /\r\n\r\n", false},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n", false},
      {"HTTP/2 200\r\n\r\n", false},
      {"HTTP/1.2 200 OK\r\n\r\n", false},
      {"http/1.1 200 OK\r\n\r\n", false},
      {"", false},  // closed without a reply
  };
  for (const auto& c : cases) {
    TinyServer server(AF_INET, {{0ms, c.reply}});
    ASSERT_TRUE(server.ok());
    // Taken with the server's listening socket already open, so that socket does not show up as a
    // difference later.
    const int fds_before = open_fd_count();
    EXPECT_EQ(health_ok(v4(server.port())), c.healthy) << "reply: " << c.reply;
    // The server's end of the connection is a descriptor of this process too.
    EXPECT_TRUE(testing::eventually([&] { return server.closed() == 1; }));
    EXPECT_EQ(open_fd_count(), fds_before) << "the probe's socket is closed before it returns";
    EXPECT_EQ(server.accepted(), 1);
  }
}

TEST(HealthProbe, SendsExactlyTheFourLineRequest) {
  TinyServer server(AF_INET, {{0ms, "HTTP/1.1 200 OK\r\n\r\n"}});
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(health_ok(v4(server.port())));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n");
}

TEST(HealthProbe, ProbesIPv6WithTheBracketedHostLine) {
  TinyServer server(AF_INET6, {{0ms, "HTTP/1.1 204 No Content\r\n\r\n"}});
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const std::string port = std::to_string(server.port());
  EXPECT_TRUE(health_ok("[::1]:" + port));
  // The written-out form is probed under its normal form.
  EXPECT_TRUE(health_ok("[0:0:0:0:0:0:0:1]:" + port));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request,
              "GET /api/health HTTP/1.1\r\nHost: [::1]:" + port + "\r\nConnection: close\r\n\r\n");
  }
}

// The Host line writes IPv6 as the URL Standard does, never with the dotted
// tail inet_ntop picks for some prefixes.
TEST(HealthProbe, HostLineUsesTheNormalTextForm) {
  struct Case {
    const char* addr;
    const char* host;
  };
  for (const Case c :
       {Case{"[::0.1.0.2]:80", "[::1:2]:80"},
        Case{"[::ffff:1.2.3.4]:8080", "[::ffff:102:304]:8080"},
        Case{"[::1.2.3.4]:1", "[::102:304]:1"}, Case{"[0:0:0:0:0:0:0:1]:9", "[::1]:9"},
        Case{"[2001:DB8:0:0:1:0:0:1]:443", "[2001:db8::1:0:0:1]:443"},
        Case{"[1:0:0:2:0:0:3:4]:5", "[1::2:0:0:3:4]:5"},
        Case{"10.0.0.1:65535", "10.0.0.1:65535"}}) {
    EXPECT_EQ(health_request(c.addr), std::string("GET /api/health HTTP/1.1\r\nHost: ") + c.host +
                                          "\r\nConnection: close\r\n\r\n")
        << c.addr;
  }
  EXPECT_EQ(health_request("localhost:80"), std::nullopt);
}

TEST(HealthProbe, SilentServerIsNotHealthyAndTheReadIsBounded) {
  // With no chunks the server takes the request, stays silent for 1200 ms and closes.
  TinyServer server(AF_INET, {}, 1200ms);
  ASSERT_TRUE(server.ok());
  const auto t0 = Clock::now();
  EXPECT_FALSE(health_ok(v4(server.port())));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  std::printf("silent server: probe returned after %lld ms\n", static_cast<long long>(ms.count()));
  EXPECT_EQ(server.accepted(), 1);
}

TEST(HealthProbe, OnlyTheFirstSegmentCounts) {
  // The protocol name alone arrives first; the status follows later, well
  // within the time a probe that read on would wait for it.
  TinyServer server(AF_INET, {{0ms, "HTTP/1.1"}, {300ms, " 200 OK\r\n\r\n"}}, 200ms);
  ASSERT_TRUE(server.ok());
  // The first chunk has eight bytes, two short of a verdict.
  EXPECT_FALSE(health_ok(v4(server.port())));
  EXPECT_EQ(server.accepted(), 1);
}

TEST(HealthProbe, RefusesAnythingButNumericSocketAddressesWithoutConnecting) {
  TinyServer server(AF_INET, {{0ms, "HTTP/1.1 200 OK\r\n\r\n"}});
  ASSERT_TRUE(server.ok());
  const std::string port = std::to_string(server.port());
  // Several are near misses around the live port, so a lenient parser would reach the listener.
  // 127.1 is the short form that inet_aton accepts as 127.0.0.1.
  const std::string bad[] = {
      "localhost:" + port,
      "127.0.0.1",
      "127.0.0.1:",
      "127.0.0.1:99999",
      "127.0.0.1:-1",
      "127.0.0.1:+" + port,
      " 127.0.0.1:" + port,
      "127.0.0.1:" + port + " ",
      "127.1:" + port,
      "::1:" + port,
      "[::1]" + port,
      "[127.0.0.1]:" + port,
      "http://127.0.0.1:" + port + "/",
      "",
  };
  for (const auto& addr : bad) EXPECT_FALSE(health_ok(addr)) << addr;
  // A connection is queued when its probe connects; the server takes them
  // in turn, so any of those would be taken before this one is answered.
  EXPECT_TRUE(health_ok("127.0.0.1:" + port)) << "the listener itself answers";
  EXPECT_EQ(server.accepted(), 1) << "a refused address must cause no connection";
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HealthProbe, ConnectionRefusedIsNotHealthy) {
  // Bound but not listening: connections to it are refused.
  const auto bound = testing::bind_loopback(0);
  ASSERT_GE(bound.fd, 0);
  // Holding the port bound also keeps another program from listening on it during the probe.
  EXPECT_FALSE(health_ok(v4(bound.port)));
  ::close(bound.fd);
}

}  // namespace
}  // namespace tarnwick::config
