// The real TarnwickApp telling the user things while its window may be
// hidden: ended downloads and links the browser did not take, through a
// notification service of the tests' own on a private session bus (or none),
// beside a tray host, with a stand-in xdg-open first on PATH.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/console_session.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kIdentifier[] = "dev.tarnwick.desktop";

using Desk = ConsoleSession::Desk;
using Notifications = Desk::Notifications;

// A click on the page's download link, as a link the page follows.
bool download(const ConsoleSession& s) {
  return s.run("document.getElementById('download-link').click()");
}

std::vector<json> parsed(const std::vector<std::string>& lines) {
  std::vector<json> out;
  for (const auto& line : lines) out.push_back(json::parse(line));
  return out;
}

// Downloads that end are told once each, as the shell's own notification:
// its name and desktop entry, and its icon by name once the icon theme has
// it, else the image itself. The tray icon never changes for them.
class DownloadNotes : public ::testing::TestWithParam<bool> {};

TEST_P(DownloadNotes, OneNotifyPerFinishedDownloadWithTheShellsNameAndIcon) {
  const bool icon_installed = GetParam();
  ConsoleSession s;
  ASSERT_TRUE(s.ok());
  NotificationService& service = *s.notifications;
  if (icon_installed) {
    const auto dir = s.home / ".local/share/icons/hicolor/48x48/apps";
    fs::create_directories(dir);
    fs::copy_file(fs::path(TARNWICK_SOURCE_DIR) / "icons/48x48.png",
                  dir / (std::string(kIdentifier) + ".png"));
  }
  AppRun app(s.display, s.tmp.path() / "work", s.options());

  // One after another: a note too many for one would come before the next's.
  const std::string saved_to = " 已保存到 " + s.downloads().string();
  const std::string bodies[] = {"report.csv" + saved_to, "report (1).csv" + saved_to,
                                "report (2).csv" + saved_to};
  for (const auto& body : bodies) {
    ASSERT_TRUE(download(s)) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return s.notified(body); })) << body;
  }
  const auto notes = parsed(service.received(0, 0ms));
  ASSERT_EQ(notes.size(), 3u) << ::testing::PrintToString(service.received(0, 0ms));

  for (std::size_t i = 0; i < notes.size(); ++i) {
    const json& note = notes[i];
    SCOPED_TRACE(note.dump());
    EXPECT_EQ(note["app_name"], "Tarnwick");
    EXPECT_EQ(note["summary"], "下载完成");
    EXPECT_EQ(note["body"], bodies[i]);
    EXPECT_EQ(note["hints"]["desktop-entry"], kIdentifier);
    EXPECT_EQ(note["hints"]["urgency"], 1);
    if (icon_installed) {
      EXPECT_EQ(note["app_icon"], kIdentifier);
      EXPECT_FALSE(note["hints"].contains("image-data"));
    } else {
      EXPECT_EQ(note["app_icon"], "");
      EXPECT_EQ(note["hints"]["image-data"], (json{{"width", 64},
                                                   {"height", 64},
                                                   {"rowstride", 256},
                                                   {"has_alpha", true},
                                                   {"bits_per_sample", 8},
                                                   {"channels", 4},
                                                   {"bytes", 64 * 64 * 4}}));
    }
  }
  EXPECT_EQ(s.tray_status(), "Active") << "the tray icon changed for a notification";
}

INSTANTIATE_TEST_SUITE_P(Icon, DownloadNotes, ::testing::Values(false, true), [](const auto& info) {
  return info.param ? "Installed" : "NotInstalled";
});

// A service that answers with an error, and then none at all: the tray's
// own message would be a call of that same service, so the note is left to
// the shell's standard error instead, as on a desktop without a tray, and
// the shell goes on (the next download is told the same way).
TEST(NotificationsE2E, ARefusingOrVanishedServiceIsNotStoodInForByTheTray) {
  ConsoleSession s(Desk{.notifications = Notifications::Refused});
  ASSERT_TRUE(s.ok());
  auto& service = s.notifications;
  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_EQ(s.tray_status(), "Active");
  const auto told = [&](const std::string& name) {
    return app.stderr_text().find("下载完成：" + name) != std::string::npos;
  };

  ASSERT_TRUE(download(s)) << app.stderr_text();
  ASSERT_TRUE(eventually([&] { return fs::exists(s.downloads() / "report.csv"); }));
  EXPECT_TRUE(eventually([&] { return told("report.csv"); })) << app.stderr_text();
  const auto sent = parsed(service->received(1, patience()));
  ASSERT_EQ(sent.size(), 1u) << "the shell's own, and only that";
  EXPECT_EQ(sent.front()["hints"]["desktop-entry"], kIdentifier);
  EXPECT_EQ(s.tray_status(), "Active") << "the tray's message stood in";

  service.reset();
  ASSERT_TRUE(download(s));
  ASSERT_TRUE(eventually([&] { return fs::exists(s.downloads() / "report (1).csv"); }));
  EXPECT_TRUE(eventually([&] { return told("report (1).csv"); })) << app.stderr_text();
  EXPECT_EQ(s.tray_status(), "Active") << "the tray's message stood in";
}

// An opener that fails (exit status 3, after talking on both its outputs):
// within 5 s the user is told, in a notification that names the address to
// copy (escaped, for a service that reads markup) and stays until dismissed.
// What the opener said never reaches the shell's standard error.
TEST(NotificationsE2E, AFailedBrowserHandOffIsToldWithTheAddress) {
  ConsoleSession s(
      Desk{.opener = "echo 'opener noise on stdout'; echo 'opener noise on stderr' >&2; exit 3"});
  ASSERT_TRUE(s.ok());
  NotificationService& service = *s.notifications;
  AppRun app(s.display, s.tmp.path() / "work", s.options());

  const std::string address = "https://example.org/?a=1&b=2";
  ASSERT_TRUE(s.page().loaded());
  ASSERT_TRUE(
      s.run("const a = document.createElement('a'); a.id = 'handoff'; "
            "a.textContent = 'handoff'; a.href = '" +
            address + "'; document.body.prepend(a);"));
  ASSERT_TRUE(s.click("handoff"));
  const auto clicked = std::chrono::steady_clock::now();
  const auto notes = parsed(service.received(1, 5s));
  ASSERT_EQ(notes.size(), 1u) << "nothing told within 5 s\n" << app.stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 5s);
  const json& note = notes.front();
  EXPECT_EQ(note["app_name"], "Tarnwick");
  EXPECT_EQ(note["summary"], "链接没有在浏览器中打开");
  EXPECT_EQ(note["body"],
            "请复制这个地址，在浏览器中打开：\nhttps://example.org/?a=1&amp;b=2\n"
            "（xdg-open 结束：exit status: 3）");
  EXPECT_EQ(note["expire_timeout"], 0) << "gone before the address could be copied";
  EXPECT_EQ(note["hints"]["desktop-entry"], kIdentifier);

  EXPECT_EQ(read_lines(s.opened_log), std::vector<std::string>{address}) << "handed out once";
  const std::string err = app.stderr_text();
  EXPECT_EQ(err.find("opener noise"), std::string::npos) << err;
  EXPECT_NE(err.find(address), std::string::npos) << "the shell's own line names it\n" << err;
}

// The same failure on a desktop with neither a notification service nor a
// tray: a notice window tells it.
TEST(NotificationsE2E, WithoutServiceOrTrayAFailedHandOffOpensANotice) {
  ConsoleSession s(Desk{.tray = false, .notifications = Notifications::None, .opener = "exit 3"});
  ASSERT_TRUE(s.ok());
  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_TRUE(s.click("other-origin-link"));
  const auto text = [&](const char* id) { return Page{s.debug_port, "index.html"}.text(id); };
  EXPECT_TRUE(eventually([&] { return text("status") == json_text("链接没有在浏览器中打开"); }))
      << app.stderr_text();
  EXPECT_EQ(text("hint"), json("请复制这个地址，在浏览器中打开：\nhttps://example.org/\n"
                               "（xdg-open 结束：exit status: 3）")
                              .dump());
  EXPECT_EQ(visible_windows(s.display, "Tarnwick").size(), 2u) << "the console and the notice";
}

// A tray (a StatusNotifier host) but no notification service: a failed
// hand-off opens the notice window, as without a tray. A service that comes
// later is used, and once it goes the notice window is used again.
TEST(NotificationsE2E, WithATrayButNoServiceAFailedHandOffOpensANotice) {
  ConsoleSession s(Desk{.notifications = Notifications::None, .opener = "exit 3"});
  ASSERT_TRUE(s.ok());
  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_EQ(s.tray_status(), "Active");
  const Page notice{s.debug_port, "index.html"};
  const auto notice_says = [&](const std::string& address) {
    return eventually([&] {
      return notice.text("status") == json_text("链接没有在浏览器中打开") &&
             notice.text("hint") == json_text("请复制这个地址，在浏览器中打开：\n" + address +
                                              "\n（xdg-open 结束：exit status: 3）");
    });
  };

  ASSERT_TRUE(s.page().loaded());
  const std::string console = s.console_window();
  ASSERT_FALSE(console.empty());
  ASSERT_TRUE(s.click("other-origin-link"));
  EXPECT_TRUE(notice_says("https://example.org/")) << app.stderr_text();
  EXPECT_EQ(s.tray_status(), "Active") << "told through the tray's message";
  // The notice closed again, so that the console is the one window to click in.
  std::vector<std::string> shown;
  ASSERT_TRUE(eventually([&] {
    return (shown = visible_windows(s.display, "Tarnwick")).size() == 2;
  })) << "the console and the notice";
  for (const auto& window : shown) {
    if (window != console) {
      ASSERT_TRUE(close_window(s.display, window));
    }
  }
  ASSERT_FALSE(s.console_window().empty());

  // A service appears: the next failure is a notification, not a notice.
  {
    NotificationService service(s.bus, s.tmp.path() / "later.jsonl");
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(s.click("other-origin-link"));
    const auto notes = parsed(service.received(1, patience()));
    ASSERT_EQ(notes.size(), 1u) << app.stderr_text();
    EXPECT_EQ(notes.front()["summary"], "链接没有在浏览器中打开");
  }
  // And goes again.
  const std::string address = "https://example.org/gone";
  ASSERT_TRUE(
      s.run("const a = document.createElement('a'); a.id = 'gone'; a.textContent = 'gone'; "
            "a.href = '" +
            address + "'; document.body.prepend(a);"));
  ASSERT_TRUE(s.click("gone"));
  EXPECT_TRUE(notice_says(address)) << app.stderr_text();
}

// An opener that never ends (a browser it runs itself): the shell goes on as
// before, and reaps it once it does end.
TEST(NotificationsE2E, AnOpenerThatHangsIsNotWaitedFor) {
  ConsoleSession s(Desk{.opener = "exec sleep 600"});
  ASSERT_TRUE(s.ok());
  NotificationService& service = *s.notifications;
  AppRun app(s.display, s.tmp.path() / "work", s.options());

  ASSERT_TRUE(s.click("other-origin-link"));
  ASSERT_TRUE(eventually([&] { return !read_file(s.opener_pid).empty(); }));
  const pid_t opener = std::stoi(read_file(s.opener_pid));
  ASSERT_TRUE(process_alive(opener));

  // Still answering: the page, the tray, and the next download's note.
  ASSERT_TRUE(download(s));
  ASSERT_TRUE(eventually([&] { return fs::exists(s.downloads() / "report.csv"); }));
  const auto notes = parsed(service.received(1, patience()));
  ASSERT_EQ(notes.size(), 1u) << app.stderr_text();
  EXPECT_EQ(notes.front()["summary"], "下载完成");
  EXPECT_EQ(s.tray_status(), "Active");
  EXPECT_TRUE(process_alive(opener)) << "the shell ended its opener";

  ::kill(opener, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(opener)); }))
      << "the ended opener is left a zombie";
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace tarnwick::testing
