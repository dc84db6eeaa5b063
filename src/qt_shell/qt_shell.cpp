#include "qt_shell/qt_shell.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <cstdio>
#include <iostream>
#include <utility>

#include "platform/app_info.h"
#include "platform/icon.h"
#include "platform/paths.h"
#include "qt_shell/activation.h"
#include "qt_shell/console/console_builder.h"
#include "qt_shell/console/console_window.h"
#include "qt_shell/console/web_profile.h"
#include "qt_shell/conversions.h"
#include "qt_shell/qt_menu.h"
#include "qt_shell/qt_menu_item.h"
#include "qt_shell/qt_tray.h"
#include "qt_shell/qt_window.h"
#include "qt_shell/shell_state.h"
#include "qt_shell/window_builder.h"

namespace tarnwick::qt_shell {
namespace {

constexpr char kNotMainThread[] = "只能在主线程调用";
constexpr char kConsoleNotExternal[] = "控制台窗口只能显示外部地址";
constexpr char kNoSystemTray[] =
    "桌面没有系统托盘：托盘图标无法显示，关闭最后一个窗口时 Tarnwick 将退出";

}  // namespace

platform::RunEvent run_event(platform::RunEvent::Kind kind) {
  platform::RunEvent event;
  event.kind = kind;
  return event;
}

QtShell::QtShell(std::vector<std::string> arguments)
    : context_(new QObject(QCoreApplication::instance())),
      loop_(std::make_shared<MainLoop>(context_)),
      registry_(std::make_shared<Registry>()),
      state_(std::make_shared<ShellState>(registry_)),
      arguments_(std::move(arguments)) {
  // The context dies with the QApplication; nothing can be posted after that.
  QObject::connect(context_, &QObject::destroyed, [loop = loop_] { loop->shut_down(); });
  QApplication::setWindowIcon(icon_from(platform::app_icon_images()));
}

// The icons go with the shell, even while a window still holds the registry.
QtShell::~QtShell() { (void)registry_->take_trays(); }

bool QtShell::is_main_thread() const { return loop_->on_main_thread(); }

Status QtShell::run_on_main_thread(std::function<void()> task) {
  if (!task) return ok();
  return loop_->run_or_post(std::move(task));
}

Status QtShell::post_to_main_thread(std::function<void()> task) {
  if (!task) return ok();
  return loop_->post(std::move(task));
}

Result<WindowPlan> QtShell::admit(const platform::WindowSpec& desc) const {
  if (!is_main_thread()) return fail(kNotMainThread);
  auto plan = plan_window(desc);
  if (!plan) return fail(plan.error());
  if (registry_->has_window(desc.label)) return fail("窗口标签已被占用：" + desc.label);
  return plan;
}

Result<platform::WindowPtr> QtShell::build_window(platform::WindowSpec desc) {
  auto plan = admit(desc);
  if (!plan) return fail(plan.error());
  std::string label = desc.label;
  auto window = make_window(loop_, registry_, state_, std::move(desc), plan->size);
  registry_->add_window(std::move(label), window);
  open_window(*window, plan->url);
  return platform::WindowPtr(window);
}

platform::WindowPtr QtShell::window(std::string_view label) { return registry_->window(label); }

Result<platform::ConsoleWindowPtr> QtShell::build_console(platform::ConsoleSpec spec) {
  if (spec.window.content.kind != platform::Content::Kind::External) {
    return fail(kConsoleNotExternal);
  }
  auto plan = admit(spec.window);
  if (!plan) return fail(plan.error());
  std::string label = spec.window.label;
  auto window = make_console_window(loop_, registry_, state_, std::move(spec), plan->size);
  registry_->add_window(std::move(label), window);
  open_window(*window, plan->url);
  return platform::ConsoleWindowPtr(window);
}

platform::ConsoleWindowPtr QtShell::console(std::string_view label) {
  return std::dynamic_pointer_cast<QtConsoleWindow>(registry_->window(label));
}

std::vector<platform::ConsoleWindowPtr> QtShell::consoles() {
  std::vector<platform::ConsoleWindowPtr> out;
  for (auto& window : registry_->windows()) {
    if (auto console = std::dynamic_pointer_cast<QtConsoleWindow>(window))
      out.push_back(std::move(console));
  }
  return out;
}

void QtShell::prepare_console(bool view, double width, double height) {
  if (!is_main_thread()) return;
  auto size = logical_size(width, height);
  qt_shell::prepare_console(state_, view && size ? std::optional<QSize>(*size) : std::nullopt);
}

void QtShell::release_prepared_console() {
  if (is_main_thread()) drop_spare_console(*state_);
}

Result<platform::MenuItemPtr> QtShell::make_item(std::string id, std::string text, bool enabled) {
  if (!is_main_thread()) return fail(kNotMainThread);
  return platform::MenuItemPtr(
      std::make_shared<QtItem>(loop_, std::move(id), text, enabled, std::nullopt));
}

Result<platform::CheckMenuItemPtr> QtShell::make_check_item(std::string id, std::string text,
                                                            bool enabled, bool checked) {
  if (!is_main_thread()) return fail(kNotMainThread);
  return platform::CheckMenuItemPtr(
      std::make_shared<QtItem>(loop_, std::move(id), text, enabled, checked));
}

Result<platform::MenuPtr> QtShell::make_menu(std::vector<platform::MenuEntry> entries) {
  if (!is_main_thread()) return fail(kNotMainThread);
  auto menu = QtMenu::create(loop_, std::move(entries));
  if (!menu) return fail(menu.error());
  return platform::MenuPtr(*menu);
}

Result<platform::TrayIconPtr> QtShell::build_tray(platform::TraySpec desc) {
  if (!is_main_thread()) return fail(kNotMainThread);
  if (auto usable = QtTray::check(desc); !usable) return fail(usable.error());
  if (registry_->has_tray(desc.id)) return fail("托盘图标 id 已被占用：" + desc.id);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::fprintf(stderr, "%s\n", kNoSystemTray);
  }
  std::string id = desc.id;
  auto tray = QtTray::create(loop_, std::move(desc), weak_from_this());
  registry_->add_tray(std::move(id), tray);
  tray->show();
  return platform::TrayIconPtr(tray);
}

platform::TrayIconPtr QtShell::tray(std::string_view id) { return registry_->tray(id); }

// A StatusNotifier host on the session bus, or an XEmbed tray on the display.
bool QtShell::has_system_tray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtShell::request_exit(int code) {
  if (!is_main_thread()) {
    if (auto posted = loop_->post([self = shared_from_this(), code] { self->request_exit(code); });
        !posted) {
      std::fprintf(stderr, "%s\n", posted.error().c_str());
    }
    return;
  }
  auto event = run_event(platform::RunEvent::Kind::ExitRequested);
  event.exit_code = code;
  deliver(event);
  requested_exit_ = code;
  QCoreApplication::exit(code);
}

Status QtShell::set_activation_policy(platform::ActivationPolicy policy) {
  if (!is_main_thread()) return fail(kNotMainThread);
  return apply_activation_policy(policy);
}

void QtShell::offer_activation(platform::ActivationToken token) {
  registry_->offer_activation(std::move(token));
}

Result<std::filesystem::path> QtShell::data_dir() {
  return platform::app_data_dir(platform::app_info::kIdentifier);
}

Result<std::filesystem::path> QtShell::resource_dir() {
  auto exe = platform::executable_path();
  if (!exe) return fail(exe.error());
  return platform::app_resource_dir(*exe);
}

std::vector<std::string> QtShell::arguments() const { return arguments_; }

void QtShell::set_run_handler(platform::RunEventHandler handler) { handler_ = std::move(handler); }

void QtShell::deliver(platform::RunEvent& event) {
  // After the Exit event nothing more reaches the handler (the last words
  // close windows, which would raise exit requests again).
  if (handler_ && !ended_) handler_(shared_from_this(), event);
}

void QtShell::set_last_words(std::function<void(int)> last_words) {
  last_words_ = std::move(last_words);
}

void QtShell::finish(int code) {
  loop_->shut_down();
  auto exit = run_event(platform::RunEvent::Kind::Exit);
  deliver(exit);
  ended_ = true;
  if (last_words_) std::exchange(last_words_, nullptr)(code);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}

bool QtShell::any_window_visible() const {
  for (const auto& window : registry_->windows()) {
    if (window->frame() && window->frame()->isVisible()) return true;
  }
  return false;
}

void QtShell::destroy_windows() {
  for (const auto& window : registry_->windows()) delete window->frame();
  drop_spare_console(*state_);
}

void QtShell::release_console_profile() { qt_shell::release_console_profile(*state_); }

}  // namespace tarnwick::qt_shell
