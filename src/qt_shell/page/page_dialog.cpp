#include "qt_shell/page/page_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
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
                       std::function<void(bool)> answer)
    : PageOverlay(page_view), answer_(std::move(answer)) {
  setObjectName("pageDialog");
  auto* card = new QFrame(this);
  card->setObjectName("pageDialogCard");
  card->setFrameShape(QFrame::StyledPanel);
  card->setAutoFillBackground(true);
  card->setMinimumWidth(360);
  card->setMaximumWidth(480);

  auto* heading = new QLabel(dialog_heading(origin), card);
  heading->setObjectName("pageDialogHeading");
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);

  auto* text = new QLabel(shown_message(message), card);
  text->setObjectName("pageDialogMessage");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(12);
  column->addWidget(heading);
  column->addWidget(text);
  if (kind == PageDialogKind::Prompt) {
    field_ = new QLineEdit(value, card);
    field_->setObjectName("pageDialogField");
    column->addWidget(field_);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  if (kind != PageDialogKind::Alert) {
    auto* cancel = new QPushButton(QStringLiteral("取消"), card);
    cancel->setObjectName("pageDialogCancel");
    cancel->setAutoDefault(true);  // Enter answers with the button that has the focus
    connect(cancel, &QPushButton::clicked, this, [this] { answer_(false); });
    buttons->addWidget(cancel);
  }
  auto* accept = new QPushButton(QStringLiteral("确定"), card);
  accept->setObjectName("pageDialogAccept");
  accept->setAutoDefault(true);
  connect(accept, &QPushButton::clicked, this, [this] { answer_(true); });
  buttons->addWidget(accept);
  column->addLayout(buttons);

  // At the top, under the window's title, where the eye already is.
  auto* place = new QVBoxLayout(this);
  place->setContentsMargins(16, 24, 16, 16);
  place->addWidget(card, 0, Qt::AlignHCenter | Qt::AlignTop);
  place->addStretch();

  show();
  if (field_) {
    field_->setFocus();
    field_->selectAll();
  } else {
    accept->setFocus();
  }
}

QString PageDialog::value() const { return field_ ? field_->text() : QString(); }

void PageDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      answer_(true);
      return;
    case Qt::Key_Escape:
      answer_(false);
      return;
    default:
      PageOverlay::keyPressEvent(event);
  }
}

}  // namespace tarnwick::qt_shell
