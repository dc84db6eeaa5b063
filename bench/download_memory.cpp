// What each download costs the shell's main process while its console stays
// open: the growth of its anonymous memory (RssAnon) per download after the
// first ten, against the same shell, side by side, whose page runs the same
// timers and starts no download.
//
// Each shell runs on a private X display of its own, with a session bus, a
// tray host and a notification server, HOME in a directory of its own, and the stand-in
// server, whose first-start link opens the console on a page that starts,
// 5 s after its load, `downloads` downloads of 1 MiB, 300 ms apart, with a
// pause of 20 s after the tenth (each a download of its own: a link with the
// download attribute, which the next cannot replace as it can a navigation). The readings, each the
// least of 20 over 10 s: from 5 s into that pause, and from 5 s after the last download landed (the
// same moments for the shell without downloads).
//
// With another TarnwickApp given, its pair runs after this build's and its
// figures are printed under "before_".
//
//   download_memory [downloads] [other-TarnwickApp]
// Prints "name value" lines on standard output, details on standard error.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/app_runner.h"
#include "support/console_session.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"

using namespace std::chrono_literals;
namespace t = tarnwick::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kFirst = 10;

// RssAnon of `pid` in KiB, or -1.
double anon_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:")) return std::atof(line.c_str() + 8);
  }
  return -1;
}

// The least of 20 readings half a second apart, of each process: what
// stays, without the passing frames and buffers (under Xvfb the web engine
// renders in software, and a buffer of the window's size is 4200 KiB).
std::pair<double, double> settled_anon_kib(pid_t a, pid_t b) {
  double least_a = -1, least_b = -1;
  for (int i = 0; i < 20; ++i) {
    if (i > 0) std::this_thread::sleep_for(500ms);
    const double now_a = anon_kib(a), now_b = anon_kib(b);
    if (least_a < 0 || now_a < least_a) least_a = now_a;
    if (least_b < 0 || now_b < least_b) least_b = now_b;
  }
  return {least_a, least_b};
}

int landed(const fs::path& downloads) {
  int n = 0;
  for (const auto& name : t::entries(downloads))
    n += name.starts_with("run-") && name.ends_with(".bin");
  return n;
}

struct Pair {
  double growth_kib = -1;  // per download, downloading shell
  double idle_kib = -1;    // over the same span, per download, the other
  int landed = 0;
  bool all = false;  // every download landed: the figures stand
};

std::optional<Pair> run_pair(const std::optional<fs::path>& executable, int count,
                             const char* label) {
  // A display each: a window over the other would change what each renders.
  t::XDisplay display, idle_display;
  t::SessionBus bus;
  t::TrayHost host(bus);
  t::TempDir tmp;
  t::NotificationService notifications(bus, tmp.path() / "notifications.jsonl");
  const std::pair<bool, const char*> needs[] = {
      {display.ok() && idle_display.ok(), "no X display (is Xvfb installed?)"},
      {bus.ok(), "no session bus (is dbus-daemon installed?)"},
      {host.ok(), "no tray host (is " SNI_TOOL_PATH " built?)"},
      {notifications.ok(), "no notification service (is " NOTIFY_RECORDER_PATH " built?)"},
  };
  for (const auto& [ok, why] : needs) {
    if (!ok) {
      std::fprintf(stderr, "%s: %s\n", label, why);
      return std::nullopt;
    }
  }
  auto options = [&](bool dry) {
    t::AppOptions o;
    o.executable = executable;
    o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    o.server_script = "listen;say=tarnwick: bootstrap url=http://{addr}/download-run?count=" +
                      std::to_string(count) +
                      "&mib=1&pause_ms=20000&pause_at=" + std::to_string(kFirst) +
                      (dry ? "&dry=1" : "") + ";wait";
    return o;
  };
  t::AppRun active(display, tmp.path() / "active", options(false));
  t::AppRun idle(idle_display, tmp.path() / "idle", options(true));
  const auto downloads = active.home() / "Downloads";

  auto stop = [](t::AppRun& app) {
    app.send_signal(SIGTERM);
    if (!app.wait_exit(20s)) app.send_signal(SIGKILL);
  };
  if (!t::wait_until([&] { return landed(downloads) >= kFirst; }, 120s)) {
    std::fprintf(stderr, "%s: the first %d downloads did not land\n%s", label, kFirst,
                 active.stderr_text().c_str());
    Pair pair;
    pair.landed = landed(downloads);
    stop(active);
    stop(idle);
    return pair;
  }
  std::this_thread::sleep_for(5s);
  const auto [active_first, idle_first] = settled_anon_kib(active.pid(), idle.pid());
  const bool all = t::wait_until([&] { return landed(downloads) >= count; }, 300s);
  std::this_thread::sleep_for(5s);
  const auto [active_last, idle_last] = settled_anon_kib(active.pid(), idle.pid());
  Pair pair;
  pair.landed = landed(downloads);
  pair.all = all;
  stop(active);
  stop(idle);
  if (!all) {
    std::fprintf(stderr, "%s: only %d of %d downloads landed\n", label, pair.landed, count);
    return pair;
  }
  const int after_first = count - kFirst;
  pair.growth_kib = (active_last - active_first) / after_first;
  pair.idle_kib = (idle_last - idle_first) / after_first;
  std::fprintf(stderr,
               "%s: RssAnon after %d downloads %.0f KiB, after %d %.0f KiB; without downloads "
               "%.0f and %.0f KiB; %zu notifications\n",
               label, kFirst, active_first, count, active_last, idle_first, idle_last,
               notifications.calls().size());
  return pair;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(kFirst + 1, std::atoi(argv[1])) : 100;
  struct Side {
    const char* name;
    std::optional<fs::path> executable;
  };
  std::vector<Side> sides{{"shell", std::nullopt}};
  if (argc > 2) sides.push_back({"before", fs::path(argv[2])});
  std::printf("downloads %d\n", count);
  bool complete = true;
  for (const auto& side : sides) {
    std::fprintf(stderr, "%s: %d downloads of 1 MiB beside a shell without downloads...\n",
                 side.name, count);
    const auto pair = run_pair(side.executable, count, side.name);
    // The figures only of a run where every download landed; the table says MISSED otherwise.
    if (pair) std::printf("%s_landed %d\n", side.name, pair->landed);
    if (pair && pair->all) {
      std::printf("%s_download_growth_kib %.1f\n", side.name, pair->growth_kib);
      std::printf("%s_idle_growth_kib %.1f\n", side.name, pair->idle_kib);
    }
    complete = complete && pair && pair->all;
  }
  return complete ? 0 : 1;
}
