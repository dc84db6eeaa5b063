// The Dock's reopen as a run event.
#pragma once

#include <QEvent>
#include <QObject>
#include <memory>

namespace tarnwick::qt_shell {

class QtShell;

// The Dock's reopen reaches Qt as an application activation that is
// propagated even though the application already is active. Plain
// activations (switching to the app, clicking one of its windows) come while
// it is inactive and are not reopens. Installed on macOS only; compiled
// everywhere so the code keeps building. Main thread only.
class ReopenFilter final : public QObject {
 public:
  explicit ReopenFilter(std::weak_ptr<QtShell> shell);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::weak_ptr<QtShell> shell_;
  bool was_active_ = false;
};

}  // namespace tarnwick::qt_shell
