// A page's alert, confirm or prompt, shown over the page in its own window.
// Main thread only.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include "qt_shell/page/page_overlay.h"

class QLineEdit;

namespace tarnwick::qt_shell {

enum class PageDialogKind { Alert, Confirm, Prompt };

class PageDialog final : public PageOverlay {
 public:
  // `answer` gets true for 确定 (and Enter), false for 取消 (and Esc).
  PageDialog(QWidget& page_view, PageDialogKind kind, const QUrl& origin, const QString& message,
             const QString& value, std::function<void(bool)> answer);

  // The prompt's text.
  QString value() const;

 private:
  QLineEdit* field_ = nullptr;
};

// Who is asking, as the dialog names it: host and port of the page's origin.
QString dialog_heading(const QUrl& origin);

}  // namespace tarnwick::qt_shell
