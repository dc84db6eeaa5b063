// Pushes log lines through the server-output reader and, as the baseline,
// through `cat`, in the same run and on the same bytes, and prints both rates
// and their ratio.
//
//   reader_bench [--megabytes N] [--rounds R] [--dir DIR]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "supervisor/process/reader.h"
#include "supervisor/process/server_log.h"
#include "supervisor/process/supervisor.h"
#include "supervisor/windows/windows.h"
#include "support/fake_shell.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace sv = tarnwick::supervisor;

// About 1 MiB of varied, ordinary log lines.
std::string make_block() {
  std::string block;
  char line[256];
  // The size ends the loop, not the counter, so the block finishes on a whole line and repeating
  // it never splits one.
  for (int i = 0; block.size() < (1u << 20); ++i) {
    // The lines stay far below 256 bytes, so `n` is the length really stored. For i = 100 the line
    // starts "2024-05-17T10:40:40.100Z" and ends "bytes=3700 took=3ms".
    const int n =
        std::snprintf(line, sizeof line,
                      "2024-05-%02dT10:%02d:%02d.%03dZ INFO http: GET /api/items/%d "
                      "status=200 bytes=%d took=%dms\n",
                      1 + i % 28, i % 60, (i * 7) % 60, i % 1000, i, (i * 37) % 10000, i % 97);
    block.append(line, static_cast<size_t>(n));
  }
  return block;
}

// A child that writes `total` bytes of `block` into `fd`, then exits.
pid_t start_writer(int fd, const std::string& block, size_t total) {
  // The child inherits the block through fork, so no time goes into producing the data. The parent
  // returns at once with the child's pid.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  size_t sent = 0;
  while (sent < total) {
    // The last piece may be part of a block: a total of 2.5 blocks is sent as two whole ones and a
    // half.
    const size_t want = std::min(block.size(), total - sent);
    size_t off = 0;
    while (off < want) {
      const ssize_t n = ::write(fd, block.data() + off, want - off);
      // _exit leaves out the parent's exit handlers and does not flush stdio buffers copied by the
      // fork, which would print their text twice.
      if (n <= 0) ::_exit(1);
      off += static_cast<size_t>(n);
    }
    sent += want;
  }
  ::_exit(0);
}

// Reaps the child and tries again when a signal interrupts the wait. The exit status is dropped;
// the callers check the bytes that arrived instead.
void wait_for(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// A missing file reads as empty, which covers a run too short to rotate the log and leave an older
// copy.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

double run_reader_once(const sv::Supervisor::Ptr& supervisor, const std::filesystem::path& log,
                       const std::string& block, size_t total) {
  const auto copy = sv::ServerLog::older_copy_of(log);
  // Both files go first, since the check below joins them and bytes from an earlier round would
  // spoil it.
  std::filesystem::remove(log);
  std::filesystem::remove(copy);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  const auto start = Clock::now();
  // The parent closes its write end straight after the fork. While it stayed open, the reader
  // would never see the end of the stream.
  const pid_t writer = start_writer(fds[1], block, total);
  ::close(fds[1]);
  // The log's own limit: the run rotates as the shell's would.
  sv::ServerLog server_log(log);
  if (!server_log.begin_launch()) std::abort();
  sv::run_reader(server_log, supervisor, 0,
                 sv::ServerOutput{tarnwick::platform::UniqueFd(fds[0]), {}});
  // The wait has to follow the reading: a writer waited for first would block on the full pipe and
  // never exit.
  wait_for(writer);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // What is kept is the stream's newest bytes, at least one whole file of them.
  const std::string kept = read_whole(copy) + read_whole(log);
  const size_t cap = 2 * sv::kLogFileLimit;
  const size_t least = std::min<size_t>(total, sv::kLogFileLimit);
  bool same = kept.size() <= cap && kept.size() >= least && kept.size() <= total;
  // The kept bytes are the last ones of a stream that repeats the block, so the first sits at
  // total - kept. With a block of 10, a total of 50 and 23 kept, that is offset 27, byte 7 of the
  // block. The bounds checked above keep the subtraction from wrapping.
  for (size_t i = 0; same && i < kept.size(); ++i)
    same = kept[i] == block[(total - kept.size() + i) % block.size()];
  if (!same) {
    std::fprintf(stderr, "the log keeps %zu bytes that are not the stream's newest\n", kept.size());
    std::exit(1);
  }
  return seconds;
}

// The time includes starting cat as well as copying, while the reader runs inside this process.
double run_cat_once(const std::filesystem::path& out, const std::string& block, size_t total) {
  std::filesystem::remove(out);
  int fds[2];
  // Close-on-exec matters here: without it cat would keep a write end of its own input pipe and
  // wait for ever. The copies made by dup2 do not carry the flag and survive the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  const auto start = Clock::now();
  const pid_t writer = start_writer(fds[1], block, total);
  const pid_t cat = ::fork();
  if (cat == 0) {
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ::dup2(fds[0], STDIN_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::execlp("cat", "cat", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  wait_for(writer);
  wait_for(cat);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Since wait_for drops the exit status, the size is what shows that cat failed or stopped early.
  if (std::filesystem::file_size(out) != total) {
    std::fprintf(stderr, "cat wrote a different size\n");
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = 256;
  int rounds = 3;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  // Flags are read in pairs. A last flag without a value is ignored, and an unknown one is skipped
  // together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--megabytes")
      megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    else if (flag == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (flag == "--dir")
      dir = argv[i + 1];
  }
  const std::string block = make_block();
  // Whole blocks, so the stream ends with a complete line.
  const size_t total = megabytes * block.size();

  auto shell = tarnwick::testing::FakeShell::create();
  tarnwick::config::AppConfig config;
  config.data_root = dir;
  // run_reader takes a supervisor, so one is built on a fake shell with a callback that does
  // nothing, and the rounds share it.
  auto supervisor =
      sv::Supervisor::create(config, tarnwick::fail("none"), sv::main_thread_of(shell),
                             [](bool, bool, std::optional<std::string>) {});

  const auto reader_log = dir / "reader_bench.reader.log";
  const auto cat_out = dir / "reader_bench.cat.out";
  // The start values lie far above a real run, so the first round replaces them; at least one
  // round is needed for meaningful figures.
  double best_reader = 1e9, best_cat = 1e9;
  // The two take turns, so a change in the machine's load tends to touch both. The fastest round
  // counts because disturbances add time.
  for (int r = 0; r < rounds; ++r) {
    best_cat = std::min(best_cat, run_cat_once(cat_out, block, total));
    best_reader = std::min(best_reader, run_reader_once(supervisor, reader_log, block, total));
  }
  std::filesystem::remove(reader_log);
  std::filesystem::remove(sv::ServerLog::older_copy_of(reader_log));
  std::filesystem::remove(cat_out);

  const double mb = static_cast<double>(total) / (1 << 20);
  std::printf("bytes per run: %zu (%.0f MiB of log lines), best of %d rounds\n", total, mb, rounds);
  std::printf("cat:    %8.3f s  %8.1f MiB/s\n", best_cat, mb / best_cat);
  std::printf("reader: %8.3f s  %8.1f MiB/s\n", best_reader, mb / best_reader);
  // Both move the same bytes, so the ratio of rates is the inverse ratio of times: cat at 1.0 s
  // and the reader at 1.25 s give 0.80.
  std::printf("ratio (reader rate / cat rate): %.2f\n", best_cat / best_reader);
  return 0;
}
