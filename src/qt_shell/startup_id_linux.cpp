// The X11 startup id through Qt's xcb platform.
#include <qpa/qplatformnativeinterface.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "qt_shell/window_activation.h"

namespace tarnwick::qt_shell {
namespace {

// A startup id ends in "_TIME" and the X server time of the user's action
// that started the launch (the startup-notification convention).
std::optional<std::uint32_t> action_time(const std::string& id) {
  const auto at = id.rfind("_TIME");
  if (at == std::string::npos) return std::nullopt;
  const char* first = id.data() + at + 5;
  const char* last = id.data() + id.size();
  std::uint32_t time = 0;
  const auto [end, err] = std::from_chars(first, last, time);
  if (err != std::errc() || end != last || first == last) return std::nullopt;
  return time;
}

// The platform hands its functions out under one generic type; through
// void(*)() the cast back to the real one is the sanctioned way.
template <class Real, class Generic>
Real as_function(Generic generic) {
  return reinterpret_cast<Real>(reinterpret_cast<void (*)()>(generic));
}

}  // namespace

void adopt_startup_id(QWidget& frame, const std::string& startup_id) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  if (!native) return;
  // The focus request then carries the time of the user's action, which a
  // window manager that prevents focus stealing compares with the user's
  // last use of another window.
  if (const auto time = action_time(startup_id); time && frame.screen()) {
    for (const char* name : {"setapptime", "setappusertime"}) {
      using SetTime = void (*)(QScreen*, std::uint32_t);
      if (auto set = as_function<SetTime>(native->nativeResourceFunctionForScreen(name)))
        set(frame.screen(), *time);
    }
  }
  // The next window shown then ends the launcher's busy feedback.
  using SetId = void (*)(const char*);
  if (auto set = as_function<SetId>(native->nativeResourceFunctionForIntegration("setstartupid")))
    set(startup_id.c_str());
}

}  // namespace tarnwick::qt_shell
