// The real TarnwickApp on Qt's Wayland platform, under a headless compositor
// from Debian's packages run as an ordinary user: weston (which draws a
// panel and places windows itself) and sway (whose tree tells focus and app
// ids). What the compositor reports is what is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"
#include "support/wayland_session.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kAppId[] = "dev.tarnwick.desktop";

// Once the console's page has loaded: the one window titled "Tarnwick".
std::optional<Toplevel> console_shown(const WaylandSession& s) {
  const bool loaded = wait_until(
      [&] {
        return page_eval(s.port, "127.0.0.1", "document.readyState") == json("complete").dump();
      },
      60s);
  if (!loaded) return std::nullopt;
  std::vector<Toplevel> shown;
  // The splash goes once the console is there.
  wait_until([&] { return (shown = toplevels_titled(s.compositor, "Tarnwick")).size() == 1; }, 20s);
  if (shown.size() != 1) return std::nullopt;
  return shown.front();
}

std::string describe(const std::vector<Toplevel>& windows) {
  std::string out;
  for (const auto& t : windows) {
    out += t.app_id + " '" + t.title + "' " + std::to_string(t.width) + "x" +
           std::to_string(t.height) + "+" + std::to_string(t.x) + "+" + std::to_string(t.y) +
           (t.focused ? " focused" : "") + (t.urgent ? " urgent" : "") + "\n";
  }
  return out;
}

// Within the output and below weston's panel: the console (1280 x 840 asked
// for) opens maximized where that does not fit with room for panels, and at
// its own size, placed by the compositor, where it does. Either way the
// docks know it by the desktop entry's name.
struct Output {
  int width, height;
  bool maximized;
};

class ConsoleOnWeston : public ::testing::TestWithParam<Output> {};

TEST_P(ConsoleOnWeston, StaysInsideTheOutputUnderThePanel) {
  const Output output = GetParam();
  WaylandSession s(Compositor::Kind::Weston, output.width, output.height);
  ASSERT_TRUE(s.ok());
  TempDir tmp;
  auto options = s.options();
  options.server_script = "listen;wait";
  AppRun app(s.no_display, tmp.path() / "work", options);

  const auto console = console_shown(s);
  ASSERT_TRUE(console) << describe(s.compositor.toplevels()) << app.stderr_text();
  EXPECT_EQ(console->app_id, kAppId);
  EXPECT_TRUE(fs::exists(fs::path(TARNWICK_SOURCE_DIR) / "packaging/linux" /
                         (std::string(kAppId) + ".desktop")))
      << "no desktop entry named after the app id";

  const int panel = s.compositor.panel_height();
  if (output.maximized) {
    // The compositor's maximize can come a moment after the first frame.
    EXPECT_TRUE(wait_until(
        [&] {
          auto now = toplevels_titled(s.compositor, "Tarnwick");
          return now.size() == 1 && now[0].x == 0 && now[0].y == panel &&
                 now[0].width == output.width && now[0].height == output.height - panel;
        },
        20s))
        << describe(s.compositor.toplevels());
  } else {
    EXPECT_GE(console->x, 0);
    EXPECT_GE(console->y, panel);
    EXPECT_LE(console->x + console->width, output.width);
    EXPECT_LE(console->y + console->height, output.height);
    EXPECT_GE(console->width, 1280) << "smaller than it asked for";
    EXPECT_LT(console->width, output.width) << "maximized although it fits";
  }
#ifdef NDEBUG
  // Only a release build keeps them off; the others show them to the developer.
  const std::string err = app.stderr_text();
  EXPECT_EQ(err.find("qt."), std::string::npos) << "the toolkit's warnings reached stderr:\n"
                                                << err;
#endif
}

INSTANTIATE_TEST_SUITE_P(Outputs, ConsoleOnWeston,
                         ::testing::Values(Output{1366, 768, true}, Output{1920, 1080, false}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// Another application has the focus; a second launch hands the running
// shell its activation token, with which sway moves the focus to the
// console. A launch without a token, or with one sway cannot take (used
// already, empty, 10 000 bytes long), changes nothing else: the shell goes
// on with its one console, and the next launch's token still works.
TEST(WaylandE2E, ASecondLaunchsActivationTokenBringsTheConsoleForward) {
  WaylandSession s(Compositor::Kind::Sway);
  ASSERT_TRUE(s.ok());
  TempDir tmp;
  auto options = s.options();
  options.server_script = "listen;wait";
  AppRun app(s.no_display, tmp.path() / "work", options);
  const auto console = console_shown(s);
  ASSERT_TRUE(console) << describe(s.compositor.toplevels()) << app.stderr_text();
  EXPECT_EQ(console->app_id, kAppId);

  // A client of the same compositor, which takes the focus when it opens.
  AppOptions other = s.options();
  other.executable = "weston-flower";
  other.server_on_path = false;
  AppRun flower(s.no_display, tmp.path() / "flower", other);
  const std::string flower_id = "org.freedesktop.weston.flower";
  const auto focused_app = [&] {
    for (const auto& t : s.compositor.toplevels()) {
      if (t.focused) return t.app_id;
    }
    return std::string();
  };
  const auto give_focus_away = [&] {
    s.compositor.swaymsg("'[app_id=" + flower_id + "] focus'");
    return wait_until([&] { return focused_app() == flower_id; }, 20s);
  };
  ASSERT_TRUE(give_focus_away()) << describe(s.compositor.toplevels());

  const auto launch_with_fresh_token = [&] {
    const auto token = s.compositor.activation_token(kAppId);
    if (!token) return std::optional<std::string>();
    if (app.run_second({}, 30s, {{"XDG_ACTIVATION_TOKEN", *token}}) != 0)
      return std::optional<std::string>();
    return token;
  };
  const auto used = launch_with_fresh_token();
  ASSERT_TRUE(used) << "no token, or the second launch failed";
  ASSERT_TRUE(wait_until([&] { return focused_app() == kAppId; }, 20s))
      << "the token did not reach the compositor\n"
      << describe(s.compositor.toplevels()) << app.stderr_text();
  const auto servers = server_pids(app.data_root());

  const std::map<std::string, std::map<std::string, std::string>> refused = {
      {"no token", {}},
      {"used already", {{"XDG_ACTIVATION_TOKEN", *used}}},
      {"empty", {{"XDG_ACTIVATION_TOKEN", ""}}},
      {"10 000 bytes", {{"XDG_ACTIVATION_TOKEN", std::string(10000, 'a')}}},
  };
  for (const auto& [name, env] : refused) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(give_focus_away()) << describe(s.compositor.toplevels());
    EXPECT_EQ(app.run_second({}, 30s, env), 0);
    // Launches are handled in order: once the next one's token has worked,
    // this one has been handled too.
    ASSERT_TRUE(give_focus_away());
    ASSERT_TRUE(launch_with_fresh_token());
    EXPECT_TRUE(wait_until([&] { return focused_app() == kAppId; }, 20s))
        << describe(s.compositor.toplevels()) << app.stderr_text();
    EXPECT_TRUE(app.running());
    EXPECT_EQ(toplevels_titled(s.compositor, "Tarnwick").size(), 1u)
        << describe(s.compositor.toplevels());
  }
  EXPECT_EQ(server_pids(app.data_root()), servers) << "the server was started again";
}

// sway's bar asks the tray item to activate on a click (it shows no menu of
// the item's); the shell then brings the console forward, with the token the
// host handed over first, and opens no menu window of its own.
TEST(WaylandE2E, ActivatingTheTrayIconBringsTheConsoleForward) {
  WaylandSession s(Compositor::Kind::Sway, 1366, 768, /*tray=*/true);
  ASSERT_TRUE(s.ok());
  TempDir tmp;
  auto options = s.options();
  options.server_script = "listen;wait";
  AppRun app(s.no_display, tmp.path() / "work", options);
  ASSERT_TRUE(console_shown(s)) << describe(s.compositor.toplevels()) << app.stderr_text();
  const auto item = s.host->wait_item(30s);
  ASSERT_TRUE(item) << app.stderr_text();

  AppOptions other = s.options();
  other.executable = "weston-flower";
  other.server_on_path = false;
  AppRun flower(s.no_display, tmp.path() / "flower", other);
  const auto focused_app = [&] {
    for (const auto& t : s.compositor.toplevels()) {
      if (t.focused) return t.app_id;
    }
    return std::string();
  };
  ASSERT_TRUE(wait_until([&] { return focused_app() == "org.freedesktop.weston.flower"; }, 20s))
      << describe(s.compositor.toplevels());

  const auto token = s.compositor.activation_token(kAppId);
  ASSERT_TRUE(token);
  ASSERT_TRUE(s.host->activate(*item, *token));
  EXPECT_TRUE(wait_until([&] { return focused_app() == kAppId; }, 20s))
      << describe(s.compositor.toplevels()) << app.stderr_text();
  EXPECT_EQ(toplevels_titled(s.compositor, "Tarnwick").size(), 1u)
      << "a window besides the console\n"
      << describe(s.compositor.toplevels());
  EXPECT_EQ(s.compositor.toplevels().size(), 2u) << describe(s.compositor.toplevels());
}

}  // namespace
}  // namespace tarnwick::testing
