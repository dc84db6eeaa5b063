// The top-level widget of a console window: the page on the console profile,
// and, built only once needed, the download bar below it and the explanation
// that takes the page's place after repeated renderer crashes. Tells its
// handle when it closes, as the status windows' view does; any close but the
// shell's own lets the page ask first whether its unsaved work may go. Main
// thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "console_rules/navigation_policy.h"
#include "platform/shell.h"

class QCloseEvent;
class QVBoxLayout;
class QWebEngineView;

namespace tarnwick::qt_shell {

class ConsolePage;
class CrashPanel;
class CrashRecovery;
class DownloadBar;
class FirstContent;
class LeaveCheck;
class QtWindow;
struct ShellState;

class ConsoleFrame final : public QWidget {
 public:
  // `own`: the server's origins. `opener`, `user_started`: see ConsolePage.
  ConsoleFrame(std::weak_ptr<QtWindow> owner, const std::shared_ptr<ShellState>& state,
               console_rules::OriginSet own, ConsolePage* opener = nullptr,
               bool user_started = false);

  // A frame built ahead of its window (`owner` empty, `own` none): it
  // becomes `owner`'s, on the server's origins `own`. Before its first load.
  void adopt(std::weak_ptr<QtWindow> owner, console_rules::OriginSet own);

  QWebEngineView* view() const { return view_; }
  ConsolePage* page() const { return page_; }
  CrashRecovery* recovery() const { return recovery_; }
  // Built on first use: most consoles never download anything.
  DownloadBar& download_bar();
  // The explanation in place of the page (built on first use), or the page again.
  void explain_crash(bool shown);
  // Asks the page whether the window may go, leaving it open (see
  // LeaveCheck); `done` gets the answer.
  void ask_to_leave(std::function<void(bool leave)> done);

  // Not before it has something to show (first_content.h); then in front.
  void setVisible(bool visible) override;

 protected:
  // Every close but the shell's own (own_close.h) asks the page first: the
  // user's, the window manager's, the compositor's, the toolkit's. A second
  // one before the page has answered closes the window. The shell's own (a
  // restart, a stop, the page's window.close(), an answered question) does
  // not ask. Then CloseRequested; an accepted close retires the handle.
  void closeEvent(QCloseEvent* event) override;

 private:
  std::weak_ptr<QtWindow> owner_;
  QVBoxLayout* layout_;
  QWebEngineView* view_;
  ConsolePage* page_;
  CrashRecovery* recovery_;
  LeaveCheck* leave_;
  DownloadBar* bar_ = nullptr;
  CrashPanel* panel_ = nullptr;
  FirstContent* first_content_ = nullptr;
};

}  // namespace tarnwick::qt_shell
