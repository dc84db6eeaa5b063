#include "qt_shell/console/console_page.h"

#include <QApplication>
#include <QEvent>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWidget>

#include "qt_shell/console/hand_out.h"

namespace tarnwick::qt_shell {
namespace {

using Clock = console_rules::UserActivation::Clock;

std::string text_of(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

bool is_gesture(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::TouchBegin;
}

}  // namespace

ConsolePage::ConsolePage(QWebEngineProfile* profile, const std::vector<std::string>& origins,
                         QWidget* view)
    : ShellPage(profile, view), view_(view) {
  for (const auto& origin : origins) own_.add(origin);
  // Without openIn() the engine drops the new window; the page sees it closed.
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) { on_new_window(request); });
  // The engine's own widget inside the view takes the input, and it is
  // replaced when a renderer is: the application sees every one of them.
  qApp->installEventFilter(this);
}

void ConsolePage::trust(const QUrl& url) { own_.add(text_of(url)); }

bool ConsolePage::eventFilter(QObject* watched, QEvent* event) {
  if (is_gesture(event->type()) && event->spontaneous() && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget == view_ || view_->isAncestorOf(widget)) activation_.note_input(Clock::now());
  }
  return false;
}

bool ConsolePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  const bool user_started = activation_.active(Clock::now());
  switch (console_rules::decide_navigation(own_, text_of(url), is_main_frame, user_started)) {
    case console_rules::Verdict::Stay:
      return true;
    case console_rules::Verdict::HandOut:
      activation_.consume();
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
  // The engine's own verdict: a gesture it has not yet spent on another window.
  const bool user_started = request.isUserInitiated();
  if (console_rules::decide_new_window(text_of(url), user_started) ==
      console_rules::Verdict::HandOut) {
    activation_.consume();
    hand_out(url);
  } else {
    report_refused(url);
  }
}

}  // namespace tarnwick::qt_shell
