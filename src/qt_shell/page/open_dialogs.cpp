#include "qt_shell/page/open_dialogs.h"

#include <QTimer>
#include <utility>

namespace tarnwick::qt_shell {

void OpenDialogs::opened(QWidget& window) {
  open_.emplace_back(&window);
  if (open_.size() == 1) tell(true);
}

void OpenDialogs::closed() {
  if (!open_.empty()) open_.pop_back();
  if (!open_.empty()) return;
  // Still inside the engine's call: the engine is free only once it has returned.
  QTimer::singleShot(0, &posts_, [this] {
    if (open_.empty()) tell(false);
  });
}

QWidget* OpenDialogs::innermost() const {
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if (*it) return it->data();
  }
  return nullptr;
}

void OpenDialogs::watch(QObject& context, std::function<void(bool)> changed) {
  watchers_.push_back(Watcher{&context, std::move(changed)});
}

void OpenDialogs::tell(bool open) {
  std::erase_if(watchers_, [](const Watcher& watcher) { return watcher.context.isNull(); });
  // A watcher may add others, or end its context.
  const auto now = watchers_;
  for (const auto& watcher : now) {
    if (watcher.context) watcher.changed(open);
  }
}

}  // namespace tarnwick::qt_shell
