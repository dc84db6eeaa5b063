// The freedesktop.org notification service on the session bus.
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QMetaType>
#include <QObject>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <utility>

#include "platform/app_info.h"
#include "platform/icon.h"
#include "qt_shell/conversions.h"
#include "qt_shell/desktop_notifications.h"

namespace tarnwick::qt_shell {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// A service that has not answered by then is taken as gone.
constexpr int kAnswerLimitMs = 3000;
constexpr char kNormalUrgency = 1;
constexpr int kServerDefaultTimeout = -1;
constexpr int kUntilDismissed = 0;

// The image-data hint: (iiibiiay) width, height, row stride, alpha, bits
// per sample, channels, the bytes.
struct ImageData {
  int width = 0;
  int height = 0;
  int stride = 0;
  bool alpha = true;
  int bits = 8;
  int channels = 4;
  QByteArray bytes;
};

QDBusArgument& operator<<(QDBusArgument& arg, const ImageData& image) {
  arg.beginStructure();
  arg << image.width << image.height << image.stride << image.alpha << image.bits << image.channels
      << image.bytes;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ImageData& image) {
  arg.beginStructure();
  arg >> image.width >> image.height >> image.stride >> image.alpha >> image.bits >>
      image.channels >> image.bytes;
  arg.endStructure();
  return arg;
}

}  // namespace
}  // namespace tarnwick::qt_shell

Q_DECLARE_METATYPE(tarnwick::qt_shell::ImageData)

namespace tarnwick::qt_shell {
namespace {

// The icon theme holds the shell's icon once it is installed (the package
// puts it in hicolor); then the service finds it by name, at whatever size it
// draws.
bool icon_installed() {
  static const bool installed = [] {
    const QString file = qstr(platform::app_info::kIdentifier) + QStringLiteral(".png");
    for (const QString& dir :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
      for (const char* size :
           {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
        if (QFileInfo::exists(dir + QStringLiteral("/icons/hicolor/") + QLatin1String(size) +
                              QStringLiteral("/apps/") + file))
          return true;
      }
    }
    return false;
  }();
  return installed;
}

// The largest of the icon's own sizes, for a service that has no icon by name.
const ImageData& icon_image() {
  static const ImageData image = [] {  // main thread only
    const platform::Rgba icon = platform::app_icon_images().back();
    ImageData made;
    made.width = static_cast<int>(icon.width);
    made.height = static_cast<int>(icon.height);
    made.stride = made.width * 4;
    made.bytes = QByteArray(reinterpret_cast<const char*>(icon.pixels.data()),
                            static_cast<qsizetype>(icon.pixels.size()));
    return made;
  }();
  return image;
}

QDBusMessage call(const char* method) {
  return QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                        QLatin1String(kInterface), QLatin1String(method));
}

// Runs `then` with the answer, or the error that stands for none.
void on_answer(QDBusConnection& bus, const QDBusMessage& message,
               std::function<void(const QDBusMessage&)> then) {
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kAnswerLimitMs),
                                              QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [then = std::move(then)](QDBusPendingCallWatcher* done) {
                     done->deleteLater();
                     then(done->reply());
                   });
}

QDBusMessage notify_call(const Note& note, bool markup) {
  static const bool registered = [] {
    qDBusRegisterMetaType<ImageData>();
    return true;
  }();
  (void)registered;
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), qstr(platform::app_info::kIdentifier));
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(kNormalUrgency));
  QString icon;
  if (icon_installed()) {
    icon = qstr(platform::app_info::kIdentifier);
  } else {
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(icon_image()));
  }
  // A service that reads markup would take an address's "&" for the start of one.
  const QString body = markup ? note.body.toHtmlEscaped() : note.body;
  QDBusMessage message = call("Notify");
  message << qstr(platform::app_info::kProductName) << 0u << icon << note.title << body
          << QStringList() << hints << (note.must_reach ? kUntilDismissed : kServerDefaultTimeout);
  return message;
}

}  // namespace

void notify_desktop(const Note& note, std::function<void(const Note&)> fall_back) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fall_back(note);
    return;
  }
  // Asked each time: the service may have changed since the last note.
  on_answer(
      bus, call("GetCapabilities"),
      [bus, note, fall_back = std::move(fall_back)](const QDBusMessage& answer) mutable {
        if (answer.type() != QDBusMessage::ReplyMessage) {
          fall_back(note);
          return;
        }
        const bool markup =
            answer.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
        on_answer(bus, notify_call(note, markup), [note, fall_back](const QDBusMessage& taken) {
          if (taken.type() != QDBusMessage::ReplyMessage) fall_back(note);
        });
      });
}

bool tray_message_without_service() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return true;
  // Where a StatusNotifier watcher runs, the tray icon is exported to it.
  return !bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

}  // namespace tarnwick::qt_shell
