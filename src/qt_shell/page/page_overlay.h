// Widgets laid over a webview's page: the find bar and the page's dialogs.
// Main thread only.
#pragma once

#include <QWidget>
#include <functional>

class QEvent;
class QKeyEvent;
class QPaintEvent;
class QPushButton;
class QVBoxLayout;

namespace tarnwick::qt_shell {

// Keeps `overlay` placed by `place` (given the parent's size) and above the
// engine's own child widget, which the engine may replace at any load.
void keep_over_page(QWidget& overlay, std::function<QRect(QSize)> place);

// A dimmed layer over the whole page that takes every click and key, with an
// optional card in its centre. Tab moves only among the card's widgets.
class PageOverlay : public QWidget {
 public:
  // `answer`, when given, hears Enter (true) and Esc (false) from anywhere in
  // the overlay, and whatever the card's buttons tell it.
  explicit PageOverlay(QWidget& page_view, std::function<void(bool)> answer = {});

 protected:
  void answer(bool accepted);
  void keyPressEvent(QKeyEvent* event) override;
  // The card that holds a dialog, at the top of the page under the window's
  // title, where the eye already is, with `heading` in bold as its first row.
  // The caller adds the other rows to the column returned (the card is its
  // parent widget).
  QVBoxLayout* add_card(const char* name, const QString& heading, const char* heading_name);
  // The card's last row: 取消 (unless `cancel_name` is null) and the
  // accepting button, which is returned; each answers.
  QPushButton* add_answer_buttons(QVBoxLayout& column, const char* cancel_name,
                                  const QString& accept_text, const char* accept_name);

  void paintEvent(QPaintEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  std::function<void(bool)> answer_;
};

}  // namespace tarnwick::qt_shell
