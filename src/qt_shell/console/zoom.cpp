#include "qt_shell/console/zoom.h"

#include <QChildEvent>
#include <QEvent>
#include <QObject>
#include <QWebEngineView>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "qt_shell/shell_state.h"

namespace tarnwick::qt_shell {
namespace {

// The steps browsers have taught users to expect.
constexpr std::array kSteps{0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                            1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
// A factor read back from the engine may differ from the one set in the last digits.
constexpr double kSlack = 0.005;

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

bool is_actual_size(double factor) { return std::abs(factor - 1.0) <= kSlack; }

void step_zoom(QWebEngineView& view, int direction, ShellState& state) {
  state.zoom = next_zoom(view.zoomFactor(), direction);
  view.setZoomFactor(state.zoom);
}

namespace {

// Ctrl and the wheel step the zoom as the keys do, instead of the engine's
// own free zoom, so the kept level is always the one shown. The engine's
// widget under the pointer may be replaced at any load: every child of the
// view is watched.
class WheelZoom final : public QObject {
 public:
  WheelZoom(QWebEngineView& view, std::shared_ptr<ShellState> state)
      : QObject(&view), view_(view), state_(std::move(state)) {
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
      step_zoom(view_, delta_ > 0 ? +1 : -1, *state_);
      delta_ -= delta_ > 0 ? QWheelEvent::DefaultDeltasPerStep : -QWheelEvent::DefaultDeltasPerStep;
    }
    return true;
  }

 private:
  QWebEngineView& view_;
  const std::shared_ptr<ShellState> state_;
  int delta_ = 0;
};

}  // namespace

void keep_zoom(QWebEngineView& view, std::shared_ptr<ShellState> state) {
  auto apply = [&view, state] {
    if (std::abs(view.zoomFactor() - state->zoom) > kSlack) view.setZoomFactor(state->zoom);
  };
  apply();
  QObject::connect(&view, &QWebEngineView::loadFinished, &view, apply);
  new WheelZoom(view, std::move(state));
}

}  // namespace tarnwick::qt_shell
