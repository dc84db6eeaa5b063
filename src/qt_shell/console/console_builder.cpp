#include "qt_shell/console/console_builder.h"

#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <string>
#include <utility>

#include "base/text.h"
#include "console_rules/navigation_policy.h"
#include "platform/ids.h"
#include "qt_shell/console/console_frame.h"
#include "qt_shell/console/console_page.h"
#include "qt_shell/console/console_view.h"
#include "qt_shell/console/web_profile.h"
#include "qt_shell/shell_state.h"
#include "qt_shell/window_equip.h"
#include "qt_shell/window_frame.h"
#include "qt_shell/window_menu.h"

namespace tarnwick::qt_shell {
namespace {

constexpr std::string_view kTooManyWindows = "拒绝打开新窗口：页面打开的控制台窗口已有 {} 个";

// What the shell needs to build the windows a console's page opens.
struct Builder {
  std::shared_ptr<MainLoop> loop;
  std::shared_ptr<Registry> registry;
  std::shared_ptr<ShellState> state;
};

int opened_consoles(const Registry& registry) {
  int count = 0;
  for (const auto& window : registry.windows())
    count += window->label().starts_with(platform::kOpenedConsolePrefix);
  return count;
}

void report_too_many(ShellState& state) {
  if (!state.too_many_window_lines.allow(console_rules::LineThrottle::Clock::now())) return;
  std::fprintf(stderr, "%s\n",
               fill_template(kTooManyWindows, {std::to_string(kMaxOpenedConsoles)}).c_str());
}

// The size the opener has, or had before it filled the screen.
QSize inner_size_of(const QWidget& frame) {
  return frame.isMaximized() || frame.isFullScreen() ? frame.normalGeometry().size() : frame.size();
}

std::shared_ptr<QtConsoleWindow> make_console(const Builder& builder, platform::ConsoleSpec spec,
                                              console_rules::OriginSet own, QSize size,
                                              ConsolePage* opener, bool user_started);

// The window `opener`'s page asked for on the server's origins: a console as
// the opener is, shown beside it (an empty one once it has something to
// show: see ConsolePage::show_when_filled), its page to load in; nullptr at
// the limit.
ConsolePage* open_beside(const std::weak_ptr<QtConsoleWindow>& weak_opener, const Builder& builder,
                         const platform::ConsoleSpec& spec, bool user_started, bool empty) {
  auto opener = weak_opener.lock();
  if (!opener || !opener->console() || !opener->frame()) return nullptr;
  if (opened_consoles(*builder.registry) >= kMaxOpenedConsoles) {
    report_too_many(*builder.state);
    return nullptr;
  }
  platform::ConsoleSpec next = spec;
  next.window.label =
      std::string(platform::kOpenedConsolePrefix) + std::to_string(++builder.state->opened_windows);
  const QWidget& opener_frame = *opener->frame();
  auto window = make_console(builder, next, opener->console()->page()->own(),
                             inner_size_of(opener_frame), opener->console()->page(), user_started);
  builder.registry->add_window(next.window.label, window);
  ConsolePage* page = window->console()->page();
  const QPointer<QWidget> beside(opener->frame());
  if (empty) {
    page->show_when_filled([frame = QPointer<QWidget>(window->frame()), beside] {
      if (frame) show_beside(*frame, beside.data());
    });
  } else {
    show_beside(*window->frame(), beside.data());
  }
  if (next.on_opened) next.on_opened(window);
  return page;
}

// The frame prepare_console readied, now `window`'s, on the server's
// origins `own`; nullptr when there is none.
ConsoleFrame* take_spare(ShellState& state, const std::shared_ptr<QtConsoleWindow>& window,
                         console_rules::OriginSet& own) {
  const QPointer<ConsoleFrame> frame = state.spare_console;
  state.spare_console.clear();
  if (!frame) return nullptr;
  frame->adopt(window, std::move(own));
  return frame;
}

std::shared_ptr<QtConsoleWindow> make_console(const Builder& builder, platform::ConsoleSpec spec,
                                              console_rules::OriginSet own, QSize size,
                                              ConsolePage* opener, bool user_started) {
  auto window = std::make_shared<QtConsoleWindow>(builder.loop, builder.registry, spec.window.label,
                                                  spec.window.resizable);
  // The windows the pages open are built on demand: only the console is
  // known to come long enough before to be readied.
  ConsoleFrame* frame = opener ? nullptr : take_spare(*builder.state, window, own);
  if (!frame) frame = new ConsoleFrame(window, builder.state, std::move(own), opener, user_started);
  window->attach_console(frame);
  offer_tray_menu(*frame, *builder.registry);
  frame->page()->set_window_maker(
      [weak = std::weak_ptr<QtConsoleWindow>(window), builder, spec](bool by_user, bool empty) {
        return open_beside(weak, builder, spec, by_user, empty);
      });
  QWebEngineView& view = *frame->view();
  equip_window(window, std::move(spec.window), size, console_page_menu(view, builder.state),
               builder.state);
  equip_console_view(view, builder.state);
  return window;
}

}  // namespace

std::shared_ptr<QtConsoleWindow> make_console_window(std::shared_ptr<MainLoop> loop,
                                                     std::shared_ptr<Registry> registry,
                                                     std::shared_ptr<ShellState> state,
                                                     platform::ConsoleSpec spec, QSize size) {
  console_rules::OriginSet own;
  own.add(spec.window.content.url);
  for (const auto& origin : spec.origins) own.add(origin);
  return make_console(Builder{std::move(loop), std::move(registry), std::move(state)},
                      std::move(spec), std::move(own), size, nullptr, false);
}

void prepare_console(const std::shared_ptr<ShellState>& state, std::optional<QSize> view) {
  (void)console_profile(*state);
  if (!view || state->spare_console) return;
  // Built, not shown (a widget shown off the screen still reaches it on
  // X11), at the size it will have: the console then only loads and shows.
  auto* frame = new ConsoleFrame({}, state, {});
  set_inner_size(*frame, *view, true);
  state->spare_console = frame;
}

void drop_spare_console(ShellState& state) {
  delete state.spare_console.data();
  state.spare_console.clear();
}

}  // namespace tarnwick::qt_shell
