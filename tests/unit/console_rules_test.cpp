// What the console window decides without the toolkit: which addresses stay
// in it, the names downloads land under, the crash budget and the storage
// folders. Names and moves run against real files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

#include "console_rules/crash_budget.h"
#include "console_rules/download_name.h"
#include "console_rules/navigation_policy.h"
#include "console_rules/web_storage.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick::console_rules {
namespace {

using testing::TempDir;

TEST(ConsoleOrigins, SchemeHostAndPortWithTheDefaultPortFilledIn) {
  struct Case {
    const char* url;
    std::optional<console_rules::Origin> origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a?b#c", Origin{"http", "127.0.0.1", 8080}},
      {"http://example.org/", Origin{"http", "example.org", 80}},
      {"http://example.org:80/x", Origin{"http", "example.org", 80}},
      {"HTTPS://Example.ORG/", Origin{"https", "example.org", 443}},
      {"http://[::1]:9000/", Origin{"http", "[::1]", 9000}},
      {"blob:http://127.0.0.1:8080/5f0c", Origin{"http", "127.0.0.1", 8080}},
      {"data:text/plain,hi", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:a@example.org", std::nullopt},
      {"blob:null/5f0c", std::nullopt},
      {"/relative", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(origin_of(c.url), c.origin);
  }
}

TEST(ConsoleOrigins, NavigationsLeaveOnlyByLinkOrFormOfTheMainFrame) {
  console_rules::OriginSet own;
  ASSERT_TRUE(own.add("http://127.0.0.1:8080/"));
  ASSERT_TRUE(own.add("http://localhost:8080/login?t=1"));
  EXPECT_FALSE(own.add("data:text/plain,x")) << "no origin, nothing added";

  using K = NavigationKind;
  struct Case {
    const char* url;
    K kind;
    bool main_frame;
    Verdict verdict;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/settings", K::LinkClicked, true, Verdict::Stay},
      {"http://localhost:8080/other", K::FormSubmitted, true, Verdict::Stay},
      {"http://127.0.0.1:8080/blob", K::Other, true, Verdict::Stay},
      {"https://example.org/", K::LinkClicked, true, Verdict::HandOut},
      {"http://127.0.0.1:8081/", K::LinkClicked, true, Verdict::HandOut},  // another port
      {"https://127.0.0.1:8080/", K::FormSubmitted, true, Verdict::HandOut},
      {"mailto:admin@example.org", K::LinkClicked, true, Verdict::HandOut},
      {"file:///etc/passwd", K::LinkClicked, true, Verdict::Refuse},
      {"javascript:alert(1)", K::LinkClicked, true, Verdict::Refuse},
      {"data:text/html,<p>x", K::LinkClicked, true, Verdict::Refuse},
      {"ftp://example.org/", K::LinkClicked, true, Verdict::Refuse},
      {"about:blank", K::LinkClicked, true, Verdict::Stay},
      // The server's own redirects and the shell's own navigations stay.
      {"https://example.org/", K::Redirect, true, Verdict::Stay},
      {"https://example.org/", K::Typed, true, Verdict::Stay},
      {"https://example.org/", K::Reload, true, Verdict::Stay},
      {"https://example.org/", K::BackForward, true, Verdict::Stay},
      {"https://example.org/", K::Other, true, Verdict::Stay},
      // A frame of another site is part of the page.
      {"https://example.org/embed", K::LinkClicked, false, Verdict::Stay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(console_rules::decide_navigation(own, c.url, c.kind, c.main_frame), c.verdict);
  }
}

TEST(ConsoleOrigins, NewWindowsGoToTheBrowserWhenTheirSchemeMay) {
  const std::pair<const char*, console_rules::Verdict> cases[] = {
      {"http://127.0.0.1:8080/same-origin", Verdict::HandOut},
      {"https://example.org/", Verdict::HandOut},
      {"mailto:admin@example.org", Verdict::HandOut},
      {"javascript:alert(1)", Verdict::Refuse},
      {"file:///etc/passwd", Verdict::Refuse},
      {"about:blank", Verdict::Refuse},
      {"blob:http://127.0.0.1:8080/5f0c", Verdict::Refuse},
      {"data:text/html,x", Verdict::Refuse},
      {"tarnwick-internal:x", Verdict::Refuse},
      {"", Verdict::Refuse},
  };
  for (const auto& [url, verdict] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(console_rules::decide_new_window(url), verdict);
  }
}

TEST(DownloadNames, SuggestedNamesBecomeSafeFileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.csv", "report.csv"},
      {"../../x", "x"},
      {"..\\..\\evil.bat", "evil.bat"},
      {"/etc/passwd", "passwd"},
      {".bashrc", "bashrc"},
      {"...", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"a\nb\tc\x7f.txt", "abc.txt"},
      {"\x1b[31mred.txt", "[31mred.txt"},
      {"invoice\u202Etxt.exe", "invoicetxt.exe"},
      {"报告 2024.xlsx", "报告 2024.xlsx"},
      {"bad\xff.txt", "bad\uFFFD.txt"},
      {"trailing.", "trailing"},
  };
  for (const auto& [suggested, safe] : cases) {
    SCOPED_TRACE(suggested);
    EXPECT_EQ(console_rules::safe_download_name(suggested), safe);
  }
}

TEST(DownloadNames, LongNamesAreCutBetweenCodePointsAndKeepTheirExtension) {
  const std::string ascii = std::string(300, 'a') + ".csv";
  const std::string cut = console_rules::safe_download_name(ascii);
  EXPECT_EQ(cut.size(), console_rules::kMaxDownloadName);
  EXPECT_TRUE(cut.ends_with("aaa.csv"));

  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "报";  // 3 bytes each
  const std::string cut_wide = safe_download_name(wide + ".txt");
  EXPECT_LE(cut_wide.size(), console_rules::kMaxDownloadName);
  EXPECT_TRUE(cut_wide.ends_with("报.txt")) << "cut at a code point, extension kept";

  // A numbered partial file of the longest name still fits a file name.
  EXPECT_LE(console_rules::numbered_name(cut, 9999).size() + console_rules::kPartialSuffix.size(),
            255u);
}

TEST(DownloadNames, NumberedNamesGoBeforeTheExtension) {
  EXPECT_EQ(console_rules::numbered_name("report.csv", 0), "report.csv");
  EXPECT_EQ(console_rules::numbered_name("report.csv", 1), "report (1).csv");
  EXPECT_EQ(console_rules::numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(console_rules::numbered_name("README", 3), "README (3)");
  EXPECT_EQ(console_rules::numbered_name("v1.0 release notes", 1), "v1.0 release notes (1)")
      << "a long tail after the dot is no extension";

  const std::set<std::string> taken = {"report.csv", "report (1).csv", "report (3).csv"};
  EXPECT_EQ(console_rules::first_free_name("report.csv",
                                           [&](const std::string& n) { return taken.contains(n); }),
            "report (2).csv");
}

TEST(DownloadNames, FinishedFilesNeverReplaceAnother) {
  TempDir tmp;
  const auto dir = tmp.path();
  std::ofstream(dir / "report.csv") << "older";
  EXPECT_TRUE(console_rules::name_in_use(dir, "report.csv"));
  std::ofstream(dir / "new.csv.part") << "in progress";
  EXPECT_TRUE(console_rules::name_in_use(dir, "new.csv")) << "a partial file holds its name";
  EXPECT_FALSE(console_rules::name_in_use(dir, "free.csv"));

  for (const char* expected : {"report (1).csv", "report (2).csv"}) {
    const auto partial = dir / "report.csv.part";
    std::ofstream(partial) << expected;
    auto saved = console_rules::commit_download(partial, dir, "report.csv");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->filename(), expected);
    EXPECT_EQ(testing::read_file(*saved), expected);
    EXPECT_FALSE(std::filesystem::exists(partial));
  }
  EXPECT_EQ(testing::read_file(dir / "report.csv"), "older");

  // A partial file that is gone is reported, and nothing is made up.
  auto missing = console_rules::commit_download(dir / "gone.part", dir, "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("gone.txt"), std::string::npos) << missing.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.txt"));
}

TEST(CrashBudget, TheThirdEndWithinAMinuteStopsTheReloading) {
  using namespace std::chrono_literals;
  const auto t0 = CrashBudget::Clock::time_point{} + 1h;
  console_rules::CrashBudget budget;
  EXPECT_TRUE(budget.allow_reload(t0));
  EXPECT_TRUE(budget.allow_reload(t0 + 10s));
  EXPECT_FALSE(budget.allow_reload(t0 + 59s));

  CrashBudget spread;
  EXPECT_TRUE(spread.allow_reload(t0));
  EXPECT_TRUE(spread.allow_reload(t0 + 30s));
  EXPECT_TRUE(spread.allow_reload(t0 + 61s)) << "the first end is more than a minute old";
  EXPECT_FALSE(spread.allow_reload(t0 + 62s));

  budget.reset();
  EXPECT_TRUE(budget.allow_reload(t0 + 60s)) << "a reload the user asked for starts afresh";
}

TEST(WebStorage, PrivateFolderIsOwnerOnlyAndProvenWritable) {
  TempDir tmp;
  const auto dir = tmp.path() / "root" / "desktop-webview";
  ASSERT_TRUE(console_rules::prepare_private_dir(dir));
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the probe file is gone again";

  // A folder made earlier for everyone is narrowed.
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(console_rules::prepare_private_dir(dir));
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file where the folder should be cannot hold storage.
  const auto file = tmp.path() / "root" / "taken";
  std::ofstream(file) << "x";
  auto refused = console_rules::prepare_private_dir(file);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("taken"), std::string::npos) << refused.error();
}

TEST(WebStorage, CacheFolderFollowsTheXdgCacheHome) {
#ifndef __APPLE__
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CACHE_HOME", "/var/tmp/cache-home", 1);
  EXPECT_EQ(console_rules::app_cache_dir("dev.example"),
            std::filesystem::path("/var/tmp/cache-home/dev.example"));
  ::setenv("XDG_CACHE_HOME", "relative", 1);
  auto fallback = console_rules::app_cache_dir("dev.example");
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->string().ends_with("/.cache/dev.example")) << fallback->string();
  if (old) {
    ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
#endif
}

}  // namespace
}  // namespace tarnwick::console_rules
