// The real TarnwickApp explaining a failure and keeping the server's log: a
// port conflict explained with this launch's lines alone, its 重试 pressed
// with the pointer, and 300 MB of output kept within the log's cap.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/desktop_session.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Moves the pointer onto the middle of the splash page's element `id` and
// clicks, through the X server.
bool click_on_splash(const XDisplay& display, int port, const std::string& id) {
  const auto windows = visible_windows(display, "Tarnwick");
  return windows.size() == 1 && Page{port, "index.html"}.click(display, windows[0], "#" + id);
}

// A port taken by another program: the splash explains it with what this
// launch wrote (the server's standard error included) and none of the
// earlier runs' lines the log keeps; once the port is free, 重试 starts the
// server again and its console opens.
TEST(ServerLogE2E, APortConflictIsExplainedWithThisLaunchsLinesAndRetryStartsAgain) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  // Held by a listening socket until it is closed below.
  const LoopbackSocket held = bind_loopback(1);
  ASSERT_GE(held.fd, 0);
  const std::string addr = "127.0.0.1:" + std::to_string(held.port);
  TempDir tmp;
  const auto home = home_with_prefs(tmp.path(), /*autostart=*/false, /*close_to_tray=*/true);
  const auto root = home / ".local" / "share" / "dev.tarnwick.desktop";
  std::string earlier;
  for (int i = 1; i <= 30; ++i) earlier += "an earlier run's line " + std::to_string(i) + "\n";
  std::ofstream(root / "tarnwick.log") << earlier;

  const int port = free_port();
  AppOptions options;
  options.env["HOME"] = home.string();
  options.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port);
  options.server_script = "listen=" + addr + ";wait";
  AppRun app(display, tmp.path() / "work", options);
  const Page splash{port, "index.html"};

  ASSERT_TRUE(eventually([&] { return splash.text("status") == json_text("端口冲突"); }))
      << app.stderr_text();
  const auto detail = splash.string("document.getElementById('detail').textContent");
  ASSERT_TRUE(detail);
  const std::string& text = *detail;
  EXPECT_TRUE(text.starts_with("无法监听 " + addr + "（addr-in-use）")) << text;
  const auto block = text.find("\n\n—— 日志末尾 ——\n");
  ASSERT_NE(block, std::string::npos) << text;
  EXPECT_NE(text.find("tarnwick: bind-failed addr=" + addr, block), std::string::npos) << text;
  EXPECT_NE(text.find("fake-tarnwick: cannot listen on " + addr), std::string::npos)
      << "the server's standard error is not in the explanation\n"
      << text;
  EXPECT_EQ(text.find("an earlier run's line"), std::string::npos) << text;
  EXPECT_TRUE(read_file(root / "tarnwick.log").starts_with(earlier)) << "the log keeps them";
  EXPECT_EQ(splash.eval("getComputedStyle(document.getElementById('retry')).display"),
            "\"inline-block\"");
  ASSERT_EQ(server_pids(root).size(), 1u);

  ::close(held.fd);
  ASSERT_TRUE(click_on_splash(display, port, "retry"));
  EXPECT_TRUE(eventually([&] { return server_pids(root).size() == 2; }))
      << "重试 started no server\n"
      << app.stderr_text();
  EXPECT_TRUE(eventually([&] {
    return console_requests(root) == std::vector<std::string>{"GET /"};
  })) << "the console never opened on the server that started again";
  EXPECT_EQ(server_pids(root).size(), 2u);

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

// The last `n` bytes of a file (all of a shorter one).
std::string file_end(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(static_cast<std::streamoff>(size > n ? size - n : 0));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 150 MiB on each output stream: the log and its older copy stay within
// 64 MiB, the newest line ends tarnwick.log, and the lines they keep follow
// each other without a gap.
TEST(ServerLogE2E, ThreeHundredMegabytesOfOutputLeaveAtMostSixtyFourMebibytes) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir tmp;
  const std::string last = "fake tarnwick: the last line";
  AppOptions options;
  options.server_script = "listen;flood-err=150;flood=150;say=" + last + ";wait";
  AppRun app(display, tmp.path() / "work", options);
  const auto root = app.data_root();
  const auto log = root / "tarnwick.log";
  const auto copy = root / "tarnwick.1.log";

  ASSERT_TRUE(eventually([&] {
    return fs::exists(log) && file_end(log, 64).ends_with(last + "\n");
  })) << app.stderr_text();
  std::uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("tarnwick")) continue;
    EXPECT_TRUE(name == "tarnwick.log" || name == "tarnwick.1.log") << name;
    total += entry.file_size();
  }
  EXPECT_LE(total, 64u << 20);
  EXPECT_LE(fs::file_size(log), 32u << 20);
  EXPECT_LE(fs::file_size(copy), 32u << 20);

  // Both files hold whole lines of the stream, each stream's numbers in a row.
  std::optional<long> previous;
  long lines = 0;
  for (const auto& file : {copy, log}) {
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line); ++lines) {
      if (line == last) continue;
      const std::string prefix = "fake tarnwick flood line ";
      ASSERT_TRUE(line.starts_with(prefix)) << file << ": " << line;
      const long n = std::stol(line.substr(prefix.size()));
      if (previous) {
        ASSERT_EQ(n, *previous + 1) << file << ": a line is missing before " << line;
      }
      previous = n;
    }
  }
  EXPECT_GT(lines, 1'000'000) << "less was kept than the cap allows";
  EXPECT_TRUE(app.running());
  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

}  // namespace
}  // namespace tarnwick::testing
