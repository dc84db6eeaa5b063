// Keeping a window out of sight until it has something to show. A window
// shown before its view has the engine's render widget gets a native window
// of the toolkit's plain kind, which the toolkit replaces by another (a new
// window to the desktop, unpainted, black on many desktops) once that widget
// joins it: what the desktop did with the first (a close) is lost. Shown
// before its page has loaded, it shows nothing. Main thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>
#include <chrono>
#include <functional>

namespace tarnwick::qt_shell {

class FirstContent final : public QObject {
 public:
  // How long a window waits for its page before it shows without it.
  static constexpr std::chrono::seconds kLimit{3};

  // `show` shows the frame for real (its widget class's own setVisible).
  FirstContent(QWidget& frame, QWebEngineView& view, std::function<void()> show);

  // From the frame's setVisible: whether this showing waits (it then
  // happens once the window has something to show, in front).
  bool holds(bool visible);
  // The page has something to show before it has loaded: it asks the user.
  void arrived();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void check_widget();
  void try_show();

  QWebEngineView& view_;
  const std::function<void()> show_;
  QTimer limit_;
  bool content_ = false;  // the first load ended, or the page asks something
  bool widget_ = false;   // the view has the engine's render widget
  bool wanted_ = false;   // the window was shown meanwhile
};

}  // namespace tarnwick::qt_shell
