// Pages that try to take the real TarnwickApp's console to another site, or
// open the browser, on their own: every way of leaving (redirects, a refresh,
// scripts, a sandboxed frame's popup, a popup storm), each started by the
// page and by the user's click (a real one, xdotool). What the user started
// reaches the browser once; nothing else opens, with a line on standard
// error; the other site never loads in the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/console_session.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// Every refusal line begins so, and names the address after its reason.
constexpr char kRefused[] = "拒绝打开";

std::string js(const std::string& text) { return json_text(text); }

// Adds `html` at the top of the page, in sight, where the user can click it.
std::string add(const std::string& html) {
  return "document.body.insertAdjacentHTML('afterbegin', " +
         js("<div style=\"position:fixed;top:10px;left:10px;z-index:10\">" + html + "</div>") + ")";
}

struct Way {
  const char* name;
  // The script with which the page leaves by itself, given the other site's address.
  std::string (*by_page)(const std::string& to);
  // The script that puts what the user clicks in place, and its element.
  std::string (*for_user)(const std::string& to);
  const char* click;
};

std::string encoded(const std::string& to) { return "encodeURIComponent(" + js(to) + ")"; }

const Way kWays[] = {
    {"302",
     [](const std::string& to) {
       return "location.href = '/redirect?status=302&to=' + " + encoded(to);
     },
     [](const std::string& to) {
       return add("<a id=\"leave\" href=\"/redirect?status=302&amp;to=" + to + "\">302</a>");
     },
     "leave"},
    // A form sent on with its method kept.
    {"307",
     [](const std::string& to) {
       return add("<form id=\"leave-form\" method=\"post\" action=\"/redirect?status=307&amp;to=" +
                  to + "\"><input name=\"a\" value=\"1\"></form>") +
              "; document.getElementById('leave-form').submit()";
     },
     [](const std::string& to) {
       return add("<form method=\"post\" action=\"/redirect?status=307&amp;to=" + to +
                  "\"><button id=\"leave\">307</button></form>");
     },
     "leave"},
    {"meta refresh",
     [](const std::string& to) { return "location.href = '/meta-refresh?to=' + " + encoded(to); },
     [](const std::string& to) {
       return add("<a id=\"leave\" href=\"/meta-refresh?to=" + to + "\">refresh</a>");
     },
     "leave"},
    {"location.replace", [](const std::string& to) { return "location.replace(" + js(to) + ")"; },
     [](const std::string& to) {
       return add("<button id=\"leave\" onclick=\"location.replace('" + to +
                  "')\">replace</button>");
     },
     "leave"},
    {"script navigation during the load",
     [](const std::string& to) {
       return "location.href = '/navigate-on-load?to=' + " + encoded(to);
     },
     [](const std::string& to) {
       return add("<a id=\"leave\" href=\"/navigate-on-load?to=" + to + "\">load</a>");
     },
     "leave"},
    // An opaque origin (sandbox without allow-same-origin) asking for a window.
    {"sandboxed frame's window.open",
     [](const std::string& to) {
       return "location.href = '/sandboxed?auto=1&to=' + " + encoded(to);
     },
     [](const std::string& to) { return "location.href = '/sandboxed?to=' + " + encoded(to); },
     "sandboxed-frame"},
};

std::string slug(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return out;
}

class ConsoleLeaving : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ok() && other.ok());
    app.emplace(s.display, s.tmp.path() / "work", s.options());
    ASSERT_TRUE(s.page_shows("visits", "1")) << app->stderr_text();
  }
  // Back on the server's first page, by the shell's own page script.
  void home() {
    ASSERT_TRUE(s.eval("location.href = '/'"));
    ASSERT_TRUE(s.page_shows("path", "/"));
  }
  // Nothing of the other site was ever loaded, and the console shows the server.
  void still_the_server() {
    EXPECT_TRUE(other.requests().empty()) << ::testing::PrintToString(other.requests());
    EXPECT_EQ(s.eval("location.origin"), js(s.origin()));
  }
  // Refusal lines for `to` (or an address it begins), whatever their reason.
  int refusals_of(const std::string& to) {
    int n = 0;
    std::istringstream err(app->stderr_text());
    for (std::string line; std::getline(err, line);)
      n += line.starts_with(kRefused) && line.find("）：" + to) != std::string::npos;
    return n;
  }

  ConsoleSession s;
  OtherSite other;
  std::optional<AppRun> app;
};

TEST_F(ConsoleLeaving, WhatThePageStartsOnItsOwnNeverLeavesAndWhatTheUserStartsReachesTheBrowser) {
  // The page's own first: a gesture would count for five seconds.
  std::chrono::steady_clock::time_point refused{};
  for (const auto& way : kWays) {
    SCOPED_TRACE(std::string("by the page: ") + way.name);
    // Past the line's once-a-second limit, from when the last one was seen.
    wait_past(refused + 1s);
    const auto to = other.url("/page-" + slug(way.name));
    ASSERT_TRUE(s.eval(way.by_page(to)));
    EXPECT_TRUE(eventually([&] { return refusals_of(to) == 1; })) << app->stderr_text();
    refused = std::chrono::steady_clock::now();
    // The line is the refusal: nothing of it reaches the browser after it.
    EXPECT_TRUE(s.opened().empty()) << ::testing::PrintToString(s.opened());
    still_the_server();
    home();
  }

  std::vector<std::string> expected;
  for (const auto& way : kWays) {
    SCOPED_TRACE(std::string("by the user: ") + way.name);
    const auto to = other.url("/user-" + slug(way.name));
    ASSERT_TRUE(s.eval(way.for_user(to)));
    ASSERT_TRUE(eventually([&] {
      return s.eval("document.readyState === 'complete' && !!document.getElementById('" +
                    std::string(way.click) + "')") == "true";
    }));
    // (A page is complete once its frames are.)
    ASSERT_TRUE(s.click(way.click));
    expected.push_back(to);
    EXPECT_TRUE(eventually([&] { return s.opened().size() >= expected.size(); }));
    EXPECT_EQ(s.opened(), expected);
    EXPECT_EQ(refusals_of(to), 0);
    still_the_server();
    home();
  }
  // A second hand-out of any of them would have come before this one.
  const auto marker = "https://example.org/after-the-others";
  ASSERT_TRUE(s.handed_out(marker));
  expected.push_back(marker);
  EXPECT_EQ(s.opened(), expected);
}

// A server that answers on its canonical loopback name is still the server.
TEST_F(ConsoleLeaving, ARedirectToTheServersOtherLoopbackNameStays) {
  const std::string there = "localhost:" + std::to_string(s.server_port);
  ASSERT_TRUE(s.eval("location.href = '/redirect?status=302&to=' + encodeURIComponent(" +
                     js("http://" + there + "/after-redirect") + ")"));
  EXPECT_TRUE(eventually([&] {
    return Page{s.debug_port, there}.text("path") == js("/after-redirect");
  })) << app->stderr_text();
  EXPECT_TRUE(s.opened().empty());
  EXPECT_EQ(app->stderr_text().find(kRefused), std::string::npos);
}

TEST_F(ConsoleLeaving, APopupStormOpensNothingAndOneClickOpensOneWindow) {
  const auto to = other.url("/storm");
  ASSERT_TRUE(
      s.eval("location.href = '/popups?auto=1&count=50&to=' + encodeURIComponent(" + js(to) + ")"));
  ASSERT_TRUE(s.page_shows("page-kind", "popups"));
  const auto begin = std::chrono::steady_clock::now();
  // 50 calls from a timer, 10 ms apart or more.
  ASSERT_TRUE(s.page_shows("popups-asked", "50"));

  // One click, fifty calls: the click opens one window. What the page asked
  // for before, and the rest of the click's calls, were decided before a
  // later click's hand-out.
  ASSERT_TRUE(s.click("popups-button"));
  EXPECT_TRUE(eventually([&] { return !s.opened().empty(); }));
  const auto marker = "https://example.org/after-the-storm";
  ASSERT_TRUE(s.handed_out(marker));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin)
          .count();
  EXPECT_EQ(s.opened(), (std::vector<std::string>{to + "?click=0", marker}));
  EXPECT_GE(refusals_of(to), 1) << app->stderr_text();
  EXPECT_LE(refusals_of(to), seconds + 2) << "a line a second at most";
  EXPECT_TRUE(other.requests().empty());
}

}  // namespace
}  // namespace tarnwick::testing
