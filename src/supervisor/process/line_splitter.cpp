#include "supervisor/process/line_splitter.h"

#include <cstring>
#include <span>

#include "supervisor/process/event_line.h"

namespace tarnwick::supervisor {
namespace {

enum class Decision { Undecided, Copy, Secret };

// From the first bytes of a line: may it go to the log? Undecided while they
// could still be the start of a link event. `whole`: no more bytes of the line
// will be looked at (it ended, or reached kEventBytes, where events are cut).
Decision decide(LinkLineScan& scan, std::string_view head, bool whole) {
  // Most lines are settled by their first byte.
  if (head.empty()) return whole ? Decision::Copy : Decision::Undecided;
  if (head.front() != 't') return Decision::Copy;
  switch (scan.scan(head, whole || head.size() >= LineSplitter::kEventBytes)) {
    case LinkLineScan::Verdict::Undecided:
      return Decision::Undecided;
    case LinkLineScan::Verdict::Link:
      return Decision::Secret;
    case LinkLineScan::Verdict::Ordinary:
      break;
  }
  return Decision::Copy;
}

constexpr std::string_view kCarriageReturn = "\r";
constexpr std::string_view kLineFeed = "\n";

}  // namespace

const char* find_last(const char* data, std::size_t n, char c) {
#if defined(__GLIBC__)
  return static_cast<const char*>(::memrchr(data, c, n));
#else
  while (n > 0)
    if (data[--n] == c) return data + n;
  return nullptr;
#endif
}

LineSplitter::LineSplitter(Sink& sink, Report report) : sink_(sink), report_(report) {
  held_.reserve(64);
}

bool LineSplitter::reported(std::string_view content) const {
  return report_ == Report::AllLines || content.starts_with(kEventPrefix);
}

void LineSplitter::reset_line() {
  head_.clear();
  scan_ = LinkLineScan();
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

void LineSplitter::report(std::string_view line) { lines_.push_back(line); }

// The common case: a line that begins and ends inside this feed. `segment` is
// the line without its "\n", which `newline` points at.
void LineSplitter::whole_line(std::string_view segment, const char* newline) {
  std::string_view content = segment;
  if (content.ends_with('\r')) content.remove_suffix(1);
  LinkLineScan scan;
  if (decide(scan, content.substr(0, kEventBytes), true) == Decision::Copy) {
    emit(content);
    emit(std::string_view(newline, 1));
  }
  if (reported(content)) report(content.substr(0, kEventBytes));
}

// Adds bytes to a line that began in an earlier feed, or that does not end in
// this one. `newline` points at the "\n" that ends the line, if it does.
void LineSplitter::continue_line(std::string_view segment, const char* newline) {
  const bool ends = newline != nullptr;
  const std::size_t before = line_length_;
  if (head_.size() < kEventBytes) head_.append(segment.substr(0, kEventBytes - head_.size()));
  line_length_ += segment.size();

  if (mode_ == Mode::Pending && !settle_mode(before, ends)) return;
  if (mode_ == Mode::Copy) copy_segment(segment, newline);
  if (ends) end_line();
}

// Decides a pending line from its first bytes, now that `held` of them were
// held back in earlier feeds; false while they still decide nothing.
bool LineSplitter::settle_mode(std::size_t held, bool ends) {
  switch (decide(scan_, head_, ends)) {
    case Decision::Undecided:
      return false;  // ends is false here: the bytes wait in head_
    case Decision::Secret:
      mode_ = Mode::Secret;
      return true;
    case Decision::Copy:
      mode_ = Mode::Copy;
      // Held bytes are all in head_ (a line is decided by kEventBytes at
      // the latest). Only the first line of a feed can have any, so held_ is
      // set once per feed. A last "\r" among them waits, as in copy_segment.
      if (held > 0) {
        std::string_view bytes(head_.data(), held);
        if (bytes.ends_with('\r')) {
          bytes.remove_suffix(1);
          pending_cr_ = true;
        }
        held_.assign(bytes);
        emit(held_);
      }
      return true;
  }
  return true;
}

// Logs the bytes of a copied line; a "\r" at the end of a feed waits for the
// next byte, which decides whether it ends the line or is content.
void LineSplitter::copy_segment(std::string_view segment, const char* newline) {
  const bool ends = newline != nullptr;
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

// Reports a line that spanned feeds, from the start kept in head_.
void LineSplitter::end_line() {
  std::string_view content = head_;
  if (line_length_ == head_.size() && content.ends_with('\r')) content.remove_suffix(1);
  if (reported(content)) {
    finished_.assign(content);
    report(finished_);
  }
  reset_line();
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
      whole_line(segment, newline);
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
      mode_ = decide(scan_, head_, true) == Decision::Secret ? Mode::Secret : Mode::Copy;
      if (mode_ == Mode::Copy) emit(head_);
    } else if (mode_ == Mode::Copy && pending_cr_) {
      emit(kCarriageReturn);
    }
    if (mode_ == Mode::Copy) emit(kLineFeed);
    // Without a "\n" nothing is stripped: a last "\r" stays part of the line.
    if (reported(head_)) {
      finished_.assign(head_);
      report(finished_);
    }
  }
  flush();
  reset_line();
}

void LineSplitter::flush() {
  if (!pieces_.empty()) sink_.log(pieces_);
  for (const auto line : lines_) sink_.line(line);
  pieces_.clear();
  lines_.clear();
}

}  // namespace tarnwick::supervisor
