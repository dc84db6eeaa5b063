// From the stand-in server's first health answer to the console window's
// first request, over ten starts of the real TarnwickApp on a private X
// display. Prints figures only.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace t = tarnwick::testing;

namespace {

struct Seen {
  std::optional<Clock::time_point> first_health;
  std::optional<Clock::time_point> first_page;
};

// The server appends one line per request as it arrives; watching the file
// closely gives both moments to about a millisecond.
Seen watch(const std::filesystem::path& requests, Clock::duration timeout) {
  Seen seen;
  const auto until = Clock::now() + timeout;
  off_t last_size = -1;
  while (Clock::now() < until && !seen.first_page) {
    struct stat st {};
    if (::stat(requests.c_str(), &st) == 0 && st.st_size != last_size) {
      last_size = st.st_size;
      const auto now = Clock::now();
      for (const auto& line : t::read_lines(requests)) {
        if (line == "GET /api/health") {
          if (!seen.first_health) seen.first_health = now;
        } else if (!seen.first_page) {
          seen.first_page = now;
        }
      }
    }
    struct timespec ts {
      0, 500'000
    };
    nanosleep(&ts, nullptr);
  }
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  t::XDisplay display;
  if (!display.ok()) {
    std::fprintf(stderr, "no X display (is Xvfb installed?)\n");
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    t::TempDir tmp;
    t::AppOptions options;
    options.server_script = "listen;wait";
    t::AppRun app(display, tmp.path() / "work", options);
    const Seen seen = watch(app.data_root() / "fake-requests.log", 60s);
    app.send_signal(SIGTERM);
    app.wait_exit(20s);
    if (!seen.first_health || !seen.first_page) {
      std::printf("run %2d: no console request within 60 s\n", i + 1);
      continue;
    }
    const double d =
        std::chrono::duration<double, std::milli>(*seen.first_page - *seen.first_health).count();
    ms.push_back(d);
    std::printf("run %2d: %8.1f ms from the first health answer to the console's first request\n",
                i + 1, d);
  }
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  const double median =
      ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  std::printf("console latency over %zu starts: median %.1f ms, min %.1f ms, max %.1f ms\n",
              ms.size(), median, ms.front(), ms.back());
  return 0;
}
