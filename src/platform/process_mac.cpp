// Spawning on macOS: posix_spawn, which closes every descriptor not named in
// the file actions and resets the signal mask and dispositions itself.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/process.h"
#include "process_spawn.h"

extern char** environ;

namespace tarnwick::platform {
namespace {

// The child's standard streams; nothing else survives POSIX_SPAWN_CLOEXEC_DEFAULT.
void add_stdio_actions(posix_spawn_file_actions_t& actions, int stdin_read, int stdout_write,
                       int stderr_fd) {
  posix_spawn_file_actions_adddup2(&actions, stdin_read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdout_write, STDOUT_FILENO);
  // dup2 onto itself would keep close-on-exec; CLOEXEC_DEFAULT needs an explicit inherit.
  if (stderr_fd == STDERR_FILENO) {
    posix_spawn_file_actions_addinherit_np(&actions, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  }
}

// An empty signal mask and every signal at its default disposition.
void set_attributes(posix_spawnattr_t& attr) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

SysResult<ChildProcess> ChildProcess::spawn(const std::filesystem::path& executable,
                                            std::span<const std::string> args, int stderr_fd) {
  const std::string& path = executable.native();
  ExecArgv argv(path, args);

  auto in = make_pipe_above_stdio();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe_above_stdio();
  if (!out) return std::unexpected(out.error());

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  add_stdio_actions(actions, in->read.get(), out->write.get(), stderr_fd);
  set_attributes(attr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.get(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(SysError{rc});

  return ChildProcess(pid, std::move(in->write), std::move(out->read));
}

}  // namespace tarnwick::platform
