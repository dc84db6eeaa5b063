// What a second launch sends to the primary, as pure functions so the format
// can be checked on its own. Any thread.
//
// A frame is an 8-byte header, the magic and the payload length (4 bytes,
// big endian), then the payload, fields each followed by NUL. "TWS2": the
// cwd, the activation token, the startup id, then every argument. "TWSI"
// (what shells before the activation sent, and all they read): the cwd,
// then every argument. The primary answers kAck once it has taken the
// message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarnwick::single_instance {

// What the desktop gave a launch to bring a window forward with; empty
// when it gave nothing.
struct Activation {
  std::string xdg_token;   // XDG_ACTIVATION_TOKEN (Wayland)
  std::string startup_id;  // DESKTOP_STARTUP_ID (X11)
  bool operator==(const Activation&) const = default;
};

struct SecondLaunch {
  std::vector<std::string> args;  // exact bytes, without NULs
  std::string cwd;
  Activation activation = {};
};

namespace wire {

inline constexpr std::size_t kHeaderSize = 8;
// Largest payload a second launch may send.
inline constexpr std::size_t kMaxPayload = 64 * 1024;
inline constexpr std::string_view kAck = "ok";

enum class Kind { Plain, WithActivation };

// The frame a second launch sends; fails on a NUL inside a field or a
// payload over kMaxPayload. A plain frame leaves the activation out.
Result<std::string> encode(const SecondLaunch& launch, Kind kind = Kind::WithActivation);
// The payload length a header announces; nothing when the magic is unknown
// or the length is 0 or over the limit. `header` holds exactly kHeaderSize bytes.
std::optional<std::size_t> payload_size(std::string_view header);
// The kind of frame a header that payload_size accepts begins.
Kind frame_kind(std::string_view header);
// The launch a payload of that kind carries; nothing when it does not end
// in NUL or lacks a field its kind always has.
std::optional<SecondLaunch> decode(std::string_view payload, Kind kind);

}  // namespace wire
}  // namespace tarnwick::single_instance
