// Whatever the server answers on its health endpoint: the probe's verdict is
// "healthy" exactly when the first bytes are an HTTP/1.0 or HTTP/1.1 status
// line of class 2xx, both from the pure check and from a real probe over a
// loopback socket that answers with the input.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "config/health.h"
#include "fault.h"
#include "support/loopback.h"

namespace {

bool model(std::string_view first) {
  return first.starts_with("HTTP/1.1 2") || first.starts_with("HTTP/1.0 2");
}

// One connection at a time: reads the request head, answers with the current
// reply in one send, closes.
class Server {
 public:
  Server() {
    const auto listening = tarnwick::testing::bind_loopback(4);
    if (listening.fd < 0) fault("cannot listen on 127.0.0.1");
    fd_ = listening.fd;
    addr_ = "127.0.0.1:" + std::to_string(listening.port);
    std::thread([this] { serve(); }).detach();
  }

  const std::string& addr() const { return addr_; }

  void set_reply(std::string_view reply) {
    std::lock_guard lock(mutex_);
    reply_.assign(reply);
    request_.clear();
  }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;  // EINTR included
      std::string head;
      char buf[512];
      // libFuzzer's timer signal may land here: an interrupted call is retried.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 4096) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        request_ = head;
        reply = reply_;
      }
      for (std::size_t at = 0; at < reply.size();) {
        const ssize_t n = ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  std::string addr_;
  std::mutex mutex_;
  std::string reply_;
  std::string request_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const bool pure = tarnwick::config::health_reply_ok(reply);
  if (pure != model(reply)) fault("the verdict differs from the status-line rule");

  // The probe reads once, at most 64 bytes; the rest of the reply never counts.
  static Server server;
  server.set_reply(reply);
  const bool probed = tarnwick::config::health_ok(server.addr());
  if (probed != model(reply.substr(0, 64))) fault("the probe's verdict differs from the rule");
  const std::string want =
      "GET /api/health HTTP/1.1\r\nHost: " + server.addr() + "\r\nConnection: close\r\n\r\n";
  if (server.request() != want) fault("the probe sent another request");
  return 0;
}
