/*
 * Drives Settings against a fake login-item backend and two fake menu check items, in a temporary
 * data root. A typical test builds the object with make(), plants faults on backend_ or in the
 * file system, makes one request and then compares what can be seen from outside: desktop.toml,
 * desktop.status.json, desktop.log, stderr, the switches in memory and the check marks. Those
 * views may rightly differ after a failure, so the tests check them separately. Faults are planted
 * after make(), since it creates a fresh backend, and before the call under test.
 */
#include "desktop/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/fake_backend.h"
#include "unit/desktop_fixtures.h"

namespace tarnwick::desktop {
namespace {

using namespace tarnwick::testing::files;
using tarnwick::Result;
using tarnwick::Status;
using tarnwick::testing::FakeBackend;

std::string json_bool(bool value) { return value ? "true" : "false"; }

// The status file as it must be, byte for byte. `apply_id` and `error` are JSON
// literals as they should appear.
std::string status_bytes(bool autostart, bool close, const std::string& apply_id, std::int64_t at,
                         const std::string& error, bool ok) {
  // Keys stand in alphabetical order with no spaces and no final newline, since the tests compare
  // the whole text. For example (true, false, "null", 5, "null", true) gives
  // {"applied":{"autostart":true,"close_window_to_tray":false},"apply_id":null,"at":5,"error":null,"ok":true}.
  return "{\"applied\":{\"autostart\":" + json_bool(autostart) +
         ",\"close_window_to_tray\":" + json_bool(close) + "},\"apply_id\":" + apply_id +
         ",\"at\":" + std::to_string(at) + ",\"error\":" + error + ",\"ok\":" + json_bool(ok) + "}";
}

// Menu item that remembers each attempt to mark it. `checked` is what the user would see and
// `marks` is what was asked for; the two part when `fail` is set, because a refused call is
// recorded but leaves `checked` as it was.
class FakeCheckItem : public platform::CheckMenuItem {
  std::string id_;

 public:
  FakeCheckItem(std::string id, bool checked) : id_(std::move(id)), checked(checked) {}
  const std::string& id() const override { return id_; }
  Status set_text(std::string) override { return tarnwick::ok(); }
  Status set_enabled(bool) override { return tarnwick::ok(); }
  Result<bool> is_checked() override { return checked; }
  Status set_checked(bool value) override {
    // Runs before anything is recorded or changed, so a hook observes Settings while it is still
    // inside the menu call.
    if (on_set) on_set();
    // Recorded ahead of the failure check, so that a test can prove a refused mark was at least
    // attempted.
    marks.push_back(value);
    if (fail) return tarnwick::fail("菜单已销毁");
    checked = value;
    return tarnwick::ok();
  }

  bool checked;
  // Inside this class the flag hides the free function of the same name, which is why set_checked
  // has to write tarnwick::fail in full.
  bool fail = false;
  std::vector<bool> marks;  // every set_checked call
  std::function<void()> on_set;
};

class SettingsTest : public ::testing::Test {
 protected:
  // Must stay declared before root_, whose initialiser reads its path; members are initialised in
  // declaration order.
  TempDir dir_;
  // The mount tests point this at a subdirectory before calling make(), so that Settings works
  // inside the mount.
  fs::path root_ = dir_.path();
  // Borrowed: make() hands the backend itself to Settings::create and keeps this pointer to plant
  // faults and read counters. Each make() replaces it.
  FakeBackend* backend_ = nullptr;
  std::shared_ptr<FakeCheckItem> autostart_item_, close_item_;

  // Takes the saved switches and the system's registration separately, so a test can start with
  // the two in disagreement, such as autostart on with nothing registered. It puts no desktop.toml
  // in place; a test that needs an earlier file writes it itself.
  std::shared_ptr<Settings> make(prefs::Prefs prefs, bool registered) {
    auto backend = std::make_unique<FakeBackend>();
    backend->registered = registered;
    backend_ = backend.get();
    auto settings = Settings::create(root_, std::move(backend), prefs);
    autostart_item_ = std::make_shared<FakeCheckItem>("autostart", prefs.autostart);
    close_item_ = std::make_shared<FakeCheckItem>("close-to-tray", prefs.close_to_tray);
    // Attaching must not mark the items by itself: the tests compare `marks` with exact lists, and
    // the failed-save test expects them to be empty.
    settings->attach_items(autostart_item_, close_item_);
    return settings;
  }

  fs::path file(const char* name) const { return root_ / name; }

  // The status file's "at", checked to lie in [lo, now].
  std::int64_t status_at(std::int64_t lo) {
    // The time is taken from the file and fed back into status_bytes, so the byte comparison
    // cannot fail merely because the clock moved on. The bounds below do the real check of the
    // time.
    const auto text = read_file(file("desktop.status.json"));
    // With exceptions switched off, malformed text yields a discarded value, which is reported
    // with the file's contents instead of ending the test in a parse exception.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("at")) {
      ADD_FAILURE() << "status file is not the expected JSON: " << text;
      // No valid time is below zero, so the caller's comparison of the whole file fails as well.
      return -1;
    }
    const auto at = parsed["at"].get<std::int64_t>();
    EXPECT_GE(at, lo);
    EXPECT_LE(at, wall_seconds());
    return at;
  }

  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    for (const auto& line : split_lines(read_file(file("desktop.log")))) {
      // Drops the prefix up to the first "] ", so that messages compare without it: in "[x] saved"
      // the match is at 2 and the text from 4 on is "saved". A line without that mark is kept
      // whole, so an unexpected format shows up in the comparison.
      const auto close = line.find("] ");
      out.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return out;
  }
};

TEST_F(SettingsTest, ReconcileCreatesAMissingRegistration) {
  // Taken before the call, as the lower bound for the status file's time.
  const auto start = wall_seconds();
  auto settings = make(prefs::Prefs{true, true}, /*registered=*/false);
  settings->reconcile();

  EXPECT_EQ(backend_->enables, 1);
  EXPECT_TRUE(backend_->registered);
  EXPECT_EQ(read_file(file("desktop.toml")), four_lines(true, true));
  EXPECT_EQ(read_file(file("desktop.status.json")),
            status_bytes(true, true, "null", status_at(start), "null", true));
  EXPECT_EQ(autostart_item_->marks, std::vector<bool>{true});
  EXPECT_EQ(close_item_->marks, std::vector<bool>{true});
  // Success is silent: the log file is not even created.
  EXPECT_FALSE(fs::exists(file("desktop.log")));
}

TEST_F(SettingsTest, ReconcileLeavesAMatchingRegistrationButWritesBothFiles) {
  const auto start = wall_seconds();
  auto settings = make(prefs::Prefs{false, true}, /*registered=*/false);
  settings->reconcile();

  // Both counters only count calls, so a sum of zero means that neither kind of change was tried.
  EXPECT_EQ(backend_->enables + backend_->disables, 0);
  EXPECT_EQ(read_file(file("desktop.toml")), four_lines(false, true));
  EXPECT_EQ(read_file(file("desktop.status.json")),
            status_bytes(false, true, "null", status_at(start), "null", true));
}

// The desktop's startup settings switched our entry off since the last start:
// that is the user's latest choice, whatever desktop.toml saved. The entry
// stays as the desktop left it; switching on in the tray rewrites it.
TEST_F(SettingsTest, ReconcileTakesAnEntryTheDesktopSwitchedOffAsOff) {
  // Both saved values must end the same way. The rounds share one directory, so the second also
  // has to replace the files the first left, while its backend counters start from zero.
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved on" : "saved off");
    const auto start = wall_seconds();
    auto settings = make(prefs::Prefs{saved, true}, /*registered=*/true);
    backend_->switched_off = true;
    settings->reconcile();

    EXPECT_EQ(backend_->enables + backend_->disables, 0) << "the entry was touched";
    EXPECT_TRUE(backend_->registered && backend_->switched_off);
    EXPECT_FALSE(settings->autostart());
    EXPECT_EQ(read_file(file("desktop.toml")), four_lines(false, true));
    EXPECT_EQ(read_file(file("desktop.status.json")),
              status_bytes(false, true, "null", status_at(start), "null", true));
    EXPECT_EQ(autostart_item_->marks, std::vector<bool>{false});

    // The entry is still registered at this point, merely switched off, so the request must not be
    // skipped as already fulfilled.
    ASSERT_TRUE(settings->set_autostart(true));
    EXPECT_EQ(backend_->enables, 1);
    EXPECT_FALSE(backend_->switched_off) << "rewritten without the mark";
    EXPECT_TRUE(settings->autostart());
    EXPECT_EQ(read_file(file("desktop.toml")), four_lines(true, true));
    EXPECT_TRUE(autostart_item_->checked);
  }
}

TEST_F(SettingsTest, OnlyCloseToTrayChanges) {
  auto settings = make(prefs::Prefs{true, true}, /*registered=*/true);
  ASSERT_TRUE(settings->set_close_to_tray(false));

  // Changing the other switch must not touch the registration, even to confirm it.
  EXPECT_EQ(backend_->enables + backend_->disables, 0);
  EXPECT_TRUE(settings->autostart());
  EXPECT_FALSE(settings->close_to_tray());
  EXPECT_EQ(read_file(file("desktop.toml")), four_lines(true, false));
  EXPECT_FALSE(close_item_->checked);
  EXPECT_TRUE(autostart_item_->checked);
}

// After a change the system's own answer wins; without an answer, the request does.
TEST_F(SettingsTest, AppliedStateFollowsTheSystem) {
  struct Case {
    const char* name;
    bool opposite;
    // Number of the first state query that fails, counted from 1; 0 leaves them all working. With
    // 2 the query before the change succeeds and the read-back after it fails.
    int fail_read_from;
    bool effective;
  };
  for (const Case c :
       {Case{"reports what was asked", false, 0, true},
        Case{"reports the other state", true, 0, false}, Case{"cannot report", false, 2, true}}) {
    SCOPED_TRACE(c.name);
    const auto start = wall_seconds();
    auto settings = make(prefs::Prefs{false, true}, /*registered=*/false);
    backend_->report_opposite_after_change = c.opposite;
    if (c.fail_read_from != 0) {
      backend_->fail_is_enabled = "读取状态失败";
      backend_->fail_is_enabled_from = c.fail_read_from;
    }

    // The request succeeds in all three cases. A system that reports something else, or cannot
    // report at all, changes which state is recorded, not the result.
    ASSERT_TRUE(settings->set_autostart(true));
    EXPECT_EQ(backend_->enables, 1);
    EXPECT_EQ(settings->autostart(), c.effective);
    EXPECT_EQ(autostart_item_->checked, c.effective);
    EXPECT_EQ(read_file(file("desktop.toml")), four_lines(c.effective, true));
    EXPECT_EQ(read_file(file("desktop.status.json")),
              status_bytes(c.effective, true, "null", status_at(start), "null", true));
  }
}

// A refused login change leaves the file alone; memory, the marks and the
// status file all show what the system really does.
TEST_F(SettingsTest, RefusedLoginChangeShowsTheRealStateAndKeepsTheFile) {
  struct Case {
    const char* name;
    bool flip;           // the refused change still went through
    int fail_read_from;  // 2: the read-back after the failure fails too
    bool reported;       // the launch-at-login switch in effect afterwards
  };
  // Each case asks for autostart on, starting from off. In the last one the entry really did flip
  // to on, but since the read-back fails too, the previous switch, off, is what gets reported.
  for (const Case c : {Case{"state read back", false, 0, false},
                       Case{"changed despite the refusal", true, 0, true},
                       Case{"state unreadable, previous switch", true, 2, false}}) {
    SCOPED_TRACE(c.name);
    // The log carries over from one case to the next, and the check below expects exactly one
    // message.
    fs::remove(file("desktop.log"));
    spit(file("desktop.toml"), four_lines(false, true));
    const auto start = wall_seconds();
    auto settings = make(prefs::Prefs{false, true}, /*registered=*/false);
    backend_->fail_enable = "系统拒绝";
    backend_->flip_despite_failure = c.flip;
    if (c.fail_read_from != 0) {
      backend_->fail_is_enabled = "读取状态失败";
      backend_->fail_is_enabled_from = c.fail_read_from;
    }

    ::testing::internal::CaptureStderr();
    // Asks for both switches at once. The refused login change stops the whole request, so
    // close-to-tray must stay on although nothing was wrong with that half.
    auto applied = settings->apply(true, false, "req-1");
    const auto err = ::testing::internal::GetCapturedStderr();

    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "无法调整开机自启动：系统拒绝");
    EXPECT_EQ(read_file(file("desktop.status.json")),
              status_bytes(c.reported, true, "\"req-1\"", status_at(start),
                           "\"无法调整开机自启动：系统拒绝\"", false));
    EXPECT_EQ(log_messages(), std::vector<std::string>{"无法调整开机自启动：系统拒绝"});
    // stderr carries the bare message, without the prefix that log_messages() strips from the
    // file.
    EXPECT_EQ(err, "无法调整开机自启动：系统拒绝\n");
    EXPECT_EQ(settings->autostart(), c.reported);
    EXPECT_TRUE(settings->close_to_tray());
    EXPECT_EQ(read_file(file("desktop.toml")), four_lines(false, true));
    EXPECT_EQ(autostart_item_->marks, std::vector<bool>{c.reported});
    EXPECT_EQ(close_item_->marks, std::vector<bool>{true});
  }
}

// Start-up with the switch on and a registration that cannot be made: the
// mark shows off, as the system does; desktop.toml keeps the wish for the next
// start, also across a later change of the other switch.
TEST_F(SettingsTest, FailedReconcileShowsTheSystemAndKeepsTheWish) {
  spit(file("desktop.toml"), four_lines(true, true));
  auto settings = make(prefs::Prefs{true, true}, /*registered=*/false);
  backend_->fail_enable = "目录不可写";

  ::testing::internal::CaptureStderr();
  settings->reconcile();
  ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(settings->autostart());
  EXPECT_EQ(autostart_item_->marks, std::vector<bool>{false});
  auto report = nlohmann::json::parse(read_file(file("desktop.status.json")));
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["applied"]["autostart"], false);
  EXPECT_EQ(read_file(file("desktop.toml")), four_lines(true, true));

  ASSERT_TRUE(settings->set_close_to_tray(false));
  // The first value is the wish and not the state in effect: autostart() is false here, yet the
  // save must write true. Writing the effective state would lose the wish before the next start
  // could retry it.
  EXPECT_EQ(read_file(file("desktop.toml")), four_lines(true, false));
  EXPECT_FALSE(settings->autostart());
  // The second entry comes from the close-to-tray change, which marks both items again; autostart
  // is shown as in effect, not as saved.
  EXPECT_EQ(autostart_item_->marks, (std::vector<bool>{false, false}));
  EXPECT_EQ(backend_->enables, 1) << "only the reconcile tried to register";
}

// One switch never fails because of the other: with every backend call
// failing, the tray's close-to-tray switch still changes, and the
// registration is not even asked about.
TEST_F(SettingsTest, CloseToTrayChangesWhileTheRegistrationIsBroken) {
  auto settings = make(prefs::Prefs{false, true}, /*registered=*/false);
  // Planted after make(), so from here on queries, enabling and disabling all fail.
  backend_->fail_is_enabled = backend_->fail_enable = backend_->fail_disable = "坏了";

  ASSERT_TRUE(settings->set_close_to_tray(false));
  EXPECT_FALSE(settings->close_to_tray());
  EXPECT_EQ(read_file(file("desktop.toml")), four_lines(false, false));
  EXPECT_EQ(backend_->queries + backend_->enables + backend_->disables, 0);
  EXPECT_EQ(close_item_->marks, std::vector<bool>{false});

  // The server's request names both switches, so both are applied.
  ::testing::internal::CaptureStderr();
  // Autostart is already off, as asked, but a request naming it still has to query the backend, so
  // it fails. Its close-to-tray half is dropped with it, which is why that switch is still off
  // below.
  EXPECT_FALSE(settings->apply(false, true, "6"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_GT(backend_->queries, 0);
  EXPECT_FALSE(settings->close_to_tray());
}

// A change that cannot be saved leaves memory and the check marks as they
// were and the registration as the system took it; the status file says what
// is in effect.
TEST_F(SettingsTest, FailedSaveKeepsMemoryAndMarksWhileTheRegistrationStaysChanged) {
  struct Case {
    const char* name;
    bool registered;  // before
    bool wanted;
  };
  for (const Case c : {Case{"switching off", true, false}, Case{"switching on", false, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove(file("desktop.log"));
    spit(file("desktop.toml"), four_lines(c.registered, true));
    // A directory on the temporary file's path makes opening it for writing fail with EISDIR.
    // Unlike removed permissions, this also stops a test run as root.
    fs::create_directory(file("desktop.toml.tmp"));
    const auto start = wall_seconds();
    auto settings = make(prefs::Prefs{c.registered, true}, c.registered);

    ::testing::internal::CaptureStderr();
    auto applied = settings->apply(c.wanted, false, std::nullopt);
    ::testing::internal::GetCapturedStderr();

    const std::string error = "无法写入桌面偏好：写入 " + file("desktop.toml.tmp").string() +
                              " 失败：" + std::strerror(EISDIR);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), error);
    EXPECT_EQ(backend_->changes, std::vector<bool>{c.wanted}) << "changed once, not put back";
    EXPECT_EQ(backend_->registered, c.wanted);
    // The status file and memory differ on purpose here: when switching on, the file reports
    // autostart true because the system took the change, while settings->autostart() stays false
    // because the save failed.
    EXPECT_EQ(read_file(file("desktop.status.json")),
              status_bytes(c.wanted, true, "null", status_at(start), nlohmann::json(error).dump(),
                           false));
    EXPECT_EQ(log_messages(), std::vector<std::string>{error});
    EXPECT_EQ(settings->autostart(), c.registered);
    EXPECT_TRUE(settings->close_to_tray());
    EXPECT_EQ(read_file(file("desktop.toml")), four_lines(c.registered, true));
    EXPECT_TRUE(autostart_item_->marks.empty());
    EXPECT_TRUE(close_item_->marks.empty());
    fs::remove(file("desktop.toml.tmp"));
  }
}

TEST_F(SettingsTest, StatusFailureIsLoggedBeforeTheApplyError) {
  // The time of 1 makes this old report recognisable, so any rewrite would show in the comparison
  // at the end.
  const std::string old_status = status_bytes(true, true, "null", 1, "null", true);
  spit(file("desktop.toml"), four_lines(true, true));
  spit(file("desktop.status.json"), old_status);
  fs::create_directory(file("desktop.toml.tmp"));
  fs::create_directory(file("desktop.status.json.tmp"));
  auto settings = make(prefs::Prefs{true, true}, /*registered=*/true);

  ::testing::internal::CaptureStderr();
  auto applied = settings->set_close_to_tray(false);
  const auto err = ::testing::internal::GetCapturedStderr();

  const std::string error = "无法写入桌面偏好：写入 " + file("desktop.toml.tmp").string() +
                            " 失败：" + std::strerror(EISDIR);
  const std::string status_line =
      std::string("写入 desktop.status.json 失败：") + std::strerror(EISDIR);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), error);
  // The order matters: the status file is attempted before the apply error is logged, so its own
  // failure comes first. The caller still receives only the apply error.
  EXPECT_EQ(log_messages(), (std::vector<std::string>{status_line, error}));
  EXPECT_EQ(err, status_line + "\n" + error + "\n");
  EXPECT_EQ(read_file(file("desktop.status.json")), old_status);
  EXPECT_EQ(read_file(file("desktop.toml")), four_lines(true, true));
  EXPECT_TRUE(settings->close_to_tray());
}

TEST_F(SettingsTest, ReadOnlyDataRoot) {
  const auto root = root_ / "data";
  fs::create_directory(root);
  // Has to be written before the root becomes read-only.
  spit(root / "desktop.toml", four_lines(true, true));
  std::string why;
  auto mount = Mount::read_only(root, why);
  // Mounting may not be possible where the tests run; the test is then skipped with the reason
  // instead of failing.
  if (!mount) GTEST_SKIP() << why;
  root_ = root;
  auto settings = make(prefs::Prefs{true, true}, /*registered=*/true);

  ::testing::internal::CaptureStderr();
  auto applied = settings->set_close_to_tray(false);
  const auto err = ::testing::internal::GetCapturedStderr();

  const std::string error = "无法写入桌面偏好：写入 " + (root / "desktop.toml.tmp").string() +
                            " 失败：" + std::strerror(EROFS);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), error);
  // The log file cannot be written either; stderr shows the order.
  EXPECT_EQ(err, std::string("写入 desktop.status.json 失败：") + std::strerror(EROFS) + "\n" +
                     error + "\n");
  EXPECT_FALSE(fs::exists(root / "desktop.status.json"));
  EXPECT_TRUE(settings->close_to_tray());
  EXPECT_EQ(read_file(root / "desktop.toml"), four_lines(true, true));
}

// Disk full: both writes fail half way and neither file in place is touched;
// the status file's temporary is deleted, the preferences' one is kept.
TEST_F(SettingsTest, DiskFullLeavesBothFilesWhole) {
  const auto root = root_ / "data";
  fs::create_directory(root);
  std::string why;
  auto mount = Mount::small_tmpfs(root, 64 * 1024, why);
  if (!mount) GTEST_SKIP() << why;
  const std::string old_status = status_bytes(false, false, "\"3\"", 5, "null", true);
  // Both files must be in place before fill_up() takes the remaining space, or there would be no
  // old contents to protect.
  spit(root / "desktop.toml", four_lines(false, false));
  spit(root / "desktop.status.json", old_status);
  ASSERT_TRUE(fill_up(root));
  root_ = root;
  auto settings = make(prefs::Prefs{false, false}, /*registered=*/false);

  ::testing::internal::CaptureStderr();
  // The registration already matches the wanted off, so the save of desktop.toml is the first step
  // that can fail.
  auto applied = settings->apply(false, true, "9");
  const auto err = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "无法写入桌面偏好：写入 " + (root / "desktop.toml.tmp").string() +
                                 " 失败：" + std::strerror(ENOSPC));
  EXPECT_EQ(err, std::string("写入 desktop.status.json 失败：") + std::strerror(ENOSPC) + "\n" +
                     applied.error() + "\n");
  EXPECT_EQ(read_file(root / "desktop.toml"), four_lines(false, false));
  EXPECT_EQ(read_file(root / "desktop.status.json"), old_status);
  EXPECT_FALSE(fs::exists(root / "desktop.status.json.tmp"));
  EXPECT_TRUE(fs::exists(root / "desktop.toml.tmp"));
}

TEST_F(SettingsTest, StatusFileFailureDoesNotChangeTheResult) {
  // The directory occupies the final path, not the temporary one, so the failure comes when the
  // new file is to be put in place. The temporary must then be cleaned up, as the last check
  // confirms.
  fs::create_directories(file("desktop.status.json") / "occupied");
  auto settings = make(prefs::Prefs{true, true}, /*registered=*/true);

  ::testing::internal::CaptureStderr();
  auto applied = settings->set_autostart(false);
  ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(applied) << applied.error();
  EXPECT_FALSE(settings->autostart());
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{std::string("写入 desktop.status.json 失败：") +
                                     std::strerror(EISDIR)});
  EXPECT_FALSE(fs::exists(file("desktop.status.json.tmp")));
}

TEST_F(SettingsTest, StatusFileForRequestSeven) {
  const auto start = wall_seconds();
  auto settings = make(prefs::Prefs{true, false}, /*registered=*/true);
  ASSERT_TRUE(settings->apply(true, true, "7"));
  const auto text = read_file(file("desktop.status.json"));
  EXPECT_EQ(text, status_bytes(true, true, "\"7\"", status_at(start), "null", true));
  EXPECT_NE(text.back(), '\n');
}

TEST_F(SettingsTest, StatusFileEscapesTheErrorText) {
  const auto start = wall_seconds();
  auto settings = make(prefs::Prefs{false, true}, /*registered=*/false);
  // Holds one of each kind that JSON must escape: quotes, a newline, a tab, a backslash and a
  // control character. The Chinese text must come through unescaped.
  backend_->fail_enable = "策略 \"企业\" 禁止\n第二行\t\\ \x01";

  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(settings->apply(true, true, "a\"b"));
  ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(read_file(file("desktop.status.json")),
            status_bytes(false, true, "\"a\\\"b\"", status_at(start),
                         "\"无法调整开机自启动：策略 \\\"企业\\\" 禁止\\n第二行\\t\\\\ \\u0001\"",
                         false));
}

TEST_F(SettingsTest, IdentifierThatIsNotUtf8IsReplacedNotThrown) {
  const auto start = wall_seconds();
  auto settings = make(prefs::Prefs{true, true}, /*registered=*/true);
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD, the bytes EF BF BD,
  // and the expected identifier ends in two of them. Serialising the raw bytes with the JSON
  // library's default settings would throw.
  ASSERT_TRUE(settings->apply(true, true, std::string("id\xFF\xFE")));
  const auto text = read_file(file("desktop.status.json"));
  EXPECT_TRUE(nlohmann::json::accept(text)) << text;
  EXPECT_EQ(text, status_bytes(true, true, "\"id\xEF\xBF\xBD\xEF\xBF\xBD\"", status_at(start),
                               "null", true));
}

TEST_F(SettingsTest, LaterItemsReplaceEarlierOnesAndMarkFailuresAreIgnored) {
  auto settings = make(prefs::Prefs{true, true}, /*registered=*/true);
  const auto first_autostart = autostart_item_;
  auto second_autostart = std::make_shared<FakeCheckItem>("autostart", true);
  auto second_close = std::make_shared<FakeCheckItem>("close-to-tray", true);
  // The autostart item refuses its mark, and still the close item must be marked and the request
  // succeed.
  second_autostart->fail = true;
  settings->attach_items(second_autostart, second_close);

  ASSERT_TRUE(settings->set_close_to_tray(false));
  EXPECT_TRUE(first_autostart->marks.empty());
  EXPECT_EQ(second_autostart->marks, std::vector<bool>{true});
  EXPECT_EQ(second_close->marks, std::vector<bool>{false});
  EXPECT_FALSE(settings->close_to_tray());
}

// The switches' lock is never held across a backend or menu call: another
// thread can read the switches from inside each of them.
TEST_F(SettingsTest, SwitchesStayReadableDuringBackendAndMenuCalls) {
  auto settings = make(prefs::Prefs{false, true}, /*registered=*/false);
  std::vector<std::string> blocked;
  // Builds a hook that checks, from within a backend or menu call, whether another thread can read
  // both switches. `where` is captured by value because the hook outlives this call.
  const auto probe = [&](const char* where) {
    return [&, where] {
      // Shared with the thread, which may still write to it after the hook has given up waiting.
      auto done = std::make_shared<std::atomic<bool>>(false);
      // Detached, since joining would hang the test if the lock were held. The thread has its own
      // copy of the shared pointer, so Settings outlives the reads.
      std::thread([settings, done] {
        (void)settings->autostart();
        (void)settings->close_to_tray();
        *done = true;
      }).detach();
      // Only a failing run waits this long; normally the loop ends as soon as both reads are done.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!*done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!*done) blocked.push_back(where);
    };
  };
  backend_->on_call = probe("backend");
  autostart_item_->on_set = probe("autostart item");
  close_item_->on_set = probe("close item");

  ASSERT_TRUE(settings->apply(true, false, std::nullopt));
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(blocked.empty()) << blocked.front();
  // One query before the change and one after it, which also proves that the backend hook had
  // calls to run in.
  EXPECT_GE(backend_->queries, 2);
  EXPECT_EQ(autostart_item_->marks, std::vector<bool>{true});
}

}  // namespace
}  // namespace tarnwick::desktop
