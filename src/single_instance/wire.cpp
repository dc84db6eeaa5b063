#include "single_instance/wire.h"

#include <cstdint>
#include <utility>

namespace tarnwick::single_instance::wire {
namespace {

constexpr std::string_view kPlainMagic = "TWSI";
constexpr std::string_view kActivationMagic = "TWS2";

}  // namespace

Result<std::string> encode(const SecondLaunch& launch, Kind kind) {
  std::string payload;
  const auto add = [&payload](const std::string& field) {
    if (field.find('\0') != std::string::npos) return false;
    payload += field;
    payload += '\0';
    return true;
  };
  bool clean = add(launch.cwd);
  if (kind == Kind::WithActivation) {
    clean = clean && add(launch.activation.xdg_token) && add(launch.activation.startup_id);
  }
  for (const std::string& arg : launch.args) clean = clean && add(arg);
  if (!clean) return fail("参数或工作目录含有 NUL 字符，无法转交给运行中的实例");
  if (payload.size() > kMaxPayload) {
    return fail("参数过长，无法转交给运行中的实例（" + std::to_string(payload.size()) +
                " 字节，上限 " + std::to_string(kMaxPayload) + "）");
  }
  std::string frame(kind == Kind::WithActivation ? kActivationMagic : kPlainMagic);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  frame += payload;
  return frame;
}

std::optional<std::size_t> payload_size(std::string_view header) {
  if (header.size() != kHeaderSize) return std::nullopt;
  const std::string_view magic = header.substr(0, kPlainMagic.size());
  if (magic != kPlainMagic && magic != kActivationMagic) return std::nullopt;
  std::uint32_t len = 0;
  for (std::size_t i = kPlainMagic.size(); i < kHeaderSize; ++i) {
    len = (len << 8) | static_cast<unsigned char>(header[i]);
  }
  if (len == 0 || len > kMaxPayload) return std::nullopt;
  return len;
}

Kind frame_kind(std::string_view header) {
  return header.substr(0, kActivationMagic.size()) == kActivationMagic ? Kind::WithActivation
                                                                       : Kind::Plain;
}

std::optional<SecondLaunch> decode(std::string_view payload, Kind kind) {
  if (payload.empty() || payload.back() != '\0') return std::nullopt;
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < payload.size()) {
    const std::size_t end = payload.find('\0', start);
    fields.emplace_back(payload.substr(start, end - start));
    start = end + 1;
  }
  const std::size_t leading = kind == Kind::WithActivation ? 3 : 1;
  if (fields.size() < leading) return std::nullopt;
  SecondLaunch out;
  out.cwd = std::move(fields[0]);
  if (kind == Kind::WithActivation) {
    out.activation.xdg_token = std::move(fields[1]);
    out.activation.startup_id = std::move(fields[2]);
  }
  out.args.assign(std::make_move_iterator(fields.begin() + static_cast<std::ptrdiff_t>(leading)),
                  std::make_move_iterator(fields.end()));
  return out;
}

}  // namespace tarnwick::single_instance::wire
