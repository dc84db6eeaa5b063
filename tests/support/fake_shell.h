// A recording window shell for tests. Its "main thread" is a queue served by a
// thread of its own, so cross-thread dispatch is exercised for real.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace tarnwick::testing {

class FakeShell;

struct WindowRecord {
  platform::WindowSpec desc;
  // A console window's origins (build_console); nothing for any other window.
  std::optional<std::vector<std::string>> console_origins;
  // A console's hook for the windows its page opens.
  std::function<void(const platform::ConsoleWindowPtr&)> on_opened;
  std::vector<std::string> scripts;
  std::vector<std::string> navigations;
  // A build sizes, centres and shows the window, as the real shell's does:
  // these start with its size and one centring and one showing.
  std::vector<std::pair<double, double>> sizes;
  int centered = 0;
  int shown = 0;
  int focused = 0;
  // The activation tokens the window was brought forward with, in order.
  std::vector<std::string> activated_with;
  int unminimized = 0;
  int revived = 0;
  int close_requests = 0;
  // ask_to_leave calls; with `stays` its page keeps the window, as a user
  // answering the question with staying.
  int leave_askings = 0;
  bool stays = false;
  // The user went elsewhere in the console (on_first_page); a navigation of
  // the shell's brings it back to a first page.
  bool moved = false;
  bool alive = true;
  std::uint64_t built = 0;  // the order of building, from 1
};

class FakeWindow : public virtual platform::Window {
 public:
  FakeWindow(std::weak_ptr<FakeShell> shell, std::string label,
             std::shared_ptr<WindowRecord> record)
      : shell_(std::move(shell)), label_(std::move(label)), record_(std::move(record)) {}
  const std::string& label() const override { return label_; }
  Status eval(std::string script) override;
  Status navigate(std::string url) override;
  Status set_size(double width, double height) override;
  Status center() override;
  Status show() override;
  Status focus() override;
  Status unminimize() override;
  Status request_close() override;
  void on_event(platform::WindowEventHook hook) override;

  platform::WindowEventHook event_hook() const;
  const std::shared_ptr<WindowRecord>& record() const { return record_; }

 protected:
  template <class F>
  Status touch(F&& f);
  const std::weak_ptr<FakeShell>& shell() const { return shell_; }

 private:
  std::weak_ptr<FakeShell> shell_;
  std::string label_;
  std::shared_ptr<WindowRecord> record_;
  platform::WindowEventHook hook_;
};

class FakeConsoleWindow final : public FakeWindow, public platform::ConsoleWindow {
 public:
  using FakeWindow::FakeWindow;
  Status revive() override;
  // As a page that asks: the answer comes later, from the loop.
  Status ask_to_leave(std::function<void(bool leave)> done) override;
  bool on_first_page() const override;
};

struct ItemRecord {
  std::string id;
  std::string text;
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  std::vector<std::string> texts;  // every text it was given, the first included
};

struct TrayRecord {
  platform::TraySpec desc;
  std::vector<std::string> tooltips;
};

class FakeShell : public platform::Shell {
 public:
  static std::shared_ptr<FakeShell> create();
  ~FakeShell() override;

  // --- platform::Shell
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
  bool has_system_tray() const override { return system_tray; }
  void request_exit(int code) override;
  Status set_activation_policy(platform::ActivationPolicy policy) override;
  void offer_activation(platform::ActivationToken token) override;
  Result<std::filesystem::path> data_dir() override;
  Result<std::filesystem::path> resource_dir() override;
  std::vector<std::string> arguments() const override;

  // --- test controls
  // Runs `f` on the main thread and waits until it has run.
  void run_sync(std::function<void()> f);
  // Waits until the main queue is empty and idle (tasks posted by tasks included).
  void drain();
  // Makes every later post fail, as when the event loop has ended.
  void stop_loop();

  std::atomic<bool> fail_build{false};
  std::atomic<bool> fail_mark_read{false};
  std::atomic<bool> fail_activation{false};
  // What has_system_tray answers.
  std::atomic<bool> system_tray{true};
  // Called by request_exit with the code before it is recorded, on the caller's
  // thread, so a test can see what had already happened by then. Set it before use.
  std::function<void(int)> on_exit_request;
  // Called by a menu item's set_text with the text before it is recorded, on
  // the caller's thread (a test can hold a refreshing thread there). Set it
  // before use.
  std::function<void(const std::string&)> on_item_text;
  // Called by run_on_main_thread from any other thread, before the task is
  // queued, on the caller's thread (a test can hold a posting thread there).
  // Set it before use.
  std::function<void()> on_post;
  // A window's Destroyed comes in a task of its own after its removal, as when
  // a closed frame is deleted later: a new window of the same label can be
  // built in between.
  std::atomic<bool> destroy_later{false};

  void set_data_dir(Result<std::filesystem::path> dir);
  void set_resource_dir(Result<std::filesystem::path> dir);
  void set_arguments(std::vector<std::string> args);

  // Simulates the user closing a window: CloseRequested, then Destroyed.
  void close_window(const std::string& label);
  // Simulates a page-load notification, on the main thread.
  void fire_page_load(const std::string& label, platform::PageLoad load);
  // Simulates the page of the console `label` opening a window on the
  // server's origins: a console under the next label of its own, given to
  // the console's hook. Its label, or nothing when none could be built.
  std::optional<std::string> open_from(const std::string& label);
  // Whether the window `label`'s page keeps it when asked by ask_to_leave.
  void set_stays(const std::string& label, bool stays);
  // Simulates the user going elsewhere in the console `label`: it is no
  // longer on its first page until the shell navigates it.
  void user_moves_on(const std::string& label);
  // Simulates the page's button asking for `action`, on the main thread;
  // whether the window had a hook for it.
  bool fire_page_action(const std::string& label, platform::PageAction action);

  // --- records (copies, safe to inspect from the test thread)
  std::optional<WindowRecord> window_record(const std::string& label) const;
  // Every window ever built with that label, oldest first.
  std::vector<WindowRecord> window_history(const std::string& label) const;
  std::optional<ItemRecord> item_record(const std::string& id) const;
  std::optional<TrayRecord> tray_record(const std::string& id) const;
  std::vector<platform::ActivationPolicy> activation_policies() const;
  // Every prepare_console call, in order.
  struct ConsolePreparation {
    bool view;
    double width, height;
    friend bool operator==(const ConsolePreparation&, const ConsolePreparation&) = default;
  };
  std::vector<ConsolePreparation> console_preparations() const;
  int released_console_preparations() const;
  // Takes the token offered last and not yet used by a window's focus
  // (REQUIRES: record_mutex held).
  std::optional<platform::ActivationToken> take_activation_locked();
  std::vector<int> exit_requests() const;
  // Builds attempted while fail_build was set.
  int failed_builds() const;

  // Used by the fakes.
  std::mutex& record_mutex() const { return mutex_; }
  // Destroys the window now (on the main thread); with `only`, just that instance.
  void destroy_now(const std::string& label, const WindowRecord* only = nullptr);
  // Queues a task even when called on the main thread.
  void enqueue(std::function<void()> task);

 private:
  FakeShell() = default;
  void loop();
  // The window labelled `label` and its spec's hook `field` (nothing without one).
  template <class Hook>
  std::pair<platform::WindowPtr, Hook> window_hook(const std::string& label,
                                                   Hook platform::WindowSpec::*field);
  // Records and registers a window of type W for `desc`, unless refused.
  template <class W>
  Result<std::shared_ptr<W>> add_window(platform::WindowSpec desc,
                                        std::optional<std::vector<std::string>> console_origins);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  bool loop_stopped_ = false;
  std::thread thread_;
  std::thread::id main_id_;

  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::multimap<std::string, std::shared_ptr<WindowRecord>> history_;
  std::map<std::string, std::shared_ptr<ItemRecord>> items_;
  std::map<std::string, std::pair<std::shared_ptr<TrayRecord>, platform::TrayIconPtr>> trays_;
  std::vector<platform::ActivationPolicy> policies_;
  std::vector<ConsolePreparation> preparations_;
  int released_preparations_ = 0;
  std::optional<platform::ActivationToken> activation_;
  std::vector<int> exits_;
  int failed_builds_ = 0;
  int opened_ = 0;
  std::uint64_t built_ = 0;
  Result<std::filesystem::path> data_dir_ = fail("no data dir set");
  Result<std::filesystem::path> resource_dir_ = fail("no resource dir");
  std::vector<std::string> args_{"TarnwickApp"};
};

}  // namespace tarnwick::testing
