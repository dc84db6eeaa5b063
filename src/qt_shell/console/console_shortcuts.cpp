#include "qt_shell/console/console_shortcuts.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <utility>

#include "qt_shell/console/find_bar.h"
#include "qt_shell/console/zoom.h"
#include "qt_shell/page/page_requests.h"

namespace tarnwick::qt_shell {
namespace {

// Qt asks the focus widget, and then its parents, whether it wants a key as
// a plain key press before it tries the shortcuts (a ShortcutOverride). The
// engine's widget says yes only for its editing keys; this says yes for the
// console's keys on its behalf. The engine sends a key the page did not
// handle to the view's parent as a key press of the shell's own; Qt tries
// the shortcuts for such a press first, but matches some (Ctrl with "+",
// which is Shift and "=") only by the keyboard's own codes, which that copy
// lacks: what reaches the parent is matched here. A view without a parent
// (a window of its own) would lose what the page leaves, so there the
// shortcuts go first as before.
class PageFirst final : public QObject {
 public:
  PageFirst(QWebEngineView& view, QList<QAction*> actions)
      : QObject(&view), view_(view), actions_(std::move(actions)) {
    view.installEventFilter(this);
    watch_parent();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &view_ && event->type() == QEvent::ParentChange) watch_parent();
    if (watched == &view_ && event->type() == QEvent::ShortcutOverride) {
      if (!parent_) return false;
      // The shell's own widgets over the page (a dialog, the find bar) keep the keys.
      QWidget* focus = QApplication::focusWidget();
      if (!focus || focus != view_.focusProxy()) return false;
      if (!action_for(*static_cast<QKeyEvent*>(event))) return false;
      event->accept();
      return true;
    }
    if (watched == parent_ && event->type() == QEvent::KeyPress && !event->spontaneous()) {
      QAction* action = action_for(*static_cast<QKeyEvent*>(event));
      if (!action) return false;
      action->trigger();
      return true;
    }
    return false;
  }

 private:
  void watch_parent() {
    if (parent_) parent_->removeEventFilter(this);
    parent_ = view_.parentWidget();
    if (parent_) parent_->installEventFilter(this);
  }

  QAction* action_for(const QKeyEvent& key) const {
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    // The shortcuts are written without the Shift that a symbol may need.
    for (Qt::KeyboardModifiers candidate : {mods, mods & ~Qt::ShiftModifier}) {
      const QKeySequence pressed(QKeyCombination(candidate, Qt::Key(key.key())));
      for (QAction* action : actions_) {
        if (action->isEnabled() && action->shortcuts().contains(pressed)) return action;
      }
    }
    return nullptr;
  }

  QWebEngineView& view_;
  QPointer<QWidget> parent_;  // where the engine hands back what the page left
  const QList<QAction*> actions_;
};

}  // namespace

void let_page_see_keys_first(QWebEngineView& view, QList<QAction*> actions) {
  new PageFirst(view, std::move(actions));
}

void run_console_command(QWebEngineView& view, ConsoleCommand command, ShellState& state) {
  QWebEnginePage* page = view.page();
  switch (command) {
    case ConsoleCommand::Reload:
    case ConsoleCommand::Back:
    case ConsoleCommand::Forward:
      dismiss_page_request(view);
      note_user_load(view, command == ConsoleCommand::Reload);
      break;
    default:
      break;
  }
  switch (command) {
    case ConsoleCommand::Reload:
      page->triggerAction(QWebEnginePage::Reload);
      return;
    case ConsoleCommand::Back:
      page->triggerAction(QWebEnginePage::Back);
      return;
    case ConsoleCommand::Forward:
      page->triggerAction(QWebEnginePage::Forward);
      return;
    case ConsoleCommand::ZoomIn:
      step_zoom(view, +1, state);
      return;
    case ConsoleCommand::ZoomOut:
      step_zoom(view, -1, state);
      return;
    case ConsoleCommand::ZoomReset:
      step_zoom(view, 0, state);
      return;
    case ConsoleCommand::Find:
      // Not under an open dialog: the field would take keys out of sight.
      if (auto* shell = dynamic_cast<ShellPage*>(page); shell && shell->awaiting_user()) return;
      open_find_bar(view);
      return;
  }
}

const char* console_command_text(ConsoleCommand command) {
  switch (command) {
    case ConsoleCommand::Reload:
      return "重新加载";
    case ConsoleCommand::Back:
      return "后退";
    case ConsoleCommand::Forward:
      return "前进";
    case ConsoleCommand::ZoomIn:
      return "放大";
    case ConsoleCommand::ZoomOut:
      return "缩小";
    case ConsoleCommand::ZoomReset:
      return "实际大小";
    case ConsoleCommand::Find:
      return "查找…";
  }
  return "";
}

}  // namespace tarnwick::qt_shell
