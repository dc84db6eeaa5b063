// The shell's own files in the data root when something other than a regular
// file stands at their names: a FIFO, a link to a device, a planted symbolic
// link, an oversized file. Start-up must neither wait nor swallow endless bytes
// nor write through a link, and each case ends as an ordinary read or write
// failure (or a plain success where the name could simply be replaced).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

#include "base/result.h"
#include "desktop/log.h"
#include "desktop/settings.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "prefs/prefs.h"
#include "support/fake_backend.h"
#include "unit/desktop_fixtures.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARNWICK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWICK_SANITIZED 1
#endif

namespace tarnwick::desktop {
namespace {

using namespace tarnwick::testing::files;

// The file's bytes when a regular file stands at `path` itself, so checking
// what a failed run left behind cannot block either.
std::optional<std::string> regular_text(const fs::path& path) {
  if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
  return read_file(path);
}

// Runs `body` in a child process that is killed after five seconds, so a
// blocking open or an endless read fails the test instead of hanging it. The
// exit status of the child, or 128 + the signal that ended it.
int run_bounded(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);
#ifndef TARNWICK_SANITIZED
    // An endless read must end in a failed allocation, not in a machine out of memory.
    rlimit limit{512L << 20, 512L << 20};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What start-up does with the data root's own files: load the preferences,
// reconcile the switches (saves desktop.toml, writes the status file), log.
void start_up(const fs::path& root) {
  auto prefs = prefs::Prefs::load(root, logger(root));
  auto settings = Settings::create(root, std::make_unique<testing::FakeBackend>(), prefs);
  settings->reconcile();
  log(root, "一行日志");
}

struct Planted {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& precious)> plant;
};

TEST(OwnFiles, WhatIsNotARegularFileNeitherBlocksNorIsReadNorWrittenThrough) {
  const std::vector<Planted> cases{
      {"FIFO at desktop.toml",
       [](auto& root, auto&) { ASSERT_EQ(::mkfifo((root / "desktop.toml").c_str(), 0600), 0); }},
      {"desktop.toml linked to /dev/zero",
       [](auto& root, auto&) { fs::create_symlink("/dev/zero", root / "desktop.toml"); }},
      {"desktop.toml over 64 KiB",
       [](auto& root, auto&) {
         spit(root / "desktop.toml", "autostart = false\nclose_window_to_tray = false\n#" +
                                         std::string(64 * 1024, 'x') + "\n");
       }},
      {"FIFO at desktop.log",
       [](auto& root, auto&) { ASSERT_EQ(::mkfifo((root / "desktop.log").c_str(), 0600), 0); }},
      {"FIFO at desktop.toml.tmp",
       [](auto& root, auto&) {
         ASSERT_EQ(::mkfifo((root / "desktop.toml.tmp").c_str(), 0600), 0);
       }},
      {"FIFO at desktop.status.json.tmp",
       [](auto& root, auto&) {
         ASSERT_EQ(::mkfifo((root / "desktop.status.json.tmp").c_str(), 0600), 0);
       }},
      {"link at desktop.toml.tmp",
       [](auto& root, auto& precious) { fs::create_symlink(precious, root / "desktop.toml.tmp"); }},
      {"link at desktop.status.json.tmp",
       [](auto& root, auto& precious) {
         fs::create_symlink(precious, root / "desktop.status.json.tmp");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto root = dir.path() / "data";
    const auto precious = dir.path() / "precious";
    fs::create_directory(root);
    spit(precious, "keep me");
    c.plant(root, precious);
    if (::testing::Test::HasFatalFailure()) return;

    ::testing::internal::CaptureStderr();
    const int status = run_bounded([&] { start_up(root); });
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 0) << "start-up blocked or died";
    EXPECT_EQ(read_file(precious), "keep me");
    EXPECT_EQ(regular_text(root / "desktop.toml"), four_lines(true, true))
        << "an unreadable file ends in defaults, written back";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "desktop.status.json")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "desktop.toml.tmp")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "desktop.status.json.tmp")));
  }
}

// Reading and appending refuse what is not a regular file with a text that
// says so; the log's standard-error echo is still written.
TEST(OwnFiles, RefusalsAreOrdinaryFailures) {
  TempDir root;
  const auto fifo = root.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In a child: without the non-blocking open these would wait for ever.
  EXPECT_EQ(run_bounded([&] {
              const bool refused =
                  platform::read_file(fifo).error().err == platform::kErrNotRegularFile &&
                  platform::append_file(fifo, "x").error().err == platform::kErrNotRegularFile;
              ::_exit(refused ? 0 : 1);
            }),
            0);
  EXPECT_EQ(platform::read_file("/dev/null").error().err, platform::kErrNotRegularFile);
  EXPECT_EQ(platform::OsError(platform::kErrNotRegularFile).text(), "不是普通文件");

  spit(root.path() / "big", std::string(100, 'x'));
  EXPECT_EQ(platform::read_file(root.path() / "big", 99).error().err, EFBIG);
  EXPECT_EQ(platform::read_file(root.path() / "big", 100).value(), std::string(100, 'x'));

  ASSERT_EQ(::mkfifo((root.path() / "desktop.log").c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_bounded([&] { log(root.path(), "仍然回显"); }), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "仍然回显\n");
}

}  // namespace
}  // namespace tarnwick::desktop
