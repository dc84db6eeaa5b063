// What a second launch sends to the primary, as pure functions so the format
// can be checked on its own. Any thread.
//
// A frame is an 8-byte header, "TWSI" and the payload length (4 bytes, big
// endian), then the payload: the cwd and every argument, each followed by
// NUL. The primary answers kAck once it has taken the message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarnwick::single_instance {

struct SecondLaunch {
  std::vector<std::string> args;  // exact bytes, without NULs
  std::string cwd;
};

namespace wire {

inline constexpr std::size_t kHeaderSize = 8;
// Largest payload a second launch may send.
inline constexpr std::size_t kMaxPayload = 64 * 1024;
inline constexpr std::string_view kAck = "ok";

// The frame a second launch sends; fails on a NUL inside a field or a
// payload over kMaxPayload.
Result<std::string> encode(const std::vector<std::string>& args, const std::string& cwd);
// The payload length a header announces; nothing when the magic is wrong or
// the length is 0 or over the limit. `header` holds exactly kHeaderSize bytes.
std::optional<std::size_t> payload_size(std::string_view header);
// The launch a payload carries; nothing when it does not end in NUL.
std::optional<SecondLaunch> decode(std::string_view payload);

}  // namespace wire
}  // namespace tarnwick::single_instance
