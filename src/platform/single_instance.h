// One running shell per user: a second launch hands its arguments and working
// directory to the running instance over a Unix socket and then ends.
//
// The socket sits in a per-user directory of mode 0700 (Linux:
// $XDG_RUNTIME_DIR/<identifier>, else /tmp/<identifier>-<uid>; macOS:
// $TMPDIR/<identifier>-<uid>, else /tmp/...). An exclusive lock on a file in
// that directory, held for the primary's lifetime, decides who is primary, so a
// crashed instance's socket is recognised as stale and two simultaneous first
// launches end with one primary.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace tarnwick::platform {

struct SecondLaunch {
  std::vector<std::string> args;  // exact bytes, without NULs
  std::string cwd;
};

// The message format, pure functions so it can be checked on its own.
// A frame is an 8-byte header (magic, payload length) and the payload.
namespace single_instance_wire {
inline constexpr std::size_t kHeaderSize = 8;
// The frame a second launch sends; fails on a NUL inside a field or a
// payload over SingleInstance::kMaxMessage.
Result<std::string> encode(const std::vector<std::string>& args, const std::string& cwd);
// The payload length a header announces; nothing when the magic is wrong or
// the length is 0 or over the limit. `header` holds exactly kHeaderSize bytes.
std::optional<std::size_t> payload_size(std::string_view header);
// The launch a payload carries; nothing when it does not end in NUL.
std::optional<SecondLaunch> decode(std::string_view payload);
}  // namespace single_instance_wire

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver, Unavailable };
  struct Acquired {
    Outcome outcome = Outcome::Unavailable;
    std::unique_ptr<SingleInstance> primary;  // Primary only
    std::string error;                        // Unavailable only
  };

  // Largest message a second launch may send (the encoded arguments and cwd).
  static constexpr std::size_t kMaxMessage = 64 * 1024;

  // Called once at process start. If another instance of this user runs, hands
  // it `args` and `cwd` and returns HandedOver (the caller then exits 0).
  // Otherwise becomes the primary: the socket is bound, so later launches
  // queue up, but nothing is accepted before listen(). Unavailable with a
  // reason when the facility cannot work at all; the caller then starts as
  // a normal instance.
  static Acquired acquire(std::string_view identifier, const std::vector<std::string>& args,
                          const std::string& cwd);

  // Starts the worker thread that accepts second launches and calls `handler`
  // on that thread, one at a time. Fails when already listening or when the
  // thread cannot start. The handler must not destroy this object.
  Status listen(std::function<void(SecondLaunch)> handler);

  // Stops listening, removes the socket if it is still the one bound here,
  // then releases the lock.
  ~SingleInstance();

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::string& socket_path() const { return socket_path_; }

 private:
  SingleInstance(int lock_fd, int listen_fd, std::string socket_path, dev_t dev, ino_t ino);
  void serve(std::function<void(SecondLaunch)> handler);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::string socket_path_;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  std::thread worker_;
};

}  // namespace tarnwick::platform
