#include "qt_shell/qt_tray.h"

#include <QAction>
#include <QByteArray>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <utility>

#include "qt_shell/compositor_placement.h"
#include "qt_shell/conversions.h"
#include "qt_shell/qt_menu.h"
#include "qt_shell/qt_menu_item.h"

namespace tarnwick::qt_shell {
namespace {

using MenuHook = std::function<void(const platform::App&, const std::string&)>;

// macOS opens the status item's menu on any click by itself; a
// StatusNotifierItem host only reports the activation.
#ifdef __APPLE__
constexpr bool kSystemOpensMenuOnClick = true;
#else
constexpr bool kSystemOpensMenuOnClick = false;
#endif

QtMenu* as_qt_menu(const platform::MenuPtr& menu) {
  return menu ? dynamic_cast<QtMenu*>(menu.get()) : nullptr;
}

using ActivateHook = std::function<void(const platform::App&)>;

// Where a compositor places windows (Wayland), a menu of the shell's own
// without a parent window would open as a window in the middle of the screen.
void act_on_activation(const std::weak_ptr<platform::Shell>& shell,
                       const ActivateHook& on_activate) {
  auto app = shell.lock();
  if (!app) return;
  // Qt's tray keeps the token the host handed over in the environment, for
  // the next window asking to be activated; the window this brings forward
  // may yet have to be shown, and asks once it is.
  const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
  if (!token.isEmpty()) {
    qunsetenv("XDG_ACTIVATION_TOKEN");
    app->offer_activation({token.toStdString(), std::string()});
  }
  on_activate(app);
}

// A click on the icon does nothing but open the menu, where the tray host
// leaves that to the application; on Wayland it brings the console instead.
void act_on_left_click(QSystemTrayIcon& icon, QPointer<QMenu> menu, bool menu_on_left_click,
                       std::weak_ptr<platform::Shell> shell, ActivateHook on_activate) {
  if (kSystemOpensMenuOnClick) return;
  QObject::connect(
      &icon, &QSystemTrayIcon::activated, &icon,
      [menu, menu_on_left_click, shell = std::move(shell),
       on_activate = std::move(on_activate)](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        if (compositor_places_windows()) {
          if (on_activate) act_on_activation(shell, on_activate);
          return;
        }
        if (menu && menu_on_left_click) menu->popup(QCursor::pos());
      });
}

// Each item of the menu reports its id when chosen, for as long as the icon lives.
void report_menu_choices(QSystemTrayIcon& icon, const QtMenu& menu,
                         std::weak_ptr<platform::Shell> shell, MenuHook on_menu) {
  auto hook = std::make_shared<MenuHook>(std::move(on_menu));
  for (const auto& entry : menu.entries()) {
    QtItem* item = as_qt_item(entry);
    if (!item) continue;
    QObject::connect(item->action(), &QAction::triggered, &icon, [shell, hook, id = item->id()] {
      if (auto app = shell.lock()) (*hook)(app, id);
    });
  }
}

}  // namespace

Status QtTray::check(const platform::TraySpec& desc) {
  if (desc.id.empty()) return fail("托盘图标 id 为空");
  if (desc.images.empty()) return fail("托盘图标图像无效");
  for (const auto& image : desc.images) {
    if (!valid_image(image)) return fail("托盘图标图像无效");
  }
  if (desc.menu && !as_qt_menu(desc.menu)) return fail("托盘菜单无效");
  return ok();
}

std::shared_ptr<QtTray> QtTray::create(std::shared_ptr<MainLoop> loop, platform::TraySpec desc,
                                       std::weak_ptr<platform::Shell> shell) {
  QtMenu* menu = as_qt_menu(desc.menu);
  auto tray = std::make_shared<QtTray>(std::move(loop), desc.id, desc.menu);
  tray->icon_ = new QSystemTrayIcon(icon_from(desc.images));
  QSystemTrayIcon& icon = *tray->icon_;
  icon.setToolTip(qstr(desc.tooltip));
  QPointer<QMenu> qmenu = menu ? menu->menu() : nullptr;
  if (qmenu) icon.setContextMenu(qmenu);

  act_on_left_click(icon, qmenu, desc.menu_on_left_click, shell, std::move(desc.on_activate));
  if (menu && desc.on_menu) report_menu_choices(icon, *menu, shell, std::move(desc.on_menu));
  tray->shell_ = std::move(shell);
  tray->notice_ = std::move(desc.show_notice);
  return tray;
}

QtTray::QtTray(std::shared_ptr<MainLoop> loop, std::string id, platform::MenuPtr menu)
    : loop_(std::move(loop)), id_(std::move(id)), menu_(std::move(menu)) {}

QtTray::~QtTray() { delete_on_main(*loop_, icon_); }

Status QtTray::set_tooltip(std::string text) {
  return loop_->run_or_post(
      [self = shared_from_this(), text = std::move(text)] { self->icon_->setToolTip(qstr(text)); });
}

void QtTray::show() { icon_->show(); }

void QtTray::show_message(const QString& title, const QString& body, bool failed) {
#ifdef __APPLE__
  // The system's notification, with the application's own icon.
  icon_->showMessage(title, body, failed ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
#else
  // A message type would stand a generic symbol in for the icon while the
  // message shows; the icon's own image keeps it as it is.
  (void)failed;
  icon_->showMessage(title, body, icon_->icon());
#endif
}

bool QtTray::show_notice(const QString& title, const QString& body) {
  auto shell = shell_.lock();
  if (!notice_ || !shell) return false;
  notice_(shell, title.toStdString(), body.toStdString());
  return true;
}

}  // namespace tarnwick::qt_shell
