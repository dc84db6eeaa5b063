/*
 * Unit tests that follow a child process's output from raw bytes to supervisor state: parsing one
 * event line, applying it to the state, splitting reads into lines and log bytes, and running the
 * whole reader over real pipes. The event tests share a fixture that wires a supervisor to a fake
 * shell and seeds it with recognisable old values, so cleared, changed and untouched fields can be
 * told apart. The splitter tests use a recording sink that notes what had been logged when each
 * line was reported. The reader tests build on the event fixture and compare both the resulting
 * state and the log file. Work posted to the shell's main thread must be drained before a test
 * checks its effects.
 */
#include "supervisor/process/reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "supervisor/process/event_line.h"
#include "supervisor/process/explain.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/line_splitter.h"
#include "supervisor/process/server_log.h"
#include "supervisor/windows/windows.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "unit/child_helpers.h"
#include "unit/supervisor_rig.h"

namespace tarnwick::supervisor {
namespace {

namespace child = tarnwick::testing::child;
using testing::FakeShell;
using testing::TempDir;
using namespace std::string_literals;

// ---------------------------------------------------------------- parsing

TEST(ParseEventLine, Shapes) {
  using Fields = std::map<std::string, std::string>;
  // The rows fix the parser's rules: the prefix is exact, with its case, its plain space and
  // nothing before it, and white space alone after it is no event. Words without '=' are dropped,
  // a field splits at its first '=' and a repeated key keeps its last value, so "kind=a addr=x
  // kind=b" gives kind "b".
  struct Case {
    std::string line;
    std::optional<std::string> kind;  // nothing: not an event
    Fields fields;
  } cases[] = {
      {"tarnwick: listening addr=127.0.0.1:8080", "listening", {{"addr", "127.0.0.1:8080"}}},
      {"tarnwick: listening", "listening", {}},
      {"tarnwick:listening addr=x", std::nullopt, {}},
      {"tarnwick: ", std::nullopt, {}},
      {"tarnwick: \t \u3000", std::nullopt, {}},
      {"tarnwick:", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"Tarnwick: listening", std::nullopt, {}},
      {" tarnwick: listening", std::nullopt, {}},
      {"tarnwick: bind-failed kind=a addr=x kind=b", "bind-failed", {{"kind", "b"}, {"addr", "x"}}},
      {"tarnwick: bootstrap url=http://h/setup?a=1&b==2",
       "bootstrap",
       {{"url", "http://h/setup?a=1&b==2"}}},
      {"tarnwick: x key= =v bare", "x", {{"key", ""}, {"", "v"}}},
      {"tarnwick:   \t listening  addr=1  ", "listening", {{"addr", "1"}}},
      // Unicode white space separates words; other invisible characters do not.
      {"tarnwick: listening\u3000addr=1\u00a0x=2\u2028y=3\u0085z=4",
       "listening",
       {{"addr", "1"}, {"x", "2"}, {"y", "3"}, {"z", "4"}}},
      {"tarnwick: a\u200bb k=v\u200b", "a\u200bb", {{"k", "v\u200b"}}},
      {"tarnwick: listening addr=\uFFFD", "listening", {{"addr", "\uFFFD"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_event_line(c.line);
    // Has to be an ASSERT: once both sides agree, a set `parsed` means that `c.kind` is set too,
    // and the dereference of `c.kind` below relies on that.
    ASSERT_EQ(parsed.has_value(), c.kind.has_value());
    EXPECT_EQ(event_kind(c.line), c.kind) << "the kind alone, found as the parser finds it";
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *c.kind);
    EXPECT_EQ(parsed->fields, c.fields);
  }
}

// ---------------------------------------------------------------- events

class Events : public ::testing::Test {
 protected:
  // Above zero, so that kGeneration - 1 is a valid older generation and does not wrap round in the
  // unsigned type.
  static constexpr std::uint64_t kGeneration = 5;

  // A desktop-apply request as the supervisor hands it on.
  struct Applied {
    bool autostart;
    bool close_to_tray;
    // Keeps a request without an id (nothing) apart from one with "id=" (an empty string).
    std::optional<std::string> id;
    // Taken inside the callback itself, so it tells which thread carried the request out, not
    // which one fed the line.
    bool on_main_thread;
    friend bool operator==(const Applied&, const Applied&) = default;
  };

  // Runs before each test and is called again by the table tests for every row, so it must reset
  // whatever a row can change. The shell and the directory are members and stay the same across
  // these calls.
  void SetUp() override {
    item = *shell->make_item("status", "状态：启动中…", false);
    config::AppConfig config;
    config.data_root = dir.path();
    {
      // The callback below fills this list on whichever thread it is called, so each access takes
      // the lock, this reset included.
      std::lock_guard lock(applied_mutex);
      applied_.clear();
    }
    // A failure stands where the launch would need an executable, so a restart in these tests ends
    // in a failed launch and starts no process.
    auto shown = rig::wire(
        app, config, fail("找不到 tarnwick"), item,
        [this](bool autostart, bool close_to_tray, std::optional<std::string> id) {
          std::lock_guard lock(applied_mutex);
          applied_.push_back({autostart, close_to_tray, std::move(id), shell->is_main_thread()});
        });
    supervisor = shown.supervisor;
    windows = shown.windows;
    // Every value differs from what an event or a reset would leave: a field that an event clears
    // becomes empty, and one it must not touch still reads "old".
    supervisor->locked([](Inner& in) {
      in.generation = kGeneration;
      in.addr = "old:1";
      in.bootstrap_url = "old-bootstrap";
      in.login_url = "old-login";
      in.bind_failure = "old bind failure";
      in.restarts = 3;
    });
  }

  // Takes a snapshot under the supervisor's lock, so the checks run without holding it. Fields
  // that are not copied here keep their defaults in the result; a test that looks at a further
  // field needs it added to this list.
  Inner state() {
    return supervisor->locked([](Inner& in) {
      Inner copy;
      copy.status = in.status;
      copy.addr = in.addr;
      copy.bootstrap_url = in.bootstrap_url;
      copy.login_url = in.login_url;
      copy.bind_failure = in.bind_failure;
      copy.failure = in.failure;
      copy.generation = in.generation;
      copy.restarts = in.restarts;
      return copy;
    });
  }
  // Counts the texts written to the status item so far. Tests compare it with an earlier count
  // rather than with a fixed number, because setting up may write to the item as well.
  std::size_t refreshes() { return shell->item_record("status")->texts.size(); }
  // Returns a copy, so that the caller can compare it after the lock is released.
  std::vector<Applied> applied() {
    std::lock_guard lock(applied_mutex);
    return applied_;
  }

  // From a worker thread, as the reader calls it.
  void feed_event(std::uint64_t generation, const std::string& line) {
    // The join makes capturing by reference sound and ensures that the handler has returned. Only
    // then does the drain run what it posted to the main thread, so callers see the finished
    // effect.
    std::thread([&] { handle_event(supervisor, generation, line); }).join();
    shell->drain();
  }

  // Declared first and so destroyed last: the directory outlives the objects below that were given
  // its path.
  TempDir dir;
  std::shared_ptr<FakeShell> shell = FakeShell::create();
  // The same fake seen through the platform interface. It is initialised from `shell`, so it has
  // to stay declared after it.
  platform::App app = shell;
  platform::MenuItemPtr item;
  Supervisor::Ptr supervisor;
  Windows::Ptr windows;
  std::mutex applied_mutex;
  std::vector<Applied> applied_;
};

TEST_F(Events, EffectsOnTheState) {
  using Check = std::function<void(const Inner&)>;
  // Compares with the values seeded by SetUp. It serves two purposes: the expected result of lines
  // that are no known event, and the check after each line that was fed for an older generation.
  const auto unchanged = [](const Inner& s) {
    EXPECT_EQ(s.addr, "old:1");
    EXPECT_EQ(s.bootstrap_url, "old-bootstrap");
    EXPECT_EQ(s.login_url, "old-login");
    EXPECT_EQ(s.bind_failure, "old bind failure");
    EXPECT_EQ(s.failure, std::nullopt);
  };
  // Builds the expected text with the production function and the same data directory, so the rows
  // check that the event's fields arrive there complete. The starts_with checks in the rows pin
  // the wording separately.
  const auto bind_text = [&](std::map<std::string, std::string> fields) {
    return describe_bind_failure(dir.path(), fields);
  };
  // A row states the whole effect of one line for the current generation. Missing values clear
  // their field: "listening" without an address leaves `addr` empty instead of "old:1". For
  // bind-failed, only the exact kind "permission-denied" gives PrivilegedPort; the other spelling
  // and a missing kind both give PortInUse.
  struct Case {
    std::string line;
    bool refresh;
    Check check;
  } cases[] = {
      {"tarnwick: listening addr=127.0.0.1:8080", true,
       [](const Inner& s) {
         EXPECT_EQ(s.addr, "127.0.0.1:8080");
         EXPECT_EQ(s.bind_failure, std::nullopt);
         EXPECT_EQ(s.bootstrap_url, "old-bootstrap");
       }},
      {"tarnwick: listening", true,
       [](const Inner& s) {
         EXPECT_EQ(s.addr, std::nullopt);
         EXPECT_EQ(s.bind_failure, std::nullopt);
       }},
      {"tarnwick: listening addr=a addr=b", true, [](const Inner& s) { EXPECT_EQ(s.addr, "b"); }},
      {"tarnwick: bootstrap url=http://h/setup?t=x=y", true,
       [](const Inner& s) {
         EXPECT_EQ(s.bootstrap_url, "http://h/setup?t=x=y");
         EXPECT_EQ(s.addr, "old:1");
       }},
      {"tarnwick: bootstrap", true,
       [](const Inner& s) { EXPECT_EQ(s.bootstrap_url, std::nullopt); }},
      {"tarnwick: bootstrap-consumed url=ignored", true,
       [](const Inner& s) { EXPECT_EQ(s.bootstrap_url, std::nullopt); }},
      {"tarnwick: desktop-login url=http://h/login?t=1", true,
       [](const Inner& s) {
         EXPECT_EQ(s.login_url, "http://h/login?t=1");
         EXPECT_EQ(s.bootstrap_url, "old-bootstrap");
       }},
      {"tarnwick: bind-failed addr=127.0.0.1:8080 kind=addr-in-use holder_pid=812 "
       "holder_comm=nginx",
       true,
       [&](const Inner& s) {
         EXPECT_EQ(s.failure, Failure::PortInUse);
         EXPECT_EQ(s.bind_failure, bind_text({{"addr", "127.0.0.1:8080"},
                                              {"kind", "addr-in-use"},
                                              {"holder_pid", "812"},
                                              {"holder_comm", "nginx"}}));
         EXPECT_TRUE(s.bind_failure->starts_with("端口 127.0.0.1:8080 已被占用（nginx，pid 812）"));
         EXPECT_EQ(s.addr, "old:1");
       }},
      {"tarnwick: bind-failed addr=0.0.0.0:80 kind=permission-denied", true,
       [&](const Inner& s) {
         EXPECT_EQ(s.failure, Failure::PrivilegedPort);
         EXPECT_TRUE(s.bind_failure->starts_with("无法监听 0.0.0.0:80（permission-denied）"));
       }},
      {"tarnwick: bind-failed kind=Permission-Denied", true,
       [](const Inner& s) { EXPECT_EQ(s.failure, Failure::PortInUse); }},
      {"tarnwick: bind-failed", true,
       [&](const Inner& s) {
         EXPECT_EQ(s.failure, Failure::PortInUse);
         EXPECT_EQ(s.bind_failure, bind_text({}));
         EXPECT_TRUE(s.bind_failure->starts_with("无法监听 ?（bind-error）"));
       }},
      {"tarnwick: frobnicate addr=x url=y", false, unchanged},
      {"tarnwick:listening addr=x", false, unchanged},
      {"tarnwick: ", false, unchanged},
      {"listening addr=x", false, unchanged},
      {"tarnwick: LISTENING addr=x", false, unchanged},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The row before has changed the state, and `unchanged` only holds on freshly seeded values.
    SetUp();
    // A line from an older child's reader changes nothing at all.
    const std::size_t before = refreshes();
    // Generation 4 against a current 5. It is fed first, while the seeded values are still in
    // place, so any effect of the stale line would show.
    feed_event(kGeneration - 1, c.line);
    unchanged(state());
    EXPECT_EQ(refreshes(), before);

    feed_event(kGeneration, c.line);
    c.check(state());
    EXPECT_EQ(state().generation, kGeneration);
    // Exactly one refresh for a known event, even when it leaves some of the fields as they were,
    // and none for a line that is not one.
    EXPECT_EQ(refreshes(), before + (c.refresh ? 1 : 0));
  }
}

TEST_F(Events, RestartRequestedOnlyForTheCurrentChild) {
  // A stale request must not kill the newer child: the generation stays 5 and the restart count
  // stays at the seeded 3.
  feed_event(kGeneration - 1, "tarnwick: restart-requested");
  EXPECT_EQ(state().generation, kGeneration);
  EXPECT_EQ(state().restarts, 3u);

  // The restart runs on the main thread: kill (generation + 1), budget reset,
  // then the launch, which fails here for want of an executable.
  feed_event(kGeneration, "tarnwick: restart-requested");
  // One snapshot for all the checks, so they describe the same moment. The generation goes from 5
  // to 6, the count from 3 to 0, and the seeded address "old:1" is gone.
  const Inner s = state();
  EXPECT_EQ(s.generation, kGeneration + 1);
  EXPECT_EQ(s.restarts, 0u);
  EXPECT_EQ(s.status, "启动失败");
  EXPECT_EQ(s.addr, std::nullopt);
}

// The reader's refresh for an event and a main-thread refresh for a newer
// state overlap: the tray ends on the state as it is, never on the older one.
TEST_F(Events, TheTrayEndsOnTheCurrentStateWhenTheReadersRefreshOverlapsANewerOne) {
  // The tray must exist before the events arrive, because its tooltip is checked at the end
  // alongside the text of the menu item.
  platform::TraySpec tray;
  tray.id = "tarnwick";
  ASSERT_TRUE(shell->build_tray(std::move(tray)));
  shell->run_sync([&] { windows->ensure_splash(); });

  std::mutex m;
  std::condition_variable cv;
  // All three flags are guarded by `m`. They force the order: the reader starts its write, the
  // main thread shows the newer state, then the reader goes on.
  bool reader_in_tray_write = false, reader_done = false, main_done = false;
  // A tray write on the reader's own thread waits until the main thread has
  // shown the newer state.
  shell->on_item_text = [&](const std::string&) {
    // The main thread must not wait here: `main_done` is set only after its own refresh has
    // returned, so it would hold itself up until the timeout.
    if (shell->is_main_thread()) return;
    std::unique_lock lock(m);
    reader_in_tray_write = true;
    cv.notify_all();
    // Bounded, because the main thread's refresh may itself have to wait for the reader's. The
    // test then goes on after two seconds instead of hanging, and the final state is still
    // checked.
    cv.wait_for(lock, std::chrono::seconds(2), [&] { return main_done; });
  };
  std::thread reader([&] {
    handle_event(supervisor, kGeneration, "tarnwick: listening addr=127.0.0.1:8080");
    std::lock_guard lock(m);
    // Set even when the reader never wrote to the tray on its own thread, so that the wait below
    // ends at once in that case.
    reader_done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    // Either flag will do: the reader is held inside its tray write, or it has finished and left
    // the write to the main thread. Both are valid ways to refresh, and the test does not
    // prescribe one.
    cv.wait_for(lock, std::chrono::seconds(2), [&] { return reader_in_tray_write || reader_done; });
  }
  // The newer state is set and shown in one task on the main thread. The reader's event has
  // supplied the address and this supplies the status, so the final text must contain both.
  shell->run_sync([&] {
    supervisor->set_state(Phase::Running, "运行中", std::nullopt);
    windows->show(supervisor->view());
  });
  {
    std::lock_guard lock(m);
    main_done = true;
    cv.notify_all();
  }
  // The join comes before the drain so that everything the reader posted is already queued when
  // the queue is emptied.
  reader.join();
  shell->drain();
  // The hook holds references to the locals of this test and must be gone before they are.
  shell->on_item_text = nullptr;

  EXPECT_EQ(shell->item_record("status")->text, "状态：运行中 · 127.0.0.1:8080");
  // Looks at the last tooltip, not at the number of them: an older text may appear in between as
  // long as it does not stay.
  EXPECT_EQ(shell->tray_record("tarnwick")->tooltips.back(), "Tarnwick · 运行中 · 127.0.0.1:8080");
  // The splash follows the reader's events as before.
  EXPECT_NE(shell->window_record("splash")->scripts.back().find("\"运行中\""), std::string::npos);
}

TEST_F(Events, DesktopApplyIsHandedOnOnlyWithValidSwitches) {
  struct Case {
    std::string line;
    std::uint64_t generation;
    // Nothing means that the request is dropped as a whole. Both switches must be present and read
    // "true", "1", "false" or "0"; "yes", "True", an empty value or a missing switch each reject
    // it, even when the other switch is valid.
    std::optional<std::pair<bool, bool>> applied;  // (autostart, close_to_tray)
    std::optional<std::string> id;
  } cases[] = {
      {"tarnwick: desktop-apply autostart=true close_to_tray=0 id=r1",
       kGeneration,
       {{true, false}},
       "r1"},
      {"tarnwick: desktop-apply close_to_tray=true autostart=1",
       kGeneration,
       {{true, true}},
       std::nullopt},
      {"tarnwick: desktop-apply autostart=false close_to_tray=false id=x",
       kGeneration,
       {{false, false}},
       "x"},
      {"tarnwick: desktop-apply autostart=1 close_to_tray=1 id=", kGeneration, {{true, true}}, ""},
      // No generation check: an older child's request still counts.
      {"tarnwick: desktop-apply autostart=0 close_to_tray=1 id=old",
       kGeneration - 1,
       {{false, true}},
       "old"},
      {"tarnwick: desktop-apply autostart=yes close_to_tray=true", kGeneration, std::nullopt, {}},
      {"tarnwick: desktop-apply autostart=True close_to_tray=true", kGeneration, std::nullopt, {}},
      {"tarnwick: desktop-apply autostart=true", kGeneration, std::nullopt, {}},
      {"tarnwick: desktop-apply autostart= close_to_tray=1", kGeneration, std::nullopt, {}},
      {"tarnwick: desktop-apply", kGeneration, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Empties the list of applied requests, which would otherwise still hold the one from the row
    // before.
    SetUp();
    const std::size_t before = refreshes();
    feed_event(c.generation, c.line);

    EXPECT_EQ(state().generation, kGeneration);
    EXPECT_EQ(refreshes(), before) << "a desktop-apply is no change of the server's state";
    if (!c.applied) {
      EXPECT_TRUE(applied().empty());
      // Rejected rows end here, as the comparison below reads the expected switches out of
      // `c.applied`.
      continue;
    }
    // Compares the whole list, so a request that is handed on twice fails as well.
    EXPECT_EQ(applied(), (std::vector<Applied>{{c.applied->first, c.applied->second, c.id,
                                                /*on_main_thread=*/true}}));
  }
}

// The reader only posts the request: it is carried out on the main thread,
// once that is free, where every change of the switches runs.
TEST_F(Events, DesktopApplyIsCarriedOutOnTheMainThread) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Occupies the main thread until `release` is set. The task uses the locals above by reference;
  // the drain at the end lets it finish before they go out of scope.
  shell->enqueue([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  });
  // That this join returns at all is part of the test: the main thread is blocked, so a handler
  // that waited for its request to be carried out would never come back.
  std::thread([&] {
    handle_event(supervisor, kGeneration, "tarnwick: desktop-apply autostart=0 close_to_tray=0");
  }).join();
  EXPECT_TRUE(applied().empty()) << "carried out on the reader's thread";
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  shell->drain();
  EXPECT_EQ(applied(), (std::vector<Applied>{{false, false, std::nullopt, true}}));
}

// ---------------------------------------------------------------- line splitting

struct Recorder final : LineSplitter::Sink {
  void log(std::span<const std::string_view> pieces) override {
    // Counts calls, not pieces, which lets the tests tell one write of several pieces from several
    // writes.
    ++writes;
    piece_counts.push_back(pieces.size());
    // Copies the bytes at once, so nothing recorded depends on how long the views stay valid.
    for (auto p : pieces) logged.append(p);
  }
  void line(std::string_view bytes) override {
    lines.emplace_back(bytes);
    // The snapshot is what makes the order testable: it shows which log bytes had gone out before
    // this line was reported.
    logged_at_line.push_back(logged);
  }
  std::string logged;
  std::vector<std::string> lines;
  std::vector<std::string> logged_at_line;  // the log as it was when each line came
  int writes = 0;
  std::vector<std::size_t> piece_counts;
};

// `lines` is what is reported when all lines are asked for, `log` the exact bytes logged. The two
// differ on purpose: line ends become a single line feed in the log, an unfinished last line gains
// one, and lines that carry a one-time link are reported but not logged.
struct SplitCase {
  std::string input;
  std::string log;
  std::vector<std::string> lines;
};

// One carriage return directly before a line feed belongs to the line end, and any other is
// content: "\r\r\n" gives the line "\r" and the log "\r\n", while "end\r" at the end of input
// keeps its "\r". Inputs with NUL bytes use the s suffix, as a plain literal would be cut at the
// first NUL.
const std::vector<SplitCase>& split_cases() {
  static const std::vector<SplitCase> cases = {
      {"a\nb\n", "a\nb\n", {"a", "b"}},
      {"a\r\nb", "a\nb\n", {"a", "b"}},
      {"a\rb\r\n\r\n", "a\rb\n\n", {"a\rb", ""}},
      {"\r", "\r\n", {"\r"}},
      {"end\r", "end\r\n", {"end\r"}},
      {"\r\r\n", "\r\n", {"\r"}},
      {"x\0y\n\0"s, "x\0y\n\0\n"s, {"x\0y"s, "\0"s}},
      {"\xff\xfe bad \xc3\n", "\xff\xfe bad \xc3\n", {"\xff\xfe bad \xc3"}},
      {"\n\n", "\n\n", {"", ""}},
      {"", "", {}},
      {"tarnwick: bootstrap url=s\nafter\n", "after\n", {"tarnwick: bootstrap url=s", "after"}},
      {"tarnwick: desktop-login url=s\r\n", "", {"tarnwick: desktop-login url=s"}},
      {"tarnwick: desktop-login ", "", {"tarnwick: desktop-login "}},
      {"tarnwick: bootstrap \r", "", {"tarnwick: bootstrap \r"}},
      // A link event without a link is still one: the event word decides.
      {"tarnwick: bootstrap\n", "", {"tarnwick: bootstrap"}},
      {"tarnwick: bootstrapped x\n", "tarnwick: bootstrapped x\n", {"tarnwick: bootstrapped x"}},
      {"tarnwick: desktop-login\r\n", "", {"tarnwick: desktop-login"}},
      {"tarnwick: bootstrap\turl=s\n", "", {"tarnwick: bootstrap\turl=s"}},
      {"tarnwick:  \u3000desktop-login\u2003url=s\n",
       "",
       {"tarnwick:  \u3000desktop-login\u2003url=s"}},
      // Half a U+3000 is no white space: the word goes on, and is no link.
      {"tarnwick: bootstrap\xe3\x80url=s\n",
       "tarnwick: bootstrap\xe3\x80url=s\n",
       {"tarnwick: bootstrap\xe3\x80url=s"}},
      {"tarnwick: \r\r\nx\n", "tarnwick: \r\nx\n", {"tarnwick: \r", "x"}},
      {"tarnwick: \r\nx\n", "tarnwick: \nx\n", {"tarnwick: ", "x"}},
      {"tarnwick: \t\r", "tarnwick: \t\r\n", {"tarnwick: \t\r"}},
      {"tarnwick: boot", "tarnwick: boot\n", {"tarnwick: boot"}},
      {"tarnwick: bootstrap-consumed\n",
       "tarnwick: bootstrap-consumed\n",
       {"tarnwick: bootstrap-consumed"}},
      {" tarnwick: bootstrap url=s\n",
       " tarnwick: bootstrap url=s\n",
       {" tarnwick: bootstrap url=s"}},
      {"a\nb\r\nc\ntarnwick: listening addr=1\nd\ntarnwick: desktop-login url=z\ne\r\nf\ng\rh\ni\n",
       "a\nb\nc\ntarnwick: listening addr=1\nd\ne\nf\ng\rh\ni\n",
       {"a", "b", "c", "tarnwick: listening addr=1", "d", "tarnwick: desktop-login url=z", "e", "f",
        "g\rh", "i"}},
      {"x\ntarnwick:y\ntarnwick: \ntarnwick: bootstrap u\n",
       "x\ntarnwick:y\ntarnwick: \n",
       {"x", "tarnwick:y", "tarnwick: ", "tarnwick: bootstrap u"}},
      {"one\ntarnwick: bootstrap url=s\ntwo\ntarnwick: desktop-login url=t",
       "one\ntwo\n",
       {"one", "tarnwick: bootstrap url=s", "two", "tarnwick: desktop-login url=t"}},
  };
  return cases;
}

// Feeds `input` in pieces that end at the offsets in `cuts`, which must ascend and lie within the
// input. For "a\nb\n" and cuts {1, 3} the pieces are "a", "\nb" and "\n".
Recorder split(const std::string& input, const std::vector<std::size_t>& cuts,
               LineSplitter::Report report) {
  Recorder recorder;
  LineSplitter splitter(recorder, report);
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    // Copied so that no feed can peek at bytes beyond its chunk.
    const std::string chunk = input.substr(at, cut - at);
    splitter.feed(chunk);
    at = cut;
  }
  // The rest after the last cut; without cuts this is the whole input, and for an empty input an
  // empty feed, which must produce nothing.
  splitter.feed(input.substr(at));
  // Ends a line that has no line feed. Without it "a\r\nb" would never report "b" or get the
  // closing line feed in the log.
  splitter.finish();
  return recorder;
}

TEST(LineSplitter, SameLinesAndLogWhereverTheReadsEnd) {
  for (const auto& c : split_cases()) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    // Begins with the empty set, a single read of everything. An input of 4 bytes then adds {1},
    // {2}, {3} and {1, 2, 3}. The loops start at 1 and stay below the size, so an empty input adds
    // no offset.
    std::vector<std::vector<std::size_t>> cut_sets = {{}};
    for (std::size_t k = 1; k < c.input.size(); ++k) cut_sets.push_back({k});
    std::vector<std::size_t> every;
    for (std::size_t k = 1; k < c.input.size(); ++k) every.push_back(k);
    cut_sets.push_back(every);
    std::vector<std::string> event_lines;
    // The prefix alone makes a line count here, not a successful parse: "tarnwick: " without any
    // word is reported as an event line too, though the parser finds no event in it.
    for (const auto& line : c.lines)
      if (line.starts_with("tarnwick: ")) event_lines.push_back(line);
    // Fed a byte at a time, each line is reported once the log holds exactly
    // the lines up to it; cut anywhere else, the log then holds those and
    // perhaps more of the same read.
    const Recorder all_bytewise = split(c.input, every, LineSplitter::Report::AllLines);
    const Recorder events_bytewise = split(c.input, every, LineSplitter::Report::EventLines);
    // A lambda without a result, as ASSERT_EQ needs. A differing count leaves only this lambda,
    // before the loop could index past the shorter list.
    const auto reported_after_own_bytes = [&](const Recorder& r, const Recorder& bytewise) {
      ASSERT_EQ(r.logged_at_line.size(), bytewise.logged_at_line.size());
      for (std::size_t i = 0; i < r.logged_at_line.size(); ++i) {
        EXPECT_TRUE(r.logged_at_line[i].starts_with(bytewise.logged_at_line[i])) << i;
        // Whatever the cuts, the log at any moment is a beginning of the final log: nothing is
        // written early, out of order or taken back.
        EXPECT_TRUE(c.log.starts_with(r.logged_at_line[i])) << i;
      }
    };
    for (const auto& cuts : cut_sets) {
      SCOPED_TRACE(::testing::PrintToString(cuts));
      const Recorder all = split(c.input, cuts, LineSplitter::Report::AllLines);
      EXPECT_EQ(all.logged, c.log);
      EXPECT_EQ(all.lines, c.lines);
      reported_after_own_bytes(all, all_bytewise);
      // Reporting only event lines takes the bulk path for the others.
      const Recorder events = split(c.input, cuts, LineSplitter::Report::EventLines);
      EXPECT_EQ(events.logged, c.log);
      EXPECT_EQ(events.lines, event_lines);
      reported_after_own_bytes(events, events_bytewise);
    }
  }
}

// A read's log bytes go out in one write, and only then are the lines it
// ended handed on, in order, each after its own log bytes and before any
// byte of a later read.
TEST(LineSplitter, AReadIsWrittenOnceAndThenItsLinesAreReported) {
  const std::string input =
      "a\ntarnwick: listening addr=1\r\nb\ntarnwick: bootstrap url=s\nc\n"
      "tarnwick: desktop-login url=t";
  // The log after the first read. The bootstrap line is left out, and so is the unfinished
  // desktop-login line at the end, which is already known to be a link.
  const std::string read = "a\ntarnwick: listening addr=1\nb\nc\n";
  for (const auto report : {LineSplitter::Report::EventLines, LineSplitter::Report::AllLines}) {
    SCOPED_TRACE(report == LineSplitter::Report::AllLines ? "all lines" : "event lines");
    Recorder r;
    LineSplitter splitter(r, report);
    splitter.feed(input);
    EXPECT_EQ(r.writes, 1);
    EXPECT_EQ(r.logged, read);
    // With all lines: a, listening, b, bootstrap and c. With event lines only: listening and
    // bootstrap. The open desktop-login line is in neither count.
    const std::size_t lines = report == LineSplitter::Report::AllLines ? 5 : 2;
    // Every line sees the log of the complete read, even the first one, whose own bytes are just
    // "a\n".
    EXPECT_EQ(r.logged_at_line, std::vector<std::string>(lines, read));
    // The link line the read left open ends in the next read, whose log
    // bytes go first again.
    splitter.feed("x\nend\n");
    EXPECT_EQ(r.writes, 2);
    EXPECT_EQ(r.logged, read + "end\n");
    // The first line reported from the second read, made of "url=t" from the first read and "x"
    // from this one. Its "x" must not reach the log either, which the check above confirms.
    EXPECT_EQ(r.lines[lines], "tarnwick: desktop-login url=tx");
    EXPECT_EQ(r.logged_at_line.back(), read + "end\n");
  }
}

TEST(LineSplitter, WritesEachReadOnceAndHoldsNothingBack) {
  Recorder r;
  LineSplitter splitter(r, LineSplitter::Report::EventLines);
  splitter.feed("one\ntwo\nthree\npartial");
  EXPECT_EQ(r.writes, 1);
  EXPECT_EQ(r.piece_counts.back(), 1u) << "contiguous lines should make one piece";
  EXPECT_EQ(r.logged, "one\ntwo\nthree\npartial") << "an unfinished line streams at once";
  EXPECT_TRUE(r.lines.empty());

  // Event lines, a link among them, do not part the read's write.
  splitter.feed(" more\nx\ntarnwick: bootstrap url=s\ny\ntarnwick: progress 1\nz\n");
  EXPECT_EQ(r.writes, 2);
  // The pieces are " more\nx\n" and "y\ntarnwick: progress 1\nz\n". The progress line is an event
  // without a link, so it stays inside its piece.
  EXPECT_EQ(r.piece_counts.back(), 2u) << "one piece on either side of the link left out";
  EXPECT_EQ(r.logged, "one\ntwo\nthree\npartial more\nx\ny\ntarnwick: progress 1\nz\n");
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{"tarnwick: bootstrap url=s", "tarnwick: progress 1"}));

  // Bytes that may still start a one-time link wait for the bytes that decide.
  const std::size_t logged = r.logged.size();
  // "des" may still grow into "desktop-login", so these bytes are held back and the log does not
  // grow.
  splitter.feed("tarnwick: des");
  EXPECT_EQ(r.logged.size(), logged);
  // "desk" is still a beginning of "desktop-login"; it is the line feed that settles it. The held
  // bytes then go out together with the new ones, and nothing of the line is lost.
  splitter.feed("k\n");
  EXPECT_TRUE(r.logged.ends_with("z\ntarnwick: desk\n"));
  EXPECT_EQ(r.lines.back(), "tarnwick: desk");
  splitter.finish();
}

TEST(LineSplitter, ALongLineStreamsAndKeepsOnlyItsStartForEvents) {
  Recorder r;
  LineSplitter splitter(r);
  // Thirty chunks make one line of 300000 bytes without a line feed.
  const std::string chunk(10000, 'a');
  std::size_t total = 0;
  for (int k = 0; k < 30; ++k) {
    splitter.feed(chunk);
    total += chunk.size();
    // The log has to keep pace with every single feed: a splitter that waited for the end of the
    // line would fail at the first chunk.
    EXPECT_EQ(r.logged.size(), total);
  }
  splitter.feed("\r\nnext\n");
  // Seven bytes are fed and six are logged: the carriage return goes, while the line feed and
  // "next\n" stay.
  EXPECT_EQ(r.logged.size(), total + 6);
  ASSERT_EQ(r.lines.size(), 2u);
  // The reported line is cut to its first kEventBytes bytes although the log has received all of
  // it. The bound is what keeps the memory for one line small.
  EXPECT_EQ(r.lines[0].size(), LineSplitter::kEventBytes);
  EXPECT_EQ(r.lines[0].find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(r.lines[1], "next");
}

// ---------------------------------------------------------------- reader thread

class Reader : public Events {
 protected:
  // Far above what any of these tests writes: the log never rotates.
  static constexpr std::uint64_t kNoRotation = 1ull << 40;

  // Runs the reader over a standard output whose other end `write` fills,
  // and a standard error that `write_err` fills when given.
  void read_through_pipe(const std::function<void(int)>& write,
                         const std::filesystem::path& log_path,
                         const std::function<void(int)>& write_err = nullptr,
                         std::uint64_t log_limit = kNoRotation) {
    // Without `write_err` both ends stay -1, and the reader is given a descriptor that stands for
    // no standard error.
    int out[2], err[2] = {-1, -1};
    // The ASSERTs return from this function, so they come before any thread is started; a thread
    // still joinable at that point would end the program.
    ASSERT_EQ(::pipe(out), 0);
    if (write_err) {
      ASSERT_EQ(::pipe(err), 0);
    }
    // The writer needs a thread of its own, since a pipe holds only a limited amount and the
    // reader runs on the calling thread. Closing the write end is what signals the end of the
    // stream; without it the reader would go on waiting.
    std::thread writer([&, w = out[1]] {
      write(w);
      ::close(w);
    });
    // Started even when there is nothing to write, so that the join below needs no condition.
    std::thread err_writer([&, w = err[1]] {
      if (!write_err) return;
      write_err(w);
      ::close(w);
    });
    ServerLog log(log_path, log_limit);
    (void)log.begin_launch();
    // Passes the read ends on as owned descriptors, so they are not closed here. The call returns
    // once the streams have ended.
    run_reader(log, supervisor, kGeneration,
               ServerOutput{platform::UniqueFd(out[0]), platform::UniqueFd(err[0])});
    writer.join();
    err_writer.join();
    // The reader's events may have posted work to the main thread, which has to be done before the
    // caller looks at the state.
    shell->drain();
  }
  std::filesystem::path log() const { return dir.path() / "tarnwick.log"; }
};

// A write may take only part of the data, so it repeats with the rest. On an error it stops
// without a word, and the shortfall then shows in the caller's checks.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

TEST_F(Reader, GoesOnPastInvalidUtf8) {
  read_through_pipe(
      [](int fd) {
        write_all(fd, "\xff bad \xc3\n");
        write_all(fd, "tarnwick: listening addr=127.0.0.1:9\n");
        // The same bad byte is treated in two ways: raw output goes to the log byte for byte,
        // while an event's text is made valid UTF-8, with the byte \xff read as U+FFFD.
        write_all(fd, "tarnwick: bootstrap url=http://x/\xff\n");
        write_all(fd, "last line without a newline");
      },
      log());
  EXPECT_EQ(state().addr, "127.0.0.1:9");
  EXPECT_EQ(state().bootstrap_url, "http://x/\uFFFD");
  // The link line is missing, the invalid bytes are unchanged, and the last line has gained the
  // line feed it came without.
  EXPECT_EQ(child::read_file(log()),
            "\xff bad \xc3\ntarnwick: listening addr=127.0.0.1:9\nlast line without a newline\n");
}

TEST_F(Reader, AppendsAndStillHandlesEventsWithoutALog) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the reader opens it.
  std::ofstream(log()) << "earlier\n";
  read_through_pipe([](int fd) { write_all(fd, "now\n"); }, log());
  EXPECT_EQ(child::read_file(log()), "earlier\nnow\n");

  // A directory at the log's path cannot be opened as a file for writing, whatever rights the test
  // runs with. Events must still take effect.
  const auto unopenable = dir.path() / "a-directory";
  std::filesystem::create_directory(unopenable);
  read_through_pipe([](int fd) { write_all(fd, "tarnwick: listening addr=1.2.3.4:5\n"); },
                    unopenable);
  EXPECT_EQ(state().addr, "1.2.3.4:5");
}

// Standard error reaches the log through the reader too: each stream's lines
// whole and in their order, its link lines kept out, and none of its lines
// taken for an event.
TEST_F(Reader, StandardErrorReachesTheLogWithoutItsLinksOrEvents) {
  std::string out, err;
  for (int i = 0; i < 2000; ++i) {
    out += "out " + std::to_string(i) + "\n";
    err += "err " + std::to_string(i) + "\n";
    if (i % 100 == 0)
      err += "tarnwick: bootstrap url=http://h/setup?token=secret" + std::to_string(i) + "\n";
  }
  // Two traps on standard error: a valid listening event, which must be logged but not obeyed, and
  // a last line that is not ended.
  err += "tarnwick: listening addr=10.9.9.9:1\nerr without a line feed";
  // Both in pieces that end inside lines, at the same time, so that reads of
  // the two streams alternate.
  const auto in_pieces = [](const std::string& bytes) {
    // The returned writer refers to `bytes` and does not copy it, so it must be given strings that
    // live until the reading is done.
    return [&bytes](int fd) {
      // 997 is no multiple of the line lengths used here, so the pieces end at ever different
      // places inside lines. The pause gives the other stream a chance to get in between.
      for (std::size_t at = 0; at < bytes.size(); at += 997) {
        write_all(fd, std::string_view(bytes).substr(at, 997));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
  };
  // Another address than the one on standard error, so the state tells which stream's event was
  // taken.
  out += "tarnwick: listening addr=10.0.0.1:2\n";
  read_through_pipe(in_pieces(out), log(), in_pieces(err));
  EXPECT_EQ(state().addr, "10.0.0.1:2") << "only standard output carries events";
  EXPECT_EQ(state().bootstrap_url, "old-bootstrap");

  const std::string logged = child::read_file(log());
  EXPECT_EQ(logged.find("secret"), std::string::npos) << "a one-time link reached the log";
  std::string outs, errs;
  std::istringstream lines(logged);
  // Sorts the mixed log back into its two streams by how each line begins. A line broken up by the
  // other stream would begin wrongly or differ in the comparisons below.
  for (std::string line; std::getline(lines, line);) {
    (line.starts_with("out ") || line.starts_with("tarnwick: listening addr=10.0.0.1") ? outs
                                                                                       : errs) +=
        line + "\n";
  }
  EXPECT_EQ(outs, out);
  std::string expected_err;
  std::istringstream err_lines(err);
  // Rebuilds standard error as it should be logged: without the bootstrap lines, and with a line
  // feed after the last line, which getline returns even though it was not ended.
  for (std::string line; std::getline(err_lines, line);)
    if (!line.starts_with("tarnwick: bootstrap")) expected_err += line + "\n";
  EXPECT_EQ(errs, expected_err);
}

// Through many rotations of a small log, on both streams: neither file ever
// gets a one-time link, and both keep whole lines.
TEST_F(Reader, NoOneTimeLinkReachesTheLogOrItsCopy) {
  std::string out, err;
  for (int i = 0; i < 3000; ++i) {
    out += "out line " + std::to_string(i) + "\n";
    err += "err line " + std::to_string(i) + "\n";
    // Puts links at many places, so that some fall close to a rotation. The last one is at 2996,
    // which is 7 times 428.
    if (i % 7 == 0) {
      out += "tarnwick: bootstrap url=http://h/setup?token=secret-out-" + std::to_string(i) + "\n";
      err +=
          "tarnwick: desktop-login url=http://h/login?token=secret-err-" + std::to_string(i) + "\n";
    }
  }
  // The ordinary lines of both streams come to about 80 KB, so a limit of 4096 bytes makes the log
  // rotate many times.
  read_through_pipe([&](int fd) { write_all(fd, out); }, log(), [&](int fd) { write_all(fd, err); },
                    /*log_limit=*/4096);
  const std::string current = child::read_file(log());
  const std::string older = child::read_file(ServerLog::older_copy_of(log()));
  EXPECT_EQ(current.find("secret"), std::string::npos);
  EXPECT_EQ(older.find("secret"), std::string::npos);
  EXPECT_LE(current.size(), 4096u);
  EXPECT_LE(older.size(), 4096u);
  // Whole lines of either stream, the newest of one of them last.
  EXPECT_TRUE(current.ends_with("out line 2999\n") || current.ends_with("err line 2999\n"));
  // The older copy comes first, as its lines were written earlier.
  std::istringstream kept(older + current);
  for (std::string line; std::getline(kept, line);) {
    // Fails on empty lines, on fragments and on any event line, so it also covers links that the
    // search for "secret" might miss.
    ASSERT_TRUE(line.starts_with("out line ") || line.starts_with("err line ")) << line;
  }
  // The state holds the last link of standard output, so the links were read to the end although
  // none was logged.
  EXPECT_EQ(state().bootstrap_url, "http://h/setup?token=secret-out-2996") << "links still count";
  EXPECT_EQ(state().login_url, "old-login") << "standard error carries no events";
}

// Every Unicode White_Space character, alone and in runs, before the event word
// and between it and "url=": the parser reads a link event, and the log gets
// none of those lines. Characters that only look blank separate nothing.
TEST_F(Reader, LinkLinesStayOutOfTheLogWhateverWhiteSpaceTheyUse) {
  const std::vector<std::string> white = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
      "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
      "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  std::string all_of_them;
  for (const auto& w : white) all_of_them += w;
  std::vector<std::string> gaps;
  for (const auto& w : white) {
    if (w == "\n") continue;  // it ends the line
    gaps.push_back(w);
    // A run with a plain space at its end also covers the change from one kind of white space to
    // another.
    gaps.push_back(w + w + " ");
  }
  std::string every_but_lf;
  // Dropping single bytes is sound here: in UTF-8 a line feed byte never occurs inside a longer
  // character.
  for (char c : all_of_them)
    if (c != '\n') every_but_lf += c;
  gaps.push_back(every_but_lf);

  std::vector<std::string> link_lines;
  int n = 0;
  for (const auto& gap : gaps) {
    for (const std::string kind : {"bootstrap", "desktop-login"}) {
      // The number goes up once for each gap and kind, and the three lines below share it.
      // Desktop-login comes second, so the final value of `n` belongs to a login link, which the
      // last check relies on.
      const std::string url = "url=http://127.0.0.1:1/s?t=" + std::to_string(++n);
      link_lines.push_back("tarnwick: " + gap + kind + " " + url);
      link_lines.push_back("tarnwick: " + kind + gap + url);
      // The gap also follows the address here, so white space at the end must not become part of
      // the value.
      link_lines.push_back("tarnwick:" + std::string(" ") + gap + kind + gap + url + gap);
    }
  }
  // Logged: no event word that is a link kind, or no event at all.
  const std::vector<std::string> ordinary = {
      "tarnwick: bootstrap\u200burl=x",  // zero-width space is not white space
      "tarnwick: \ufeffbootstrap url=x",
      "tarnwick: bootstrap\u180eurl=x",  // no longer White_Space
      "tarnwick:\tbootstrap url=x",      // the prefix ends in a plain space
      "tarnwick: bootstrap-consumed",    "tarnwick: listening addr=127.0.0.1:1",
  };

  std::string stream, expected_log;
  // An ordinary marker follows each link line, so a splitter that drops too much or too little is
  // seen at that very line. The line ends alternate between "\n" and "\r\n".
  for (std::size_t k = 0; k < link_lines.size(); ++k) {
    SCOPED_TRACE(::testing::PrintToString(link_lines[k]));
    const auto parsed = parse_event_line(link_lines[k]);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->kind == "bootstrap" || parsed->kind == "desktop-login");
    EXPECT_TRUE(parsed->field("url").has_value());
    stream += link_lines[k] + (k % 2 ? "\r\n" : "\n");
    const std::string marker = "ordinary " + std::to_string(k);
    stream += marker + "\n";
    expected_log += marker + "\n";
  }
  for (const auto& line : ordinary) {
    const auto parsed = parse_event_line(line);
    // Either outcome is fine for these lines, no event at all or an event of another kind, as long
    // as the kind is not that of a link.
    EXPECT_FALSE(parsed && (parsed->kind == "bootstrap" || parsed->kind == "desktop-login"))
        << line;
    stream += line + "\n";
    expected_log += line + "\n";
  }

  // Written in small pieces, so many lines are decided across reads.
  read_through_pipe(
      [&](int fd) {
        // Seven bytes are fewer than the ten of "tarnwick: ", so the prefix of every event line is
        // spread over at least two writes.
        for (std::size_t at = 0; at < stream.size(); at += 7)
          write_all(fd, std::string_view(stream).substr(at, 7));
      },
      log());
  EXPECT_EQ(child::read_file(log()), expected_log);
  EXPECT_EQ(state().login_url, "http://127.0.0.1:1/s?t=" + std::to_string(n))
      << "the links themselves were read";
}

TEST(LineSplitter, AKindBeyondTheEventBytesIsNoEventAndIsLogged) {
  // The parser sees only the first kEventBytes of a line, here white space
  // alone: no event, so no link, and the line is ordinary output.
  const std::string line =
      "tarnwick: " + std::string(LineSplitter::kEventBytes, ' ') + "bootstrap url=s";
  ASSERT_FALSE(parse_event_line(line.substr(0, LineSplitter::kEventBytes)));
  // Zero stands for no cut. The others end a read among the leading bytes or within "url=s", three
  // bytes before the end of the line.
  for (std::size_t cut : {std::size_t{0}, std::size_t{4096}, line.size() - 3}) {
    SCOPED_TRACE(cut);
    // The braces make a list with the single element `cut`, not a list of `cut` elements.
    const Recorder r = split(line + "\n", cut ? std::vector{cut} : std::vector<std::size_t>{},
                             LineSplitter::Report::AllLines);
    EXPECT_EQ(r.logged, line + "\n");
  }
}

// The second number in statm is the resident set in pages, hence the multiplication by the page
// size. An unreadable file gives 0.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(Reader, AnEndlessLineKeepsMemoryBounded) {
  if (!std::filesystem::exists("/proc/self/statm")) GTEST_SKIP() << "no /proc/self/statm";
  // 200 MiB in one line, sent as 200 blocks of 1 MiB: far more than the allowed growth, so a
  // reader that kept the line could not pass.
  constexpr std::size_t kTotal = 200u << 20;
  const std::string block(1u << 20, 'x');
  struct Case {
    std::string start;
    bool logged;
  } cases[] = {{"", true}, {"tarnwick: desktop-login url=", false}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    // The reader appends, and the sizes checked below are exact, so each case needs a log of its
    // own.
    std::filesystem::remove(log());
    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{0};
    // Measured anew for each case, so memory that the process already holds is not counted as
    // growth.
    const std::size_t baseline = resident_bytes();
    std::thread sampler([&] {
      while (!done) {
        // Only this thread writes `peak`, so reading and storing it in two steps loses no value.
        peak = std::max(peak.load(), resident_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    read_through_pipe(
        [&](int fd) {
          write_all(fd, c.start);
          for (std::size_t sent = 0; sent < kTotal; sent += block.size()) write_all(fd, block);
          // The first line feed ends the long line. The event after it shows that the reader finds
          // the next line again, also when the long one was a link and left out of the log.
          write_all(fd, "\ntarnwick: listening addr=10.0.0.1:1");
        },
        log());
    // Must come before the join, as the sampler runs until it sees this flag.
    done = true;
    sampler.join();

    // Both are unsigned: if the process has shrunk, the difference would wrap to a huge number, so
    // it counts as 0.
    const std::size_t growth = peak > baseline ? peak - baseline : 0;
    EXPECT_LT(growth, 16u << 20) << "resident memory grew by " << growth << " bytes";
    EXPECT_EQ(state().addr, "10.0.0.1:1") << "the line after the long one was lost";
    // The overload with an error code does not throw when the log is missing; the size comparisons
    // below report it instead.
    std::error_code ec;
    const auto size = std::filesystem::file_size(log(), ec);
    if (c.logged) {
      // 200 MiB of 'x', the line feed that ends them, and the last line with the line feed that it
      // gained.
      ASSERT_EQ(size, kTotal + 1 + std::string("tarnwick: listening addr=10.0.0.1:1\n").size());
      std::ifstream in(log(), std::ios::binary);
      std::string buffer(block.size(), '\0');
      // Compared block by block, which keeps the test from loading the whole file. After 200
      // rounds of 1 MiB `seen` reaches kTotal.
      for (std::size_t seen = 0; seen < kTotal; seen += buffer.size()) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        ASSERT_EQ(buffer, block) << "at byte " << seen;
      }
    } else {
      // Nothing of the long link line is logged, not even its line end: the file holds the event
      // after it and no more.
      EXPECT_EQ(size, std::string("tarnwick: listening addr=10.0.0.1:1\n").size());
      // The link itself is still handled, from the beginning of the line that was kept, so its
      // value starts with the first block.
      EXPECT_TRUE(state().login_url->starts_with("xxxx"));
    }
  }
}

}  // namespace
}  // namespace tarnwick::supervisor
