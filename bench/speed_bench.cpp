// What the shell costs while it copies the server's log and while it idles,
// each side by side with its baseline in the same run, on one private X
// display:
//
// flood   the real TarnwickApp copying a stand-in server that floods its
//         standard output with MIB MiB of log lines into its log, from the
//         flood's first line to its last in tarnwick.log (the server floods
//         once the console has loaded), against the same server's output
//         through `cat` into a file in the same folder; once with ordinary
//         lines and once with lines shaped like events of a kind the shell
//         does not handle ("tarnwick: progress ..."); ROUNDS rounds of each,
//         in turn.
// wake    the shell's main process once settled (SETTLE s after its console
//         loaded), with the console open: its threads' context switches
//         over IDLE s, apart from the health probe's thread, against the
//         bare window's process (bare_webview) on the same page over the same
//         seconds.
//
// With another TarnwickApp given, it takes its turn beside this build in
// both parts and its figures are printed under "before_".
//
//   speed_bench [--rounds N] [--mib N] [--settle S] [--idle S] [--only flood|wake]
//               [other-TarnwickApp]
// Prints "name value" lines on standard output (medians, "_min" and "_max"
// beside the flood figures), details on standard error; a figure it could
// not measure is left out.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// The console window's inner size in the shell.
constexpr char kConsoleSize[] = "1280x840";
// The lines each flood begins and ends with; not ones the shell would take
// for events.
constexpr char kFloodBegin[] = "fake tarnwick flood begins";
constexpr char kFloodEnd[] = "fake tarnwick flood done";

void pause_briefly() {
  struct timespec ts {
    0, 500'000
  };
  nanosleep(&ts, nullptr);
}

struct Spread {
  double median = -1, min = -1, max = -1;
};

Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const double median =
      v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return {median, v.front(), v.back()};
}

void print(const std::string& name, const std::vector<double>& values, bool with_spread) {
  if (values.empty()) return;
  const Spread s = spread(values);
  std::printf("%s %.4f\n", name.c_str(), s.median);
  if (with_spread) {
    std::printf("%s_min %.4f\n", name.c_str(), s.min);
    std::printf("%s_max %.4f\n", name.c_str(), s.max);
  }
}

// Whether `path` holds a line of `trace: load-finished LABEL ok`.
bool traced_load(const fs::path& path, const std::string& label) {
  return t::read_file(path).find("trace: load-finished " + label + " ok ") != std::string::npos;
}

void stop(t::AppRun& app) {
  app.send_signal(SIGTERM);
  if (!app.wait_exit(20s)) app.send_signal(SIGKILL);
}

// A stand-in server of its own (for the bare window), recording in `root`.
struct StandIn {
  t::TempDir tmp;
  fs::path root = tmp.path() / "root";
  std::optional<t::AppRun> run;
  std::string addr;

  StandIn(const t::XDisplay& display, const std::string& script) {
    fs::create_directories(root);
    t::AppOptions o;
    o.executable = fs::path(FAKE_TARNWICK_PATH);
    o.server_on_path = false;
    o.server_script = script;
    o.args = {root.string(), "--mode", "desktop"};
    run.emplace(display, tmp.path() / "work", o);
    const std::string prefix = "tarnwick: listening addr=";
    t::wait_until(
        [&] {
          std::istringstream in(run->stdout_text());
          for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix)) addr = line.substr(prefix.size());
          return !addr.empty();
        },
        20s);
  }
  fs::path requests() const { return root / "fake-requests.log"; }
};

struct Shell {
  std::string name;  // "shell" or "before"
  std::optional<fs::path> executable;
};

// ---------------------------------------------------------------- flood

// When the file at `path` first ends with the line `last`, at most `limit`
// from now.
std::optional<Clock::time_point> ends_with_line(const fs::path& path, const std::string& last,
                                                Clock::duration limit) {
  const std::string wanted = last + "\n";
  const auto until = Clock::now() + limit;
  std::string tail(wanted.size(), '\0');
  while (Clock::now() < until) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      const bool got =
          ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= wanted.size() &&
          ::pread(fd, tail.data(), tail.size(), st.st_size - static_cast<off_t>(tail.size())) ==
              static_cast<ssize_t>(tail.size());
      ::close(fd);
      if (got && tail == wanted) return Clock::now();
    }
    pause_briefly();
  }
  return std::nullopt;
}

// When the first bytes of the file at `path` first hold the line `line`.
std::optional<Clock::time_point> begins_with_line(const fs::path& path, const std::string& line,
                                                  Clock::duration limit) {
  const std::string wanted = line + "\n";
  const auto until = Clock::now() + limit;
  std::string head(8192, '\0');
  while (Clock::now() < until) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
      ::close(fd);
      if (n > 0 && std::string_view(head.data(), static_cast<std::size_t>(n)).find(wanted) !=
                       std::string_view::npos)
        return Clock::now();
    }
    pause_briefly();
  }
  return std::nullopt;
}

// Seconds from the flood's first line to its last in the shell's log. The
// server floods once the shell's console has loaded, so the start's own work
// is done.
std::optional<double> flood_through_shell(const t::XDisplay& display, const Shell& shell,
                                          const std::string& flood) {
  t::TempDir tmp;
  t::AppOptions o;
  o.executable = shell.executable;
  o.server_script = "listen;await=/;sleep=1000;" + flood;
  t::AppRun app(display, tmp.path() / "work", o);
  const auto began = begins_with_line(app.data_root() / "tarnwick.log", kFloodBegin, 60s);
  const auto ended =
      began ? ends_with_line(app.data_root() / "tarnwick.log", kFloodEnd, 120s) : std::nullopt;
  stop(app);
  if (!ended) return std::nullopt;
  return std::chrono::duration<double>(*ended - *began).count();
}

// The same server's standard output through cat into a file beside it.
std::optional<double> flood_through_cat(const std::string& flood) {
  const std::string script = "listen;" + flood;
  t::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root);
  const fs::path out = root / "cat.log";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::setenv("FAKE_TARNWICK_SCRIPT", script.c_str(), 1);
    ::unsetenv("FAKE_TARNWICK_STATE_DIR");
    const std::string command = std::string("'") + FAKE_TARNWICK_PATH + "' '" + root.string() +
                                "' --mode desktop | cat > '" + out.string() + "'";
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return std::nullopt;
  ::setpgid(pid, pid);
  const auto began = begins_with_line(out, kFloodBegin, 60s);
  const auto ended = began ? ends_with_line(out, kFloodEnd, 120s) : std::nullopt;
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  if (!ended) return std::nullopt;
  return std::chrono::duration<double>(*ended - *began).count();
}

void measure_flood(const t::XDisplay& display, const std::vector<Shell>& shells, int rounds,
                   int mib) {
  std::printf("flood_mib %d\n", mib);
  const std::pair<const char*, const char*> kinds[] = {{"flood", "flood"},
                                                       {"events_flood", "flood-events"}};
  for (const auto& [name, step] : kinds) {
    const std::string script = std::string("say=") + kFloodBegin + ";" + step + "=" +
                               std::to_string(mib) + ";say=" + kFloodEnd + ";wait";
    std::map<std::string, std::vector<double>> seconds;
    for (int i = 1; i <= rounds; ++i) {
      for (const auto& shell : shells) {
        const auto s = flood_through_shell(display, shell, script);
        if (s) seconds[shell.name].push_back(*s);
        std::fprintf(stderr, "%s %d: %s %.3f s\n", name, i, shell.name.c_str(), s ? *s : -1.0);
      }
      const auto s = flood_through_cat(script);
      if (s) seconds["cat"].push_back(*s);
      std::fprintf(stderr, "%s %d: cat %.3f s\n", name, i, s ? *s : -1.0);
    }
    for (const auto& [side, values] : seconds) print(side + "_" + name + "_s", values, true);
  }
}

// ---------------------------------------------------------------- wake

// Context switches of each thread of `pid` so far, with the thread's name.
struct ThreadCount {
  std::string name;
  long long switches = 0;
};
std::map<long, ThreadCount> thread_switches(pid_t pid) {
  std::map<long, ThreadCount> out;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = base + "/" + entry->d_name;
    ThreadCount count;
    count.name = t::read_file(task + "/comm");
    if (!count.name.empty() && count.name.back() == '\n') count.name.pop_back();
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:"))
        count.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
    out[std::atol(entry->d_name)] = count;
  }
  ::closedir(dir);
  return out;
}

// Wake-ups a second of the threads alive at both readings, and those of the
// thread named `probe` (when one is) apart.
struct Rates {
  double others = 0, probe = 0;
  std::string probe_thread;
};
Rates rates(const std::map<long, ThreadCount>& before, const std::map<long, ThreadCount>& after,
            double seconds, const std::string& probe) {
  Rates r;
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    if (it == before.end()) continue;
    const double rate = static_cast<double>(count.switches - it->second.switches) / seconds;
    if (!probe.empty() && count.name == probe) {
      r.probe += rate;
      r.probe_thread = count.name;
    } else {
      r.others += rate;
    }
  }
  return r;
}

// A build without thread names (before them) shows its probe's thread as one
// of the process's unnamed ones: the busiest of those besides the main thread.
Rates rates_unnamed(pid_t pid, const std::map<long, ThreadCount>& before,
                    const std::map<long, ThreadCount>& after, double seconds) {
  Rates r;
  long busiest = -1;
  double most = -1;
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    if (it == before.end() || tid == pid || count.name != "TarnwickApp") continue;
    const double rate = static_cast<double>(count.switches - it->second.switches) / seconds;
    if (rate > most) most = rate, busiest = tid;
  }
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    if (it == before.end()) continue;
    const double rate = static_cast<double>(count.switches - it->second.switches) / seconds;
    (tid == busiest ? r.probe : r.others) += rate;
  }
  r.probe_thread = "the busiest unnamed thread";
  return r;
}

void measure_wake(const t::XDisplay& display, const std::vector<Shell>& shells, int settle,
                  int idle) {
  StandIn server(display, "listen;wait");
  if (server.addr.empty()) {
    std::fprintf(stderr, "wake: the stand-in for the bare window did not start\n");
    return;
  }
  // All side by side, each on its console page.
  t::TempDir tmp;
  std::vector<std::unique_ptr<t::AppRun>> apps;
  for (const auto& shell : shells) {
    t::AppOptions o;
    o.executable = shell.executable;
    o.server_script = "listen;wait";
    o.env["TARNWICK_TRACE_LOADS"] = "1";
    apps.push_back(std::make_unique<t::AppRun>(display, tmp.path() / shell.name, o));
  }
  t::AppOptions bare_options;
  bare_options.executable = fs::path(BARE_WEBVIEW_PATH);
  bare_options.server_on_path = false;
  bare_options.args = {"http://" + server.addr + "/", kConsoleSize};
  t::AppRun bare(display, tmp.path() / "bare", bare_options);
  for (std::size_t i = 0; i < shells.size(); ++i) {
    if (!t::wait_until(
            [&] { return traced_load(tmp.path() / shells[i].name / "shell.err", "main"); }, 60s))
      std::fprintf(stderr, "wake: %s never loaded its console\n", shells[i].name.c_str());
  }
  if (!t::wait_until([&] { return traced_load(tmp.path() / "bare/shell.err", "bare"); }, 60s))
    std::fprintf(stderr, "wake: the bare window never loaded the page\n");
  // The engine's stores write out what the load changed for a while after
  // (preferences after 10 s, its idle threads end later still).
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  std::vector<std::map<long, ThreadCount>> first;
  for (const auto& app : apps) first.push_back(thread_switches(app->pid()));
  const auto bare_first = thread_switches(bare.pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("wake_seconds %.0f\n", seconds);
  for (std::size_t i = 0; i < shells.size(); ++i) {
    const auto now = thread_switches(apps[i]->pid());
    const Rates r = shells[i].name == "before"
                        ? rates_unnamed(apps[i]->pid(), first[i], now, seconds)
                        : rates(first[i], now, seconds, "server-monitor");
    std::printf("%s_wakeups_per_s %.4f\n", shells[i].name.c_str(), r.others);
    std::printf("%s_probe_wakeups_per_s %.4f\n", shells[i].name.c_str(), r.probe);
    std::fprintf(stderr, "wake: %s %.3f/s apart from %s (%.3f/s)\n", shells[i].name.c_str(),
                 r.others, r.probe_thread.empty() ? "nothing" : r.probe_thread.c_str(), r.probe);
  }
  const Rates b = rates(bare_first, thread_switches(bare.pid()), seconds, "");
  std::printf("bare_wakeups_per_s %.4f\n", b.others);
  stop(bare);
  for (auto& app : apps) stop(*app);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, mib = 256, settle = 60, idle = 60;
  std::string only;
  std::optional<fs::path> other;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (arg == "--rounds") {
      rounds = std::max(1, value());
    } else if (arg == "--mib") {
      mib = std::max(1, value());
    } else if (arg == "--settle") {
      settle = std::max(0, value());
    } else if (arg == "--idle") {
      idle = std::max(1, value());
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      other = fs::path(arg);
    }
  }
  t::XDisplay display;
  if (!display.ok()) {
    std::fprintf(stderr, "no X display (is Xvfb installed?)\n");
    return 1;
  }
  std::vector<Shell> shells{{"shell", std::nullopt}};
  if (other) shells.push_back({"before", other});
  if (only.empty() || only == "flood") measure_flood(display, shells, rounds, mib);
  if (only.empty() || only == "wake") measure_wake(display, shells, settle, idle);
  return 0;
}
