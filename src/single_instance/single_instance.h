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

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/unique_fd.h"
#include "single_instance/wire.h"

namespace tarnwick::single_instance {

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver, Unavailable };
  struct Acquired {
    Outcome outcome = Outcome::Unavailable;
    std::unique_ptr<SingleInstance> primary;  // Primary only
    std::string error;                        // Unavailable only
  };

  // Largest message a second launch may send (the encoded arguments and cwd).
  static constexpr std::size_t kMaxMessage = wire::kMaxPayload;

  // Called once at process start. If another instance of this user runs, hands
  // it `args`, `cwd` and `activation` and returns HandedOver (the caller then
  // exits 0). A launch too large for one message, or holding a NUL, is handed
  // over as `reduced_args` with no working directory instead (and without
  // the activation, when even that is too large): a second shell must never
  // start just because its arguments cannot be carried whole. A primary too
  // old to read the activation is handed the launch without it.
  // Otherwise becomes the primary: the socket is bound, so later launches
  // queue up, but nothing is accepted before listen(). Unavailable with a
  // reason when the facility cannot work at all; the caller then starts as
  // a normal instance. Any thread; reads the environment, and blocks for up
  // to five seconds while a primary that has just started gets ready.
  static Acquired acquire(std::string_view identifier, const std::vector<std::string>& args,
                          const std::string& cwd, const std::vector<std::string>& reduced_args = {},
                          const Activation& activation = {});

  // Starts the listener thread that accepts second launches and calls
  // `handler` on that thread, one at a time. Fails when already listening or
  // when the thread cannot start. REQUIRES: not called concurrently with
  // itself or the destructor. The handler must not destroy this object.
  Status listen(std::function<void(SecondLaunch)> handler);

  // Stops listening (waits for a handler call in progress), removes the
  // socket if it is still the one bound here, then releases the lock.
  // REQUIRES: not on the listener thread, i.e. not from the handler.
  ~SingleInstance();

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Any thread.
  const std::string& socket_path() const { return socket_path_; }

 private:
  SingleInstance(platform::UniqueFd lock, platform::UniqueFd listener, std::string socket_path,
                 dev_t dev, ino_t ino);

  platform::UniqueFd lock_;
  platform::UniqueFd listener_;
  platform::UniqueFd wake_read_;
  platform::UniqueFd wake_write_;
  std::string socket_path_;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  std::thread worker_;
};

}  // namespace tarnwick::single_instance
