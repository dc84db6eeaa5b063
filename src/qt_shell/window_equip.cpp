#include "qt_shell/window_equip.h"

#include <QObject>
#include <QWebEngineView>
#include <Qt>
#include <utility>

#include "qt_shell/conversions.h"
#include "qt_shell/page/page_features.h"
#include "qt_shell/shell_state.h"
#include "qt_shell/web_page.h"
#include "qt_shell/window_frame.h"

namespace tarnwick::qt_shell {
namespace {

// The connection owns a strong handle, so the Destroyed hook can always be
// given one, however the window went away.
void report_destruction(QWidget& frame, std::shared_ptr<QtWindow> window,
                        std::shared_ptr<ShellState> state) {
  QObject::connect(&frame, &QObject::destroyed,
                   [window = std::move(window), state = std::move(state)] {
                     window->retire();
                     window->emit_event(platform::WindowEvent::Destroyed);
                     state->heap_trim.release_soon();
                   });
}

}  // namespace

void equip_window(const std::shared_ptr<QtWindow>& window, platform::WindowSpec desc, QSize size,
                  PageMenu menu, const std::shared_ptr<ShellState>& state) {
  QWebEngineView& view = *window->view();
  equip_page_view(view, std::move(menu), state);

  QWidget& frame = *window->frame();
  frame.setAttribute(Qt::WA_DeleteOnClose);
  // Qt leaves a window without this out of its last-window-closed decision.
  frame.setAttribute(Qt::WA_QuitOnClose, desc.counts_for_exit);
  frame.setWindowTitle(qstr(desc.title));
  set_inner_size(frame, size, desc.resizable);
  report_destruction(frame, window, state);

  if (desc.on_page_load) report_page_loads(view, window, std::move(desc.on_page_load));
  if (desc.on_page_action && desc.content.kind == platform::Content::Kind::AppPage)
    report_page_actions(view, window, std::move(desc.on_page_action));
  trace_page_loads(view, desc.label);
}

}  // namespace tarnwick::qt_shell
