// The real TarnwickApp's splash after a port conflict, used with the keyboard
// alone (xdotool's keys): 重试 keeps the focus across the start it asks for,
// and the manual-start command in the detail can be read whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/app_runner.h"
#include "support/desktop_session.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

// Every visible character of the detail's "  tarnwick …" line that lies
// right of the block's content box (past its padding), as JSON.
constexpr char kPastTheRightEdge[] = R"js(JSON.stringify((() => {
  const detail = document.getElementById('detail');
  const text = detail.firstChild;
  const start = text.data.indexOf('  tarnwick ');
  const end = text.data.indexOf('\n', start);
  if (start < 0 || end < 0) return ['no command'];
  const style = getComputedStyle(detail);
  const box = detail.getBoundingClientRect();
  const right = box.left + detail.clientLeft + detail.clientWidth - parseFloat(style.paddingRight);
  const range = document.createRange();
  const past = [];
  for (let i = start; i < end; ++i) {
    if (text.data[i] === ' ') continue;  // a space may hang at a line's end
    range.setStart(text, i);
    range.setEnd(text, i + 1);
    const r = range.getBoundingClientRect();
    if (r.right > right + 0.5) past.push(text.data[i] + '@' + Math.round(r.right));
  }
  return past;
})()))js";

// Counts, from now on, the times 重试 comes back after it was hidden (a start
// hides it, its failure offers it again): a state that did not yet pass
// through the start is not taken for the next one's end.
constexpr char kCountOffers[] = R"js((() => {
  const button = document.getElementById('retry');
  window.offersSeen = 0;
  let hidden = button.hidden;
  if (window.offerWatch) window.offerWatch.disconnect();
  window.offerWatch = new MutationObserver(() => {
    if (button.hidden) {
      hidden = true;
    } else if (hidden) {
      hidden = false;
      ++window.offersSeen;
    }
  });
  window.offerWatch.observe(button, {attributes: true, attributeFilter: ['hidden']});
  return true;
})())js";

TEST(SplashKeys, RetryPressedTwiceWithTheKeyboardStartsTheServerTwice) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  // Held for the whole test: every start fails the same way.
  const LoopbackSocket held = bind_loopback(1);
  ASSERT_GE(held.fd, 0);
  TempDir tmp;
  const auto home = home_with_prefs(tmp.path(), /*autostart=*/false, /*close_to_tray=*/true);
  const auto root = home / ".local" / "share" / "dev.tarnwick.desktop";
  const int port = free_port();
  AppOptions options;
  options.env["HOME"] = home.string();
  options.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port);
  options.server_script = "listen=127.0.0.1:" + std::to_string(held.port) + ";wait";
  AppRun app(display, tmp.path() / "work", options);
  const Page splash{port, "index.html"};
  const auto offered = [&] {
    return splash.text("status") == json_text("端口冲突") &&
           splash.eval("document.getElementById('retry').hidden") == "false";
  };
  const auto focused = [&] { return splash.string("document.activeElement.id"); };
  const auto offered_again = [&] { return splash.eval("window.offersSeen") == "1" && offered(); };

  ASSERT_TRUE(eventually(offered)) << app.stderr_text();
  EXPECT_EQ(splash.string(kPastTheRightEdge), "[]") << "the command is cut off at the right edge";
  EXPECT_NE(splash.string("document.getElementById('detail').textContent")
                ->find("\n  tarnwick " + root.string() +
                       " --listen 127.0.0.1:<其他端口> --mode standalone\n"),
            std::string::npos)
      << "the command is not there whole, to be copied";

  const auto windows = visible_windows(display, "Tarnwick");
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(xdotool_ok(display, "windowfocus --sync " + windows[0]));
  ASSERT_TRUE(xdotool_ok(display, "key Tab"));
  ASSERT_TRUE(eventually([&] { return focused() == "retry"; })) << "Tab does not reach 重试";
  ASSERT_EQ(splash.eval(kCountOffers), "true");
  ASSERT_TRUE(xdotool_ok(display, "key Return"));
  ASSERT_TRUE(eventually([&] { return server_pids(root).size() == 2 && offered_again(); }))
      << "重试 started no server\n"
      << app.stderr_text();
  EXPECT_EQ(focused(), "retry") << "the focus left 重试";

  ASSERT_EQ(splash.eval(kCountOffers), "true");
  ASSERT_TRUE(xdotool_ok(display, "key Return"));
  EXPECT_TRUE(eventually([&] { return server_pids(root).size() == 3 && offered_again(); }))
      << "the second 重试 started no server\n"
      << app.stderr_text();
  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

}  // namespace
}  // namespace tarnwick::testing
