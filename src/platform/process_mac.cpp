// Spawning on macOS: posix_spawn, which closes every descriptor not named in
// the file actions and resets the signal mask and dispositions itself.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"
#include "platform/process_spawn.h"

extern char** environ;

namespace tarnwick::platform {
namespace {

// Both objects, destroyed on every path out of spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool have_actions = false;
  bool have_attr = false;

  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

// The child's standard streams; nothing else survives POSIX_SPAWN_CLOEXEC_DEFAULT.
// The sources are above 2 (stderr may be 2 itself), so no dup2 clobbers a later one.
int add_stdio_actions(posix_spawn_file_actions_t& actions, int stdin_read, int stdout_write,
                      int stderr_fd) {
  if (int rc = posix_spawn_file_actions_adddup2(&actions, stdin_read, STDIN_FILENO)) return rc;
  if (int rc = posix_spawn_file_actions_adddup2(&actions, stdout_write, STDOUT_FILENO)) return rc;
  // dup2 onto itself would keep close-on-exec; CLOEXEC_DEFAULT needs an explicit inherit.
  if (stderr_fd == STDERR_FILENO) {
    return posix_spawn_file_actions_addinherit_np(&actions, STDERR_FILENO);
  }
  return posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
}

// An empty signal mask and every signal at its default disposition (an
// ignored SIGPIPE, say, would otherwise survive the exec).
int set_attributes(posix_spawnattr_t& attr) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int rc = posix_spawnattr_setsigmask(&attr, &none)) return rc;
  if (int rc = posix_spawnattr_setsigdefault(&attr, &all)) return rc;
  return posix_spawnattr_setflags(
      &attr, static_cast<short>(POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETSIGMASK |
                                POSIX_SPAWN_SETSIGDEF));
}

}  // namespace

OsResult<ChildProcess> ChildProcess::spawn(const std::filesystem::path& executable,
                                           std::span<const std::string> args, int stderr_fd) {
  const std::string& path = executable.native();
  ExecArgv argv(path, args);

  auto in = make_pipe_above_stdio();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe_above_stdio();
  if (!out) return std::unexpected(out.error());
  // A log handle that landed on 0 or 1 (the shell started with them closed)
  // would be overwritten by the stdin or stdout dup2 before it is copied.
  UniqueFd lifted_stderr;
  if (stderr_fd >= 0 && stderr_fd < STDERR_FILENO) {
    lifted_stderr.reset(::fcntl(stderr_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!lifted_stderr) return std::unexpected(OsError(errno));
    stderr_fd = lifted_stderr.get();
  }

  SpawnSetup setup;
  if (int rc = posix_spawn_file_actions_init(&setup.actions)) return std::unexpected(OsError(rc));
  setup.have_actions = true;
  if (int rc = posix_spawnattr_init(&setup.attr)) return std::unexpected(OsError(rc));
  setup.have_attr = true;
  if (int rc = add_stdio_actions(setup.actions, in->read.get(), out->write.get(), stderr_fd)) {
    return std::unexpected(OsError(rc));
  }
  if (int rc = set_attributes(setup.attr)) return std::unexpected(OsError(rc));

  pid_t pid = -1;
  // The exec's own error (ENOENT, EACCES, ...) is what posix_spawn returns.
  const int rc =
      ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.get(), environ);
  if (rc != 0) return std::unexpected(OsError(rc));

  return ChildProcess(pid, std::move(in->write), std::move(out->read));
}

}  // namespace tarnwick::platform
