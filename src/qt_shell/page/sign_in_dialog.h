// The sign-in a server asks for with a 401 (HTTP Basic or Digest), shown
// over the page in its own window. The typed credentials go to the engine
// and nowhere else. Main thread only.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include "qt_shell/page/page_overlay.h"

class QLineEdit;

namespace tarnwick::qt_shell {

class SignInDialog final : public PageOverlay {
 public:
  // `answer` gets true for 登录 (and Enter), false for 取消 (and Esc).
  // `turned_down`: the server refused what was typed last time.
  SignInDialog(QWidget& page_view, const QUrl& url, const QString& realm, bool turned_down,
               std::function<void(bool)> answer);

  QString user() const;
  QString password() const;

 private:
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
};

// Who asks: "{host}:{port} 要求登录", the port spelled out even when it is
// the scheme's default.
QString sign_in_heading(const QUrl& url);

// The realm as the server's own words, quoted, in one short line: without
// control and direction characters (a realm can make a line read backwards or
// look like the shell's own text), white space collapsed, cut after a
// sentence's length. Empty when nothing visible is left.
QString shown_realm(const QString& realm);

}  // namespace tarnwick::qt_shell
