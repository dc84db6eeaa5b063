#include "qt_shell/window_builder.h"

#include <QObject>
#include <QWebEngineView>
#include <Qt>
#include <utility>

#include "qt_shell/console/console_frame.h"
#include "qt_shell/conversions.h"
#include "qt_shell/heap_trim.h"
#include "qt_shell/notifier.h"
#include "qt_shell/page/page_features.h"
#include "qt_shell/shell_view.h"
#include "qt_shell/web_page.h"
#include "qt_shell/window_frame.h"

namespace tarnwick::qt_shell {
namespace {

// The connection owns a strong handle, so the Destroyed hook can always be
// given one, however the window went away.
void report_destruction(QWidget& frame, std::shared_ptr<QtWindow> window) {
  QObject::connect(&frame, &QObject::destroyed, [window = std::move(window)] {
    window->retire();
    window->emit_event(platform::WindowEvent::Destroyed);
    release_freed_memory_soon();
  });
}

// Ended downloads are told the way the desktop tells the user anything,
// since the window may be hidden by then.
Announce announce_to_user() {
  return [](const QString& title, const QString& body, bool failed) {
    tell_user(Note{title, body, failed, /*must_reach=*/false});
  };
}

// What every window's frame and view get, whichever widgets they are.
void equip_window(const std::shared_ptr<QtWindow>& window, platform::WindowSpec desc, QSize size) {
  QWebEngineView& view = *window->view();
  equip_page_view(view, desc.content.kind == platform::Content::Kind::External ? PageRole::Console
                                                                               : PageRole::AppPage);

  QWidget& frame = *window->frame();
  frame.setAttribute(Qt::WA_DeleteOnClose);
  // Qt leaves a window without this out of its last-window-closed decision.
  frame.setAttribute(Qt::WA_QuitOnClose, desc.counts_for_exit);
  frame.setWindowTitle(qstr(desc.title));
  set_inner_size(frame, size, desc.resizable);
  report_destruction(frame, window);

  if (desc.on_page_load) report_page_loads(view, window, std::move(desc.on_page_load));
  if (desc.on_page_action && desc.content.kind == platform::Content::Kind::AppPage)
    report_page_actions(view, window, std::move(desc.on_page_action));
  trace_page_loads(view, desc.label);
}

}  // namespace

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
                                      std::shared_ptr<Registry> registry, platform::WindowSpec desc,
                                      QSize size) {
  auto window =
      std::make_shared<QtWindow>(std::move(loop), std::move(registry), desc.label, desc.resizable);
  auto* view = new ShellView(window);
  window->attach(view, view);
  equip_window(window, std::move(desc), size);
  return window;
}

std::shared_ptr<QtConsoleWindow> make_console_window(std::shared_ptr<MainLoop> loop,
                                                     std::shared_ptr<Registry> registry,
                                                     platform::ConsoleSpec spec, QSize size) {
  platform::WindowSpec& desc = spec.window;
  auto window =
      std::make_shared<QtConsoleWindow>(std::move(loop), registry, desc.label, desc.resizable);
  spec.origins.push_back(desc.content.url);
  window->attach_console(new ConsoleFrame(window, spec.origins, announce_to_user()));
  equip_window(window, std::move(desc), size);
  return window;
}

void open_window(QtWindow& window, const QUrl& url) {
  window.view()->setUrl(url);
  // Placed before it is first mapped, so it never shows up elsewhere first.
  center_on_screen(*window.frame());
  window.frame()->show();
  raise_and_activate(*window.frame());
}

}  // namespace tarnwick::qt_shell
