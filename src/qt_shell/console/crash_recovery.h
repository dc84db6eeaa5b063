// What a console does when its renderer process dies: it reloads its last
// address by itself, and after the third end within a minute shows, in place
// of the page, an explanation with a reload button. Main thread only.
#pragma once

#include <QObject>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "console_rules/crash_budget.h"

class QWebEngineView;

namespace tarnwick::qt_shell {

// The explanation shown in place of a page that keeps losing its renderer.
class CrashPanel final : public QWidget {
 public:
  CrashPanel(std::function<void()> on_reload, QWidget* parent);
};

class CrashRecovery final : public QObject {
 public:
  // `explain(true)` puts the explanation in place of `view`, `explain(false)`
  // brings the page back.
  CrashRecovery(QWebEngineView* view, std::function<void(bool)> explain);

  // A reload the user asked for: after the explanation, or at any time the
  // page is dead. Nothing while the page lives.
  void revive();
  // Whether the page has no renderer now.
  bool dead() const { return dead_; }

 private:
  void on_ended(bool abnormal);
  void reload();

  QWebEngineView* const view_;
  const std::function<void(bool)> explain_;
  console_rules::CrashBudget budget_;
  QUrl last_;
  bool dead_ = false;
};

}  // namespace tarnwick::qt_shell
