#include "qt_shell/page/page_requests.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QTimer>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineView>
#include <utility>

#include "platform/paths.h"
#include "qt_shell/page/page_dialog.h"
#include "qt_shell/page/page_modal.h"
#include "qt_shell/page/page_overlay.h"
#include "qt_shell/page/sign_in_dialog.h"
#include "qt_shell/shell_state.h"
#include "qt_shell/window_frame.h"

namespace tarnwick::qt_shell {
namespace {

// Tries a user gets at a realm's sign-in before the server's 401 page.
constexpr int kSignInTries = 3;

// The engine asks before a page with unsaved changes is left, in English or
// as Qt's translations have it.
constexpr char kEngineLeaveQuestion[] =
    "Are you sure you want to leave this page? Changes that you made may not be saved.";

QString file_dialog_title(QWebEnginePage::FileSelectionMode mode) {
  switch (mode) {
    case QWebEnginePage::FileSelectUploadFolder:
      return QStringLiteral("选择文件夹");
    case QWebEnginePage::FileSelectSave:
      return QStringLiteral("保存文件");
    default:
      return QStringLiteral("选择文件");
  }
}

// The input's accept list ("image/png", ".csv") as file name patterns.
QStringList accepted_patterns(const QStringList& accepted_types) {
  QStringList patterns;
  QMimeDatabase mimes;
  for (const QString& type : accepted_types) {
    if (type.startsWith(u'.')) {
      patterns << QStringLiteral("*") + type;
    } else if (const QMimeType mime = mimes.mimeTypeForName(type); mime.isValid()) {
      patterns << mime.globPatterns();
    }
  }
  patterns.removeDuplicates();
  return patterns;
}

// The last chosen folder while it is still there, else the user's home
// folder; never the shell's working directory, which the user never chose.
QString start_folder(const QString& last) {
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  if (auto home = platform::home_directory()) return QString::fromStdString(home->string());
  return QDir::rootPath();
}

QFileDialog* make_file_dialog(QWidget& view, const QString& last_folder,
                              QWebEnginePage::FileSelectionMode mode, const QStringList& old_files,
                              const QStringList& accepted_types) {
  auto* dialog = new QFileDialog(&view, file_dialog_title(mode), start_folder(last_folder));
  dialog->setObjectName("pageFileDialog");
  // Not modal to Qt: that would lock the console's close. The overlay keeps
  // the page from being used meanwhile.
  dialog->setWindowModality(Qt::NonModal);
  switch (mode) {
    case QWebEnginePage::FileSelectOpen:
      dialog->setFileMode(QFileDialog::ExistingFile);
      break;
    case QWebEnginePage::FileSelectOpenMultiple:
      dialog->setFileMode(QFileDialog::ExistingFiles);
      break;
    case QWebEnginePage::FileSelectUploadFolder:
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
      break;
    case QWebEnginePage::FileSelectSave:
      dialog->setFileMode(QFileDialog::AnyFile);
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      break;
  }
  if (const QStringList patterns = accepted_patterns(accepted_types); !patterns.isEmpty()) {
    dialog->setNameFilters({QStringLiteral("支持的文件 (%1)").arg(patterns.join(u' ')),
                            QStringLiteral("所有文件 (*)")});
  }
  if (!old_files.isEmpty()) dialog->selectFile(old_files.first());
  return dialog;
}

}  // namespace

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent, std::shared_ptr<ShellState> state)
    : QWebEnginePage(profile, parent), state_(std::move(state)) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
          });
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
          [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
  // The engine waits for the answer: these must be direct connections.
  connect(this, &QWebEnginePage::authenticationRequired, this,
          [this](const QUrl& url, QAuthenticator* auth) { sign_in(url, *auth); });
  connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
          [](const QUrl&, QAuthenticator* auth, const QString&) { *auth = QAuthenticator(); });
  // Tries count against the load the user started, not against each of the
  // page's own requests.
  connect(this, &QWebEnginePage::loadStarted, this, [this] {
    reload_pending_ = false;
    if (!std::exchange(user_load_, false)) return;
    sign_in_realm_.clear();
    sign_ins_ = 0;
    credentials_given_ = false;
  });
}

void ShellPage::user_loads(bool reload) {
  user_load_ = true;
  reload_pending_ = reload;
}

void ShellPage::javaScriptAlert(const QUrl& origin, const QString& message) {
  QString ignored;
  (void)ask(PageDialogKind::Alert, origin, message, {}, ignored);
}

bool is_leave_question(const QString& message) {
  // As the engine words it, whatever translation it was given.
  return message == QLatin1String(kEngineLeaveQuestion) ||
         message == QCoreApplication::translate("QWebEnginePage", kEngineLeaveQuestion);
}

bool ShellPage::javaScriptConfirm(const QUrl& origin, const QString& message) {
  // Asked once: a later question is for whatever comes next.
  const bool reload = std::exchange(reload_pending_, false);
  const QString text = !is_leave_question(message) ? message
                       : reload ? QStringLiteral("重新加载此网站？您所做的更改可能不会保存。")
                                : QStringLiteral("要离开此页吗？您所做的更改可能不会保存。");
  QString ignored;
  return ask(PageDialogKind::Confirm, origin, text, {}, ignored);
}

bool ShellPage::javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value,
                                 QString* result) {
  QString answer;
  const bool accepted = ask(PageDialogKind::Prompt, origin, message, value, answer);
  if (accepted && result) *result = answer;
  return accepted;
}

QStringList ShellPage::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                                   const QStringList& accepted_types) {
  QPointer<PageOverlay> backdrop;
  QPointer<QFileDialog> dialog;
  QStringList files;
  wait_for_user(
      [&](QWidget& view, PageModal& modal) {
        backdrop = new PageOverlay(view);
        backdrop->show();
        dialog = make_file_dialog(view, state_->last_folder, mode, old_files, accepted_types);
        connect(dialog, &QDialog::finished, &modal,
                [&modal](int result) { modal.finish(result == QDialog::Accepted); });
        dialog->show();
      },
      [&](bool accepted) {
        if (accepted && dialog) {
          files = dialog->selectedFiles();
          // Where the choice lies: a path typed in full leaves the dialog's
          // own folder where it was.
          if (!files.isEmpty()) state_->last_folder = QFileInfo(files.first()).absolutePath();
        }
        delete dialog.data();
        delete backdrop.data();
      });
  return files;
}

bool ShellPage::ask(PageDialogKind kind, const QUrl& origin, const QString& message,
                    const QString& value, QString& answer) {
  QPointer<PageDialog> dialog;
  return wait_for_user(
      [&](QWidget& view, PageModal& modal) {
        dialog = new PageDialog(view, kind, origin, message, value,
                                [&modal](bool accepted) { modal.finish(accepted); });
      },
      [&](bool) {
        if (dialog) answer = dialog->value();
        delete dialog.data();
      });
}

void ShellPage::sign_in(const QUrl& url, QAuthenticator& auth) {
  if (!may_sign_in(url)) {
    auth = QAuthenticator();
    return;
  }
  const QString realm = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                     QUrl::RemoveFragment)
                            .toString() +
                        u' ' + auth.realm();
  if (realm != sign_in_realm_) {
    sign_in_realm_ = realm;
    sign_ins_ = 0;
    credentials_given_ = false;
  }
  // The engine asks again for a realm only when what it was given is refused.
  const bool turned_down = std::exchange(credentials_given_, false);
  QPointer<SignInDialog> dialog;
  bool answered = false;
  if (sign_ins_ < kSignInTries) {
    ++sign_ins_;
    answered = wait_for_user(
        [&](QWidget& view, PageModal& modal) {
          dialog = new SignInDialog(view, url, auth.realm(), turned_down,
                                    [&modal](bool accepted) { modal.finish(accepted); });
        },
        [&](bool accepted) {
          if (accepted && dialog) {
            auth.setUser(dialog->user());
            auth.setPassword(dialog->password());
          }
          delete dialog.data();
        });
    credentials_given_ = answered;
    // 取消 is the answer for this load: the page's other requests ask no more.
    if (!answered && last_end_ == DialogEnd::Answered) sign_ins_ = kSignInTries;
  }
  if (!answered) auth = QAuthenticator();
}

bool ShellPage::wait_for_user(const std::function<void(QWidget& view, PageModal& modal)>& show,
                              const std::function<void(bool accepted)>& take) {
  last_end_ = DialogEnd::Dismissed;
  QPointer<QWidget> view = asking_view();
  if (!view) return false;
  for (const auto& hook : asking_hooks_) hook();
  before_asking();
  // A window behind others, or minimised, would keep its question out of sight.
  QPointer<QWidget> window = view->window();
  bring_forward(*window);
  PageModal modal(*this, *view);
  modal_ = &modal;
  show(*view, modal);
  state_->dialogs.opened(*window);
  const bool accepted = modal.run();
  state_->dialogs.closed();
  if (last_end_ != DialogEnd::SetAside)
    last_end_ = modal.dismissed() ? DialogEnd::Dismissed : DialogEnd::Answered;
  take(accepted);
  modal_ = nullptr;
  if (view) after_wait(*view, modal.close_requested());
  return accepted;
}

void ShellPage::dismiss_request() {
  if (!modal_) return;
  last_end_ = DialogEnd::SetAside;
  modal_->dismiss();
}

QWidget* ShellPage::asking_view() const {
  if (modal_ || closing_) return nullptr;
  return QWebEngineView::forPage(this);
}

void ShellPage::after_wait(QWidget& view, bool close_requested) {
  if (!close_requested) return;
  closing_ = true;
  QTimer::singleShot(0, view.window(),
                     [window = QPointer<QWidget>(view.window()), self = QPointer<ShellPage>(this)] {
                       // A close refused after all (none is today) lets the page ask again.
                       if (window && !window->close() && self) self->closing_ = false;
                     });
}

void dismiss_page_request(QWebEngineView& view) {
  if (auto* page = dynamic_cast<ShellPage*>(view.page())) page->dismiss_request();
}

void note_user_load(QWebEngineView& view, bool reload) {
  if (auto* page = dynamic_cast<ShellPage*>(view.page())) page->user_loads(reload);
}

}  // namespace tarnwick::qt_shell
