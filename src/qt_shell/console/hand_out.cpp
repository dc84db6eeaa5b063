#include "qt_shell/console/hand_out.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "console_rules/navigation_policy.h"
#include "qt_shell/console/opener.h"
#include "qt_shell/notifier.h"

namespace tarnwick::qt_shell {
namespace {

constexpr std::string_view kRefused = "拒绝打开地址（只交给浏览器 http、https 和 mailto 地址）：{}";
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
void report_not_opened(const QUrl& url, const std::string& reason) {
  tell_user(Note{QString::fromUtf8(kNotOpenedTitle),
                 QString::fromStdString(fill_template(kNotOpenedBody, {text_of(url), reason})),
                 /*failed=*/true, /*must_reach=*/true});
}

}  // namespace

bool hand_out(const QUrl& url) {
  const auto text = text_of(url);
  if (!console_rules::may_hand_out(text)) {
    report_refused(url);
    return false;
  }
  // Linux: xdg-open; macOS: Launch Services. A failure is heard later.
  open_outside(url, [url](const std::string& reason) { report_not_opened(url, reason); });
  return true;
}

void report_refused(const QUrl& url) {
  // A page may ask a thousand times a second; one line a second tells enough.
  static console_rules::LineThrottle throttle(std::chrono::seconds(1));
  if (!throttle.allow(console_rules::LineThrottle::Clock::now())) return;
  std::fprintf(stderr, "%s\n", fill_template(kRefused, {shown(url)}).c_str());
}

}  // namespace tarnwick::qt_shell
