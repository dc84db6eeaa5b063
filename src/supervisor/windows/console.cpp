// The console window, the windows its pages open, the automatic
// administrator login in it, and the Dock presence that follows them.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "platform/ids.h"
#include "supervisor/process/stderr_line.h"
#include "supervisor/windows/windows.h"
#include "url/url.h"

namespace tarnwick::supervisor {
namespace {

using platform::kConsoleLabel;
using platform::kSplashLabel;

constexpr std::string_view kLoginNotReady = "桌面自动登录尚未就绪（未收到 desktop-login 事件）";
constexpr std::string_view kInvalidLogin = "自动登录地址非法 {}：{}";
constexpr std::string_view kNoAddress = "尚未获知监听地址（未收到 listening 事件）\n\n日志：{}";
constexpr std::string_view kInvalidTarget = "控制台地址非法 {}：{}";
constexpr std::string_view kWindowFailed = "打开控制台窗口失败：{}";
// Why an address of another scheme (file:, data:, javascript: ...) is refused.
constexpr std::string_view kNotWebAddress = "不是 http 或 https 地址";

// An address to open the console on, and how good it is: the higher, the
// further it takes the user.
struct Target {
  std::string url;
  int rank;
};

// The server's own pages first: setup link, then login link, then the console.
std::optional<Target> choose_target(const ServerView& view) {
  if (view.bootstrap_url) return Target{*view.bootstrap_url, 3};
  if (view.login_url) return Target{*view.login_url, 2};
  if (view.addr) return Target{"http://" + *view.addr + "/", 1};
  return std::nullopt;
}

// Every address the server announced: the console's own origins.
std::vector<std::string> announced_origins(const ServerView& view) {
  std::vector<std::string> origins;
  if (view.addr) origins.push_back("http://" + *view.addr + "/");
  if (view.bootstrap_url) origins.push_back(*view.bootstrap_url);
  if (view.login_url) origins.push_back(*view.login_url);
  return origins;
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

}  // namespace

void Windows::show_console_failure(std::string detail) {
  supervisor_->set_state(Phase::Failed, "启动失败", std::move(detail));
  // One left from before would show its old hint and colour over this.
  supervisor_->set_failure(std::nullopt);
  show_status();
}

void Windows::open_console_now() {
  auto app = app_.lock();
  if (!app) return;
  if (auto existing = app->console(kConsoleLabel)) {
    platform::bring_to_front(*existing);
    return;
  }

  const ServerView view = supervisor_->view();
  const auto target = choose_target(view);
  if (!target) {
    // During a normal start the splash already shows the progress; only an
    // unexplained absence of an address gets its own explanation.
    if (view.phase != Phase::Starting && !view.detail) {
      return show_console_failure(
          fill_template(kNoAddress, {display_path(supervisor_->log_path())}));
    }
    return show_status();
  }

  auto href = web_address(target->url);
  if (!href)
    return show_console_failure(fill_template(kInvalidTarget, {target->url, href.error()}));

  // The parser's serialisation: the same address, in the form a browser loads.
  platform::ConsoleSpec spec;
  platform::WindowSpec& desc = spec.window;
  desc.label = std::string(kConsoleLabel);
  desc.title = "Tarnwick";
  desc.width = kConsoleWidth;
  desc.height = kConsoleHeight;
  desc.resizable = true;
  desc.content = platform::Content::external(std::move(*href));
  spec.origins = announced_origins(view);
  // A window a console's page opened is a console window as the console is.
  spec.on_opened = [weak = weak_from_this()](const platform::ConsoleWindowPtr& opened) {
    if (auto self = weak.lock()) self->watch_console(opened);
  };
  // The shell builds it at that size, centred, and shows it.
  auto built = app->build_console(std::move(spec));
  if (!built) return show_console_failure(fill_template(kWindowFailed, {built.error()}));
  const platform::ConsoleWindowPtr window = *built;

  {
    MutexLock lock(mutex_);
    console_rank_ = target->rank;
  }
  (void)close_own_window(app, kSplashLabel);
  watch_console(window);
  sync_dock_presence(app, true);
  platform::bring_to_front(*window);
}

void Windows::follow_better_link(const ServerView& view) {
  auto app = app_.lock();
  const auto target = choose_target(view);
  if (!app || !target) return;
  {
    MutexLock lock(mutex_);
    if (!console_rank_ || target->rank <= *console_rank_) return;
  }
  auto console = app->console(kConsoleLabel);
  if (!console) return;
  // The user has gone on from the page the console opened on: the console
  // stays with the user from now on.
  const bool follows = console->on_first_page();
  // A link that cannot be opened leaves a working console as it is.
  const auto href = web_address(target->url);
  {
    MutexLock lock(mutex_);
    if (!follows) {
      console_rank_.reset();
      return;
    }
    if (!href) return;
    console_rank_ = target->rank;
  }
  (void)console->navigate(*href);
}

void Windows::admin_login_now() {
  auto app = app_.lock();
  if (!app) return;
  const auto login = supervisor_->view().login_url;
  // Whatever the server's phase: the user asked for something that cannot happen yet.
  if (!login) return show_console_failure(std::string(kLoginNotReady));

  auto console = app->console(kConsoleLabel);
  if (!console) return open_console_now();

  const auto href = web_address(*login);
  if (!href) return show_console_failure(fill_template(kInvalidLogin, {*login, href.error()}));
  {
    // Where the user sent it: no link the server announces later moves it.
    MutexLock lock(mutex_);
    console_rank_.reset();
  }
  (void)console->navigate(*href);
  platform::bring_to_front(*console);
}

std::vector<platform::ConsoleWindowPtr> Windows::console_windows() const {
  auto app = app_.lock();
  if (!app) return {};
  auto windows = app->consoles();
  // The others stay in the order they were built.
  auto console = std::ranges::find(windows, kConsoleLabel, &platform::ConsoleWindow::label);
  if (console != windows.end()) std::rotate(windows.begin(), console, console + 1);
  return windows;
}

bool Windows::close_console_windows() {
  auto app = app_.lock();
  if (!app) return false;
  {
    // A stop right after a restart's close finds the same windows still going.
    MutexLock lock(mutex_);
    if (std::exchange(consoles_closing_, true)) return false;
  }
  bool closed = false;
  for (const auto& window : console_windows())
    closed = close_own_window(app, window->label()) || closed;
  return closed;
}

// The hook holds weak handles: the window lives inside the shell, which must
// not be kept alive by its own window's hook.
void Windows::watch_console(const platform::ConsoleWindowPtr& window) {
  {
    MutexLock lock(mutex_);
    consoles_closing_ = false;
  }
  window->on_event([weak = weak_from_this(), label = window->label()](const platform::WindowPtr&,
                                                                      platform::WindowEvent event) {
    if (event != platform::WindowEvent::Destroyed) return;
    auto self = weak.lock();
    if (!self) return;
    self->window_gone(label);
    // An old console's frame may go only after a quick restart opened the
    // next one; the icon stays while a console window is open.
    auto app = self->app_.lock();
    if (app && self->console_windows().empty()) sync_dock_presence(app, false);
  });
}

void sync_dock_presence(const platform::App& app, bool visible) {
  auto policy =
      visible ? platform::ActivationPolicy::Regular : platform::ActivationPolicy::Accessory;
  if (auto status = app->set_activation_policy(policy); !status) {
    write_stderr_line(failure_text("切换 Dock 图标形态", status.error()));
  }
}

}  // namespace tarnwick::supervisor
