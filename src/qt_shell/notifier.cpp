#include "qt_shell/notifier.h"

#include <QSystemTrayIcon>
#include <cstdio>
#include <utility>

#include "qt_shell/desktop_notifications.h"
#include "qt_shell/qt_tray.h"
#include "qt_shell/registry.h"

namespace tarnwick::qt_shell {
namespace {

// One line, however many the note has.
void write_line(const Note& note) {
  QString line = note.title + QStringLiteral("：") + note.body;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

}  // namespace

struct Notifier::Impl {
  std::weak_ptr<Registry> registry;

  // Where the desktop's service did not take the note.
  void fall_back(const Note& note) const {
    std::shared_ptr<QtTray> tray;
    if (auto shell_registry = registry.lock()) {
      for (auto& candidate : shell_registry->trays()) {
        if (candidate->icon()) {
          tray = std::move(candidate);
          break;
        }
      }
    }
    if (tray && QSystemTrayIcon::isSystemTrayAvailable() && tray_message_without_service()) {
      tray->show_message(note.title, note.body, note.failed);
      return;
    }
    if (note.must_reach && tray && tray->show_notice(note.title, note.body)) return;
    if (!note.failed) write_line(note);  // a failure is there already
  }
};

Notifier::Notifier(std::weak_ptr<Registry> registry) : impl_(std::make_shared<Impl>()) {
  impl_->registry = std::move(registry);
}

Notifier::~Notifier() = default;

void Notifier::tell(const Note& note) {
  if (note.failed) write_line(note);
  notify_desktop(note, [impl = impl_](const Note& unshown) { impl->fall_back(unshown); });
}

}  // namespace tarnwick::qt_shell
