// The console's keys on macOS: the application's menu bar with the standard
// Edit menu and a View menu. Without an Edit menu in the menu bar the ⌘ keys
// of text editing do nothing in a Mac app; the menu's key equivalents serve
// every window, so the commands act on the active one. AppKit offers a key
// equivalent to the key window's views before the menu, and a web view
// offers it to its page: Qt's menu asks the focus widget first (a
// ShortcutOverride), where the page claims the View menu's keys; those the
// page leaves unhandled come back and trigger the menu's action.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

#include "qt_shell/console/console_shortcuts.h"
#include "qt_shell/shell_state.h"

namespace tarnwick::qt_shell {
namespace {

constexpr char kConsoleMark[] = "tarnwickConsole";

// The page view of the active window, if it has one.
QWebEngineView* active_view() {
  QWidget* window = QApplication::activeWindow();
  if (!window) return nullptr;
  if (auto* view = qobject_cast<QWebEngineView*>(window)) return view;
  return window->findChild<QWebEngineView*>();
}

using FieldAction = void (*)(QLineEdit&);

// A text field of the shell's own (the find bar, a prompt) takes the edit
// command itself; anything else goes to the page.
void edit(QWebEnginePage::WebAction page_action, FieldAction field_action) {
  if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
    field_action(*field);
    return;
  }
  if (QWebEngineView* view = active_view()) view->page()->triggerAction(page_action);
}

void add_edit(QMenu& menu, const char* text, QKeySequence::StandardKey key,
              QWebEnginePage::WebAction page_action, FieldAction field_action) {
  QAction* action = menu.addAction(QString::fromUtf8(text));
  action->setShortcut(QKeySequence(key));
  action->setMenuRole(QAction::NoRole);
  QObject::connect(action, &QAction::triggered, action,
                   [page_action, field_action] { edit(page_action, field_action); });
}

// The View menu's actions are kept in `state`, for the page to see their
// keys first. The menu bar outlives the state: it holds it weakly.
void add_view(QMenu& menu, ShellState& state, const std::weak_ptr<ShellState>& weak,
              ConsoleCommand command, QKeyCombination key) {
  QAction* action = menu.addAction(QString::fromUtf8(console_command_text(command)));
  state.view_menu_actions.append(action);
  action->setShortcut(QKeySequence(key));
  action->setMenuRole(QAction::NoRole);
  QObject::connect(action, &QAction::triggered, action, [weak, command] {
    QWebEngineView* view = active_view();
    auto state = weak.lock();
    // The shell's status pages have no history or zoom to change.
    if (state && view && view->property(kConsoleMark).toBool())
      run_console_command(*view, command, *state);
  });
}

void build_menu_bar(const std::shared_ptr<ShellState>& state) {
  const std::weak_ptr<ShellState> weak = state;
  // Without a parent: the one menu bar that every window of the app shares.
  auto* bar = new QMenuBar(nullptr);

  QMenu* edit_menu = bar->addMenu(QStringLiteral("编辑"));
  add_edit(*edit_menu, "撤销", QKeySequence::Undo, QWebEnginePage::Undo,
           [](QLineEdit& field) { field.undo(); });
  add_edit(*edit_menu, "重做", QKeySequence::Redo, QWebEnginePage::Redo,
           [](QLineEdit& field) { field.redo(); });
  edit_menu->addSeparator();
  add_edit(*edit_menu, "剪切", QKeySequence::Cut, QWebEnginePage::Cut,
           [](QLineEdit& field) { field.cut(); });
  add_edit(*edit_menu, "拷贝", QKeySequence::Copy, QWebEnginePage::Copy,
           [](QLineEdit& field) { field.copy(); });
  add_edit(*edit_menu, "粘贴", QKeySequence::Paste, QWebEnginePage::Paste,
           [](QLineEdit& field) { field.paste(); });
  add_edit(*edit_menu, "全选", QKeySequence::SelectAll, QWebEnginePage::SelectAll,
           [](QLineEdit& field) { field.selectAll(); });

  // Qt::CTRL is the ⌘ key on macOS.
  QMenu* view_menu = bar->addMenu(QStringLiteral("显示"));
  add_view(*view_menu, *state, weak, ConsoleCommand::Reload, Qt::CTRL | Qt::Key_R);
  add_view(*view_menu, *state, weak, ConsoleCommand::Back, Qt::CTRL | Qt::Key_BracketLeft);
  add_view(*view_menu, *state, weak, ConsoleCommand::Forward, Qt::CTRL | Qt::Key_BracketRight);
  view_menu->addSeparator();
  add_view(*view_menu, *state, weak, ConsoleCommand::ZoomIn, Qt::CTRL | Qt::Key_Plus);
  add_view(*view_menu, *state, weak, ConsoleCommand::ZoomOut, Qt::CTRL | Qt::Key_Minus);
  add_view(*view_menu, *state, weak, ConsoleCommand::ZoomReset, Qt::CTRL | Qt::Key_0);
  view_menu->addSeparator();
  add_view(*view_menu, *state, weak, ConsoleCommand::Find, Qt::CTRL | Qt::Key_F);
}

}  // namespace

void bind_console_keys(QWebEngineView& view, const std::shared_ptr<ShellState>& state) {
  view.setProperty(kConsoleMark, true);
  if (state->view_menu_actions.isEmpty()) build_menu_bar(state);
  let_page_see_keys_first(view, state->view_menu_actions);
}

}  // namespace tarnwick::qt_shell
