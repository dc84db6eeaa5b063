#include "supervisor/console.h"

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "platform/ids.h"
#include "supervisor/inner.h"
#include "supervisor/splash.h"
#include "supervisor/stderr_line.h"
#include "url/url.h"

namespace tarnwick::supervisor {
namespace {

using platform::kConsoleLabel;
using platform::kSplashLabel;

constexpr double kConsoleWidth = 1280;
constexpr double kConsoleHeight = 840;

constexpr std::string_view kStartFailed = "启动失败";
constexpr std::string_view kRunning = "运行中";
constexpr std::string_view kFirstStart = "首次启动：请设置 admin 口令";
constexpr std::string_view kFirstStartDetail =
    "正在打开设置页：{}\n\n设置口令后即进入控制台；引导链接只在本次进程内有效，重启会重新签发。";
constexpr std::string_view kLoginNotReady = "桌面自动登录尚未就绪（未收到 desktop-login 事件）";
constexpr std::string_view kInvalidLogin = "自动登录地址非法 {}：{}";
constexpr std::string_view kNoAddress = "尚未获知监听地址（未收到 listening 事件）\n\n日志：{}";
constexpr std::string_view kInvalidTarget = "控制台地址非法 {}：{}";
constexpr std::string_view kWindowFailed = "打开控制台窗口失败：{}";
// Why an address of another scheme (file:, data:, javascript: ...) is refused.
constexpr std::string_view kNotWebAddress = "不是 http 或 https 地址";

// The server's own pages first: setup link, then login link, then the console.
std::optional<std::string> choose_target(const Inner& inner) {
  if (inner.bootstrap_url) return inner.bootstrap_url;
  if (inner.login_url) return inner.login_url;
  if (inner.addr) return "http://" + *inner.addr + "/";
  return std::nullopt;
}

// Every address the server announced: the console's own origins.
std::vector<std::string> announced_origins(const Inner& inner) {
  std::vector<std::string> origins;
  if (inner.addr) origins.push_back("http://" + *inner.addr + "/");
  if (inner.bootstrap_url) origins.push_back(*inner.bootstrap_url);
  if (inner.login_url) origins.push_back(*inner.login_url);
  return origins;
}

// A console failure, shown on the splash page. None has a failure kind, and
// one left from before would show its old hint and colour over this.
void set_console_failure(const Supervisor::Ptr& supervisor, std::string detail) {
  supervisor->set_state(Phase::Failed, std::string(kStartFailed), std::move(detail));
  supervisor->set_failure(std::nullopt);
}

void show_failure(const platform::App& app, const Supervisor::Ptr& supervisor, std::string detail) {
  set_console_failure(supervisor, std::move(detail));
  show_status(app, supervisor);
}

// The console shows only web pages: the parser's serialisation of `address`
// when it is an http or https address, else why not.
Result<std::string> web_address(const std::string& address) {
  auto href = tarnwick::url::parse_absolute_url(address);
  if (!href) return href;
  if (!href->starts_with("http://") && !href->starts_with("https://"))
    return fail(std::string(kNotWebAddress));
  return href;
}

// No address to open: during a normal start the splash already shows the
// progress; only an unexplained absence of an address gets its own explanation.
void show_missing_address(const platform::App& app, const Supervisor::Ptr& supervisor, Phase phase,
                          bool has_detail) {
  if (phase != Phase::Starting && !has_detail) {
    set_console_failure(supervisor,
                        fill_template(kNoAddress, {display_path(supervisor->log_path())}));
  }
  show_status(app, supervisor);
}

// The window's event handler, holding weak handles: the window lives inside
// the shell, which must not be kept alive by its own window's hook.
void watch_console(const platform::App& app, const Supervisor::Ptr& supervisor,
                   const platform::ConsoleWindowPtr& window) {
  window->on_event(
      [weak_app = std::weak_ptr<platform::Shell>(app),
       weak_supervisor = std::weak_ptr<Supervisor>(supervisor),
       label = window->label()](const platform::WindowPtr&, platform::WindowEvent event) {
        if (auto a = weak_app.lock()) handle_console_event(a, weak_supervisor.lock(), label, event);
      });
}

// A window a console's page opened: a console window as the console is,
// until it is gone.
void adopt_opened(const std::weak_ptr<platform::Shell>& weak_app,
                  const std::weak_ptr<Supervisor>& weak_supervisor,
                  const platform::ConsoleWindowPtr& window) {
  auto app = weak_app.lock();
  auto supervisor = weak_supervisor.lock();
  if (!app || !supervisor) return;
  supervisor->locked([&](Inner& in) { in.opened_consoles.insert(window->label()); });
  watch_console(app, supervisor, window);
}

bool any_console_open(const platform::App& app, const Supervisor::Ptr& supervisor) {
  return !console_windows(app, supervisor).empty();
}

// The console window on `href` (the parser's serialisation: the same address,
// in the form a browser loads), sized and centred.
Result<platform::ConsoleWindowPtr> build_console_window(const platform::App& app,
                                                        const Supervisor::Ptr& supervisor,
                                                        std::string href,
                                                        std::vector<std::string> origins) {
  platform::ConsoleSpec spec;
  platform::WindowSpec& desc = spec.window;
  desc.label = std::string(kConsoleLabel);
  desc.title = "Tarnwick";
  desc.width = kConsoleWidth;
  desc.height = kConsoleHeight;
  desc.resizable = true;
  desc.content = platform::Content::external(std::move(href));
  spec.origins = std::move(origins);
  spec.on_opened = [weak_app = std::weak_ptr<platform::Shell>(app),
                    weak_supervisor = std::weak_ptr<Supervisor>(supervisor)](
                       const platform::ConsoleWindowPtr& opened) {
    adopt_opened(weak_app, weak_supervisor, opened);
  };
  auto built = app->build_console(std::move(spec));
  if (!built) return built;
  (void)(*built)->set_size(kConsoleWidth, kConsoleHeight);
  (void)(*built)->center();
  return built;
}

}  // namespace

void on_running_now(const platform::App& app, const Supervisor::Ptr& supervisor) {
  const auto bootstrap = supervisor->locked([](const Inner& inner) { return inner.bootstrap_url; });
  if (bootstrap) {
    supervisor->set_state(Phase::Running, std::string(kFirstStart),
                          fill_template(kFirstStartDetail, {*bootstrap}));
  } else {
    supervisor->set_state(Phase::Running, std::string(kRunning), std::nullopt);
  }
  update_ui(app, supervisor);
  // Started at login: the console waits until the user asks for it in the
  // tray, unless a restart closed one the user had open. Without a tray there
  // is nowhere to ask, so it opens.
  const bool reopen =
      supervisor->locked([](Inner& inner) { return std::exchange(inner.reopen_console, false); });
  const bool hidden = supervisor->config().start_hidden && app->has_system_tray();
  if (!hidden || reopen) open_console_now(app, supervisor);
}

void open_console_now(const platform::App& app, const Supervisor::Ptr& supervisor) {
  if (auto existing = app->console(kConsoleLabel)) {
    platform::bring_to_front(*existing);
    return;
  }

  auto [target, origins, phase, has_detail] = supervisor->locked([](const Inner& inner) {
    return std::tuple(choose_target(inner), announced_origins(inner), inner.phase,
                      inner.detail.has_value());
  });
  if (!target) return show_missing_address(app, supervisor, phase, has_detail);

  auto href = web_address(*target);
  if (!href) {
    show_failure(app, supervisor, fill_template(kInvalidTarget, {*target, href.error()}));
    return;
  }
  auto built = build_console_window(app, supervisor, std::move(*href), std::move(origins));
  if (!built) {
    show_failure(app, supervisor, fill_template(kWindowFailed, {built.error()}));
    return;
  }
  const platform::ConsoleWindowPtr window = *built;

  (void)supervisor->close_own_window(app, kSplashLabel);

  watch_console(app, supervisor, window);
  sync_dock_presence(app, true);
  platform::bring_to_front(*window);
}

void admin_login_now(const platform::App& app, const Supervisor::Ptr& supervisor) {
  const auto login = supervisor->locked([](const Inner& inner) { return inner.login_url; });
  if (!login) {
    // Whatever the server's phase: the user asked for something that cannot happen yet.
    show_failure(app, supervisor, std::string(kLoginNotReady));
    return;
  }

  auto console = app->console(kConsoleLabel);
  if (!console) {
    open_console_now(app, supervisor);
    return;
  }

  const auto href = web_address(*login);
  if (!href) {
    show_failure(app, supervisor, fill_template(kInvalidLogin, {*login, href.error()}));
    return;
  }
  (void)console->navigate(*href);
  platform::bring_to_front(*console);
}

bool close_console(const platform::App& app, const Supervisor::Ptr& supervisor) {
  bool closed = false;
  for (const auto& window : console_windows(app, supervisor))
    closed = supervisor->close_own_window(app, window->label()) || closed;
  return closed;
}

std::vector<platform::ConsoleWindowPtr> console_windows(const platform::App& app,
                                                        const Supervisor::Ptr& supervisor) {
  std::vector<platform::ConsoleWindowPtr> windows;
  if (auto console = app->console(kConsoleLabel)) windows.push_back(std::move(console));
  const auto opened = supervisor->locked([](const Inner& in) { return in.opened_consoles; });
  for (const auto& label : opened) {
    if (auto window = app->console(label)) windows.push_back(std::move(window));
  }
  return windows;
}

void close_console_for_restart(const platform::App& app, const Supervisor::Ptr& supervisor) {
  if (close_console(app, supervisor))
    supervisor->locked([](Inner& in) { in.reopen_console = true; });
}

void handle_console_event(const platform::App& app, const Supervisor::Ptr& supervisor,
                          std::string_view label, platform::WindowEvent event) {
  if (event != platform::WindowEvent::Destroyed) return;
  if (!supervisor) {
    if (!app->window(kConsoleLabel)) sync_dock_presence(app, false);
    return;
  }
  supervisor->window_gone(label);
  // An old console's frame may go only after a quick restart opened the next
  // one; the icon stays while a console window is open.
  if (!any_console_open(app, supervisor)) sync_dock_presence(app, false);
}

void sync_dock_presence(const platform::App& app, bool visible) {
  auto policy =
      visible ? platform::ActivationPolicy::Regular : platform::ActivationPolicy::Accessory;
  if (auto status = app->set_activation_policy(policy); !status) {
    write_stderr_line(failure_text("切换 Dock 图标形态", status.error()));
  }
}

}  // namespace tarnwick::supervisor
