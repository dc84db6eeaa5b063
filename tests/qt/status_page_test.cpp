// The embedded status page in the real webview, driven the way the native side
// drives it: one guarded script call per update.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>
#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qt/qt_helpers.h"
#include "qt_shell/qt_app.h"
#include "qt_shell/qt_native.h"

namespace tarnwick::qt_test {
namespace {

using nlohmann::json;

// Turns text into a JavaScript argument. JSON quoting keeps quotes, backslashes and line breaks
// inside the string, so a"b becomes "a\"b" and cannot end the call early. An absent text becomes
// the bare word null, while an empty one becomes "". dump() throws if the text is not valid UTF-8.
std::string literal(const std::optional<std::string>& text) {
  return text ? json(*text).dump() : "null";
}

// Loads compares these with the full text of the URL, query included, so a retry navigation is
// never counted as a load of the plain page.
constexpr char kAppPage[] = "qrc:/index.html";
constexpr char kRetryUrl[] = "qrc:/index.html?action=retry";

// The ends of a page's navigations, by address: a navigation the shell
// refuses ends stopped, one it lets through ends loaded.
class Loads {
 public:
  // Create this before the navigation to be observed, because ends that came earlier are not
  // recorded. The handler keeps a pointer to this object, which is why copying is deleted and the
  // destructor disconnects.
  explicit Loads(QWebEngineView& view) {
    connection_ = QObject::connect(
        view.page(), &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo& info) {
          // A start is skipped so that a navigation is entered once, when it ends. Stopped and
          // failed ends are both stored with loaded = false.
          if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
          ends_.push_back({info.url().toString().toStdString(),
                           info.status() == QWebEngineLoadingInfo::LoadSucceededStatus});
        });
  }
  ~Loads() { QObject::disconnect(connection_); }
  Loads(const Loads&) = delete;
  Loads& operator=(const Loads&) = delete;

  int ended(std::string_view url) const {
    return static_cast<int>(std::ranges::count(ends_, url, &End::url));
  }
  bool succeeded(std::string_view url) const {
    return std::ranges::any_of(ends_, [&](const End& end) { return end.url == url && end.loaded; });
  }

 private:
  struct End {
    std::string url;
    bool loaded;
  };
  QMetaObject::Connection connection_;
  std::vector<End> ends_;
};

// Runs the event loop until everything posted before has run.
void run_posted() {
  // The flag is shared with the timer's lambda, so it still exists if the timer fires after the
  // wait has given up.
  auto done = std::make_shared<bool>(false);
  QTimer::singleShot(0, [done] { *done = true; });
  spin_until([done] { return *done; });
}

// One shell and one window serve the whole suite, and the page keeps what the previous test put
// there. A test therefore sets the status it needs before checking it, or builds a window of its
// own when it needs an untouched page or callbacks.
class StatusPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shell = new std::shared_ptr<platform::Shell>(tarnwick::qt_shell::make_shell());
    // Held by shared_ptr because the window's callback keeps a copy and may outlive this function.
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    auto built = (*shell)->build_window(
        window_spec("splash", 520, 380, false, platform::Content::app_page(),
                    [loaded](const platform::WindowPtr&, platform::PageLoad load) {
                      if (load == platform::PageLoad::Finished) loaded->store(true);
                    }));
    ASSERT_TRUE(built) << built.error();
    window = new platform::WindowPtr(*built);
    // A QPointer turns null when the view is destroyed. If setup stops before this line it is
    // still null, and the teardown then skips the close.
    view = tarnwick::qt_shell::native_view(**built);
    ASSERT_TRUE(spin_until([&] { return loaded->load(); }));
  }

  static void TearDownTestSuite() {
    if (view) view->close();
    // Lets the event loop finish destroying the view before the window and shell handles are
    // released.
    spin_until([] { return view.isNull(); });
    delete window;
    delete shell;
  }

  // The two-argument call the fatal and notice windows make.
  static void inject_status(const std::string& text, const std::optional<std::string>& hint) {
    // The && guard makes the script do nothing, instead of throwing, on a page that has not
    // defined the function.
    ASSERT_TRUE((*window)->eval("window.tarnwickSetStatus && window.tarnwickSetStatus(" +
                                literal(text) + ", " + literal(hint) + ");"));
  }

  // The call of the splash window, with or without its last argument.
  static void inject_status(const std::string& text, const std::optional<std::string>& hint,
                            const std::optional<std::string>& detail, bool failed,
                            std::optional<bool> retry = std::nullopt,
                            const platform::WindowPtr& into = nullptr) {
    // Builds the call argument by argument. For text "a", no hint, no detail and failed = true it
    // gives tarnwickSetStatus("a", null, null, true), with a fifth argument added only when retry
    // has a value. That way "retry is false" and "retry was not passed" can be tested apart.
    std::string call = "window.tarnwickSetStatus && window.tarnwickSetStatus(" + literal(text) +
                       ", " + literal(hint) + ", " + literal(detail) + ", " +
                       (failed ? "true" : "false");
    if (retry) call += *retry ? ", true" : ", false";
    // A null into means the suite's shared window.
    ASSERT_TRUE((into ? into : *window)->eval(call + ");"));
  }

  // What the page shows, as one JSON object.
  static json shown() {
    // Reads computed styles rather than attributes, so the result is what the stylesheet and the
    // classes add up to. The object travels as one JSON string, which makes all three parts a
    // snapshot of the same moment. Tests call this straight after inject_status and count on the
    // page running the scripts in the order they were sent.
    QVariant value = run_js(view, R"js(JSON.stringify((() => {
      const part = (id) => {
        const e = document.getElementById(id), s = getComputedStyle(e);
        return {text: e.textContent, display: s.display, color: s.color, children: e.children.length,
                classes: e.className};
      };
      return {status: part("status"), hint: part("hint"), detail: part("detail")};
    })()))js");
    return json::parse(value.toString().toStdString());
  }

  static std::shared_ptr<platform::Shell>* shell;
  static platform::WindowPtr* window;
  static QPointer<QWebEngineView> view;
};

std::shared_ptr<platform::Shell>* StatusPageTest::shell = nullptr;
platform::WindowPtr* StatusPageTest::window = nullptr;
QPointer<QWebEngineView> StatusPageTest::view;

// Computed colours come back in the form rgb(r, g, b) with these spaces, so the expected values
// are compared as strings and must be written the same way.
constexpr char kAccent[] = "rgb(0, 229, 160)";
constexpr char kDanger[] = "rgb(255, 107, 107)";
constexpr char kMuted[] = "rgb(139, 148, 158)";

TEST_F(StatusPageTest, DocumentAsLoaded) {
  // One script collects everything, so all expectations below describe the same state of the page.
  // Nothing here reads the status, hint or detail text, since those depend on the calls made by
  // earlier tests.
  auto page = json::parse(run_js(view, R"js(JSON.stringify({
    title: document.title, lang: document.documentElement.lang, charset: document.characterSet,
    doctype: document.doctype && document.doctype.name, h1: document.querySelector("main > h1").textContent,
    order: Array.from(document.querySelector("main").children, e => e.tagName + (e.id ? "#" + e.id : "")),
    scripts: document.scripts.length, external: Array.from(document.scripts).filter(s => s.src).length,
    resources: performance.getEntriesByType("resource").length, setter: typeof window.tarnwickSetStatus,
    mark: (() => {
      const svg = document.querySelector("svg.mark"), s = getComputedStyle(svg);
      const box = e => { const b = e.getBBox(); return [b.x, b.y, b.width, b.height]; };
      return {hidden: svg.getAttribute("aria-hidden"), width: s.width, height: s.height,
              viewBox: svg.getAttribute("viewBox"), shapes: Array.from(svg.children, box),
              strokes: Array.from(svg.querySelectorAll("path"), p => [p.getAttribute("stroke-width"),
                  p.getAttribute("stroke-linecap"), getComputedStyle(p).stroke]),
              dot: getComputedStyle(svg.querySelector("circle")).fill};
    })()
  }))js")
                              .toString()
                              .toStdString());
  EXPECT_EQ(page["title"], "Tarnwick");
  EXPECT_EQ(page["lang"], "zh-CN");
  EXPECT_EQ(page["charset"], "UTF-8");
  EXPECT_EQ(page["doctype"], "html");
  EXPECT_EQ(page["h1"], "Tarnwick");
  // tagName is upper case for HTML elements but keeps its case for SVG ones, hence "svg" beside
  // "H1". An element with an id gets it appended, as in "P#status".
  EXPECT_EQ(page["order"], json({"svg", "H1", "P#status", "P#hint", "BUTTON#retry", "PRE#detail"}));
  // One script in total and none with a src together mean that the script is inline.
  EXPECT_EQ(page["scripts"], 1);
  EXPECT_EQ(page["external"], 0);
  EXPECT_EQ(page["resources"], 0) << "the page fetched something";
  EXPECT_EQ(page["setter"], "function");
  const auto& mark = page["mark"];
  EXPECT_EQ(mark["hidden"], "true");
  EXPECT_EQ(mark["width"], "64px");
  EXPECT_EQ(mark["height"], "64px");
  // The boxes below are in viewBox units, where 32 units span 64px, so one unit is 2px. getBBox
  // leaves out the stroke width. Both brackets run from x = 5 to 27, which leaves 5 units on
  // either side, and the dot runs from 13 to 19, centred on 16.
  EXPECT_EQ(mark["viewBox"], "0 0 32 32");
  // Geometry boxes: upper bracket, lower bracket, dot.
  EXPECT_EQ(mark["shapes"], json::parse("[[5,6,22,7],[5,19,22,7],[13,13,6,6]]"));
  // Width and line cap are the attribute strings as written; the colour is the computed one, so it
  // also holds if it comes from a stylesheet.
  EXPECT_EQ(
      mark["strokes"],
      json::parse(
          R"json([["2.6","round","rgb(0, 229, 160)"],["2.6","round","rgb(0, 229, 160)"]])json"));
  EXPECT_EQ(mark["dot"], kAccent);
}

TEST_F(StatusPageTest, FreshPageShowsTheStartingStatus) {
  // A window of its own: the suite's page has already been called into.
  auto loaded = std::make_shared<std::atomic<bool>>(false);
  auto fresh = (*shell)->build_window(
      window_spec("fresh", 800, 600, true, platform::Content::app_page(),
                  [loaded](const platform::WindowPtr&, platform::PageLoad load) {
                    if (load == platform::PageLoad::Finished) loaded->store(true);
                  }));
  ASSERT_TRUE(fresh) << fresh.error();
  QPointer<QWebEngineView> fresh_view = tarnwick::qt_shell::native_view(**fresh);
  ASSERT_TRUE(spin_until([&] { return loaded->load(); }));
  auto page = json::parse(run_js(fresh_view, R"js(JSON.stringify({
    status: document.getElementById("status").textContent,
    color: getComputedStyle(document.getElementById("status")).color,
    hint: getComputedStyle(document.getElementById("hint")).display,
    detail: getComputedStyle(document.getElementById("detail")).display}))js")
                              .toString()
                              .toStdString());
  EXPECT_EQ(page["status"], "正在启动 Tarnwick…");
  EXPECT_EQ(page["color"], kAccent);
  EXPECT_EQ(page["hint"], "none");
  EXPECT_EQ(page["detail"], "none");
  fresh_view->close();
  spin_until([&] { return fresh_view.isNull(); });
}

TEST_F(StatusPageTest, TextsArriveUnchangedAndAsPlainText) {
  // The first text mixes non-ASCII characters with quotes, backslashes and a line break, which
  // test the quoting of the call. The second would create elements and run a handler if parsed as
  // HTML, and its &amp; must stay five characters. The third has characters that are easily
  // normalised or lost: tab, CR LF, a control character and U+2028.
  const std::string cases[] = {
      "他说 \"端口被占用\"，路径 C:\\tarnwick\\data\n第二行",
      "<b>x</b> & <img src=x onerror=\"window.injected = 1\"> &amp;",
      "tab\there\r\ncontrol \x01 and U+2028 \u2028 end",
  };
  for (const auto& text : cases) {
    inject_status(text, text);
    auto page = shown();
    EXPECT_EQ(page["status"]["text"], text);
    EXPECT_EQ(page["status"]["children"], 0) << "markup was rendered";
    EXPECT_EQ(page["hint"]["text"], text);
    EXPECT_EQ(page["hint"]["children"], 0);
  }
  // Looks at the whole document, as the loop checks only the children of the two paragraphs.
  EXPECT_EQ(
      run_js(view, "document.getElementsByTagName('b').length + document.images.length").toInt(),
      0);
  // The onerror handler in the second text sets this property, so undefined means it has not run.
  EXPECT_EQ(run_js(view, "typeof window.injected").toString(), "undefined");
}

TEST_F(StatusPageTest, TwoArgumentCallHidesDetailAndClearsTheErrorColour) {
  inject_status("启动失败", "端口已被占用", "tarnwick.log 的最后几行", true);
  auto before = shown();
  // These are ASSERTs because the second half proves nothing unless the page really was in the
  // failed state with its detail showing.
  ASSERT_EQ(before["status"]["color"], kDanger);
  ASSERT_EQ(before["detail"]["display"], "block");

  // Arguments left out arrive as undefined in JavaScript, so the page has to treat undefined like
  // null for detail and like false for failed.
  inject_status("运行中", std::nullopt);
  auto after = shown();
  EXPECT_EQ(after["status"]["text"], "运行中");
  EXPECT_EQ(after["status"]["color"], kAccent);
  // An empty class list shows that the failed state was removed, not merely painted over by
  // another class.
  EXPECT_EQ(after["status"]["classes"], "");
  EXPECT_EQ(after["hint"]["display"], "none");
  EXPECT_EQ(after["hint"]["text"], "");
  EXPECT_EQ(after["detail"]["display"], "none");
  EXPECT_EQ(after["detail"]["text"], "");
}

TEST_F(StatusPageTest, HintAndDetailShowAndHide) {
  struct Case {
    std::optional<std::string> hint, detail;
    bool failed;
  };
  // Covers texts that are present, empty and absent. Empty and absent must look the same, and the
  // failed flag must change only the status colour: the second and third cases are failed with
  // nothing else to show.
  const Case cases[] = {
      {"请检查端口", "第一行\n第二行", false},
      {"", "", true},
      {std::nullopt, std::nullopt, true},
      {"只有提示", std::nullopt, false},
  };
  for (const auto& c : cases) {
    inject_status("状态", c.hint, c.detail, c.failed);
    auto page = shown();
    // Works out the expectation from the input: the hint "" gives false, so display must be "none"
    // and the text empty. Checking the text too catches a stale one left behind in a hidden
    // element.
    const bool hint_shown = c.hint && !c.hint->empty();
    const bool detail_shown = c.detail && !c.detail->empty();
    EXPECT_EQ(page["status"]["color"], c.failed ? kDanger : kAccent);
    EXPECT_EQ(page["hint"]["display"], hint_shown ? "block" : "none");
    EXPECT_EQ(page["hint"]["text"], hint_shown ? *c.hint : "");
    EXPECT_EQ(page["detail"]["display"], detail_shown ? "block" : "none");
    EXPECT_EQ(page["detail"]["text"], detail_shown ? *c.detail : "");
    if (hint_shown) {
      EXPECT_EQ(page["hint"]["color"], kMuted);
    }
  }
  // Line breaks survive in the detail block.
  inject_status("状态", std::nullopt, "第一行\n第二行", false);
  // innerText follows the rendering, unlike textContent. If the style collapsed white space, the
  // line break would come back as a space here while textContent still had it.
  EXPECT_EQ(run_js(view, "document.getElementById('detail').innerText").toString(),
            "第一行\n第二行");
}

// The 重试 button: shown only when asked for, reached by the keyboard, and
// heard by the shell as the page's action while the page stays as it is.
TEST_F(StatusPageTest, RetryButtonShowsWhenOfferedAndAsksTheShell) {
  auto loaded = std::make_shared<std::atomic<bool>>(false);
  auto asked = std::make_shared<std::vector<platform::PageAction>>();
  auto spec = window_spec("retry", 520, 380, false, platform::Content::app_page(),
                          [loaded](const platform::WindowPtr&, platform::PageLoad load) {
                            if (load == platform::PageLoad::Finished) loaded->store(true);
                          });
  spec.on_page_action = [asked](const platform::WindowPtr&, platform::PageAction action) {
    asked->push_back(action);
  };
  auto built = (*shell)->build_window(std::move(spec));
  ASSERT_TRUE(built) << built.error();
  QPointer<QWebEngineView> page = tarnwick::qt_shell::native_view(**built);
  // Key events have to go to the view's focus proxy, the inner widget that takes input, so the
  // test also waits until that exists.
  ASSERT_TRUE(spin_until([&] { return loaded->load() && page->focusProxy(); }));
  // Queries the page anew on each call, so it can be polled inside spin_until.
  const auto button = [&] {
    return json::parse(run_js(page, R"js(JSON.stringify((() => {
      const b = document.getElementById("retry"), s = getComputedStyle(b);
      return {text: b.textContent, display: s.display, color: s.color, tag: b.tagName,
              focused: document.activeElement === b};
    })()))js")
                           .toString()
                           .toStdString());
  };
  EXPECT_EQ(button()["display"], "none") << "not offered before any call";

  struct Case {
    const char* name;
    std::optional<bool> retry;
    bool shown;
  };
  for (const Case c : {Case{"offered", true, true}, Case{"not offered", false, false},
                       Case{"four arguments", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    // The cases share one page and run in this order: the button is shown first, so "not offered"
    // has to hide it again.
    inject_status("端口冲突", "请关闭占用该端口的程序后点「重试」", "detail", true, c.retry,
                  *built);
    EXPECT_EQ(button()["display"], c.shown ? "inline-block" : "none");
  }
  // Offers the button once more before the two-argument call. The last case above left it hidden,
  // so without this the check would pass even if the call did nothing to it.
  ASSERT_TRUE((*built)->eval("window.tarnwickSetStatus('已停止', 'x', null, true, true);"));
  ASSERT_TRUE((*built)->eval("window.tarnwickSetStatus('已停止', 'x');"));
  EXPECT_EQ(button()["display"], "none") << "the fatal and notice windows' call offers nothing";

  // With two lines of hint and a long detail the page still fits the splash.
  std::string log;
  for (int i = 1; i <= 40; ++i) log += "log line " + std::to_string(i) + "\n";
  inject_status("端口冲突",
                "监听端口已被其他进程占用。请关闭占用该端口的程序后点「重试」；若占用者是另一个 "
                "tarnwick，说明上次没有正常退出。",
                log, true, true, *built);
  // scrollHeight of the root element is at least the height of the viewport, so a page that fits
  // gives 0. With a 380px viewport, 400px of content would give 20.
  EXPECT_LE(run_js(page, "document.documentElement.scrollHeight - window.innerHeight").toInt(), 0)
      << "the page overflows the window";

  inject_status("Tarnwick 已停止", "服务进程异常退出", "log", true, true, *built);
  const auto shown = button();
  EXPECT_EQ(shown["text"], "重试");
  EXPECT_EQ(shown["tag"], "BUTTON");
  EXPECT_EQ(shown["color"], kAccent);
  // A property on window is lost when another document is loaded, so finding it later proves that
  // the page was never replaced. The trailing "true" gives the script a result for toBool() to
  // check.
  ASSERT_TRUE(run_js(page, "window.kept = 'still this page'; true").toBool());
  // Must exist before the first key press, or the end of that navigation would be missed.
  const Loads loads(*page);

  // Tab reaches it, Enter presses it.
  page->activateWindow();
  // Keyboard focus needs an active window; without it document.activeElement and the key events
  // could not be relied on.
  ASSERT_TRUE(spin_until([&] { return page->isActiveWindow(); }));
  QTest::keyClick(page->focusProxy(), Qt::Key_Tab);
  ASSERT_TRUE(spin_until([&] { return button()["focused"] == true; }))
      << "Tab does not reach the button";
  QTest::keyClick(page->focusProxy(), Qt::Key_Return);
  ASSERT_TRUE(spin_until([&] { return !asked->empty(); })) << "the shell heard nothing";
  EXPECT_EQ(*asked, std::vector<platform::PageAction>{platform::PageAction::Retry});
  // The press's navigation ends refused (the shell's hook is posted before
  // the engine ends it); a second press is heard, and the first only once.
  ASSERT_TRUE(spin_until([&] { return loads.ended(kRetryUrl) == 1; }));
  // The address ended, but not as loaded, which is how a refused navigation shows up.
  EXPECT_FALSE(loads.succeeded(kRetryUrl)) << "the page was left";
  QTest::keyClick(page->focusProxy(), Qt::Key_Return);
  ASSERT_TRUE(spin_until([&] { return asked->size() >= 2; })) << "the second press was not heard";
  ASSERT_TRUE(spin_until([&] { return loads.ended(kRetryUrl) == 2; }));
  // The wait for size() >= 2 would also accept a surplus report. Running what is still queued
  // gives such a report time to arrive before the count is required to be exactly 2.
  run_posted();
  EXPECT_EQ(asked->size(), 2u);
  EXPECT_FALSE(loads.succeeded(kRetryUrl)) << "the page was left";
  EXPECT_EQ(run_js(page, "window.kept").toString(), "still this page") << "the page was left";
  EXPECT_EQ(page->url().toString(), "qrc:/index.html");

  page->close();
  spin_until([&] { return page.isNull(); });
}

// Only the embedded page itself is heard: not a page another address put in
// its window, nor any page of a window with external content.
TEST_F(StatusPageTest, NoOtherPageReachesThePageAction) {
  // The script navigates by itself as soon as the page runs, to the same address that the button
  // uses. The address alone is therefore not what decides; the page asking has to be the embedded
  // one.
  const std::string asking =
      "data:text/html,<script>location.href='qrc:/index.html?action=retry'</script>";
  // One counter for both windows, so the second check for 0 also covers anything the first window
  // reported late.
  auto asked = std::make_shared<int>(0);
  // Watched from before its first load.
  const auto open = [&](platform::Content content) {
    auto spec = window_spec("other", 520, 380, false, std::move(content));
    spec.on_page_action = [asked](const platform::WindowPtr&, platform::PageAction) { ++*asked; };
    auto built = (*shell)->build_window(std::move(spec));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a lambda
    // that returns one.
    EXPECT_TRUE(built) << built.error();
    QPointer<QWebEngineView> view = tarnwick::qt_shell::native_view(**built);
    // Loads cannot be copied, so it travels in a shared_ptr.
    return std::tuple(*built, view, std::make_shared<Loads>(*view));
  };
  // Once the asking page's navigation has ended and what was posted until
  // then has run, the shell has heard whatever it was going to hear.
  const auto asked_when_it_ended = [&](const Loads& loads) {
    // Either outcome counts as an end here, refused or let through; only the number of reports
    // matters to this test.
    EXPECT_TRUE(spin_until([&] { return loads.ended(kRetryUrl) > 0; }));
    run_posted();
    return *asked;
  };

  auto [status_window, status_view, status_loads] = open(platform::Content::app_page());
  // Waits for the embedded page first, so that the navigation below replaces a status page that
  // has finished loading. The init capture gives the structured binding a variable of its own
  // inside the lambda.
  ASSERT_TRUE(spin_until([&, loads = status_loads] { return loads->ended(kAppPage) > 0; }));
  ASSERT_TRUE(status_window->navigate(asking));
  EXPECT_EQ(asked_when_it_ended(*status_loads), 0) << "a page navigated into a status window asked";
  status_view->close();
  spin_until([&, view = status_view] { return view.isNull(); });

  auto [external, external_view, external_loads] = open(platform::Content::external(asking));
  EXPECT_EQ(asked_when_it_ended(*external_loads), 0) << "a page with external content asked";
  external_view->close();
  spin_until([&, view = external_view] { return view.isNull(); });
}

TEST_F(StatusPageTest, LongDetailScrollsWithinFortyPercentOfTheWindow) {
  std::string detail;
  for (int i = 1; i <= 200; ++i) detail += "log line " + std::to_string(i) + "\n";
  inject_status("已退出", "查看日志", detail, true);
  auto box = json::parse(run_js(view, R"js(JSON.stringify((() => {
    const d = document.getElementById("detail"), s = getComputedStyle(d);
    return {scroll: d.scrollHeight, client: d.clientHeight, outer: d.getBoundingClientRect().height,
            max: parseFloat(s.maxHeight), viewport: window.innerHeight, overflow: s.overflowY};
  })()))js")
                             .toString()
                             .toStdString());
  // The content is taller than the visible part, so the 200 lines really do need scrolling;
  // otherwise the limit below would go untested.
  EXPECT_GT(box["scroll"].get<double>(), box["client"].get<double>());
  // The computed max-height is in pixels: a 380px viewport gives 152. Half a pixel is allowed for
  // rounding.
  EXPECT_NEAR(box["max"].get<double>(), 0.4 * box["viewport"].get<double>(), 0.5);
  // The bounding rectangle includes padding and border, so the limit holds for the whole block and
  // not just for its text.
  EXPECT_LE(box["outer"].get<double>(), box["max"].get<double>() + 0.5);
  EXPECT_EQ(box["overflow"], "auto");
}

// Every line of the detail stays inside the block, to be read and copied
// whole: a long command, a path with spaces, one long word, a run of
// punctuation (which word-break alone leaves whole).
TEST_F(StatusPageTest, DetailLinesWrapInsideTheBlock) {
  // Neither string has a space to break at. 120 letters and 90 dots are each meant to be wider
  // than the block, and the two kinds follow different line-breaking rules.
  const std::string long_word(120, 'a');
  const std::string dots(90, '.');
  for (const std::string& line : std::vector<std::string>{
           "  tarnwick /tmp/tmp.cpl6ndjW8c/home-port/.local/share/dev.tarnwick.desktop --listen "
           "127.0.0.1:<其他端口> --mode standalone",
           "  tarnwick '/Users/some one/Library/Application Support/dev.tarnwick.desktop' --mode x",
           "  tarnwick /home/" + long_word + "/x", "  tarnwick /srv/" + dots + "/x"}) {
    SCOPED_TRACE(line);
    // The blank lines set the tested line apart. The script finds it by its leading "  tarnwick "
    // and reads up to the next line break, so a new case must start the same way and stay on one
    // line.
    inject_status("端口冲突", "hint", "端口被占用\n\n" + line + "\n\ndata_root: x", true, true);
    // The visible characters of the line whose right edge lies past the
    // block's content box.
    const auto past = run_js(view, R"js(JSON.stringify((() => {
      const detail = document.getElementById('detail');
      const text = detail.firstChild;
      const start = text.data.indexOf('  tarnwick ');
      const end = text.data.indexOf('\n', start);
      const style = getComputedStyle(detail);
      const box = detail.getBoundingClientRect();
      const right = box.left + detail.clientLeft + detail.clientWidth - parseFloat(style.paddingRight);
      const range = document.createRange();
      let past = 0;
      for (let i = start; i < end; ++i) {
        if (text.data[i] === ' ') continue;  // a space may hang at a line's end
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        if (range.getBoundingClientRect().right > right + 0.5) ++past;
      }
      return {past, scroll: detail.scrollWidth, client: detail.clientWidth};
    })()))js")
                          .toString()
                          .toStdString();
    const auto seen = json::parse(past);
    EXPECT_EQ(seen["past"], 0) << "characters past the right edge";
    // scrollWidth exceeds clientWidth as soon as something sticks out sideways, so equal values
    // mean no horizontal scrolling.
    EXPECT_EQ(seen["scroll"], seen["client"]) << "the block scrolls sideways";
  }
}

}  // namespace
}  // namespace tarnwick::qt_test
