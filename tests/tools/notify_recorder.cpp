// A desktop notification service for end-to-end tests: owns
// org.freedesktop.Notifications on the session bus and appends every Notify it
// receives to FILE as one JSON line (one write each, so a reader never sees
// half a line).
//
//   notify_recorder FILE            takes every notification (ids 1, 2, ...)
//   notify_recorder --refuse FILE   answers every Notify with an error
//
// Prints "ready" on standard output once it owns the name; runs until killed. GetCapabilities
// answers "body" and "body-markup", so a client must escape its bodies.
// A line: {"app_name", "replaces_id", "app_icon", "summary", "body",
// "actions", "hints": {name: value; image-data as {"width", "height",
// "rowstride", "has_alpha", "bits_per_sample", "channels", "bytes"}},
// "expire_timeout"}.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

void append_line(const QString& file, const QByteArray& line) {
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Append) || out.write(line + '\n') < 0) {
    std::fprintf(stderr, "notify_recorder: cannot write %s\n", file.toUtf8().constData());
    std::exit(1);
  }
}

// (iiibiiay), as the image-data hint carries it.
QJsonObject image_of(const QDBusArgument& arg) {
  int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
  bool alpha = false;
  QByteArray bytes;
  arg.beginStructure();
  arg >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
  arg.endStructure();
  return {{"width", width},       {"height", height},        {"rowstride", stride},
          {"has_alpha", alpha},   {"bits_per_sample", bits}, {"channels", channels},
          {"bytes", bytes.size()}};
}

QJsonValue value_of(const QVariant& value) {
  if (value.userType() == qMetaTypeId<QDBusArgument>())
    return image_of(qvariant_cast<QDBusArgument>(value));
  if (value.userType() == QMetaType::UChar) return value.toInt();
  return QJsonValue::fromVariant(value);
}

class Service final : public QDBusVirtualObject {
 public:
  Service(bool refuse, QString file) : refuse_(refuse), file_(std::move(file)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
        "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" "
        "direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" "
        "direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"as\" "
        "direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" "
        "direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
        "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
        "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/><arg "
        "type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/><arg type=\"s\" "
        "direction=\"out\"/></method>"
        "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    if (member == QLatin1String("GetCapabilities")) {
      connection.send(message.createReply(QStringList{"body", "body-markup"}));
      return true;
    }
    if (member == QLatin1String("GetServerInformation")) {
      connection.send(
          message.createReply(QVariantList{"notify_recorder", "tarnwick tests", "1", "1.2"}));
      return true;
    }
    if (member == QLatin1String("CloseNotification")) {
      connection.send(message.createReply());
      return true;
    }
    if (member != QLatin1String("Notify")) return false;
    const QVariantList args = message.arguments();
    if (args.size() != 8) {
      connection.send(
          message.createErrorReply(QDBusError::InvalidArgs, "Notify takes 8 arguments"));
      return true;
    }
    QJsonObject hints;
    const QVariantMap map = qdbus_cast<QVariantMap>(args[6]);
    for (auto it = map.begin(); it != map.end(); ++it) hints.insert(it.key(), value_of(it.value()));
    const QJsonObject line{{"app_name", args[0].toString()},
                           {"replaces_id", static_cast<qint64>(args[1].toUInt())},
                           {"app_icon", args[2].toString()},
                           {"summary", args[3].toString()},
                           {"body", args[4].toString()},
                           {"actions", QJsonArray::fromStringList(args[5].toStringList())},
                           {"hints", hints},
                           {"expire_timeout", args[7].toInt()}};
    append_line(file_, QJsonDocument(line).toJson(QJsonDocument::Compact));
    if (refuse_) {
      connection.send(message.createErrorReply(QDBusError::Failed, "refused by the test"));
    } else {
      connection.send(message.createReply(++last_id_));
    }
    return true;
  }

 private:
  const bool refuse_;
  const QString file_;
  uint last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  const bool refuse = !args.isEmpty() && args[0] == QLatin1String("--refuse");
  if (refuse) args.removeFirst();
  if (args.size() != 1) {
    std::fputs("usage: notify_recorder [--refuse] FILE\n", stderr);
    return 2;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fputs("notify_recorder: no session bus\n", stderr);
    return 1;
  }
  static Service service(refuse, args[0]);
  if (!bus.registerVirtualObject(kPath, &service, QDBusConnection::SingleNode) ||
      !bus.registerService(kService)) {
    std::fprintf(stderr, "notify_recorder: %s\n", bus.lastError().message().toUtf8().constData());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  return app.exec();
}
