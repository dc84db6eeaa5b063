#include "qt_shell/page/page_features.h"

#include <QWebEngineProfile>
#include <QWebEngineView>

#include "qt_shell/console/console_shortcuts.h"
#include "qt_shell/console/zoom.h"
#include "qt_shell/page/context_menu.h"
#include "qt_shell/page/page_requests.h"

namespace tarnwick::qt_shell {

void equip_page_view(QWebEngineView& view, PageRole role) {
  // The console frame brings its own page (a ShellPage on the console's profile).
  if (!dynamic_cast<ShellPage*>(view.page())) {
    view.setPage(new ShellPage(QWebEngineProfile::defaultProfile(), &view));
  }
  const bool console = role == PageRole::Console;
  use_page_context_menu(view, console);
  if (!console) return;
  bind_console_keys(view);
  keep_zoom(view);
}

}  // namespace tarnwick::qt_shell
