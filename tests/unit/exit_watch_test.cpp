/*
 * Checks that watch_process_exit gives a descriptor that turns readable when a process ends but
 * leaves the reaping to the caller, and gives none for a process that cannot be watched.
 */
#include "platform/exit_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

// An error or hang-up without POLLIN counts as not readable, as do a timeout and a failed poll.
bool readable(int fd, int timeout_ms) {
  pollfd watch{fd, POLLIN, 0};
  return ::poll(&watch, 1, timeout_ms) == 1 && (watch.revents & POLLIN);
}

TEST(ExitWatch, BecomesReadableWhenTheProcessEndsBeforeItIsReaped) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  UniqueFd watch = watch_process_exit(child);
  ASSERT_TRUE(watch) << "cannot watch a running child";
  EXPECT_NE(::fcntl(watch.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(readable(watch.get(), 100)) << "readable while the child runs";

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  EXPECT_TRUE(readable(watch.get(), 5000)) << "not readable once the child died";
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child) << "the watch must not reap the child";
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(ExitWatch, NothingToWatchGivesNoDescriptor) {
  EXPECT_FALSE(watch_process_exit(0));
  EXPECT_FALSE(watch_process_exit(-1));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Reaping removes the process entry; an unreaped child would still exist as a zombie.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(watch_process_exit(child)) << "a reaped process cannot be watched";
}

}  // namespace
}  // namespace tarnwick::platform
