#include "zoom.h"

#include <QObject>
#include <QWebEngineView>
#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwick::platform::qt {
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

void keep_zoom(QWebEngineView& view) {
  auto apply = [&view] {
    if (std::abs(view.zoomFactor() - kept_level) > kSlack) view.setZoomFactor(kept_level);
  };
  apply();
  QObject::connect(&view, &QWebEngineView::loadFinished, &view, apply);
}

}  // namespace tarnwick::platform::qt
