// What a page may ask of the window that shows it: alerts, confirmations and
// prompts, file choices, a server's sign-in, and permissions. Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QWebEnginePage>
#include <functional>
#include <memory>
#include <vector>

#include "qt_shell/page/page_dialog.h"

class QAuthenticator;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace tarnwick::qt_shell {

class PageModal;
struct ShellState;

// Dialogs, file choices and sign-ins are answered in the page's own window,
// which they hold no longer than the page lives there: a new load, a
// renderer that ends and a close of the window each dismiss them. A server's
// sign-in is asked at most three times for one realm in each load of the
// page the user starts, whichever of its requests asks (a page that polls in
// the background included), and not again in that load after 取消; then the
// engine shows the server's own 401 answer. A question after credentials
// were turned down says so. Proxies are never given credentials. Permission
// requests (notifications, camera, microphone, location, screen capture,
// pointer lock, file-system access, protocol handlers) are all refused
// without asking.
class ShellPage : public QWebEnginePage {
 public:
  ShellPage(QWebEngineProfile* profile, QObject* parent, std::shared_ptr<ShellState> state);

  // Whether the page is waiting for the user's answer.
  bool awaiting_user() const { return modal_ != nullptr; }
  // Ends the open dialog or file choice unanswered, for a navigation of the
  // shell's own.
  void dismiss_request();
  // How the last dialog ended: with the user's answer; without one (never
  // shown, a new load, the renderer's end, the window's close); or set aside
  // by dismiss_request, the user going on in the shell rather than away from
  // the page.
  enum class DialogEnd { Answered, Dismissed, SetAside };
  DialogEnd last_dialog_end() const { return last_end_; }
  // Called right before a request is shown over the page, which must then
  // be in sight with the whole view: what the view's owner laid over it (a
  // find bar, which would stay above the request and take its keys) goes,
  // and a window waiting for its page shows. Each hook added is called.
  void on_asking(std::function<void()> hook) { asking_hooks_.push_back(std::move(hook)); }
  // The user starts a new load of the page (an address the shell sends it
  // to, a reload, a step in its history, a link or form the user used): its
  // sign-ins may be asked again, and a question before the page is left
  // names a `reload` as one.
  void user_loads(bool reload = false);

 protected:
  ShellState& state() const { return *state_; }
  const std::shared_ptr<ShellState>& shared_state() const { return state_; }
  // A request is about to be shown over the page.
  virtual void before_asking() {}
  // Whether the sign-in `url` asks for may be put to the user; the rest get
  // the server's 401 answer.
  virtual bool may_sign_in(const QUrl& /*url*/) const { return true; }
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value,
                        QString* result) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                          const QStringList& accepted_types) override;

 private:
  // Shows the dialog and waits; true for 确定. `answer` gets a prompt's text.
  bool ask(PageDialogKind kind, const QUrl& origin, const QString& message, const QString& value,
           QString& answer);
  // Fills `auth` with what the user typed, or makes it null: the engine then
  // gives up and shows the server's answer.
  void sign_in(const QUrl& url, QAuthenticator& auth);
  // Shows the request with `show` (its answer ends `modal`) and waits;
  // `take` then reads the answer, true when accepted, and removes what
  // `show` built. False at once when the page must not ask now.
  bool wait_for_user(const std::function<void(QWidget& view, PageModal& modal)>& show,
                     const std::function<void(bool accepted)>& take);
  // The view's widget, or nullptr when this page is shown in none or must
  // not ask now (another request is open, its window is closing).
  QWidget* asking_view() const;
  // After a wait that the window's close cut short: close it once the
  // engine's call has returned, answering every request until then.
  void after_wait(QWidget& view, bool close_requested);

  const std::shared_ptr<ShellState> state_;
  std::vector<std::function<void()>> asking_hooks_;
  PageModal* modal_ = nullptr;  // the wait in progress
  bool closing_ = false;
  DialogEnd last_end_ = DialogEnd::Answered;
  // Sign-ins asked for one realm of one origin in the load the user started
  // last, and whether the last of them was answered with credentials (a
  // question that follows means they were turned down).
  QString sign_in_realm_;
  int sign_ins_ = 0;
  bool credentials_given_ = false;
  bool user_load_ = false;       // the next load is the user's
  bool reload_pending_ = false;  // the user's reload, until it starts or is answered
};

// Whether `message` is the engine's question before a page with unsaved
// changes is left (a reload, a navigation, a close).
bool is_leave_question(const QString& message);

// A navigation the shell starts waits for the page, and a page that waits
// for a dialog's answer never lets it go on: the shell's own navigations
// (reload, back, forward, a new address) dismiss the dialog first.
void dismiss_page_request(QWebEngineView& view);

// ShellPage::user_loads for the view's page, whatever page it is.
void note_user_load(QWebEngineView& view, bool reload = false);

}  // namespace tarnwick::qt_shell
