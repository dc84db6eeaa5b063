/*
 * Checks how status texts are encoded into a script, and how the fatal and notice windows use that
 * script to show a headline with a message below it. The windows are opened inside run_sync on a
 * fake shell, whose records then tell what was built, shown and run. The fatal window takes the
 * label "splash", the notice its own. Setup is also run with a failing data directory, to see how
 * it ends when the fatal window can and cannot be built.
 */
#include <gtest/gtest.h>

#include "main/setup.h"
#include "main/windows.h"
#include "supervisor/windows/status_script.h"
#include "support/fake_backend.h"
#include "support/fake_shell.h"

namespace tarnwick::app {
namespace {

using testing::FakeShell;

// Given just a headline and a hint, status_call writes a two-argument call; given the detail and
// both flags as well, it writes all five.
TEST(StatusScript, LiteralsEscapeAsJsonAndFallBackOnInvalidUtf8) {
  // Quote and backslash gain a backslash, newline and tab become \n and \t, and the Chinese
  // character passes through as it is.
  EXPECT_EQ(
      supervisor::status_call("a\"b\\c\nd\t中", std::nullopt),
      "window.tarnwickSetStatus && window.tarnwickSetStatus(\"a\\\"b\\\\c\\nd\\t中\", null);");
  EXPECT_EQ(supervisor::status_call("x", std::string("\x01<b>")),
            "window.tarnwickSetStatus && window.tarnwickSetStatus(\"x\", \"\\u0001<b>\");");
  // Text that cannot be encoded becomes "", a hint or detail null.
  EXPECT_EQ(supervisor::status_call("bad\xff", std::string("bad\xc3")),
            "window.tarnwickSetStatus && window.tarnwickSetStatus(\"\", null);");
  // One bad byte drops the whole detail, not just that byte, and leaves the flags after it in
  // place.
  EXPECT_EQ(
      supervisor::status_call("s", std::nullopt, std::string("d\xfe"), true, false),
      "window.tarnwickSetStatus && window.tarnwickSetStatus(\"s\", null, null, true, false);");
  EXPECT_EQ(supervisor::status_call("s", std::string("h"), std::string("d"), false, true),
            "window.tarnwickSetStatus && window.tarnwickSetStatus(\"s\", \"h\", \"d\", false, "
            "true);");
}

TEST(FatalWindow, ShowsTheMessageUnderTheFailureHeadline) {
  auto shell = FakeShell::create();
  platform::App app = shell;
  shell->run_sync([&] { show_fatal(app, "创建 data_root 失败 /x：Not a directory"); });
  auto record = shell->window_record("splash");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->desc.title, "Tarnwick");
  // The same title, size and page as the splash, so a failure looks like start-up having stopped
  // there.
  EXPECT_EQ(record->desc.width, 520);
  EXPECT_EQ(record->desc.height, 380);
  EXPECT_FALSE(record->desc.resizable);
  EXPECT_EQ(record->desc.content.kind, platform::Content::Kind::AppPage);
  EXPECT_FALSE(record->console_origins) << "status pages keep the engine's storeless profile";
  EXPECT_TRUE(record->desc.counts_for_exit);
  const std::string expected =
      "window.tarnwickSetStatus && window.tarnwickSetStatus(\"启动失败\", "
      "\"创建 data_root 失败 /x：Not a directory\");";
  ASSERT_EQ(record->scripts.size(), 1u);
  EXPECT_EQ(record->scripts[0], expected);

  // Every page load pushes the same texts again.
  shell->fire_page_load("splash", platform::PageLoad::Started);
  shell->fire_page_load("splash", platform::PageLoad::Finished);
  // Fetched again to take in the two page loads: the build's script plus one for each load makes
  // three.
  record = shell->window_record("splash");
  ASSERT_EQ(record->scripts.size(), 3u);
  EXPECT_EQ(record->scripts[2], expected);
}

TEST(FatalWindow, BuildFailureIsSilent) {
  auto shell = FakeShell::create();
  platform::App app = shell;
  shell->fail_build = true;
  // Starts as true so that the false below can only come from show_fatal.
  bool shown = true;
  shell->run_sync([&] { shown = show_fatal(app, "x"); });
  EXPECT_FALSE(shown);
  EXPECT_EQ(shell->failed_builds(), 1);
  EXPECT_FALSE(shell->window("splash"));
}

// A configuration failure whose fatal window cannot be built ends the shell
// with status 1 instead of leaving it running with nothing to show.
TEST(FatalWindow, SetupEndsTheShellWhenItCannotBeShown) {
  for (bool builds : {true, false}) {
    SCOPED_TRACE(builds ? "window built" : "window refused");
    auto shell = FakeShell::create();
    platform::App app = shell;
    // Without a data directory the configuration cannot be resolved, which sends setup down the
    // fatal path in both passes.
    shell->set_data_dir(fail("没有主目录"));
    shell->fail_build = !builds;
    // Starts as a failure, so the check below proves that setup_app ran and reported success, even
    // though it only got as far as the fatal window.
    Result<Handlers> done = fail("not run");
    ::testing::internal::CaptureStderr();
    shell->run_sync([&] { done = setup_app(app, std::make_unique<testing::FakeBackend>()); });
    // Lets a queued exit request arrive before exit_requests is read.
    shell->drain();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "无法解析应用数据目录：没有主目录\n");
    EXPECT_TRUE(done);
    EXPECT_EQ(shell->window("splash") != nullptr, builds);
    // With the window up the shell stays open for the user to read it; without one there is
    // exactly one request, with status 1.
    EXPECT_EQ(shell->exit_requests(), builds ? std::vector<int>{} : std::vector<int>{1});
  }
}

// Both notices come in one run_sync, so the second finds the first one's window still open and has
// to reuse it: one window in the history, two scripts.
TEST(NoticeWindow, SecondNoticeReplacesTheTextsOfTheOpenOne) {
  auto shell = FakeShell::create();
  platform::App app = shell;
  shell->run_sync([&] {
    show_notice(app, "开机自启动未生效", "first reason");
    show_notice(app, "关闭行为未生效", "second reason");
  });
  auto history = shell->window_history("notice");
  ASSERT_EQ(history.size(), 1u) << "never a second notice window";
  const auto& record = history[0];
  EXPECT_EQ(record.desc.width, 520);
  EXPECT_FALSE(record.desc.resizable);
  EXPECT_EQ(record.shown, 2) << "the build shows it, the second notice again";
  // Only the second notice asks for focus; the build does not count as one.
  EXPECT_EQ(record.focused, 1);
  EXPECT_EQ(record.unminimized, 1) << "a minimised notice is restored";
  EXPECT_FALSE(record.desc.counts_for_exit) << "closing a notice never ends the shell";
  ASSERT_EQ(record.scripts.size(), 2u);
  EXPECT_EQ(record.scripts[1],
            "window.tarnwickSetStatus && window.tarnwickSetStatus(\"关闭行为未生效\", \"second "
            "reason\");");

  // Once closed, the next notice opens a fresh window.
  shell->close_window("notice");
  shell->run_sync([&] { show_notice(app, "t", "h"); });
  EXPECT_EQ(shell->window_history("notice").size(), 2u);
}

}  // namespace
}  // namespace tarnwick::app
