// A menu of items and separators over a QMenu.
#pragma once

#include <memory>
#include <vector>

#include "main_loop.h"
#include "platform/result.h"
#include "platform/shell.h"

class QMenu;

namespace tarnwick::platform::qt {

class QtMenu final : public Menu {
 public:
  // Main thread only. Every entry is a separator or a Qt item.
  static Result<std::shared_ptr<QtMenu>> create(std::shared_ptr<MainLoop> loop,
                                                std::vector<MenuEntry> entries);

  QtMenu(std::shared_ptr<MainLoop> loop, std::vector<MenuEntry> entries, QMenu* menu);
  // Any thread.
  ~QtMenu() override;

  // Main thread only.
  QMenu* menu() const { return menu_; }
  const std::vector<MenuEntry>& entries() const { return entries_; }

 private:
  const std::shared_ptr<MainLoop> loop_;
  const std::vector<MenuEntry> entries_;  // keeps the items' actions alive
  QMenu* const menu_;
};

}  // namespace tarnwick::platform::qt
