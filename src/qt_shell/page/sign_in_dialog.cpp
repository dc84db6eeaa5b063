#include "qt_shell/page/sign_in_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <utility>

namespace tarnwick::qt_shell {
namespace {

// The realm is the server's text; a long one is cut.
constexpr qsizetype kShownRealm = 200;

int port_of(const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); }

}  // namespace

QString sign_in_heading(const QUrl& url) {
  QString host = url.host();
  if (host.contains(u':')) host = u'[' + host + u']';
  return QStringLiteral("%1:%2 要求登录").arg(host).arg(port_of(url));
}

SignInDialog::SignInDialog(QWidget& page_view, const QUrl& url, const QString& realm,
                           std::function<void(bool)> on_answer)
    : PageOverlay(page_view, std::move(on_answer)) {
  setObjectName("pageSignIn");
  QVBoxLayout* column = add_card("pageSignInCard", sign_in_heading(url), "pageSignInHeading");
  QWidget* card = column->parentWidget();
  if (!realm.isEmpty()) {
    const QString shown =
        realm.size() <= kShownRealm ? realm : realm.left(kShownRealm) + QStringLiteral("…");
    auto* realm_label = new QLabel(shown, card);
    realm_label->setObjectName("pageSignInRealm");
    realm_label->setTextFormat(Qt::PlainText);
    realm_label->setWordWrap(true);
    column->addWidget(realm_label);
  }

  // Created in Tab order: the user name, then the password, then the buttons.
  user_ = new QLineEdit(card);
  user_->setObjectName("pageSignInUser");
  password_ = new QLineEdit(card);
  password_->setObjectName("pageSignInPassword");
  password_->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("用户名"), user_);
  form->addRow(QStringLiteral("密码"), password_);
  column->addLayout(form);
  add_answer_buttons(*column, "pageSignInCancel", QStringLiteral("登录"), "pageSignInAccept");

  show();
  user_->setFocus();
}

QString SignInDialog::user() const { return user_->text(); }

QString SignInDialog::password() const { return password_->text(); }

}  // namespace tarnwick::qt_shell
