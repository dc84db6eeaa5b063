#include "qt_shell.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <cstdio>
#include <iostream>
#include <utility>

#include "activation.h"
#include "conversions.h"
#include "platform/app_info.h"
#include "platform/icon.h"
#include "platform/paths.h"
#include "qt_menu.h"
#include "qt_menu_item.h"
#include "qt_tray.h"
#include "qt_window.h"
#include "window_builder.h"

namespace tarnwick::platform::qt {
namespace {

constexpr char kNotMainThread[] = "只能在主线程调用";
constexpr char kNoSystemTray[] =
    "桌面没有系统托盘：托盘图标无法显示，关闭最后一个窗口时 Tarnwick 将退出";

}  // namespace

RunEvent run_event(RunEvent::Kind kind) {
  RunEvent event;
  event.kind = kind;
  return event;
}

QtShell::QtShell(std::vector<std::string> arguments)
    : context_(new QObject(QCoreApplication::instance())),
      loop_(std::make_shared<MainLoop>(context_)),
      registry_(std::make_shared<Registry>()),
      arguments_(std::move(arguments)) {
  // The context dies with the QApplication; nothing can be posted after that.
  QObject::connect(context_, &QObject::destroyed, [loop = loop_] { loop->shut_down(); });
  QApplication::setWindowIcon(icon_from(app_icon_rgba()));
}

// The icons go with the shell, even while a window still holds the registry.
QtShell::~QtShell() { (void)registry_->take_trays(); }

bool QtShell::is_main_thread() const { return loop_->on_main_thread(); }

Status QtShell::run_on_main_thread(std::function<void()> task) {
  if (!task) return ok();
  return loop_->run_or_post(std::move(task));
}

Result<WindowPtr> QtShell::build_window(WindowSpec desc) {
  if (!is_main_thread()) return fail(kNotMainThread);
  auto plan = plan_window(desc);
  if (!plan) return fail(plan.error());
  if (registry_->has_window(desc.label)) return fail("窗口标签已被占用：" + desc.label);
  std::string label = desc.label;
  auto window = make_window(loop_, registry_, std::move(desc), plan->size);
  registry_->add_window(std::move(label), window);
  open_window(*window, plan->url);
  return WindowPtr(window);
}

WindowPtr QtShell::window(std::string_view label) { return registry_->window(label); }

Result<MenuItemPtr> QtShell::make_item(std::string id, std::string text, bool enabled) {
  if (!is_main_thread()) return fail(kNotMainThread);
  return MenuItemPtr(std::make_shared<QtItem>(loop_, std::move(id), text, enabled, std::nullopt));
}

Result<CheckMenuItemPtr> QtShell::make_check_item(std::string id, std::string text, bool enabled,
                                                  bool checked) {
  if (!is_main_thread()) return fail(kNotMainThread);
  return CheckMenuItemPtr(std::make_shared<QtItem>(loop_, std::move(id), text, enabled, checked));
}

Result<MenuPtr> QtShell::make_menu(std::vector<MenuEntry> entries) {
  if (!is_main_thread()) return fail(kNotMainThread);
  auto menu = QtMenu::create(loop_, std::move(entries));
  if (!menu) return fail(menu.error());
  return MenuPtr(*menu);
}

Result<TrayIconPtr> QtShell::build_tray(TraySpec desc) {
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
  return TrayIconPtr(tray);
}

TrayIconPtr QtShell::tray(std::string_view id) { return registry_->tray(id); }

void QtShell::request_exit(int code) {
  if (!is_main_thread()) {
    if (auto posted = loop_->post([self = shared_from_this(), code] { self->request_exit(code); });
        !posted) {
      std::fprintf(stderr, "%s\n", posted.error().c_str());
    }
    return;
  }
  auto event = run_event(RunEvent::Kind::ExitRequested);
  event.exit_code = code;
  deliver(event);
  requested_exit_ = code;
  QCoreApplication::exit(code);
}

Status QtShell::set_activation_policy(ActivationPolicy policy) {
  if (!is_main_thread()) return fail(kNotMainThread);
  return apply_activation_policy(policy);
}

Result<std::filesystem::path> QtShell::data_dir() { return app_data_dir(app_info::kIdentifier); }

Result<std::filesystem::path> QtShell::resource_dir() {
  auto exe = executable_path();
  if (!exe) return fail(exe.error());
  return app_resource_dir(*exe);
}

std::vector<std::string> QtShell::arguments() const { return arguments_; }

void QtShell::set_run_handler(RunEventHandler handler) { handler_ = std::move(handler); }

void QtShell::deliver(RunEvent& event) {
  // After the Exit event nothing more reaches the handler (the last words
  // close windows, which would raise exit requests again).
  if (handler_ && !ended_) handler_(shared_from_this(), event);
}

void QtShell::set_last_words(std::function<void(int)> last_words) {
  last_words_ = std::move(last_words);
}

void QtShell::finish(int code) {
  loop_->shut_down();
  auto exit = run_event(RunEvent::Kind::Exit);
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
}

}  // namespace tarnwick::platform::qt
