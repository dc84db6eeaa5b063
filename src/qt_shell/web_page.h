// What a window's webview reports about its page loads. Main thread only.
#pragma once

#include <QWebEngineView>
#include <memory>
#include <string>

#include "platform/shell.h"

namespace tarnwick::qt_shell {

// Where a window that shows the embedded status page loads it from.
inline constexpr char kAppPageUrl[] = "qrc:/index.html";

// Calls `hook` on the main thread at the start and at the end of every load,
// for as long as `owner` lives.
void report_page_loads(QWebEngineView& view, std::weak_ptr<platform::Window> owner,
                       platform::PageLoadHook hook);

// The embedded page's buttons ask by navigating to its own address with the
// query "action=<name>"; the navigation is refused and `hook` called instead,
// on the main thread, for as long as `owner` lives. Only the embedded page's
// own main frame is heard, never a page another address put in the window.
// REQUIRES: the view's page is the one it keeps.
void report_page_actions(QWebEngineView& view, std::weak_ptr<platform::Window> owner,
                         platform::PageActionHook hook);

// With TARNWICK_TRACE_LOADS set, every finished load is written to standard
// error with the monotonic clock, so a benchmark can time start-up from
// outside without polling the page.
void trace_page_loads(QWebEngineView& view, std::string label);

}  // namespace tarnwick::qt_shell
