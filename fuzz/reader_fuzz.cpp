// The server's standard output, cut into reads anywhere: the line splitter
// must give the same log and lines as a plain model of the rules (a line that
// the event parser reads as a link event never reaches the log, a CR before
// LF goes, lines reported cut to kEventBytes, each once the log holds the
// lines up to it and no byte of a later read, a read's log written at once),
// whatever the read sizes, in both report modes; and no line of the log it
// writes is a link event. Every
// event line it reports is then applied to a supervisor as the reader applies
// it, and the state must show exactly the effect of that line.
//
// Input: byte 0 picks the read sizes, byte 1 how often the rest repeats (so
// lines longer than kEventBytes and logs larger than one input occur), byte 2
// seeds the read sizes and the generation each event is sent for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "desktop/settings.h"
#include "fault.h"
#include "platform/fs.h"
#include "supervisor/process/event_line.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/line_splitter.h"
#include "supervisor/process/reader.h"
#include "supervisor/process/supervisor.h"
#include "supervisor/windows/windows.h"
#include "support/fake_backend.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace {

namespace sv = tarnwick::supervisor;
namespace platform = tarnwick::platform;
using sv::LineSplitter;

constexpr std::string_view kEventPrefix = "tarnwick: ";

// What the reader hands the event parser for a line: its first kEventBytes,
// invalid UTF-8 replaced; whether the parser then reads a one-time link event.
bool parsed_as_link(std::string_view content) {
  const std::string cut(content.substr(0, LineSplitter::kEventBytes));
  const auto event =
      sv::parse_event_line(tarnwick::is_valid_utf8(cut) ? cut : tarnwick::lossy_utf8(cut));
  return event && (event->kind == "bootstrap" || event->kind == "desktop-login");
}

struct Split {
  std::string log;
  std::vector<std::string> lines;
  std::vector<std::size_t> logged_at_line;  // the log's length when each line came
  // The splitter's run only: the read each line came in (the feeds counted
  // from 1, finish() the last), the log's length after each read, and
  // whether a read wrote more than once.
  std::vector<std::size_t> read_of_line;
  std::vector<std::size_t> logged_after_read{0};
  bool split_write = false;
};

// The rules, line by line over the whole stream.
Split model(std::string_view s, bool events_only) {
  Split out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t nl = s.find('\n', pos);
    std::string_view content;
    if (nl == std::string_view::npos) {
      content = s.substr(pos);  // a last line without LF keeps a final CR
      pos = s.size();
    } else {
      content = s.substr(pos, nl - pos);
      if (content.ends_with('\r')) content.remove_suffix(1);
      pos = nl + 1;
    }
    if (!parsed_as_link(content)) {
      out.log += content;
      out.log += '\n';
    }
    if (!events_only || content.starts_with(kEventPrefix)) {
      out.lines.emplace_back(content.substr(0, LineSplitter::kEventBytes));
      out.logged_at_line.push_back(out.log.size());
    }
  }
  return out;
}

struct Recorder final : LineSplitter::Sink {
  void log(std::span<const std::string_view> pieces) override {
    if (std::exchange(wrote, true)) out.split_write = true;
    for (auto p : pieces) out.log += p;
  }
  void line(std::string_view bytes) override {
    out.lines.emplace_back(bytes);
    out.logged_at_line.push_back(out.log.size());
    out.read_of_line.push_back(out.logged_after_read.size());
  }
  // A read (or the end) has been handed over.
  void read_done() {
    out.logged_after_read.push_back(out.log.size());
    wrote = false;
  }
  Split out;
  bool wrote = false;
};

struct Rng {
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

Split run_splitter(std::string_view stream, bool events_only, std::uint32_t seed,
                   unsigned size_bits) {
  Recorder recorder;
  LineSplitter splitter(
      recorder, events_only ? LineSplitter::Report::EventLines : LineSplitter::Report::AllLines);
  Rng rng{seed | 1};
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t want = 1 + rng.next() % (std::size_t{1} << size_bits);
    const std::size_t n = std::min(want, stream.size() - at);
    // A copy, so no read can see bytes past its own end.
    const std::string chunk(stream.substr(at, n));
    splitter.feed(chunk);
    recorder.read_done();
    at += n;
  }
  splitter.finish();
  recorder.read_done();
  return recorder.out;
}

// A supervisor on the fake shell with its settings, as the shell sets them up.
// Rebuilt now and then: the fake shell keeps every text it was given.
struct Rig {
  Rig() {
    item = *shell->make_item("status", "状态：启动中…", false);
    tarnwick::config::AppConfig config;
    config.data_root = dir.path();
    config.start_hidden = true;
    settings = tarnwick::desktop::Settings::create(
        dir.path(), std::make_unique<tarnwick::testing::FakeBackend>(), tarnwick::prefs::Prefs{});
    // As start-up wires the server's desktop-apply request.
    supervisor = sv::Supervisor::create(
        config, tarnwick::fail("找不到 tarnwick"), sv::main_thread_of(app),
        [settings = settings](bool autostart, bool close_to_tray,
                              std::optional<std::string> apply_id) {
          (void)settings->apply(autostart, close_to_tray, std::move(apply_id));
        });
    windows = sv::Windows::create(app, supervisor, item);
    supervisor->report_to(windows);
  }
  ~Rig() { shell->drain(); }

  tarnwick::testing::TempDir dir;
  std::shared_ptr<tarnwick::testing::FakeShell> shell = tarnwick::testing::FakeShell::create();
  platform::App app = shell;
  platform::MenuItemPtr item;
  sv::Supervisor::Ptr supervisor;
  sv::Windows::Ptr windows;
  std::shared_ptr<tarnwick::desktop::Settings> settings;
  bool autostart = true;  // the switches as the settings should hold them
  bool close_to_tray = true;
};

struct Seen {
  std::uint64_t generation;
  std::optional<std::string> addr, bootstrap_url, login_url, bind_failure;
  std::optional<sv::Failure> failure;
};

Seen seen(Rig& rig) {
  return rig.supervisor->locked([](sv::Inner& in) {
    return Seen{in.generation, in.addr,         in.bootstrap_url,
                in.login_url,  in.bind_failure, in.failure};
  });
}

std::optional<std::string> field(const sv::EventLine& e, const char* key) {
  auto it = e.fields.find(key);
  if (it == e.fields.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> switch_value(const std::optional<std::string>& v) {
  if (v == "true" || v == "1") return true;
  if (v == "false" || v == "0") return false;
  return std::nullopt;
}

// A desktop-apply with two valid switches is carried out (the backend never
// fails here) and answered in a status file that is JSON; any other leaves
// the switches as they were.
void check_desktop_apply(Rig& rig, const sv::EventLine& event) {
  const auto autostart = switch_value(field(event, "autostart"));
  const auto close_to_tray = switch_value(field(event, "close_to_tray"));
  bool now_autostart = false, now_close = false;
  rig.shell->run_sync([&] {
    now_autostart = rig.settings->autostart();
    now_close = rig.settings->close_to_tray();
  });
  const auto status_file = rig.dir.path() / tarnwick::desktop::kOutcomeFileName;
  if (!autostart || !close_to_tray) {
    if (now_autostart != rig.autostart || now_close != rig.close_to_tray) {
      fault("a desktop-apply with a bad switch changed the settings");
    }
    return;
  }
  if (now_autostart != *autostart || now_close != *close_to_tray)
    fault("desktop-apply not applied");
  rig.autostart = now_autostart;
  rig.close_to_tray = now_close;
  const auto text = platform::read_file(status_file);
  if (!text) fault("no status file after a desktop-apply");
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json["ok"].is_boolean() || !json["ok"].get<bool>()) {
    fault("the status file is not the JSON of a success");
  }
  const auto id = field(event, "id");
  if (id && json["apply_id"] != *id) fault("apply_id differs");
  if (!id && !json["apply_id"].is_null()) fault("apply_id without an id");
}

// One event line, on a thread that is not the shell's main thread, as the
// reader thread sends it; then the state must show that line's effect only.
void apply_event(Rig& rig, std::string_view raw, bool current) {
  const std::string line =
      tarnwick::is_valid_utf8(raw) ? std::string(raw) : tarnwick::lossy_utf8(raw);
  const auto event = sv::parse_event_line(line);
  if (!event) return;  // "tarnwick: " and white space only
  if (event->kind.empty()) fault("an event without a kind");
  for (const auto& [key, value] : event->fields) {
    if (key.find('=') != std::string::npos) fault("a field name holds '='");
  }

  const Seen before = seen(rig);
  const std::uint64_t generation = current ? before.generation : before.generation - 1;
  sv::handle_event(rig.supervisor, generation, line);
  const std::string& kind = event->kind;

  if (kind == "restart-requested") {
    // Posted to the main thread; once it has run, the current child's
    // request restarted (a new generation, no executable to start).
    rig.shell->drain();
    const Seen after = seen(rig);
    if (current != (after.generation != before.generation)) fault("restart-requested mishandled");
    if (current && after.failure != sv::Failure::MissingExecutable) fault("restart did not start");
    return;
  }
  if (kind == "desktop-apply") {
    rig.shell->drain();
    check_desktop_apply(rig, *event);
  }

  const Seen after = seen(rig);
  const bool applies =
      current && (kind == "listening" || kind == "bootstrap" || kind == "bootstrap-consumed" ||
                  kind == "desktop-login" || kind == "bind-failed");
  if (!applies) {
    if (after.generation != before.generation || after.addr != before.addr ||
        after.bootstrap_url != before.bootstrap_url || after.login_url != before.login_url ||
        after.bind_failure != before.bind_failure || after.failure != before.failure) {
      fault("an event changed the state it was not for");
    }
  } else if (kind == "listening") {
    if (after.addr != field(*event, "addr") || after.bind_failure) fault("listening not applied");
  } else if (kind == "bootstrap") {
    if (after.bootstrap_url != field(*event, "url")) fault("bootstrap not applied");
  } else if (kind == "bootstrap-consumed") {
    if (after.bootstrap_url) fault("bootstrap-consumed not applied");
  } else if (kind == "desktop-login") {
    if (after.login_url != field(*event, "url")) fault("desktop-login not applied");
  } else {
    const auto want = field(*event, "kind") == "permission-denied" ? sv::Failure::PrivilegedPort
                                                                   : sv::Failure::PortInUse;
    if (after.failure != want || !after.bind_failure || after.bind_failure->empty()) {
      fault("bind-failed not applied");
    }
  }
  rig.shell->drain();
}

std::unique_ptr<Rig> rig;
unsigned uses = 0;

}  // namespace

// The rig keeps state from one input to the next on purpose (the fake shell
// records what it was given), so libFuzzer's per-input leak check would take
// every input for a leak and scan the heap each time. Leaks of the reader
// itself are LeakSanitizer's business in the unit tests under ASan.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  static char no_leak_check[] = "-detect_leaks=0";
  args.insert(args.begin() + 1, no_leak_check);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  unsigned size_bits = data[0] % 17;  // reads of 1 .. 64 KiB
  const unsigned repeat = 1 + data[1] % 40;
  const std::uint32_t seed = data[2] * 2654435761u;
  const std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::string stream;
  stream.reserve(body.size() * repeat);
  for (unsigned k = 0; k < repeat; ++k) stream += body;
  // Tiny reads over a long stream take long and find nothing more.
  while (size_bits < 16 && (stream.size() >> size_bits) > 4096) ++size_bits;

  for (bool events_only : {false, true}) {
    const Split want = model(stream, events_only);
    const Split got = run_splitter(stream, events_only, seed, size_bits);
    if (got.log != want.log) fault("log differs from the model");
    if (got.lines != want.lines) fault("lines differ from the model");
    if (got.split_write) fault("a read was written in more than one piece of work");
    for (std::size_t i = 0; i < got.lines.size(); ++i) {
      // `want` has each line once its own bytes are in; the splitter's read
      // then adds the rest of that read, and nothing of the next.
      if (got.logged_at_line[i] < want.logged_at_line[i])
        fault("a line came before its own log bytes");
      if (got.logged_at_line[i] != got.logged_after_read[got.read_of_line[i]])
        fault("a line came before all of its read was written, or after a later read's bytes");
    }
    // The log holds whole lines, each ended by LF; none of them is a link.
    for (std::size_t at = 0; at < got.log.size();) {
      const std::size_t nl = got.log.find('\n', at);
      if (nl == std::string::npos) fault("the log ends inside a line");
      if (parsed_as_link(std::string_view(got.log).substr(at, nl - at)))
        fault("a link event reached the log");
      at = nl + 1;
    }
  }

  const Split events = model(stream, true);
  if (events.lines.empty()) return 0;
  if (!rig || ++uses % 256 == 0) {
    rig.reset();
    rig = std::make_unique<Rig>();
  }
  // The reader's side runs on a thread of its own, never the shell's main thread.
  std::thread([&] {
    Rng rng{seed | 1};
    std::size_t handled = 0;
    for (const auto& line : events.lines) {
      if (++handled > 64) break;  // the same lines again and again add nothing
      apply_event(*rig, line, rng.next() % 4 != 0);
    }
  }).join();
  return 0;
}
