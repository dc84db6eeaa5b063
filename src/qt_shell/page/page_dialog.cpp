#include "qt_shell/page/page_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace tarnwick::qt_shell {
namespace {

// A page may pass megabytes; the card shows the start.
constexpr qsizetype kShownMessage = 2000;

QString shown_message(const QString& message) {
  if (message.size() <= kShownMessage) return message;
  return message.left(kShownMessage) + QStringLiteral("…");
}

}  // namespace

QString dialog_heading(const QUrl& origin) {
  if (origin.host().isEmpty()) return QStringLiteral("此网页显示");
  QString who = origin.host();
  if (origin.port() != -1) who += QStringLiteral(":%1").arg(origin.port());
  return who + QStringLiteral(" 显示");
}

PageDialog::PageDialog(QWidget& page_view, PageDialogKind kind, const QUrl& origin,
                       const QString& message, const QString& value,
                       std::function<void(bool)> on_answer)
    : PageOverlay(page_view, std::move(on_answer)) {
  setObjectName("pageDialog");
  QVBoxLayout* column = add_card("pageDialogCard", dialog_heading(origin), "pageDialogHeading");
  QWidget* card = column->parentWidget();

  auto* text = new QLabel(shown_message(message), card);
  text->setObjectName("pageDialogMessage");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(text);
  if (kind == PageDialogKind::Prompt) {
    field_ = new QLineEdit(value, card);
    field_->setObjectName("pageDialogField");
    column->addWidget(field_);
  }
  QPushButton* accept =
      add_answer_buttons(*column, kind == PageDialogKind::Alert ? nullptr : "pageDialogCancel",
                         QStringLiteral("确定"), "pageDialogAccept");

  show();
  if (field_) {
    field_->setFocus();
    field_->selectAll();
  } else {
    accept->setFocus();
  }
}

QString PageDialog::value() const { return field_ ? field_->text() : QString(); }

}  // namespace tarnwick::qt_shell
