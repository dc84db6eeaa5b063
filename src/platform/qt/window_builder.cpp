#include "window_builder.h"

#include <QObject>
#include <Qt>
#include <utility>

#include "conversions.h"
#include "page_features.h"
#include "shell_view.h"
#include "web_page.h"
#include "window_frame.h"

namespace tarnwick::platform::qt {
namespace {

constexpr char kAppPageUrl[] = "qrc:/index.html";

// The connection owns a strong handle, so the Destroyed hook can always be
// given one, however the window went away.
void report_destruction(QWidget& frame, std::shared_ptr<QtWindow> window) {
  QObject::connect(&frame, &QObject::destroyed, [window = std::move(window)] {
    window->retire();
    window->emit_event(WindowEvent::Destroyed);
  });
}

}  // namespace

Result<WindowPlan> plan_window(const WindowSpec& desc) {
  if (desc.label.empty()) return fail("窗口标签为空");
  auto size = logical_size(desc.width, desc.height);
  if (!size) return fail(size.error());
  QUrl url(kAppPageUrl);
  if (desc.content.kind == Content::Kind::External) {
    auto parsed = parse_url(desc.content.url);
    if (!parsed) return fail(parsed.error());
    url = *parsed;
  }
  return WindowPlan{*size, url};
}

std::shared_ptr<QtWindow> make_window(std::shared_ptr<MainLoop> loop,
                                      std::shared_ptr<Registry> registry, WindowSpec desc,
                                      QSize size) {
  auto window =
      std::make_shared<QtWindow>(std::move(loop), std::move(registry), desc.label, desc.resizable);
  auto* view = new ShellView(window);
  equip_page_view(*view, desc.content.kind == Content::Kind::External ? PageRole::Console
                                                                      : PageRole::StatusPage);
  window->attach(view, view);

  QWidget& frame = *window->frame();
  frame.setAttribute(Qt::WA_DeleteOnClose);
  frame.setWindowTitle(qstr(desc.title));
  set_inner_size(frame, size, desc.resizable);
  report_destruction(frame, window);

  if (desc.on_page_load) report_page_loads(*view, window, std::move(desc.on_page_load));
  trace_page_loads(*view, desc.label);
  return window;
}

void open_window(QtWindow& window, const QUrl& url) {
  window.view()->setUrl(url);
  window.frame()->show();
  raise_and_activate(*window.frame());
}

}  // namespace tarnwick::platform::qt
