// The one seam between the shell's logic and the GUI toolkit.
//
// Everything outside src/qt_shell talks to windows, menus, the tray and the
// event loop through this interface only. The Qt implementation lives in
// src/qt_shell; a recording fake for tests lives in tests/support.
//
// Threads: the main thread runs the event loop. Handles (windows, menu items,
// tray icons) are thread-safe; building things is main thread only; every hook
// is called on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace tarnwick::platform {

enum class PageLoad { Started, Finished };

enum class WindowEvent { CloseRequested, Destroyed };

class Window;
using WindowPtr = std::shared_ptr<Window>;

// What the embedded status page's own buttons ask of the shell.
enum class PageAction { Retry };

using PageLoadHook = std::function<void(const WindowPtr&, PageLoad)>;
using WindowEventHook = std::function<void(const WindowPtr&, WindowEvent)>;
using PageActionHook = std::function<void(const WindowPtr&, PageAction)>;

// What a webview window shows: the embedded status page, or an external address.
struct Content {
  enum class Kind { AppPage, External };
  Kind kind = Kind::AppPage;
  std::string url;  // External only

  static Content app_page() { return {}; }
  static Content external(std::string url) { return {Kind::External, std::move(url)}; }
};

struct WindowSpec {
  std::string label;
  std::string title;
  double width = 800;
  double height = 600;
  bool resizable = true;
  Content content;
  PageLoadHook on_page_load;  // called on the main thread, at start and end of every load
  // App page only: called on the main thread when the page's button asks for
  // an action. Nothing but the embedded page in this window can ask.
  PageActionHook on_page_action;
  // Whether the window counts as one of the application's windows: closing
  // the last one that counts raises an exit request. One that does not (a
  // passing message) neither raises it nor keeps it from being raised.
  bool counts_for_exit = true;
};

// A handle to a window found or built by label. Thread-safe, and safe after
// the window is gone: calls then fail with a text and do nothing. Off the main
// thread a call succeeds once it is queued there.
// A virtual base of ConsoleWindow, so an implementation's console window can
// extend its own generic window.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status eval(std::string script) = 0;
  virtual Status navigate(std::string url) = 0;
  virtual Status set_size(double width, double height) = 0;
  virtual Status center() = 0;
  virtual Status show() = 0;
  virtual Status focus() = 0;
  virtual Status unminimize() = 0;
  // Carried out later by the event loop, never inside this call. The
  // shell's own close: a console's page is not asked.
  virtual Status request_close() = 0;
  // Replaces any earlier hook, which is called on the main thread.
  virtual void on_event(WindowEventHook hook) = 0;
};

class ConsoleWindow;
using ConsoleWindowPtr = std::shared_ptr<ConsoleWindow>;

// A window that shows the server's console, as a desktop app would: it keeps
// its cookies and storage on disk, keeps the user's links and forms on the
// server's origins (the content address's, these, and those the shell
// navigates it to) while the server's own redirects stay in it, hands every
// other site the user goes to to the user's browser, saves downloads in the
// downloads folder and reloads itself when its renderer dies. Closed by
// anyone but the shell (the user, the window manager or compositor, the
// toolkit), it lets the page ask first whether unsaved work may go; the
// shell's own request_close and the page's window.close() do not ask.
struct ConsoleSpec {
  WindowSpec window;                 // External content
  std::vector<std::string> origins;  // addresses whose origin is the server's
  // A window the page opened on the server's origins (a link to a new
  // window, window.open, the context menu), already shown: a console as
  // this one, with its origins, its title, its size and this hook, under a
  // label of its own (kOpenedConsolePrefix of ids.h and a number), placed beside its
  // opener. The shell limits how many are open at once. Called on the main
  // thread.
  std::function<void(const ConsoleWindowPtr&)> on_opened;
};

// What only a console window does, on top of every window's calls.
class ConsoleWindow : public virtual Window {
 public:
  // Reloads a console whose renderer ended abnormally and that gave up
  // reloading by itself; nothing for a live page.
  virtual Status revive() = 0;
  // Asks the page whether its window may go, as its close button does,
  // without closing it: the page's beforeunload runs first and may ask the
  // user, over the page, whether to leave (the window brought forward).
  // `done` is called on the main thread: true when the page may go (it
  // agreed, the user chose to leave, or it has no live renderer to ask),
  // false when the user chose to stay. The window stays open either way;
  // the shell then closes it with request_close, which never asks. Fails,
  // without calling `done`, when the window is gone.
  virtual Status ask_to_leave(std::function<void(bool leave)> done) = 0;
  // Main thread only. Whether the window still shows the page it was built
  // on, or the one navigate last sent it to (with that page's redirects and
  // reloads): the user has not acted in it, and it has gone nowhere else.
  // False once the window is gone.
  virtual bool on_first_page() const = 0;
};

// Restores the window if minimised, shows it and gives it focus; errors
// dropped. Any thread, as the calls it makes.
inline void bring_to_front(Window& window) {
  (void)window.unminimize();
  (void)window.show();
  (void)window.focus();
}

// The same for a console, which also comes back from a renderer that died for good.
inline void bring_to_front(ConsoleWindow& console) {
  bring_to_front(static_cast<Window&>(console));
  (void)console.revive();
}

// Thread-safe: off the main thread a change succeeds once it is queued there.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_text(std::string text) = 0;
  virtual Status set_enabled(bool enabled) = 0;
};

class CheckMenuItem : public MenuItem {
 public:
  // Off the main thread: the mark as last set or flipped, queued changes included.
  virtual Result<bool> is_checked() = 0;
  virtual Status set_checked(bool checked) = 0;
};

using MenuItemPtr = std::shared_ptr<MenuItem>;
using CheckMenuItemPtr = std::shared_ptr<CheckMenuItem>;

struct Separator {};
using MenuEntry = std::variant<MenuItemPtr, CheckMenuItemPtr, Separator>;

class Menu {
 public:
  virtual ~Menu() = default;
};
using MenuPtr = std::shared_ptr<Menu>;

// Thread-safe: off the main thread a change succeeds once it is queued there.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_tooltip(std::string text) = 0;
};
using TrayIconPtr = std::shared_ptr<TrayIcon>;

class Shell;
using App = std::shared_ptr<Shell>;

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

struct TraySpec {
  std::string id;
  // The same picture at each size the panel may ask for (a 2x panel asks
  // for twice its size); the panel is given the one that fits best, in its
  // own colours (never a monochrome template, not on macOS either).
  std::vector<Rgba> images;
  std::string tooltip;
  MenuPtr menu;
  bool menu_on_left_click = true;
  // Called on the main thread.
  std::function<void(const App&, const std::string& item_id)> on_menu;
  // Called on the main thread when the tray host asks the icon itself to act
  // (a click) where the shell's own menu cannot open beside it (Wayland: a
  // menu without a parent window cannot be a popup there). The host shows
  // the menu itself on the other button.
  std::function<void(const App&)> on_activate;
  // Shows a message the user must act on when the desktop has neither a
  // notification service nor a tray to show it (a notice window). Called on
  // the main thread.
  std::function<void(const App&, const std::string& headline, const std::string& text)> show_notice;
};

enum class ActivationPolicy { Regular, Accessory };

// What the desktop gave a launch to bring a window forward with (a
// compositor refuses focus to a window without it): an xdg-activation token
// on Wayland, a startup id on X11. Either may be empty.
struct ActivationToken {
  std::string xdg_token;
  std::string startup_id;
  bool empty() const { return xdg_token.empty() && startup_id.empty(); }
};

// Application-level events delivered to the run-event handler on the main thread.
// Quit: the system asks the application to quit (the application menu's or
// the Dock's Quit, Command-Q, logging out). The handler stops what must stop
// and calls request_exit; the process then ends within the event, and
// without such a call the application stays.
struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, Reopen, Quit };
  Kind kind = Kind::Ready;
  std::optional<int> exit_code;      // ExitRequested: set when the shell itself asked
  bool has_visible_windows = false;  // Reopen
  bool refused = false;              // ExitRequested: set by prevent_exit()
  // ExitRequested: the desktop shows no tray, so a shell kept alive in it
  // would have no way back to the user.
  bool no_tray = false;

  // Only a request without a code can be refused.
  void prevent_exit() {
    if (kind == Kind::ExitRequested && !exit_code) refused = true;
  }
};

using RunEventHandler = std::function<void(const App&, RunEvent&)>;
// Sets the application up once the loop runs, and gives the run-event
// handler wired to what it made; an error is fatal.
using SetupStep = std::function<Result<RunEventHandler>(const App&)>;

class Shell : public std::enable_shared_from_this<Shell> {
 public:
  virtual ~Shell() = default;

  // Any thread.
  virtual bool is_main_thread() const = 0;
  // Any thread. Runs `task` at once when called on the main thread, queues it
  // otherwise; off the main thread it fails once the event loop is gone.
  virtual Status run_on_main_thread(std::function<void()> task) = 0;
  // Any thread. Queues `task` for the main thread even when called there:
  // it runs after what is queued already. Fails once the event loop is gone.
  virtual Status post_to_main_thread(std::function<void()> task) = 0;

  // Main thread only.
  virtual Result<WindowPtr> build_window(WindowSpec desc) = 0;
  // Any thread; nullptr when no window has that label.
  virtual WindowPtr window(std::string_view label) = 0;
  // Main thread only. A console window; its content must be an external address.
  virtual Result<ConsoleWindowPtr> build_console(ConsoleSpec spec) = 0;
  // Any thread; nullptr when no console window has that label.
  virtual ConsoleWindowPtr console(std::string_view label) = 0;
  // Any thread. Every console window open now (built by build_console or
  // opened by a console's page), in the order they were built. The one
  // record of them: the shell's logic keeps no list of its own.
  virtual std::vector<ConsoleWindowPtr> consoles() = 0;
  // Main thread only. Readies a console before one is asked for, so that
  // build_console then only has to load its page: the web engine and the
  // consoles' profile, and with `view` a console view of that inner size
  // that is not shown, which the next build_console takes. Shows and loads
  // nothing; what it could not ready, build_console builds as usual.
  virtual void prepare_console(bool view, double width, double height) = 0;
  // Main thread only. Lets go of the view prepare_console readied, if no
  // console took it.
  virtual void release_prepared_console() = 0;

  // Main thread only.
  virtual Result<MenuItemPtr> make_item(std::string id, std::string text, bool enabled) = 0;
  // Main thread only.
  virtual Result<CheckMenuItemPtr> make_check_item(std::string id, std::string text, bool enabled,
                                                   bool checked) = 0;
  // Main thread only.
  virtual Result<MenuPtr> make_menu(std::vector<MenuEntry> entries) = 0;
  // Main thread only. The shell keeps the icon alive once built.
  virtual Result<TrayIconPtr> build_tray(TraySpec desc) = 0;
  // Any thread; nullptr when no icon has that id.
  virtual TrayIconPtr tray(std::string_view id) = 0;
  // Main thread only. Whether the desktop shows a system tray now; one that
  // appears later still takes the icon.
  virtual bool has_system_tray() const = 0;

  // Any thread. Raises an exit request with the code (which cannot be
  // refused), then exits; off the main thread both happen there, later.
  virtual void request_exit(int code) = 0;
  // Main thread only.
  virtual Status set_activation_policy(ActivationPolicy policy) = 0;
  // Any thread. The next window brought forward (focus) asks the desktop
  // with this token, in place of any offered before; the desktop may still
  // refuse (a stale or an unknown token), which changes nothing else.
  virtual void offer_activation(ActivationToken token) = 0;

  // Any thread.
  virtual Result<std::filesystem::path> data_dir() = 0;
  // Any thread.
  virtual Result<std::filesystem::path> resource_dir() = 0;
  // Any thread. The process's command-line arguments, the program name first.
  virtual std::vector<std::string> arguments() const = 0;
};

}  // namespace tarnwick::platform
