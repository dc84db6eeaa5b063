#include "qt_shell/console/console_shortcuts.h"

#include <QWebEnginePage>
#include <QWebEngineView>

#include "qt_shell/console/find_bar.h"
#include "qt_shell/console/zoom.h"
#include "qt_shell/page/page_requests.h"

namespace tarnwick::qt_shell {

void run_console_command(QWebEngineView& view, ConsoleCommand command) {
  QWebEnginePage* page = view.page();
  switch (command) {
    case ConsoleCommand::Reload:
    case ConsoleCommand::Back:
    case ConsoleCommand::Forward:
      dismiss_page_request(view);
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
      step_zoom(view, +1);
      return;
    case ConsoleCommand::ZoomOut:
      step_zoom(view, -1);
      return;
    case ConsoleCommand::ZoomReset:
      step_zoom(view, 0);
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
