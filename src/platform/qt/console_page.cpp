#include "console_page.h"

#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>

#include "hand_out.h"

namespace tarnwick::platform::qt {
namespace {

NavigationKind kind_of(QWebEnginePage::NavigationType type) {
  switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
      return NavigationKind::LinkClicked;
    case QWebEnginePage::NavigationTypeTyped:
      return NavigationKind::Typed;
    case QWebEnginePage::NavigationTypeFormSubmitted:
      return NavigationKind::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
      return NavigationKind::BackForward;
    case QWebEnginePage::NavigationTypeReload:
      return NavigationKind::Reload;
    case QWebEnginePage::NavigationTypeRedirect:
      return NavigationKind::Redirect;
    case QWebEnginePage::NavigationTypeOther:
      break;
  }
  return NavigationKind::Other;
}

std::string text_of(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

}  // namespace

ConsolePage::ConsolePage(QWebEngineProfile* profile, const std::vector<std::string>& origins,
                         QObject* parent)
    : ShellPage(profile, parent) {
  for (const auto& origin : origins) own_.add(origin);
  // Without openIn() the engine drops the new window; the page sees it closed.
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) { on_new_window(request); });
}

void ConsolePage::trust(const QUrl& url) { own_.add(text_of(url)); }

bool ConsolePage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                          bool is_main_frame) {
  switch (decide_navigation(own_, text_of(url), kind_of(type), is_main_frame)) {
    case Verdict::Stay:
      return true;
    case Verdict::HandOut:
      hand_out(url);
      return false;
    case Verdict::Refuse:
      report_refused(url);
      return false;
  }
  return false;
}

void ConsolePage::on_new_window(QWebEngineNewWindowRequest& request) {
  const QUrl url = request.requestedUrl();
  if (decide_new_window(text_of(url)) == Verdict::HandOut) {
    hand_out(url);
  } else {
    report_refused(url);
  }
}

}  // namespace tarnwick::platform::qt
