#include "qt_shell/page/page_overlay.h"

#include <QColor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace tarnwick::qt_shell {
namespace {

class Placement final : public QObject {
 public:
  Placement(QWidget& overlay, std::function<QRect(QSize)> place)
      : QObject(&overlay), overlay_(&overlay), place_(std::move(place)) {
    overlay.parentWidget()->installEventFilter(this);
    update_geometry();
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) update_geometry();
    // A widget added later lies on top; go back above it once it is in place.
    if (event->type() == QEvent::ChildAdded) {
      QTimer::singleShot(0, overlay_, [overlay = overlay_] {
        if (overlay) overlay->raise();
      });
    }
    return false;
  }

 private:
  void update_geometry() {
    overlay_->setGeometry(place_(overlay_->parentWidget()->size()));
    overlay_->raise();
  }

  QPointer<QWidget> overlay_;
  std::function<QRect(QSize)> place_;
};

}  // namespace

void keep_over_page(QWidget& overlay, std::function<QRect(QSize)> place) {
  new Placement(overlay, std::move(place));
}

PageOverlay::PageOverlay(QWidget& page_view, std::function<void(bool)> answer)
    : QWidget(&page_view), answer_(std::move(answer)) {
  setObjectName("pageOverlay");
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::StrongFocus);
  keep_over_page(*this, [](QSize size) { return QRect(QPoint(0, 0), size); });
}

QVBoxLayout* PageOverlay::add_card(const char* name, const QString& heading,
                                   const char* heading_name) {
  auto* card = new QFrame(this);
  card->setObjectName(name);
  card->setFrameShape(QFrame::StyledPanel);
  card->setAutoFillBackground(true);
  card->setMinimumWidth(360);
  card->setMaximumWidth(480);
  auto* place = new QVBoxLayout(this);
  place->setContentsMargins(16, 24, 16, 16);
  place->addWidget(card, 0, Qt::AlignHCenter | Qt::AlignTop);
  place->addStretch();

  auto* title = new QLabel(heading, card);
  title->setObjectName(heading_name);
  title->setTextFormat(Qt::PlainText);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(12);
  column->addWidget(title);
  return column;
}

QPushButton* PageOverlay::add_answer_buttons(QVBoxLayout& column, const char* cancel_name,
                                             const QString& accept_text, const char* accept_name) {
  QWidget* card = column.parentWidget();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  if (cancel_name) {
    auto* cancel = new QPushButton(QStringLiteral("取消"), card);
    cancel->setObjectName(cancel_name);
    cancel->setAutoDefault(true);  // Enter answers with the button that has the focus
    connect(cancel, &QPushButton::clicked, this, [this] { answer(false); });
    buttons->addWidget(cancel);
  }
  auto* accept = new QPushButton(accept_text, card);
  accept->setObjectName(accept_name);
  accept->setAutoDefault(true);
  connect(accept, &QPushButton::clicked, this, [this] { answer(true); });
  buttons->addWidget(accept);
  column.addLayout(buttons);
  return accept;
}

void PageOverlay::answer(bool accepted) {
  if (answer_) answer_(accepted);
}

void PageOverlay::keyPressEvent(QKeyEvent* event) {
  if (!answer_) return QWidget::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      answer(true);
      return;
    case Qt::Key_Escape:
      answer(false);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void PageOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 96));
}

bool PageOverlay::focusNextPrevChild(bool next) {
  QList<QWidget*> order;
  for (QWidget* child : findChildren<QWidget*>()) {
    if (child->isVisibleTo(this) && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus))
      order.append(child);
  }
  if (order.isEmpty()) return true;
  qsizetype at = order.indexOf(focusWidget());
  at = at < 0 ? 0 : (at + (next ? 1 : order.size() - 1)) % order.size();
  order[at]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

}  // namespace tarnwick::qt_shell
