#include "qt_shell/console/console_page.h"

#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>

#include "qt_shell/console/hand_out.h"

namespace tarnwick::qt_shell {
namespace {

console_rules::NavigationKind kind_of(QWebEnginePage::NavigationType type) {
  switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
      return console_rules::NavigationKind::LinkClicked;
    case QWebEnginePage::NavigationTypeTyped:
      return console_rules::NavigationKind::Typed;
    case QWebEnginePage::NavigationTypeFormSubmitted:
      return console_rules::NavigationKind::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
      return console_rules::NavigationKind::BackForward;
    case QWebEnginePage::NavigationTypeReload:
      return console_rules::NavigationKind::Reload;
    case QWebEnginePage::NavigationTypeRedirect:
      return console_rules::NavigationKind::Redirect;
    case QWebEnginePage::NavigationTypeOther:
      break;
  }
  return console_rules::NavigationKind::Other;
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
  switch (console_rules::decide_navigation(own_, text_of(url), kind_of(type), is_main_frame)) {
    case console_rules::Verdict::Stay:
      return true;
    case console_rules::Verdict::HandOut:
      hand_out(url);
      return false;
    case console_rules::Verdict::Refuse:
      report_refused(url);
      return false;
  }
  return false;
}

void ConsolePage::on_new_window(QWebEngineNewWindowRequest& request) {
  const QUrl url = request.requestedUrl();
  if (console_rules::decide_new_window(text_of(url)) == console_rules::Verdict::HandOut) {
    hand_out(url);
  } else {
    report_refused(url);
  }
}

}  // namespace tarnwick::qt_shell
