// Widgets laid over a webview's page: the find bar and the page's dialogs.
// Main thread only.
#pragma once

#include <QWidget>
#include <functional>

class QEvent;
class QPaintEvent;

namespace tarnwick::qt_shell {

// Keeps `overlay` placed by `place` (given the parent's size) and above the
// engine's own child widget, which the engine may replace at any load.
void keep_over_page(QWidget& overlay, std::function<QRect(QSize)> place);

// A dimmed layer over the whole page that takes every click and key, with an
// optional card in its centre. Tab moves only among the card's widgets.
class PageOverlay : public QWidget {
 public:
  explicit PageOverlay(QWidget& page_view);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool focusNextPrevChild(bool next) override;
};

}  // namespace tarnwick::qt_shell
