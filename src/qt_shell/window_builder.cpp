#include "qt_shell/window_builder.h"

#include <QObject>
#include <QPointer>
#include <QWebEngineView>
#include <Qt>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "base/text.h"
#include "console_rules/navigation_policy.h"
#include "platform/ids.h"
#include "qt_shell/console/console_frame.h"
#include "qt_shell/console/console_page.h"
#include "qt_shell/conversions.h"
#include "qt_shell/heap_trim.h"
#include "qt_shell/notifier.h"
#include "qt_shell/page/page_features.h"
#include "qt_shell/shell_view.h"
#include "qt_shell/web_page.h"
#include "qt_shell/window_frame.h"
#include "qt_shell/window_menu.h"

namespace tarnwick::qt_shell {
namespace {

constexpr std::string_view kTooManyWindows = "拒绝打开新窗口：页面打开的控制台窗口已有 {} 个";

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

int opened_consoles(const Registry& registry) {
  int count = 0;
  for (const auto& window : registry.windows())
    count += window->label().starts_with(platform::kOpenedConsolePrefix);
  return count;
}

std::string next_opened_label() {
  static int last = 0;  // main thread only; never reused, so a late Destroyed names its own
  return std::string(platform::kOpenedConsolePrefix) + std::to_string(++last);
}

void report_too_many() {
  static console_rules::LineThrottle throttle(std::chrono::seconds(1));
  if (!throttle.allow(console_rules::LineThrottle::Clock::now())) return;
  std::fprintf(
      stderr, "%s\n",
      fill_template(kTooManyWindows, {std::to_string(platform::kMaxOpenedConsoles)}).c_str());
}

// The size the opener has, or had before it filled the screen.
QSize inner_size_of(const QWidget& frame) {
  return frame.isMaximized() || frame.isFullScreen() ? frame.normalGeometry().size() : frame.size();
}

std::shared_ptr<QtConsoleWindow> make_console(std::shared_ptr<MainLoop> loop,
                                              std::shared_ptr<Registry> registry,
                                              platform::ConsoleSpec spec,
                                              console_rules::OriginSet own, QSize size,
                                              ConsolePage* opener, bool user_started);

void show_beside(QWidget& frame, const QPointer<QWidget>& opener) {
  if (opener) {
    place_beside(frame, *opener);
  } else {
    center_on_screen(frame);
  }
  frame.show();
  raise_and_activate(frame);
}

// The window `opener`'s page asked for on the server's origins: a console as
// the opener is, shown beside it (an empty one once it has something to
// show: see ConsolePage::load_written_page), its page to load in; nullptr
// at the limit.
ConsolePage* open_beside(const std::weak_ptr<QtConsoleWindow>& weak_opener,
                         const std::shared_ptr<MainLoop>& loop,
                         const std::shared_ptr<Registry>& registry,
                         const platform::ConsoleSpec& spec, bool user_started, bool empty) {
  auto opener = weak_opener.lock();
  if (!opener || !opener->console() || !opener->frame()) return nullptr;
  if (opened_consoles(*registry) >= platform::kMaxOpenedConsoles) {
    report_too_many();
    return nullptr;
  }
  platform::ConsoleSpec next = spec;
  next.window.label = next_opened_label();
  const QWidget& opener_frame = *opener->frame();
  auto window = make_console(loop, registry, next, opener->console()->page()->own(),
                             inner_size_of(opener_frame), opener->console()->page(), user_started);
  registry->add_window(next.window.label, window);
  ConsolePage* page = window->console()->page();
  const QPointer<QWidget> beside(opener->frame());
  if (empty) {
    page->show_when_filled([frame = QPointer<QWidget>(window->frame()), beside] {
      if (frame) show_beside(*frame, beside);
    });
  } else {
    show_beside(*window->frame(), beside);
  }
  if (next.on_opened) next.on_opened(window);
  return page;
}

std::shared_ptr<QtConsoleWindow> make_console(std::shared_ptr<MainLoop> loop,
                                              std::shared_ptr<Registry> registry,
                                              platform::ConsoleSpec spec,
                                              console_rules::OriginSet own, QSize size,
                                              ConsolePage* opener, bool user_started) {
  auto window =
      std::make_shared<QtConsoleWindow>(loop, registry, spec.window.label, spec.window.resizable);
  auto* frame = new ConsoleFrame(window, std::move(own), announce_to_user(), opener, user_started);
  window->attach_console(frame);
  offer_tray_menu(*frame, *registry);
  frame->page()->set_window_maker([weak = std::weak_ptr<QtConsoleWindow>(window), loop, registry,
                                   spec](bool by_user, bool empty) {
    return open_beside(weak, loop, registry, spec, by_user, empty);
  });
  equip_window(window, std::move(spec.window), size);
  return window;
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
  console_rules::OriginSet own;
  own.add(spec.window.content.url);
  for (const auto& origin : spec.origins) own.add(origin);
  return make_console(std::move(loop), std::move(registry), std::move(spec), std::move(own), size,
                      nullptr, false);
}

void open_window(QtWindow& window, const QUrl& url) {
  window.view()->setUrl(url);
  // Placed before it is first mapped, so it never shows up elsewhere first.
  show_beside(*window.frame(), nullptr);
}

}  // namespace tarnwick::qt_shell
