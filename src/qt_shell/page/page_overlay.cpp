#include "qt_shell/page/page_overlay.h"

#include <QColor>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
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

PageOverlay::PageOverlay(QWidget& page_view) : QWidget(&page_view) {
  setObjectName("pageOverlay");
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::StrongFocus);
  keep_over_page(*this, [](QSize size) { return QRect(QPoint(0, 0), size); });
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
