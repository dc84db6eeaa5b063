// The console's keys as shortcuts of its window, after the page's own.
#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QWebEngineView>
#include <utility>

#include "qt_shell/console/console_shortcuts.h"
#include "qt_shell/shell_state.h"

namespace tarnwick::qt_shell {
namespace {

struct Binding {
  ConsoleCommand command;
  QList<QKeySequence> keys;
};

QList<Binding> bindings() {
  return {
      {ConsoleCommand::Reload, {Qt::Key_F5, Qt::CTRL | Qt::Key_R}},
      {ConsoleCommand::Back, {Qt::ALT | Qt::Key_Left, Qt::Key_Back}},
      {ConsoleCommand::Forward, {Qt::ALT | Qt::Key_Right, Qt::Key_Forward}},
      // "+" shares its key with "=" on most layouts; either works with Ctrl.
      {ConsoleCommand::ZoomIn, {Qt::CTRL | Qt::Key_Plus, Qt::CTRL | Qt::Key_Equal}},
      {ConsoleCommand::ZoomOut, {Qt::CTRL | Qt::Key_Minus}},
      {ConsoleCommand::ZoomReset, {Qt::CTRL | Qt::Key_0}},
      {ConsoleCommand::Find, {Qt::CTRL | Qt::Key_F}},
  };
}

}  // namespace

void bind_console_keys(QWebEngineView& view, const std::shared_ptr<ShellState>& state) {
  QList<QAction*> actions;
  for (const Binding& binding : bindings()) {
    auto* action = new QAction(QString::fromUtf8(console_command_text(binding.command)), &view);
    action->setShortcuts(binding.keys);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &view, [&view, state, command = binding.command] {
      run_console_command(view, command, *state);
    });
    view.addAction(action);
    actions.append(action);
  }
  let_page_see_keys_first(view, actions);
}

}  // namespace tarnwick::qt_shell
