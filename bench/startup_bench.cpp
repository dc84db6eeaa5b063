// Start-up, memory and idle CPU of the real TarnwickApp against a bare Qt
// WebEngine window (bare_webview) showing the same console page at the same
// size, on one private X display.
//
// Start-up, per start: from the exec to the console page's first request at
// the stand-in server (its own mark of the request's arrival), and to the
// page's first contentful paint (the engine's own paint timing, read
// afterwards over the debugging port both sides run with). The bare window
// does the same with a stand-in of its own that runs throughout. The shell's
// figures include starting its server and waiting for the server's first
// healthy answer: what the shell costs a start over the bare window. The
// starts alternate, shell and bare window (and another build's shell).
// Memory, per start: the shell once its console has been loaded for HOLD
// seconds, against the bare window on the same console page at the console's
// size for the same HOLD seconds after its load. Each side is its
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
// Prints "name value" lines (start-up figures as "name median min max") and
// "breakdown ..." lines on standard output, details on standard error.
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
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"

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

// The moment of the stand-in's first "request" mark at or after `since`.
std::optional<Clock::time_point> first_request(const t::StandIn& stand_in, Clock::time_point since,
                                               Clock::duration limit) {
  std::optional<Clock::time_point> found;
  t::wait_until(
      [&] {
        for (const auto at : stand_in.marks("request")) {
          if (at >= since) return (found = at).has_value();
        }
        return false;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  return found;
}

// When the page at `url_part` first painted something, as the engine timed
// it, in ms after `exec` (wall clock, as the page's time origin is).
std::optional<double> first_paint_ms(int port, const std::string& url_part,
                                     std::chrono::system_clock::time_point exec) {
  const t::Page page{port, url_part};
  std::optional<double> at;
  t::wait_until(
      [&] {
        const auto value = page.eval(
            "(p => p ? performance.timeOrigin + p.startTime : null)("
            "performance.getEntriesByName('first-contentful-paint')[0])");
        if (!value || *value == "null") return false;
        at = std::stod(*value);
        return true;
      },
      20s);
  if (!at) return std::nullopt;
  const double exec_ms = std::chrono::duration<double, std::milli>(exec.time_since_epoch()).count();
  return *at - exec_ms;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Both sides run with the engine's debugging port, for its paint timing, and
// on a session bus with a tray host, where the shell can stay in the tray.
t::AppOptions shell_options(const t::SessionBus& bus, int port,
                            const std::optional<fs::path>& executable = std::nullopt) {
  t::AppOptions o;
  o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  o.executable = executable;
  o.server_script = "mark-requests;listen;wait";
  o.env["TARNWICK_TRACE_LOADS"] = "1";
  o.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port);
  return o;
}

t::AppOptions bare_options(const t::SessionBus& bus, int port, std::vector<std::string> args) {
  t::AppOptions o;
  o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  o.executable = fs::path(BARE_WEBVIEW_PATH);
  o.server_on_path = false;
  o.args = std::move(args);
  o.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port);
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
  t::StandIn stand_in{tmp.path() / "root"};

  explicit Server(const t::XDisplay& display) {
    t::AppOptions o;
    o.executable = fs::path(FAKE_TARNWICK_PATH);
    o.server_on_path = false;
    o.server_script = "mark-requests;listen;wait";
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
  std::vector<double> request_ms, painted_ms;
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

// "NAME median min max" of what was measured; nothing when nothing was, so
// the table says MISSED.
void print_spread(const std::string& name, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  std::printf("%s %.1f %.1f %.1f\n", name.c_str(), median(v), v.front(), v.back());
}

void print_median(const std::string& name, const std::vector<double>& v, const char* format) {
  if (v.empty()) return;
  std::printf(format, name.c_str(), median(v));
}

void print_side(const std::string& name, const Side& side) {
  print_spread(name + "_request_ms", side.request_ms);
  print_spread(name + "_painted_ms", side.painted_ms);
  print_median(name + "_largest_hwm_mib", side.largest_hwm, "%s %.1f\n");
  print_median(name + "_largest_rss_mib", side.largest_rss, "%s %.1f\n");
  print_median(name + "_sum_hwm_mib", side.sum_hwm, "%s %.1f\n");
  print_median(name + "_sum_rss_mib", side.sum_rss, "%s %.1f\n");
  print_median(name + "_sum_private_mib", side.sum_private, "%s %.1f\n");
  print_median(name + "_peak_total_mib", side.peak_total, "%s %.1f\n");
  print_median(name + "_processes", side.processes, "%s %.0f\n");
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
  t::SessionBus bus;
  t::TrayHost host(bus);
  if (!bus.ok() || !host.ok()) {
    std::fprintf(stderr, "no session bus or tray host (dbus-daemon, %s)\n", SNI_TOOL_PATH);
    return 1;
  }
  Server server(display);
  if (server.addr.empty()) {
    std::fprintf(stderr, "the stand-in server did not announce an address\n");
    return 1;
  }
  const std::string console_url = "http://" + server.addr + "/";

  // The shell under test, another build of it to compare with, and the bare
  // window: one start of each in turn.
  struct Subject {
    std::string name;
    std::optional<fs::path> executable;  // a shell's; none for the bare window
    bool bare = false;
    Side side;
  };
  std::vector<Subject> subjects{{"shell", std::nullopt, false, {}}};
  if (argc > 4) subjects.push_back({"before", fs::path(argv[4]), false, {}});
  subjects.push_back({"bare", std::nullopt, true, {}});

  for (int i = 1; i <= starts; ++i) {
    for (auto& [name, executable, bare, side] : subjects) {
      t::TempDir tmp;
      const int port = t::free_port();
      const auto exec_wall = std::chrono::system_clock::now();
      const auto t0 = Clock::now();
      t::AppRun app(display, tmp.path() / "work",
                    bare ? bare_options(bus, port, {console_url, kConsoleSize})
                         : shell_options(bus, port, executable));
      bench::TreeWatch watch(app.pid(), kServerComm);
      const auto request = bare ? first_request(server.stand_in, t0, 60s)
                                : first_request(t::StandIn{app.data_root()}, t0, 60s);
      const auto loaded = wait_trace(app, bare ? "bare" : "main", 60s);
      const auto painted =
          loaded ? first_paint_ms(port, bare ? console_url : "127.0.0.1", exec_wall) : std::nullopt;
      if (request) side.request_ms.push_back(ms_between(t0, *request));
      if (painted) side.painted_ms.push_back(*painted);
      std::fprintf(stderr, "start %d: %s first request %.0f ms, painted %.0f ms\n", i, name.c_str(),
                   request ? ms_between(t0, *request) : -1.0, painted ? *painted : -1.0);
      if (loaded) {
        std::this_thread::sleep_until(*loaded + hold);
        const auto now = bench::tree_memory(app.pid(), kServerComm);
        side.add(now, watch);
        describe(name, i, now, side);
      }
      if (loaded && !bare) {
        // Then the console closed to the tray, where the shell spends most of its life.
        for (const auto& id : t::visible_windows(display, "Tarnwick")) t::close_window(display, id);
        std::this_thread::sleep_for(3s);
        const auto tray = bench::tree_memory(app.pid(), kServerComm);
        const auto main = bench::memory_status(app.pid());
        if (app.running() && main) {
          side.tray_main_rss.push_back(main->rss_mib);
          side.tray_sum_rss.push_back(tray.sum_rss_mib());
          std::fprintf(stderr,
                       "start %d: %s in the tray: main %.1f MiB, sum %.1f MiB, %zu processes\n", i,
                       name.c_str(), main->rss_mib, tray.sum_rss_mib(), tray.processes.size());
        } else {
          std::fprintf(stderr, "start %d: %s ended when its console closed\n", i, name.c_str());
        }
      }
      stop(app);
    }
  }

  std::printf("starts %d\n", starts);
  std::printf("hold_seconds %d\n", hold_seconds);
  for (const auto& subject : subjects) print_side(subject.name, subject.side);
  const Side& bare_side = subjects.back().side;

  // Idle, both side by side showing the same console page.
  bool complete = true;
  t::TempDir tmp;
  t::AppRun shell(display, tmp.path() / "shell", shell_options(bus, t::free_port()));
  t::AppRun bare(display, tmp.path() / "bare",
                 bare_options(bus, t::free_port(), {console_url, kConsoleSize}));
  if (wait_trace(shell, "main", 60s) && wait_trace(bare, "bare", 60s)) {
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
    std::printf("idle_seconds %.0f\n", seconds);
    std::printf("shell_idle_cpu_pct %.4f\n",
                bench::cpu_percent(shell_before, shell_after, seconds));
    std::printf("bare_idle_cpu_pct %.4f\n", bench::cpu_percent(bare_before, bare_after, seconds));
  } else {
    std::fprintf(stderr, "the console or the bare window did not load for the idle run\n");
    complete = false;
  }
  stop(bare);
  stop(shell);

  for (const auto& subject : subjects) {
    if (subject.bare) continue;
    print_breakdown(subject.name, subject.side, bare_side);
    complete = complete && !subject.side.request_ms.empty() && !subject.side.sum_hwm.empty();
  }
  return complete && !bare_side.request_ms.empty() && !bare_side.sum_hwm.empty() ? 0 : 1;
}
