// What a second launch (or anything else of this user) writes to the
// single-instance socket. The pure frame reading: a decoded frame is exactly
// what encoding its launch gives. The running primary: the input, sent in
// pieces over a real connection, reaches the handler exactly when the frame
// reading accepts it, with the same arguments and directory; the primary goes
// on serving (a valid launch sent after every input arrives).
//
// Input: byte 0 picks the size of the pieces the bytes are sent in; the rest
// is what the peer sends.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault.h"
#include "single_instance/single_instance.h"
#include "single_instance/wire.h"
#include "support/temp_dir.h"

namespace {

namespace platform = tarnwick::platform;
namespace wire = tarnwick::single_instance::wire;
using tarnwick::single_instance::SecondLaunch;

bool same(const SecondLaunch& a, const SecondLaunch& b) {
  return a.args == b.args && a.cwd == b.cwd && a.activation == b.activation;
}

// What the primary should take from these bytes: the frame they begin with.
std::optional<SecondLaunch> expected_launch(std::string_view bytes) {
  if (bytes.size() < wire::kHeaderSize) return std::nullopt;
  const auto len = wire::payload_size(bytes.substr(0, wire::kHeaderSize));
  if (!len || bytes.size() < wire::kHeaderSize + *len) return std::nullopt;
  const std::string_view frame = bytes.substr(0, wire::kHeaderSize + *len);
  const auto kind = wire::frame_kind(frame);
  auto launch = wire::decode(frame.substr(wire::kHeaderSize), kind);
  if (!launch) return std::nullopt;
  for (const auto& arg : launch->args) {
    if (arg.find('\0') != std::string::npos) fault("an argument holds a NUL");
  }
  const auto again = wire::encode(*launch, kind);
  if (!again || *again != frame) fault("a decoded frame does not encode back to itself");
  return launch;
}

struct Primary {
  Primary() {
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    auto acquired =
        tarnwick::single_instance::SingleInstance::acquire("dev.tarnwick.fuzz", {"first"}, "/");
    if (acquired.outcome != tarnwick::single_instance::SingleInstance::Outcome::Primary)
      fault("not the primary");
    instance = std::move(acquired.primary);
    auto listening = instance->listen([this](SecondLaunch launch) {
      std::lock_guard lock(mutex);
      taken.push_back(std::move(launch));
      cv.notify_all();
    });
    if (!listening) fault("cannot listen");
  }

  std::optional<SecondLaunch> next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, limit, [&] { return !taken.empty(); })) return std::nullopt;
    SecondLaunch launch = std::move(taken.front());
    taken.pop_front();
    return launch;
  }

  tarnwick::testing::TempDir runtime;
  std::unique_ptr<tarnwick::single_instance::SingleInstance> instance;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<SecondLaunch> taken;
};

// Connects, sends `bytes` in pieces of `piece`, ends its side and reads until
// the primary closes. A signal (libFuzzer's timer) may interrupt any call
// here; giving up then would close the connection before the primary's
// answer, and the primary rightly drops a launch it could not acknowledge.
void send_to(const Primary& primary, std::string_view bytes, std::size_t piece) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& path = primary.instance->socket_path();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fault("no socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    ::close(fd);
    fd = -1;
    // An interrupted connect may still arrive; the primary sees it end empty.
    if (err != EINTR) fault("cannot connect to the primary");
  }
  if (fd < 0) fault("cannot connect to the primary");
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::string_view part = bytes.substr(at, piece);
    const ssize_t n = ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The primary may close as soon as it has a whole frame or a bad header.
    if (n < 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buf[64];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;  // closed, reset, or no answer within the receive time-out
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::size_t kPieces[] = {1, 3, 8, 9, 100, 1 << 16};
  const std::size_t piece = kPieces[data[0] % std::size(kPieces)];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto want = expected_launch(bytes);

  static Primary primary;
  send_to(primary, bytes, piece);
  // Handled in order on one thread: anything the input produced comes first.
  static const SecondLaunch marker{{"--hidden", "marker"}, "/marker"};
  send_to(primary, *wire::encode(marker), 1 << 16);

  const auto first = primary.next(std::chrono::seconds(5));
  if (!first) fault("the primary stopped serving");
  if (want) {
    if (!same(*first, *want)) fault("the handler got another launch than the frame holds");
    const auto second = primary.next(std::chrono::seconds(5));
    if (!second || !same(*second, marker)) fault("the launch after a valid frame was lost");
  } else if (!same(*first, marker)) {
    fault("bytes that are no frame reached the handler");
  }
  return 0;
}
