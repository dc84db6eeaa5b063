#include "qt_shell/console/console_page.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QVariant>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWidget>
#include <utility>

#include "qt_shell/console/hand_out.h"
#include "qt_shell/console/web_profile.h"

namespace tarnwick::qt_shell {
namespace {

using Clock = console_rules::UserActivation::Clock;

std::string text_of(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

bool is_gesture(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::TouchBegin;
}

bool is_web_address(const QUrl& url) {
  return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// What an empty window's document serialises to.
constexpr char kEmptyDocument[] = "<html><head></head><body></body></html>";
// The engine's limit for a page loaded from its markup.
constexpr qsizetype kMaxWrittenPage = 2 * 1024 * 1024;
// How often a window opened empty is looked at for what its opener wrote.
constexpr std::chrono::milliseconds kWrittenPagePoll{300};

}  // namespace

ConsolePage::ConsolePage(std::shared_ptr<ShellState> state, console_rules::OriginSet own,
                         QWidget* view, ConsolePage* opener, bool user_started)
    : ShellPage(console_profile(*state), view, state),
      view_(view),
      own_(std::move(own)),
      opener_(opener),
      opened_(opener != nullptr),
      blank_(opened_) {
  // The request the window was opened for lends it its gesture: the first
  // address it is sent to may reach the browser.
  if (opened_ && user_started) {
    activation_.note_input(Clock::now());
    lent_gesture_ = true;
  }
  // Without openIn() the engine drops the new window; the page sees it closed.
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) { on_new_window(request); });
  connect(this, &QWebEnginePage::urlChanged, this,
          [this](const QUrl& url) { on_url_changed(url); });
  if (opened_) {
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
      if (!ok) return;
      if (is_web_address(url())) {
        // The lent gesture was for the first page (its redirects included),
        // not for what that page does.
        if (std::exchange(lent_gesture_, false)) activation_.consume();
        loading_written_ = false;
        filled();
      } else {
        load_written_page();
      }
    });
    connect(profile(), &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* request) { on_download(request); });
  }
  // The engine's own widget inside the view takes the input, and it is
  // replaced when a renderer is: the application sees every one of them.
  qApp->installEventFilter(this);
}

void ConsolePage::trust(const QUrl& url) {
  own_.add(text_of(url));
  first_page_ = true;
}

QWebEnginePage* ConsolePage::download_holder(QWebEnginePage* page) {
  auto* console = dynamic_cast<ConsolePage*>(page);
  while (console && console->blank_ && console->opener_) console = console->opener_;
  return console ? console : page;
}

bool ConsolePage::eventFilter(QObject* watched, QEvent* event) {
  if (is_gesture(event->type()) && event->spontaneous() && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget == view_ || view_->isAncestorOf(widget)) {
      activation_.note_input(Clock::now());
      lent_gesture_ = false;
      // What the user has worked in is no longer an empty window.
      blank_ = false;
      first_page_ = false;
    }
  }
  return false;
}

bool ConsolePage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                          bool is_main_frame) {
  // The markup load_written_page gives the engine, as an address of its own.
  if (is_main_frame && loading_written_ && url.scheme() == QLatin1String("data")) {
    loading_written_ = false;
    return true;
  }
  const bool user_started = activation_.active(Clock::now());
  switch (console_rules::decide_navigation(own_, text_of(url), is_main_frame, user_started)) {
    case console_rules::Verdict::Stay:
      if (!is_main_frame) return true;
      ++navigations_;
      // The shell's own loads (Typed: there is no address bar), the server's
      // redirects and reloads keep the page where it was opened.
      if (type != NavigationTypeTyped && type != NavigationTypeRedirect &&
          type != NavigationTypeReload)
        first_page_ = false;
      if (user_started) user_loads();
      return true;
    case console_rules::Verdict::HandOut:
      activation_.consume();
      hand_out(state(), url);
      close_if_blank();
      return false;
    case console_rules::Verdict::Unasked:
      report_refused(state(), url, Refused::Navigation);
      close_if_blank();
      return false;
    case console_rules::Verdict::Refuse:
      report_refused(state(), url);
      close_if_blank();
      return false;
  }
  return false;
}

bool ConsolePage::javaScriptConfirm(const QUrl& origin, const QString& message) {
  if (!is_leave_question(message) || !leave_hook_) {
    return ShellPage::javaScriptConfirm(origin, message);
  }
  // Copied: the hook may be replaced while the question waits.
  const auto hook = leave_hook_;
  hook(LeaveQuestion::Shown);
  const bool leave = ShellPage::javaScriptConfirm(origin, message);
  // A reload or another command of the shell's over the question is no
  // answer to it: the window stays, and that navigation asks for itself.
  hook(leave                                       ? LeaveQuestion::Leave
       : last_dialog_end() == DialogEnd::Dismissed ? LeaveQuestion::Unanswered
                                                   : LeaveQuestion::Stay);
  return leave;
}

void ConsolePage::on_new_window(QWebEngineNewWindowRequest& request) {
  const QUrl url = request.requestedUrl();
  // The engine's own verdict: a gesture it has not yet spent on another window.
  const bool user_started = request.isUserInitiated();
  switch (console_rules::decide_new_window(own_, text_of(url), user_started)) {
    case console_rules::Verdict::Stay:
      // The engine loads the address (or the page writes into the window) itself.
      if (ConsolePage* page =
              maker_ ? maker_(user_started, console_rules::is_blank_address(text_of(url)))
                     : nullptr) {
        activation_.consume();
        request.openIn(page);
      }
      return;
    case console_rules::Verdict::HandOut:
      activation_.consume();
      hand_out(state(), url);
      return;
    case console_rules::Verdict::Unasked:
      report_refused(state(), url, Refused::Window);
      return;
    case console_rules::Verdict::Refuse:
      report_refused(state(), url);
      return;
  }
}

void ConsolePage::on_download(QWebEngineDownloadRequest* request) {
  // Taken by the opener's downloads (downloads.h), which outlive this window.
  if (request->page() == this && blank_ && opener_) close_if_blank();
}

void ConsolePage::show_when_filled(std::function<void()> show) {
  show_ = std::move(show);
  QTimer::singleShot(kEmptyWindowLimit, this, [this] {
    if (show_) close_if_blank();
  });
  // A page may write into the window long after opening it (once its own
  // request has answered): the engine tells of no such write.
  auto* poll = new QTimer(this);
  poll->setInterval(kWrittenPagePoll);
  connect(poll, &QTimer::timeout, this, [this, poll] {
    if (!show_) {
      poll->deleteLater();
      return;
    }
    if (blank_ && !is_web_address(url())) load_written_page();
  });
  poll->start();
}

// A dialog or a sign-in over a window the user has not seen yet.
void ConsolePage::before_asking() { filled(); }

void ConsolePage::filled() {
  blank_ = false;
  if (show_) std::exchange(show_, nullptr)();
}

void ConsolePage::load_written_page() {
  const QUrl base = opener_ ? opener_->url() : QUrl();
  if (!is_web_address(base) || checking_written_) return;
  checking_written_ = true;
  // Unless the page is sent somewhere meanwhile. The engine also answers
  // while it destroys the page, once this part of it is gone (and the token
  // with it).
  const auto still_empty = [self = this, alive = std::weak_ptr<void>(alive_),
                            before = navigations_] {
    if (alive.expired()) return false;
    if (self->navigations_ == before && !is_web_address(self->url())) return true;
    self->checking_written_ = false;
    return false;
  };
  // Whose document it is, asked where the page's scripts cannot answer: a
  // frame of another site may have opened the window and written into it,
  // and its markup must never run again as the server's.
  runJavaScript(QStringLiteral("self.origin"), QWebEngineScript::ApplicationWorld,
                [self = this, still_empty, base](const QVariant& origin) {
                  if (!still_empty()) return;
                  if (!self->own_.contains(origin.toString().toStdString())) {
                    self->checking_written_ = false;
                    self->close_if_blank();
                    return;
                  }
                  self->toHtml([self, still_empty, base](const QString& html) {
                    if (!still_empty()) return;
                    self->checking_written_ = false;
                    // Nothing written (yet): nothing to show.
                    if (html.isEmpty() || html == QLatin1String(kEmptyDocument)) return;
                    // Larger pages do not fit the address the engine loads them from.
                    if (html.toUtf8().size() > kMaxWrittenPage) return;
                    self->blank_ = false;
                    self->loading_written_ = true;
                    self->setHtml(html, base);
                  });
                });
}

void ConsolePage::on_url_changed(const QUrl& url) {
  if (is_web_address(url)) {
    last_page_ = url;
    return;
  }
  // Before its first page a window opened empty is about:blank by rights.
  if (url.scheme() != QLatin1String("about") || last_page_.isEmpty()) return;
  // As any address outside the server's: no page of the server's, and none
  // the browser is given.
  report_refused(state(), url);
  first_page_ = false;
  // Not inside the engine's own notification. Back when the replaced page is
  // the one before, so the history keeps its order; else that page afresh.
  QTimer::singleShot(0, this, [this, back = last_page_] {
    if (this->url().scheme() != QLatin1String("about")) return;
    if (history()->canGoBack() && history()->backItem().url() == back) {
      history()->back();
    } else {
      setUrl(back);
    }
  });
}

void ConsolePage::close_if_blank() {
  if (!blank_) return;
  QTimer::singleShot(0, view_, [window = QPointer<QWidget>(view_->window())] {
    if (window) window->close();
  });
}

bool is_console_address(const QWebEnginePage* page, const QUrl& url) {
  const auto* console = dynamic_cast<const ConsolePage*>(page);
  return console && console->own().contains(text_of(url));
}

}  // namespace tarnwick::qt_shell
