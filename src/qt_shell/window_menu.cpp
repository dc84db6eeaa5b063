#include "qt_shell/window_menu.h"

#include <QEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#ifndef __APPLE__
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#endif

#include "qt_shell/qt_tray.h"
#include "qt_shell/registry.h"

namespace tarnwick::qt_shell {
namespace {

// The menu whose title the entries sit under: the application's own.
constexpr char kMenuTitle[] = "Tarnwick";

QMenu* tray_menu(const Registry& registry) {
  for (const auto& tray : registry.trays()) {
    if (tray->icon() && tray->icon()->contextMenu()) return tray->icon()->contextMenu();
  }
  return nullptr;
}

class TrayMenuBar final : public QObject {
 public:
  TrayMenuBar(QWidget& frame, QMenu& entries) : QObject(&frame), bar_(new QMenuBar(&frame)) {
    // The tray menu's actions themselves, not copies: one mark, one text,
    // one handler for both.
    bar_->addMenu(QString::fromLatin1(kMenuTitle))->addActions(entries.actions());
    frame.layout()->setMenuBar(bar_);
    frame.installEventFilter(this);
#ifndef __APPLE__
    auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                            QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { follow_tray(); });
#endif
    follow_tray();
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) follow_tray();
    return false;
  }

 private:
  void follow_tray() {
    if (bar_) bar_->setVisible(!QSystemTrayIcon::isSystemTrayAvailable());
  }

  QPointer<QMenuBar> bar_;
};

}  // namespace

void offer_tray_menu(QWidget& frame, const Registry& registry) {
#ifdef __APPLE__
  (void)frame;
  (void)registry;
#else
  QMenu* entries = tray_menu(registry);
  if (!entries || !frame.layout()) return;
  new TrayMenuBar(frame, *entries);
#endif
}

}  // namespace tarnwick::qt_shell
