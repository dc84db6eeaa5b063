// The window shell over Qt Widgets and Qt WebEngine.
//
// Every Qt object lives on the main thread. Handles given out to the rest of
// the shell may be used from any thread: off the main thread they post the
// call to the event loop and report success once it is queued.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"
#include "qt_shell/main_loop.h"
#include "qt_shell/registry.h"

class QObject;

namespace tarnwick::qt_shell {

struct ShellState;
struct WindowPlan;

// Thread rules of the Shell calls: see platform/shell.h.
class QtShell final : public platform::Shell {
 public:
  // On the thread that created the QApplication, which becomes the main thread.
  explicit QtShell(std::vector<std::string> arguments);
  ~QtShell() override;

  bool is_main_thread() const override;
  Status run_on_main_thread(std::function<void()> task) override;
  Status post_to_main_thread(std::function<void()> task) override;
  Result<platform::WindowPtr> build_window(platform::WindowSpec desc) override;
  platform::WindowPtr window(std::string_view label) override;
  Result<platform::ConsoleWindowPtr> build_console(platform::ConsoleSpec spec) override;
  platform::ConsoleWindowPtr console(std::string_view label) override;
  std::vector<platform::ConsoleWindowPtr> consoles() override;
  void prepare_console(bool view, double width, double height) override;
  void release_prepared_console() override;
  Result<platform::MenuItemPtr> make_item(std::string id, std::string text, bool enabled) override;
  Result<platform::CheckMenuItemPtr> make_check_item(std::string id, std::string text, bool enabled,
                                                     bool checked) override;
  Result<platform::MenuPtr> make_menu(std::vector<platform::MenuEntry> entries) override;
  Result<platform::TrayIconPtr> build_tray(platform::TraySpec desc) override;
  platform::TrayIconPtr tray(std::string_view id) override;
  bool has_system_tray() const override;
  void request_exit(int code) override;
  Status set_activation_policy(platform::ActivationPolicy policy) override;
  void offer_activation(platform::ActivationToken token) override;
  Result<std::filesystem::path> data_dir() override;
  Result<std::filesystem::path> resource_dir() override;
  std::vector<std::string> arguments() const override;

  // Run-loop plumbing, main thread only.
  void set_run_handler(platform::RunEventHandler handler);
  void deliver(platform::RunEvent& event);
  // The code of the last exit asked for on the main thread, if any.
  std::optional<int> requested_exit() const { return requested_exit_; }
  // The end of the shell: no more posts, the Exit event, the last words (see
  // set_last_words), then the process ends with `code`, without static
  // destructors (detached workers may still be using them).
  [[noreturn]] void finish(int code);
  // Runs in finish right before the process ends, e.g. to write out storage.
  void set_last_words(std::function<void(int code)> last_words);
  // Lives as long as the QApplication.
  QObject* context() const { return context_; }
  bool any_window_visible() const;
  // Deletes every window now, without asking (the loop has ended).
  void destroy_windows();
  // Lets the consoles' profile go, so that the engine writes out their
  // storage as it shuts down. After destroy_windows.
  void release_console_profile();

 private:
  // A window for `desc` may be built now; the plan to build it by.
  Result<WindowPlan> admit(const platform::WindowSpec& desc) const;

  QObject* const context_;  // owned by the QApplication
  const std::shared_ptr<MainLoop> loop_;
  const std::shared_ptr<Registry> registry_;
  // What the windows share: handed to each of them.
  const std::shared_ptr<ShellState> state_;
  const std::vector<std::string> arguments_;
  platform::RunEventHandler handler_;
  std::function<void(int)> last_words_;
  bool ended_ = false;  // the Exit event has been delivered
  std::optional<int> requested_exit_;
};

// An event of that kind with nothing else set.
platform::RunEvent run_event(platform::RunEvent::Kind kind);

}  // namespace tarnwick::qt_shell
