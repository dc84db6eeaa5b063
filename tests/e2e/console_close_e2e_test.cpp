// A window of the real TarnwickApp's console closed by the desktop rather
// than by the shell: the window manager's close on X11, the compositor's on
// Wayland (sway's kill, which is what a title bar's close button or Alt+F4
// sends on the other Wayland desktops). The toolkit marks the two
// differently; the page with unsaved work asks first on both, and keeps its
// window and its text until the user chooses to leave, while a page without
// any lets its window go at once. Everything is done with the keyboard, as
// headless sway has no pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/console_session.h"
#include "support/temp_dir.h"
#include "support/wayland_session.h"

namespace tarnwick::testing {
namespace {

// The desktop around the shell: its windows, its keyboard and its close.
class Desk {
 public:
  virtual ~Desk() = default;
  virtual bool ok() const = 0;
  virtual const XDisplay& display() const = 0;
  virtual AppOptions options() const = 0;
  virtual int debug_port() const = 0;
  virtual TrayHost& tray() = 0;
  // The shell's windows shown now, by the desktop's ids.
  virtual std::vector<std::string> windows() const = 0;
  // Gives `window` the keyboard, then types `text` or presses `keys` there.
  virtual bool type(const std::string& window, const std::string& text) const = 0;
  virtual bool press(const std::string& window, const std::vector<std::string>& keys) const = 0;
  // The desktop's own close of `window`.
  virtual bool close(const std::string& window) const = 0;
  // Whether the shade of a question over the page covers the bottom right
  // corner of `window`, where the stand-in's pages are white.
  virtual bool shaded(const std::string& window) const = 0;
};

class X11Desk final : public Desk {
 public:
  bool ok() const override { return s_.ok(); }
  const XDisplay& display() const override { return s_.display; }
  AppOptions options() const override { return s_.options(); }
  int debug_port() const override { return s_.debug_port; }
  TrayHost& tray() override { return *s_.host; }
  std::vector<std::string> windows() const override {
    return visible_windows(s_.display, "Tarnwick");
  }
  bool type(const std::string& window, const std::string& text) const override {
    return xdotool_ok(s_.display, "windowfocus --sync " + window) &&
           xdotool_ok(s_.display, "type --delay 40 " + shell_word(text));
  }
  bool press(const std::string& window, const std::vector<std::string>& keys) const override {
    std::string names;
    for (const auto& key : keys) names += " " + key;
    return xdotool_ok(s_.display, "windowfocus --sync " + window) &&
           xdotool_ok(s_.display, "key --delay 60" + names);
  }
  bool close(const std::string& window) const override { return close_window(s_.display, window); }
  bool shaded(const std::string& window) const override { return !s_.page_is_white(window); }

 private:
  static std::string shell_word(const std::string& text) { return "'" + text + "'"; }

  ConsoleSession s_;
};

class SwayDesk final : public Desk {
 public:
  bool ok() const override { return s_.ok() && keyboard_.ok(); }
  const XDisplay& display() const override { return s_.no_display; }
  AppOptions options() const override {
    auto o = s_.options();
    o.server_script = "listen;wait";
    return o;
  }
  int debug_port() const override { return s_.port; }
  TrayHost& tray() override { return *s_.host; }
  std::vector<std::string> windows() const override {
    std::vector<std::string> ids;
    for (const auto& t : toplevels_titled(s_.compositor, "Tarnwick"))
      ids.push_back(std::to_string(t.id));
    return ids;
  }
  bool type(const std::string& window, const std::string& text) const override {
    return focus(window) && keyboard_.type(text);
  }
  bool press(const std::string& window, const std::vector<std::string>& keys) const override {
    return focus(window) && keyboard_.press(keys);
  }
  bool close(const std::string& window) const override {
    const auto t = toplevel(window);
    return t && s_.compositor.close(*t);
  }
  bool shaded(const std::string& window) const override {
    const auto t = toplevel(window);
    if (!t) return false;
    const auto colour = s_.compositor.pixel(t->x + t->width - 60, t->y + t->height - 30);
    return !colour.empty() && colour != "#FFFFFF";
  }

 private:
  std::optional<Toplevel> toplevel(const std::string& window) const {
    for (const auto& t : s_.compositor.toplevels()) {
      if (std::to_string(t.id) == window) return t;
    }
    return std::nullopt;
  }
  // Once sway says so: the keys that follow go there.
  bool focus(const std::string& window) const {
    const auto t = toplevel(window);
    return t && s_.compositor.focus(*t) && eventually([&] {
             const auto now = toplevel(window);
             return now && now->focused;
           });
  }

  WaylandSession s_{Compositor::Kind::Sway, 1366, 768, /*tray=*/true};
  Keyboard keyboard_{s_.compositor};
};

enum class Kind { X11, Sway };

std::string name_of(Kind kind) { return kind == Kind::X11 ? "X11WindowManager" : "SwayCompositor"; }
void PrintTo(Kind kind, std::ostream* out) { *out << name_of(kind); }

class ConsoleClosedByTheDesktop : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::X11) {
      desk = std::make_unique<X11Desk>();
    } else {
      desk = std::make_unique<SwayDesk>();
    }
    ASSERT_TRUE(desk->ok());
    app.emplace(desk->display(), tmp.path() / "work", desk->options());
    const Page server{desk->debug_port(), "127.0.0.1"};
    ASSERT_TRUE(server.gives("document.readyState", json_text("complete"))) << app->stderr_text();
    const auto address = server.string("location.href");
    ASSERT_TRUE(address);
    console_address = *address;
    ASSERT_TRUE(eventually([&] { return desk->windows().size() == 1; })) << app->stderr_text();
    console_window = desk->windows().front();
  }

  Page console() const { return {desk->debug_port(), "=" + console_address}; }
  Page editor() const { return {desk->debug_port(), "/editor"}; }

  // The editor in a window of its own, with unsaved words in it.
  std::string open_edited_editor() {
    const auto window = open_editor();
    if (window.empty() || !editor().eval("document.getElementById('editor').focus(); 1") ||
        !desk->type(window, "unsaved words") || !editor().shows("editor-state", "有未保存的更改"))
      return {};
    return window;
  }
  // The editor in a window of its own, opened from the console's link with
  // the keyboard (the engine counts that as the user's); its id.
  std::string open_editor() {
    const auto before = desk->windows();
    if (!console().eval("document.getElementById('editor-window-link').focus(); 1") ||
        !desk->press(console_window, {"Return"}))
      return {};
    std::string opened;
    eventually([&] {
      for (const auto& id : desk->windows()) {
        if (std::find(before.begin(), before.end(), id) == before.end()) opened = id;
      }
      return !opened.empty();
    });
    if (opened.empty() || !editor().shows("editor-state", "未修改")) return {};
    return opened;
  }
  bool gone(const std::string& window) const {
    return eventually([&] {
      const auto ids = desk->windows();
      return std::find(ids.begin(), ids.end(), window) == ids.end();
    });
  }
  bool there(const std::string& window) const {
    const auto ids = desk->windows();
    return std::find(ids.begin(), ids.end(), window) != ids.end();
  }
  // How often the editor's page asked before it was left.
  long asked_to_leave() const {
    const auto lines = console_requests(app->data_root());
    return std::count(lines.begin(), lines.end(), "POST /asked-to-leave");
  }
  // The page asked, and its question is shown over it.
  bool asking(const std::string& window, long times) const {
    return eventually([&] { return asked_to_leave() == times && desk->shaded(window); });
  }

  TempDir tmp;
  std::unique_ptr<Desk> desk;
  std::optional<AppRun> app;
  std::string console_address;
  std::string console_window;
};

TEST_P(ConsoleClosedByTheDesktop, AnEditedWindowAsksAndStaysUntilTheUserLeaves) {
  const auto window = open_edited_editor();
  ASSERT_FALSE(window.empty()) << app->stderr_text();

  ASSERT_TRUE(desk->close(window));
  ASSERT_TRUE(asking(window, 1)) << "closed without the page's question\n" << app->stderr_text();
  // 取消: the window and its words stay.
  ASSERT_TRUE(desk->press(window, {"Escape"}));
  ASSERT_TRUE(eventually([&] { return !desk->shaded(window); })) << "the question stayed";
  EXPECT_TRUE(there(window));
  EXPECT_EQ(editor().eval("document.getElementById('editor').value"), json_text("unsaved words"));

  // Asked again at the next close; 确定 lets it go.
  ASSERT_TRUE(desk->close(window));
  ASSERT_TRUE(asking(window, 2)) << app->stderr_text();
  ASSERT_TRUE(desk->press(window, {"Return"}));
  EXPECT_TRUE(gone(window)) << "the user chose to leave";
  EXPECT_EQ(desk->windows(), std::vector<std::string>{console_window});
  EXPECT_TRUE(app->running());
}

TEST_P(ConsoleClosedByTheDesktop, AWindowWithoutUnsavedWorkGoesAtOnce) {
  const auto window = open_editor();
  ASSERT_FALSE(window.empty()) << app->stderr_text();
  ASSERT_TRUE(desk->close(window));
  EXPECT_TRUE(gone(window)) << app->stderr_text();
  EXPECT_EQ(asked_to_leave(), 0);
  EXPECT_EQ(desk->windows(), std::vector<std::string>{console_window});
  EXPECT_TRUE(app->running());
}

// A restart is the shell's own close: it asks no page, and the console comes
// back on the new server.
TEST_P(ConsoleClosedByTheDesktop, ARestartClosesAnEditedWindowWithoutAsking) {
  const auto window = open_edited_editor();
  ASSERT_FALSE(window.empty()) << app->stderr_text();
  const auto item = desk->tray().wait_item();
  ASSERT_TRUE(item);
  ASSERT_TRUE(desk->tray().click(*item, "重启 Tarnwick"));
  ASSERT_TRUE(eventually([&] {
    const auto now = desk->windows();
    return now.size() == 1 && now.front() != console_window && now.front() != window;
  })) << app->stderr_text();
  EXPECT_EQ(asked_to_leave(), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, ConsoleClosedByTheDesktop,
                         ::testing::Values(Kind::X11, Kind::Sway),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace tarnwick::testing
