// The real TarnwickApp ended by a signal: no server may be left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

TEST(SignalsE2E, NoServerOutlivesTheShell) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  struct Case {
    int sig;
    bool exits_zero;  // else the shell dies by the signal itself
  } cases[] = {
      {SIGTERM, true}, {SIGINT, true}, {SIGHUP, true}, {SIGKILL, false}, {SIGSEGV, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    TempDir tmp;
    AppRun app(display, tmp.path() / "work");  // the stand-in's demo, first on PATH
    const auto pids_file = app.data_root() / "fake-pids.log";
    // Running means listening: the reader has copied the announcement to the log.
    ASSERT_TRUE(eventually([&] {
      return read_file(app.data_root() / "tarnwick.log").find("tarnwick: listening addr=") !=
             std::string::npos;
    })) << app.stderr_text();
    const auto pids = read_lines(pids_file);
    ASSERT_EQ(pids.size(), 1u);
    const pid_t server = std::stoi(pids[0]);
    ASSERT_TRUE(process_alive(server));

    app.send_signal(c.sig);
    const auto status = app.wait_exit();
    ASSERT_TRUE(status) << "the shell did not end";
    if (c.exits_zero) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_wait_status(*status);
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.sig)
          << describe_wait_status(*status);
    }
    EXPECT_TRUE(eventually([&] { return !process_alive(server); }))
        << "server " << server << " outlived the shell";
    EXPECT_EQ(read_lines(pids_file).size(), 1u) << "no other server was started meanwhile";
  }
}

}  // namespace
}  // namespace tarnwick::testing
