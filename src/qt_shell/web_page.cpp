#include "qt_shell/web_page.h"

#include <unistd.h>

#include <QTimer>
#include <QUrl>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

namespace tarnwick::qt_shell {
namespace {

void trace_load_finished(const std::string& label, bool ok) {
  static const bool enabled = std::getenv("TARNWICK_TRACE_LOADS") != nullptr;
  if (!enabled) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  const std::string line =
      "trace: load-finished " + label + (ok ? " ok " : " failed ") + std::to_string(ns) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// The action a navigation to the page's own address asks for, if any.
std::optional<platform::PageAction> page_action(const QUrl& url) {
  if (url.adjusted(QUrl::RemoveQuery) != QUrl(QString::fromLatin1(kAppPageUrl)))
    return std::nullopt;
  if (url.query() == QLatin1String("action=retry")) return platform::PageAction::Retry;
  return std::nullopt;
}

}  // namespace

void report_page_loads(QWebEngineView& view, std::weak_ptr<platform::Window> owner,
                       platform::PageLoadHook hook) {
  auto shared = std::make_shared<platform::PageLoadHook>(std::move(hook));
  QObject::connect(&view, &QWebEngineView::loadStarted, &view, [owner, shared] {
    if (auto self = owner.lock()) (*shared)(self, platform::PageLoad::Started);
  });
  QObject::connect(&view, &QWebEngineView::loadFinished, &view, [owner, shared](bool) {
    if (auto self = owner.lock()) (*shared)(self, platform::PageLoad::Finished);
  });
}

void report_page_actions(QWebEngineView& view, std::weak_ptr<platform::Window> owner,
                         platform::PageActionHook hook) {
  auto shared = std::make_shared<platform::PageActionHook>(std::move(hook));
  QObject::connect(
      view.page(), &QWebEnginePage::navigationRequested, &view,
      [&view, owner, shared](QWebEngineNavigationRequest& request) {
        const auto action = page_action(request.url());
        if (!action) return;  // an ordinary navigation
        request.reject();
        if (!request.isMainFrame() || view.url() != QUrl(QString::fromLatin1(kAppPageUrl))) return;
        // After the engine's call has returned: the hook may close this window.
        QTimer::singleShot(0, &view, [owner, shared, action = *action] {
          if (auto self = owner.lock()) (*shared)(self, action);
        });
      });
}

void trace_page_loads(QWebEngineView& view, std::string label) {
  QObject::connect(&view, &QWebEngineView::loadFinished, &view,
                   [label = std::move(label)](bool ok) { trace_load_finished(label, ok); });
}

}  // namespace tarnwick::qt_shell
