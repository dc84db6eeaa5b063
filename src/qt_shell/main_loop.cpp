#include "qt_shell/main_loop.h"

#include <QMetaObject>
#include <QObject>

namespace tarnwick::qt_shell {
namespace {

constexpr char kLoopGone[] = "主线程事件循环已结束";

}  // namespace

MainLoop::MainLoop(QObject* context) : main_(std::this_thread::get_id()), context_(context) {}

bool MainLoop::on_main_thread() const { return std::this_thread::get_id() == main_; }

Status MainLoop::post(std::function<void()> task) {
  // Held while queuing so the context cannot be destroyed in between.
  MutexLock lock(mutex_);
  if (!context_ || !QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection)) {
    return fail(kLoopGone);
  }
  return ok();
}

Status MainLoop::run_or_post(std::function<void()> task) {
  if (!on_main_thread()) return post(std::move(task));
  task();
  return ok();
}

void MainLoop::shut_down() {
  MutexLock lock(mutex_);
  context_ = nullptr;
}

void delete_on_main(MainLoop& loop, QObject* object) {
  if (!object) return;
  if (loop.on_main_thread()) {
    delete object;
  } else {
    // When the loop is gone the process is ending; the object is left behind.
    (void)loop.post([object] { delete object; });
  }
}

}  // namespace tarnwick::qt_shell
