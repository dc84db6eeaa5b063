// The real TarnwickApp's console window on the stand-in's page, used the way
// a user does (support/console_session.h): real clicks, the browser and the
// notifications it is given, the downloads folder of the test's HOME, a quit
// from the tray and a renderer killed under it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/console_session.h"
#include "support/files.h"
#include "support/stand_in.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;

// Pids of the shell's renderer processes: the children of its zygotes.
std::vector<pid_t> renderers_of(pid_t shell) {
  auto parent_of = [](pid_t pid) -> pid_t {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    std::getline(stat, content);
    const auto close = content.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(content.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
  };
  auto cmdline = [](pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/cmdline"); };
  std::vector<pid_t> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) all.push_back(std::stoi(name));
  }
  std::set<pid_t> zygotes;
  for (pid_t pid : all) {
    if (parent_of(pid) == shell && cmdline(pid).find("--type=zygote") != std::string::npos)
      zygotes.insert(pid);
  }
  std::vector<pid_t> out;
  for (pid_t pid : all) {
    if (zygotes.contains(parent_of(pid))) out.push_back(pid);
  }
  return out;
}

using Session = ConsoleSession;

TEST(ConsoleWebE2E, LinksAndWindowsToAnotherSiteReachTheBrowserExactlyOnce) {
  Session s;
  ASSERT_TRUE(s.ok());
  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_TRUE(s.page_shows("visits", "1")) << app.stderr_text();
  const auto origin = s.origin();

  struct Case {
    const char* element;
    int button;
    std::string opened;
  };
  const Case cases[] = {
      {"other-origin-link", 1, "https://example.org/"},
      {"other-origin-window", 1, "https://example.org/from-window-open"},
      // A middle click asks for a new tab: another site's goes to the browser.
      {"other-origin-link", 2, "https://example.org/"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    ASSERT_TRUE(s.click(c.element, c.button));
    expected.push_back(c.opened);
    EXPECT_TRUE(eventually([&] { return s.opened().size() >= expected.size(); }));
    EXPECT_EQ(s.eval("location.href"), json_text(origin + "/")) << "the console stays where it was";
  }
  // A second hand-out of any of them would have come before this one.
  const std::string marker = "https://example.org/after-the-others";
  ASSERT_TRUE(s.handed_out(marker));
  expected.push_back(marker);
  EXPECT_EQ(s.opened(), expected);
  EXPECT_EQ(visible_windows(s.display, "Tarnwick").size(), 1u) << "no window of the shell opened";
  EXPECT_EQ(s.text("visits"), "\"1\"") << "the page was never reloaded or replaced";
}

// Starts a download of `href` from the page's script, as a page's own link would.
bool download(const Session& s, const std::string& href) {
  return s.run("const a = document.createElement('a'); a.href = " + json_text(href) +
               "; document.body.append(a); a.click(); a.remove();");
}

TEST(ConsoleWebE2E, DownloadsLandWholeUnderSafeNamesAndNeverOverwrite) {
  // The bar's cancel button is found as a screen reader finds it.
  Session s(Session::Desk{.a11y = true});
  ASSERT_TRUE(s.ok());
  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_TRUE(s.page_shows("visits", "1")) << app.stderr_text();
  ASSERT_FALSE(fs::exists(s.downloads())) << "the folder is made by the first download";

  const auto expected = http_get(s.server_port, "/download/report.csv?mib=5");
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->size(), 5 * kMiB);
  for (const char* name : {"report.csv", "report (1).csv"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(s.click("download-link"));
    const auto file = s.downloads() / name;
    ASSERT_TRUE(eventually([&] { return fs::exists(file) && only_finished_files(s.downloads()); }))
        << ::testing::PrintToString(entries(s.downloads())) << app.stderr_text();
    EXPECT_TRUE(read_file(file) == *expected) << "the same bytes the server sent";
  }

  // Made by the page's script: a blob and a data address.
  ASSERT_TRUE(s.click("blob-download"));
  ASSERT_TRUE(s.click("data-download"));
  EXPECT_TRUE(eventually([&] {
    return fs::exists(s.downloads() / "notes.txt") && fs::exists(s.downloads() / "hello.txt");
  }));
  EXPECT_EQ(read_file(s.downloads() / "notes.txt"), "这是页面脚本生成的文件。\n");
  EXPECT_EQ(read_file(s.downloads() / "hello.txt"), "hello from a data address\n");

  // Hostile names the server suggests land inside the folder under safe ones.
  const std::pair<const char*, const char*> hostile[] = {
      {"..%2F..%2Fescaped", "escaped"},
      {".bashrc", "bashrc"},
      {"%0Abell%07.txt", "bell.txt"},
      {"", "x"},  // the engine falls back to the address's last segment
  };
  for (const auto& [suggested, safe] : hostile) {
    SCOPED_TRACE(suggested);
    ASSERT_TRUE(download(s, std::string("/download/x?mib=1&name=") + suggested));
    EXPECT_TRUE(eventually([&] {
      return fs::exists(s.downloads() / safe) && only_finished_files(s.downloads());
    })) << ::testing::PrintToString(entries(s.downloads()));
  }
  EXPECT_FALSE(fs::exists(s.home.parent_path() / "escaped"));
  EXPECT_FALSE(fs::exists(s.home / ".bashrc"));
  EXPECT_EQ(entries(s.downloads()),
            (std::set<std::string>{"report.csv", "report (1).csv", "notes.txt", "hello.txt",
                                   "escaped", "bashrc", "bell.txt", "x"}));

  // Cancelled from the bar while the server holds it half-way: nothing of it
  // stays, under any name.
  const StandIn stand_in{s.data_root()};
  ASSERT_TRUE(download(s, "/download/slow.bin?mib=8&hold=cancel"));
  ASSERT_TRUE(stand_in.holding("cancel"));
  ASSERT_TRUE(eventually([&] { return !only_finished_files(s.downloads()); }));
  const auto cancel = s.a11y->find("Tarnwick", "push button", "取消");
  ASSERT_TRUE(cancel) << "no cancel button in the bar";
  ASSERT_TRUE(s.press(*cancel));
  EXPECT_TRUE(eventually([&] { return only_finished_files(s.downloads()); }))
      << ::testing::PrintToString(entries(s.downloads()));
  EXPECT_FALSE(fs::exists(s.downloads() / "slow.bin"));
  EXPECT_TRUE(eventually([&] { return s.notified("下载已取消"); }));
  stand_in.release("cancel");
  EXPECT_TRUE(s.notified("下载完成")) << "each finished download is announced";
  EXPECT_TRUE(s.notified("report (1).csv 已保存到 " + s.downloads().string()));

  // A downloads folder that cannot be made: told, and the console stays as it was.
  fs::remove_all(s.downloads());
  std::ofstream(s.downloads()) << "a file where the folder should be";
  ASSERT_TRUE(s.click("download-link"));
  EXPECT_TRUE(eventually([&] {
    return app.stderr_text().find("下载失败：report.csv：创建下载文件夹") != std::string::npos;
  })) << app.stderr_text();
  EXPECT_TRUE(eventually([&] { return s.notified("下载失败"); }));
  EXPECT_EQ(s.text("visits"), "\"1\"");
}

// A download still running when its window goes is cancelled with it: no
// partial file stays behind and the user is told (the shell lives on in the tray).
TEST(ConsoleWebE2E, ClosingTheConsoleDuringADownloadLeavesNothingBehind) {
  Session s;
  ASSERT_TRUE(s.ok());
  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_TRUE(s.page_shows("visits", "1")) << app.stderr_text();
  const StandIn stand_in{s.data_root()};
  ASSERT_TRUE(download(s, "/download/slow.bin?mib=8&hold=close"));
  ASSERT_TRUE(stand_in.holding("close"));
  ASSERT_TRUE(eventually([&] { return !only_finished_files(s.downloads()); }));

  ASSERT_TRUE(close_window(s.display, s.console_window()));
  EXPECT_TRUE(eventually([&] { return only_finished_files(s.downloads()); }))
      << ::testing::PrintToString(entries(s.downloads()));
  EXPECT_FALSE(fs::exists(s.downloads() / "slow.bin"));
  EXPECT_TRUE(eventually([&] { return s.notified("下载已取消"); }));
  // The server sends the rest, or finds the connection gone: whatever it
  // sent, the engine wrote nothing of it.
  stand_in.release("close");
  ASSERT_TRUE(eventually([&] { return !stand_in.marks("ended:close").empty(); }));
  EXPECT_TRUE(only_finished_files(s.downloads()));
  EXPECT_FALSE(fs::exists(s.downloads() / "slow.bin"));
  EXPECT_TRUE(app.running()) << "close-to-tray keeps the shell";
}

// Both ends a user's session sees: 退出 in the tray, and a termination signal
// (a logout or a shutdown) right after the login.
class ConsoleStorage : public ::testing::TestWithParam<bool> {};

TEST_P(ConsoleStorage, CookiesAndLocalStorageSurviveTheEndOfTheShell) {
  const bool by_signal = GetParam();
  Session s;
  ASSERT_TRUE(s.ok());
  std::string token;
  {
    AppRun app(s.display, s.tmp.path() / "work1", s.options());
    ASSERT_TRUE(s.page_shows("visits", "1")) << app.stderr_text();
    ASSERT_TRUE(s.click("login-link"));
    ASSERT_TRUE(s.page_shows("login-state", "已登录")) << "the server's redirect stays";
    ASSERT_TRUE(s.page_shows("visits", "2")) << "the page after the login is a second visit";
    auto cookie = s.page().string("document.cookie");
    ASSERT_TRUE(cookie);
    token = *cookie;
    ASSERT_NE(token.find("tarnwick_demo_login="), std::string::npos) << token;

    if (by_signal) {
      app.send_signal(SIGTERM);
    } else {
      auto item = s.host->wait_item();
      ASSERT_TRUE(item);
      ASSERT_TRUE(s.host->click(*item, "退出"));
    }
    auto status = app.wait_exit();
    ASSERT_TRUE(status) << "the shell did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_wait_status(*status);
  }
  const auto data_root = s.home / ".local/share/dev.tarnwick.desktop";
  struct stat st;
  ASSERT_EQ(::stat((data_root / "desktop-webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_directory(s.home / ".cache/dev.tarnwick.desktop/desktop-webview"));

  AppRun again(s.display, s.tmp.path() / "work2", s.options());
  EXPECT_TRUE(s.page_shows("visits", "3")) << s.text("visits").value_or("no page") << "\n"
                                           << again.stderr_text();
  EXPECT_TRUE(s.page_shows("login-state", "已登录"));
  EXPECT_EQ(s.eval("document.cookie"), json_text(token));
}

INSTANTIATE_TEST_SUITE_P(Ends, ConsoleStorage, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "TerminationSignal" : "QuitFromTheTray";
                         });

TEST(ConsoleWebE2E, AKilledRendererIsReloadedAndAfterThreeTheWindowExplains) {
  Session s;
  ASSERT_TRUE(s.ok());
  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_TRUE(s.page_shows("visits", "1")) << app.stderr_text();
  auto page_loads = [&] {
    int n = 0;
    for (const auto& request : console_requests(app.data_root())) n += request == "GET /";
    return n;
  };

  for (int end = 1; end <= 2; ++end) {
    SCOPED_TRACE(end);
    const int before = page_loads();
    const auto renderers = renderers_of(app.pid());
    ASSERT_FALSE(renderers.empty());
    for (pid_t pid : renderers) ::kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return page_loads() > before; }))
        << "the console asks for its page again";
    EXPECT_TRUE(s.page_shows("visits", std::to_string(end + 1))) << "and shows it";
  }

  // The third end within the minute: no more reloading, the window says why
  // (the line is that decision, in place of a reload).
  const int before = page_loads();
  for (pid_t pid : renderers_of(app.pid())) ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually(
      [&] { return app.stderr_text().find("已停止自动重新加载") != std::string::npos; }));
  EXPECT_EQ(page_loads(), before);

  // Asking for the console again (a second launch) brings the page back.
  ASSERT_TRUE(app.run_second({}));
  EXPECT_TRUE(eventually([&] { return page_loads() > before; }));
  EXPECT_TRUE(s.page_shows("visits", "4"));
}

TEST(ConsoleWebE2E, StorageThatCannotBeOpenedLeavesAWorkingConsole) {
  Session s;
  ASSERT_TRUE(s.ok());
  const auto data_root = s.home / ".local/share/dev.tarnwick.desktop";
  fs::create_directories(data_root);
  std::ofstream(data_root / "desktop-webview") << "a file where the folder should be";

  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_TRUE(s.page_shows("visits", "1")) << app.stderr_text();
  EXPECT_NE(app.stderr_text().find("控制台存储不可用"), std::string::npos) << app.stderr_text();
  ASSERT_TRUE(s.click("other-origin-window")) << "the console works";
  EXPECT_TRUE(eventually([&] { return s.opened().size() == 1; }));
}

// Whatever the user (or anyone with their rights) put in the storage folders
// is neither written through nor waited on.
TEST(ConsoleWebE2E, WhateverStandsInTheStorageFoldersNeitherHangsTheShellNorIsWrittenThrough) {
  enum class Plant { LinkInDataRoot, LinkInCache, FifoInDataRoot, FolderIsALink };
  const std::pair<Plant, const char*> cases[] = {
      {Plant::LinkInDataRoot, "a link at the write test's name in the data root"},
      {Plant::LinkInCache, "a link at the write test's name in the cache folder"},
      {Plant::FifoInDataRoot, "a FIFO at the write test's name"},
      {Plant::FolderIsALink, "a storage folder that is a link"},
  };
  for (const auto& [plant, what] : cases) {
    SCOPED_TRACE(what);
    Session s;
    ASSERT_TRUE(s.ok());
    const auto storage = s.data_root() / "desktop-webview";
    const auto cache = s.home / ".cache/dev.tarnwick.desktop/desktop-webview";
    const auto victim = s.home / "victim";
    const auto elsewhere = s.home / "elsewhere";
    std::ofstream(victim) << "precious";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fs::create_directories(storage.parent_path());
    switch (plant) {
      case Plant::LinkInDataRoot:
        fs::create_directories(storage);
        fs::create_symlink(victim, storage / ".write-probe");
        break;
      case Plant::LinkInCache:
        fs::create_directories(cache);
        fs::create_symlink(victim, cache / ".write-probe");
        break;
      case Plant::FifoInDataRoot:
        fs::create_directories(storage);
        ASSERT_EQ(::mkfifo((storage / ".write-probe").c_str(), 0600), 0);
        break;
      case Plant::FolderIsALink:
        fs::create_symlink(elsewhere, storage);
        break;
    }

    AppRun app(s.display, s.tmp.path() / "work", s.options());
    ASSERT_TRUE(s.page_shows("visits", "1")) << app.stderr_text();
    EXPECT_TRUE(app.run_second({})) << "a second launch is answered";
    EXPECT_TRUE(read_file(victim) == "precious") << "the link's target was written through";
    struct stat st;
    ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    const bool refused = app.stderr_text().find("控制台存储不可用") != std::string::npos;
    EXPECT_EQ(refused, plant == Plant::FolderIsALink) << app.stderr_text();
  }
}

}  // namespace
}  // namespace tarnwick::testing
