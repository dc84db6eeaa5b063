// The real TarnwickApp on an X11 desktop without a system tray (no
// StatusNotifier host, no XEmbed tray, as GNOME without an extension): the
// console window offers the tray menu's entries itself, read and chosen
// through the accessibility bus as a screen reader does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/desktop_session.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

std::string quote(const std::string& text) { return "'" + text + "'"; }

// One entry of a window's menu bar.
struct MenuEntry {
  std::string menu, role, name, states;
  bool operator==(const MenuEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MenuEntry& e) {
  return out << e.menu << " / " << e.role << " / " << e.name << " / " << e.states;
}

// What tests/tools/a11y_menu.py reads of the shell's menu bars.
struct WindowMenus {
  const SessionBus& bus;

  std::string run(const std::string& args) const {
    return command_output("DBUS_SESSION_BUS_ADDRESS=" + quote(bus.address()) +
                          " /usr/bin/python3 " + quote(A11Y_MENU_PATH) + " Tarnwick " + args +
                          " 2>&1; echo \"exit=$?\"");
  }
  std::vector<MenuEntry> entries() const {
    std::vector<MenuEntry> out;
    std::istringstream lines(run("list"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> parts;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) parts.push_back(field);
      if (parts.size() == 4) out.push_back({parts[0], parts[1], parts[2], parts[3]});
    }
    return out;
  }
  bool choose(const std::string& name) const {
    return run("choose " + quote(name)).find("exit=0") != std::string::npos;
  }
};

std::vector<std::string> entry_names(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (e.role != "separator" && e.role != "menu") out.push_back(e.name);
  }
  return out;
}

std::string states_of(const std::vector<MenuEntry>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.name == name) return e.states;
  }
  return "(none)";
}

struct Desk {
  XDisplay display;
  SessionBus bus;
  std::optional<TrayHost> host;
  TempDir tmp;
  AccessibilityBus a11y{bus, tmp.path() / "a11y-runtime"};
  int port = free_port();
  fs::path home = tmp.path() / "home";

  explicit Desk(bool tray) {
    if (tray) host.emplace(bus);
    fs::create_directories(home);
  }
  bool ok() const { return display.ok() && bus.ok() && a11y.ok() && (!host || host->ok()); }
  AppOptions options() const {
    AppOptions o;
    o.server_script = "listen;wait";
    o.env["HOME"] = home.string();
    o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    o.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    o.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port);
    return o;
  }
  bool console_loaded() const {
    return wait_until(
        [&] {
          return page_eval(port, "127.0.0.1", "document.readyState") == json("complete").dump();
        },
        60s);
  }
  fs::path login_entry() const {
    return home / ".config" / "autostart" / "dev.tarnwick.desktop.desktop";
  }
};

// Every entry of the tray menu, in its order, with its texts and marks, under
// the window's own menu "Tarnwick"; choosing 开机自启动 there turns launch at
// login off (the login entry goes) and the mark follows, in the tray's
// entry too (they are one). The X11 class of the window is what the
// desktop entry names.
TEST(WindowMenuE2E, WithoutATrayTheConsoleOffersEveryTrayEntry) {
  Desk desk(/*tray=*/false);
  ASSERT_TRUE(desk.ok());
  AppRun app(desk.display, desk.tmp.path() / "work", desk.options());
  ASSERT_TRUE(desk.console_loaded()) << app.stderr_text();
  ASSERT_TRUE(wait_until([&] { return fs::exists(desk.login_entry()); }, 20s))
      << "launch at login is on by default";

  const WindowMenus menus{desk.bus};
  std::vector<MenuEntry> entries;
  ASSERT_TRUE(wait_until(
      [&] {
        entries = menus.entries();
        return states_of(entries, "开机自启动") == "enabled checked";
      },
      30s))
      << ::testing::PrintToString(entries);
  const auto names = entry_names(entries);
  ASSERT_EQ(names.size(), 7u) << ::testing::PrintToString(entries);
  EXPECT_TRUE(names[0].starts_with("状态：")) << names[0];
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
            (std::vector<std::string>{"打开控制台", "以管理员自动登录", "重启 Tarnwick",
                                      "开机自启动", "关闭窗口时最小化到托盘", "退出"}));
  for (const auto& e : entries) {
    if (e.role != "menu" && e.role != "separator") {
      EXPECT_EQ(e.menu, "Tarnwick") << e;
    }
  }
  EXPECT_EQ(states_of(entries, names[0]), "disabled") << "the status reads as a label";
  EXPECT_EQ(states_of(entries, "关闭窗口时最小化到托盘"), "enabled checked");
  EXPECT_EQ(states_of(entries, "退出"), "enabled");

  ASSERT_TRUE(menus.choose("开机自启动")) << menus.run("choose 开机自启动");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(desk.login_entry()); }, 20s))
      << "the login entry stayed\n"
      << app.stderr_text();
  EXPECT_TRUE(
      wait_until([&] { return states_of(menus.entries(), "开机自启动") == "enabled"; }, 20s))
      << ::testing::PrintToString(menus.entries());
  EXPECT_NE(read_file(app.data_root() / "desktop.toml").find("autostart = false"),
            std::string::npos)
      << read_file(app.data_root() / "desktop.toml");

  // The class Qt gives the window, as the packaged desktop entry names it.
  const auto windows = visible_windows(desk.display, "Tarnwick");
  ASSERT_EQ(windows.size(), 1u);
  const std::string wm_class = command_output("DISPLAY=" + desk.display.name() + " xprop -id " +
                                              windows.front() + " WM_CLASS");
  const std::string entry =
      read_file(fs::path(TARNWICK_SOURCE_DIR) / "packaging/linux/dev.tarnwick.desktop.desktop");
  EXPECT_NE(entry.find("\nStartupWMClass=Tarnwick\n"), std::string::npos) << entry;
  EXPECT_NE(wm_class.find(", \"Tarnwick\""), std::string::npos) << wm_class;
}

// With a tray the menu is the tray's alone: the window shows none of its own.
// When the tray goes (its panel ended) the window offers the entries; when a
// panel comes back the icon is in it again, with the marks the window's menu
// left, and the window's menu goes.
TEST(WindowMenuE2E, TheWindowsMenuFollowsTheTray) {
  Desk desk(/*tray=*/true);
  ASSERT_TRUE(desk.ok());
  AppRun app(desk.display, desk.tmp.path() / "work", desk.options());
  ASSERT_TRUE(desk.console_loaded()) << app.stderr_text();
  ASSERT_TRUE(desk.host->wait_item(30s));
  const WindowMenus menus{desk.bus};
  // The accessibility tree has the window once the console shows.
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& object : desk.a11y.objects("Tarnwick")) {
          if (object.role == "frame") return true;
        }
        return false;
      },
      30s));
  EXPECT_EQ(entry_names(menus.entries()), std::vector<std::string>{});

  desk.host.reset();
  EXPECT_TRUE(wait_until([&] { return entry_names(menus.entries()).size() == 7; }, 20s))
      << "no menu of the window's own once the tray went\n"
      << ::testing::PrintToString(menus.entries());
  ASSERT_TRUE(menus.choose("关闭窗口时最小化到托盘"));
  ASSERT_TRUE(wait_until(
      [&] { return states_of(menus.entries(), "关闭窗口时最小化到托盘") == "enabled"; }, 20s));

  desk.host.emplace(desk.bus);
  ASSERT_TRUE(desk.host->ok());
  const auto item = desk.host->wait_item(30s);
  ASSERT_TRUE(item) << "the icon did not come back to the panel";
  std::optional<TrayEntry> close_to_tray;
  EXPECT_TRUE(wait_until(
      [&] {
        const auto menu = desk.host->menu(*item);
        if (menu) close_to_tray = find_entry(*menu, "关闭窗口时最小化到托盘");
        return close_to_tray && close_to_tray->toggle_state == 0;
      },
      20s))
      << "the tray's mark is not the window's";
  EXPECT_TRUE(wait_until([&] { return entry_names(menus.entries()).empty(); }, 20s))
      << ::testing::PrintToString(menus.entries());
}

}  // namespace
}  // namespace tarnwick::testing
