// The tray as a desktop's tray host sees it, for end-to-end tests.
//
//   sni_tool watch                      owns org.kde.StatusNotifierWatcher on the session
//                                       bus; prints "ready", then "item SERVICE PATH"
//                                       for every item that registers, and, as a tray
//                                       host follows it, "tooltip MS TITLE" for its
//                                       tooltip then and after each change the item
//                                       announces (MS: the monotonic clock in ms at the
//                                       announcement); runs until killed
//   sni_tool menu SERVICE PATH          the item's menu, one line per entry:
//                                       id TAB type TAB enabled TAB toggle-type TAB
//                                       toggle-state TAB label (nested entries indented)
//   sni_tool click SERVICE PATH LABEL   sends "clicked" to the entry with that label
//   sni_tool tooltip SERVICE PATH       the tooltip's title
//   sni_tool item SERVICE PATH          a few item properties, "name=value" per line
//   sni_tool activate SERVICE PATH [TOKEN]
//                                       a primary (left) click on the icon at (1, 1); with
//                                       TOKEN, handed first as a Wayland host hands its
//                                       xdg-activation token (ProvideXdgActivationToken)
//
// Exit status 0 on success, 1 on a D-Bus error (message on stderr), 2 on bad usage.

#include <time.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

void print_line(const QString& line) {
  std::fputs(line.toStdString().c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void die(const QString& why) {
  std::fprintf(stderr, "sni_tool: %s\n", why.toStdString().c_str());
  std::exit(1);
}

// ---------------------------------------------------------------- watcher

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

QString tooltip_title(const QVariant& value);

// Follows one item's tooltip as a tray host does: reads it now and again after
// every NewToolTip. Asynchronously: the item may be waiting on the watcher.
class ToolTipFollower final : public QObject {
  Q_OBJECT

 public:
  ToolTipFollower(QDBusConnection bus, QString service, QString path)
      : bus_(std::move(bus)), service_(std::move(service)), path_(std::move(path)) {
    bus_.connect(service_, path_, QLatin1String(kItemInterface), QStringLiteral("NewToolTip"), this,
                 SLOT(changed()));
    changed();
  }

 public slots:
  void changed() {
    const long long at = monotonic_ms();
    auto message = QDBusMessage::createMethodCall(service_, path_, kProperties, "Get");
    message << QString::fromLatin1(kItemInterface) << QStringLiteral("ToolTip");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [at](QDBusPendingCallWatcher* call) {
                       QDBusPendingReply<QDBusVariant> reply = *call;
                       if (!reply.isError()) {
                         print_line(QStringLiteral("tooltip %1 ").arg(at) +
                                    tooltip_title(reply.value().variant()));
                       }
                       call->deleteLater();
                     });
  }

 private:
  QDBusConnection bus_;
  QString service_;
  QString path_;
};

// Just enough of a watcher for Qt to see a tray host and export its icon.
class Watcher final : public QDBusVirtualObject {
 public:
  explicit Watcher(QDBusConnection bus) : bus_(std::move(bus)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
        "direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
        "direction=\"in\"/></method>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
        "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
        "<signal name=\"StatusNotifierHostRegistered\"/>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    if (message.interface() == QLatin1String(kProperties)) {
      const auto args = message.arguments();
      if (member == QLatin1String("Get") && args.size() == 2) {
        QVariant value = property(args[1].toString());
        if (!value.isValid()) {
          connection.send(message.createErrorReply(QDBusError::InvalidArgs, "no such property"));
        } else {
          connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        }
        return true;
      }
      if (member == QLatin1String("GetAll")) {
        QVariantMap all;
        for (const char* name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered",
                                 "ProtocolVersion"}) {
          all.insert(QLatin1String(name), property(QLatin1String(name)));
        }
        connection.send(message.createReply(QVariant::fromValue(all)));
        return true;
      }
      return false;
    }
    if (message.interface() == QLatin1String(kWatcherInterface) || message.interface().isEmpty()) {
      if (member == QLatin1String("RegisterStatusNotifierItem") &&
          message.arguments().size() == 1) {
        // The argument is a bus name, or (as some items send) an object path on the sender.
        const QString arg = message.arguments()[0].toString();
        const QString service = arg.startsWith('/') ? message.service() : arg;
        const QString path = arg.startsWith('/') ? arg : QStringLiteral("/StatusNotifierItem");
        items_ << service + path;
        connection.send(message.createReply());
        auto signal = QDBusMessage::createSignal(kWatcherPath, kWatcherInterface,
                                                 "StatusNotifierItemRegistered");
        signal << service + path;
        bus_.send(signal);
        print_line("item " + service + " " + path);
        new ToolTipFollower(bus_, service, path);  // lives as long as the watcher
        return true;
      }
      if (member == QLatin1String("RegisterStatusNotifierHost")) {
        connection.send(message.createReply());
        return true;
      }
    }
    return false;
  }

 private:
  QVariant property(const QString& name) const {
    if (name == QLatin1String("IsStatusNotifierHostRegistered")) return true;
    if (name == QLatin1String("RegisteredStatusNotifierItems")) return items_;
    if (name == QLatin1String("ProtocolVersion")) return 0;
    return {};
  }

  QDBusConnection bus_;
  QStringList items_;
};

int watch() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) die("no session bus: " + bus.lastError().message());
  static Watcher watcher(bus);
  if (!bus.registerVirtualObject(kWatcherPath, &watcher, QDBusConnection::SingleNode)) {
    die("cannot export the watcher: " + bus.lastError().message());
  }
  if (!bus.registerService(kWatcherService))
    die("cannot own the watcher name: " + bus.lastError().message());
  print_line("ready");
  return QCoreApplication::exec();
}

// ---------------------------------------------------------------- client

QDBusMessage call(const QDBusMessage& message) {
  QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage)
    die(reply.errorName() + ": " + reply.errorMessage());
  return reply;
}

QVariant get_property(const QString& service, const QString& path, const char* interface,
                      const char* name) {
  auto message = QDBusMessage::createMethodCall(service, path, kProperties, "Get");
  message << QString::fromLatin1(interface) << QString::fromLatin1(name);
  QDBusMessage reply = call(message);
  if (reply.arguments().isEmpty()) die("empty property reply");
  return qvariant_cast<QDBusVariant>(reply.arguments()[0]).variant();
}

QString menu_path(const QString& service, const QString& path) {
  QVariant value = get_property(service, path, kItemInterface, "Menu");
  QString menu = qvariant_cast<QDBusObjectPath>(value).path();
  if (menu.isEmpty()) die("the item has no menu");
  return menu;
}

struct Entry {
  int id = 0;
  QVariantMap props;
  std::vector<Entry> children;
};

// (ia{sv}av): id, properties, children as variants of the same structure.
Entry read_entry(const QDBusArgument& arg) {
  Entry entry;
  arg.beginStructure();
  arg >> entry.id >> entry.props;
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    entry.children.push_back(read_entry(qvariant_cast<QDBusArgument>(child.variant())));
  }
  arg.endArray();
  arg.endStructure();
  return entry;
}

Entry layout(const QString& service, const QString& menu) {
  auto message = QDBusMessage::createMethodCall(service, menu, kMenuInterface, "GetLayout");
  message << 0 << -1 << QStringList();
  QDBusMessage reply = call(message);
  if (reply.arguments().size() != 2) die("unexpected GetLayout reply");
  return read_entry(qvariant_cast<QDBusArgument>(reply.arguments()[1]));
}

// Values as a host reads them, the protocol's defaults filled in.
QString describe(const Entry& entry, int depth) {
  const auto& p = entry.props;
  const QString type = p.value("type", "standard").toString();
  const bool enabled = p.value("enabled", true).toBool();
  const QString toggle = p.value("toggle-type", "").toString();
  const int state = p.value("toggle-state", -1).toInt();
  return QString(depth * 2, ' ') + QString::number(entry.id) + '\t' + type + '\t' +
         (enabled ? "1" : "0") + '\t' + (toggle.isEmpty() ? "-" : toggle) + '\t' +
         QString::number(state) + '\t' + p.value("label").toString();
}

void print_entries(const Entry& parent, int depth) {
  for (const auto& child : parent.children) {
    if (!child.props.value("visible", true).toBool()) continue;
    print_line(describe(child, depth));
    print_entries(child, depth + 1);
  }
}

const Entry* find_label(const Entry& parent, const QString& label) {
  for (const auto& child : parent.children) {
    if (child.props.value("label").toString() == label) return &child;
    if (const Entry* found = find_label(child, label)) return found;
  }
  return nullptr;
}

int menu(const QString& service, const QString& path) {
  print_entries(layout(service, menu_path(service, path)), 0);
  return 0;
}

int click(const QString& service, const QString& path, const QString& label) {
  const QString menu = menu_path(service, path);
  const Entry root = layout(service, menu);
  const Entry* entry = find_label(root, label);
  if (!entry) die("no entry labelled " + label);
  auto message = QDBusMessage::createMethodCall(service, menu, kMenuInterface, "Event");
  message << entry->id << QStringLiteral("clicked")
          << QVariant::fromValue(QDBusVariant(QVariant(0)))
          << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
  call(message);
  return 0;
}

struct ToolTip {
  QString icon_name;
  QString title;
  QString text;
};

// a(iiay): the sizes and byte counts of the icon's pixmaps.
QString pixmap_sizes(const QDBusArgument& arg) {
  QStringList sizes;
  arg.beginArray();
  while (!arg.atEnd()) {
    int width = 0, height = 0;
    QByteArray bytes;
    arg.beginStructure();
    arg >> width >> height >> bytes;
    arg.endStructure();
    sizes << QStringLiteral("%1x%2:%3").arg(width).arg(height).arg(bytes.size());
  }
  arg.endArray();
  return sizes.join(',');
}

// (sa(iiay)ss): icon name, icon pixmaps, title, text.
ToolTip read_tooltip(const QDBusArgument& arg) {
  ToolTip tip;
  arg.beginStructure();
  arg >> tip.icon_name;
  (void)pixmap_sizes(arg);  // the pixmaps are not needed, only read past
  arg >> tip.title >> tip.text;
  arg.endStructure();
  return tip;
}

QString tooltip_title(const QVariant& value) {
  return read_tooltip(qvariant_cast<QDBusArgument>(value)).title;
}

int tooltip(const QString& service, const QString& path) {
  print_line(tooltip_title(get_property(service, path, kItemInterface, "ToolTip")));
  return 0;
}

int item(const QString& service, const QString& path) {
  for (const char* name : {"Id", "Title", "Status", "Category"}) {
    print_line(QString::fromLatin1(name) + '=' +
               get_property(service, path, kItemInterface, name).toString());
  }
  print_line("ItemIsMenu=" +
             QString(get_property(service, path, kItemInterface, "ItemIsMenu").toBool() ? "true"
                                                                                        : "false"));
  QVariant pixmaps = get_property(service, path, kItemInterface, "IconPixmap");
  print_line("IconPixmap=" + pixmap_sizes(qvariant_cast<QDBusArgument>(pixmaps)));
  print_line("Menu=" + menu_path(service, path));
  return 0;
}

int activate(const QString& service, const QString& path, const QString& token) {
  if (!token.isEmpty()) {
    auto provide =
        QDBusMessage::createMethodCall(service, path, kItemInterface, "ProvideXdgActivationToken");
    provide << token;
    call(provide);
  }
  auto message = QDBusMessage::createMethodCall(service, path, kItemInterface, "Activate");
  message << 1 << 1;
  call(message);
  return 0;
}

int usage() {
  std::fputs(
      "usage: sni_tool watch | menu SERVICE PATH | click SERVICE PATH LABEL | "
      "tooltip SERVICE PATH | item SERVICE PATH | activate SERVICE PATH [TOKEN]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.isEmpty()) return usage();
  const QString& command = args[0];
  if (command == "watch" && args.size() == 1) return watch();
  if (!QDBusConnection::sessionBus().isConnected()) die("no session bus");
  if (command == "menu" && args.size() == 3) return menu(args[1], args[2]);
  if (command == "click" && args.size() == 4) return click(args[1], args[2], args[3]);
  if (command == "tooltip" && args.size() == 3) return tooltip(args[1], args[2]);
  if (command == "item" && args.size() == 3) return item(args[1], args[2]);
  if (command == "activate" && (args.size() == 3 || args.size() == 4))
    return activate(args[1], args[2], args.value(3));
  return usage();
}

#include "sni_tool.moc"
