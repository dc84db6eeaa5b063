// Start-up, memory and idle CPU of the real TarnwickApp against a bare Qt
// WebEngine window (bare_webview), on one private X display.
//
// Start-up, per start: exec to the splash page's load finished (the shell's
// trace under TARNWICK_TRACE_LOADS) and to the console's first request at
// the stand-in server, against exec to the bare window's load of the same
// status page.
// Memory, per start: the shell once its console has been loaded for HOLD
// seconds, against the bare window showing the same console page at the
// console's size for the same HOLD seconds after its load. Each side is its
// process and all its descendants (the web engine's helpers), the stand-in
// server excluded: the largest process's peak (VmHWM) and present size
// (VmRSS), the sum of the peaks and of the present sizes of the processes
// alive then, and the sum of their private memory. The tree is sampled every
// 20 ms throughout, so processes that ended earlier (the splash window's
// renderer) show in the breakdown with their peaks, and so does the largest
// total the tree reached.
// Then the console is closed to the tray and the shell's tree measured again
// (the bare window has no tray to compare with).
// Idle: both side by side on the console page, the CPU time of each tree
// over IDLE seconds.
//
// With another TarnwickApp given, its starts alternate with this build's and
// its figures are printed under "before_".
//
//   startup_bench [starts] [idle-seconds] [hold-seconds] [other-TarnwickApp]
// Prints "name value" lines and "breakdown ..." lines on standard output,
// details on standard error.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_mem.h"
#include "support/app_runner.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace t = tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// The stand-in server's process name, left out of both trees.
constexpr char kServerComm[] = "tarnwick";
// The console window's inner size in the shell.
constexpr char kConsoleSize[] = "1280x840";

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The moment of the first "trace: load-finished LABEL ok NS" line.
std::optional<Clock::time_point> traced_load(const t::AppRun& app, const std::string& label) {
  std::istringstream in(app.stderr_text());
  const std::string prefix = "trace: load-finished " + label + " ok ";
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) {
      const auto ns = std::stoll(line.substr(prefix.size()));
      return Clock::time_point(std::chrono::nanoseconds(ns));
    }
  }
  return std::nullopt;
}

std::optional<Clock::time_point> wait_trace(const t::AppRun& app, const std::string& label,
                                            Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (auto at = traced_load(app, label)) return at;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// The stand-in appends a line per request as it arrives; a close watch gives
// the moment of the first request that is not a health probe.
std::optional<Clock::time_point> first_page_request(const fs::path& requests,
                                                    Clock::duration limit) {
  const auto until = Clock::now() + limit;
  off_t last_size = -1;
  while (Clock::now() < until) {
    struct stat st {};
    if (::stat(requests.c_str(), &st) == 0 && st.st_size != last_size) {
      last_size = st.st_size;
      const auto now = Clock::now();
      for (const auto& line : t::read_lines(requests)) {
        if (line != "GET /api/health") return now;
      }
    }
    struct timespec ts {
      0, 500'000
    };
    nanosleep(&ts, nullptr);
  }
  return std::nullopt;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

t::AppOptions shell_options(const std::optional<fs::path>& executable = std::nullopt) {
  t::AppOptions o;
  o.executable = executable;
  o.server_script = "listen;wait";
  o.env["TARNWICK_TRACE_LOADS"] = "1";
  return o;
}

t::AppOptions bare_options(std::vector<std::string> args = {}) {
  t::AppOptions o;
  o.executable = fs::path(BARE_WEBVIEW_PATH);
  o.server_on_path = false;
  o.args = std::move(args);
  return o;
}

void stop(t::AppRun& app) {
  app.send_signal(SIGTERM);
  if (!app.wait_exit(20s)) app.send_signal(SIGKILL);
}

// The stand-in server on its own, serving the console page to the bare window.
struct Server {
  t::TempDir tmp;
  std::optional<t::AppRun> run;
  std::string addr;

  explicit Server(const t::XDisplay& display) {
    t::AppOptions o;
    o.executable = fs::path(FAKE_TARNWICK_PATH);
    o.server_on_path = false;
    o.server_script = "listen;wait";
    o.args = {(tmp.path() / "root").string(), "--mode", "desktop"};
    fs::create_directories(tmp.path() / "root");
    run.emplace(display, tmp.path() / "work", o);
    const std::string prefix = "tarnwick: listening addr=";
    t::wait_until(
        [&] {
          std::istringstream in(run->stdout_text());
          for (std::string line; std::getline(in, line);) {
            if (line.starts_with(prefix)) addr = line.substr(prefix.size());
          }
          return !addr.empty();
        },
        10s);
  }
};

// Per-role figures of one side, one entry per start, for medians.
struct Side {
  std::vector<double> splash_ms, console_ms;        // shells only
  std::vector<double> tray_main_rss, tray_sum_rss;  // shells, console closed to the tray
  std::vector<double> largest_hwm, largest_rss, sum_hwm, sum_rss, sum_private, peak_total,
      processes;
  std::map<std::string, std::vector<double>> role_hwm, role_private, gone_hwm;
  std::map<std::string, double> main_maps;  // last start
  std::vector<bench::ProcessMemory> last_seen;

  void add(const bench::TreeMemory& now, bench::TreeWatch& watch) {
    const auto seen = watch.seen();
    peak_total.push_back(watch.peak_total_mib());
    largest_hwm.push_back(now.largest_hwm_mib());
    largest_rss.push_back(now.largest_rss_mib());
    sum_hwm.push_back(now.sum_hwm_mib());
    sum_private.push_back(now.sum_private_mib());
    sum_rss.push_back(now.sum_rss_mib());
    processes.push_back(static_cast<double>(now.processes.size()));
    std::map<std::string, double> hwm, priv, gone;
    for (const auto& p : now.processes) {
      hwm[p.role] += p.hwm_mib;
      priv[p.role] += p.private_mib;
      if (p.role == "main") main_maps = bench::resident_by_mapping(p.pid);
    }
    for (const auto& p : seen) {
      if (!p.alive) gone[p.role] += p.hwm_mib;
    }
    for (auto& [role, v] : hwm) role_hwm[role].push_back(v);
    for (auto& [role, v] : priv) role_private[role].push_back(v);
    for (auto& [role, v] : gone) gone_hwm[role].push_back(v);
    last_seen = seen;
  }
};

void print_side(const std::string& side_name, const Side& side) {
  const char* name = side_name.c_str();
  if (!side.console_ms.empty()) {
    std::printf("%s_splash_ms %.1f\n", name, median(side.splash_ms));
    std::printf("%s_console_ms %.1f\n", name, median(side.console_ms));
  }
  std::printf("%s_largest_hwm_mib %.1f\n", name, median(side.largest_hwm));
  std::printf("%s_largest_rss_mib %.1f\n", name, median(side.largest_rss));
  std::printf("%s_sum_hwm_mib %.1f\n", name, median(side.sum_hwm));
  std::printf("%s_sum_rss_mib %.1f\n", name, median(side.sum_rss));
  std::printf("%s_sum_private_mib %.1f\n", name, median(side.sum_private));
  std::printf("%s_peak_total_mib %.1f\n", name, median(side.peak_total));
  std::printf("%s_processes %.0f\n", name, median(side.processes));
}

void print_breakdown(const std::string& name, const Side& shell, const Side& bare) {
  std::printf("breakdown\nbreakdown %s against the bare window, medians of the starts\n",
              name.c_str());
  std::map<std::string, bool> roles;
  for (const auto& [role, v] : shell.role_hwm) roles[role] = true;
  for (const auto& [role, v] : bare.role_hwm) roles[role] = true;
  std::printf("breakdown %-44s %10s %10s %10s %10s\n", "processes alive at the measurement",
              "shell peak", "bare peak", "shell priv", "bare priv");
  const auto med = [](const std::map<std::string, std::vector<double>>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0.0 : median(it->second);
  };
  for (const auto& [role, unused] : roles) {
    std::printf("breakdown %-44s %10.1f %10.1f %10.1f %10.1f\n", role.c_str(),
                med(shell.role_hwm, role), med(bare.role_hwm, role), med(shell.role_private, role),
                med(bare.role_private, role));
  }
  for (const auto& [role, v] : shell.gone_hwm) {
    std::printf("breakdown %-44s %10.1f %10s\n", ("ended before: " + role).c_str(), median(v), "-");
  }
  for (const auto& [role, v] : bare.gone_hwm) {
    std::printf("breakdown %-44s %10s %10.1f\n", ("ended before: " + role).c_str(), "-", median(v));
  }

  // Where the main processes differ, by mapping (last start): our code and
  // the libraries only the shell loads show as files; the rest is heap.
  std::map<std::string, std::pair<double, double>> both;
  for (const auto& [path, mib] : shell.main_maps) both[path].first = mib;
  for (const auto& [path, mib] : bare.main_maps) both[path].second = mib;
  std::vector<std::pair<std::string, std::pair<double, double>>> diffs(both.begin(), both.end());
  std::sort(diffs.begin(), diffs.end(), [](const auto& a, const auto& b) {
    return std::abs(a.second.first - a.second.second) > std::abs(b.second.first - b.second.second);
  });
  double shell_total = 0, bare_total = 0;
  for (const auto& [path, mib] : both) {
    shell_total += mib.first;
    bare_total += mib.second;
  }
  // Resident sizes count the pages a renderer shares with the zygote it was
  // forked from once in each, so this overstates a moment with two renderers.
  std::printf("breakdown %-44s %10.1f %10.1f\n", "largest resident total over the run",
              median(shell.peak_total), median(bare.peak_total));
  if (!shell.tray_main_rss.empty()) {
    std::printf("breakdown %-44s %10.1f %10s\n", "console closed to the tray: main process now",
                median(shell.tray_main_rss), "-");
    std::printf("breakdown %-44s %10.1f %10s\n", "console closed to the tray: sum now",
                median(shell.tray_sum_rss), "-");
  }
  std::printf("breakdown %-44s %10s %10s\n", "main process resident, by mapping", "shell", "bare");
  std::printf("breakdown %-44s %10.1f %10.1f\n", "all mappings", shell_total, bare_total);
  double only_shell = 0;
  for (const auto& [path, mib] : both) {
    // Shared-memory segments have random names, different on each side.
    if (path.starts_with("/") && !path.starts_with("/dev/shm/") && !bare.main_maps.contains(path)) {
      only_shell += mib.first;
    }
  }
  std::printf("breakdown %-44s %10.1f %10s\n", "files only the shell maps (its own code, libs)",
              only_shell, "-");
  int shown = 0;
  for (const auto& [path, mib] : diffs) {
    if (shown == 14 || std::abs(mib.first - mib.second) < 0.3) break;
    std::string name = path;
    if (name.size() > 44) name = "…" + name.substr(name.size() - 43);
    std::printf("breakdown %-44s %10.1f %10.1f\n", name.c_str(), mib.first, mib.second);
    ++shown;
  }
}

void describe(const std::string& what_name, int start, const bench::TreeMemory& now,
              const Side& side) {
  std::fprintf(stderr,
               "start %d: %s largest %.1f MiB (now %.1f), sum of peaks %.1f MiB (now %.1f, "
               "private %.1f), largest total %.1f MiB:",
               start, what_name.c_str(), now.largest_hwm_mib(), now.largest_rss_mib(),
               now.sum_hwm_mib(), now.sum_rss_mib(), now.sum_private_mib(), side.peak_total.back());
  for (const auto& p : side.last_seen) {
    std::fprintf(stderr, " %s%s=%.1f", p.alive ? "" : "ended:", p.role.c_str(), p.hwm_mib);
  }
  std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  const int hold_seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const auto hold = std::chrono::seconds(hold_seconds);
  t::XDisplay display;
  if (!display.ok()) {
    std::fprintf(stderr, "no X display (is Xvfb installed?)\n");
    return 1;
  }
  Server server(display);
  if (server.addr.empty()) {
    std::fprintf(stderr, "the stand-in server did not announce an address\n");
    return 1;
  }
  const std::string console_url = "http://" + server.addr + "/";

  // The shell under test, and another build of it to compare with.
  struct Shell {
    std::string name;
    std::optional<fs::path> executable;
    Side side;
  };
  std::vector<Shell> shells{{"shell", std::nullopt, {}}};
  if (argc > 4) shells.push_back({"before", fs::path(argv[4]), {}});

  std::vector<double> bare_ms;
  Side bare_side;
  for (int i = 1; i <= starts; ++i) {
    for (auto& [name, executable, side] : shells) {
      t::TempDir tmp;
      const auto t0 = Clock::now();
      t::AppRun app(display, tmp.path() / "work", shell_options(executable));
      bench::TreeWatch watch(app.pid(), kServerComm);
      const auto page = first_page_request(app.data_root() / "fake-requests.log", 60s);
      // The splash may give way to the console before its page has loaded, so
      // its load is only looked for once the console has loaded.
      const auto console = wait_trace(app, "main", 30s);
      const auto splash = traced_load(app, "splash");
      if (console) {
        std::this_thread::sleep_until(*console + hold);
        const auto now = bench::tree_memory(app.pid(), kServerComm);
        side.add(now, watch);
        describe(name, i, now, side);
        // Then the console closed to the tray, where the shell spends most of its life.
        for (const auto& id : t::visible_windows(display, "Tarnwick")) t::close_window(display, id);
        std::this_thread::sleep_for(3s);
        const auto tray = bench::tree_memory(app.pid(), kServerComm);
        if (auto main = bench::memory_status(app.pid()))
          side.tray_main_rss.push_back(main->rss_mib);
        side.tray_sum_rss.push_back(tray.sum_rss_mib());
        std::fprintf(stderr,
                     "start %d: %s in the tray: main %.1f MiB, sum %.1f MiB, %zu processes\n", i,
                     name.c_str(), side.tray_main_rss.empty() ? -1.0 : side.tray_main_rss.back(),
                     tray.sum_rss_mib(), tray.processes.size());
      }
      stop(app);
      if (splash) side.splash_ms.push_back(ms_between(t0, *splash));
      if (page) side.console_ms.push_back(ms_between(t0, *page));
      std::fprintf(stderr, "start %d: %s splash loaded %.0f ms, console's first request %.0f ms\n",
                   i, name.c_str(), splash ? ms_between(t0, *splash) : -1.0,
                   page ? ms_between(t0, *page) : -1.0);
    }
    {
      t::TempDir tmp;
      const auto t0 = Clock::now();
      t::AppRun bare(display, tmp.path() / "work", bare_options());
      // Watched like the shell, so both carry the sampling's small cost.
      bench::TreeWatch watch(bare.pid(), kServerComm);
      const auto loaded = wait_trace(bare, "bare", 30s);
      stop(bare);
      if (loaded) bare_ms.push_back(ms_between(t0, *loaded));
      std::fprintf(stderr, "start %d: bare window loaded %.0f ms\n", i,
                   loaded ? ms_between(t0, *loaded) : -1.0);
    }
    {
      t::TempDir tmp;
      t::AppRun bare(display, tmp.path() / "work", bare_options({console_url, kConsoleSize}));
      bench::TreeWatch watch(bare.pid(), kServerComm);
      if (const auto loaded = wait_trace(bare, "bare", 30s)) {
        std::this_thread::sleep_until(*loaded + hold);
        const auto now = bench::tree_memory(bare.pid(), kServerComm);
        bare_side.add(now, watch);
        describe("bare", i, now, bare_side);
      }
      stop(bare);
    }
  }

  // Idle, both side by side showing the same console page.
  t::TempDir tmp;
  t::AppRun shell(display, tmp.path() / "shell", shell_options());
  if (!wait_trace(shell, "main", 60s)) {
    std::fprintf(stderr, "the console did not load\n");
    return 1;
  }
  t::AppRun bare(display, tmp.path() / "bare", bare_options({console_url, kConsoleSize}));
  if (!wait_trace(bare, "bare", 60s)) {
    std::fprintf(stderr, "the bare window did not load the console\n");
    return 1;
  }
  std::this_thread::sleep_for(3s);  // let both settle after loading
  const auto shell_before = bench::tree_cpu_ms(shell.pid(), kServerComm);
  const auto bare_before = bench::tree_cpu_ms(bare.pid(), kServerComm);
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const auto shell_after = bench::tree_cpu_ms(shell.pid(), kServerComm);
  const auto bare_after = bench::tree_cpu_ms(bare.pid(), kServerComm);
  const double seconds = std::chrono::duration<double>(Clock::now() - idle_start).count();
  std::fprintf(stderr, "idle over %.0f s: shell %zu threads, bare %zu threads\n", seconds,
               shell_after.size(), bare_after.size());
  stop(bare);
  stop(shell);

  std::printf("starts %d\n", starts);
  std::printf("bare_load_ms %.1f\n", median(bare_ms));
  std::printf("hold_seconds %d\n", hold_seconds);
  for (const auto& shell : shells) print_side(shell.name, shell.side);
  print_side("bare", bare_side);
  std::printf("idle_seconds %.0f\n", seconds);
  std::printf("shell_idle_cpu_pct %.4f\n", bench::cpu_percent(shell_before, shell_after, seconds));
  std::printf("bare_idle_cpu_pct %.4f\n", bench::cpu_percent(bare_before, bare_after, seconds));
  bool complete = !bare_ms.empty() && !bare_side.sum_hwm.empty();
  for (const auto& shell : shells) {
    print_breakdown(shell.name, shell.side, bare_side);
    complete = complete && !shell.side.console_ms.empty() && !shell.side.sum_hwm.empty();
  }
  return complete ? 0 : 1;
}
