/*
 * Exercises how the supervisor starts, stops and restarts a server process, and how the
 * process-wide signal handlers take that server down with the shell. The Rig tests run inside the
 * test process: they seed or copy the Inner state under its lock, call an operation, drain the
 * shell's queued work, then compare state, CHILD_PID, windows and live pids. The handler tests
 * need a process that may die, so the binary spawns itself with --child-signal-target, and a
 * constructor turns that copy into the shell before main runs. The copy reports its server's pid
 * as one line on stdout, and the test reads that line before it sends a signal.
 */
#include "supervisor/process/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/unique_fd.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/signals.h"
#include "supervisor/process/supervisor.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "unit/child_helpers.h"
#include "unit/supervisor_rig.h"

// Child modes of this binary for the signal handler tests: install the
// handlers, start a sleeper as "the server" (by plain fork and exec, so that
// only the handlers can kill it), tell its pid, then wait or crash.
namespace {

// Volatile makes the compiler read it at run time, so it can't conclude that the recursion below
// has no way out.
volatile int never = 0;

// Recurses until the stack is used up and the kernel raises SIGSEGV. The volatile pad makes a
// frame at least 4096 bytes, so a stack of 8 MiB lasts for at most about 2048 calls.
__attribute__((noinline)) int overflow_stack(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (never) return 0;
  // Reading pad[0] after the call keeps this from being a tail call, which could be turned into a
  // loop that uses no stack.
  return overflow_stack(depth + 1) + pad[0];
}

// In the forked child this doesn't return: the process becomes sleep, or ends with 127 if exec
// fails. _exit leaves out the exit handlers and buffers inherited from the parent. The 600 seconds
// are far longer than the tests wait, so a sleeper that ends in time was killed.
pid_t start_sleeper() {
  const pid_t server = ::fork();
  if (server == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return server;
}

// Writes straight to the descriptor, because the test waits for this line before it sends a
// signal, and a process that then dies by that signal would not flush a buffered stream.
void tell(pid_t server) {
  const std::string line = std::to_string(server) + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

// A launch as start_now makes it, with the termination signal (sent by the
// test once it has the pid) taken by another thread between spawn and publish.
[[noreturn]] void signal_during_launch(bool spawn_fails) {
  // Another thread that takes the signal, and only once it waits for it:
  // blocked until sigsuspend, which unblocks and waits in one step.
  std::atomic<bool> waiting{false};
  std::thread other([&] {
    sigset_t termination, none;
    sigemptyset(&termination);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&termination, sig);
    sigemptyset(&none);
    ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    // Set only once the mask is in place. A signal that comes between this store and sigsuspend
    // stays pending on this thread instead of running the handler too early.
    waiting = true;
    ::sigsuspend(&none);  // returns after the handler has run here
  });
  while (!waiting) std::this_thread::yield();
  {
    // Held across spawn, signal and publishing. The signal arrives while CHILD_PID does not yet
    // name the new server, and the test still expects that server to be killed and the shell to
    // exit with 0.
    tarnwick::supervisor::DeferTermination deferred;
    // 0 stands for a spawn that gave no process, so there is nothing to publish below and nothing
    // for the test to reap.
    const pid_t server = spawn_fails ? 0 : start_sleeper();
    tell(server);
    // sigsuspend returns only after a handler has returned, so getting past this join means that
    // the signal was taken and did not end the process while the launch was still open.
    other.join();  // the handler has run on it
    // Publishing has to come before the scope closes: while deferred lives, this is the last
    // chance to make the server known to whatever acts on the signal taken meanwhile.
    if (server > 0) tarnwick::supervisor::CHILD_PID.exchange(server);
  }
  while (true) ::pause();
}

// Plays the shell for one case of the SignalHandlers table, picked by `how`, and never returns, so
// main and gtest do not run in this process. The handlers go in first and the pid is told last:
// once the test has read the pid, it may send the signal at any moment.
[[noreturn]] void signal_target(std::string_view how) {
  // Several cases die by signals such as SIGSEGV and SIGABRT on purpose; a core limit of 0 keeps
  // them from leaving core files behind.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  tarnwick::supervisor::install_signal_handlers();
  if (how == "during-launch" || how == "during-failed-launch") {
    signal_during_launch(how == "during-failed-launch");
  }
  // An orderly end whose application never ends: the limit still ends it.
  if (how == "orderly-stuck") {
    // The callback does nothing, so a termination signal can't end the application through it and
    // the 300 ms limit has to. Exit code 3 differs from the 0 that the test expects.
    if (!tarnwick::supervisor::end_orderly_on_termination([] {}, std::chrono::milliseconds(300))) {
      ::_exit(3);
    }
  }
  // Stays 0 for "no-child", which the test reads as no server to wait for.
  pid_t server = 0;
  if (how != "no-child") {
    server = start_sleeper();
    // Published before the pid is told, so that a signal sent in answer to the line finds the
    // server in CHILD_PID. The during-launch cases turn this order round.
    tarnwick::supervisor::CHILD_PID.exchange(server);
  }
  tell(server);
  if (how == "overflow") overflow_stack(0);
  // Nothing further up catches this, so std::terminate aborts the process and the handlers see
  // SIGABRT.
  if (how == "throw") throw std::runtime_error("uncaught");
  while (true) ::pause();
}

// Runs before main, with the arguments that glibc hands to constructors. Any other command line
// falls through, and the binary goes on as an ordinary test run.
__attribute__((constructor)) void launch_test_child_modes(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--child-signal-target") signal_target(argv[2]);
}

}  // namespace

namespace tarnwick::supervisor {
namespace {

namespace child = tarnwick::testing::child;
using namespace std::chrono_literals;
using platform::ChildProcess;
using testing::FakeShell;
using testing::TempDir;

// One data root, one fake shell, one supervisor at a time.
class Rig {
 public:
  // Wires everything but starts no server; that is left to start(). Located holds either a path or
  // an error text, so a test can also begin with an executable that was never found. The script
  // goes into the environment of the whole process, where a second live rig would overwrite it.
  explicit Rig(Located exe, bool hidden = false, std::string script = "listen;wait",
               bool auto_restart = true) {
    ::setenv("FAKE_TARNWICK_SCRIPT", script.c_str(), 1);
    ::unsetenv("FAKE_TARNWICK_STATE_DIR");
    status_item = *shell->make_item("status", "状态：启动中…", false);
    config::AppConfig config;
    config.data_root = dir.path();
    config.start_hidden = hidden;
    config.auto_restart = auto_restart;
    Timing timing;
    timing.poll_interval = 50ms;
    auto shown = rig::wire(app, config, std::move(exe), status_item, rig::no_desktop_apply, timing);
    supervisor = shown.supervisor;
    windows = shown.windows;
  }
  // The kill comes first and the drain second, so work that is queued by then still runs while the
  // supervisor, the windows and the shell exist. The members are destroyed only after this body.
  ~Rig() {
    supervisor->kill_child();
    shell->drain();
    ::unsetenv("FAKE_TARNWICK_SCRIPT");
  }

  // The drain runs what start() queued on the shell, so the outcome can be checked as soon as this
  // returns.
  void start() {
    supervisor->start();
    shell->drain();
  }
  // Takes the copy under one lock, so its fields belong to the same moment. A field added to Inner
  // must be added here too, or the tests will see its default value. The copied child lets a test
  // ask for the pid of a server that has been killed since.
  Inner state() {
    return supervisor->locked([](Inner& in) {
      Inner copy;
      copy.status = in.status;
      copy.detail = in.detail;
      copy.bootstrap_url = in.bootstrap_url;
      copy.login_url = in.login_url;
      copy.addr = in.addr;
      copy.bind_failure = in.bind_failure;
      copy.child = in.child;
      copy.started_at = in.started_at;
      copy.generation = in.generation;
      copy.restarts = in.restarts;
      copy.phase = in.phase;
      copy.failure = in.failure;
      return copy;
    });
  }
  // -1 means that no server is held; no process has that pid.
  pid_t child_pid() {
    return supervisor->locked([](Inner& in) { return in.child ? in.child->pid() : -1; });
  }
  // The address appears once the server's listening event has been read, so success shows that the
  // server is up and its output is being followed.
  bool wait_for_addr() {
    return child::eventually([&] { return state().addr.has_value(); });
  }
  std::filesystem::path log() const { return dir.path() / "tarnwick.log"; }
  // Also lists servers that have ended, unlike child_pid(), so a test can find one that was left
  // running although the supervisor no longer names it.
  std::vector<pid_t> servers() const { return child::pids_in(dir.path() / "fake-pids.log"); }

  // Members are destroyed in reverse order, so the directory with the log and pid files outlives
  // the supervisor that uses it. For the same reason shell has to stand before app, which is
  // initialised from it.
  TempDir dir;
  std::shared_ptr<FakeShell> shell = FakeShell::create();
  platform::App app = shell;
  platform::MenuItemPtr status_item;
  Supervisor::Ptr supervisor;
  Windows::Ptr windows;
};

// Takes the wording from the C library, so the expected texts hold whatever phrase it uses for an
// error number.
std::string errno_string(int err) { return std::strerror(err); }

// Each case spoils either the executable or the log. Whatever went wrong, no half-started server
// may remain: no child, no pid in CHILD_PID, no entry in the fake's pid file, and a generation
// that is still 0.
TEST(StartNow, FailuresAreExplainedAndShownEvenWhenHidden) {
  TempDir files;
  const auto missing = files.path() / "nope" / "tarnwick";
  const auto plain = files.path() / "plain";
  // A valid script without an execute bit, which makes exec fail with EACCES.
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  ::chmod(plain.c_str(), 0644);
  const auto garbage = files.path() / "garbage";
  // The reverse of the file above: executable, but neither a binary nor a #! script, so exec fails
  // with ENOEXEC.
  std::ofstream(garbage) << "\x01\x02\x03\n";
  ::chmod(garbage.c_str(), 0755);
  const std::filesystem::path server(FAKE_TARNWICK_PATH);

  // What sits where the log belongs.
  enum class Log { File, Directory, Fifo, FifoWithReader, DevNull };
  struct Case {
    std::string name;
    Located exe;
    Log log;
    Failure failure;
    std::string detail;  // "{log}" stands for the log path
  } cases[] = {
      {"not located", tarnwick::fail("找不到 tarnwick"), Log::File, Failure::MissingExecutable,
       "找不到 tarnwick"},
      {"vanished", missing, Log::File, Failure::MissingExecutable,
       "启动 " + missing.string() + " 失败：" + errno_string(ENOENT)},
      {"no execute bit", plain, Log::File, Failure::NotExecutable,
       "启动 " + plain.string() + " 失败：" + errno_string(EACCES)},
      {"unknown format", garbage, Log::File, Failure::SpawnRefused,
       "启动 " + garbage.string() + " 失败：" + errno_string(ENOEXEC)},
      {"log cannot be opened", server, Log::Directory, Failure::LogUnavailable,
       "打开日志 {log} 失败：" + errno_string(EISDIR)},
      // Opening a FIFO for writing would wait for a reader, for ever.
      {"log is a FIFO", server, Log::Fifo, Failure::LogUnavailable,
       "打开日志 {log} 失败：不是普通文件"},
      {"log is a FIFO someone reads", server, Log::FifoWithReader, Failure::LogUnavailable,
       "打开日志 {log} 失败：不是普通文件"},
      {"log is a device", server, Log::DevNull, Failure::LogUnavailable,
       "打开日志 {log} 失败：不是普通文件"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.exe, /*hidden=*/true);
    // Declared outside the switch so that it stays open during the start. With a reader at the
    // other end, opening the FIFO for writing succeeds at once, and only a look at the file type
    // can refuse it.
    platform::UniqueFd fifo_reader;
    switch (c.log) {
      case Log::File:
        break;
      case Log::Directory:
        std::filesystem::create_directory(rig.log());
        break;
      case Log::Fifo:
      case Log::FifoWithReader:
        ASSERT_EQ(::mkfifo(rig.log().c_str(), 0600), 0);
        if (c.log == Log::FifoWithReader)
          fifo_reader.reset(::open(rig.log().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        break;
      case Log::DevNull:
        // Opening /dev/null works, and the link in front of it means that the type that counts is
        // the target's, a character device.
        std::filesystem::create_symlink("/dev/null", rig.log());
        break;
    }
    // The log path is known only now that the rig has its directory. The 5 is the length of
    // "{log}".
    if (auto at = c.detail.find("{log}"); at != std::string::npos)
      c.detail.replace(at, 5, rig.log().string());

    rig.start();

    const Inner s = rig.state();
    EXPECT_EQ(s.phase, Phase::Failed);
    EXPECT_EQ(s.status, "启动失败");
    EXPECT_EQ(s.detail, c.detail);
    EXPECT_EQ(s.failure, c.failure);
    EXPECT_EQ(s.child, nullptr);
    EXPECT_EQ(s.generation, 0u);
    EXPECT_EQ(CHILD_PID.load(), 0);
    EXPECT_TRUE(rig.servers().empty());
    // Started hidden, yet the failure opens the splash.
    ASSERT_TRUE(rig.shell->window_record("splash"));
    EXPECT_TRUE(rig.shell->window_record("splash")->alive);
    EXPECT_EQ(rig.shell->item_record("status")->text, "状态：异常");
  }
}

// Seeds the state with leftovers of an earlier run and checks what a start clears, bumps and
// keeps: generation 7 becomes 8, the texts and links go, and restarts stays at 2.
TEST(StartNow, ResetsTheStateForTheNewServer) {
  Rig rig(std::filesystem::path(FAKE_TARNWICK_PATH));
  rig.supervisor->locked([](Inner& in) {
    in.generation = 7;
    in.restarts = 2;
    in.phase = Phase::Stopped;
    in.status = "Tarnwick 已停止";
    in.detail = "old detail";
    in.failure = Failure::Exited;
    in.bootstrap_url = "b";
    in.login_url = "l";
    in.addr = "a";
    in.bind_failure = "f";
  });

  rig.start();

  const Inner s = rig.state();
  EXPECT_EQ(s.generation, 8u);
  EXPECT_EQ(s.restarts, 2u) << "a start alone keeps the restart budget";
  EXPECT_EQ(s.phase, Phase::Starting);
  EXPECT_EQ(s.status, "正在启动 Tarnwick…");
  EXPECT_EQ(s.detail, std::nullopt);
  EXPECT_EQ(s.failure, std::nullopt);
  EXPECT_EQ(s.bootstrap_url, std::nullopt);
  EXPECT_EQ(s.login_url, std::nullopt);
  EXPECT_EQ(s.bind_failure, std::nullopt);
  // addr is not compared above, because the reader may set it at any moment after the spawn,
  // without waiting for the shell to be drained.
  ASSERT_NE(s.child, nullptr);
  EXPECT_EQ(CHILD_PID.load(), s.child->pid());
  EXPECT_TRUE(rig.shell->window_record("splash"));

  ASSERT_TRUE(rig.wait_for_addr()) << "the reader saw no listening event";
  EXPECT_TRUE(child::alive(s.child->pid()));
  std::ifstream args(rig.dir.path() / "fake-args.log");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, rig.dir.path().string() + "\t--mode\tdesktop");

  const pid_t pid = s.child->pid();
  rig.supervisor->kill_child();
  EXPECT_FALSE(child::alive(pid));
  // Signal 0 only asks whether the pid exists, and it still does for a dead process that nobody
  // has waited for. An error therefore shows that the server was reaped as well as killed.
  EXPECT_NE(::kill(pid, 0), 0) << "kill_child left a zombie";
  EXPECT_EQ(CHILD_PID.load(), 0);
}

// The other half of the rule in the failure table: a hidden start that works leaves the splash
// closed.
TEST(StartNow, HiddenStartOpensNoSplash) {
  Rig rig(std::filesystem::path(FAKE_TARNWICK_PATH), /*hidden=*/true);
  rig.start();
  EXPECT_NE(rig.state().child, nullptr);
  EXPECT_FALSE(rig.shell->window_record("splash"));
}

TEST(StartNow, AFailedStartLeavesTheRunningServerAlone) {
  Rig rig(std::filesystem::path(FAKE_TARNWICK_PATH));
  rig.start();
  // Running as the main thread reports it: a report still to come would
  // write over what the failed start shows.
  ASSERT_TRUE(child::eventually([&] { return rig.state().status == "运行中"; }));
  const Inner before = rig.state();

  // Renaming does not disturb a descriptor that is already open, so the running server is
  // unaffected. The directory put in the old place makes the next open for writing fail.
  std::filesystem::rename(rig.log(), rig.dir.path() / "moved.log");
  std::filesystem::create_directory(rig.log());
  // Calls start_now directly, without the kill that a restart does first, so the old server is
  // still there when the launch fails.
  rig.shell->run_sync([&] { start_now(rig.supervisor); });

  const Inner after = rig.state();
  EXPECT_EQ(after.status, "启动失败");
  EXPECT_EQ(after.failure, Failure::LogUnavailable);
  // The failure shows in the status and the reason only. Child, generation and CHILD_PID go on
  // naming the old server, which the signal handlers must still be able to kill.
  EXPECT_EQ(after.child, before.child);
  EXPECT_EQ(after.generation, before.generation);
  EXPECT_EQ(CHILD_PID.load(), before.child->pid());
  EXPECT_TRUE(child::alive(before.child->pid()));
}

TEST(Restart, StopsThePreviousServerBeforeStartingTheNext) {
  Rig rig(std::filesystem::path(FAKE_TARNWICK_PATH));
  rig.start();
  ASSERT_TRUE(rig.wait_for_addr());
  const pid_t first = rig.child_pid();
  rig.supervisor->locked([](Inner& in) { in.restarts = 3; });
  // The console opens on the first server; the restart closes it, once.
  ASSERT_TRUE(child::eventually([&] {
    // The console is opened by work queued on the shell, so each attempt has to drain it before
    // looking.
    rig.shell->drain();
    return rig.shell->window("main") != nullptr;
  }));

  rig.supervisor->restart();
  rig.shell->drain();
  // The history keeps closed windows too; front() is the first console, even if the second server
  // has opened another by now.
  EXPECT_EQ(rig.shell->window_history("main").front().close_requests, 1);

  const pid_t second = rig.child_pid();
  EXPECT_NE(second, first);
  EXPECT_FALSE(child::alive(first));
  // restart() gives the whole restart budget back, 3 to 0 here, whereas a plain start keeps the
  // count.
  EXPECT_EQ(rig.state().restarts, 0u);
  // The new pid may reach the file a little after the restart returns. Counting the live ones
  // among both recorded pids shows that the two servers did not end up side by side.
  ASSERT_TRUE(child::eventually([&] { return rig.servers().size() == 2; }));
  int alive = 0;
  for (pid_t pid : rig.servers()) alive += child::alive(pid) ? 1 : 0;
  EXPECT_EQ(alive, 1);
  EXPECT_TRUE(child::alive(second));
}

TEST(Restart, FromAnEventOnlyForTheCurrentGeneration) {
  Rig rig(std::filesystem::path(FAKE_TARNWICK_PATH));
  rig.start();
  ASSERT_TRUE(rig.wait_for_addr());
  const Inner first = rig.state();
  rig.supervisor->locked([](Inner& in) { in.restarts = 4; });

  // An event carries the generation it was raised for. One from an older generation speaks of a
  // server already replaced, so neither the child nor the restart count may change.
  rig.supervisor->restart_from_event(first.generation - 1);
  rig.shell->drain();
  EXPECT_EQ(rig.state().child, first.child);
  EXPECT_EQ(rig.state().restarts, 4u);
  EXPECT_TRUE(child::alive(first.child->pid()));

  rig.supervisor->restart_from_event(first.generation);
  rig.shell->drain();
  const Inner second = rig.state();
  EXPECT_NE(second.child, first.child);
  EXPECT_EQ(second.restarts, 0u);
  // In this fresh rig the first server has generation 1, the kill makes it 2 and the next start 3.
  EXPECT_EQ(second.generation, first.generation + 2) << "one bump to kill, one to start";
  EXPECT_FALSE(child::alive(first.child->pid()));
}

// A scheduled restart remembers the generation it was meant for, and a kill or start in between
// makes it void by bumping the number. With 5 in the state, 4 is dropped and 5 starts a server,
// which gets 6.
TEST(StartIfCurrent, DropsARestartScheduledForAnOlderGeneration) {
  Rig rig(std::filesystem::path(FAKE_TARNWICK_PATH));
  rig.supervisor->locked([](Inner& in) { in.generation = 5; });

  rig.supervisor->start_if_current(4);
  rig.shell->drain();
  EXPECT_EQ(rig.state().child, nullptr);
  EXPECT_EQ(rig.state().generation, 5u);

  rig.supervisor->start_if_current(5);
  rig.shell->drain();
  EXPECT_NE(rig.state().child, nullptr);
  EXPECT_EQ(rig.state().generation, 6u);
}

// Even with nothing to kill, 3 becomes 4, so a restart scheduled for generation 3 is void. The
// address and links of the old server go, while phase, status, detail and failure stay, so an
// explanation such as the port conflict outlives the kill.
TEST(KillChild, WithoutAChildBumpsTheGenerationAndClearsTheAnnouncements) {
  Rig rig(tarnwick::fail("none"));
  rig.supervisor->locked([](Inner& in) {
    in.generation = 3;
    in.restarts = 2;
    in.phase = Phase::Failed;
    in.status = "端口冲突";
    in.detail = "d";
    in.failure = Failure::PortInUse;
    in.bind_failure = "f";
    in.bootstrap_url = "b";
    in.login_url = "l";
    in.addr = "a";
  });
  rig.supervisor->kill_child();
  const Inner s = rig.state();
  EXPECT_EQ(s.generation, 4u);
  EXPECT_EQ(s.addr, std::nullopt);
  EXPECT_EQ(s.bootstrap_url, std::nullopt);
  EXPECT_EQ(s.login_url, std::nullopt);
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.status, "端口冲突");
  EXPECT_EQ(s.detail, "d");
  EXPECT_EQ(s.failure, Failure::PortInUse);
  EXPECT_EQ(s.bind_failure, "f");
  EXPECT_EQ(s.restarts, 2u);
  EXPECT_EQ(CHILD_PID.load(), 0);
}

// The monitor's time-out kill: a start that came after the monitor last
// looked keeps its server, and the signal handlers keep naming it.
TEST(KillChild, IfCurrentSparesTheServerOfANewerStart) {
  Rig rig(std::filesystem::path(FAKE_TARNWICK_PATH));
  rig.start();
  ASSERT_TRUE(rig.wait_for_addr());
  const Inner started = rig.state();
  const pid_t pid = started.child->pid();

  // One behind the current generation: the call answers nullopt and leaves server, generation,
  // address and CHILD_PID as they were.
  EXPECT_EQ(rig.supervisor->kill_child_if_current(started.generation - 1), std::nullopt);
  EXPECT_TRUE(child::alive(pid));
  EXPECT_EQ(rig.state().generation, started.generation);
  EXPECT_EQ(rig.state().addr, started.addr);
  EXPECT_EQ(CHILD_PID.load(), pid);

  // On a match the result is the generation after the kill's own bump, the number start_if_current
  // would then accept.
  EXPECT_EQ(rig.supervisor->kill_child_if_current(started.generation), started.generation + 1);
  EXPECT_FALSE(child::alive(pid));
  EXPECT_EQ(rig.state().child, nullptr);
  EXPECT_EQ(rig.state().addr, std::nullopt);
  EXPECT_EQ(CHILD_PID.load(), 0);
}

TEST(ServerLog, KeepsEarlierRunsAndGetsNoOneTimeLinks) {
  Rig rig(std::filesystem::path(FAKE_TARNWICK_PATH), false,
          "listen;spam=3;secret-spam=4;err=written to stderr;say=after the links;wait");
  // Written before the first start, so a log opened with truncation instead of appending would
  // lose this line.
  std::ofstream(rig.log()) << "an earlier run\n";

  rig.start();
  ASSERT_TRUE(child::eventually(
      [&] { return child::read_file(rig.log()).find("after the links\n") != std::string::npos; }));
  rig.supervisor->restart();
  rig.shell->drain();
  // find and rfind differ only when the marker is there twice, which means that the second run has
  // also got past its links.
  ASSERT_TRUE(child::eventually([&] {
    const auto log = child::read_file(rig.log());
    return log.find("after the links\n") != log.rfind("after the links\n");
  }));
  // The links reached the state even though they stayed out of the log, and
  // before the line after them reached the log.
  const Inner s = rig.state();
  ASSERT_TRUE(s.login_url && s.bootstrap_url);
  // Later links replace earlier ones: of the four numbered secrets, the state ends with the third
  // as bootstrap link and the fourth as login link.
  EXPECT_NE(s.login_url->find("token=secret4"), std::string::npos) << *s.login_url;
  EXPECT_NE(s.bootstrap_url->find("token=secret3"), std::string::npos) << *s.bootstrap_url;

  const std::string log = child::read_file(rig.log());
  EXPECT_TRUE(log.starts_with("an earlier run\n")) << log;
  EXPECT_EQ(log.find("tarnwick: bootstrap "), std::string::npos) << log;
  EXPECT_EQ(log.find("tarnwick: desktop-login "), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  for (const char* line : {"fake tarnwick log line 1/3\n", "fake tarnwick log line 3/3\n",
                           "written to stderr\n", "tarnwick: listening addr=127.0.0.1:"}) {
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << line;
    // Searching on from first + 1 asks for a second occurrence, so both runs must have logged the
    // line.
    EXPECT_NE(log.find(line, first + 1), std::string::npos)
        << "missing from the second run: " << line;
  }
}

// With auto_restart off no new server takes the place of the ended one, so child stays null once
// its end has been noticed.
TEST(ServerExit, TheEndedServerIsReaped) {
  Rig rig(std::filesystem::path(FAKE_TARNWICK_PATH), false, "exit=3", /*auto_restart=*/false);
  rig.start();
  const pid_t pid = rig.child_pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(child::eventually([&] { return rig.state().child == nullptr; }));
  EXPECT_EQ(CHILD_PID.load(), 0);
  EXPECT_NE(::kill(pid, 0), 0) << "the ended server was not reaped";
}

#ifdef __linux__
TEST(SignalHandlers, KillTheServerBeforeTheShellGoes) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer defers signals and swallows the handler's re-raise";
#endif
  struct Case {
    std::string how;
    int send;         // 0: the target crashes by itself
    bool exits_zero;  // else it dies by `dies_by`
    int dies_by;
  } cases[] = {
      {"wait", SIGTERM, true, 0},
      {"wait", SIGINT, true, 0},
      {"wait", SIGHUP, true, 0},
      {"no-child", SIGTERM, true, 0},
      {"orderly-stuck", SIGTERM, true, 0},
      {"wait", SIGSEGV, false, SIGSEGV},
      {"wait", SIGBUS, false, SIGBUS},
      {"wait", SIGILL, false, SIGILL},
      {"wait", SIGFPE, false, SIGFPE},
      {"wait", SIGABRT, false, SIGABRT},
      {"overflow", 0, false, SIGSEGV},
      {"throw", 0, false, SIGABRT},
      // Between a server's spawn and the publishing of its pid.
      {"during-launch", SIGTERM, true, 0},
      {"during-launch", SIGHUP, true, 0},
      {"during-failed-launch", SIGINT, true, 0},
  };
  // Makes this process the new parent of sleepers orphaned when their shell dies, so the test can
  // wait for them itself and learn how they ended.
  child::Subreaper subreaper;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how + " " + std::to_string(c.send));
    auto shell = ChildProcess::spawn(child::self_executable(),
                                     std::vector<std::string>{"--child-signal-target", c.how},
                                     STDERR_FILENO);
    ASSERT_TRUE(shell);
    platform::UniqueFd out = shell->take_stdout();
    // Blocks until the shell has installed its handlers and has a server. A signal sent sooner
    // could meet the default action and leave the sleeper untouched.
    const auto line = child::read_line(out.get());
    ASSERT_TRUE(line);
    const pid_t server = static_cast<pid_t>(std::stol(*line));
    if (c.send) ::kill(shell->pid(), c.send);

    std::optional<int> status;
    // try_wait answers in two layers: the outer tells whether the wait worked, the inner whether
    // the process has ended. Only both together give a status.
    child::eventually([&] {
      auto done = shell->try_wait();
      if (done && *done) status = **done;
      return status.has_value();
    });
    // The assertion below leaves the test, so the sleeper of a hanging shell has to be killed
    // before it.
    if (!status && server > 0) ::kill(server, SIGKILL);
    ASSERT_TRUE(status) << "the shell did not end";
    if (c.exits_zero) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
          << platform::wait_status_text(*status);
    } else {
      // The handler raises a crash signal again after its work, so the wait status still names the
      // original cause instead of an ordinary exit.
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.dies_by)
          << platform::wait_status_text(*status);
    }
    if (server > 0) {
      const auto server_status = child::Subreaper::reap(server, 10s);
      if (!server_status) ::kill(server, SIGKILL);
      ASSERT_TRUE(server_status) << "the server outlived the shell";
      EXPECT_EQ(platform::wait_status_text(*server_status), "signal: 9 (SIGKILL)");
    }
  }
}
#endif

}  // namespace
}  // namespace tarnwick::supervisor
