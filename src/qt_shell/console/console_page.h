// The console's page (with what every page gets, page_requests.h): it stays on
// the server's origins, opens the server's own new windows as console windows
// of the shell, hands to the user's browser the other sites and windows the
// user asked for, and refuses the rest. Main thread only.
#pragma once

#include <QPointer>
#include <QWebEnginePage>
#include <chrono>
#include <functional>
#include <memory>

#include "console_rules/navigation_policy.h"
#include "qt_shell/page/page_requests.h"

class QWebEngineDownloadRequest;
class QWebEngineNewWindowRequest;
class QWidget;

namespace tarnwick::qt_shell {

class ConsolePage final : public ShellPage {
 public:
  static constexpr std::chrono::seconds kEmptyWindowLimit{60};

  // The page of a new window, built for a request the user made (or not)
  // for an address or for an empty window (`empty`); nullptr when no window
  // may open.
  using WindowMaker = std::function<ConsolePage*(bool user_started, bool empty)>;
  // The engine's question before the page is left, and how it ended:
  // Unanswered when it went without the user's answer (the page moved on,
  // its renderer ended, its window closed).
  enum class LeaveQuestion { Shown, Stay, Leave, Unanswered };

  // On the shell's console profile. `view` shows the page: the user's
  // clicks and keys in it are what lets the page send the user elsewhere.
  // `opener`: the console whose page asked for this window; `user_started`:
  // the user asked for it, which lets the window's first address go to the
  // browser when it is another site's.
  ConsolePage(std::shared_ptr<ShellState> state, console_rules::OriginSet own, QWidget* view,
              ConsolePage* opener = nullptr, bool user_started = false);

  // The shell's own navigations are the server's: their origin joins the
  // set, and the page they lead to counts as the window's first page.
  void trust(const QUrl& url);
  // The server's origins for a page built before they were known; before
  // its first navigation.
  void take_origins(console_rules::OriginSet own) { own_ = std::move(own); }
  // Whether the window still shows its first page: the one it was opened
  // on or the shell last sent it to, with that page's redirects and
  // reloads. The user acting in the page, or the page going anywhere else,
  // ends it.
  bool on_first_page() const { return first_page_; }
  const console_rules::OriginSet& own() const { return own_; }
  // Without one, new windows on the server's origins are refused.
  void set_window_maker(WindowMaker maker) { maker_ = std::move(maker); }
  // For a window opened empty: `show` brings it up once it has a page of
  // the server's to show; one left empty for kEmptyWindowLimit closes.
  void show_when_filled(std::function<void()> show);
  void on_leave_question(std::function<void(LeaveQuestion)> hook) { leave_hook_ = std::move(hook); }

  // A page opened for a request of another page: its script may close it.
  bool opened() const { return opened_; }
  // An opened page that has shown nothing yet (about:blank, nothing loaded,
  // never touched by the user).

  // The page whose window shows `page`'s downloads: a window that shows
  // nothing hands them to its opener, and goes.
  static QWebEnginePage* download_holder(QWebEnginePage* page);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void before_asking() override;
  // Only the server's own pages and frames ask for the user's password.
  bool may_sign_in(const QUrl& url) const override {
    return own_.contains(url.toString().toStdString());
  }

 private:
  void on_new_window(QWebEngineNewWindowRequest& request);
  void on_download(QWebEngineDownloadRequest* request);
  // A window left with nothing to show closes, once the engine's call is over.
  void close_if_blank();
  // The engine lets a frame put an empty page (about:blank, about:srcdoc) in
  // place of the main one without asking (no acceptNavigationRequest): it
  // is refused after the fact, and the page it replaced comes back.
  void on_url_changed(const QUrl& url);
  // The window has something to show: it shows, and stays.
  void filled();
  // The engine (Qt 6.4) brings the whole shell down when a window whose
  // empty document its opener wrote into is resized; the same markup loaded
  // as a page of the opener's address resizes fine. Scripts in it run again,
  // so only a document of the server's own origins is loaded so; another
  // one's window closes.
  void load_written_page();

  QWidget* const view_;
  console_rules::OriginSet own_;
  const QPointer<ConsolePage> opener_;
  const bool opened_;
  bool blank_;
  bool loading_written_ = false;   // the next main-frame load is load_written_page's
  bool checking_written_ = false;  // load_written_page is reading the document
  std::function<void()> show_;     // show_when_filled's, until it has run
  unsigned navigations_ = 0;       // main-frame navigations let through
  QUrl last_page_;                 // the main frame's last address of the server's
  bool first_page_ = true;         // see on_first_page
  WindowMaker maker_;
  std::function<void(LeaveQuestion)> leave_hook_;
  // Qt 6.4 tells a navigation's kind but not whether a gesture caused it; a
  // page's script can make any kind (a "link click" included). Input the
  // window system delivered can only come from the user.
  console_rules::UserActivation activation_;
  // The activation is the request's the window was opened for.
  bool lent_gesture_ = false;
  const std::shared_ptr<void> alive_ = std::make_shared<char>();  // see load_written_page
};

// Whether `url` is on the origins of the console `page` is (false for any
// other page).
bool is_console_address(const QWebEnginePage* page, const QUrl& url);

}  // namespace tarnwick::qt_shell
