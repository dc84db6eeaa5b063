// The real TarnwickApp and the files around it that it does not fully
// control: a login entry someone else edited or the desktop switched off, a
// data root where a save cannot land, an autostart directory that is a file,
// and things that are not regular files standing at the names of its own files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path login_entry(const fs::path& home) {
  return home / ".config" / "autostart" / "dev.tarnwick.desktop.desktop";
}

fs::path data_root_of(const fs::path& home) {
  return home / ".local" / "share" / "dev.tarnwick.desktop";
}

// The status file once start-up has written it, parsed; discarded until then.
nlohmann::json status_when_written(const fs::path& root) {
  nlohmann::json report = nlohmann::json::value_t::discarded;
  eventually([&] {
    report = nlohmann::json::parse(read_file(root / "desktop.status.json"), nullptr, false);
    return report.is_object();
  });
  return report;
}

// The mark of the tray entry with that label once it equals `wanted`; the
// last mark read otherwise (-2 when the entry never showed).
int mark_when(DesktopSession& desktop, const TrayItem& item, const std::string& label, int wanted) {
  int mark = -2;
  desktop.menu_when(item, [&](const std::vector<TrayEntry>& menu) {
    auto entry = find_entry(menu, label);
    if (entry) mark = entry->toggle_state;
    return entry && entry->toggle_state == wanted;
  });
  return mark;
}

TEST(DesktopFilesE2E, AnOutdatedEntryOfOursGoesWhenTheSwitchIsOff) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir tmp;
  const auto home = home_with_prefs(tmp.path(), /*autostart=*/false, true);
  // An older copy's entry, with a line a desktop's startup tool added.
  fs::create_directories(login_entry(home).parent_path());
  std::ofstream(login_entry(home)) << "[Desktop Entry]\nType=Application\nName=Tarnwick\n"
                                      "Exec=\"/opt/old/TarnwickApp\" --hidden\n"
                                      "X-GNOME-Autostart-enabled=true\n"
                                      "X-GNOME-Autostart-Delay=10\n";
  AppOptions options;
  options.env["HOME"] = home.string();
  options.args = {"--hidden"};
  options.server_script = "listen;wait";
  AppRun app(display, tmp.path() / "work", options);

  const auto report = status_when_written(app.data_root());
  ASSERT_TRUE(report.is_object()) << app.stderr_text();
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["applied"]["autostart"], false);
  EXPECT_FALSE(fs::exists(login_entry(home))) << "login would still start the shell";

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

// The desktop's startup settings switch our entry off by marking it (Xfce
// and others append Hidden=true, GNOME sets its own key to false): at the
// next start that is the user's choice. The entry stays as marked, the switch
// reads off everywhere, and switching it on in the tray rewrites the entry
// without the mark.
TEST(DesktopFilesE2E, AnEntryTheDesktopSwitchedOffStaysOffAfterARestart) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> mark;
  };
  const Case cases[] = {
      {"Hidden=true appended", [](const std::string& entry) { return entry + "Hidden=true\n"; }},
      {"GNOME's key set to false",
       [](const std::string& entry) {
         std::string marked = entry;
         const std::string on = "X-GNOME-Autostart-enabled=true";
         marked.replace(marked.find(on), on.size(), "X-GNOME-Autostart-enabled=false");
         return marked;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto home = home_with_prefs(tmp.path(), /*autostart=*/true, true);
    const auto at_login = [&](const DesktopSession& session) {
      auto options = session.options();
      options.env["HOME"] = home.string();
      options.args = {"--hidden"};
      options.server_script = "listen;wait";
      return options;
    };
    std::string written;
    {
      DesktopSession first;
      ASSERT_TRUE(first.ok());
      AppRun app(first.display, tmp.path() / "first", at_login(first));
      ASSERT_TRUE(status_when_written(app.data_root()).is_object()) << app.stderr_text();
      written = read_file(login_entry(home));
      ASSERT_NE(written.find("X-GNOME-Autostart-enabled=true"), std::string::npos) << written;
      app.send_signal(SIGTERM);
      ASSERT_TRUE(app.wait_exit());
    }
    const std::string marked = c.mark(written);
    std::ofstream(login_entry(home), std::ios::trunc) << marked;
    fs::remove(data_root_of(home) / "desktop.status.json");

    DesktopSession desktop;
    ASSERT_TRUE(desktop.ok());
    AppRun app(desktop.display, tmp.path() / "second", at_login(desktop));
    const auto root = app.data_root();
    const auto report = status_when_written(root);
    ASSERT_TRUE(report.is_object()) << app.stderr_text();
    EXPECT_EQ(report["ok"], true) << report.dump();
    EXPECT_EQ(report["applied"]["autostart"], false) << report.dump();
    EXPECT_EQ(read_file(login_entry(home)), marked) << "the desktop's mark was undone";
    EXPECT_NE(read_file(root / "desktop.toml").find("autostart = false"), std::string::npos)
        << read_file(root / "desktop.toml");
    auto item = desktop.host.wait_item();
    ASSERT_TRUE(item) << app.stderr_text();
    EXPECT_EQ(mark_when(desktop, *item, "开机自启动", 0), 0);

    ASSERT_TRUE(desktop.host.click(*item, "开机自启动"));
    EXPECT_EQ(mark_when(desktop, *item, "开机自启动", 1), 1);
    EXPECT_TRUE(eventually([&] { return read_file(login_entry(home)) == written; }))
        << "switched on, the entry is not rewritten without the mark:\n"
        << read_file(login_entry(home));
    EXPECT_TRUE(eventually([&] {
      return read_file(root / "desktop.toml").find("autostart = true") != std::string::npos;
    }));

    app.send_signal(SIGTERM);
    ASSERT_TRUE(app.wait_exit());
  }
}

// The first start, where desktop.toml cannot be written: the failed saves
// are logged, and launch at login still takes its default, on: the entry is
// written and the tray shows the switch ticked.
TEST(DesktopFilesE2E, AnUnwritablePreferencesFileAtTheFirstStartLeavesLaunchAtLoginOn) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  const auto home = tmp.path() / "home";
  // A directory where desktop.toml's temporary file must go: no save lands.
  fs::create_directories(data_root_of(home) / "desktop.toml.tmp");
  auto options = desktop.options();
  options.env["HOME"] = home.string();
  options.args = {"--hidden"};
  options.server_script = "listen;wait";
  AppRun app(desktop.display, tmp.path() / "work", options);
  const auto root = app.data_root();

  const auto report = status_when_written(root);
  ASSERT_TRUE(report.is_object()) << app.stderr_text();
  EXPECT_EQ(report["ok"], false) << report.dump();
  EXPECT_EQ(report["applied"]["autostart"], true) << report.dump();
  EXPECT_TRUE(fs::is_regular_file(login_entry(home))) << "no login entry was written";
  EXPECT_FALSE(fs::exists(root / "desktop.toml"));

  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << app.stderr_text();
  EXPECT_EQ(mark_when(desktop, *item, "开机自启动", 1), 1);

  const std::string why =
      "写入 " + (root / "desktop.toml.tmp").string() + " 失败：" + std::strerror(EISDIR);
  const std::string log = read_file(root / "desktop.log");
  EXPECT_NE(log.find("] 写入桌面偏好失败：" + why + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] 无法写入桌面偏好：" + why + "\n"), std::string::npos) << log;

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

TEST(DesktopFilesE2E, CloseToTrayChangesWhileTheLoginEntryCannotBeWritten) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  const auto options = desktop.hidden_without_login_entry(tmp.path(), /*autostart=*/true,
                                                          /*close_to_tray=*/true);
  AppRun app(desktop.display, tmp.path() / "work", options);
  const auto root = app.data_root();

  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << app.stderr_text();
  EXPECT_EQ(mark_when(desktop, *item, "开机自启动", 0), 0)
      << "nothing is registered, so the mark is off";

  ASSERT_TRUE(desktop.host.click(*item, "关闭窗口时最小化到托盘"));
  EXPECT_EQ(mark_when(desktop, *item, "关闭窗口时最小化到托盘", 0), 0);
  EXPECT_TRUE(eventually([&] {
    const auto text = read_file(root / "desktop.toml");
    return text.find("close_window_to_tray = false") != std::string::npos;
  })) << read_file(root / "desktop.toml");
  EXPECT_NE(read_file(root / "desktop.toml").find("autostart = true"), std::string::npos)
      << "the launch-at-login wish is kept for the next start";
  const auto report =
      nlohmann::json::parse(read_file(root / "desktop.status.json"), nullptr, false);
  EXPECT_EQ(report["ok"], true) << report.dump();
  // The switch was applied (the status file says so): a notice of its
  // failure would have been shown once the shell settled.
  ASSERT_TRUE(desktop.settled(*item));
  EXPECT_TRUE(visible_windows(desktop.display, "Tarnwick").empty()) << "a notice opened";

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

// Something other than a regular file at one of the shell's own names: the
// shell neither waits on it nor reads it endlessly, and comes up (server
// started, tray shown). Either would hold the start up for good: how fast it
// starts is the start-up benchmark's to say.
TEST(DesktopFilesE2E, WhatIsNotARegularFileAtAnOwnNameDoesNotHoldUpTheStart) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> plant;
  };
  const auto fifo = [](const char* file) {
    return [file](const fs::path& root) { ::mkfifo((root / file).c_str(), 0600); };
  };
  const Case cases[] = {
      {"FIFO at desktop.toml", fifo("desktop.toml")},
      {"FIFO at desktop.log", fifo("desktop.log")},
      {"FIFO at desktop.toml.tmp", fifo("desktop.toml.tmp")},
      {"FIFO at desktop.status.json.tmp", fifo("desktop.status.json.tmp")},
      {"desktop.toml linked to /dev/zero",
       [](const fs::path& root) { fs::create_symlink("/dev/zero", root / "desktop.toml"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopSession desktop;
    ASSERT_TRUE(desktop.ok());
    TempDir tmp;
    const auto home = tmp.path() / "home";
    fs::create_directories(data_root_of(home));
    c.plant(data_root_of(home));
    auto options = desktop.options();
    options.env["HOME"] = home.string();
    options.args = {"--hidden"};
    options.server_script = "listen;wait";

    AppRun app(desktop.display, tmp.path() / "work", options);
    EXPECT_TRUE(desktop.host.wait_item()) << "no tray\n" << app.stderr_text();
    EXPECT_TRUE(eventually([&] { return !server_pids(app.data_root()).empty(); })) << "no server";
    EXPECT_TRUE(app.running());

    app.send_signal(SIGTERM);
    EXPECT_TRUE(app.wait_exit());
  }
}

}  // namespace
}  // namespace tarnwick::testing
