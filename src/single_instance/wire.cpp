#include "single_instance/wire.h"

#include <cstdint>
#include <utility>

namespace tarnwick::single_instance::wire {
namespace {

constexpr std::string_view kMagic = "TWSI";

}  // namespace

Result<std::string> encode(const std::vector<std::string>& args, const std::string& cwd) {
  std::string payload;
  const auto add = [&payload](const std::string& field) {
    if (field.find('\0') != std::string::npos) return false;
    payload += field;
    payload += '\0';
    return true;
  };
  bool clean = add(cwd);
  for (const std::string& arg : args) clean = clean && add(arg);
  if (!clean) return fail("参数或工作目录含有 NUL 字符，无法转交给运行中的实例");
  if (payload.size() > kMaxPayload) {
    return fail("参数过长，无法转交给运行中的实例（" + std::to_string(payload.size()) +
                " 字节，上限 " + std::to_string(kMaxPayload) + "）");
  }
  std::string frame(kMagic);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  frame += payload;
  return frame;
}

std::optional<std::size_t> payload_size(std::string_view header) {
  if (header.size() != kHeaderSize || header.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  std::uint32_t len = 0;
  for (std::size_t i = kMagic.size(); i < kHeaderSize; ++i) {
    len = (len << 8) | static_cast<unsigned char>(header[i]);
  }
  if (len == 0 || len > kMaxPayload) return std::nullopt;
  return len;
}

std::optional<SecondLaunch> decode(std::string_view payload) {
  if (payload.empty() || payload.back() != '\0') return std::nullopt;
  SecondLaunch out;
  bool first = true;
  std::size_t start = 0;
  while (start < payload.size()) {
    const std::size_t end = payload.find('\0', start);
    std::string field(payload.substr(start, end - start));
    if (first) {
      out.cwd = std::move(field);
      first = false;
    } else {
      out.args.push_back(std::move(field));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace tarnwick::single_instance::wire
