// The console's page (with what every page gets, page_requests.h): it stays on
// the server's origins, hands to the user's browser the other sites and new
// windows the user asked for, and refuses the rest. Main thread only.
#pragma once

#include <QWebEnginePage>
#include <string>
#include <vector>

#include "console_rules/navigation_policy.h"
#include "qt_shell/page/page_requests.h"

class QWebEngineProfile;
class QWebEngineNewWindowRequest;
class QWidget;

namespace tarnwick::qt_shell {

class ConsolePage final : public ShellPage {
 public:
  // `view` shows the page: the user's clicks and keys in it are what lets
  // the page send the user elsewhere.
  ConsolePage(QWebEngineProfile* profile, const std::vector<std::string>& origins, QWidget* view);

  // The shell's own navigations are the server's: their origin joins the set.
  void trust(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void on_new_window(QWebEngineNewWindowRequest& request);

  QWidget* const view_;
  console_rules::OriginSet own_;
  // Qt 6.4 tells a navigation's kind but not whether a gesture caused it; a
  // page's script can make any kind (a "link click" included). Input the
  // window system delivered can only come from the user.
  console_rules::UserActivation activation_;
};

}  // namespace tarnwick::qt_shell
