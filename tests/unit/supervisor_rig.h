// The supervisor on a fake shell, alone with a recording reporter, or with
// the windows that show it, wired as start-up wires them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "supervisor/process/supervisor.h"
#include "supervisor/windows/windows.h"
#include "support/fake_shell.h"

namespace tarnwick::supervisor::rig {

inline void no_desktop_apply(bool, bool, std::optional<std::string>) {}

// A supervisor and its windows, each holding what start-up makes them hold.
struct Shown {
  Supervisor::Ptr supervisor;
  Windows::Ptr windows;
};

// Runs its bodies on `app`'s main thread and reports to windows on `app`
// that show the state in `status_item` (which may be none).
inline Shown wire(const platform::App& app, config::AppConfig config, Located executable,
                  platform::MenuItemPtr status_item, DesktopApply desktop_apply = no_desktop_apply,
                  Timing timing = {}) {
  auto supervisor = Supervisor::create(std::move(config), std::move(executable),
                                       main_thread_of(app), std::move(desktop_apply), timing);
  auto windows = Windows::create(app, supervisor, std::move(status_item));
  supervisor->report_to(windows);
  return {std::move(supervisor), std::move(windows)};
}

// What the supervisor reported, in order, each with the state it came with.
class Recorder final : public Reporter {
 public:
  enum class Kind { Starting, Announced, Running, Restarting, Stopped };
  struct Event {
    Kind kind;
    ServerView view;
    std::chrono::milliseconds delay{};  // Restarting only
    bool on_main_thread = false;
  };

  explicit Recorder(std::function<bool()> on_main_thread)
      : on_main_thread_(std::move(on_main_thread)) {}

  void starting(const ServerView& view) override { add(Kind::Starting, view); }
  void announced(const ServerView& view) override { add(Kind::Announced, view); }
  void running(const ServerView& view) override { add(Kind::Running, view); }
  void restarting(const ServerView& view, std::chrono::milliseconds delay) override {
    add(Kind::Restarting, view, delay);
  }
  void stopped(const ServerView& view) override { add(Kind::Stopped, view); }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `count` reports of `kind` have come, at most `limit`;
  // whether they have.
  bool wait_for(Kind kind, int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, limit, [&] {
      int n = 0;
      for (const auto& e : events_) n += e.kind == kind;
      return n >= count;
    });
  }

 private:
  void add(Kind kind, const ServerView& view, std::chrono::milliseconds delay = {}) {
    const bool on_main = on_main_thread_();
    {
      std::lock_guard lock(mutex_);
      events_.push_back({kind, view, delay, on_main});
    }
    added_.notify_all();
  }

  const std::function<bool()> on_main_thread_;
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<Event> events_;
};

inline const char* kind_name(Recorder::Kind kind) {
  switch (kind) {
    case Recorder::Kind::Starting:
      return "starting";
    case Recorder::Kind::Announced:
      return "announced";
    case Recorder::Kind::Running:
      return "running";
    case Recorder::Kind::Restarting:
      return "restarting";
    case Recorder::Kind::Stopped:
      return "stopped";
  }
  return "?";
}

}  // namespace tarnwick::supervisor::rig
