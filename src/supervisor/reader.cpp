#include "supervisor/reader.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "desktop/settings.h"
#include "platform/text.h"
#include "supervisor/explain.h"
#include "supervisor/splash.h"
#include "supervisor/thread.h"

namespace tarnwick::supervisor {

namespace {

constexpr std::string_view kEventPrefix = "tarnwick: ";
// Lines that carry one-time links; they never reach the log.
constexpr std::string_view kSecretPrefixes[] = {"tarnwick: bootstrap ", "tarnwick: desktop-login "};

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = platform::next_code_point(s, i);
    if (is_white_space(c)) {
      if (word_start != std::string_view::npos)
        words.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

std::optional<std::string> field(const EventLine& e, const std::string& key) {
  auto it = e.fields.find(key);
  if (it == e.fields.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> parse_switch(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  if (*value == "true" || *value == "1") return true;
  if (*value == "false" || *value == "0") return false;
  return std::nullopt;
}

void handle_desktop_apply(const platform::App& app, const Supervisor::Ptr& supervisor,
                          const EventLine& event) {
  const auto autostart = parse_switch(field(event, "autostart"));
  const auto close_to_tray = parse_switch(field(event, "close_to_tray"));
  if (!autostart || !close_to_tray) return;
  supervisor->dispatch(
      app, [autostart = *autostart, close_to_tray = *close_to_tray, id = field(event, "id")](
               const platform::App& a, const Supervisor::Ptr&) {
        if (auto settings = a->state<desktop::Settings>()) {
          (void)settings->apply(autostart, close_to_tray, id);
        }
      });
}

}  // namespace

std::optional<EventLine> parse_event_line(std::string_view line) {
  if (!line.starts_with(kEventPrefix)) return std::nullopt;
  const auto words = split_white_space(line.substr(kEventPrefix.size()));
  if (words.empty()) return std::nullopt;
  EventLine event;
  event.kind = std::string(words.front());
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string_view word = words[k];
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    event.fields.insert_or_assign(std::string(word.substr(0, eq)),
                                  std::string(word.substr(eq + 1)));
  }
  return event;
}

void handle_event(const platform::App& app, const Supervisor::Ptr& supervisor,
                  std::uint64_t generation, std::string_view line) {
  auto parsed = parse_event_line(line);
  if (!parsed) return;
  const EventLine& event = *parsed;
  const std::string& kind = event.kind;

  if (kind == "desktop-apply") return handle_desktop_apply(app, supervisor, event);

  if (kind == "restart-requested") {
    supervisor->locked([&](Inner& in) {
      if (in.generation != generation) return;
      // Still under the lock: from this (non-main) thread the post only queues.
      supervisor->restart_from_event(app, generation);
    });
    return;
  }

  const bool known = kind == "listening" || kind == "bootstrap" || kind == "bootstrap-consumed" ||
                     kind == "desktop-login" || kind == "bind-failed";
  if (!known) return;

  std::optional<std::string> bind_text;
  if (kind == "bind-failed")
    bind_text = describe_bind_failure(supervisor->config().data_root, event.fields);

  const bool applied = supervisor->locked([&](Inner& in) {
    if (in.generation != generation) return false;
    if (kind == "listening") {
      in.addr = field(event, "addr");
      in.bind_failure.reset();
    } else if (kind == "bootstrap") {
      in.bootstrap_url = field(event, "url");
    } else if (kind == "bootstrap-consumed") {
      in.bootstrap_url.reset();
    } else if (kind == "desktop-login") {
      in.login_url = field(event, "url");
    } else {
      in.bind_failure = std::move(bind_text);
      in.failure = field(event, "kind") == "permission-denied" ? Failure::PrivilegedPort
                                                               : Failure::PortInUse;
    }
    return true;
  });
  if (applied) update_ui(app, supervisor);
}

// ---------------------------------------------------------------- line splitting

LineSplitter::LineSplitter(Sink& sink, Report report) : sink_(sink), report_(report) {
  held_.reserve(64);
}

bool LineSplitter::reported(std::string_view content) const {
  return report_ == Report::AllLines || content.starts_with(kEventPrefix);
}

void LineSplitter::reset_line() {
  head_.clear();
  line_length_ = 0;
  mode_ = Mode::Pending;
  pending_cr_ = false;
}

void LineSplitter::emit(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!pieces_.empty()) {
    auto& last = pieces_.back();
    if (last.data() + last.size() == bytes.data()) {
      last = std::string_view(last.data(), last.size() + bytes.size());
      return;
    }
  }
  pieces_.push_back(bytes);
}

namespace {

enum class Decision { Undecided, Copy, Secret };

// From the first bytes of a line: may it go to the log? Undecided while they
// still could be the start of a one-time link.
Decision decide(std::string_view head, bool line_ended) {
  // Most lines are settled by their first byte.
  if (head.empty() || head.front() != 't')
    return line_ended || !head.empty() ? Decision::Copy : Decision::Undecided;
  for (auto prefix : kSecretPrefixes)
    if (head.starts_with(prefix)) return Decision::Secret;
  if (!line_ended)
    for (auto prefix : kSecretPrefixes)
      if (head.size() < prefix.size() && prefix.starts_with(head)) return Decision::Undecided;
  return Decision::Copy;
}

// The last `c` in [data, data + n), or nullptr.
const char* find_last(const char* data, std::size_t n, char c) {
#if defined(__GLIBC__)
  return static_cast<const char*>(::memrchr(data, c, n));
#else
  while (n > 0)
    if (data[--n] == c) return data + n;
  return nullptr;
#endif
}

constexpr std::string_view kCarriageReturn = "\r";
constexpr std::string_view kLineFeed = "\n";

}  // namespace

// Adds bytes to a line that began in an earlier feed, or that does not end in
// this one. `newline` points at the "\n" that ends the line, if it does.
void LineSplitter::continue_line(std::string_view segment, const char* newline) {
  const bool ends = newline != nullptr;
  const std::size_t before = line_length_;
  if (head_.size() < kEventBytes) head_.append(segment.substr(0, kEventBytes - head_.size()));
  line_length_ += segment.size();

  if (mode_ == Mode::Pending) {
    switch (decide(head_, ends)) {
      case Decision::Undecided:
        return;  // ends is false here: the bytes wait in head_
      case Decision::Secret:
        mode_ = Mode::Secret;
        break;
      case Decision::Copy:
        mode_ = Mode::Copy;
        // Held bytes are fewer than 24, all in head_, and never hold a "\r".
        // Only the first line of a feed can have any, so held_ is set once per feed.
        if (before > 0) {
          held_.assign(head_, 0, before);
          emit(held_);
        }
        break;
    }
  }

  if (mode_ == Mode::Copy) {
    if (pending_cr_) {
      pending_cr_ = false;
      // A "\r" right before the "\n" is dropped; anywhere else it is content.
      if (!(ends && segment.empty())) emit(kCarriageReturn);
    }
    std::string_view out = segment;
    if (!out.empty() && out.back() == '\r') {
      out.remove_suffix(1);
      if (!ends) pending_cr_ = true;
    }
    emit(out);
    if (ends) emit(std::string_view(newline, 1));
  }

  if (ends) {
    std::string_view content = head_;
    if (line_length_ == head_.size() && content.ends_with('\r')) content.remove_suffix(1);
    if (reported(content)) {
      finished_.assign(content);
      lines_.push_back(finished_);
    }
    reset_line();
  }
}

// The length of the run of complete lines from `pos` (which starts a line)
// that need no look one by one: none begins with "tarnwick: " (an event or a
// one-time link) and none holds a "\r" (which may have to be dropped).
std::size_t LineSplitter::ordinary_run(const char* data, std::size_t pos, std::size_t size) {
  constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  if (!scanned_) {
    scanned_ = true;
    const char* last = find_last(data, size, '\n');
    last_newline_ = last ? static_cast<std::size_t>(last - data) + 1 : 0;
    next_event_ = next_cr_ = kUnknown;
  }
  const std::size_t limit = last_newline_;
  if (pos >= limit) return 0;

  if (next_cr_ == kUnknown || next_cr_ < pos) {
    const void* cr = std::memchr(data + pos, '\r', limit - pos);
    next_cr_ = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : limit;
  }
  if (next_event_ == kUnknown || next_event_ < pos) {
    if (std::string_view(data + pos, size - pos).starts_with(kEventPrefix)) {
      next_event_ = pos;
    } else {
      static constexpr std::string_view kNeedle = "\ntarnwick: ";
      const void* hit = ::memmem(data + pos, limit - pos, kNeedle.data(), kNeedle.size());
      next_event_ =
          hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) + 1 : limit;
    }
  }
  std::size_t stop = next_event_;
  if (next_cr_ < stop) {
    const char* start = find_last(data + pos, next_cr_ - pos, '\n');
    stop = start ? static_cast<std::size_t>(start - data) + 1 : pos;
  }
  return stop - pos;
}

void LineSplitter::feed(std::string_view chunk) {
  const char* const data = chunk.data();
  const std::size_t size = chunk.size();
  scanned_ = false;
  std::size_t pos = 0;
  while (pos < size) {
    if (report_ == Report::EventLines && line_length_ == 0) {
      if (const std::size_t run = ordinary_run(data, pos, size)) {
        emit(std::string_view(data + pos, run));
        pos += run;
        continue;
      }
    }
    const void* found = std::memchr(data + pos, '\n', size - pos);
    const char* newline = static_cast<const char*>(found);
    const std::size_t end = newline ? static_cast<std::size_t>(newline - data) : size;
    const std::string_view segment(data + pos, end - pos);

    if (newline && line_length_ == 0) {
      // The common case: a whole line inside this chunk.
      std::string_view content = segment;
      if (content.ends_with('\r')) content.remove_suffix(1);
      if (decide(content, true) == Decision::Copy) {
        emit(content);
        emit(std::string_view(newline, 1));
      }
      if (reported(content)) lines_.push_back(content.substr(0, kEventBytes));
    } else {
      continue_line(segment, newline);
    }
    pos = end + (newline ? 1 : 0);
  }
  flush();
}

void LineSplitter::finish() {
  if (line_length_ > 0) {
    if (mode_ == Mode::Pending) {
      mode_ = decide(head_, true) == Decision::Secret ? Mode::Secret : Mode::Copy;
      if (mode_ == Mode::Copy) emit(head_);
    } else if (mode_ == Mode::Copy && pending_cr_) {
      emit(kCarriageReturn);
    }
    if (mode_ == Mode::Copy) emit(kLineFeed);
    // Without a "\n" nothing is stripped: a last "\r" stays part of the line.
    if (reported(head_)) {
      finished_.assign(head_);
      lines_.push_back(finished_);
    }
  }
  flush();
  reset_line();
}

void LineSplitter::flush() {
  if (!pieces_.empty()) sink_.log(pieces_);
  for (auto line : lines_) sink_.line(line);
  pieces_.clear();
  lines_.clear();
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
    if (platform::is_valid_utf8(bytes)) {
      handle_event(app_, supervisor_, generation_, bytes);
    } else {
      handle_event(app_, supervisor_, generation_, platform::lossy_utf8(bytes));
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
                platform::UniqueFd stdout_fd) {
  // Without a log nothing is copied; the events still count.
  platform::UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  ReaderSink sink(app, supervisor, generation, std::move(log));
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
}

void spawn_reader(const platform::App& app, const std::filesystem::path& log_path,
                  const Supervisor::Ptr& supervisor, std::uint64_t generation,
                  platform::UniqueFd stdout_fd) {
  auto fd = std::make_shared<platform::UniqueFd>(std::move(stdout_fd));
  spawn_detached([app, log_path, supervisor, generation, fd] {
    run_reader(app, log_path, supervisor, generation, std::move(*fd));
  });
}

}  // namespace tarnwick::supervisor
