/*
 * Starts the desktop app as a child process in a private home and runtime directory, and lets
 * tests watch, signal and wait for it. The constructor builds the environment once, stores it in
 * env_ and spawns the app; run_second starts further copies from the same environment. Exits are
 * collected by polling, and the first status seen is kept in status_, which later waits and
 * signals consult. The free functions pick a loopback port, tell live processes from zombies and
 * read the request log below a data root.
 */
#include "support/app_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/loopback.h"

extern char** environ;

namespace tarnwick::testing {
namespace {

std::string app_path() { return TARNWICK_APP_PATH; }
std::string server_dir() {
  return std::filesystem::path(FAKE_TARNWICK_PATH).parent_path().string();
}

// Returns -1 if the start fails. The output files are opened for appending and never truncated, so
// several runs writing to one path add up.
pid_t spawn_with(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args;
  // posix_spawnp wants arrays of char* ending in a null pointer. They point into argv and env,
  // which outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Polls every 20 ms and returns the raw wait status. An empty result means either that time ran
// out or that waitpid failed, for example because the child was already reaped. The status is
// checked before the deadline, so a zero timeout still makes one attempt.
std::optional<int> wait_pid(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    ::usleep(20'000);
  }
}

}  // namespace

// ---------------------------------------------------------------- app

AppRun::AppRun(const XDisplay& display, const std::filesystem::path& work, AppOptions options)
    : work_(work),
      home_(work / "home"),
      executable_(options.executable ? options.executable->string() : app_path()) {
  std::filesystem::create_directories(work_);
  // A HOME given by the test is used as it is and not created here; data_root() follows it.
  if (auto it = options.env.find("HOME"); it != options.env.end()) {
    home_ = it->second;
  } else {
    std::filesystem::create_directories(home_);
  }
  auto runtime = work_ / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Dropped so that the developer's session cannot leak in: without the XDG variables the data
  // root falls under HOME, and without WAYLAND_DISPLAY the app is left with the X display.
  for (const char* drop :
       {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "FAKE_TARNWICK_SCRIPT", "FAKE_TARNWICK_STATE_DIR",
        "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
    env.erase(drop);
  }
  env["HOME"] = home_.string();
  env["XDG_RUNTIME_DIR"] = runtime.string();
  if (display.ok()) {
    env["DISPLAY"] = display.name();
  } else {
    env.erase("DISPLAY");
  }
  env["QT_QPA_PLATFORM"] = "xcb";
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
  if (options.server_on_path) env["PATH"] = server_dir() + ":" + env["PATH"];
  if (options.server_script) env["FAKE_TARNWICK_SCRIPT"] = *options.server_script;
  // Applied last, so the test's own values win over everything set above.
  for (auto& [k, v] : options.env) env[k] = v;
  for (auto& [k, v] : env) env_.push_back(k + "=" + v);

  std::vector<std::string> argv{executable_};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  pid_ = spawn(argv, work_ / "shell.out", work_ / "shell.err");
}

AppRun::~AppRun() {
  // Once status_ is set the process has been reaped and its pid may belong to another one, so it
  // must not be signalled. The wait after the kill collects the zombie.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait_pid(pid_, std::chrono::seconds(10));
  }
}

pid_t AppRun::spawn(const std::vector<std::string>& args, const std::filesystem::path& out,
                    const std::filesystem::path& err) {
  return spawn_with(args, env_, out.string(), err.string());
}

std::filesystem::path AppRun::data_root() const {
  return home_ / ".local" / "share" / "dev.tarnwick.desktop";
}

std::string AppRun::stderr_text() const { return read_file(work_ / "shell.err"); }
std::string AppRun::stdout_text() const { return read_file(work_ / "shell.out"); }

void AppRun::send_signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> AppRun::wait_exit(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so the stored status answers later calls. After a timeout
  // status_ stays empty and the wait can be repeated.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  status_ = wait_pid(pid_, timeout);
  return status_;
}

bool AppRun::running() { return !wait_exit(std::chrono::milliseconds(0)); }

std::optional<int> AppRun::run_second(const std::vector<std::string>& args,
                                      std::chrono::milliseconds timeout,
                                      const std::map<std::string, std::string>& extra_env) {
  std::vector<std::string> argv{executable_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = env_;
  for (const auto& [k, v] : extra_env) {
    // Removes the old entry first, as a name listed twice would leave it open which value the
    // program sees. The "=" keeps PATH from also matching PATHS.
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(k + "="); });
    env.push_back(k + "=" + v);
  }
  pid_t pid =
      spawn_with(argv, env, (work_ / "second.out").string(), (work_ / "second.err").string());
  if (pid <= 0) return std::nullopt;
  auto status = wait_pid(pid, timeout);
  // A run that overstays is killed and reaped, yet the result stays empty so the caller can tell
  // it from an exit.
  if (!status) {
    ::kill(pid, SIGKILL);
    wait_pid(pid, std::chrono::seconds(5));
  }
  return status;
}

// ---------------------------------------------------------------- helpers

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  std::getline(stat, content);
  // The name in parentheses may itself contain ")", so the last one counts. In "12 (a) b) Z 1" it
  // is at index 8 and the state at 10. If the line cannot be read, the answer rests on kill alone.
  auto close = content.rfind(')');
  if (close == std::string::npos || close + 2 >= content.size()) return true;
  return content[close + 2] != 'Z';
}

namespace {

// Whether 127.0.0.1:port can be bound now, as the stand-in and the web engine
// bind theirs (SO_REUSEADDR: a port in TIME_WAIT is free to them).
bool bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

std::atomic<int> next_port{0};

}  // namespace

int free_port() {
  // Below the kernel's ephemeral ports (32768 on), which nothing else takes
  // by itself, in a block of this process's own: tests side by side never
  // pick the same port between asking and binding it.
  constexpr int kFirst = 20000, kBlock = 16, kBlocks = 750;
  // Process 1234 gets block 484 (1234 % 750), ports 27744 to 27759. The highest possible port is
  // 20000 + 749 * 16 + 15 = 31999.
  const int block = kFirst + static_cast<int>(::getpid() % kBlocks) * kBlock;
  for (int tries = 0; tries < kBlock; ++tries) {
    // The counter lasts for the whole process, so successive calls move on through the block and
    // return to its start after sixteen tries.
    const int port = block + next_port++ % kBlock;
    if (bindable(port)) return port;
  }
  const auto socket = bind_loopback(0);
  // The socket is closed before returning, so nothing holds the port until the caller binds it.
  if (socket.fd >= 0) ::close(socket.fd);
  return socket.port;
}

namespace {
constexpr const char* kHealthRequest = "GET /api/health";
}

std::vector<std::string> console_requests(const std::filesystem::path& data_root) {
  auto lines = read_lines(data_root / "fake-requests.log");
  // Removes whole lines that match exactly; the order of the others is kept.
  std::erase(lines, std::string(kHealthRequest));
  std::erase(lines, std::string("GET /favicon.ico"));
  return lines;
}

int health_requests(const std::filesystem::path& data_root) {
  auto lines = read_lines(data_root / "fake-requests.log");
  return static_cast<int>(std::count(lines.begin(), lines.end(), std::string(kHealthRequest)));
}

// A process that exits with 3 gives "exit status 3", one killed by SIGKILL "signal 9".
std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace tarnwick::testing
