// The console's page (with what every page gets, page_requests.h): it stays on the server's origins
// and hands every other site, and every new window, to the user's browser. Main thread only.
#pragma once

#include <QWebEnginePage>
#include <string>
#include <vector>

#include "console_rules/navigation_policy.h"
#include "qt_shell/page/page_requests.h"

class QWebEngineProfile;
class QWebEngineNewWindowRequest;

namespace tarnwick::qt_shell {

class ConsolePage final : public ShellPage {
 public:
  ConsolePage(QWebEngineProfile* profile, const std::vector<std::string>& origins, QObject* parent);

  // The shell's own navigations are the server's: their origin joins the set.
  void trust(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

 private:
  void on_new_window(QWebEngineNewWindowRequest& request);

  console_rules::OriginSet own_;
};

}  // namespace tarnwick::qt_shell
