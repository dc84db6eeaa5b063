// What a console does when its renderer process dies: it reloads its last
// address by itself, and after the third end within a minute shows, in place
// of the page, an explanation with a reload button. Main thread only.
#pragma once

#include <QObject>
#include <QUrl>
#include <QWidget>

#include "platform/crash_budget.h"

class QStackedWidget;
class QWebEngineView;

namespace tarnwick::platform::qt {

// The explanation shown in place of a page that keeps losing its renderer.
class CrashPanel final : public QWidget {
 public:
  CrashPanel(std::function<void()> on_reload, QWidget* parent);
};

class CrashRecovery final : public QObject {
 public:
  // `stack` holds `view`; the panel is added beside it.
  CrashRecovery(QStackedWidget* stack, QWebEngineView* view);

  // A reload the user asked for: after the panel, or at any time the page is
  // dead. Nothing while the page lives.
  void revive();
  bool gave_up() const;

 private:
  void on_ended(bool abnormal);
  void reload();

  QStackedWidget* const stack_;
  QWebEngineView* const view_;
  CrashPanel* const panel_;
  CrashBudget budget_;
  QUrl last_;
  bool dead_ = false;
};

}  // namespace tarnwick::platform::qt
