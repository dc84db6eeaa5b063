#include "qt_shell/toolkit_messages.h"

#include <QByteArray>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnwick::qt_shell {
namespace {

bool debugging() {
  const char* debug = std::getenv("TARNWICK_DEBUG_WEBENGINE");
  return debug && std::strcmp(debug, "1") == 0;
}

// Qt aborts after a fatal message's handler returns; the text says why.
void only_fatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) return;
  const QByteArray text = message.toLocal8Bit();
  std::fprintf(stderr, "%s: %s\n", context.category ? context.category : "qt", text.constData());
}

}  // namespace

void keep_toolkit_messages_for_debugging() {
#ifdef NDEBUG
  if (!debugging()) qInstallMessageHandler(only_fatal);
#else
  (void)debugging;
  (void)only_fatal;
#endif
}

}  // namespace tarnwick::qt_shell
