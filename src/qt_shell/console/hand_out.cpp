#include "qt_shell/console/hand_out.h"

#include <cstdio>
#include <memory>
#include <string>

#include "base/text.h"
#include "console_rules/navigation_policy.h"
#include "qt_shell/console/opener.h"
#include "qt_shell/notifier.h"
#include "qt_shell/shell_state.h"

namespace tarnwick::qt_shell {
namespace {

constexpr std::string_view kRefused = "拒绝打开地址（只交给浏览器 http、https 和 mailto 地址）：{}";
constexpr std::string_view kRefusedNavigation =
    "拒绝打开地址（页面未经用户点击或按键就要离开服务器的页面）：{}";
constexpr std::string_view kRefusedWindow =
    "拒绝打开新窗口（页面未经用户点击或按键就要打开窗口）：{}";
constexpr char kNotOpenedTitle[] = "链接没有在浏览器中打开";
constexpr std::string_view kNotOpenedBody = "请复制这个地址，在浏览器中打开：\n{}\n（{}）";

// data: addresses can be megabytes long; a line needs their start only.
constexpr qsizetype kShownLength = 300;

std::string text_of(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

std::string shown(const QUrl& url) {
  QString text = url.toString(QUrl::FullyEncoded);
  if (text.size() > kShownLength) text = text.left(kShownLength) + QStringLiteral("…");
  return lossy_utf8(text.toStdString());
}

// Told where the user looks, with the address whole to copy it.
void report_not_opened(Notifier& notifier, const QUrl& url, const std::string& reason) {
  notifier.tell(Note{QString::fromUtf8(kNotOpenedTitle),
                     QString::fromStdString(fill_template(kNotOpenedBody, {text_of(url), reason})),
                     /*failed=*/true, /*must_reach=*/true});
}

}  // namespace

bool hand_out(ShellState& state, const QUrl& url) {
  const auto text = text_of(url);
  if (!console_rules::may_hand_out(text)) {
    report_refused(state, url);
    return false;
  }
  // Linux: xdg-open; macOS: Launch Services. A failure is heard later, when
  // the shell may be gone.
  open_outside(url, [url, weak = state.weak_from_this()](const std::string& reason) {
    if (auto alive = weak.lock()) report_not_opened(alive->notifier, url, reason);
  });
  return true;
}

void report_refused(ShellState& state, const QUrl& url, Refused why) {
  if (!state.refusal_lines.allow(console_rules::LineThrottle::Clock::now())) return;
  const std::string_view line = why == Refused::Navigation ? kRefusedNavigation
                                : why == Refused::Window   ? kRefusedWindow
                                                           : kRefused;
  std::fprintf(stderr, "%s\n", fill_template(line, {shown(url)}).c_str());
}

}  // namespace tarnwick::qt_shell
