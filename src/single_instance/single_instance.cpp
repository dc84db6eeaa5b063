#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "platform/os_error.h"
#include "platform/pipe.h"
#include "single_instance/client.h"
#include "single_instance/deadline.h"
#include "single_instance/runtime_dir.h"
#include "single_instance/server.h"

namespace tarnwick::single_instance {
namespace {

using namespace std::chrono_literals;

// How long a second launch keeps trying: long enough for a primary that has
// just won the lock to bind and start accepting.
constexpr auto kHandOverWindow = 5s;
constexpr auto kRetryPause = 20ms;

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    return fail("单实例套接字路径过长：" + display_path(path));
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Where this user's instances meet: the socket's path and address, and the
// open lock file in the same directory.
struct MeetingPlace {
  std::string socket_path;
  sockaddr_un addr{};
  platform::UniqueFd lock;
};

Result<MeetingPlace> open_meeting_place(std::string_view identifier) {
  const std::string dir = runtime_dir(identifier);
  MeetingPlace place;
  place.socket_path = join_path(dir, "socket");
  const auto addr = socket_address(place.socket_path);
  if (!addr) return fail(addr.error());
  place.addr = *addr;
  if (auto prepared = prepare_runtime_dir(dir); !prepared) return fail(prepared.error());

  const std::string lock_path = join_path(dir, "lock");
  // Read-only is enough for flock, and still opens when a stingy umask made
  // the file read-only.
  place.lock.reset(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!place.lock)
    return fail(failure_text("打开单实例锁文件", lock_path, platform::OsError(errno).text()));
  return place;
}

}  // namespace

SingleInstance::SingleInstance(platform::UniqueFd lock, platform::UniqueFd listener,
                               std::string socket_path, dev_t dev, ino_t ino)
    : lock_(std::move(lock)),
      listener_(std::move(listener)),
      socket_path_(std::move(socket_path)),
      socket_dev_(dev),
      socket_ino_(ino) {}

SingleInstance::Acquired SingleInstance::acquire(std::string_view identifier,
                                                 const std::vector<std::string>& args,
                                                 const std::string& cwd,
                                                 const std::vector<std::string>& reduced_args,
                                                 const Activation& activation) {
  const auto unavailable = [](std::string why) {
    return Acquired{Outcome::Unavailable, nullptr, std::move(why)};
  };
  if (!valid_identifier(identifier)) {
    return unavailable("单实例标识无效：" + lossy_utf8(identifier));
  }
  // The whole launch if it can be carried, else what the primary acts on.
  const SecondLaunch whole{args, cwd, activation};
  const SecondLaunch reduced{reduced_args, std::string(), activation};
  const auto first_fitting =
      [](std::initializer_list<std::pair<const SecondLaunch*, wire::Kind>> tries) {
        Result<std::string> frame = fail(std::string());
        for (const auto& [launch, kind] : tries) {
          frame = wire::encode(*launch, kind);
          if (frame) break;
        }
        return frame;
      };
  const SecondLaunch bare{reduced_args, std::string(), {}};
  auto frame = first_fitting({{&whole, wire::Kind::WithActivation},
                              {&reduced, wire::Kind::WithActivation},
                              {&bare, wire::Kind::WithActivation}});
  if (!frame) return unavailable(frame.error());
  const auto plain = first_fitting({{&whole, wire::Kind::Plain}, {&reduced, wire::Kind::Plain}});
  auto place = open_meeting_place(identifier);
  if (!place) return unavailable(place.error());

  const auto deadline = Clock::now() + kHandOverWindow;
  for (;;) {
    bool reached = false;
    const auto handed = hand_over(place->addr, *frame, deadline, &reached);
    if (handed) return Acquired{Outcome::HandedOver, nullptr, {}};
    // A primary that closes on the frame without taking it is an older
    // shell that knows only the plain kind.
    if (reached && plain && hand_over(place->addr, *plain, deadline)) {
      return Acquired{Outcome::HandedOver, nullptr, {}};
    }
    auto bound = become_primary(place->lock.get(), place->socket_path, place->addr);
    if (!bound) return unavailable(bound.error());
    if (*bound) {
      std::unique_ptr<SingleInstance> primary(
          new SingleInstance(std::move(place->lock), std::move((*bound)->listener),
                             place->socket_path, (*bound)->dev, (*bound)->ino));
      return Acquired{Outcome::Primary, std::move(primary), {}};
    }
    if (Clock::now() >= deadline) {
      return unavailable("无法把启动参数转交给运行中的实例：" + handed.error());
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

Status SingleInstance::listen(std::function<void(SecondLaunch)> handler) {
  if (worker_.joinable()) return fail("单实例监听已经启动");
  auto wake = platform::make_pipe(/*nonblocking=*/true);
  if (!wake) return fail(failure_text("启动单实例监听", wake.error().text()));
  try {
    worker_ = std::thread(
        [listen_fd = listener_.get(), wake_fd = wake->read.get(), handler = std::move(handler)] {
          serve_second_launches(listen_fd, wake_fd, handler);
        });
  } catch (const std::system_error& e) {
    return fail(failure_text("启动单实例监听", e.what()));
  }
  wake_read_ = std::move(wake->read);
  wake_write_ = std::move(wake->write);
  return ok();
}

SingleInstance::~SingleInstance() {
  if (worker_.joinable()) {
    const char byte = 1;
    while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    worker_.join();
  }
  listener_.reset();
  // Only ours to remove while we hold the lock and it is the socket we bound.
  struct stat st {};
  if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_dev_ &&
      st.st_ino == socket_ino_) {
    ::unlink(socket_path_.c_str());
  }
  wake_read_.reset();
  wake_write_.reset();
  lock_.reset();
}

}  // namespace tarnwick::single_instance
