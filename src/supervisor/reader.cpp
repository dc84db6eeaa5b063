#include "supervisor/reader.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "supervisor/child_watch.h"
#include "supervisor/event_line.h"
#include "supervisor/explain.h"
#include "supervisor/inner.h"
#include "supervisor/line_splitter.h"
#include "supervisor/server_log.h"
#include "supervisor/splash.h"
#include "supervisor/thread.h"

namespace tarnwick::supervisor {

// ---------------------------------------------------------------- events

namespace {

std::optional<bool> parse_switch(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  if (*value == "true" || *value == "1") return true;
  if (*value == "false" || *value == "0") return false;
  return std::nullopt;
}

void handle_desktop_apply(const platform::App& app, const Supervisor::Ptr& supervisor,
                          const EventLine& event) {
  const auto autostart = parse_switch(event.field("autostart"));
  const auto close_to_tray = parse_switch(event.field("close_to_tray"));
  if (!autostart || !close_to_tray) return;
  supervisor->dispatch(
      app, [autostart = *autostart, close_to_tray = *close_to_tray, id = event.field("id")](
               const platform::App&, const Supervisor::Ptr& s) {
        s->desktop_apply()(autostart, close_to_tray, id);
      });
}

void handle_restart_request(const platform::App& app, const Supervisor::Ptr& supervisor,
                            std::uint64_t generation) {
  // Posted after the lock is released; the body checks again on the main
  // thread, so a start, kill or exit in between still drops it.
  if (supervisor->locked([generation](const Inner& in) { return is_live(in, generation); }))
    supervisor->restart_from_event(app, generation);
}

bool is_state_event(std::string_view kind) {
  return kind == "listening" || kind == "bootstrap" || kind == "bootstrap-consumed" ||
         kind == "desktop-login" || kind == "bind-failed";
}

// Records what a state event announces; false when the line came from a child
// that is no longer current, or whose exit has been handled.
bool apply_state_event(Supervisor& supervisor, std::uint64_t generation, const EventLine& event) {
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
  // The first health probe follows the announcement, not the next tick.
  if (announced) announced->address_announced();
  return applied;
}

}  // namespace

void handle_event(const platform::App& app, const Supervisor::Ptr& supervisor,
                  std::uint64_t generation, std::string_view line) {
  const auto event = parse_event_line(line);
  if (!event) return;
  if (event->kind == "desktop-apply") return handle_desktop_apply(app, supervisor, *event);
  if (event->kind == "restart-requested")
    return handle_restart_request(app, supervisor, generation);
  if (!is_state_event(event->kind)) return;
  // The refresh reads the state on the main thread, in order with that
  // thread's own refreshes: one made here could write an older state over a
  // newer one the main thread had just shown.
  if (apply_state_event(*supervisor, generation, *event)) supervisor->dispatch(app, update_ui);
}

// ---------------------------------------------------------------- reader thread

namespace {

class ReaderSink final : public LineSplitter::Sink {
 public:
  ReaderSink(const platform::App& app, const Supervisor::Ptr& supervisor, std::uint64_t generation,
             platform::UniqueFd log)
      : app_(app), supervisor_(supervisor), generation_(generation), log_(std::move(log)) {}

  void log(std::span<const std::string_view> pieces) override {
    if (!log_) return;
    // One writev per batch; O_APPEND keeps it whole against the server's own
    // stderr writes to the same file. Write errors are ignored.
    std::size_t k = 0;
    while (k < pieces.size()) {
      iovec iov[64];
      int count = 0;
      for (; k < pieces.size() && count < 64; ++k, ++count) {
        iov[count].iov_base = const_cast<char*>(pieces[k].data());
        iov[count].iov_len = pieces[k].size();
      }
      write_all(iov, count);
    }
  }

  // Only lines with the event prefix come here: handle_event ignores all
  // others, and an invalid byte never turns into ASCII, so checking the raw
  // bytes decides the same as checking the repaired text.
  void line(std::string_view bytes) override {
    if (is_valid_utf8(bytes)) {
      handle_event(app_, supervisor_, generation_, bytes);
    } else {
      handle_event(app_, supervisor_, generation_, lossy_utf8(bytes));
    }
  }

 private:
  void write_all(iovec* iov, int count) {
    while (count > 0) {
      const ssize_t n = ::writev(log_.get(), iov, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      auto left = static_cast<std::size_t>(n);
      while (count > 0 && left >= iov->iov_len) {
        left -= iov->iov_len;
        ++iov;
        --count;
      }
      if (count > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + left;
        iov->iov_len -= left;
      }
    }
  }

  const platform::App& app_;
  const Supervisor::Ptr& supervisor_;
  const std::uint64_t generation_;
  platform::UniqueFd log_;
};

}  // namespace

void run_reader(const platform::App& app, const std::filesystem::path& log_path,
                const Supervisor::Ptr& supervisor, std::uint64_t generation,
                platform::UniqueFd stdout_fd, const std::shared_ptr<ChildWatch>& watch) {
  // Without a log nothing is copied; the events still count.
  auto log = open_server_log(log_path);
  ReaderSink sink(app, supervisor, generation, log ? std::move(*log) : platform::UniqueFd());
  LineSplitter splitter(sink, LineSplitter::Report::EventLines);

#ifdef F_SETPIPE_SZ
  // A larger pipe lets the server write ahead and halves the reads per
  // megabyte; refused above the system's limit, which is fine.
  (void)::fcntl(stdout_fd.get(), F_SETPIPE_SZ, 1 << 20);
#endif
  constexpr std::size_t kBufferSize = 256 * 1024;
  std::vector<char> buffer(kBufferSize);
  while (true) {
    const ssize_t n = ::read(stdout_fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of stream or a read error: the monitor handles the exit
    splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  splitter.finish();
  if (watch) watch->output_ended();
}

void spawn_reader(const platform::App& app, const std::filesystem::path& log_path,
                  const Supervisor::Ptr& supervisor, std::uint64_t generation,
                  platform::UniqueFd stdout_fd, std::shared_ptr<ChildWatch> watch) {
  auto fd = std::make_shared<platform::UniqueFd>(std::move(stdout_fd));
  spawn_detached([app, log_path, supervisor, generation, fd, watch = std::move(watch)] {
    run_reader(app, log_path, supervisor, generation, std::move(*fd), watch);
  });
}

}  // namespace tarnwick::supervisor
