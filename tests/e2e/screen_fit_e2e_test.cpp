// The real TarnwickApp's windows on screens of a laptop's size and smaller:
// each window whole on the screen, clear of the panel, at its own size
// wherever that fits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

struct Area {
  int x, y, width, height;
};

// What a panel tells the window manager, and it the applications: the part
// of the screen that windows may cover.
bool set_work_area(const XDisplay& display, const Area& a) {
  return command_output(
             "DISPLAY=" + display.name() + " xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA " +
             std::to_string(a.x) + "," + std::to_string(a.y) + "," + std::to_string(a.width) + "," +
             std::to_string(a.height) + " && echo done") == "done\n";
}

// The one visible window titled "Tarnwick" once its geometry satisfies
// `pred`; the last one seen otherwise.
template <class Pred>
std::optional<WindowGeometry> window_when(const XDisplay& display, Pred pred) {
  std::optional<WindowGeometry> found;
  eventually([&] {
    const auto ids = visible_windows(display, "Tarnwick");
    if (ids.size() != 1) return false;
    found = window_geometry(display, ids.front());
    return found && pred(*found);
  });
  return found;
}

void expect_inside(const WindowGeometry& g, const Area& a) {
  EXPECT_GE(g.x, a.x) << "left edge off the area";
  EXPECT_GE(g.y, a.y) << "top edge (the title bar) off the area";
  EXPECT_LE(g.x + g.width, a.x + a.width) << "right edge off the area";
  EXPECT_LE(g.y + g.height, a.y + a.height) << "bottom edge off the area";
}

// A 1366 x 768 laptop screen with a 28-pixel panel along its top: the splash
// fits and keeps its size, centred in what the panel leaves; the console is
// as wide as it asks, centred, and as tall as the room below the panel.
TEST(ScreenFitE2E, OnALaptopScreenEveryWindowIsWholeBesideThePanel) {
  XDisplay display("1366x768x24");
  ASSERT_TRUE(display.ok());
  const Area work{0, 28, 1366, 740};
  ASSERT_TRUE(set_work_area(display, work));
  TempDir tmp;
  AppOptions options;
  // The server waits to listen until the splash has been measured.
  options.server_script = "hold=listen;listen;wait";
  AppRun app(display, tmp.path() / "work", options);

  const auto splash = window_when(display, [](const WindowGeometry& g) { return g.width == 520; });
  ASSERT_TRUE(splash) << app.stderr_text();
  EXPECT_EQ(*splash, (WindowGeometry{(1366 - 520) / 2, 28 + (740 - 380) / 2, 520, 380}));
  StandIn{app.data_root()}.release("listen");

  const auto console = window_when(display, [](const WindowGeometry& g) { return g.width != 520; });
  ASSERT_TRUE(console) << app.stderr_text();
  expect_inside(*console, work);
  EXPECT_EQ(*console, (WindowGeometry{(1366 - 1280) / 2, 28, 1280, 740}));

  // The panel grows to 60 pixels while the console is open: it moves and
  // shrinks to stay clear of it, keeping its width.
  const Area taller{0, 60, 1366, 708};
  ASSERT_TRUE(set_work_area(display, taller));
  const auto moved = window_when(display, [](const WindowGeometry& g) { return g.y == 60; });
  ASSERT_TRUE(moved);
  expect_inside(*moved, taller);
  EXPECT_EQ(moved->width, 1280);
}

bool xrandr(const XDisplay& display, const std::string& args) {
  return command_output("DISPLAY=" + display.name() + " xrandr " + args +
                        " >/dev/null && echo done") == "done\n";
}

// Two screens side by side, the console moved onto the right one, which
// then goes away (unplugged): the console comes back whole on the left one.
TEST(ScreenFitE2E, AConsoleWhoseScreenGoesAwayComesBackOnTheOther) {
  XDisplay display("2732x768x24");
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(xrandr(display, "--setmonitor left 1366/360x768/200+0+0 screen"));
  ASSERT_TRUE(xrandr(display, "--setmonitor right 1366/360x768/200+1366+0 none"));
  TempDir tmp;
  AppOptions options;
  options.server_script = "listen;wait";
  AppRun app(display, tmp.path() / "work", options);

  std::string console;
  ASSERT_TRUE(eventually([&] {
    const auto ids = visible_windows(display, "Tarnwick");
    const auto g = ids.size() == 1 ? window_geometry(display, ids.front()) : std::nullopt;
    if (g && g->width == 1280) console = ids.front();
    return !console.empty();
  })) << app.stderr_text();
  const Area left{0, 0, 1366, 768};
  const auto opened = window_geometry(display, console);
  ASSERT_TRUE(opened);
  expect_inside(*opened, left);

  xdotool(display, "windowmove " + console + " 1400 20");
  ASSERT_TRUE(eventually([&] {
    const auto g = window_geometry(display, console);
    return g && g->x == 1400;
  }));
  ASSERT_TRUE(xrandr(display, "--delmonitor right"));
  std::optional<WindowGeometry> back;
  EXPECT_TRUE(eventually([&] {
    back = window_geometry(display, console);
    return back && back->x + back->width <= 1366;
  })) << "the console stayed at x = "
      << (back ? back->x : -1) << ", off every screen";
  ASSERT_TRUE(back);
  expect_inside(*back, left);
  EXPECT_EQ(back->width, 1280) << "it still fits: no smaller than it was";
}

// A screen smaller than the splash itself: the splash takes the whole screen
// and no more, its top-left corner (where its title bar starts) on it.
TEST(ScreenFitE2E, ASplashLargerThanTheScreenIsCutToIt) {
  XDisplay display("480x320x24");
  ASSERT_TRUE(display.ok());
  TempDir tmp;
  AppOptions options;
  options.server_script = "wait";  // the splash stays
  AppRun app(display, tmp.path() / "work", options);

  const auto splash = window_when(display, [](const WindowGeometry& g) { return g.width > 0; });
  ASSERT_TRUE(splash) << app.stderr_text();
  EXPECT_EQ(*splash, (WindowGeometry{0, 0, 480, 320}));
}

}  // namespace
}  // namespace tarnwick::testing
