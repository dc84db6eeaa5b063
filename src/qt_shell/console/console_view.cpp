#include "qt_shell/console/console_view.h"

#include <QPointer>
#include <QUrl>
#include <QWebEngineView>

#include "qt_shell/console/console_page.h"
#include "qt_shell/console/console_shortcuts.h"
#include "qt_shell/console/find_bar.h"
#include "qt_shell/console/hand_out.h"
#include "qt_shell/console/zoom.h"
#include "qt_shell/page/page_requests.h"
#include "qt_shell/shell_state.h"

namespace tarnwick::qt_shell {

PageMenu console_page_menu(QWebEngineView& view, const std::shared_ptr<ShellState>& state) {
  PageMenu menu;
  menu.navigation = true;
  menu.opens_in_window = [view = QPointer<QWebEngineView>(&view)](const QUrl& link) {
    return view && is_console_address(view->page(), link);
  };
  menu.open_in_browser = [state](const QUrl& link) { (void)hand_out(*state, link); };
  menu.zoomed = [view = QPointer<QWebEngineView>(&view)] {
    return view && !is_actual_size(view->zoomFactor());
  };
  menu.reset_zoom = [view = QPointer<QWebEngineView>(&view), state] {
    if (view) step_zoom(*view, 0, *state);
  };
  return menu;
}

void equip_console_view(QWebEngineView& view, const std::shared_ptr<ShellState>& state) {
  bind_console_keys(view, state);
  keep_zoom(view, state);
  if (auto* page = dynamic_cast<ShellPage*>(view.page())) {
    page->on_asking([view = QPointer<QWebEngineView>(&view)] {
      if (view) close_find_bar(*view);
    });
  }
}

}  // namespace tarnwick::qt_shell
