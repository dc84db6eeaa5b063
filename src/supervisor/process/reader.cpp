#include "supervisor/process/reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "supervisor/process/child_watch.h"
#include "supervisor/process/event_line.h"
#include "supervisor/process/explain.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/line_splitter.h"
#include "supervisor/process/server_log.h"
#include "supervisor/process/thread.h"

namespace tarnwick::supervisor {

// ---------------------------------------------------------------- events

namespace {

std::optional<bool> parse_switch(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  if (*value == "true" || *value == "1") return true;
  if (*value == "false" || *value == "0") return false;
  return std::nullopt;
}

void handle_desktop_apply(const Supervisor::Ptr& supervisor, const EventLine& event) {
  const auto autostart = parse_switch(event.field("autostart"));
  const auto close_to_tray = parse_switch(event.field("close_to_tray"));
  if (!autostart || !close_to_tray) return;
  supervisor->dispatch([autostart = *autostart, close_to_tray = *close_to_tray,
                        id = event.field("id")](const Supervisor::Ptr& s) {
    s->desktop_apply()(autostart, close_to_tray, id);
  });
}

void handle_restart_request(const Supervisor::Ptr& supervisor, std::uint64_t generation) {
  // Posted after the lock is released; the body checks again on the main
  // thread, so a start, kill or exit in between still drops it.
  if (supervisor->locked([generation](const Inner& in) { return is_live(in, generation); }))
    supervisor->restart_from_event(generation);
}

bool is_state_event(std::string_view kind) {
  return kind == "listening" || kind == "bootstrap" || kind == "bootstrap-consumed" ||
         kind == "desktop-login" || kind == "bind-failed";
}

bool is_handled(std::string_view kind) {
  return is_state_event(kind) || kind == "desktop-apply" || kind == "restart-requested";
}

// What a state event did: whether it counted, and the monitor to wake for
// its first probe when it announced an address.
struct Applied {
  bool applied = false;
  std::shared_ptr<ChildWatch> announced;
};

// Records what a state event announces; not applied when the line came from a
// child that is no longer current, or whose exit has been handled.
Applied apply_state_event(Supervisor& supervisor, std::uint64_t generation,
                          const EventLine& event) {
  const std::string& kind = event.kind;
  std::optional<std::string> bind_text;
  if (kind == "bind-failed")
    bind_text = describe_bind_failure(supervisor.config().data_root, event.fields);

  std::shared_ptr<ChildWatch> announced;
  const bool applied = supervisor.locked([&](Inner& in) {
    if (!is_live(in, generation)) return false;
    if (kind == "listening") {
      in.addr = event.field("addr");
      in.bind_failure.reset();
      if (in.addr) announced = in.watch;
    } else if (kind == "bootstrap") {
      in.bootstrap_url = event.field("url");
    } else if (kind == "bootstrap-consumed") {
      in.bootstrap_url.reset();
    } else if (kind == "desktop-login") {
      in.login_url = event.field("url");
    } else {
      in.bind_failure = std::move(bind_text);
      in.failure =
          event.field("kind") == "permission-denied" ? Failure::PrivilegedPort : Failure::PortInUse;
    }
    return true;
  });
  return {applied, std::move(announced)};
}

}  // namespace

void handle_event(const Supervisor::Ptr& supervisor, std::uint64_t generation,
                  std::string_view line) {
  // Only the kind is looked at in lines no one handles.
  const auto kind = event_kind(line);
  if (!kind || !is_handled(*kind)) return;
  const auto event = parse_event_line(line);
  if (!event) return;
  if (event->kind == "desktop-apply") return handle_desktop_apply(supervisor, *event);
  if (event->kind == "restart-requested") return handle_restart_request(supervisor, generation);
  if (!is_state_event(event->kind)) return;
  const Applied done = apply_state_event(*supervisor, generation, *event);
  // Reported from the main thread with the state as it is there, in order
  // with that thread's own reports; posted before the monitor wakes, so an
  // address is reported before the server it names can be reported running.
  if (done.applied) {
    supervisor->dispatch([](const Supervisor::Ptr& s) {
      report(*s, [](Reporter& r, const ServerView& v) { r.announced(v); });
    });
  }
  // The first health probe follows the announcement, not the next tick.
  if (done.announced) done.announced->address_announced();
}

// ---------------------------------------------------------------- reader thread

namespace {

// Log bytes go to the server log; with `events`, reported lines to
// handle_event (standard error carries none).
class ReaderSink final : public LineSplitter::Sink {
 public:
  ReaderSink(const Supervisor::Ptr& supervisor, std::uint64_t generation, ServerLog& log,
             bool events)
      : supervisor_(supervisor), generation_(generation), log_(log), events_(events) {}

  // The bytes after the last line end wait in `unfinished_` for the rest of
  // their line, so that the other stream's lines never land inside it; a
  // line longer than kUnfinishedLimit goes out as it comes. A reported line
  // ends before a read's last line end, so its bytes never wait here.
  void log(std::span<const std::string_view> pieces) override {
    std::size_t last = pieces.size();
    const char* newline = nullptr;
    while (last > 0 && !newline) {
      const std::string_view piece = pieces[--last];
      newline = find_last(piece.data(), piece.size(), '\n');
    }
    if (!newline) {
      for (const auto& piece : pieces) unfinished_ += piece;
      if (unfinished_.size() > kUnfinishedLimit) write_unfinished();
      return;
    }
    batch_.clear();
    if (!unfinished_.empty()) batch_.push_back(unfinished_);
    batch_.insert(batch_.end(), pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(last));
    const std::string_view cut = pieces[last];
    const auto through = static_cast<std::size_t>(newline - cut.data()) + 1;
    batch_.push_back(cut.substr(0, through));
    log_.append(batch_);
    unfinished_.assign(cut.substr(through));
    for (const auto& piece : pieces.subspan(last + 1)) unfinished_ += piece;
  }

  // Only lines with the event prefix come here: handle_event ignores all
  // others, and an invalid byte never turns into ASCII, so checking the raw
  // bytes decides the same as checking the repaired text.
  void line(std::string_view bytes) override {
    if (!events_) return;
    // The kind of the raw bytes is the kind of the repaired text (a bad byte
    // becomes one U+FFFD, no white space), so lines no one handles need no
    // repair.
    const auto kind = event_kind(bytes);
    if (!kind || !is_handled(*kind)) return;
    if (is_valid_utf8(bytes)) {
      handle_event(supervisor_, generation_, bytes);
    } else {
      handle_event(supervisor_, generation_, lossy_utf8(bytes));
    }
  }

 private:
  static constexpr std::size_t kUnfinishedLimit = LineSplitter::kEventBytes;

  void write_unfinished() {
    const std::string_view bytes(unfinished_);
    log_.append(std::span(&bytes, 1));
    unfinished_.clear();
  }

  const Supervisor::Ptr& supervisor_;
  const std::uint64_t generation_;
  ServerLog& log_;
  const bool events_;
  std::string unfinished_;
  std::vector<std::string_view> batch_;
};

// One output stream and the splitter its bytes go through.
struct Stream {
  platform::UniqueFd fd;
  LineSplitter& lines;
};

// One read into `buffer`; false (the stream finished) at its end or at a
// read error: the monitor handles the exit.
bool read_once(Stream& stream, std::vector<char>& buffer) {
  while (true) {
    const ssize_t n = ::read(stream.fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stream.lines.finish();
      stream.fd.reset();
      return false;
    }
    stream.lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    return true;
  }
}

}  // namespace

void run_reader(ServerLog& log, const Supervisor::Ptr& supervisor, std::uint64_t generation,
                ServerOutput output, const std::shared_ptr<ChildWatch>& watch) {
  ReaderSink out_sink(supervisor, generation, log, true);
  ReaderSink err_sink(supervisor, generation, log, false);
  // Standard error is cut into lines too, so a one-time link stays out of
  // the log whichever stream it comes on.
  LineSplitter out_lines(out_sink, LineSplitter::Report::EventLines);
  LineSplitter err_lines(err_sink, LineSplitter::Report::EventLines);
  Stream streams[] = {{std::move(output.out), out_lines}, {std::move(output.err), err_lines}};

#ifdef F_SETPIPE_SZ
  // A larger pipe lets the server write ahead and halves the reads per
  // megabyte; refused above the system's limit, which is fine.
  for (auto& stream : streams)
    if (stream.fd) (void)::fcntl(stream.fd.get(), F_SETPIPE_SZ, 1 << 20);
#endif
  constexpr std::size_t kBufferSize = 256 * 1024;
  std::vector<char> buffer(kBufferSize);
  while (true) {
    pollfd ready[2];
    nfds_t open = 0;
    for (auto& stream : streams)
      if (stream.fd) ready[open++] = {stream.fd.get(), POLLIN, 0};
    if (open == 0) break;
    // One stream left: a plain blocking read.
    if (open == 1) {
      for (auto& stream : streams)
        if (stream.fd) (void)read_once(stream, buffer);
      continue;
    }
    if (::poll(ready, open, -1) < 0) {
      if (errno == EINTR) continue;
      // Without poll, each stream is read to its end in turn.
      for (auto& stream : streams)
        while (stream.fd && read_once(stream, buffer)) {
        }
      break;
    }
    for (nfds_t i = 0; i < open; ++i) {
      if (ready[i].revents == 0) continue;
      for (auto& stream : streams)
        if (stream.fd.get() == ready[i].fd) (void)read_once(stream, buffer);
    }
  }
  if (watch) watch->output_ended();
}

void spawn_reader(ServerLog& log, const Supervisor::Ptr& supervisor, std::uint64_t generation,
                  ServerOutput output, std::shared_ptr<ChildWatch> watch) {
  auto streams = std::make_shared<ServerOutput>(std::move(output));
  // `log` lives in the supervisor, which the thread holds.
  spawn_detached("server-reader",
                 [&log, supervisor, generation, streams, watch = std::move(watch)] {
                   run_reader(log, supervisor, generation, std::move(*streams), watch);
                 });
}

}  // namespace tarnwick::supervisor
