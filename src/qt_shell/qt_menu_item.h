// A menu item over a QAction.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell.h"
#include "qt_shell/main_loop.h"

class QAction;

namespace tarnwick::qt_shell {

// Plain and check items share one class; a plain item refuses mark calls.
// Every MenuItem call is thread-safe: off the main thread changes are posted,
// and the mark is read from a copy kept in step with the action.
class QtItem final : public platform::CheckMenuItem, public std::enable_shared_from_this<QtItem> {
 public:
  // Main thread only. A check item has a mark, a plain one none.
  QtItem(std::shared_ptr<MainLoop> loop, std::string id, const std::string& text, bool enabled,
         std::optional<bool> checked);
  ~QtItem() override;

  const std::string& id() const override { return id_; }
  Status set_text(std::string text) override;
  Status set_enabled(bool enabled) override;
  Result<bool> is_checked() override;
  Status set_checked(bool checked) override;

  // Lives as long as the item. Main thread only.
  QAction* action() const { return action_; }

 private:
  Status apply(std::function<void(QAction&)> op);

  const std::shared_ptr<MainLoop> loop_;
  const std::string id_;
  const bool checkable_;
  QAction* const action_;
  const std::shared_ptr<std::atomic<bool>> mark_;
};

// The Qt item behind a menu entry; nullptr for a separator or another kind of item.
QtItem* as_qt_item(const platform::MenuEntry& entry);

}  // namespace tarnwick::qt_shell
