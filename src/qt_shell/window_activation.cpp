#include "qt_shell/window_activation.h"

#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "base/text.h"

namespace tarnwick::qt_shell {
namespace {

// Far above any compositor's tokens, far below the 4 KiB a Wayland message
// may hold: a longer one would end the shell's connection to the compositor.
constexpr std::size_t kMaxTokenBytes = 1024;

bool on_wayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

// Qt's Wayland platform hands the compositor the token it finds in the
// environment when a window next asks to be activated, and takes it out.
void activate_with(QWindow& window, const QByteArray& token) {
  qputenv("XDG_ACTIVATION_TOKEN", token);
  window.requestActivate();
  // Where the window could not ask, the server started later must not inherit it.
  qunsetenv("XDG_ACTIVATION_TOKEN");
}

// A compositor activates only a window it shows: a window still waiting to
// be shown asks once it is.
class ActivateWhenExposed final : public QObject {
 public:
  ActivateWhenExposed(QWindow& window, QByteArray token)
      : QObject(&window), window_(&window), token_(std::move(token)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) {
      window_->removeEventFilter(this);
      activate_with(*window_, token_);
      deleteLater();
    }
    return false;
  }

 private:
  QPointer<QWindow> window_;
  QByteArray token_;
};

}  // namespace

bool usable_token(const std::string& token) {
  return !token.empty() && token.size() <= kMaxTokenBytes && is_valid_utf8(token) &&
         std::none_of(token.begin(), token.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

void bring_forward(QWidget& frame, const std::optional<platform::ActivationToken>& token) {
  frame.raise();
  if (token && on_wayland() && usable_token(token->xdg_token)) {
    if (QWindow* window = frame.windowHandle()) {
      const QByteArray bytes = QByteArray::fromStdString(token->xdg_token);
      if (window->isExposed()) {
        activate_with(*window, bytes);
      } else {
        new ActivateWhenExposed(*window, bytes);
      }
      return;
    }
  }
  if (token && !on_wayland() && usable_token(token->startup_id)) {
    adopt_startup_id(frame, token->startup_id);
  }
  frame.activateWindow();
}

}  // namespace tarnwick::qt_shell
