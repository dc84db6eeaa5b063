// The top-level widget of a console window: the page on the console profile
// (in its place, after repeated renderer crashes, the explanation) and the
// download bar below it. Reports the frame's events to its handle as the
// status windows' view does. Main thread only.
#pragma once

#include <QWidget>
#include <memory>

#include "downloads.h"
#include "platform/shell.h"

class QCloseEvent;
class QEvent;
class QStackedWidget;
class QWebEngineView;

namespace tarnwick::platform::qt {

class ConsolePage;
class CrashRecovery;
class DownloadBar;
class QtWindow;

class ConsoleFrame final : public QWidget {
 public:
  ConsoleFrame(std::weak_ptr<QtWindow> owner, const ConsoleRole& role, Announce announce);

  QWebEngineView* view() const { return view_; }
  ConsolePage* page() const { return page_; }
  DownloadBar* download_bar() const { return bar_; }
  CrashRecovery* recovery() const { return recovery_; }

 protected:
  // CloseRequested first; an accepted close retires the handle.
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::weak_ptr<QtWindow> owner_;
  QStackedWidget* stack_;
  QWebEngineView* view_;
  ConsolePage* page_;
  DownloadBar* bar_;
  CrashRecovery* recovery_;
};

}  // namespace tarnwick::platform::qt
