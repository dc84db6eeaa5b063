#include "support/fake_shell.h"

#include <algorithm>
#include <utility>

#include "platform/ids.h"

namespace tarnwick::testing {

using tarnwick::fail;
using tarnwick::ok;
using tarnwick::Result;
using tarnwick::Status;

// ---------------------------------------------------------------- window

template <class F>
Status FakeWindow::touch(F&& f) {
  auto shell = shell_.lock();
  if (!shell) return fail("shell gone");
  std::lock_guard lock(shell->record_mutex());
  if (!record_->alive) return fail("window closed");
  f(*record_);
  return ok();
}

Status FakeWindow::eval(std::string script) {
  return touch([&](WindowRecord& r) { r.scripts.push_back(std::move(script)); });
}
Status FakeWindow::navigate(std::string url) {
  return touch([&](WindowRecord& r) {
    r.navigations.push_back(std::move(url));
    r.moved = false;
  });
}
Status FakeWindow::set_size(double width, double height) {
  return touch([&](WindowRecord& r) { r.sizes.emplace_back(width, height); });
}
Status FakeWindow::center() {
  return touch([](WindowRecord& r) { ++r.centered; });
}
Status FakeWindow::show() {
  return touch([](WindowRecord& r) { ++r.shown; });
}
Status FakeWindow::focus() {
  auto shell = shell_.lock();
  return touch([&](WindowRecord& r) {
    ++r.focused;
    if (auto token = shell->take_activation_locked()) r.activated_with.push_back(token->xdg_token);
  });
}
Status FakeWindow::unminimize() {
  return touch([](WindowRecord& r) { ++r.unminimized; });
}
bool FakeConsoleWindow::on_first_page() const {
  auto shell = this->shell().lock();
  if (!shell) return false;
  std::lock_guard lock(shell->record_mutex());
  return record()->alive && !record()->moved;
}

Status FakeConsoleWindow::revive() {
  return touch([](WindowRecord& r) { ++r.revived; });
}
Status FakeConsoleWindow::ask_to_leave(std::function<void(bool)> done) {
  bool stays = false;
  auto status = touch([&](WindowRecord& r) {
    ++r.leave_askings;
    stays = r.stays;
  });
  if (!status) return status;
  auto shell = this->shell().lock();
  shell->enqueue([weak = this->shell(), stays, done] {
    if (weak.lock()) done(!stays);
  });
  return status;
}

Status FakeWindow::request_close() {
  auto status = touch([](WindowRecord& r) { ++r.close_requests; });
  if (!status) return status;
  auto shell = shell_.lock();
  // Carried out later by the loop, like a real window close.
  shell->enqueue([weak = shell_, label = label_, record = record_] {
    if (auto s = weak.lock()) s->destroy_now(label, record.get());
  });
  return status;
}

void FakeWindow::on_event(platform::WindowEventHook hook) {
  auto shell = shell_.lock();
  if (!shell) return;
  std::lock_guard lock(shell->record_mutex());
  hook_ = std::move(hook);
}

platform::WindowEventHook FakeWindow::event_hook() const { return hook_; }

// ---------------------------------------------------------------- menu items

namespace {

class FakeItem : public platform::CheckMenuItem {
 public:
  FakeItem(FakeShell* shell, std::shared_ptr<ItemRecord> record)
      : shell_(shell), record_(std::move(record)) {}
  const std::string& id() const override { return record_->id; }
  Status set_text(std::string text) override {
    if (shell_->on_item_text) shell_->on_item_text(text);
    std::lock_guard lock(shell_->record_mutex());
    record_->text = text;
    record_->texts.push_back(std::move(text));
    return ok();
  }
  Status set_enabled(bool enabled) override {
    std::lock_guard lock(shell_->record_mutex());
    record_->enabled = enabled;
    return ok();
  }
  Result<bool> is_checked() override {
    if (shell_->fail_mark_read) return fail("mark read failed");
    std::lock_guard lock(shell_->record_mutex());
    return record_->checked;
  }
  Status set_checked(bool checked) override {
    std::lock_guard lock(shell_->record_mutex());
    record_->checked = checked;
    return ok();
  }

 private:
  FakeShell* shell_;
  std::shared_ptr<ItemRecord> record_;
};

class FakeMenu : public platform::Menu {
 public:
  explicit FakeMenu(std::vector<platform::MenuEntry> entries) : entries(std::move(entries)) {}
  std::vector<platform::MenuEntry> entries;
};

class FakeTray : public platform::TrayIcon {
 public:
  FakeTray(FakeShell* shell, std::shared_ptr<TrayRecord> record)
      : shell_(shell), record_(std::move(record)) {}
  const std::string& id() const override { return record_->desc.id; }
  Status set_tooltip(std::string text) override {
    std::lock_guard lock(shell_->record_mutex());
    record_->tooltips.push_back(std::move(text));
    return ok();
  }

 private:
  FakeShell* shell_;
  std::shared_ptr<TrayRecord> record_;
};

}  // namespace

// ---------------------------------------------------------------- shell

std::shared_ptr<FakeShell> FakeShell::create() {
  // A task on the loop may hold the last reference: the loop still runs after
  // it, so the shell goes on another thread, which waits for the loop's end.
  std::shared_ptr<FakeShell> shell(new FakeShell(), [](FakeShell* doomed) {
    if (doomed->is_main_thread()) {
      std::thread([doomed] { delete doomed; }).detach();
    } else {
      delete doomed;
    }
  });
  std::unique_lock lock(shell->mutex_);
  shell->thread_ = std::thread([raw = shell.get()] { raw->loop(); });
  shell->cv_.wait(lock, [&] { return shell->main_id_ != std::thread::id(); });
  return shell;
}

FakeShell::~FakeShell() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FakeShell::loop() {
  std::unique_lock lock(mutex_);
  main_id_ = std::this_thread::get_id();
  cv_.notify_all();
  while (true) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

bool FakeShell::is_main_thread() const { return std::this_thread::get_id() == main_id_; }

Status FakeShell::run_on_main_thread(std::function<void()> task) {
  if (!task) return ok();
  // As in the real shell: on the main thread the task runs at once, loop or not.
  if (is_main_thread()) {
    task();
    return ok();
  }
  if (on_post) on_post();
  {
    std::lock_guard lock(mutex_);
    if (loop_stopped_ || stopping_) return fail("event loop closed");
    queue_.push_back(std::move(task));
  }
  cv_.notify_all();
  return ok();
}

Status FakeShell::post_to_main_thread(std::function<void()> task) {
  if (!task) return ok();
  if (!is_main_thread() && on_post) on_post();
  {
    std::lock_guard lock(mutex_);
    if (loop_stopped_ || stopping_) return fail("event loop closed");
    queue_.push_back(std::move(task));
  }
  cv_.notify_all();
  return ok();
}

void FakeShell::run_sync(std::function<void()> f) {
  if (is_main_thread()) {
    f();
    return;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back([&] {
      f();
      std::lock_guard l(done_mutex);
      done = true;
      done_cv.notify_all();
    });
  }
  cv_.notify_all();
  std::unique_lock l(done_mutex);
  done_cv.wait(l, [&] { return done; });
}

void FakeShell::drain() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void FakeShell::stop_loop() {
  std::lock_guard lock(mutex_);
  loop_stopped_ = true;
}

template <class W>
Result<std::shared_ptr<W>> FakeShell::add_window(
    platform::WindowSpec desc, std::optional<std::vector<std::string>> console_origins) {
  std::lock_guard lock(mutex_);
  if (fail_build) {
    ++failed_builds_;
    return fail("window build refused");
  }
  if (auto it = windows_.find(desc.label); it != windows_.end() && it->second->record()->alive) {
    return fail("a window labelled " + desc.label + " already exists");
  }
  auto record = std::make_shared<WindowRecord>();
  record->desc = desc;
  record->console_origins = std::move(console_origins);
  record->sizes.emplace_back(desc.width, desc.height);
  record->centered = 1;
  record->shown = 1;
  record->built = ++built_;
  auto window = std::make_shared<W>(std::static_pointer_cast<FakeShell>(shared_from_this()),
                                    desc.label, record);
  windows_[desc.label] = window;
  history_.emplace(desc.label, record);
  return window;
}

Result<platform::WindowPtr> FakeShell::build_window(platform::WindowSpec desc) {
  return add_window<FakeWindow>(std::move(desc), std::nullopt);
}

Result<platform::ConsoleWindowPtr> FakeShell::build_console(platform::ConsoleSpec spec) {
  if (spec.window.content.kind != platform::Content::Kind::External) {
    return fail("a console shows an external address");
  }
  auto on_opened = spec.on_opened;
  auto built = add_window<FakeConsoleWindow>(std::move(spec.window), std::move(spec.origins));
  if (!built) return fail(built.error());
  std::lock_guard lock(mutex_);
  (*built)->record()->on_opened = std::move(on_opened);
  return platform::ConsoleWindowPtr(*built);
}

std::optional<std::string> FakeShell::open_from(const std::string& label) {
  std::optional<std::string> opened;
  run_sync([&] {
    auto opener = std::dynamic_pointer_cast<FakeWindow>(console(label));
    if (!opener) return;
    platform::ConsoleSpec spec;
    {
      std::lock_guard lock(mutex_);
      spec.window = opener->record()->desc;
      spec.origins = opener->record()->console_origins.value_or(std::vector<std::string>{});
      spec.on_opened = opener->record()->on_opened;
      spec.window.label = std::string(platform::kOpenedConsolePrefix) + std::to_string(++opened_);
    }
    auto built = build_console(spec);
    if (!built) return;
    opened = spec.window.label;
    if (spec.on_opened) spec.on_opened(*built);
  });
  return opened;
}

void FakeShell::set_stays(const std::string& label, bool stays) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second->record()->stays = stays;
}

void FakeShell::user_moves_on(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second->record()->moved = true;
}

platform::WindowPtr FakeShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(std::string(label));
  if (it == windows_.end() || !it->second->record()->alive) return nullptr;
  return it->second;
}

platform::ConsoleWindowPtr FakeShell::console(std::string_view label) {
  return std::dynamic_pointer_cast<platform::ConsoleWindow>(window(label));
}

std::vector<platform::ConsoleWindowPtr> FakeShell::consoles() {
  std::vector<std::pair<std::uint64_t, platform::ConsoleWindowPtr>> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, window] : windows_) {
      if (!window->record()->alive) continue;
      if (auto console = std::dynamic_pointer_cast<platform::ConsoleWindow>(window))
        found.emplace_back(window->record()->built, std::move(console));
    }
  }
  std::ranges::sort(found, {}, &decltype(found)::value_type::first);
  std::vector<platform::ConsoleWindowPtr> out;
  for (auto& [order, console] : found) out.push_back(std::move(console));
  return out;
}

void FakeShell::enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void FakeShell::destroy_now(const std::string& label, const WindowRecord* only) {
  std::shared_ptr<FakeWindow> window;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->record()->alive) return;
    if (only && it->second->record().get() != only) return;
    window = it->second;
  }
  if (auto hook = window->event_hook()) hook(window, platform::WindowEvent::CloseRequested);
  {
    std::lock_guard lock(mutex_);
    window->record()->alive = false;
    windows_.erase(label);
  }
  auto destroyed = [window] {
    if (auto hook = window->event_hook()) hook(window, platform::WindowEvent::Destroyed);
  };
  if (destroy_later) {
    enqueue(std::move(destroyed));
  } else {
    destroyed();
  }
}

void FakeShell::close_window(const std::string& label) {
  run_sync([&] { destroy_now(label); });
}

template <class Hook>
std::pair<platform::WindowPtr, Hook> FakeShell::window_hook(const std::string& label,
                                                            Hook platform::WindowSpec::*field) {
  auto w = window(label);
  if (!w) return {};
  std::lock_guard lock(mutex_);
  return {w, std::dynamic_pointer_cast<FakeWindow>(w)->record()->desc.*field};
}

void FakeShell::fire_page_load(const std::string& label, platform::PageLoad load) {
  run_sync([&] {
    auto [w, hook] = window_hook(label, &platform::WindowSpec::on_page_load);
    if (hook) hook(w, load);
  });
}

bool FakeShell::fire_page_action(const std::string& label, platform::PageAction action) {
  bool hooked = false;
  run_sync([&] {
    auto [w, hook] = window_hook(label, &platform::WindowSpec::on_page_action);
    hooked = static_cast<bool>(hook);
    if (hook) hook(w, action);
  });
  return hooked;
}

Result<platform::MenuItemPtr> FakeShell::make_item(std::string id, std::string text, bool enabled) {
  std::lock_guard lock(mutex_);
  auto record = std::make_shared<ItemRecord>(ItemRecord{id, text, enabled, false, false, {text}});
  items_[id] = record;
  return std::make_shared<FakeItem>(this, record);
}

Result<platform::CheckMenuItemPtr> FakeShell::make_check_item(std::string id, std::string text,
                                                              bool enabled, bool checked) {
  std::lock_guard lock(mutex_);
  auto record = std::make_shared<ItemRecord>(ItemRecord{id, text, enabled, true, checked, {text}});
  items_[id] = record;
  return std::make_shared<FakeItem>(this, record);
}

Result<platform::MenuPtr> FakeShell::make_menu(std::vector<platform::MenuEntry> entries) {
  return std::make_shared<FakeMenu>(std::move(entries));
}

Result<platform::TrayIconPtr> FakeShell::build_tray(platform::TraySpec desc) {
  std::lock_guard lock(mutex_);
  auto record = std::make_shared<TrayRecord>();
  record->desc = desc;
  record->tooltips.push_back(desc.tooltip);
  auto icon = std::make_shared<FakeTray>(this, record);
  trays_[desc.id] = {record, icon};
  return icon;
}

platform::TrayIconPtr FakeShell::tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(std::string(id));
  return it == trays_.end() ? nullptr : it->second.second;
}

void FakeShell::request_exit(int code) {
  if (on_exit_request) on_exit_request(code);
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
}

void FakeShell::prepare_console(bool view, double width, double height) {
  std::lock_guard lock(mutex_);
  preparations_.push_back({view, width, height});
}

void FakeShell::release_prepared_console() {
  std::lock_guard lock(mutex_);
  ++released_preparations_;
}

Status FakeShell::set_activation_policy(platform::ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  if (fail_activation) return fail("activation policy refused");
  policies_.push_back(policy);
  return ok();
}

Result<std::filesystem::path> FakeShell::data_dir() {
  std::lock_guard lock(mutex_);
  return data_dir_;
}
Result<std::filesystem::path> FakeShell::resource_dir() {
  std::lock_guard lock(mutex_);
  return resource_dir_;
}
std::vector<std::string> FakeShell::arguments() const {
  std::lock_guard lock(mutex_);
  return args_;
}
void FakeShell::set_data_dir(Result<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(dir);
}
void FakeShell::set_resource_dir(Result<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  resource_dir_ = std::move(dir);
}
void FakeShell::set_arguments(std::vector<std::string> args) {
  std::lock_guard lock(mutex_);
  args_ = std::move(args);
}

std::optional<WindowRecord> FakeShell::window_record(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto range = history_.equal_range(label);
  if (range.first == range.second) return std::nullopt;
  return *std::prev(range.second)->second;
}

std::vector<WindowRecord> FakeShell::window_history(const std::string& label) const {
  std::lock_guard lock(mutex_);
  std::vector<WindowRecord> out;
  for (auto [it, end] = history_.equal_range(label); it != end; ++it) out.push_back(*it->second);
  return out;
}

std::optional<ItemRecord> FakeShell::item_record(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return *it->second;
}

std::optional<TrayRecord> FakeShell::tray_record(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return *it->second.first;
}

void FakeShell::offer_activation(platform::ActivationToken token) {
  std::lock_guard lock(mutex_);
  activation_ = std::move(token);
}

std::optional<platform::ActivationToken> FakeShell::take_activation_locked() {
  return std::exchange(activation_, std::nullopt);
}

std::vector<platform::ActivationPolicy> FakeShell::activation_policies() const {
  std::lock_guard lock(mutex_);
  return policies_;
}

std::vector<FakeShell::ConsolePreparation> FakeShell::console_preparations() const {
  std::lock_guard lock(mutex_);
  return preparations_;
}

int FakeShell::released_console_preparations() const {
  std::lock_guard lock(mutex_);
  return released_preparations_;
}

std::vector<int> FakeShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

int FakeShell::failed_builds() const {
  std::lock_guard lock(mutex_);
  return failed_builds_;
}

}  // namespace tarnwick::testing
