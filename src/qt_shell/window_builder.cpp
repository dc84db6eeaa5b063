#include "qt_shell/window_builder.h"

#include <QUrl>
#include <QWebEngineView>
#include <utility>

#include "qt_shell/console/console_view.h"
#include "qt_shell/console/hand_out.h"
#include "qt_shell/conversions.h"
#include "qt_shell/shell_state.h"
#include "qt_shell/shell_view.h"
#include "qt_shell/web_page.h"
#include "qt_shell/window_equip.h"
#include "qt_shell/window_frame.h"

namespace tarnwick::qt_shell {

Result<WindowPlan> plan_window(const platform::WindowSpec& desc) {
  if (desc.label.empty()) return fail("窗口标签为空");
  auto size = logical_size(desc.width, desc.height);
  if (!size) return fail(size.error());
  QUrl url(kAppPageUrl);
  if (desc.content.kind == platform::Content::Kind::External) {
    auto parsed = parse_url(desc.content.url);
    if (!parsed) return fail(parsed.error());
    url = *parsed;
  }
  return WindowPlan{*size, url};
}

std::shared_ptr<QtWindow> make_window(std::shared_ptr<MainLoop> loop,
                                      std::shared_ptr<Registry> registry,
                                      const std::shared_ptr<ShellState>& state,
                                      platform::WindowSpec desc, QSize size) {
  auto window =
      std::make_shared<QtWindow>(std::move(loop), std::move(registry), desc.label, desc.resizable);
  auto* view = new ShellView(window);
  window->attach(view, view);
  if (desc.content.kind == platform::Content::Kind::External) {
    equip_window(window, std::move(desc), size, console_page_menu(*view, state), state);
    equip_console_view(*view, state);
  } else {
    // The shell's own page: nothing to go back to, and reloading would empty it.
    PageMenu menu;
    menu.open_in_browser = [state](const QUrl& link) { (void)hand_out(*state, link); };
    equip_window(window, std::move(desc), size, std::move(menu), state);
  }
  return window;
}

void open_window(QtWindow& window, const QUrl& url) {
  window.view()->setUrl(url);
  // Placed before it is first mapped, so it never shows up elsewhere first.
  show_beside(*window.frame(), nullptr);
}

}  // namespace tarnwick::qt_shell
