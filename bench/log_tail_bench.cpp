// How long the log tail of a failure explanation takes on a 1 GiB log,
// against the same call on a 1 KiB log and against `tail -n 20` on the same
// file. Prints ratios; the files live in /tmp for the run only.
#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "supervisor/process/log_tail.h"
#include "support/temp_dir.h"

// run_tail passes this to posix_spawnp as the child's environment; POSIX leaves declaring it to
// the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBigLog = std::uint64_t{1} << 30;
constexpr std::size_t kSmallLog = 1024;
constexpr std::size_t kLines = 20;

using ScratchDir = tarnwick::testing::TempDir;

// Server-like output: time stamps, levels, colour codes, some Chinese.
std::string sample_lines(std::size_t bytes, std::uint64_t& counter) {
  // The mix of colour escapes, multi-byte text and plain lines gives log_tail varied bytes to
  // handle; the line number modulo the table size picks the entry.
  static const char* const kMessages[] = {
      "\x1b[32mINFO\x1b[0m http: GET /api/health 200 0.4ms",
      "\x1b[33mWARN\x1b[0m store: 慢查询 182ms table=sessions",
      "\x1b[32mINFO\x1b[0m sync: 已同步 42 条记录",
      "DEBUG scheduler: tick queue=3 workers=8",
      "\x1b[31mERROR\x1b[0m http: client closed connection before response",
  };
  std::string out;
  // The loop stops after the line that reaches `bytes`, so the result ends on a whole line and
  // overshoots by less than one. The extra 256 bytes hold that last line without a reallocation.
  out.reserve(bytes + 256);
  while (out.size() < bytes) {
    const std::uint64_t n = counter++;
    // Adding 10 keeps both fields at two digits without padding. For n = 123 the minutes are 10 +
    // 23 = 33, the seconds 10 + 25 = 35, and 123 % 5 = 3 picks the DEBUG message.
    out += "2026-12-30T04:" + std::to_string(10 + n % 50) + ":" + std::to_string(10 + n % 49) +
           "Z #" + std::to_string(n) + " " + kMessages[n % std::size(kMessages)] + "\n";
  }
  return out;
}

// A single write may take fewer bytes than asked, so the pointer and the remainder move on by what
// was accepted. A return of zero or less gives up with false; an empty string succeeds without a
// call.
bool write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// `size` is a lower bound: the file runs on to the end of the line that reaches it. Callers
// therefore read the real size back from the file system.
bool write_log(const fs::path& file, std::uint64_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::uint64_t counter = 0;
  bool ok = true;
  if (size <= (1u << 20)) {
    ok = write_all(fd, sample_lines(static_cast<std::size_t>(size), counter));
  } else {
    // Whole lines, 1 MiB at a time; the numbering runs on so no two blocks are alike.
    std::uint64_t written = 0;
    // Each block overshoots its request a little, so `written` adds the block's true size and the
    // last request shrinks to what is still needed. Memory use stays near 1 MiB whatever the size
    // of the log.
    while (ok && written < size) {
      std::string block = sample_lines(std::min<std::uint64_t>(size - written, 1u << 20), counter);
      ok = write_all(fd, block);
      written += block.size();
    }
  }
  // close stands first in the condition so that the descriptor is released even after a failed
  // write, and an error reported only on closing still counts as failure.
  return ::close(fd) == 0 && ok;
}

// `runs` must be at least 1. With an even count this takes the upper of the two middle values: for
// 500 runs, index 250, the 251st smallest. A few slow outliers do not move it as they would a
// mean.
double median_us(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Runs tail with its output sent to /dev/null and waits for it. True means that it started, exited
// normally and returned 0.
bool run_tail(const fs::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The argument vector takes pointers to mutable characters, hence the local arrays and this copy
  // of the path; they must live until the spawn call returns.
  std::string path = file.string();
  char arg0[] = "tail", arg1[] = "-n", arg2[] = "20";
  char* argv[] = {arg0, arg1, arg2, path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno.
  const int err = posix_spawnp(&pid, "tail", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  struct statvfs fsinfo {};
  // The product is taken in 64 bits, and the check asks for 2 GiB, twice the big log. If statvfs
  // itself fails the check is passed over, and a full disk then shows up as a failed write_log.
  if (::statvfs("/tmp", &fsinfo) == 0 &&
      static_cast<std::uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize < 2 * kBigLog) {
    std::fprintf(stderr, "not enough room in /tmp for a 1 GiB log\n");
    return 1;
  }

  // log_tail is given a directory, not a file, so the two logs need directories of their own and
  // share one file name.
  ScratchDir small_root, big_root;
  const auto gen_start = Clock::now();
  if (!write_log(small_root.path() / "tarnwick.log", kSmallLog) ||
      !write_log(big_root.path() / "tarnwick.log", kBigLog)) {
    std::fprintf(stderr, "could not write the logs in /tmp\n");
    return 1;
  }
  const double gen_s = std::chrono::duration<double>(Clock::now() - gen_start).count();
  const auto big_size = fs::file_size(big_root.path() / "tarnwick.log");
  std::printf("logs: %zu bytes and %llu bytes (written in %.1f s)\n",
              static_cast<std::size_t>(fs::file_size(small_root.path() / "tarnwick.log")),
              static_cast<unsigned long long>(big_size), gen_s);

  // Both logs must give a real tail, or the timing means nothing.
  const std::string small_tail = tarnwick::supervisor::log_tail(small_root.path(), kLines);
  const std::string big_tail = tarnwick::supervisor::log_tail(big_root.path(), kLines);
  if (small_tail.empty() || big_tail.empty()) {
    std::fprintf(stderr, "empty tail\n");
    return 1;
  }
  // The timed runs below ignore run_tail's result, so this untimed one has to show that the
  // command works.
  if (!run_tail(big_root.path() / "tarnwick.log")) {
    std::fprintf(stderr, "tail -n 20 failed\n");
    return 1;
  }

  constexpr int kRuns = 500;
  constexpr int kTailRuns = 100;
  // The summed sizes decide the exit code, which keeps the results of the timed calls in use so
  // the optimiser cannot drop them.
  std::size_t sink = 0;
  const double small_us = median_us(
      kRuns, [&] { sink += tarnwick::supervisor::log_tail(small_root.path(), kLines).size(); });
  const double big_us = median_us(
      kRuns, [&] { sink += tarnwick::supervisor::log_tail(big_root.path(), kLines).size(); });
  const double tail_us = median_us(kTailRuns, [&] { run_tail(big_root.path() / "tarnwick.log"); });

  std::printf("log_tail(20 lines), median of %d runs:\n", kRuns);
  std::printf("  1 KiB log            %10.1f us\n", small_us);
  std::printf("  1 GiB log            %10.1f us\n", big_us);
  std::printf("tail -n 20 on the 1 GiB log, median of %d runs (process start included):\n",
              kTailRuns);
  std::printf("                       %10.1f us\n", tail_us);
  // A ratio near 1 means that the cost does not grow with the log: 30 us against 25 us prints
  // 1.20. In the next ratio a value below 1 means log_tail beat the command.
  std::printf("ratio 1 GiB / 1 KiB            %8.2f\n", big_us / small_us);
  std::printf("ratio log_tail / tail -n 20    %8.3f\n", big_us / tail_us);
  return sink == 0 ? 1 : 0;
}
