#include "qt_shell/page/page_features.h"

#include <QWebEngineProfile>
#include <QWebEngineView>
#include <utility>

#include "qt_shell/page/page_requests.h"

namespace tarnwick::qt_shell {

void equip_page_view(QWebEngineView& view, PageMenu menu,
                     const std::shared_ptr<ShellState>& state) {
  // The console frame brings its own page (a ShellPage on the console's profile).
  if (!dynamic_cast<ShellPage*>(view.page())) {
    view.setPage(new ShellPage(QWebEngineProfile::defaultProfile(), &view, state));
  }
  use_page_context_menu(view, std::move(menu));
}

}  // namespace tarnwick::qt_shell
