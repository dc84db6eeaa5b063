// The stand-in server for Qt tests that need real pages over HTTP.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace tarnwick::qt_test {

// Serves the console page on 127.0.0.1 until destroyed; addr() is empty when
// it did not announce an address within 20 s.
class StandIn {
 public:
  // The two variables are set in this process just for the spawn and removed right after it, so
  // later children of the test do not inherit them. If the spawn fails, addr_ stays empty.
  StandIn() {
    ::setenv("FAKE_TARNWICK_SCRIPT", "listen;wait", 1);
    ::setenv("FAKE_TARNWICK_STATE_DIR", dir_.path().c_str(), 1);
    const platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const std::vector<std::string> args{dir_.path().string(), "--mode", "desktop"};
    auto child = platform::ChildProcess::spawn(FAKE_TARNWICK_PATH, args, null.get());
    ::unsetenv("FAKE_TARNWICK_SCRIPT");
    ::unsetenv("FAKE_TARNWICK_STATE_DIR");
    if (!child) return;
    child_.emplace(std::move(*child));
    out_ = child_->take_stdout();
    addr_ = read_address();
  }

  const std::string& addr() const { return addr_; }
  std::string url(const std::string& path) const { return "http://" + addr_ + path; }

 private:
  std::string read_address() {
    constexpr std::string_view kMark = "tarnwick: listening addr=";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    // Each poll waits at most 100 ms, so the deadline is checked even while the child is silent.
    // Output piles up in text because one read may end inside the mark or the address.
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{out_.get(), POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
      if (n <= 0) return {};
      text.append(buffer, static_cast<size_t>(n));
      const auto at = text.find(kMark);
      if (at == std::string::npos) continue;
      const auto end = text.find('\n', at);
      // Waiting for the newline keeps a half-received address from being returned. With at = 0 and
      // end = 39, the 25 characters of the mark are skipped and 14 remain.
      if (end != std::string::npos) return text.substr(at + kMark.size(), end - at - kMark.size());
    }
    return {};
  }

  // Declared first, so destroyed last: the directory outlives child_, which was given its path.
  testing::TempDir dir_;
  std::optional<platform::ChildProcess> child_;
  platform::UniqueFd out_;
  std::string addr_;
};

}  // namespace tarnwick::qt_test
