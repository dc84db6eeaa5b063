#include "qt_shell/page/sign_in_dialog.h"

#include <QChar>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QVBoxLayout>
#include <utility>

namespace tarnwick::qt_shell {
namespace {

// Characters of the realm that are shown; a longer one is cut.
constexpr qsizetype kShownRealm = 100;

int port_of(const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); }

}  // namespace

QString sign_in_heading(const QUrl& url) {
  QString host = url.host();
  if (host.contains(u':')) host = u'[' + host + u']';
  return QStringLiteral("%1:%2 要求登录").arg(host).arg(port_of(url));
}

QString shown_realm(const QString& realm) {
  QList<char32_t> kept;
  bool space = false;
  for (const char32_t c : realm.toUcs4()) {
    const auto category = QChar::category(c);
    if (QChar::isSpace(c) || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph) {
      space = !kept.isEmpty();
      continue;
    }
    // Controls, format characters (the direction marks and overrides among
    // them), lone surrogates and unassigned code points show nothing true.
    if (category == QChar::Other_Control || category == QChar::Other_Format ||
        category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned)
      continue;
    if (kept.size() >= kShownRealm) {
      kept.append(U'…');
      space = false;
      break;
    }
    if (space) kept.append(U' ');
    space = false;
    kept.append(c);
  }
  if (kept.isEmpty()) return {};
  return QStringLiteral("服务器的说明：“%1”").arg(QString::fromUcs4(kept.data(), kept.size()));
}

SignInDialog::SignInDialog(QWidget& page_view, const QUrl& url, const QString& realm,
                           bool turned_down, std::function<void(bool)> on_answer)
    : PageOverlay(page_view, std::move(on_answer)) {
  setObjectName("pageSignIn");
  QVBoxLayout* column = add_card("pageSignInCard", sign_in_heading(url), "pageSignInHeading");
  QWidget* card = column->parentWidget();
  if (turned_down) {
    auto* failed = new QLabel(QStringLiteral("用户名或密码不正确"), card);
    failed->setObjectName("pageSignInFailed");
    column->addWidget(failed);
  }
  if (const QString shown = shown_realm(realm); !shown.isEmpty()) {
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
