// A desktop's notification server for end-to-end tests: owns
// org.freedesktop.Notifications on the session bus, answers every call as a
// server would, and records each Notify call.
//
//   notify_daemon FILE    prints "ready" once it owns the name, then appends
//                         one JSON object per Notify call to FILE (app_name,
//                         replaces_id, app_icon, summary, body, actions,
//                         hints (their names), expire_timeout); runs until killed
//
// Exit status 1 on a D-Bus error (message on stderr), 2 on bad usage.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

[[noreturn]] void die(const QString& why) {
  std::fprintf(stderr, "notify_daemon: %s\n", why.toStdString().c_str());
  std::exit(1);
}

class Server final : public QDBusVirtualObject {
 public:
  explicit Server(QString file) : file_(std::move(file)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" "
        "direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/><arg "
        "type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/><arg type=\"u\" "
        "direction=\"out\"/></method>"
        "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
        "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
        "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/><arg "
        "type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/><arg type=\"s\" "
        "direction=\"out\"/></method>"
        "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
        "<signal name=\"ActionInvoked\"><arg type=\"u\"/><arg type=\"s\"/></signal>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const auto args = message.arguments();
    if (member == QLatin1String("Notify") && args.size() == 8) {
      record(args);
      connection.send(message.createReply(QVariant::fromValue(++last_id_)));
      return true;
    }
    if (member == QLatin1String("GetCapabilities")) {
      connection.send(message.createReply(QStringList{QStringLiteral("body")}));
      return true;
    }
    if (member == QLatin1String("GetServerInformation")) {
      QDBusMessage reply = message.createReply();
      reply << QStringLiteral("notify_daemon") << QStringLiteral("tests") << QStringLiteral("1.0")
            << QStringLiteral("1.2");
      connection.send(reply);
      return true;
    }
    if (member == QLatin1String("CloseNotification")) {
      connection.send(message.createReply());
      return true;
    }
    return false;
  }

 private:
  void record(const QList<QVariant>& args) {
    QJsonObject call;
    call.insert("app_name", args[0].toString());
    call.insert("replaces_id", static_cast<qint64>(args[1].toUInt()));
    call.insert("app_icon", args[2].toString());
    call.insert("summary", args[3].toString());
    call.insert("body", args[4].toString());
    call.insert("actions", QJsonArray::fromStringList(args[5].toStringList()));
    const auto hints = qdbus_cast<QVariantMap>(args[6]);
    call.insert("hints", QJsonArray::fromStringList(hints.keys()));
    call.insert("expire_timeout", args[7].toInt());
    QFile file(file_);
    // One write per call, so a reader never sees half a line.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) ||
        file.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n') < 0) {
      die("cannot write " + file_);
    }
  }

  const QString file_;
  uint last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: notify_daemon FILE\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) die("no session bus: " + bus.lastError().message());
  static Server server(args[0]);
  if (!bus.registerVirtualObject(kPath, &server, QDBusConnection::SingleNode))
    die("cannot export the server: " + bus.lastError().message());
  if (!bus.registerService(kService)) die("cannot own the name: " + bus.lastError().message());
  std::printf("ready\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}
