#include "supervisor/process/server_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "supervisor/process/line_splitter.h"
#include "supervisor/process/log_tail.h"

namespace tarnwick::supervisor {

// A position in a list of byte pieces.
struct ServerLog::Cursor {
  std::span<const std::string_view> pieces;
  std::size_t index = 0;
  std::size_t offset = 0;  // within pieces[index]

  void advance(std::uint64_t n) {
    while (n > 0 && index < pieces.size()) {
      const std::size_t left = pieces[index].size() - offset;
      if (n < left) {
        offset += static_cast<std::size_t>(n);
        return;
      }
      n -= left;
      ++index;
      offset = 0;
    }
    while (index < pieces.size() && offset == pieces[index].size()) {
      ++index;
      offset = 0;
    }
  }

  // One past the last "\n" among the next `bytes` bytes, or 0.
  std::uint64_t line_end_within(std::uint64_t bytes) const {
    std::uint64_t seen = 0;
    std::uint64_t end = 0;
    std::size_t off = offset;
    for (std::size_t k = index; k < pieces.size() && seen < bytes; ++k, off = 0) {
      const std::string_view piece = pieces[k].substr(off);
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), bytes - seen));
      if (const char* hit = find_last(piece.data(), n, '\n')) {
        end = seen + static_cast<std::uint64_t>(hit - piece.data()) + 1;
      }
      seen += n;
    }
    return end;
  }
};

namespace {

using platform::UniqueFd;

struct Opened {
  UniqueFd fd;
  std::uint64_t size = 0;
  bool at_line_start = true;
};

// Read and write, so the tail of a launch is read through the same file.
Result<Opened> open_log(const std::filesystem::path& path) {
  auto fd = platform::open_regular(path, O_RDWR | O_APPEND | O_CREAT, 0666);
  if (!fd) return fail(fd.error().text());
  // Only open() had to be kept from blocking; writes to a regular file never wait.
  const int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(platform::OsError(errno).text());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(platform::OsError(errno).text());
  Opened opened{std::move(*fd), static_cast<std::uint64_t>(st.st_size), true};
  if (opened.size > 0) {
    char last = '\n';
    if (read_at(opened.fd.get(), &last, 1, opened.size - 1)) opened.at_line_start = last == '\n';
  }
  return opened;
}

// Cuts the file at `path` to its newest `limit` bytes, from a line start when
// one falls among them. Only files a shell without the cap left behind are
// ever larger; when the cut cannot be written the file goes, so the cap holds.
void keep_newest(const std::filesystem::path& path, std::uint64_t limit) {
  auto fd = platform::open_regular(path, O_RDONLY);
  if (!fd) return;  // nothing there, or nothing of ours
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= limit) return;
  std::string kept(static_cast<std::size_t>(limit), '\0');
  if (read_at(fd->get(), kept.data(), kept.size(),
              static_cast<std::uint64_t>(st.st_size) - limit)) {
    if (const auto newline = kept.find('\n'); newline != std::string::npos) {
      if (newline + 1 < kept.size()) kept.erase(0, newline + 1);
    }
    fd->reset();
    if (platform::replace_file(path, kept)) return;
  }
  ::unlink(path.c_str());
}

}  // namespace

ServerLog::ServerLog(std::filesystem::path path, std::uint64_t file_limit)
    : path_(std::move(path)),
      copy_path_(older_copy_of(path_)),
      limit_(std::max<std::uint64_t>(file_limit, 1)) {}

std::filesystem::path ServerLog::older_copy_of(const std::filesystem::path& path) {
  std::filesystem::path copy = path;
  copy.replace_filename(path.stem().native() + ".1" + path.extension().native());
  return copy;
}

Status ServerLog::open_file() {
  fd_.reset();
  auto opened = open_log(path_);
  if (!opened) return fail(opened.error());
  fd_ = std::move(opened->fd);
  size_ = opened->size;
  at_line_start_ = opened->at_line_start;
  return ok();
}

Status ServerLog::begin_launch() {
  MutexLock lock(mutex_);
  if (auto opened = open_file(); !opened) return opened;
  if (size_ >= limit_) {
    if (auto rotated = rotate(); !rotated) return rotated;
  } else {
    keep_newest(copy_path_, limit_);
  }
  launch_start_ = size_;
  return ok();
}

Status ServerLog::rotate() {
  // The older copy goes first: a rename over it would make some file systems
  // (ext4) write the whole log out before the rename returns.
  ::unlink(copy_path_.c_str());
  // ENOENT: the file was removed under us; a fresh one takes its place.
  if (::rename(path_.c_str(), copy_path_.c_str()) != 0 && errno != ENOENT) {
    // Something that cannot be replaced stands at the copy's name (a
    // directory): the file starts over instead, so the cap still holds.
    const int err = errno;
    if (::ftruncate(fd_.get(), 0) == 0) {
      size_ = 0;
      at_line_start_ = true;
      launch_start_ = 0;
      return ok();
    }
    fd_.reset();
    return fail(platform::OsError(err).text());
  }
  if (size_ > limit_) keep_newest(copy_path_, limit_);
  launch_start_ = 0;  // all of the fresh file is this launch's
  return open_file();
}

std::uint64_t ServerLog::write(Cursor& at, std::uint64_t bytes) {
  std::uint64_t written = 0;
  while (written < bytes && at.index < at.pieces.size()) {
    constexpr int kMaxIov = 64;
    iovec iov[kMaxIov];
    int count = 0;
    std::uint64_t batch = 0;
    std::size_t off = at.offset;
    for (std::size_t k = at.index; k < at.pieces.size() && count < kMaxIov; ++k, off = 0) {
      const std::uint64_t want = bytes - written - batch;
      if (want == 0) break;
      const std::string_view piece = at.pieces[k].substr(off);
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), want));
      if (n == 0) continue;
      iov[count].iov_base = const_cast<char*>(piece.data());
      iov[count].iov_len = n;
      ++count;
      batch += n;
    }
    if (count == 0) break;
    const ssize_t n = ::writev(fd_.get(), iov, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk, an I/O error: the bytes are lost
    const auto done = static_cast<std::uint64_t>(n);
    // The last byte written decides whether the file now ends a line.
    std::size_t k = 0;
    std::uint64_t left = done;
    while (left > iov[k].iov_len) left -= iov[k++].iov_len;
    at_line_start_ = static_cast<const char*>(iov[k].iov_base)[left - 1] == '\n';
    size_ += done;
    written += done;
    at.advance(done);
  }
  return written;
}

void ServerLog::append(std::span<const std::string_view> pieces) {
  MutexLock lock(mutex_);
  if (!fd_) return;
  std::uint64_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  Cursor at{pieces};
  at.advance(0);
  while (fd_ && total > 0) {
    const std::uint64_t room = size_ < limit_ ? limit_ - size_ : 0;
    if (total <= room) {
      (void)write(at, total);
      return;
    }
    // The file ends at the last line end that still fits; a line that could
    // start a fresh file whole does; one longer than a whole file is cut
    // where the file is full.
    std::uint64_t take = at.line_end_within(room);
    if (take == 0 && !(at_line_start_ && size_ > 0)) take = room;
    if (take > 0 && write(at, take) < take) return;  // the rest would be lost as well
    total -= take;
    (void)rotate();
  }
}

std::string ServerLog::launch_tail(std::size_t lines) {
  MutexLock lock(mutex_);
  if (!fd_) return {};
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return {};
  const auto end = static_cast<std::uint64_t>(st.st_size);
  return log_tail_range(fd_.get(), std::min(launch_start_, end), end, lines);
}

}  // namespace tarnwick::supervisor
