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
    // Empty for an address that has no scheme, host and port to compare; such an address can
    // belong to no server.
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
    // Names the row in a failure message; the expectation below sits on one source line for the
    // whole table.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(origin_of(c.url), c.origin);
  }
}

// Runs decide_navigation over addresses on and off the server's own origins. The verdict depends
// on the address, on whether the main frame or a frame inside the page loads it, and on whether
// the user started it.
TEST(ConsoleOrigins, TheMainFrameNeverLoadsAnotherSiteAndOnlyTheUserSendsOneToTheBrowser) {
  console_rules::OriginSet own;
  ASSERT_TRUE(own.add("http://127.0.0.1:8080/"));
  // Whole addresses go in, but path and query take no part in the comparison: after adding
  // /login?t=1, the row for /a on the same host and port stays.
  ASSERT_TRUE(own.add("http://tarnwick.example:9000/login?t=1"));
  EXPECT_FALSE(own.add("data:text/plain,x")) << "no origin, nothing added";

  struct Case {
    const char* url;
    // False for a frame inside the page. It decides rows with equal addresses: about:blank is
    // refused in the main frame and stays in an inner one.
    bool main_frame;
    bool user_started;
    // Stay loads the address in the window and HandOut gives it to the browser. Unasked is what an
    // address fit for the browser gets when the user did not start it, and Refuse holds with or
    // without the user.
    Verdict verdict;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/settings", true, false, Verdict::Stay},
      // The loopback spellings of a loopback address, on its port and scheme.
      {"http://localhost:8080/other", true, false, Verdict::Stay},
      {"http://[::1]:8080/x", true, false, Verdict::Stay},
      {"http://localhost:8081/", true, false, Verdict::Unasked},
      {"http://localhost:8081/", true, true, Verdict::HandOut},
      {"https://127.0.0.1:8080/", true, true, Verdict::HandOut},
      {"http://tarnwick.example:9000/a", true, false, Verdict::Stay},
      {"http://127.0.0.1:9000/", true, false, Verdict::Unasked},  // not the named host's
      // Another site: the browser when the user started it, nobody otherwise.
      {"https://example.org/", true, true, Verdict::HandOut},
      {"https://example.org/", true, false, Verdict::Unasked},
      {"mailto:admin@example.org", true, true, Verdict::HandOut},
      {"mailto:admin@example.org", true, false, Verdict::Unasked},
      {"file:///etc/passwd", true, true, Verdict::Refuse},
      {"javascript:alert(1)", true, true, Verdict::Refuse},
      {"data:text/html,<p>x", true, true, Verdict::Refuse},
      {"ftp://example.org/", true, true, Verdict::Refuse},
      {"file:///etc/passwd", true, false, Verdict::Refuse},
      // An empty page in the main frame is nobody's page of the server's.
      {"about:blank", true, false, Verdict::Refuse},
      {"about:blank#x", true, true, Verdict::Refuse},
      {"about:srcdoc", true, false, Verdict::Refuse},
      {"about:blank", false, false, Verdict::Stay},
      // A frame of another site is part of the page.
      {"https://example.org/embed", false, false, Verdict::Stay},
  };
  for (const auto& c : cases) {
    // Several addresses appear twice with a different user_started, so the address alone would not
    // tell which row failed.
    SCOPED_TRACE(std::string(c.url) + (c.user_started ? " by the user" : " by the page"));
    EXPECT_EQ(console_rules::decide_navigation(own, c.url, c.main_frame, c.user_started),
              c.verdict);
  }
}

// New windows follow stricter rules than navigation: an address on the server's own origin still
// needs the user's gesture, and without one the verdict is Unasked, where the main frame would
// simply load it.
TEST(ConsoleOrigins, NewWindowsOnTheServerStayAndTheRestGoToTheBrowserWhenTheUserAsked) {
  console_rules::OriginSet own;
  ASSERT_TRUE(own.add("http://127.0.0.1:8080/"));
  struct Case {
    const char* url;
    bool user_started;
    Verdict verdict;
  };
  // Close pairs mark the borders. about:blank may carry a fragment but not a query, and a blob:
  // address is judged by the origin inside it: the server's own stays, that of example.org is
  // refused and not handed to the browser.
  const Case cases[] = {
      {"http://127.0.0.1:8080/same-origin", true, Verdict::Stay},
      {"http://localhost:8080/same-origin", true, Verdict::Stay},
      {"http://127.0.0.1:8080/same-origin", false, Verdict::Unasked},
      // Empty windows the page then fills or sends somewhere; window.open('')
      // reaches the shell as the engine's blocked address.
      {"about:blank", true, Verdict::Stay},
      {"about:blank#blocked", true, Verdict::Stay},
      {"", true, Verdict::Stay},
      {"about:blank", false, Verdict::Unasked},
      {"about:blank?x", true, Verdict::Refuse},
      {"about:srcdoc", true, Verdict::Refuse},
      {"blob:http://127.0.0.1:8080/5f0c", true, Verdict::Stay},
      {"blob:https://example.org/5f0c", true, Verdict::Refuse},
      {"http://127.0.0.1:8081/", true, Verdict::HandOut},
      {"https://example.org/", true, Verdict::HandOut},
      {"https://example.org/", false, Verdict::Unasked},
      {"javascript:alert(1)", false, Verdict::Refuse},
      {"mailto:admin@example.org", true, Verdict::HandOut},
      {"javascript:alert(1)", true, Verdict::Refuse},
      {"file:///etc/passwd", true, Verdict::Refuse},
      {"data:text/html,x", true, Verdict::Refuse},
      {"tarnwick-internal:x", true, Verdict::Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(console_rules::decide_new_window(own, c.url, c.user_started), c.verdict);
  }
}

// Both classes take the current time as an argument, so the test moves through seconds without
// sleeping.
TEST(ConsoleOrigins, OneGestureAllowsOneHandOutWithinItsLifetime) {
  using namespace std::chrono_literals;
  // An hour past the clock's epoch, so a time point left at its default value lies far outside the
  // five seconds and cannot pass for a recent input.
  const auto t0 = UserActivation::Clock::time_point{} + 1h;
  UserActivation activation;
  EXPECT_FALSE(activation.active(t0)) << "nothing before the first input";
  activation.note_input(t0);
  EXPECT_TRUE(activation.active(t0 + 4s));
  // The end of the lifetime is exclusive: at 4 s the gesture still counts, at exactly 5 s it no
  // longer does.
  EXPECT_FALSE(activation.active(t0 + 5s)) << "a gesture lasts five seconds";
  activation.consume();
  // One second after the input is well within the lifetime, so nothing but consume() can have
  // ended the gesture.
  EXPECT_FALSE(activation.active(t0 + 1s)) << "and is spent by one hand-out";
  activation.note_input(t0 + 2s);
  EXPECT_TRUE(activation.active(t0 + 2s));

  // The interval runs from the last call that was allowed. The refusal at 999 ms does not restart
  // it, or the call at 1 s would fail too; the call at 1500 ms comes 500 ms after the one allowed
  // at 1 s and is refused.
  LineThrottle throttle(1s);
  EXPECT_TRUE(throttle.allow(t0));
  EXPECT_FALSE(throttle.allow(t0 + 999ms));
  EXPECT_TRUE(throttle.allow(t0 + 1s));
  EXPECT_FALSE(throttle.allow(t0 + 1500ms));
}

// Each row pairs the name a server suggests with the name the file gets.
TEST(DownloadNames, SuggestedNamesBecomeSafeFileNames) {
  // Both kinds of slash separate folders and only the last part counts, so "dir/" leaves nothing
  // and falls back to "download". Dots and spaces go from the edges, and control characters and
  // the direction override U+202E from anywhere. Of an escape sequence only the escape byte goes,
  // which is why "[31m" stays. A byte that is not UTF-8 becomes U+FFFD.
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
  // 300 letters and ".csv" make 304 bytes, over the limit. One letter is one byte, so the cut can
  // land exactly on kMaxDownloadName.
  const std::string ascii = std::string(300, 'a') + ".csv";
  const std::string cut = console_rules::safe_download_name(ascii);
  EXPECT_EQ(cut.size(), console_rules::kMaxDownloadName);
  EXPECT_TRUE(cut.ends_with("aaa.csv"));

  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "报";  // 3 bytes each
  const std::string cut_wide = safe_download_name(wide + ".txt");
  // 100 characters of 3 bytes and ".txt" make 304 bytes as well. The result may end up to two
  // bytes short of the limit, since a character that does not fit whole is dropped, so this checks
  // a bound and not an exact size.
  EXPECT_LE(cut_wide.size(), console_rules::kMaxDownloadName);
  EXPECT_TRUE(cut_wide.ends_with("报.txt")) << "cut at a code point, extension kept";

  // A numbered partial file of the longest name still fits a file name.
  EXPECT_LE(console_rules::numbered_name(cut, 9999).size() + console_rules::kPartialSuffix.size(),
            255u);
}

// Number 0 means the plain name. Other numbers go before the last dot, which splits
// "archive.tar.gz" into "archive.tar" and ".gz"; a name with no extension gets the number at its
// end.
TEST(DownloadNames, NumberedNamesGoBeforeTheExtension) {
  EXPECT_EQ(console_rules::numbered_name("report.csv", 0), "report.csv");
  EXPECT_EQ(console_rules::numbered_name("report.csv", 1), "report (1).csv");
  EXPECT_EQ(console_rules::numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(console_rules::numbered_name("README", 3), "README (3)");
  EXPECT_EQ(console_rules::numbered_name("v1.0 release notes", 1), "v1.0 release notes (1)")
      << "a long tail after the dot is no extension";

  // The search counts up from the plain name and stops at the first gap: 0 and 1 are taken, 2 is
  // free, and the taken 3 is never reached.
  const std::set<std::string> taken = {"report.csv", "report (1).csv", "report (3).csv"};
  EXPECT_EQ(console_rules::first_free_name("report.csv",
                                           [&](const std::string& n) { return taken.contains(n); }),
            "report (2).csv");
}

// name_in_use looks at the final name and at both names a running download writes under;
// commit_download then moves a finished partial file to the first free name.
TEST(DownloadNames, FinishedFilesNeverReplaceAnother) {
  TempDir tmp;
  const auto dir = tmp.path();
  std::ofstream(dir / "report.csv") << "older";
  EXPECT_TRUE(console_rules::name_in_use(dir, "report.csv"));
  std::ofstream(dir / "new.csv.part") << "in progress";
  EXPECT_TRUE(console_rules::name_in_use(dir, "new.csv")) << "a partial file holds its name";
  std::ofstream(dir / "engine.csv.part.download") << "in progress";
  EXPECT_TRUE(console_rules::name_in_use(dir, "engine.csv")) << "so does the engine's file";
  EXPECT_FALSE(console_rules::name_in_use(dir, "free.csv"));

  // Two downloads of the same name finish one after the other. The first finds report.csv taken
  // and lands as (1), the second finds both taken and lands as (2). Each file holds its expected
  // name as content, so reading it back shows which partial file landed there.
  for (const char* expected : {"report (1).csv", "report (2).csv"}) {
    const auto partial = dir / "report.csv.part";
    std::ofstream(partial) << expected;
    auto saved = console_rules::commit_download(partial, dir, "report.csv");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->filename(), expected);
    EXPECT_EQ(testing::read_file(*saved), expected);
    EXPECT_FALSE(std::filesystem::exists(partial));
  }
  // The file that was there first keeps its bytes through both commits.
  EXPECT_EQ(testing::read_file(dir / "report.csv"), "older");

  // A partial file that is gone is reported, and nothing is made up.
  auto missing = console_rules::commit_download(dir / "gone.part", dir, "gone.txt");
  ASSERT_FALSE(missing);
  // The error has to name the wanted file, since the caller has nothing else to show for it.
  EXPECT_NE(missing.error().find("gone.txt"), std::string::npos) << missing.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.txt"));
}

// A download holds three names: its final one, that name with ".part", and that with
// ".part.download". take() gives out a name only if none of its three meets one of another
// download's. Up to the "z" case no file exists, so the clashes come from the book alone.
TEST(DownloadNames, RunningDownloadsNeverShareAnyOfTheirNames) {
  TempDir tmp;
  const auto dir = tmp.path();
  NameBook book;
  EXPECT_EQ(book.take(dir, "x"), "x");
  // "x.part" is the first one's partial file, "x.part.download" the engine's.
  EXPECT_EQ(book.take(dir, "x.part"), "x (1).part");
  EXPECT_EQ(book.take(dir, "x.part.download"), "x.part (1).download");
  // "x (1)" would write "x (1).part", the second one's final name.
  EXPECT_EQ(book.take(dir, "x"), "x (2)");
  // The other way round: a download of "y" after one of "y.part".
  EXPECT_EQ(book.take(dir, "y.part"), "y.part");
  EXPECT_EQ(book.take(dir, "y"), "y (1)");

  // Gives back all the names held for "x"; the other downloads keep theirs, among them "x
  // (1).part" and "x (2)".
  book.release(dir, "x");
  EXPECT_EQ(book.take(dir, "x"), "x") << "free again once it ended";

  // A user's files at any name the engine would use.
  std::ofstream(dir / "z") << "user";
  std::ofstream(dir / "z (1).part") << "user";
  std::ofstream(dir / "z (2).part.download") << "user";
  // Each candidate fails on a different file: "z" on its final name, "z (1)" on its partial file,
  // "z (2)" on the engine's file. The first with all three names free is 3.
  EXPECT_EQ(book.take(dir, "z"), "z (3)");
}

// remove_written compares the identity of the file now at the path with the one noted while the
// download wrote it, because the name alone does not tell whose file it is.
TEST(DownloadNames, OnlyTheFileADownloadWroteIsRemoved) {
  TempDir tmp;
  const auto path = tmp.path() / "x.part.download";
  std::ofstream(path) << "the engine's";
  const auto written = file_id(path);
  ASSERT_TRUE(written);

  // The engine's file moved away, a user's put at the name since.
  std::filesystem::rename(path, tmp.path() / "moved");
  std::ofstream(path) << "the user's";
  const auto other = file_id(path);
  ASSERT_TRUE(other);
  // The first file still exists as "moved", so its inode number cannot go to the new file. Had it
  // been deleted, the file system could have reused the number.
  ASSERT_NE(*other, *written) << "a new file, a new identity";
  EXPECT_FALSE(remove_written(path, written));
  EXPECT_EQ(testing::read_file(path), "the user's");
  EXPECT_TRUE(remove_written(path, other));
  EXPECT_FALSE(std::filesystem::exists(path));

  // Links and folders are never removed; without an identity, a file is.
  std::ofstream(tmp.path() / "target") << "kept";
  std::filesystem::create_symlink(tmp.path() / "target", path);
  // A link yields no identity of its own nor that of its target, so it can never match a file the
  // engine wrote.
  EXPECT_FALSE(file_id(path));
  EXPECT_FALSE(remove_written(path, std::nullopt));
  EXPECT_EQ(testing::read_file(tmp.path() / "target"), "kept");
  // Takes away the link itself, not its target. Left in place, the next line would write through
  // it into "target".
  std::filesystem::remove(path);
  std::ofstream(path) << "unseen";
  // With no identity to compare, the kind of the entry decides: the link above was kept, this
  // regular file goes.
  EXPECT_TRUE(remove_written(path, std::nullopt));
}

TEST(DownloadNames, EveryReasonTheEngineGivesIsToldInChinese) {
  for (int reason : {1,  2,  3,  5,  6,  7,  10, 11, 12, 13, 14, 15, 20, 21, 22,
                     23, 24, 30, 31, 33, 34, 35, 36, 37, 38, 39, 40, 41, 50}) {
    SCOPED_TRACE(reason);
    const auto text = download_failure_reason(reason);
    EXPECT_FALSE(text.empty());
    // The text must hold no Latin letter or digit. That rules out untranslated words and also the
    // fallback text, which carries the numeric code.
    EXPECT_EQ(text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("未知"), std::string::npos) << text;
  }
  EXPECT_EQ(download_failure_reason(20), "与服务器的连接中断");
  // A code without a text of its own falls back to "unknown" with its number, so that a report
  // still tells which code it was.
  EXPECT_EQ(download_failure_reason(999), "未知原因（代码 999）");
}

// Counts page ends in a sliding minute: two of them may reload, the third within 60 s may not.
TEST(CrashBudget, TheThirdEndWithinAMinuteStopsTheReloading) {
  using namespace std::chrono_literals;
  const auto t0 = CrashBudget::Clock::time_point{} + 1h;
  console_rules::CrashBudget budget;
  EXPECT_TRUE(budget.allow_reload(t0));
  EXPECT_TRUE(budget.allow_reload(t0 + 10s));
  // Ends at 0, 10 and 59 s all fall within one minute.
  EXPECT_FALSE(budget.allow_reload(t0 + 59s));

  CrashBudget spread;
  EXPECT_TRUE(spread.allow_reload(t0));
  EXPECT_TRUE(spread.allow_reload(t0 + 30s));
  EXPECT_TRUE(spread.allow_reload(t0 + 61s)) << "the first end is more than a minute old";
  // At 61 s the end at 0 s had dropped out, leaving 30 and 61. The end at 62 s is the third within
  // a minute again.
  EXPECT_FALSE(spread.allow_reload(t0 + 62s));

  budget.reset();
  EXPECT_TRUE(budget.allow_reload(t0 + 60s)) << "a reload the user asked for starts afresh";
}

TEST(WebStorage, PrivateFolderIsOwnerOnlyAndProvenWritable) {
  TempDir tmp;
  const auto dir = tmp.path() / "root" / "desktop-webview";
  // "root" does not exist yet either, so the call has to make the parent folders as well.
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
  // The folder "root" is there from the first call above, so this file can be written.
  std::ofstream(file) << "x";
  auto refused = console_rules::prepare_private_dir(file);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("taken"), std::string::npos) << refused.error();
}

TEST(WebStorage, TheWriteTestNeverFollowsALinkNorBlocks) {
  TempDir tmp;
  const auto dir = tmp.path() / "desktop-webview";
  std::filesystem::create_directories(dir);
  // Has to be the name prepare_private_dir uses for its own test file, or the link and the FIFO
  // below would not stand in its way.
  const auto probe = dir / ".write-probe";

  // A link at the probe's name: its target keeps its bytes.
  const auto victim = tmp.path() / "victim";
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, probe);
  ASSERT_TRUE(console_rules::prepare_private_dir(dir));
  EXPECT_EQ(testing::read_file(victim), "precious");
  // symlink_status looks at the name itself and not at what a link points to. The name must be
  // free here for mkfifo below, which fails on an existing one.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(probe)));

  // A FIFO at the probe's name, with no writer: the test returns (a blocking
  // open would wait here for ever).
  ASSERT_EQ(::mkfifo(probe.c_str(), 0600), 0);
  EXPECT_TRUE(console_rules::prepare_private_dir(dir));

  // A folder that is a link is refused, and its target keeps its mode.
  const auto elsewhere = tmp.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  const auto linked = tmp.path() / "linked";
  std::filesystem::create_symlink(elsewhere, linked);
  auto refused = console_rules::prepare_private_dir(linked);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("linked"), std::string::npos) << refused.error();
  struct stat st;
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  // 0755 and not 0700: the refusal comes before the mode is narrowed, and the empty folder shows
  // that no test file was written through the link either.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(WebStorage, CacheFolderFollowsTheXdgCacheHome) {
#ifndef __APPLE__
  const char* old = std::getenv("XDG_CACHE_HOME");
  // Copied at once, because setenv below may invalidate the pointer getenv returned. After that
  // "old" only tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CACHE_HOME", "/var/tmp/cache-home", 1);
  EXPECT_EQ(console_rules::app_cache_dir("dev.example"),
            std::filesystem::path("/var/tmp/cache-home/dev.example"));
  ::setenv("XDG_CACHE_HOME", "relative", 1);
  // The XDG rules count a relative path as invalid, so the folder falls back to .cache instead of
  // landing under the current directory.
  auto fallback = console_rules::app_cache_dir("dev.example");
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->string().ends_with("/.cache/dev.example")) << fallback->string();
  // The environment belongs to the whole process, so later tests would see the changed value. A
  // variable that was not set is removed again, as an empty one is not the same as none.
  if (old) {
    ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
#endif
}

}  // namespace
}  // namespace tarnwick::console_rules
