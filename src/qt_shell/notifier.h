// Telling the user something while the shell's windows may be hidden: an
// ended download, a link the browser did not take. Main thread only.
//
// On Linux a note goes to the desktop's notification service
// (org.freedesktop.Notifications) as the shell's own, with its name, icon and
// desktop entry, and the tray icon stays as it is. Without a service, or when
// it answers with an error or not in time, an XEmbed tray shows the note as
// its message; without one (no tray, or a StatusNotifier tray, whose message
// is a call of that same service), a note the user must act on opens a
// notice window and any other goes to standard error. On macOS the tray's
// message is the system's own notification. Nothing here waits for an answer.
#pragma once

#include <QString>
#include <memory>

namespace tarnwick::qt_shell {

class Registry;

struct Note {
  QString title;
  QString body;
  // Something went wrong: a warning, and a line on standard error too.
  bool failed = false;
  // The user must act on it (copy an address): it stays until dismissed, and
  // reaches a notice window when nothing else can show it.
  bool must_reach = false;
};

class Notifier {
 public:
  explicit Notifier(std::weak_ptr<Registry> registry);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void tell(const Note& note);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnwick::qt_shell
