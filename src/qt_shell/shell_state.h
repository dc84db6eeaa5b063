// What the shell's windows share while it runs: one object, made by the
// QtShell and handed to every window it builds. Whatever keeps a part of it
// (a page, a download, a key's action) keeps a reference to the whole, so
// it outlives them all, the shell's handle included. Main thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <set>

#include "console_rules/download_name.h"
#include "console_rules/navigation_policy.h"
#include "qt_shell/heap_trim.h"
#include "qt_shell/notifier.h"
#include "qt_shell/page/open_dialogs.h"

class QAction;
class QWebEngineProfile;

namespace tarnwick::qt_shell {

class ConsoleFrame;
class Registry;

struct ShellState : std::enable_shared_from_this<ShellState> {
  explicit ShellState(std::weak_ptr<Registry> registry) : notifier(std::move(registry)) {}
  // The console's profile lives on in the application until then: its pages
  // (which keep this object) are gone by the time this runs, but the last of
  // them may still be on its way out.
  ~ShellState();
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;

  // Tells the user things while the windows may be hidden.
  Notifier notifier;
  HeapTrim heap_trim;
  // The page requests waiting for the user, in every window.
  OpenDialogs dialogs;
  // Shared by every console window; built on first use (console/web_profile.h).
  QPointer<QWebEngineProfile> console_profile;
  // A console frame readied before the console was asked for, not shown;
  // the next console takes it (console/console_builder.h).
  QPointer<ConsoleFrame> spare_console;
  // The names the running downloads hold, in every console window: they
  // share the profile, and with it the downloads folder.
  console_rules::NameBook download_names;
  // The engine's ids of downloads whose end has been announced: the engine
  // may come back to resume one, which is no new download.
  std::set<quint32> ended_downloads;
  // Numbers given to windows the pages opened; never reused, so that a late
  // Destroyed names its own window.
  int opened_windows = 0;
  // A page may ask a thousand times a second; one line a second tells enough.
  console_rules::LineThrottle refusal_lines{std::chrono::seconds(1)};
  console_rules::LineThrottle too_many_window_lines{std::chrono::seconds(1)};
  // Where the last file choice of this session was made; empty before the first.
  QString last_folder;
  // The consoles' zoom level, kept for the rest of the session.
  double zoom = 1.0;
  // macOS: the View menu's actions of the one menu bar, once it is built.
  QList<QAction*> view_menu_actions;
};

}  // namespace tarnwick::qt_shell
