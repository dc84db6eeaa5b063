// The console's zoom: fixed steps within the engine's limits, and one level
// for the whole shell, so a reopened console keeps it until the shell quits.
#pragma once

#include <memory>

class QWebEngineView;

namespace tarnwick::qt_shell {

struct ShellState;

// The engine refuses factors outside these.
inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 5.0;

// The next step above `current` (direction > 0) or below it (direction < 0),
// held within the limits; 1 for direction 0.
double next_zoom(double current, int direction);

// Whether a factor read back from the engine is 100 %.
bool is_actual_size(double factor);

// Main thread only from here on.
// Steps the view's zoom as next_zoom does and keeps the level in `state`
// for later consoles.
void step_zoom(QWebEngineView& view, int direction, ShellState& state);
// Gives the view the kept level now and again after every load, which may
// bring the engine's own level back; Ctrl with the wheel steps it too.
void keep_zoom(QWebEngineView& view, std::shared_ptr<ShellState> state);

}  // namespace tarnwick::qt_shell
