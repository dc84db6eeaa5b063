// The handle of a console window: a window whose frame is a ConsoleFrame.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.h"
#include "qt_shell/console/console_frame.h"
#include "qt_shell/main_loop.h"
#include "qt_shell/qt_window.h"
#include "qt_shell/registry.h"

namespace tarnwick::qt_shell {

// Thread-safe as every window handle.
class QtConsoleWindow final : public QtWindow, public platform::ConsoleWindow {
 public:
  QtConsoleWindow(std::shared_ptr<MainLoop> loop, std::shared_ptr<Registry> registry,
                  std::string label, bool resizable);

  Status revive() override;
  Status ask_to_leave(std::function<void(bool leave)> done) override;
  bool on_first_page() const override;

  // Main thread only.
  void attach_console(ConsoleFrame* frame);
  ConsoleFrame* console() const { return console_.data(); }

 private:
  // What the shell navigates the console to is the server's too.
  void before_navigation(const QUrl& target) override;

  QPointer<ConsoleFrame> console_;  // main thread only
};

}  // namespace tarnwick::qt_shell
