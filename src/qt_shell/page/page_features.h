// What a window's page gets from the shell beyond the engine's defaults.
// Main thread only.
#pragma once

class QWebEngineView;

namespace tarnwick::qt_shell {

enum class PageRole {
  AppPage,  // the shell's own page: splash, fatal and notice windows
  Console,  // the server's console
};

// Every page: dialogs, file choices and permissions answered by the shell
// (page_requests.h) and the Chinese context menu. The console also gets its
// keys and the kept zoom level. Before the view's first load. A view whose
// page is already a ShellPage keeps it; any other gets one on the default
// profile.
void equip_page_view(QWebEngineView& view, PageRole role);

}  // namespace tarnwick::qt_shell
