/*
 * Exercises the claim that launches under one id end with a single primary that receives the
 * arguments and working directory of the others. Most tests hold the primary in the test process,
 * with an Inbox gathering what its listener delivers, and then call acquire again or speak to its
 * socket by hand. Where a separate process is needed, spawn_role re-executes this very binary with
 * a role named in the environment, and the child reports back through its stdout and exit code.
 * The fixture points XDG_RUNTIME_DIR at a temporary directory before anything is acquired, and
 * children inherit that setting unless a test overrides it.
 */
#include "single_instance/single_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "single_instance/wire.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tarnwick::single_instance {
// gtest finds this by argument-dependent lookup, so it has to live in the namespace of the enum's
// class; without it a failed comparison would not show the outcome's name.
void PrintTo(SingleInstance::Outcome outcome, std::ostream* os) {
  switch (outcome) {
    case SingleInstance::Outcome::Primary:
      *os << "Primary";
      break;
    case SingleInstance::Outcome::HandedOver:
      *os << "HandedOver";
      break;
    case SingleInstance::Outcome::Unavailable:
      *os << "Unavailable";
      break;
  }
}
}  // namespace tarnwick::single_instance

namespace {

using tarnwick::single_instance::SecondLaunch;
namespace wire = tarnwick::single_instance::wire;
using tarnwick::single_instance::SingleInstance;
using Outcome = SingleInstance::Outcome;
using tarnwick::testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kId[] = "dev.tarnwick.test-single";
// Serves as the group id as well wherever a child or a directory is given to another user.
constexpr uid_t kNobody = 65534;

// Child roles exit with these codes.
constexpr int kExitPrimary = 10;
constexpr int kExitHandedOver = 11;
constexpr int kExitUnavailable = 12;
// The child did become primary but fewer than TW_SI_WAIT_FOR launches arrived within its time
// limit.
constexpr int kExitNoLaunches = 13;

// ---- encoding of string lists for environment variables and child output ----

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: where char is signed, a byte such as 0xfe would be
  // negative and c >> 4 would index before the digit table. As written it gives "fe".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Inverse of hex. The input must be hex digits, as std::stoi throws on a pair it cannot parse; a
// single digit left at the end is dropped, so "4a4" gives "J".
std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// "<count>:<hex>,<hex>,..." keeps an empty list apart from a list of one empty string.
std::string pack(const std::vector<std::string>& items) {
  std::string out = std::to_string(items.size()) + ":";
  // {"a", ""} becomes "2:61,", {""} becomes "1:" and {} becomes "0:". Hex keeps commas, NULs and
  // spaces of the items out of the result, so it can go through an environment variable or be read
  // back as one word.
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + hex(items[i]);
  return out;
}

// The count, not the commas, decides how many items come back. For "1:" the rest is empty, yet the
// loop runs once and yields one empty string; for "0:" it does not run at all.
std::vector<std::string> unpack(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t count = std::stoul(std::string(text.substr(0, colon)));
  std::vector<std::string> out;
  std::string_view rest = text.substr(colon + 1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t comma = rest.find(',');
    out.push_back(unhex(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return out;
}

// The frame a second launch sends: magic, big-endian length, NUL-terminated fields.
std::string frame_with_length(std::string_view payload, std::uint32_t declared) {
  std::string out = "TWSI";
  // The shifts 24, 16, 8, 0 put the most significant byte first, so a length of 4 is sent as 00 00
  // 00 04. The declared length is independent of the payload so that tests can send frames whose
  // length is untrue.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((declared >> shift) & 0xFF);
  out += payload;
  return out;
}

// The working directory comes first, then the arguments, and each field ends in NUL, so an empty
// argument is a lone NUL. "/" with {"x"} is 4 bytes: '/', NUL, 'x', NUL. Appending the character
// '\0' matters, as a "\0" literal would append nothing.
std::string payload_of(const std::string& cwd, const std::vector<std::string>& args) {
  std::string out = cwd + '\0';
  for (const auto& a : args) out += a + '\0';
  return out;
}

// Builds the plain form, which has no activation fields.
std::string valid_frame(const std::string& cwd, const std::vector<std::string>& args) {
  const std::string payload = payload_of(cwd, args);
  return frame_with_length(payload, static_cast<std::uint32_t>(payload.size()));
}

// Writes straight to the descriptor because the child roles end in _Exit, which does not flush
// stdio buffers. Short writes are continued; on an error the rest of the text is given up
// silently.
void write_text(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// ---- child roles: the test binary re-executed with TW_SI_ROLE set ----

// Acquires with TW_SI_ARGS; as primary, prints "primary", then one "launch" line
// per hand-over until TW_SI_WAIT_FOR of them arrived.
int role_acquire() {
  // The gate is a pipe nobody writes to: read blocks until the last write end is closed and then
  // returns 0. Closing the parent's end therefore releases all waiting children together.
  if (const char* gate = std::getenv("TW_SI_GATE")) {
    char byte;
    while (::read(std::atoi(gate), &byte, 1) > 0) {
    }
  }
  // TW_SI_ARGS, TW_SI_WAIT_FOR and TW_SI_ID must all be set, since the results of getenv are used
  // without a null check; acquire_vars supplies the three.
  const auto args = unpack(std::getenv("TW_SI_ARGS"));
  const std::size_t wait_for = std::stoul(std::getenv("TW_SI_WAIT_FOR"));
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return 2;

  auto got = SingleInstance::acquire(std::getenv("TW_SI_ID"), args, cwd);
  if (got.outcome == Outcome::HandedOver) return kExitHandedOver;
  if (got.outcome == Outcome::Unavailable) {
    write_text(1, "unavailable " + got.error + "\n");
    return kExitUnavailable;
  }

  std::mutex m;
  std::condition_variable cv;
  std::size_t seen = 0;
  // The line is written before the count goes up. Once the waiting code below sees enough
  // launches, their lines are already in the pipe and the process may exit without losing one.
  auto listening = got.primary->listen([&](SecondLaunch launch) {
    write_text(1, "launch " + hex(launch.cwd) + " " + pack(launch.args) + "\n");
    std::lock_guard lock(m);
    ++seen;
    cv.notify_all();
  });
  if (!listening) return 3;
  // Comes after listen, so a parent that has read this line knows hand-overs are being taken. A
  // launch may arrive in between, which is why a "launch" line can precede it.
  write_text(1, "primary\n");
  std::unique_lock lock(m);
  // With TW_SI_WAIT_FOR at 0 the predicate holds at once and the primary leaves immediately.
  if (!cv.wait_for(lock, 20s, [&] { return seen >= wait_for; })) return kExitNoLaunches;
  return kExitPrimary;
}

// Drops to the nobody user and sends a well-formed frame to TW_SI_SOCKET.
// 0: closed without an answer, 1: answered, 2: left hanging, 3/4: setup failed.
int role_foreign() {
  // The user id goes last: after setuid the process no longer has the privilege to change its
  // groups. getuid then confirms the change, so the frame cannot be sent as root by mistake.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
      ::getuid() != kNobody) {
    return 3;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure is zeroed and one byte is held back, so the path stays NUL-terminated; a path
  // longer than sun_path would be cut short.
  std::strncpy(addr.sun_path, std::getenv("TW_SI_SOCKET"), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    write_text(1, std::string("connect: ") + std::strerror(errno) + "\n");
    return 4;
  }
  const std::string frame = unhex(std::getenv("TW_SI_FRAME"));
  ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return 2;
  char buf[8];
  // poll also wakes up when the peer hangs up. recv then returns 0, or -1 for a reset, and both
  // count as closed without an answer.
  return ::recv(fd, buf, sizeof buf, 0) > 0 ? 1 : 0;
}

// Plays an ordinary user under a stingy umask: primary, hand-over, release and
// re-acquire must all work without root's disregard for permission bits.
int role_ordinary_user() {
  // When not started by root the role keeps its current user. The umask set below strips the
  // owner's write bit and everything of group and others: a directory asked for with 0700 comes
  // out as 0500, a file asked for with 0600 as 0400.
  const uid_t uid = ::geteuid();
  if (uid == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
    return 3;
  }
  ::umask(0277);
  const char* id = std::getenv("TW_SI_ID");
  // The first round's primary is destroyed at the end of the loop body, so the second round has to
  // acquire again in the directory the first one left behind. Exit codes add the round to 20, 30
  // or 40: 31 means the hand-over failed in the second round.
  for (int round = 0; round < 2; ++round) {
    auto first = SingleInstance::acquire(id, {}, "/");
    if (first.outcome != Outcome::Primary) {
      write_text(1, "first: " + first.error + "\n");
      return 20 + round;
    }
    std::mutex m;
    std::condition_variable cv;
    bool delivered = false;
    if (!first.primary->listen([&](SecondLaunch) {
          std::lock_guard lock(m);
          delivered = true;
          cv.notify_all();
        })) {
      return 4;
    }
    auto second = SingleInstance::acquire(id, {"again"}, "/");
    if (second.outcome != Outcome::HandedOver) {
      write_text(1, "second: " + second.error + "\n");
      return 30 + round;
    }
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, 10s, [&] { return delivered; })) return 40 + round;
  }
  return 0;
}

// 99 marks an unknown role, a value none of the roles returns.
int run_role(std::string_view role) {
  if (role == "acquire") return role_acquire();
  if (role == "foreign") return role_foreign();
  if (role == "ordinary-user") return role_ordinary_user();
  return 99;
}

// Runs before gtest's main in a re-executed child and never returns there.
[[maybe_unused]] const int kRoleHook = [] {
  // This runs during static initialization, so roles must not depend on namespace-scope objects
  // that are initialized dynamically later in this file or in another one. _Exit ends the child
  // without static destructors or exit handlers. With TW_SI_ROLE unset, start-up simply goes on to
  // the tests.
  if (const char* role = std::getenv("TW_SI_ROLE")) std::_Exit(run_role(role));
  return 0;
}();

// ---- parent-side helpers ----

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// Whoever holds a Child must reap the pid with wait_child and close the descriptor, either through
// read_all or directly.
struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's stdout
};

// Starts this binary with the current environment overlaid by vars, its stdout on a pipe and, if
// given, its own working directory and a gate on descriptor 3. Callers check that pid is positive,
// as a failed spawn is reported only through -1.
Child spawn_role(const std::map<std::string, std::string>& vars,
                 const std::optional<std::string>& cwd = std::nullopt, int gate_fd = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    // Inherited entries that vars overrides are left out; with the same key present twice, getenv
    // in the child could find the inherited one.
    if (!vars.contains(key)) env.push_back(entry);
  }
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers lead into the strings of env, so env has to be complete before this loop: a later
  // push_back could move the strings.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe is close-on-exec but the duplicate on 1 is not, so stdout is the child's one copy of
  // the write end. Together with the parent closing its own copy after the spawn, this makes
  // read_all see end of file when the child exits. It precedes the gate because duplicating onto 3
  // would replace the write end if that happened to be 3.
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  if (gate_fd >= 0) posix_spawn_file_actions_adddup2(&actions, gate_fd, 3);
  // The executable path is absolute, so changing the directory first does not affect which file is
  // started.
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  std::string exe = self_exe();
  char* argv[] = {exe.data(), nullptr};
  Child child;
  // After a failed posix_spawn the value of pid is unspecified, hence the reset to -1.
  if (posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  child.out = pipefd[0];
  return child;
}

// Exit code, or 1000 + signal number.
int wait_child(Child& child) {
  int status = 0;
  // A signal may interrupt the wait without the child having ended, so EINTR repeats it. Exit
  // codes stop at 255, which keeps them apart from signals: SIGKILL, number 9, gives 1009.
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Takes over the descriptor and closes it. It returns at end of file, normally when the child has
// exited; callers read before they wait, because a child blocked on a full pipe would never get to
// exit.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Reads byte by byte so that nothing beyond the newline is consumed. At the deadline or at end of
// file it returns what it has so far, possibly an empty string, and it leaves the descriptor open.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Polling in slices of 100 ms lets the loop look at the deadline again while the child is
    // silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') break;
    line += c;
  }
  return line;
}

// Reads the "launch <cwd> <args>" lines of role_acquire and passes over other words such as
// "primary". Both fields are hex, so spaces and newlines inside them cannot split a word. The
// activation is not printed by the child and stays empty here.
std::vector<SecondLaunch> parse_launches(const std::string& output) {
  std::vector<SecondLaunch> out;
  std::istringstream in(output);
  std::string word, cwd, args;
  while (in >> word) {
    if (word != "launch") continue;
    in >> cwd >> args;
    out.push_back({unpack(args), unhex(cwd)});
  }
  return out;
}

// Collects hand-overs from the listener's thread.
class Inbox {
 public:
  // The returned function keeps a pointer to this Inbox, which therefore has to outlive the
  // listening. Declaring the Inbox before the primary gets the primary destroyed first.
  std::function<void(SecondLaunch)> handler() {
    return [this](SecondLaunch launch) {
      std::lock_guard lock(m_);
      got_.push_back(std::move(launch));
      cv_.notify_all();
    };
  }
  // True as soon as at least n launches are there, so a test that wants exactly n must also look
  // at the size of all().
  bool wait_for(std::size_t n, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return got_.size() >= n; });
  }
  // For tests in which other hand-overs may or may not arrive as well, so that a count proves
  // nothing.
  bool wait_for_args(const std::vector<std::string>& args, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] {
      return std::ranges::any_of(got_, [&](const SecondLaunch& l) { return l.args == args; });
    });
  }
  // Returns a copy made under the lock, which the caller can read while the listener goes on
  // adding.
  std::vector<SecondLaunch> all() {
    std::lock_guard lock(m_);
    return got_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<SecondLaunch> got_;
};

std::set<int> open_fds() {
  std::set<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    // The descriptor that reads the listing appears in it too, but it is closed before the
    // function returns; counting it would make two snapshots differ for no reason.
    if (fd != own) fds.insert(fd);
  }
  ::closedir(d);
  return fds;
}

int connect_raw(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and the caller wants the reason connect failed: the stale-socket
    // test expects ECONNREFUSED.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Open means that nothing happened within the limit, Ack that "ok" was received, and Other that
// different bytes arrived.
enum class Reply { Ack, Closed, Open, Other };

Reply await_reply(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  if (ready == 0) return Reply::Open;
  char buf[8];
  // MSG_DONTWAIT keeps this from blocking even if poll failed. A negative result counts as closed,
  // since a Unix socket may report a reset instead of end of file when the peer closes with bytes
  // still unread.
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n <= 0) return Reply::Closed;
  return std::string_view(buf, static_cast<std::size_t>(n)) == "ok" ? Reply::Ack : Reply::Other;
}

bool same(const SecondLaunch& a, const SecondLaunch& b) {
  return a.args == b.args && a.cwd == b.cwd && a.activation == b.activation;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = root_dir_.path().string();
    // An unset variable is remembered as nullopt, distinct from an empty value, so TearDown can
    // put back exactly the state it found.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_xdg_ = old;
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_xdg_) {
      ::setenv("XDG_RUNTIME_DIR", saved_xdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // Restates the layout the tests expect from acquire, the id as a directory under the runtime dir
  // and "socket" inside it, so that they can prepare or inspect these paths without a running
  // primary.
  std::string dir() const { return root_ + "/" + kId; }
  std::string socket_path() const { return dir() + "/socket"; }

  // Acquires and starts listening at once. It uses EXPECT because ASSERT can only return from a
  // void function; callers therefore assert that the result is not null.
  std::unique_ptr<SingleInstance> primary(Inbox& inbox) {
    auto got = SingleInstance::acquire(kId, {}, "/");
    EXPECT_EQ(got.outcome, Outcome::Primary) << got.error;
    if (!got.primary) return nullptr;
    EXPECT_TRUE(got.primary->listen(inbox.handler()));
    return std::move(got.primary);
  }

  // The default wait_for of 0 suits a child that should hand over: should it become primary
  // instead, it exits at once with kExitPrimary rather than waiting for launches.
  std::map<std::string, std::string> acquire_vars(const std::vector<std::string>& args,
                                                  std::size_t wait_for = 0) const {
    return {{"TW_SI_ROLE", "acquire"},
            {"TW_SI_ID", kId},
            {"TW_SI_ARGS", pack(args)},
            {"TW_SI_WAIT_FOR", std::to_string(wait_for)}};
  }

  TempDir root_dir_;
  std::string root_;
  std::optional<std::string> saved_xdg_;
};

// ---- hand-over ----

TEST_F(SingleInstanceTest, HandOverCarriesArgumentsAndCwdExactly) {
  Inbox inbox;
  auto running = primary(inbox);
  ASSERT_TRUE(running);

  // The entries without a third field have an empty activation. The others have one or both of its
  // parts filled, to show that either may be empty without shifting the arguments.
  const std::vector<SecondLaunch> launches = {
      {{"", " ", "two words", "--hidden", "--HIDDEN", "--hidden=1", "中文参数", "tab\there",
        "line\nbreak", "\xff\xfe not utf-8", std::string(10000, 'x')},
       "/tmp/dir with space/目录"},
      {{}, "/"},
      {{""}, ""},
      {{"--hidden"}, "/", {"1027847e338644db6943b5ba0e4490c0", ""}},
      {{}, "/home", {"", "xfce4-panel-1234-host-TIME_TIME98765"}},
      {{"a"}, "/", {std::string(10000, 't'), "id with space 中文"}},
  };
  for (const auto& launch : launches) {
    const auto got = SingleInstance::acquire(kId, launch.args, launch.cwd, {}, launch.activation);
    EXPECT_EQ(got.outcome, Outcome::HandedOver) << got.error;
    EXPECT_EQ(got.primary, nullptr);
  }
  ASSERT_TRUE(inbox.wait_for(launches.size()));
  const auto got = inbox.all();
  ASSERT_EQ(got.size(), launches.size());
  // Comparing by index also checks the order, as each acquire above returned before the next
  // began.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].args, launches[i].args) << "launch " << i;
    EXPECT_EQ(got[i].cwd, launches[i].cwd) << "launch " << i;
    EXPECT_EQ(got[i].activation, launches[i].activation) << "launch " << i;
  }
}

// A primary from before the activation was carried knows only the plain
// frame and closes on any other: it is handed the launch without it.
TEST_F(SingleInstanceTest, AnOlderPrimaryIsHandedTheLaunchWithoutTheActivation) {
  ASSERT_EQ(::mkdir(dir().c_str(), 0700), 0);
  const int lock = ::open((dir() + "/lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // A flock belongs to the open file description, so even an acquire in this same process finds
  // the lock taken when it opens the file anew. Lock, bind and listen all come before the acquire,
  // so its first connection can queue even if the thread has not reached accept yet.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);

  std::vector<std::string> magics;
  std::optional<SecondLaunch> taken;
  std::thread older([&] {
    // Each pass serves one connection. A frame with any magic but "TWSI" is closed unanswered,
    // which makes the sender try again; the loop ends once a plain frame has been decoded.
    while (!taken) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      std::string header(wire::kHeaderSize, '\0');
      if (::recv(fd, header.data(), header.size(), MSG_WAITALL) ==
          static_cast<ssize_t>(header.size())) {
        magics.push_back(header.substr(0, 4));
        if (magics.back() == "TWSI") {
          std::string payload(*wire::payload_size(header), '\0');
          ::recv(fd, payload.data(), payload.size(), MSG_WAITALL);
          taken = wire::decode(payload, wire::Kind::Plain);
          ::send(fd, "ok", 2, MSG_NOSIGNAL);
        }
      }
      ::close(fd);
    }
  });
  const auto got =
      SingleInstance::acquire(kId, {"TarnwickApp", "x"}, "/here", {}, {"token", "id_TIME1"});
  // Joining comes before magics and taken are read, as the thread writes them without a lock.
  older.join();
  EXPECT_EQ(got.outcome, Outcome::HandedOver) << got.error;
  // Two connections in this order: first the frame with the activation, then the plain one.
  EXPECT_EQ(magics, (std::vector<std::string>{"TWS2", "TWSI"}));
  ASSERT_TRUE(taken);
  EXPECT_TRUE(same(*taken, {{"TarnwickApp", "x"}, "/here"}));
  ::close(listener);
  ::close(lock);
}

// What cannot be carried whole is carried reduced, without the working
// directory: a launch is never refused for its size or bytes.
TEST_F(SingleInstanceTest, WhatCannotBeCarriedWholeIsCarriedReduced) {
  Inbox inbox;
  auto running = primary(inbox);
  ASSERT_TRUE(running);

  // The payload is "/", NUL, the two empty activation fields with their
  // NULs, the argument, NUL.
  const std::size_t fits = SingleInstance::kMaxMessage - 5;
  const std::vector<std::string> reduced{"--hidden"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string cwd;
    SecondLaunch carried;
  };
  // The NUL cases pass an explicit length because a literal would end at the first NUL. Since NUL
  // ends a field, "a\0b" sent as it is would arrive as the two arguments "a" and "b". The last
  // case goes over the limit by its directory alone. Each reduced entry expects an empty
  // directory.
  const Case cases[] = {
      {"exactly at the limit", {std::string(fits, 'a')}, "/", {{std::string(fits, 'a')}, "/"}},
      {"one byte over", {std::string(fits + 1, 'b')}, "/", {reduced, ""}},
      {"70 000 bytes", {"--hidden", std::string(70000, 'c')}, "/", {reduced, ""}},
      {"embedded NUL", {std::string("a\0b", 3)}, "/", {reduced, ""}},
      {"working directory too long", {"x"}, std::string(fits + 10, 'd'), {reduced, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = SingleInstance::acquire(kId, c.args, c.cwd, reduced);
    EXPECT_EQ(got.outcome, Outcome::HandedOver) << got.error;
  }
  ASSERT_TRUE(inbox.wait_for(std::size(cases)));
  std::this_thread::sleep_for(200ms);  // a message carried twice would show up by now
  const auto got = inbox.all();
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(same(got[i], cases[i].carried)) << cases[i].name;
  }

  // Only a reduced form that cannot be carried either leaves the facility unavailable.
  const auto refused =
      SingleInstance::acquire(kId, {std::string("a\0b", 3)}, "/", {std::string("c\0d", 3)});
  EXPECT_EQ(refused.outcome, Outcome::Unavailable);
  EXPECT_FALSE(refused.error.empty());
}

// ---- the per-user directory ----

TEST_F(SingleInstanceTest, DirectoryIsPrivateAndSocketGoesWithThePrimary) {
  {
    // The inner block ends the primary's life before the checks on the socket's removal.
    Inbox inbox;
    auto running = primary(inbox);
    ASSERT_TRUE(running);
    struct stat st {};
    // lstat does not follow links, so a symlink to a directory would fail the next check. The mask
    // 07777 also covers the set-id and sticky bits.
    ASSERT_EQ(::lstat(dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(running->socket_path(), socket_path());
    ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_FALSE(running->listen(inbox.handler())) << "a second listen must be refused";
  }
  // symlink_status makes a dangling link count as something left behind, where exists on the path
  // alone would follow it and report nothing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
  // The lock went with it: the next launch is primary at once.
  Inbox inbox;
  EXPECT_TRUE(primary(inbox));
}

TEST_F(SingleInstanceTest, WithoutUsableRuntimeDirFallsBackToTmp) {
  // /tmp is shared with other processes, so the process id keeps runs of this test at the same
  // time out of each other's directory.
  const std::string id = std::string(kId) + "-fallback-" + std::to_string(::getpid());
  const std::string expected = "/tmp/" + id + "-" + std::to_string(::geteuid());
  // The null pointer stands for an unset variable. Its cast is needed for the list to have a
  // single element type.
  for (const char* value : {"relative/run", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value ? std::string("XDG_RUNTIME_DIR=\"") + value + "\"" : "unset");
    if (value) {
      ::setenv("XDG_RUNTIME_DIR", value, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    auto got = SingleInstance::acquire(id, {}, "/");
    ASSERT_EQ(got.outcome, Outcome::Primary) << got.error;
    EXPECT_EQ(got.primary->socket_path(), expected + "/socket");
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The primary has to go before its directory is removed, and both before the next value is
    // tried, so that each pass creates the directory afresh.
    got.primary.reset();
    fs::remove_all(expected);
  }
}

TEST_F(SingleInstanceTest, WorksForAnOrdinaryUserUnderAStingyUmask) {
  // As root, the child becomes nobody and needs a runtime dir of its own.
  std::string runtime = root_ + "/ordinary";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  if (::geteuid() == 0) {
    // 0711 lets the other user pass through root_ to the directory it owns without being able to
    // list root_.
    ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
    ASSERT_EQ(::chown(runtime.c_str(), kNobody, kNobody), 0);
  }
  Child child = spawn_role(
      {{"TW_SI_ROLE", "ordinary-user"}, {"TW_SI_ID", kId}, {"XDG_RUNTIME_DIR", runtime}});
  ASSERT_GT(child.pid, 0);
  const std::string output = read_all(child.out);
  EXPECT_EQ(wait_child(child), 0) << output;
}

struct UnsafeDir {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* name;
  // Puts something at path that acquire must refuse; elsewhere is an empty private directory for a
  // link to point to. As a plain function pointer it takes only lambdas without captures.
  void (*make)(const std::string& path, const std::string& elsewhere);
  bool needs_root;
};

void PrintTo(const UnsafeDir& d, std::ostream* os) { *os << d.name; }

class UnsafeDirTest : public SingleInstanceTest, public ::testing::WithParamInterface<UnsafeDir> {};

TEST_P(UnsafeDirTest, IsRefusedAndLeftAlone) {
  if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  const std::string elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  GetParam().make(dir(), elsewhere);
  // An ASSERT that fails inside make returns only from make, so the test has to stop here itself.
  if (HasFatalFailure()) return;
  struct stat before {};
  ASSERT_EQ(::lstat(dir().c_str(), &before), 0);
  // Both snapshots are taken after make, so whatever differs later was done by acquire.
  const auto fds = open_fds();

  const auto got = SingleInstance::acquire(kId, {"x"}, "/");

  EXPECT_EQ(got.outcome, Outcome::Unavailable);
  EXPECT_EQ(got.primary, nullptr);
  EXPECT_FALSE(got.error.empty());
  struct stat after {};
  ASSERT_EQ(::lstat(dir().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode) << "mode changed";
  EXPECT_EQ(after.st_uid, before.st_uid) << "owner changed";
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "followed the symlink";
  // Looks inside only when the path itself is a directory; the link's target was checked above
  // through elsewhere.
  if (S_ISDIR(after.st_mode)) {
    EXPECT_TRUE(fs::is_empty(dir())) << "wrote into the directory";
  }
  EXPECT_EQ(open_fds(), fds) << "descriptor leaked";
}

INSTANTIATE_TEST_SUITE_P(
    SingleInstance, UnsafeDirTest,
    ::testing::Values(UnsafeDir{"group_and_other_bits",
                                [](const std::string& p, const std::string&) {
                                  ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
                                  // mkdir's mode is reduced by the umask, so chmod is what
                                  // guarantees these exact bits.
                                  ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
                                },
                                false},
                      UnsafeDir{"owner_bits_only_partly",
                                [](const std::string& p, const std::string&) {
                                  ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
                                  // Nobody else has access here, but the owner lacks the execute
                                  // bit: the mode has to be exactly 0700, not merely closed to
                                  // others.
                                  ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
                                },
                                false},
                      UnsafeDir{"symlink_to_a_private_dir",
                                [](const std::string& p, const std::string& elsewhere) {
                                  // The target has the right owner and mode, so a check that
                                  // followed the link would find nothing wrong.
                                  ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
                                },
                                false},
                      UnsafeDir{"regular_file",
                                [](const std::string& p, const std::string&) {
                                  // Owner and mode bits are as required; the type is what differs.
                                  const int fd =
                                      ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0700);
                                  ASSERT_GE(fd, 0);
                                  ::close(fd);
                                },
                                false},
                      UnsafeDir{"owned_by_another_user",
                                [](const std::string& p, const std::string&) {
                                  ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
                                  // The mode is right and the owner is not. Giving a directory
                                  // away takes root, hence needs_root.
                                  ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
                                },
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- lifetime ----

TEST_F(SingleInstanceTest, KilledPrimaryLeavesAStaleSocketThatIsReplaced) {
  // Asks for 1000 launches that never come, so the child stays primary until it is killed, as long
  // as that happens within its 20 seconds.
  Child holder = spawn_role(acquire_vars({}, 1000));
  ASSERT_GT(holder.pid, 0);
  // Waiting for this line makes sure the socket exists and is being served before the kill.
  ASSERT_EQ(read_line(holder.out, 10s), "primary");
  ::kill(holder.pid, SIGKILL);
  EXPECT_EQ(wait_child(holder), 1000 + SIGKILL);
  ::close(holder.out);

  // What a crash leaves behind: a socket file nobody listens on.
  ASSERT_TRUE(fs::is_socket(socket_path()));
  errno = 0;
  EXPECT_EQ(connect_raw(socket_path()), -1);
  EXPECT_EQ(errno, ECONNREFUSED);

  Inbox inbox;
  auto running = primary(inbox);
  ASSERT_TRUE(running);

  const std::vector<std::string> args = {"--after-crash", "é"};
  Child second = spawn_role(acquire_vars(args), root_);
  ASSERT_GT(second.pid, 0);
  const std::string output = read_all(second.out);
  EXPECT_EQ(wait_child(second), kExitHandedOver) << output;
  ASSERT_TRUE(inbox.wait_for(1));
  // The child reports its directory through getcwd, which resolves symlinks, so this equality
  // needs root_ to be a path without any.
  EXPECT_TRUE(same(inbox.all()[0], {args, root_}));
}

TEST_F(SingleInstanceTest, PrimaryRemovesOnlyTheSocketItBound) {
  Inbox inbox;
  auto running = primary(inbox);
  ASSERT_TRUE(running);
  // Someone put another file at the path; it is not ours to delete.
  ASSERT_EQ(::unlink(socket_path().c_str()), 0);
  const int fd = ::open(socket_path().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  running.reset();
  EXPECT_TRUE(fs::is_regular_file(socket_path()));

  // The next primary replaces it.
  Inbox next_inbox;
  auto next = primary(next_inbox);
  ASSERT_TRUE(next);
  EXPECT_TRUE(fs::is_socket(socket_path()));
}

TEST_F(SingleInstanceTest, PrimaryThatNeverListensGivesUnavailableThenServesLater) {
  auto got = SingleInstance::acquire(kId, {}, "/");
  ASSERT_EQ(got.outcome, Outcome::Primary) << got.error;

  // The lock is held but nobody answers on the socket, so this call has to give up by itself
  // instead of waiting for the primary.
  const auto waiting = SingleInstance::acquire(kId, {"early"}, "/");
  EXPECT_EQ(waiting.outcome, Outcome::Unavailable);
  EXPECT_FALSE(waiting.error.empty());

  // The abandoned connections queued meanwhile must not upset the listener.
  Inbox inbox;
  ASSERT_TRUE(got.primary->listen(inbox.handler()));
  const auto later = SingleInstance::acquire(kId, {"later"}, "/");
  EXPECT_EQ(later.outcome, Outcome::HandedOver) << later.error;
  ASSERT_TRUE(inbox.wait_for(1));
  // Gives an abandoned "early" launch time to show up, since wait_for returns with the first
  // arrival.
  std::this_thread::sleep_for(200ms);
  const auto all = inbox.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].args, std::vector<std::string>{"later"});
}

TEST_F(SingleInstanceTest, SimultaneousFirstLaunchesEndWithOnePrimary) {
  constexpr int kRacers = 4;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A fresh runtime dir each round, so its creation is part of the race.
    const std::string runtime = root_ + "/round-" + std::to_string(round);
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);

    std::vector<Child> racers;
    std::vector<SecondLaunch> sent;
    for (int i = 0; i < kRacers; ++i) {
      const std::string cwd = runtime + "/工作 " + std::to_string(i);
      ASSERT_EQ(::mkdir(cwd.c_str(), 0755), 0);
      // The index and the directory differ for each racer, so launches can be told apart when they
      // are matched below.
      sent.push_back({{"racer", std::to_string(i), "", "--hidden", "名前 with space"}, cwd});
      // The primary stays until the other three racers have handed over. If one of them were lost
      // it would exit with kExitNoLaunches and the round would fail.
      auto vars = acquire_vars(sent.back().args, kRacers - 1);
      vars["XDG_RUNTIME_DIR"] = runtime;
      // spawn_role puts the gate's read end on descriptor 3 in the child.
      vars["TW_SI_GATE"] = "3";
      racers.push_back(spawn_role(vars, cwd, gate[0]));
      ASSERT_GT(racers.back().pid, 0);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // all go

    int primaries = 0;
    std::vector<SecondLaunch> received, handed_over;
    for (int i = 0; i < kRacers; ++i) {
      const std::string output = read_all(racers[i].out);
      const int code = wait_child(racers[i]);
      if (code == kExitPrimary) {
        ++primaries;
        received = parse_launches(output);
      } else {
        EXPECT_EQ(code, kExitHandedOver) << "racer " << i << ": " << output;
        handed_over.push_back(sent[i]);
      }
    }
    EXPECT_EQ(primaries, 1);
    // Equal counts together with the search below rule out both losses and duplicates: with three
    // distinct launches handed over and three received, finding each one leaves no room for a
    // repeat.
    ASSERT_EQ(received.size(), handed_over.size());
    for (const auto& h : handed_over) {
      EXPECT_TRUE(std::ranges::any_of(received, [&](const auto& r) { return same(r, h); }))
          << "lost the launch from " << h.cwd;
    }
  }
}

// ---- who and what the listener accepts ----

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  Inbox inbox;
  auto running = primary(inbox);
  ASSERT_TRUE(running);

  // The private directory keeps other users out by itself; a hard link in an
  // open directory lets the foreign client reach the listener so that the
  // credential check is what stops it.
  const TempDir open_dir;
  const std::string public_dir = open_dir.path().string();
  const std::string link_path = public_dir + "/socket";
  ASSERT_EQ(::chmod(public_dir.c_str(), 0711), 0);
  ASSERT_EQ(::link(socket_path().c_str(), link_path.c_str()), 0);
  // Connecting to a Unix socket takes write permission on its file. Both names lead to the same
  // inode, so this changes the mode of the original as well.
  ASSERT_EQ(::chmod(link_path.c_str(), 0777), 0);

  // The frame is well formed, so the sender's identity is the reason left for refusing it.
  Child foreign = spawn_role({{"TW_SI_ROLE", "foreign"},
                              {"TW_SI_SOCKET", link_path},
                              {"TW_SI_FRAME", hex(valid_frame("/", {"from-nobody"}))}});
  ASSERT_GT(foreign.pid, 0);
  const std::string output = read_all(foreign.out);
  const int code = wait_child(foreign);
  EXPECT_EQ(code, 0) << "0 = closed without an answer; got " << code << " " << output;

  // A launch by the owner still gets through afterwards, and finding it alone in the inbox shows
  // that the foreign one was not delivered.
  const auto valid = SingleInstance::acquire(kId, {"from-us"}, "/");
  EXPECT_EQ(valid.outcome, Outcome::HandedOver) << valid.error;
  ASSERT_TRUE(inbox.wait_for(1));
  const auto all = inbox.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].args, std::vector<std::string>{"from-us"});
}

TEST_F(SingleInstanceTest, BadClientsAreDroppedWithoutHoldingUpOthers) {
  Inbox inbox;
  auto running = primary(inbox);
  ASSERT_TRUE(running);

  const std::string good = valid_frame("/", {"x"});
  // The first two cases stay open with less than a header sent, so they end only when the listener
  // gives up on them. The wrong magic, the zero length and the excessive length can be told from
  // the header alone.
  struct Case {
    const char* name;
    std::string bytes;
    // Only the sending side is shut, so the client can still observe the reply. The listener meets
    // end of file after 5 of the 100 declared bytes.
    bool half_close;  // EOF after the bytes
  } cases[] = {
      {"silent", "", false},
      {"partial header", "TW", false},
      {"wrong magic", "XWSI" + good.substr(4), false},
      {"zero length", frame_with_length("", 0), false},
      {"declared over the limit", frame_with_length("", SingleInstance::kMaxMessage + 1), false},
      {"not NUL-terminated", frame_with_length("abc", 3), false},
      {"truncated then EOF", frame_with_length(std::string_view("/\0abc", 5), 100), true},
  };
  std::vector<int> fds;
  for (const auto& c : cases) {
    const int fd = connect_raw(socket_path());
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    if (c.half_close) ::shutdown(fd, SHUT_WR);
    fds.push_back(fd);
  }
  // A valid frame sent so slowly that it would only complete after the time limit.
  const int trickle = connect_raw(socket_path());
  ASSERT_GE(trickle, 0);
  // The frame has 12 bytes, an 8-byte header and 4 of payload, and a pause follows each: the last
  // byte would go out after about 11 × 300 ms = 3.3 s. Once the listener has closed, send fails
  // and the thread ends early.
  std::thread trickler([&] {
    for (char byte : good) {
      if (::send(trickle, &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(300ms);
    }
  });

  const auto valid = SingleInstance::acquire(kId, {"valid"}, "/");
  EXPECT_EQ(valid.outcome, Outcome::HandedOver) << valid.error;
  ASSERT_TRUE(inbox.wait_for(1));
  // Served while the silent client was still being waited for.
  EXPECT_EQ(await_reply(fds[0], 0ms), Reply::Open);

  for (std::size_t i = 0; i < fds.size(); ++i) {
    EXPECT_EQ(await_reply(fds[i], 10s), Reply::Closed) << cases[i].name;
    ::close(fds[i]);
  }
  EXPECT_EQ(await_reply(trickle, 10s), Reply::Closed) << "trickle";
  // The thread must be finished before the descriptor is closed; otherwise it could send into an
  // unrelated descriptor that was given the same number.
  trickler.join();
  ::close(trickle);

  const auto all = inbox.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].args, std::vector<std::string>{"valid"});
}

TEST_F(SingleInstanceTest, ClientHangingUpBeforeTheAnswerRaisesNoSigpipe) {
  Inbox inbox;
  auto running = primary(inbox);
  ASSERT_TRUE(running);
  // Without MSG_NOSIGNAL the listener's answer to a closed peer kills this process.
  const std::string frame = valid_frame("/", {"gone"});
  // Whether the hang-up comes before the answer depends on timing, so it is repeated to make that
  // order likely at least once.
  for (int i = 0; i < 50; ++i) {
    const int fd = connect_raw(socket_path());
    ASSERT_GE(fd, 0);
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  const auto valid = SingleInstance::acquire(kId, {"still here"}, "/");
  EXPECT_EQ(valid.outcome, Outcome::HandedOver) << valid.error;
  // The frames sent above are valid and may have been delivered too, so the test looks for this
  // launch instead of counting.
  EXPECT_TRUE(inbox.wait_for_args({"still here"}));
}

TEST_F(SingleInstanceTest, DescriptorsAreCloseOnExecAndNotLeaked) {
  const auto before = open_fds();
  Inbox inbox;
  auto running = primary(inbox);
  ASSERT_TRUE(running);

  // Hand-overs, delivered or refused, leave nothing open on either side.
  const auto listening = open_fds();
  EXPECT_EQ(SingleInstance::acquire(kId, {"a"}, "/").outcome, Outcome::HandedOver);
  ASSERT_TRUE(inbox.wait_for(1));
  // The same NUL is used as the reduced form, so neither form can be carried and the call fails
  // after a primary was found.
  const std::vector<std::string> uncarriable{std::string("\0", 1)};
  EXPECT_EQ(SingleInstance::acquire(kId, uncarriable, "/", uncarriable).outcome,
            Outcome::Unavailable);
  EXPECT_EQ(open_fds(), listening);

  // A connection in progress gives the listener one more descriptor.
  const int client = connect_raw(socket_path());
  ASSERT_GE(client, 0);
  std::set<int> added;
  // Accepting happens on the listener's side at its own pace, so the set is sampled for up to 100
  // × 20 ms = 2 s. The five are one lock, one listener, two pipe ends and one accepted connection.
  for (int i = 0; i < 100 && added.size() < 5; ++i) {
    std::this_thread::sleep_for(20ms);
    added.clear();
    for (int fd : open_fds()) {
      if (!before.contains(fd) && fd != client) added.insert(fd);
    }
  }
  EXPECT_EQ(added.size(), 5u) << "lock, listener, wake pipe, accepted connection";
  // A program started by the primary would otherwise inherit these; an inherited lock descriptor
  // would keep the lock held after the primary is gone.
  for (int fd : added) {
    std::error_code ec;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC)
        << "fd " << fd << " -> " << fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  }

  ::close(client);
  running.reset();
  // Destroying the primary has to close everything it opened, which brings the set back to the one
  // taken before it existed.
  EXPECT_EQ(open_fds(), before);
}

}  // namespace
