#include "handshake.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server.h"

namespace fake_tarnwick {
namespace {

// Set before the first thread starts, read only after.
std::string dir_ = ".";

}  // namespace

void set_handshake_dir(std::string dir) { dir_ = std::move(dir); }

void mark(std::string_view name) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  append_line(dir_ + "/fake-marks.log", std::string(name) + " " + std::to_string(ms));
}

void hold(std::string_view name) {
  mark("held:" + std::string(name));
  const std::string release = dir_ + "/fake-release-" + std::string(name);
  // A test's signal needs no faster answer than this.
  while (::access(release.c_str(), F_OK) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace fake_tarnwick
