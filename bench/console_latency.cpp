// From the stand-in server's first healthy answer (sent) to the console
// window's first request (arrived), over ten starts of the real TarnwickApp
// on a private X display: how long the shell takes to open its console once
// the server is ready. Both moments are the stand-in's own marks. Prints
// figures only.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
namespace t = tarnwick::testing;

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
    options.server_script = "mark-requests;listen;wait";
    t::AppRun app(display, tmp.path() / "work", options);
    const t::StandIn stand_in{app.data_root()};
    const bool seen = t::wait_until([&] { return !stand_in.marks("request").empty(); }, 60s);
    const auto healthy = stand_in.marks("healthy");
    const auto requests = stand_in.marks("request");
    app.send_signal(SIGTERM);
    app.wait_exit(20s);
    if (!seen || healthy.empty() || healthy.front() > requests.front()) {
      std::printf("run %2d: no console request after a healthy answer within 60 s\n", i + 1);
      continue;
    }
    const double d =
        std::chrono::duration<double, std::milli>(requests.front() - healthy.front()).count();
    ms.push_back(d);
    std::printf("run %2d: %8.1f ms from the first healthy answer to the console's first request\n",
                i + 1, d);
  }
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  const double median =
      ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  std::printf("console latency over %zu starts: median %.1f ms, min %.1f ms, max %.1f ms\n",
              ms.size(), median, ms.front(), ms.back());
  return ms.size() == static_cast<std::size_t>(runs) ? 0 : 1;
}
