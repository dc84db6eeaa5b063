#include "supervisor/supervisor.h"

#include <unistd.h>

#include "platform/fs.h"
#include "platform/result.h"

namespace tarnwick::supervisor {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)platform::write_all(STDERR_FILENO, line);
}

Supervisor::Supervisor(config::AppConfig config, Located executable,
                       platform::MenuItemPtr status_item, Timing timing)
    : config_(std::move(config)),
      executable_(std::move(executable)),
      status_item_(std::move(status_item)),
      timing_(timing) {}

Supervisor::Ptr Supervisor::create(config::AppConfig config, Located executable,
                                   platform::MenuItemPtr status_item, Timing timing) {
  return Ptr(
      new Supervisor(std::move(config), std::move(executable), std::move(status_item), timing));
}

void Supervisor::set_state(Phase phase, std::string text, std::optional<std::string> detail) {
  std::lock_guard lock(mutex_);
  inner_.phase = phase;
  inner_.status = std::move(text);
  inner_.detail = std::move(detail);
}

void Supervisor::set_failure(std::optional<Failure> failure) {
  std::lock_guard lock(mutex_);
  inner_.failure = failure;
}

void Supervisor::dispatch(const platform::App& app, Body body) {
  auto self = shared_from_this();
  auto posted = app->run_on_main_thread([app, self, body = std::move(body)] { body(app, self); });
  if (!posted) write_stderr_line(platform::failure_text("投递主线程任务", posted.error()));
}

}  // namespace tarnwick::supervisor
