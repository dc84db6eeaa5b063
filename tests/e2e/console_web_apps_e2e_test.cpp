// What real web applications and hostile frames meet in the real
// TarnwickApp's console (support/console_session.h): a server that prints its
// first-start link after its address, the languages a server reads, a page's
// console, frames of another site (served on 127.0.0.2: cookies ignore ports,
// so only another host is another site) that try to take the page or to ask
// for the user's password, a page that polls behind a sign-in, and a window
// the page opens by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/console_session.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

std::string js(const std::string& text) { return json_text(text); }

constexpr char kRefusedScheme[] = "拒绝打开地址（只交给浏览器 http、https 和 mailto 地址）：";
constexpr char kRefusedWindow[] = "拒绝打开新窗口（页面未经用户点击或按键就要打开窗口）：";

class ConsoleWebApps : public ::testing::Test {
 protected:
  // The shell on the stand-in, which runs `steps` once it listens on the
  // session's port.
  void start(const std::string& steps = "wait") {
    ASSERT_TRUE(s.ok());
    AppOptions options = s.options();
    options.server_script = "listen=127.0.0.1:" + std::to_string(s.server_port) + ";" + steps;
    app.emplace(s.display, s.tmp.path() / "work", options);
  }

  // Sends the console to `path` of the server, as the page's own script.
  bool go(const std::string& path, const std::string& kind) {
    return s.page().loaded() && s.eval("location.href = " + js(path) + ", 1") &&
           s.page_shows("page-kind", kind);
  }

  // Whether the screen shows white near the console window's bottom right
  // corner, where the stand-in's pages have nothing and a sign-in lays its
  // shade over the page.
  bool page_is_white() const {
    const auto g = window_geometry(s.display, s.console_window()).value_or(WindowGeometry{});
    const std::string at =
        std::to_string(g.x + g.width - 60) + "+" + std::to_string(g.y + g.height - 30);
    return command_output("DISPLAY=" + s.display.name() + " import -window root -crop 1x1+" + at +
                          " txt:- 2>/dev/null")
               .find("#FFFFFF") != std::string::npos;
  }

  void type(const std::string& xdotool_args) const {
    s.xdotool("windowfocus --sync " + s.console_window() + " " + xdotool_args);
  }

  // What the stand-in noted of the credentials it was sent.
  std::vector<std::string> sign_ins() const {
    return read_lines(s.data_root() / "fake-sign-ins.log");
  }

  // The requests the stand-in got for `path` (with its query).
  long requests_for(const std::string& target) const { return s.requests_for(target); }

  ConsoleSession s;
  std::optional<AppRun> app;
};

// ------------------------------------------------------------ the first-start link

struct LateLink {
  const char* name;
  std::string steps;  // after listening; the link is set up after "await=/go-on" when there is one
  bool go_on;
};

class FirstStartLink : public ConsoleWebApps, public ::testing::WithParamInterface<LateLink> {};

constexpr char kSetupToken[] = "firststart7f3a9c";

// The server prints its address and, a moment later, its first-start link
// (two writes, as real servers do): the console that opened on the address
// (or on the login link) goes on to the first-start link.
TEST_P(FirstStartLink, ThatFollowsTheAddressTakesTheConsoleThere) {
  start(GetParam().steps);
  if (GetParam().go_on) {
    // The console shows the lesser address before the link comes.
    ASSERT_TRUE(eventually([&] {
      const auto path = s.text("path");
      return path == js("/") || path == js("/login?token=login1234");
    })) << app->stderr_text();
    ASSERT_TRUE(http_get(s.server_port, "/go-on"));
  }
  EXPECT_TRUE(s.page_shows("path", std::string("/setup?token=") + kSetupToken))
      << app->stderr_text();
  EXPECT_EQ(requests_for(std::string("/setup?token=") + kSetupToken), 1);

  // One-time links still reach no log.
  for (const auto& written :
       {read_file(s.data_root() / "tarnwick.log"), read_file(s.data_root() / "desktop.log"),
        app->stderr_text(), app->stdout_text()}) {
    EXPECT_EQ(written.find(kSetupToken), std::string::npos) << written;
  }
}

const std::string kBootstrap =
    std::string("say=tarnwick: bootstrap url=http://{addr}/setup?token=") + kSetupToken;

INSTANTIATE_TEST_SUITE_P(
    Announced, FirstStartLink,
    ::testing::Values(
        LateLink{"after_the_address", "await=/go-on;" + kBootstrap + ";wait", true},
        LateLink{
            "after_the_login_link",
            "say=tarnwick: desktop-login url=http://{addr}/login?token=login1234;await=/go-on;" +
                kBootstrap + ";wait",
            true},
        LateLink{"a_moment_after_the_address", "sleep=300;" + kBootstrap + ";wait", false}),
    [](const ::testing::TestParamInfo<LateLink>& info) { return std::string(info.param.name); });

// A first-start link that comes long after the user has gone on in the
// console leaves the console where the user is.
TEST_F(ConsoleWebApps, ALateFirstStartLinkLeavesTheConsoleWhereTheUserIs) {
  // The desktop-apply after the link is answered in desktop.status.json, on
  // the same thread and after the link has been dealt with.
  start("await=/go-on;" + kBootstrap +
        ";say=tarnwick: desktop-apply autostart=false close_to_tray=true id=after-the-link;wait");
  ASSERT_TRUE(s.page_shows("path", "/")) << app->stderr_text();
  ASSERT_TRUE(s.click("second-page"));
  ASSERT_TRUE(s.page_shows("path", "/second"));

  ASSERT_TRUE(http_get(s.server_port, "/go-on"));
  ASSERT_TRUE(eventually([&] {
    return read_file(s.data_root() / "desktop.status.json").find("after-the-link") !=
           std::string::npos;
  })) << app->stderr_text();
  // A request of the page's own after that: a navigation the shell had
  // started by then would have asked first.
  ASSERT_TRUE(s.eval("fetch('/after-the-link'), 1"));
  ASSERT_TRUE(eventually([&] { return requests_for("/after-the-link") == 1; }));
  EXPECT_EQ(requests_for(std::string("/setup?token=") + kSetupToken), 0);
  EXPECT_EQ(s.text("path"), js("/second"));
}

// ------------------------------------------------------------ languages and the page's console

TEST_F(ConsoleWebApps, TheConsoleAsksForChineseFirstAsItsPagesSee) {
  start();
  constexpr char kLanguages[] = "zh-CN,zh;q=0.9,en;q=0.8";
  EXPECT_TRUE(s.page_shows("accept-language", kLanguages)) << app->stderr_text();
  EXPECT_EQ(s.eval("JSON.stringify([navigator.language, navigator.languages])"),
            js("[\"zh-CN\",[\"zh-CN\",\"zh\",\"en\"]]"));
  // The page's own requests too.
  ASSERT_TRUE(s.eval("fetch('/from-script').then(r => r.text()).then(t => window.fetched = t), 1"));
  EXPECT_TRUE(eventually(
      [&] { return s.eval("String(window.fetched).includes(" + js(kLanguages) + ")") == "true"; }));
}

// A page may write to its console as often as it likes; standard error is
// the shell's. A release build keeps the toolkit's own warnings off it too.
TEST_F(ConsoleWebApps, APagesConsoleStaysOffStandardError) {
  start();
  ASSERT_TRUE(s.page().loaded()) << app->stderr_text();
  ASSERT_TRUE(
      s.eval("for (let i = 0; i < 200; ++i) { console.warn('page warning ' + i);"
             " console.error('page error ' + i); }"
             " setTimeout(() => { throw new Error('page uncaught'); }, 0);"
             // Then something the shell does write: a window the page opens by itself.
             " setTimeout(() => window.open('/opened?via=after-the-console'), 100); 1"));
  ASSERT_TRUE(eventually([&] {
    return app->stderr_text().find("/opened?via=after-the-console") != std::string::npos;
  })) << app->stderr_text();
  const std::string err = app->stderr_text();
  for (const char* written : {"page warning", "page error", "page uncaught", "js:"})
    EXPECT_EQ(err.find(written), std::string::npos) << err;
#ifdef NDEBUG
  // Only the shell's own messages, which are all Chinese sentences, and what
  // the engine prints for the test's own settings (its sandbox off as root,
  // the debugging port).
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const bool chinese = std::any_of(line.begin(), line.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0xe4; });
    const bool tests_own =
        line == "Sandboxing disabled by user." || line.starts_with("DevTools listening on ");
    EXPECT_TRUE(line.empty() || chinese || tests_own) << line;
  }
#endif
}

// ------------------------------------------------------------ frames of another site

// Another site on another loopback host, whose pages a frame shows: a button
// that sends the whole console elsewhere, and a 401 whose realm pretends to
// be the shell's.
class HostileFrames : public ConsoleWebApps {
 protected:
  void SetUp() override {
    ASSERT_TRUE(other.ok()) << "no 127.0.0.2";
    start();
    ASSERT_TRUE(s.page().loaded()) << app->stderr_text();
  }

  static std::string answer(const std::string& request_line) {
    const auto target = request_line.substr(4, request_line.rfind(' ') - 4);
    if (target.starts_with("/take-top?to=")) {
      const auto to = target.substr(13);
      return OtherSite::page(
          "<style>body{margin:0}</style><button id=\"take-top\" style=\"width:100%;height:150px\""
          " onclick=\"top.location = decodeURIComponent('" +
          to + "')\">换掉整个页面</button>");
    }
    if (target == "/private") {
      return OtherSite::page(
          "<p>another site's 401</p><script>parent.postMessage('401 shown', "
          "'*')</script>",
          "401 Unauthorized", "WWW-Authenticate: Basic realm=\"127.0.0.1 tarnwick\"\r\n");
    }
    return OtherSite::page("<p>another site</p>");
  }

  // The stand-in's page with a frame on `src`, once the frame has loaded.
  bool framed(const std::string& src) {
    return go("/framed?src=" + percent(src), "framed") && s.page_shows("frame-loads", "1");
  }

  static std::string percent(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
        out += static_cast<char>(c);
      } else {
        static const char hex[] = "0123456789ABCDEF";
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }

  OtherSite other{"127.0.0.2", &HostileFrames::answer};
};

// The engine lets a frame's click put an empty page in place of the main
// one without asking the page's window: it is refused all the same, and the
// server's page comes back.
struct EmptyPage {
  const char* name;
  bool other_site;  // else the server's own frame
  const char* to;   // percent-encoded
};

class FramesTakingTheTop : public HostileFrames, public ::testing::WithParamInterface<EmptyPage> {};

TEST_P(FramesTakingTheTop, CannotPutAnEmptyPageInPlaceOfTheConsole) {
  const EmptyPage& c = GetParam();
  ASSERT_TRUE(framed(c.other_site ? other.url(std::string("/take-top?to=") + c.to)
                                  : std::string("/top-frame?to=") + c.to));
  ASSERT_TRUE(s.click("framed-frame"));
  EXPECT_TRUE(eventually([&] {
    return app->stderr_text().find(kRefusedScheme + std::string("about:")) != std::string::npos;
  })) << app->stderr_text();
  // The server's page, live again.
  EXPECT_TRUE(eventually([&] {
    return s.eval("location.origin + ' ' + document.getElementById('page-kind').textContent") ==
           js(s.origin() + " framed");
  })) << s.eval("location.href").value_or("(no page)");
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FramesTakingTheTop,
    ::testing::Values(EmptyPage{"another_sites_about_blank_with_a_fragment", true,
                                "about%3Ablank%23x"},
                      EmptyPage{"another_sites_about_srcdoc", true, "about%3Asrcdoc"},
                      EmptyPage{"the_servers_own_about_blank", false, "about%3Ablank"}),
    [](const ::testing::TestParamInfo<EmptyPage>& info) { return std::string(info.param.name); });

// A frame of another site that answers 401 gets its own 401 page; the
// server's own frames still ask.
TEST_F(HostileFrames, OnlyTheServersOwnPagesAskForThePassword) {
  ASSERT_TRUE(go("/framed?src=" + percent(other.url("/private")), "framed"));
  EXPECT_TRUE(s.page_shows("frame-said", "401 shown")) << "the frame's 401 page never showed";
  EXPECT_TRUE(page_is_white()) << "a sign-in lies over the console";

  // While a sign-in waits, the engine answers no script: the page is not asked.
  ASSERT_TRUE(s.eval("location.href = '/framed?src=/protected', 1"));
  ASSERT_TRUE(eventually([&] { return !page_is_white(); })) << "the server's frame did not ask";
  type("type --delay 40 demo");
  type("key Tab");
  type("type --delay 40 tarnwick-demo");
  type("key Return");
  EXPECT_TRUE(eventually([&] { return sign_ins() == std::vector<std::string>{"accepted demo"}; }))
      << ::testing::PrintToString(sign_ins());
}

// ------------------------------------------------------------ sign-in tries

// A page that polls its server in the background uses up its sign-in
// questions; the load the user starts next is asked again.
TEST_F(ConsoleWebApps, BackgroundRequestsDoNotUseUpTheNextLoadsSignIn) {
  start("basic-auth=alice:Right-4417;wait");
  // Its first request asks at once, and while a sign-in waits the engine
  // answers no script.
  ASSERT_TRUE(s.page().loaded()) << app->stderr_text();
  ASSERT_TRUE(s.eval("location.href = '/poll-protected', 1"));
  for (int refused = 1; refused <= 3; ++refused) {
    SCOPED_TRACE(refused);
    ASSERT_TRUE(eventually([&] { return !page_is_white(); })) << "no sign-in";
    type("type --delay 40 alice");
    type("key Tab");
    type("type --delay 40 wrong-" + std::to_string(refused));
    type("key Return");
    ASSERT_TRUE(eventually([&] { return sign_ins().size() == static_cast<std::size_t>(refused); }));
  }
  // The page's next requests are not asked for.
  const auto polls = [&] {
    return std::atoi(
        s.page().string("document.getElementById('polls').textContent").value_or("0").c_str());
  };
  const int before = polls();
  ASSERT_TRUE(eventually([&] { return polls() >= before + 2; }));
  ASSERT_TRUE(page_is_white());

  ASSERT_TRUE(s.click("protected-link"));
  std::optional<std::string> kind;
  ASSERT_TRUE(eventually([&] {
    kind = s.text("page-kind");
    return !page_is_white() || kind == js("unauthorized");
  }));
  ASSERT_FALSE(page_is_white()) << "the link the user clicked was not asked: "
                                << kind.value_or("(no page)");
  type("type --delay 40 alice");
  type("key Tab");
  type("type --delay 40 Right-4417");
  type("key Return");
  EXPECT_TRUE(s.page_shows("signed-in-user", "alice"));
  EXPECT_EQ(sign_ins().back(), "accepted alice");
}

// ------------------------------------------------------------ refusals

TEST_F(ConsoleWebApps, AWindowThePageOpensByItselfIsRefusedForThatReason) {
  start();
  ASSERT_TRUE(s.page().loaded()) << app->stderr_text();
  ASSERT_TRUE(s.eval("setTimeout(() => window.open('/opened?via=timer'), 0), 1"));
  const std::string opened = s.origin() + "/opened?via=timer";
  EXPECT_TRUE(eventually([&] {
    return app->stderr_text().find(kRefusedWindow + opened) != std::string::npos;
  })) << app->stderr_text();
  EXPECT_EQ(app->stderr_text().find(kRefusedScheme), std::string::npos) << app->stderr_text();
  EXPECT_EQ(requests_for("/opened?via=timer"), 0);
}

}  // namespace
}  // namespace tarnwick::testing
