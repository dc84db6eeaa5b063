// The stand-in server's HTTP side: a listening socket served by a thread per
// connection, with request recording for the tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_tarnwick {

struct BindError {
  int err = 0;
  std::string addr;  // what was tried, as host:port
};

class HttpServer {
 public:
  explicit HttpServer(std::string state_dir) : state_dir_(std::move(state_dir)) {}

  // Binds and listens on host:port (port 0 picks one) and starts serving.
  // Returns the bound address as written in a "listening" event.
  std::optional<std::string> listen(const std::string& host, std::uint16_t port, bool ipv6,
                                    BindError& error);

  void set_health(int status) { health_status_ = status; }
  void set_health_delay(std::chrono::milliseconds delay) { health_delay_ms_ = delay.count(); }
  // From now on marks "request" as each request but a health probe arrives,
  // and "healthy" once each healthy answer to one has been sent.
  void mark_requests() { mark_requests_ = true; }

  // Blocks until a request whose path starts with `path_prefix` has arrived
  // (counting requests received before the call).
  void await_request(const std::string& path_prefix);

 private:
  void accept_loop(int fd);
  void serve(int fd);
  void record(const std::string& method, const std::string& target);

  const std::string state_dir_;
  std::atomic<int> health_status_{200};
  std::atomic<std::int64_t> health_delay_ms_{0};
  std::atomic<bool> mark_requests_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> paths_;
};

// A fresh random token of 24 hex digits.
std::string random_token();

// `s` as HTML text or a double-quoted attribute's value: no markup gets in
// through it.
std::string html_escape(std::string_view s);

// Appends one line to a file in one write.
void append_line(const std::string& path, const std::string& line);

}  // namespace fake_tarnwick
