#include "qt_shell/console/zoom.h"

#include <QChildEvent>
#include <QEvent>
#include <QObject>
#include <QWebEngineView>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwick::qt_shell {
namespace {

// The steps browsers have taught users to expect.
constexpr std::array kSteps{0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                            1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
// A factor read back from the engine may differ from the one set in the last digits.
constexpr double kSlack = 0.005;

double kept_level = 1.0;  // main thread only

}  // namespace

double next_zoom(double current, int direction) {
  if (direction == 0 || !std::isfinite(current)) return 1.0;
  double next = direction > 0 ? kMaxZoom : kMinZoom;
  if (direction > 0) {
    auto it = std::find_if(kSteps.begin(), kSteps.end(),
                           [&](double step) { return step > current + kSlack; });
    if (it != kSteps.end()) next = *it;
  } else {
    auto it = std::find_if(kSteps.rbegin(), kSteps.rend(),
                           [&](double step) { return step < current - kSlack; });
    if (it != kSteps.rend()) next = *it;
  }
  return std::clamp(next, kMinZoom, kMaxZoom);
}

void step_zoom(QWebEngineView& view, int direction) {
  kept_level = next_zoom(view.zoomFactor(), direction);
  view.setZoomFactor(kept_level);
}

namespace {

// Ctrl and the wheel step the zoom as the keys do, instead of the engine's
// own free zoom, so the kept level is always the one shown. The engine's
// widget under the pointer may be replaced at any load: every child of the
// view is watched.
class WheelZoom final : public QObject {
 public:
  explicit WheelZoom(QWebEngineView& view) : QObject(&view), view_(view) {
    view.installEventFilter(this);
    for (QObject* child : view.children()) child->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &view_) {
      if (event->type() == QEvent::ChildAdded)
        static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
      return false;
    }
    if (event->type() != QEvent::Wheel) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
    // One step per notch; touchpads send smaller deltas that add up.
    delta_ += wheel->angleDelta().y();
    while (std::abs(delta_) >= QWheelEvent::DefaultDeltasPerStep) {
      step_zoom(view_, delta_ > 0 ? +1 : -1);
      delta_ -= delta_ > 0 ? QWheelEvent::DefaultDeltasPerStep : -QWheelEvent::DefaultDeltasPerStep;
    }
    return true;
  }

 private:
  QWebEngineView& view_;
  int delta_ = 0;
};

}  // namespace

void keep_zoom(QWebEngineView& view) {
  auto apply = [&view] {
    if (std::abs(view.zoomFactor() - kept_level) > kSlack) view.setZoomFactor(kept_level);
  };
  apply();
  QObject::connect(&view, &QWebEngineView::loadFinished, &view, apply);
  new WheelZoom(view);
}

}  // namespace tarnwick::qt_shell
