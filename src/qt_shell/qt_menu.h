// A menu of items and separators over a QMenu.
#pragma once

#include <memory>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"
#include "qt_shell/main_loop.h"

class QMenu;

namespace tarnwick::qt_shell {

class QtMenu final : public platform::Menu {
 public:
  // Main thread only. Every entry is a separator or a Qt item.
  static Result<std::shared_ptr<QtMenu>> create(std::shared_ptr<MainLoop> loop,
                                                std::vector<platform::MenuEntry> entries);

  QtMenu(std::shared_ptr<MainLoop> loop, std::vector<platform::MenuEntry> entries, QMenu* menu);
  // Any thread.
  ~QtMenu() override;

  // Main thread only.
  QMenu* menu() const { return menu_; }
  const std::vector<platform::MenuEntry>& entries() const { return entries_; }

 private:
  const std::shared_ptr<MainLoop> loop_;
  const std::vector<platform::MenuEntry> entries_;  // keeps the items' actions alive
  QMenu* const menu_;
};

}  // namespace tarnwick::qt_shell
