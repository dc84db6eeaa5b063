#include "page_features.h"

#include <QWebEngineProfile>
#include <QWebEngineView>

#include "console_shortcuts.h"
#include "context_menu.h"
#include "page_requests.h"
#include "zoom.h"

namespace tarnwick::platform::qt {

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

}  // namespace tarnwick::platform::qt
