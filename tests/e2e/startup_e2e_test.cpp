// The real TarnwickApp when its data root cannot be created.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

TEST(StartupE2E, UncreatableDataRootShowsOnlyTheFatalWindowAndEndsWhenItCloses) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir tmp;
  // HOME is a regular file, so no directory can be made below it.
  auto home = tmp.path() / "home";
  // Writing to the path creates a plain file, so making home/.local below it fails with ENOTDIR,
  // the "Not a directory" that ends the expected message.
  std::ofstream(home) << "not a directory";
  int port = free_port();
  AppOptions options;
  options.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port);
  options.env["HOME"] = home.string();
  AppRun shell(display, tmp.path() / "work", options);

  // Filled by the polling lambda, so the list that ended the wait also supplies the window closed
  // at the end.
  std::vector<std::string> windows;
  ASSERT_TRUE(eventually([&] {
    return (windows = visible_windows(display, "Tarnwick")).size() >= 1;
  })) << shell.stderr_text();
  std::optional<std::string> status, hint, detail_shown, colour;
  ASSERT_TRUE(eventually([&] {
    // page_eval yields the value as JSON text, so expected strings carry their own quotes; an
    // empty optional means no answer yet and keeps the wait going.
    status = page_eval(port, "index.html", "document.getElementById('status').textContent");
    return status && *status == "\"启动失败\"";
  })) << (status ? *status : "no page");
  const std::string root = home.string() + "/.local/share/dev.tarnwick.desktop";
  const std::string message = "创建 data_root 失败 " + root + "：Not a directory";
  hint = page_eval(port, "index.html", "document.getElementById('hint').textContent");
  ASSERT_TRUE(hint);
  EXPECT_EQ(*hint, "\"" + message + "\"");
  detail_shown =
      page_eval(port, "index.html", "getComputedStyle(document.getElementById('detail')).display");
  EXPECT_EQ(detail_shown, "\"none\"");
  colour =
      page_eval(port, "index.html", "getComputedStyle(document.getElementById('status')).color");
  EXPECT_EQ(colour, "\"rgb(0, 229, 160)\"");

  // Counted again after the page has been read, since the first wait accepts one or more windows.
  EXPECT_EQ(visible_windows(display, "Tarnwick").size(), 1u) << "exactly one window";
  EXPECT_NE(shell.stderr_text().find(message + "\n"), std::string::npos) << shell.stderr_text();

  ASSERT_TRUE(close_window(display, windows[0]));
  auto status_code = shell.wait_exit();
  ASSERT_TRUE(status_code) << "the shell keeps running after its only window closed";
  // wait_exit hands back a raw wait status: WIFEXITED rejects death by a signal but accepts
  // whatever exit code the shell chose.
  EXPECT_TRUE(WIFEXITED(*status_code)) << *status_code;
}

}  // namespace
}  // namespace tarnwick::testing
