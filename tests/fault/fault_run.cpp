// A few hundred faults against the real supervisor and the stand-in server:
// crashes, clean exits, bind failures, silent starts, restart requests,
// bursts of log lines with one-time links among them, desktop-apply requests
// with good and bad values, and the shell ended by a termination signal.
//
// The shell here is a host process (this program re-executed with --host)
// that wires the modules as the application's start-up does, on the fake
// window shell, with the real signal handlers and a faster supervision
// timing; the stand-in server is found on PATH through a small launcher (this
// program again, under the name "tarnwick") that gives each launch the script
// the driver chose for it. After every cycle the driver checks that at most
// one server runs (none once the host has ended), that desktop.toml and
// desktop.status.json parse, that no one-time link reached a file the host
// wrote or its standard error, and that the host's memory stays bounded.
//
//   fault_run [--cycles N] [--seed S] [--max-rss-mb M]
//
// Prints one summary line and exits 1 when any count is not zero.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "autostart/login_item.h"
#include "config/app_config.h"
#include "config/locate.h"
#include "desktop/log.h"
#include "desktop/settings.h"
#include "main/events.h"
#include "main/tray.h"
#include "platform/app_info.h"
#include "platform/process.h"
#include "prefs/prefs.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/signals.h"
#include "supervisor/process/supervisor.h"
#include "supervisor/windows/windows.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

// Puts a server supervisor under random faults and counts what goes wrong, with one binary playing
// three roles that main picks by program name and arguments. The driver forks the host and sends
// it one-line commands over a pipe; the host starts its server through PATH, where a copy of this
// binary picks a script and becomes the server by execv. Driver and launcher share only script
// files and environment variables, so a script has to be written before the restart that should
// use it. The host's data directory outlives each host, and the driver judges a cycle by the
// status line, the files there and the pids still alive.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sv = tarnwick::supervisor;
namespace platform = tarnwick::platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Supervision, faster: the same logic, in a few minutes for all cycles.
sv::Timing fast_timing() {
  // Fields not set here, max_restarts among them, keep the defaults of sv::Timing; the crash-loop
  // check reads its limit from this same function, so the two cannot drift apart.
  sv::Timing t;
  t.poll_interval = 25ms;
  t.listen_timeout = 1500ms;
  t.restart_base_delay = 10ms;
  return t;
}

constexpr std::string_view kScriptFile = "script";     // every launch
constexpr std::string_view kOnceFile = "script.once";  // the next launch only
// The launcher moves a one-time script to this name when it takes it, so the launch after that no
// longer finds it and falls back to the standing script.
constexpr std::string_view kTakenFile = "script.taken";

using tarnwick::testing::read_file;

// Writes beside the target and renames over it, so a launcher that reads at the same moment gets
// the old text or the new one, not half of either.
void write_text(const fs::path& path, std::string_view text) {
  const fs::path tmp = path.string() + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The block above has closed the stream, so its buffer is written out before the file takes its
  // final name.
  fs::rename(tmp, path);
}

// Repeats after short writes and interruptions until the whole line is out. On any other error it
// gives up silently; the driver ignores SIGPIPE, so a host that has died shows up as the missing
// answer in ask().
void write_line(int fd, std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// ================================================================ launcher

// Runs the stand-in server with the script chosen for this launch.
int launcher_main(int argc, char** argv) {
  // Both variables are set by the Driver constructor and reach this process through the host's
  // environment.
  const char* dir = std::getenv("FAULT_SCRIPT_DIR");
  const char* server = std::getenv("FAULT_SERVER");
  if (!dir || !server) return 127;
  const fs::path d(dir);
  std::error_code ec;
  // The rename both tests for a one-time script and claims it. With "exit=1" in script.once and
  // "listen;wait" in script, the first launch exits with 1, and the next finds no script.once,
  // gets an error code here and runs "listen;wait".
  fs::rename(d / kOnceFile, d / kTakenFile, ec);
  const std::string script = read_file(ec ? d / kScriptFile : d / kTakenFile);
  ::setenv("FAKE_TARNWICK_SCRIPT", script.c_str(), 1);
  // Keeps the arguments the supervisor passed, replaces only the program name, and adds the null
  // pointer that execv needs at the end.
  std::vector<char*> args(argv, argv + argc);
  args[0] = const_cast<char*>(server);
  args.push_back(nullptr);
  ::execv(server, args.data());
  // Reached only when execv failed, since a successful call does not return.
  return 127;
}

// ================================================================ host

// Start-up as the application wires it, with the faster timing; then
// commands on standard input, one answer line each on standard output.
int host_main(const fs::path& data_dir, const fs::path& self) {
  // Comes before supervisor->start(), so no server can be running while the handlers are still
  // missing.
  sv::install_signal_handlers();

  auto shell = tarnwick::testing::FakeShell::create();
  const platform::App app = shell;
  shell->set_data_dir(data_dir);
  shell->set_arguments({"TarnwickApp", "--hidden"});

  std::mutex exit_mutex;
  std::condition_variable exit_cv;
  std::optional<int> exit_code;
  // Only notes the code. The command loop looks at it after a menu command and ends the host from
  // there, once the answer has been written.
  shell->on_exit_request = [&](int code) {
    std::lock_guard lock(exit_mutex);
    exit_code = code;
    exit_cv.notify_all();
  };

  std::shared_ptr<sv::Supervisor> supervisor;
  tarnwick::app::Handlers handlers;
  std::string setup_error;
  // The set-up runs on the shell's main thread and fills the locals above by reference; they are
  // read as soon as run_sync returns.
  shell->run_sync([&] {
    auto config = tarnwick::config::AppConfig::load(app);
    if (!config) {
      setup_error = config.error();
      return;
    }
    // No explicit location is given, so the search is left to find the launcher that the driver
    // put first on PATH.
    auto located = tarnwick::config::locate_tarnwick(std::nullopt);
    auto prefs = tarnwick::prefs::Prefs::load(config->data_root,
                                              tarnwick::desktop::logger(config->data_root));
    auto settings =
        tarnwick::desktop::Settings::create(config->data_root,
                                            std::make_unique<tarnwick::autostart::LoginItem>(
                                                std::string(platform::app_info::kIdentifier), self,
                                                std::vector<std::string>{"--hidden"}),
                                            prefs);
    auto tray = tarnwick::app::build_tray_menu(app, *settings);
    if (!tray) {
      setup_error = tray.error();
      return;
    }
    // The menu is built from the settings and the settings need two of the menu's items, so the
    // items can be attached only after both exist.
    settings->attach_items(tray->autostart, tray->close_to_tray);
    settings->reconcile();
    // The callback holds its own copy of `settings`. It drops the result of apply; the driver
    // judges the outcome from desktop.toml and desktop.status.json instead.
    supervisor = sv::Supervisor::create(
        *config, std::move(located), sv::main_thread_of(app),
        [settings](bool autostart, bool close_to_tray, std::optional<std::string> apply_id) {
          (void)settings->apply(autostart, close_to_tray, std::move(apply_id));
        },
        fast_timing());
    auto windows = sv::Windows::create(app, supervisor, tray->status);
    // Windows::create needs the supervisor, so the link back is made afterwards, and before
    // start() so that the first launch already has somewhere to report.
    supervisor->report_to(windows);
    sv::sync_dock_presence(app, false);
    if (auto icon = tarnwick::app::create_tray_icon(app, *tray, supervisor, windows, settings);
        !icon) {
      setup_error = icon.error();
      return;
    }
    // Comes after every step that can fail, so a failed set-up returns without having launched a
    // server.
    supervisor->start();
    handlers = tarnwick::app::running_handlers({supervisor, windows, settings});
  });
  // The null test catches an early return whose error text was empty; the text test catches a tray
  // icon that failed after the supervisor had been created.
  if (!setup_error.empty() || !supervisor) {
    std::fprintf(stderr, "host setup failed: %s\n", setup_error.c_str());
    return 3;
  }

  // Does what a click in the tray menu does: calls the menu handler on the main thread with the
  // entry's id. False means that there is no tray or no handler, and the driver then reads "no
  // tray".
  const auto menu = [&](const std::string& id) {
    const auto tray = shell->tray_record("tarnwick");
    if (!tray || !tray->desc.on_menu) return false;
    shell->run_sync([&] { tray->desc.on_menu(app, id); });
    return true;
  };
  const auto exit_now = [&](int code) {
    // The application's exit event, then the end of the process.
    shell->run_sync([&] {
      platform::RunEvent event;
      event.kind = platform::RunEvent::Kind::Exit;
      handlers.run_event(app, event);
    });
    return code;
  };

  std::string line;
  char c;
  while (true) {
    // Reads single bytes straight from the descriptor, so nothing after the newline is held back
    // in a buffer.
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input means that the driver closed its end or is gone. The exit event still runs, so
    // the server is handled as in an ordinary quit.
    if (n <= 0) return exit_now(0);
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    const std::string command = std::exchange(line, {});
    if (command == "status") {
      shell->run_sync([] {});  // what was posted before this runs first
      // All five values are taken under the supervisor's lock, so they belong to the same moment.
      // parse_status reads this exact format; change both together.
      const auto s = supervisor->locked([](sv::Inner& in) {
        // With 32-bit int and 64-bit generation the longest line has 107 characters and a
        // terminator, which fits with room to spare.
        char buf[160];
        std::snprintf(buf, sizeof buf, "phase=%d failure=%d restarts=%u generation=%llu child=%d",
                      static_cast<int>(in.phase), in.failure ? static_cast<int>(*in.failure) : -1,
                      in.restarts, static_cast<unsigned long long>(in.generation),
                      in.child ? static_cast<int>(in.child->pid()) : 0);
        return std::string(buf);
      });
      write_line(STDOUT_FILENO, s);
    } else if (command.starts_with("menu ")) {
      // The answer goes out before the exit code is looked at, so the driver gets its line for
      // "menu quit" even though the host ends right after.
      write_line(STDOUT_FILENO, menu(command.substr(5)) ? "ok" : "no tray");
      std::unique_lock lock(exit_mutex);
      if (exit_code) return exit_now(*exit_code);
    } else {
      write_line(STDOUT_FILENO, "unknown");
    }
  }
}

// ================================================================ driver

struct Status {
  int phase = -1;
  // -1 stands for no failure and a child of 0 for no server, matching what the host prints for its
  // empty values.
  int failure = -1;
  unsigned restarts = 0;
  std::uint64_t generation = 0;
  pid_t child = 0;
};

std::optional<Status> parse_status(const std::string& line) {
  Status s;
  // %llu needs exactly this type, which std::uint64_t is not on every platform, so the value is
  // read here and copied over afterwards.
  unsigned long long generation = 0;
  int child = 0;
  // Fewer than five fields means a cut or foreign line, such as "unknown", and gives no status
  // rather than a half-filled one.
  if (std::sscanf(line.c_str(), "phase=%d failure=%d restarts=%u generation=%llu child=%d",
                  &s.phase, &s.failure, &s.restarts, &generation, &child) != 5) {
    return std::nullopt;
  }
  s.generation = generation;
  s.child = child;
  return s;
}

// The status line carries enum values as plain integers, so the expected phases and failures are
// converted once here to be compared with them.
constexpr int kRunning = static_cast<int>(sv::Phase::Running);
constexpr int kStopped = static_cast<int>(sv::Phase::Stopped);
constexpr int kFailed = static_cast<int>(sv::Phase::Failed);
constexpr int kPortInUse = static_cast<int>(sv::Failure::PortInUse);
constexpr int kPrivilegedPort = static_cast<int>(sv::Failure::PrivilegedPort);
constexpr int kExited = static_cast<int>(sv::Failure::Exited);
constexpr int kTimeout = static_cast<int>(sv::Failure::Timeout);

// Texts that only one-time links contain.
constexpr std::string_view kSecretMarks[] = {"tarnwick: bootstrap ", "tarnwick: desktop-login ",
                                             "token=secret", "fault-secret-"};

// Counts occurrences, which equals the number of lines as long as the needle stands at most once
// in each.
std::size_t count_lines_with(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

std::optional<std::size_t> kib_field(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // `field` includes the colon. For "VmHWM:     8192 kB" the conversion skips the blanks after
    // it, stops before the unit and gives 8192. An ended process has no such line, so the result
    // is empty.
    if (line.starts_with(field)) return std::strtoull(line.c_str() + field.size(), nullptr, 10);
  }
  return std::nullopt;
}

// A stand-in server, not a recycled pid: alive, not a zombie, running the stand-in.
bool server_alive(pid_t pid, const fs::path& server) {
  // Signal 0 only tests whether the process exists. Zero and negative numbers are turned away
  // first because kill would take them as process groups.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or parentheses, so the last
  // one is the anchor. In "4711 (tarnwick) S 1" it is at index 14 and the state letter at 16.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
    return false;
  std::error_code ec;
  // A launcher that has not reached execv yet still shows the copy in the driver's bin directory
  // here, so it does not count as a server.
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe == server;
}

// The totals behind the summary line. `cycles` grows only when a cycle has run to its end,
// `peak_kib` is the highest value over all hosts, and main turns any non-zero fault count into a
// failing exit status.
struct Counts {
  int cycles = 0;
  int servers_left = 0;
  int unparseable = 0;
  int secrets = 0;
  int wrong = 0;
  std::size_t peak_kib = 0;
  std::map<std::string, int> kinds;
};

// The host process with a pipe for commands and one for answers; killed and
// reaped when dropped. It dies with the driver (parent-death signal).
struct Host {
  Host(const fs::path& exe, const std::vector<std::string>& args, const fs::path& err_file) {
    // Close-on-exec keeps the host from inheriting the driver's ends of the pipes; holding the
    // write end of its own input, it would not see end of file when the driver closes. The dup2
    // copies do not carry the flag and so survive the exec.
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) {
      std::perror("pipe");
      // Status 2 tells a driver that could not set itself up from a run that found faults, which
      // ends with 1.
      std::exit(2);
    }
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> storage{exe.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken only after the last insertion, because a growing vector would move
    // its strings and leave them dangling.
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before the fork so that the child can compare against it.
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The death signal covers only a parent that ends after prctl. One that ended earlier shows
      // as a changed parent pid, and the child leaves by itself.
      if (::getppid() != parent) ::_exit(127);
      ::dup2(to[0], STDIN_FILENO);
      ::dup2(from[1], STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    ::close(err);
    if (pid < 0) {
      std::perror("fork");
      std::exit(2);
    }
    in.reset(to[1]);
    out.reset(from[0]);
  }
  ~Host() {
    in.reset();
    out.reset();
    // Once the process is reaped its pid may belong to another one, so nothing is sent. Otherwise
    // SIGKILL comes first, which lets the blocking wait below finish.
    if (!reaped) {
      ::kill(pid, SIGKILL);
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // Two copies would both kill and reap the same pid.
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The wait status once it ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    // Polls without blocking, as waitpid has no time limit of its own. An empty result leaves the
    // process unreaped, and the destructor then deals with it.
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int st = 0;
      const pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        reaped = true;
        return st;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  pid_t pid = -1;
  bool reaped = false;
  // Named from the host's side: the driver writes commands to `in`, the host's standard input, and
  // reads answers from `out`.
  platform::UniqueFd in, out;
};

// One host serves consecutive cycles until a cycle ends it; the next cycle then starts a new one
// on the same data directory. Thus state that one host leaves behind, even after a SIGKILL, is
// what the next one starts from.
class Driver {
 public:
  Driver(fs::path self, std::uint32_t seed, std::size_t max_rss_kib)
      : self_(std::move(self)), rng_(seed), max_rss_kib_(max_rss_kib) {
    data_ = tmp_.path() / "data";
    scripts_ = tmp_.path() / "scripts";
    bin_ = tmp_.path() / "bin";
    fs::create_directories(data_);
    fs::create_directories(scripts_);
    fs::create_directories(bin_);
    fs::create_directories(tmp_.path() / "home");
    fs::create_directories(tmp_.path() / "config");
    // The launcher, found on PATH under the server's name.
    fs::copy_file(self_, bin_ / "tarnwick");
    // Resolved fully because server_alive compares it with the target of /proc/<pid>/exe, which
    // holds no symbolic links.
    server_ = fs::canonical(FAKE_TARNWICK_PATH);
    // The old PATH stays behind the launcher's directory. These settings reach the host, the
    // launcher and the server by inheritance, so they have to be in place before the first
    // start_host().
    const std::string path = bin_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("HOME", (tmp_.path() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);
    ::setenv("FAULT_SCRIPT_DIR", scripts_.c_str(), 1);
    ::setenv("FAULT_SERVER", server_.c_str(), 1);
    ::unsetenv("FAKE_TARNWICK_SCRIPT");
    ::unsetenv("FAKE_TARNWICK_STATE_DIR");
    // The server must not stop by itself when the host goes: the host has to stop it.
    ::setenv("FAKE_TARNWICK_OUTLIVE_PARENT", "1", 1);
    set_script("listen;wait");
    held_port_ = hold_a_port();
  }

  ~Driver() {
    // Only for a driver dropped in the middle of a run; run() itself ends the last host through
    // end_session, with all its checks.
    if (host_) end_host(SIGKILL);
    if (held_fd_ >= 0) ::close(held_fd_);
  }

  int run(int cycles) {
    for (int i = 0; i < cycles; ++i) cycle(i);
    if (host_) end_session(std::nullopt);
    return 0;
  }

  const Counts& counts() const { return counts_; }

 private:
  // ------------------------------------------------------------ host process

  void start_host() {
    // Each host gets its own error file, so a one-time link found there belongs to the current
    // host.
    host_err_ = tmp_.path() / ("host-" + std::to_string(++sessions_) + ".err");
    host_.emplace(self_, std::vector<std::string>{"--host", data_.string()}, host_err_);
    host_peak_kib_ = 0;
  }

  // Sends one command and collects its one answer line. The result is empty when there is no host,
  // when the pipe closes, or when no full line came within 20 seconds.
  std::optional<std::string> ask(const std::string& command) {
    if (!host_) return std::nullopt;
    write_line(host_->in.get(), command);
    std::string line;
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      pollfd p{host_->out.get(), POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is looked at again even when the host stays
      // silent; an interrupted poll just goes round once more.
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      const ssize_t n = ::read(host_->out.get(), &c, 1);
      if (n <= 0) return std::nullopt;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return std::nullopt;
  }

  std::optional<Status> status() {
    const auto line = ask("status");
    if (!line) return std::nullopt;
    return parse_status(*line);
  }

  // Polls until `done` holds for the host's status, or the time is up.
  std::optional<Status> wait_for(const std::function<bool(const Status&)>& done,
                                 std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    std::optional<Status> last;
    while (Clock::now() < deadline) {
      last = status();
      // A host that no longer answers ends the wait at once, and callers see the same empty result
      // as after a timeout.
      if (!last) return std::nullopt;
      if (done(*last)) return last;
      // A phase that lasts less than the gap between two polls can pass unseen, so conditions
      // should name a state in which the host stays.
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  void sample_memory() {
    if (!host_) return;
    // VmHWM is the kernel's own high-water mark, so a peak between two samples is still included.
    // It has to be read while the host is alive.
    if (auto hwm = kib_field(host_->pid, "VmHWM:")) {
      host_peak_kib_ = std::max(host_peak_kib_, *hwm);
      counts_.peak_kib = std::max(counts_.peak_kib, *hwm);
    }
  }

  // Ends the host: by a signal, or by the tray's quit when `sig` is empty.
  // Returns the wait status, or nothing when it did not end.
  std::optional<int> end_host(std::optional<int> sig) {
    sample_memory();
    if (sig) {
      ::kill(host_->pid, *sig);
    } else {
      (void)ask("menu quit");
    }
    const auto status = host_->wait(10s);
    host_.reset();  // kills and reaps whatever is left
    return status;
  }

  // ------------------------------------------------------------ scripts and ports

  void set_script(const std::string& script) { write_text(scripts_ / kScriptFile, script); }
  void set_once(const std::string& script) { write_text(scripts_ / kOnceFile, script); }
  // A one-time script that no launch took would otherwise be used by the first launch of a later
  // cycle.
  void clear_once() {
    std::error_code ec;
    fs::remove(scripts_ / kOnceFile, ec);
  }

  int hold_a_port() {
    const auto held = tarnwick::testing::bind_loopback(1);
    if (held.fd < 0) {
      std::perror("holding a port");
      std::exit(2);
    }
    held_fd_ = held.fd;
    return held.port;
  }

  // ------------------------------------------------------------ checks

  std::vector<pid_t> servers_alive() {
    std::vector<pid_t> alive;
    std::ifstream in(data_ / "fake-pids.log");
    long pid;
    while (in >> pid) {
      const auto p = static_cast<pid_t>(pid);
      // Orphans come to us (subreaper): reap the ended ones so none lingers.
      int st;
      (void)::waitpid(p, &st, WNOHANG);
      if (server_alive(p, server_)) alive.push_back(p);
    }
    return alive;
  }

  // Counts launches in this session, ended servers included, since end_session removes the log.
  // Callers compare two readings.
  std::size_t servers_started() {
    std::ifstream in(data_ / "fake-pids.log");
    std::size_t n = 0;
    long pid;
    while (in >> pid) ++n;
    return n;
  }

  void note(const std::string& what) {
    // Prints the first 40 findings only; the counters go on rising after that.
    if (reported_++ < 40)
      std::fprintf(stderr, "cycle %d (%s): %s\n", cycle_, kind_.c_str(), what.c_str());
  }

  // At most one server; exactly the host's child, or none when it has none.
  void check_servers(const std::optional<Status>& s) {
    const auto alive = servers_alive();
    const pid_t child = s ? s->child : 0;
    // With child 4711, only the list {4711} passes. An empty list, another pid or a second server
    // is a fault, and so is a server when the host names no child or gave no status.
    bool bad = alive.size() > 1;
    if (!bad && alive.size() == 1 && alive[0] != child) bad = true;
    if (!bad && child != 0 && alive.empty()) bad = true;  // the handle names a dead server
    if (bad) {
      ++counts_.servers_left;
      std::string pids;
      for (pid_t p : alive) pids += " " + std::to_string(p);
      note("servers alive:" + pids + ", host child " + std::to_string(child));
    }
  }

  void check_files() {
    const fs::path toml_file = data_ / "desktop.toml";
    if (fs::exists(toml_file)) {
      try {
        const auto table = toml::parse_file(toml_file.string());
        // A file that parses but was cut short can still lack a key, so both switches must be
        // present as booleans.
        if (!table["autostart"].is_boolean() || !table["close_window_to_tray"].is_boolean()) {
          ++counts_.unparseable;
          note("desktop.toml lacks a switch");
        }
      } catch (const std::exception& e) {
        ++counts_.unparseable;
        note(std::string("desktop.toml: ") + e.what());
      }
    } else if (sessions_ > 0) {
      ++counts_.unparseable;
      note("desktop.toml missing");
    }
    const fs::path status_file = data_ / "desktop.status.json";
    if (fs::exists(status_file)) {
      // With exceptions turned off, bad text comes back as a discarded value, which the next line
      // tests.
      const auto json = nlohmann::json::parse(read_file(status_file), nullptr, false);
      if (json.is_discarded() || !json.is_object() || !json.contains("ok")) {
        ++counts_.unparseable;
        note("desktop.status.json does not parse");
      }
    }
  }

  void check_secrets() {
    for (const fs::path& file :
         {data_ / "tarnwick.log", data_ / "tarnwick.1.log", data_ / "desktop.log",
          data_ / "desktop.status.json", data_ / "desktop.toml", host_err_}) {
      if (!fs::exists(file)) continue;
      const std::string text = read_file(file);
      for (auto mark : kSecretMarks) {
        if (text.find(mark) != std::string::npos) {
          ++counts_.secrets;
          note("a one-time link in " + file.filename().string());
          // One finding per file and check is enough. A mark in a file that end_session keeps,
          // such as desktop.log, is found again by each later check, so the total counts findings,
          // not links.
          break;
        }
      }
    }
  }

  void check_memory() {
    sample_memory();
    if (host_peak_kib_ > max_rss_kib_) {
      ++counts_.wrong;
      note("host peak memory " + std::to_string(host_peak_kib_ / 1024) + " MiB over the bound");
      max_rss_kib_ = SIZE_MAX;  // once is enough
    }
  }

  void wrong(const std::string& what) {
    ++counts_.wrong;
    note(what);
  }

  // ------------------------------------------------------------ cycles

  // Restarts from the tray and waits for the outcome the scripts lead to.
  std::optional<Status> restart_and_wait(const std::function<bool(const Status&)>& done,
                                         std::chrono::milliseconds limit = 20s) {
    const auto before = status();
    if (!before) return std::nullopt;
    if (ask("menu restart") != "ok") return std::nullopt;
    // The generation must have moved on, or the old server would satisfy the condition: if it runs
    // as generation 7, a status that still shows 7 and Running is passed over until a higher
    // number appears.
    return wait_for([&](const Status& s) { return s.generation > before->generation && done(s); },
                    limit);
  }

  std::string pick(std::initializer_list<std::string> options) {
    std::vector<std::string> v(options);
    // Draws from the seeded generator like every other random choice here, so in one build the
    // same seed gives the same choices, though not the same timing.
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng_)];
  }

  void cycle(int index) {
    cycle_ = index + 1;
    if (!host_) {
      // The new host must come up on a healthy server whatever scripts the last cycle left; the
      // script under test follows with the restart inside run_kind.
      clear_once();
      set_script("listen;wait");
      start_host();
      if (!wait_for([](const Status& s) { return s.phase == kRunning; })) {
        // Labels the message, as no kind has been drawn for this cycle yet.
        kind_ = "start";
        wrong("the host did not reach a running server");
      }
    }
    static const std::vector<std::pair<std::string, int>> kinds = {
        {"healthy", 2},         {"crash-loop", 2},  {"crash-recover", 3},   {"exit0-recover", 2},
        {"exit0-loop", 1},      {"bind-in-use", 2}, {"bind-privileged", 1}, {"silent", 2},
        {"restart-request", 2}, {"burst", 3},       {"apply-good", 3},      {"apply-bad", 2},
        {"apply-refused", 1},   {"sigterm", 4},     {"other-signal", 1},    {"quit", 1},
    };
    int total = 0;
    for (const auto& k : kinds) total += k.second;
    int r = std::uniform_int_distribution<int>(0, total - 1)(rng_);
    // Takes each weight off the draw until it falls below zero. The weights add up to 32, so a
    // draw of 3 leaves 1 after "healthy" and -1 after "crash-loop", which is chosen; "sigterm"
    // comes up in 4 of 32 draws.
    for (const auto& k : kinds) {
      if ((r -= k.second) < 0) {
        kind_ = k.first;
        break;
      }
    }
    ++counts_.kinds[kind_];
    run_kind();
    ++counts_.cycles;
  }

  void run_kind() {
    clear_once();
    const std::string healthy = "listen;wait";
    const std::string k = kind_;
    std::optional<Status> s;

    if (k == "healthy") {
      set_script(healthy);
      s = restart_and_wait([](const Status& st) { return st.phase == kRunning && st.child; });
      if (!s) wrong("no running server after a restart");
    } else if (k == "crash-loop") {
      set_script("listen;sleep=" + pick({"0", "5", "30"}) +
                 ";signal=" + pick({"11", "6", "9", "15"}));
      s = restart_and_wait([](const Status& st) { return st.phase == kStopped; });
      // Besides the phase, the reason, the number of restarts used and the absence of a child must
      // fit; Stopped alone would not show that every allowed restart was tried.
      if (!s || s->failure != kExited || s->restarts != fast_timing().max_restarts || s->child) {
        wrong("a crashing server did not end stopped after the last automatic restart");
      }
    } else if (k == "crash-recover") {
      set_script(healthy);
      set_once(pick({"listen;signal=11", "spam=20;signal=6", "listen;sleep=20;exit=3", "exit=1"}));
      // The one-time script can reach Running before it fails, with restarts still at 0. Asking
      // for exactly 1 skips that moment and accepts only the launch after the failure.
      s = restart_and_wait(
          [](const Status& st) { return st.phase == kRunning && st.restarts == 1; });
      if (!s) wrong("no recovery after one crash");
    } else if (k == "exit0-recover") {
      set_script(healthy);
      set_once(pick({"listen;exit=0", "exit=0", "listen;spam=50;exit=0"}));
      s = restart_and_wait(
          [](const Status& st) { return st.phase == kRunning && st.restarts == 1; });
      if (!s) wrong("no restart after an exit with status 0");
    } else if (k == "exit0-loop") {
      set_script("listen;exit=0");
      s = restart_and_wait([](const Status& st) { return st.phase == kStopped; });
      if (!s || s->failure != kExited || s->child) wrong("exits with status 0 did not end stopped");
    } else if (k == "bind-in-use") {
      set_script("listen=127.0.0.1:" + std::to_string(held_port_) + ";wait");
      s = restart_and_wait([](const Status& st) { return st.phase == kFailed; });
      // restarts must be 0: a port conflict is final at the first attempt and is not retried like
      // a crash.
      if (!s || s->failure != kPortInUse || s->child || s->restarts != 0) {
        wrong("a port in use did not end in the port conflict");
      }
    } else if (k == "bind-privileged") {
      // The script states the refusal instead of binding port 80, so the outcome does not hang on
      // the rights of the user running the driver.
      set_script("bind-failed=addr=127.0.0.1:80 kind=permission-denied;exit=1");
      s = restart_and_wait([](const Status& st) { return st.phase == kFailed; });
      if (!s || s->failure != kPrivilegedPort || s->child) {
        wrong("a privileged port did not end in its failure");
      }
    } else if (k == "silent") {
      set_script(pick({"silent", "spam=10;silent"}));
      // fast_timing gives a server 1.5 seconds to start listening, well inside the 20 seconds
      // waited here.
      s = restart_and_wait([](const Status& st) { return st.phase == kFailed; });
      if (!s || s->failure != kTimeout || s->child) wrong("a silent server did not time out");
    } else if (k == "restart-request") {
      set_script(healthy);
      set_once("listen;sleep=" + pick({"0", "20"}) + ";say=tarnwick: restart-requested;wait");
      const std::size_t started = servers_started();
      s = restart_and_wait([&](const Status& st) {
        // Two launches are due, one for the tray's restart and one for the server's own request.
        // Running alone would already hold after the first.
        return st.phase == kRunning && servers_started() >= started + 2;
      });
      // A restart that the server asked for must not be counted among the automatic ones after a
      // failure.
      if (!s || s->restarts != 0) wrong("the server's restart request was not carried out");
    } else if (k == "burst") {
      run_burst(s);
    } else if (k.starts_with("apply-")) {
      run_apply(s);
    } else {
      run_session_end();
      // No host is left to ask at this point, and end_session has made its own checks.
      return;
    }
    // The branches above leave `s` empty when their wait failed; a fresh status then gives the
    // check the child to compare with.
    check_servers(s ? s : status());
    check_files();
    check_secrets();
    check_memory();
  }

  // 100 000 ordinary lines with one-time links among them; the log must hold
  // every ordinary line and none of the links.
  // Burst lines in the log and its older copy: a rotation during the burst
  // moves lines, it loses none.
  std::size_t burst_lines_kept() {
    std::size_t n = 0;
    for (const char* name : {"tarnwick.1.log", "tarnwick.log"})
      n += count_lines_with(read_file(data_ / name), "fake tarnwick log line ");
    return n;
  }

  void run_burst(std::optional<Status>& s) {
    // Earlier bursts of the same session may still be in the logs, so only the growth from here on
    // counts.
    const std::size_t had = burst_lines_kept();
    // The three runs of ordinary lines are 40000 + 30000 + 30000 = 100000, the number compared
    // below. Change them together.
    set_script(
        "listen;spam=40000;secret-spam=7;say=tarnwick: desktop-login "
        "url=http://{addr}/login?token=fault-secret-{token};spam=30000;secret-spam=4;"
        "say=tarnwick: bootstrap url=http://{addr}/setup?token=fault-secret-{token};"
        "spam=30000;wait");
    s = restart_and_wait([](const Status& st) { return st.phase == kRunning; });
    if (!s) {
      wrong("no running server for the burst");
      return;
    }
    // Running is reported once the server listens, while lines are still coming, so the log gets
    // its own time to catch up.
    const auto deadline = Clock::now() + 30s;
    std::size_t now = had;
    while (Clock::now() < deadline) {
      now = burst_lines_kept();
      if (now >= had + 100000) break;
      sample_memory();
      std::this_thread::sleep_for(20ms);
    }
    // Tests for inequality, so lines written twice fail as well as lines lost.
    if (now != had + 100000) {
      wrong("the log holds " + std::to_string(now - had) + " of the 100000 burst lines");
    }
  }

  // A desktop-apply request; good values are carried out (desktop.toml and
  // the launch-at-login entry follow), bad ones change nothing, a refused
  // launch-at-login change leaves the file as it was.
  void run_apply(std::optional<Status>& s) {
    // "apply-refused" counts as good here, as its values are well formed and it is the change
    // itself that cannot be carried out.
    const bool good = kind_ != "apply-bad";
    const bool refused = kind_ == "apply-refused";
    // Carries the cycle number, so an answer left in the status file by an earlier request cannot
    // pass for this one.
    const std::string id = "apply-" + std::to_string(cycle_);
    std::string fields;
    bool want_autostart = false, want_close = false;
    if (good) {
      const auto value = [&](bool& out) {
        const std::string v = pick({"true", "false", "1", "0"});
        // Remembers the meaning of the spelling sent, which the checks below compare with the
        // files: "1" and "true" both expect the switch on.
        out = v == "true" || v == "1";
        return v;
      };
      fields = "autostart=" + value(want_autostart) + " close_to_tray=" + value(want_close);
      // Refused: a file where the autostart directory belongs, and a switch to on.
      if (refused) {
        // Replaces the drawn value, since only switching on has to create an entry in the blocked
        // place; the drawn close_to_tray value is kept.
        want_autostart = true;
        fields = "autostart=true close_to_tray=" + std::string(want_close ? "true" : "false");
      }
    } else {
      // Each text has at least one switch missing, empty or spelled in a way other than true,
      // false, 1 or 0. One bad switch has to void the whole request, the valid one beside it
      // included.
      fields = pick({"autostart=yes close_to_tray=true", "autostart=True close_to_tray=0",
                     "autostart= close_to_tray=1", "autostart=true", "close_to_tray=false",
                     "autostart=2 close_to_tray=0", ""});
    }
    const fs::path entry_dir = tmp_.path() / "config" / "autostart";
    if (refused) {
      std::error_code ec;
      // The directory may hold an entry from an earlier cycle and has to go before a plain file
      // can take its name.
      fs::remove_all(entry_dir, ec);
      write_text(tmp_.path() / "config" / "autostart", "not a directory");
    }
    // Read before the restart, so that any difference found later comes from this cycle.
    const std::string toml_before = read_file(data_ / "desktop.toml");
    const std::string status_before = read_file(data_ / "desktop.status.json");
    // The server prints this after the request, so once it is in the log the host has already read
    // the request line. The cycle number keeps markers of earlier cycles from matching.
    const std::string marker = "fault-marker-" + std::to_string(cycle_);
    set_script("listen;say=tarnwick: desktop-apply " + fields + " id=" + id +
               ";sleep=30;say=" + marker + ";wait");
    s = restart_and_wait([](const Status& st) { return st.phase == kRunning; });
    const auto deadline = Clock::now() + 20s;
    while (s && Clock::now() < deadline &&
           read_file(data_ / "tarnwick.log").find(marker) == std::string::npos) {
      std::this_thread::sleep_for(10ms);
    }
    s = status();  // runs what the request posted to the main thread
    if (!s) {
      wrong("the host did not answer after the desktop-apply");
      return;
    }

    const auto json =
        nlohmann::json::parse(read_file(data_ / "desktop.status.json"), nullptr, false);
    const std::string toml_after = read_file(data_ / "desktop.toml");
    if (!good) {
      if (toml_after != toml_before || read_file(data_ / "desktop.status.json") != status_before) {
        wrong("a desktop-apply with bad values changed the files");
      }
    } else if (json.is_discarded() || json.value("apply_id", nlohmann::json()) != id) {
      wrong("no status answer for " + id);
    } else {
      const bool ok = json.value("ok", false);
      // The expected text comes from the same renderer that the application's preferences use, so
      // the file can be compared byte for byte.
      const std::string want_toml = tarnwick::prefs::Prefs::render({want_autostart, want_close});
      if (refused && ok) wrong("a launch-at-login change into a file was reported done");
      // An accepted request must show in both the file and the login entry. One answered otherwise
      // must leave desktop.toml as it was and name a reason; a missing "error" key reads as null
      // and counts as none.
      if (ok) {
        if (toml_after != want_toml) wrong("desktop.toml does not hold the applied switches");
        const bool entry =
            fs::exists(entry_dir / (std::string(platform::app_info::kIdentifier) + ".desktop"));
        if (entry != want_autostart) wrong("the launch-at-login entry does not follow the switch");
      } else if (toml_after != toml_before || json["error"].is_null()) {
        wrong("a refused desktop-apply changed desktop.toml or gave no reason");
      }
    }
    if (refused) {
      std::error_code ec;
      // Clears the path again, so that later cycles can create the directory there.
      fs::remove(tmp_.path() / "config" / "autostart", ec);
    }
  }

  // The host ends: by SIGTERM (most often, at any moment of a start, a burst,
  // a restart delay or a running server), another termination signal, a
  // SIGKILL, or the tray's quit. No server may outlive it.
  void run_session_end() {
    std::optional<int> sig = SIGTERM;
    if (kind_ == "other-signal") sig = std::stoi(pick({"2", "1", "9"}));  // SIGINT, SIGHUP, SIGKILL
    // An empty signal makes end_host use the tray's quit.
    if (kind_ == "quit") sig.reset();
    const std::string moment = pick({"running", "starting", "burst", "delay", "restart"});
    if (moment == "running") {
      set_script("listen;wait");
      (void)restart_and_wait([](const Status& st) { return st.phase == kRunning; });
    } else {
      if (moment == "starting") set_script("sleep=100;listen;wait");
      if (moment == "burst") set_script("listen;spam=100000;secret-spam=10;wait");
      // The server dies as soon as it listens, so the end tends to fall into the wait before an
      // automatic restart or into the launch after it.
      if (moment == "delay") set_script("listen;signal=9");
      if (moment == "restart") set_script("listen;wait");
      (void)ask("menu restart");
      // A random pause of 0 to 150 ms spreads the end over the start: with "sleep=100" it can fall
      // before or after the server listens.
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 150)(rng_)));
    }
    end_session(sig);
  }

  void end_session(std::optional<int> sig) {
    // Also drops the host, so the next cycle starts a new one.
    const auto waited = end_host(sig);
    if (!waited) {
      wrong("the host did not end");
    } else if (sig == SIGKILL) {
      if (!WIFSIGNALED(*waited) || WTERMSIG(*waited) != SIGKILL)
        wrong("SIGKILL did not end the host");
    } else if (!WIFEXITED(*waited) || WEXITSTATUS(*waited) != 0) {
      wrong("the host ended with " + platform::wait_status_text(*waited) + " instead of status 0");
    }
    // The server dies with the shell; give a kernel-delivered death signal a moment.
    std::vector<pid_t> alive;
    const auto deadline = Clock::now() + 2s;
    // Looks at least once and stops as soon as no server is left, so the usual case costs no
    // waiting.
    do {
      alive = servers_alive();
      if (alive.empty()) break;
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < deadline);
    if (!alive.empty()) {
      counts_.servers_left += static_cast<int>(alive.size());
      note(std::to_string(alive.size()) + " server(s) outlived the host");
      // Survivors are counted first and then killed, so they cannot disturb the next host.
      for (pid_t p : alive) ::kill(p, SIGKILL);
    }
    check_files();
    check_secrets();
    // Uses the value end_host sampled just before the end, as the process is no longer there to
    // ask.
    if (host_peak_kib_ > max_rss_kib_) {
      wrong("host peak memory " + std::to_string(host_peak_kib_ / 1024) + " MiB over the bound");
      max_rss_kib_ = SIZE_MAX;
    }
    // A fresh log for the next host keeps the scans short; everything else stays.
    std::error_code ec;
    fs::remove(data_ / "tarnwick.log", ec);
    fs::remove(data_ / "tarnwick.1.log", ec);
    // Starts the pid list afresh, so the next session counts only its own servers.
    fs::remove(data_ / "fake-pids.log", ec);
    fs::remove(data_ / "fake-requests.log", ec);
    fs::remove(data_ / "fake-args.log", ec);
  }

  // Declared first and therefore destroyed last, after the host that works in this directory.
  tarnwick::testing::TempDir tmp_;
  fs::path self_, data_, scripts_, bin_, server_, host_err_;
  std::mt19937 rng_;
  // Raised to SIZE_MAX after the first report, which turns the check off for the rest of the run.
  std::size_t max_rss_kib_;
  std::optional<Host> host_;
  std::size_t host_peak_kib_ = 0;
  int sessions_ = 0;
  int held_fd_ = -1;
  int held_port_ = 0;
  int cycle_ = 0;
  std::string kind_;
  int reported_ = 0;
  Counts counts_;
};

}  // namespace

int main(int argc, char** argv) {
  // Asks the kernel for the running binary, as argv[0] may be a bare name found on PATH.
  const fs::path self = fs::canonical("/proc/self/exe");
  // Tested before anything else, because a launcher's arguments are meant for the server and must
  // not be read as options of the driver.
  if (fs::path(argv[0]).filename() == "tarnwick") return launcher_main(argc, argv);
  if (argc == 3 && std::string_view(argv[1]) == "--host") {
    return host_main(argv[2], self);
  }

  int cycles = 200;
  std::uint32_t seed = 20261230;
  std::size_t max_rss_mb = 24;
  // Takes flags in pairs with their values; an unknown pair, or a last flag without a value, is
  // passed over.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--cycles")
      cycles = std::atoi(argv[i + 1]);
    else if (flag == "--seed")
      seed = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (flag == "--max-rss-mb")
      max_rss_mb = std::strtoul(argv[i + 1], nullptr, 10);
  }
  // Servers whose host died come to us, so none is left unreaped or unseen.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::signal(SIGPIPE, SIG_IGN);

  const auto start = Clock::now();
  Counts counts;
  {
    // The bound is given in MiB and compared in KiB, so the default of 24 becomes 24576.
    Driver driver(self, seed, max_rss_mb * 1024);
    driver.run(cycles);
    // Copied out before the driver is destroyed, so the summary comes after the last host and the
    // directory are gone, and the measured time includes that.
    counts = driver.counts();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::string mix;
  for (const auto& [kind, n] : counts.kinds)
    mix += (mix.empty() ? "" : " ") + kind + "=" + std::to_string(n);
  std::fprintf(stderr, "mix: %s\n", mix.c_str());
  std::printf(
      "fault run: %d cycles, servers left %d, files unparseable %d, secrets leaked %d, "
      "wrong outcomes %d, peak memory %.1f MiB (bound %zu MiB), %.0f s\n",
      counts.cycles, counts.servers_left, counts.unparseable, counts.secrets, counts.wrong,
      static_cast<double>(counts.peak_kib) / 1024.0, max_rss_mb, seconds);
  // The cycle count is compared too, so a run that did not complete every requested cycle cannot
  // pass.
  const bool clean = counts.cycles == cycles && counts.servers_left == 0 &&
                     counts.unparseable == 0 && counts.secrets == 0 && counts.wrong == 0;
  return clean ? 0 : 1;
}
