// Start-up, idle CPU and memory of the real TarnwickApp against a bare Qt
// WebEngine window (bare_webview), side by side on one private X display.
//
// Start-up: from exec to the splash page's load finished (the shell's trace
// under TARNWICK_TRACE_LOADS) and to the console's first request at the
// stand-in server, against exec to the bare window's load of the same page.
// Idle: with the console open, the CPU time over 60 s of TarnwickApp and its
// QtWebEngineProcess descendants, against the bare window showing the same
// console page over the same 60 s (the scheduler's per-thread run time);
// and each main process's VmHWM.
//
//   startup_bench [starts] [idle-seconds]
// Prints "name value" lines on standard output, details on standard error.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace t = tarnwick::testing;
namespace fs = std::filesystem;

namespace {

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

struct ProcStat {
  pid_t ppid = 0;
  std::string comm;
};

std::map<pid_t, ProcStat> all_processes() {
  std::map<pid_t, ProcStat> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcStat s;
    s.comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // After the comm: state, ppid, ...
    if (f.size() < 2) continue;
    s.ppid = static_cast<pid_t>(std::stol(f[1]));
    out[pid] = s;
  }
  ::closedir(d);
  return out;
}

// CPU time so far of one thread, in ms: the scheduler's sum_exec_runtime,
// finer than the clock ticks of /proc/PID/stat (10 ms, too coarse for a
// minute of idle).
std::optional<double> thread_cpu_ms(pid_t pid, const std::string& tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/sched");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("se.sum_exec_runtime")) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return std::strtod(line.c_str() + colon + 1, nullptr);
    }
  }
  return std::nullopt;
}

// CPU time of every thread of `root` and of its descendants that are
// QtWebEngine processes, keyed by "pid/tid".
std::map<std::string, double> webview_tree_cpu(pid_t root) {
  const auto procs = all_processes();
  std::map<std::string, double> cpu;
  for (const auto& [pid, s] : procs) {
    bool in_tree = pid == root;
    for (pid_t up = s.ppid; !in_tree && up > 1;) {
      if (up == root) in_tree = true;
      auto it = procs.find(up);
      up = it == procs.end() ? 0 : it->second.ppid;
    }
    if (!in_tree || (pid != root && s.comm != "QtWebEngineProc")) continue;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (auto ms = thread_cpu_ms(pid, e->d_name)) cpu[std::to_string(pid) + "/" + e->d_name] = *ms;
    }
    ::closedir(d);
  }
  return cpu;
}

// Threads that started during the window count from zero; threads that ended
// during it are lost (rare while idle).
double cpu_percent(const std::map<std::string, double>& before,
                   const std::map<std::string, double>& after, double seconds) {
  double delta_ms = 0;
  for (const auto& [key, ms] : after) {
    auto it = before.find(key);
    delta_ms += ms - (it == before.end() ? 0 : it->second);
  }
  return 100.0 * delta_ms / 1000.0 / seconds;
}

double vm_hwm_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

t::AppOptions shell_options() {
  t::AppOptions o;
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

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  t::XDisplay display;
  if (!display.ok()) {
    std::fprintf(stderr, "no X display (is Xvfb installed?)\n");
    return 1;
  }

  std::vector<double> splash_ms, console_ms, bare_ms;
  for (int i = 0; i < starts; ++i) {
    {
      t::TempDir tmp;
      const auto t0 = Clock::now();
      t::AppRun app(display, tmp.path() / "work", shell_options());
      const auto page = first_page_request(app.data_root() / "fake-requests.log", 60s);
      const auto splash = wait_trace(app, "splash", 30s);
      stop(app);
      if (splash) splash_ms.push_back(ms_between(t0, *splash));
      if (page) console_ms.push_back(ms_between(t0, *page));
      std::fprintf(
          stderr, "start %d: shell splash loaded %.0f ms, console's first request %.0f ms\n", i + 1,
          splash ? ms_between(t0, *splash) : -1.0, page ? ms_between(t0, *page) : -1.0);
    }
    {
      t::TempDir tmp;
      const auto t0 = Clock::now();
      t::AppRun bare(display, tmp.path() / "work", bare_options());
      const auto loaded = wait_trace(bare, "bare", 30s);
      stop(bare);
      if (loaded) bare_ms.push_back(ms_between(t0, *loaded));
      std::fprintf(stderr, "start %d: bare window loaded %.0f ms\n", i + 1,
                   loaded ? ms_between(t0, *loaded) : -1.0);
    }
  }

  // Idle, both side by side showing the same console page.
  t::TempDir tmp;
  t::AppRun shell(display, tmp.path() / "shell", shell_options());
  if (!wait_trace(shell, "main", 60s)) {
    std::fprintf(stderr, "the console did not load\n");
    return 1;
  }
  std::string addr;
  for (const auto& line : t::read_lines(shell.data_root() / "tarnwick.log")) {
    const std::string prefix = "tarnwick: listening addr=";
    if (line.starts_with(prefix)) addr = line.substr(prefix.size());
  }
  if (addr.empty()) {
    std::fprintf(stderr, "no listening address in tarnwick.log\n");
    return 1;
  }
  t::AppRun bare(display, tmp.path() / "bare", bare_options({"http://" + addr + "/"}));
  if (!wait_trace(bare, "bare", 60s)) {
    std::fprintf(stderr, "the bare window did not load the console\n");
    return 1;
  }
  std::this_thread::sleep_for(3s);  // let both settle after loading
  const auto shell_before = webview_tree_cpu(shell.pid());
  const auto bare_before = webview_tree_cpu(bare.pid());
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const auto shell_after = webview_tree_cpu(shell.pid());
  const auto bare_after = webview_tree_cpu(bare.pid());
  const double seconds = std::chrono::duration<double>(Clock::now() - idle_start).count();
  const double shell_hwm = vm_hwm_mib(shell.pid());
  const double bare_hwm = vm_hwm_mib(bare.pid());
  std::fprintf(stderr, "idle over %.0f s: shell %zu threads, bare %zu threads\n", seconds,
               shell_after.size(), bare_after.size());
  stop(bare);
  stop(shell);

  std::printf("starts %d\n", starts);
  std::printf("shell_splash_ms %.1f\n", median(splash_ms));
  std::printf("shell_console_ms %.1f\n", median(console_ms));
  std::printf("bare_load_ms %.1f\n", median(bare_ms));
  std::printf("idle_seconds %.0f\n", seconds);
  std::printf("shell_idle_cpu_pct %.4f\n", cpu_percent(shell_before, shell_after, seconds));
  std::printf("bare_idle_cpu_pct %.4f\n", cpu_percent(bare_before, bare_after, seconds));
  std::printf("shell_vmhwm_mib %.1f\n", shell_hwm);
  std::printf("bare_vmhwm_mib %.1f\n", bare_hwm);
  // The splash may give way to the console before its page has finished
  // loading; it then has no load time, which is no failure of the run.
  return console_ms.empty() || bare_ms.empty() ? 1 : 0;
}
