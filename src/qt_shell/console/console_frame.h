// The top-level widget of a console window: the page on the console profile,
// and, built only once needed, the download bar below it and the explanation
// that takes the page's place after repeated renderer crashes. Tells its
// handle when it closes, as the status windows' view does. Main thread
// only.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "qt_shell/console/downloads.h"

class QCloseEvent;
class QVBoxLayout;
class QWebEngineView;

namespace tarnwick::qt_shell {

class ConsolePage;
class CrashPanel;
class CrashRecovery;
class DownloadBar;
class QtWindow;

class ConsoleFrame final : public QWidget {
 public:
  // `origins`: addresses whose origin is the server's.
  ConsoleFrame(std::weak_ptr<QtWindow> owner, const std::vector<std::string>& origins,
               Announce announce);

  QWebEngineView* view() const { return view_; }
  ConsolePage* page() const { return page_; }
  CrashRecovery* recovery() const { return recovery_; }
  // Built on first use: most consoles never download anything.
  DownloadBar& download_bar();
  // The explanation in place of the page (built on first use), or the page again.
  void explain_crash(bool shown);

 protected:
  // CloseRequested first; an accepted close retires the handle.
  void closeEvent(QCloseEvent* event) override;

 private:
  std::weak_ptr<QtWindow> owner_;
  QVBoxLayout* layout_;
  QWebEngineView* view_;
  ConsolePage* page_;
  CrashRecovery* recovery_;
  DownloadBar* bar_ = nullptr;
  CrashPanel* panel_ = nullptr;
};

}  // namespace tarnwick::qt_shell
