#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "unit/child_helpers.h"

// Modes in which this test binary, re-executed as a child, inspects itself.
// They run before main, with only POSIX calls, and end with _exit.
namespace {

void report(const std::string& text) { (void)!::write(STDOUT_FILENO, text.data(), text.size()); }

[[noreturn]] void check_descriptors() {
  std::string open_fds;
  DIR* dir = ::opendir("/dev/fd");
  if (!dir) ::_exit(3);
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == own || fd <= 2) continue;
    open_fds += std::to_string(fd) + " ";
  }
  ::closedir(dir);
  report(open_fds);
  ::_exit(open_fds.empty() ? 0 : 1);
}

[[noreturn]] void check_signals() {
  std::string wrong;
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mask, sig) == 1) wrong += "blocked:" + std::to_string(sig) + " ";
    struct sigaction action;
    if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL)
      wrong += "disposition:" + std::to_string(sig) + " ";
  }
  report(wrong);
  ::_exit(wrong.empty() ? 0 : 1);
}

// Spawns a long sleeper as its own child, tells its pid, then waits to be killed.
[[noreturn]] void spawn_sleeper() {
  const std::string args[] = {"600"};
  auto child = tarnwick::platform::ChildProcess::spawn("/bin/sleep", args, STDERR_FILENO);
  if (!child) ::_exit(3);
  report(std::to_string(child->pid()) + "\n");
  while (true) ::pause();
}

[[noreturn]] void dump_core(const char* dir) {
  if (::chdir(dir) != 0) ::_exit(3);
  rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ::setrlimit(RLIMIT_CORE, &unlimited);
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

__attribute__((constructor)) void process_test_child_modes(int argc, char** argv) {
  if (argc < 2) return;
  const std::string_view mode = argv[1];
  if (mode == "--child-check-fds") check_descriptors();
  if (mode == "--child-check-signals") check_signals();
  if (mode == "--child-spawn-sleeper") spawn_sleeper();
  if (mode == "--child-dump-core" && argc > 2) dump_core(argv[2]);
}

}  // namespace

namespace tarnwick::platform {
namespace {

namespace child = tarnwick::testing::child;
using tarnwick::testing::TempDir;

// Runs this binary in a child mode; its exit status and what it printed.
struct SelfRun {
  int status = -1;
  std::string out;
};

SelfRun run_self(std::vector<std::string> args, int stderr_fd = STDERR_FILENO) {
  auto spawned = ChildProcess::spawn(child::self_executable(), args, stderr_fd);
  EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error().text());
  if (!spawned) return {};
  UniqueFd out = spawned->take_stdout();
  SelfRun run;
  run.out = child::read_to_end(out.get());
  auto status = spawned->wait();
  EXPECT_TRUE(status);
  if (status) run.status = *status;
  return run;
}

TEST(Spawn, ErrorsKeepTheirKind) {
  TempDir dir;
  const auto plain = dir.path() / "plain";
  std::ofstream(plain) << "#!/bin/sh\necho hi\n";
  ::chmod(plain.c_str(), 0644);
  const auto garbage = dir.path() / "garbage";
  std::ofstream(garbage) << "\x01\x02 not a program\n";
  ::chmod(garbage.c_str(), 0755);

  struct Case {
    std::filesystem::path path;
    int code;
    bool not_found;
    bool permission;
  } cases[] = {
      {dir.path() / "missing", ENOENT, true, false},
      {plain, EACCES, false, true},       // no execute bit: refused even for root
      {dir.path(), EACCES, false, true},  // a directory
      {garbage, ENOEXEC, false, false},   // executable bit, but no known format
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto spawned = ChildProcess::spawn(c.path, {}, STDERR_FILENO);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().err, c.code) << spawned.error().text();
    EXPECT_EQ(spawned.error().not_found(), c.not_found);
    EXPECT_EQ(spawned.error().permission_denied(), c.permission);
    EXPECT_FALSE(spawned.error().text().empty());
  }
}

TEST(Spawn, WiresTheStandardStreams) {
  TempDir dir;
  const auto err_path = dir.path() / "err.log";
  UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  const std::string args[] = {"-c",
                              "echo out; echo err >&2; test -p /dev/stdin && echo stdin-is-pipe; "
                              "printf '%s|' \"$0\" \"$@\"; echo; cat",
                              "zero", "a b", ""};
  auto spawned = ChildProcess::spawn("/bin/sh", args, err.get());
  ASSERT_TRUE(spawned) << spawned.error().text();
  UniqueFd out = spawned->take_stdout();
  EXPECT_FALSE(spawned->take_stdout()) << "stdout handed out twice";

  EXPECT_EQ(child::read_line(out.get()), "out");
  EXPECT_EQ(child::read_line(out.get()), "stdin-is-pipe");
  EXPECT_EQ(child::read_line(out.get()), "zero|a b||");
  // `cat` waits on stdin, which the shell never writes: still running.
  auto running = spawned->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  EXPECT_FALSE(spawned->has_exited());

  spawned->close_pipes();  // stdin closes, cat sees its end, sh exits 0
  auto status = spawned->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(wait_status_text(*status), "exit status: 0");
  EXPECT_EQ(child::read_to_end(out.get()), "");
  EXPECT_EQ(child::read_file(err_path), "err\n");
}

TEST(ChildProcess, KillWaitAndDrop) {
  const std::string args[] = {"600"};
  auto sleeper = ChildProcess::spawn("/bin/sleep", args, STDERR_FILENO);
  ASSERT_TRUE(sleeper);
  const pid_t pid = sleeper->pid();
  EXPECT_TRUE(child::alive(pid));
  // Stopped is not ended.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  EXPECT_TRUE(child::eventually([&] { return child::stopped(pid); }));
  EXPECT_FALSE(sleeper->has_exited());
  sleeper->kill();
  EXPECT_TRUE(child::eventually([&] { return sleeper->has_exited(); }));
  // Ended but not reaped: the pid is still reserved for this handle.
  EXPECT_EQ(::kill(pid, 0), 0);
  auto status = sleeper->try_wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ(wait_status_text(**status), "signal: 9 (SIGKILL)");
  EXPECT_NE(::kill(pid, 0), 0) << "reaped child still present";
  sleeper->kill();  // no-op now
  auto again = sleeper->wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, **status);

  // Dropping a handle of a running child leaves neither a process nor a zombie.
  pid_t dropped_pid;
  {
    auto dropped = ChildProcess::spawn("/bin/sleep", args, STDERR_FILENO);
    ASSERT_TRUE(dropped);
    dropped_pid = dropped->pid();
    auto moved = std::move(*dropped);  // the moved-from handle owns nothing
  }
  EXPECT_NE(::kill(dropped_pid, 0), 0);
}

TEST(WaitStatusText, RealExits) {
  struct Case {
    std::string script;
    std::string text;
  } cases[] = {
      {"exit 3", "exit status: 3"},
      {"exit 0", "exit status: 0"},
      {"kill -TERM $$", "signal: 15 (SIGTERM)"},
      {"kill -KILL $$", "signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    const std::string args[] = {"-c", c.script};
    auto spawned = ChildProcess::spawn("/bin/sh", args, STDERR_FILENO);
    ASSERT_TRUE(spawned);
    auto status = spawned->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(wait_status_text(*status), c.text) << c.script;
  }
}

TEST(WaitStatusText, NamesAndUnknownSignals) {
  EXPECT_EQ(signal_name(SIGHUP), "SIGHUP");
  EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(signal_name(SIGSYS), "SIGSYS");
  EXPECT_EQ(signal_name(0), std::nullopt);
#ifdef __linux__
  // The Linux layout of a wait status: signal number, 0x80 for a core.
  EXPECT_EQ(wait_status_text(SIGSEGV | 0x80), "signal: 11 (SIGSEGV) (core dumped)");
  EXPECT_EQ(wait_status_text(SIGRTMIN + 1), "signal: " + std::to_string(SIGRTMIN + 1));
  EXPECT_EQ(wait_status_text(42 << 8), "exit status: 42");
#endif
}

TEST(WaitStatusText, CoreDumped) {
  TempDir dir;
  const auto run = run_self({"--child-dump-core", dir.path().string()});
  ASSERT_TRUE(WIFSIGNALED(run.status)) << wait_status_text(run.status);
  if (!WCOREDUMP(run.status)) {
    std::ifstream pattern("/proc/sys/kernel/core_pattern");
    std::string text;
    std::getline(pattern, text);
    GTEST_SKIP() << "the system wrote no core (core_pattern: " << text << ")";
  }
  EXPECT_EQ(wait_status_text(run.status), "signal: 6 (SIGABRT) (core dumped)");
}

TEST(Spawn, NoDescriptorLeaksIntoTheChild) {
  TempDir dir;
  // Descriptors the way a careless library would open them (no close-on-exec),
  // and the way the shell does.
  const int plain_file = ::open((dir.path() / "leaky").c_str(), O_WRONLY | O_CREAT, 0644);
  const int log = ::open((dir.path() / "tarnwick.log").c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  ASSERT_GE(plain_file, 0);
  ASSERT_GE(log, 0);

  const auto run = run_self({"--child-check-fds"}, log);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << wait_status_text(run.status) << "; open in the child: " << run.out;

  for (int fd : {plain_file, log, pipe_fds[0], pipe_fds[1], sock}) ::close(fd);
}

TEST(Spawn, ChildStartsWithDefaultSignals) {
  // The parent ignores, handles and blocks signals; none of it may carry over.
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  auto old_int = ::signal(SIGINT, SIG_IGN);
  auto old_usr1 = ::signal(SIGUSR1, [](int) {});
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &block, &previous);

#ifdef __linux__
  // What the kernel says about a plain program right after exec: the ignored
  // and blocked sets. (A sanitized test binary would install handlers of its
  // own before any check in it could run.)
  const std::string args[] = {"/proc/self/status"};
  auto cat = ChildProcess::spawn("/bin/cat", args, STDERR_FILENO);
  ASSERT_TRUE(cat);
  UniqueFd out = cat->take_stdout();
  const std::string status = child::read_to_end(out.get());
  ASSERT_TRUE(cat->wait());
#else
  const auto run = run_self({"--child-check-signals"});
#endif

  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::signal(SIGPIPE, old_pipe);
  ::signal(SIGINT, old_int);
  ::signal(SIGUSR1, old_usr1);
#ifdef __linux__
  EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nSigIgn:\t0000000000000000\n"), std::string::npos) << status;
#else
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << wait_status_text(run.status) << "; " << run.out;
#endif
}

#ifdef __linux__
TEST(Spawn, ChildDiesWithItsParent) {
  child::Subreaper subreaper;
  auto middle = ChildProcess::spawn(
      child::self_executable(), std::vector<std::string>{"--child-spawn-sleeper"}, STDERR_FILENO);
  ASSERT_TRUE(middle);
  UniqueFd out = middle->take_stdout();
  const auto line = child::read_line(out.get());
  ASSERT_TRUE(line);
  const pid_t grandchild = static_cast<pid_t>(std::stol(*line));
  ASSERT_TRUE(child::alive(grandchild));

  middle->kill();
  ASSERT_TRUE(middle->wait());
  const auto status = child::Subreaper::reap(grandchild, std::chrono::seconds(10));
  if (!status) ::kill(grandchild, SIGKILL);
  ASSERT_TRUE(status) << "the grandchild outlived its parent";
  EXPECT_EQ(wait_status_text(*status), "signal: 9 (SIGKILL)");
}
#endif

}  // namespace
}  // namespace tarnwick::platform
