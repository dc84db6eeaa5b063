// The stand-in server's side of a test (tools/fake-tarnwick/handshake.h): the
// marks its scripts and downloads leave, and the signals that let a held
// step or download go on.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct StandIn {
  std::filesystem::path state_dir;  // the data root, unless FAKE_TARNWICK_STATE_DIR says otherwise

  // When each "NAME" mark was made, oldest first.
  std::vector<std::chrono::steady_clock::time_point> marks(const std::string& name) const;
  // Whether a step or download has reached hold=NAME, within the machine's patience.
  bool holding(const std::string& name) const;
  // Lets whatever holds at NAME go on.
  void release(const std::string& name) const;
};

}  // namespace tarnwick::testing
