// Event-loop helpers for tests that drive real Qt windows.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "support/wait.h"

namespace tarnwick::qt_test {

inline platform::WindowSpec window_spec(std::string label, double width = 800, double height = 600,
                                        bool resizable = true, platform::Content content = {},
                                        platform::PageLoadHook on_page_load = {}) {
  platform::WindowSpec desc;
  desc.label = std::move(label);
  desc.title = "Tarnwick";
  desc.width = width;
  desc.height = height;
  desc.resizable = resizable;
  desc.content = std::move(content);
  desc.on_page_load = std::move(on_page_load);
  return desc;
}

inline platform::TraySpec tray_spec(std::string id, std::vector<platform::Rgba> images,
                                    platform::MenuPtr menu = nullptr) {
  platform::TraySpec desc;
  desc.id = std::move(id);
  desc.images = std::move(images);
  desc.tooltip = "Tarnwick";
  desc.menu = std::move(menu);
  return desc;
}

// One short turn of the event loop.
inline void spin_once() {
  QEventLoop loop;
  QTimer::singleShot(5, &loop, &QEventLoop::quit);
  loop.exec();
  // Windows closed outside any running loop (fixture teardown) are only
  // deleted once deferred deletions are flushed explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Spins the event loop until `done` holds or the limit passes; returns done().
// The limit is the machine's patience (support/wait.h) unless a test has a
// reason of its own for another.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = testing::patience()) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return done();
    spin_once();
  }
  return true;
}

// Spins the event loop until `moment` has passed: for a behaviour with a time
// of its own, or for a thing that must not happen where nothing later marks
// that it would have by now (wait_past in support/wait.h, with the loop
// running).
inline void spin_past(std::chrono::steady_clock::time_point moment) {
  while (std::chrono::steady_clock::now() < moment) spin_once();
}

// Closes every view still open and waits until each is gone, so the next test
// starts without windows of this one.
inline void close_and_wait(const std::vector<QPointer<QWebEngineView>>& views) {
  for (const auto& view : views) {
    if (view) view->close();
  }
  spin_until([&] {
    for (const auto& view : views) {
      if (view) return false;
    }
    return true;
  });
}

// Lets already queued work run.
inline void spin_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Evaluates `script` in the page and waits for its value (invalid on timeout).
inline QVariant run_js(QWebEngineView* view, const QString& script) {
  struct Outcome {
    bool done = false;
    QVariant value;
  };
  auto outcome = std::make_shared<Outcome>();
  view->page()->runJavaScript(script, [outcome](const QVariant& value) {
    outcome->value = value;
    outcome->done = true;
  });
  spin_until([&] { return outcome->done; });
  return outcome->value;
}

}  // namespace tarnwick::qt_test
