#include "console_rules/navigation_policy.h"

#include <algorithm>
#include <array>

#include "url/url.h"

namespace tarnwick::console_rules {
namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

std::optional<url::Url> parsed(std::string_view url) {
  auto result = url::Url::parse(url);
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
  auto parts = parsed(url);
  if (!parts) return std::nullopt;
  // A blob's origin is the one that made it; one level of nesting, as browsers do.
  if (parts->scheme() == "blob") {
    auto inner = parsed(parts->path());
    if (!inner || inner->scheme() == "blob") return std::nullopt;
    parts = std::move(inner);
  }
  const auto port = default_port(parts->scheme());
  const auto host = parts->host();
  if (!port || !host || host->empty()) return std::nullopt;
  return Origin{parts->scheme(), *host, parts->port().value_or(*port)};
}

bool OriginSet::add(std::string_view url) {
  auto origin = origin_of(url);
  if (!origin) return false;
  constexpr std::array<std::string_view, 3> kLoopback = {"127.0.0.1", "localhost", "[::1]"};
  if (std::find(kLoopback.begin(), kLoopback.end(), origin->host) != kLoopback.end()) {
    for (auto host : kLoopback) insert(Origin{origin->scheme, std::string(host), origin->port});
  } else {
    insert(std::move(*origin));
  }
  return true;
}

void OriginSet::insert(Origin origin) {
  if (std::find(origins_.begin(), origins_.end(), origin) == origins_.end()) {
    origins_.push_back(std::move(origin));
  }
}

bool OriginSet::contains(std::string_view url) const {
  auto origin = origin_of(url);
  return origin && std::find(origins_.begin(), origins_.end(), *origin) != origins_.end();
}

bool may_hand_out(std::string_view url) {
  auto parts = parsed(url);
  if (!parts) return false;
  constexpr std::array<std::string_view, 3> kSchemes = {"http", "https", "mailto"};
  return std::find(kSchemes.begin(), kSchemes.end(), parts->scheme()) != kSchemes.end();
}

Verdict decide_navigation(const OriginSet& own, std::string_view url, bool main_frame,
                          bool user_started) {
  if (!main_frame) return Verdict::Stay;
  if (own.contains(url)) return Verdict::Stay;
  if (!may_hand_out(url)) return Verdict::Refuse;
  return user_started ? Verdict::HandOut : Verdict::Unasked;
}

Verdict decide_new_window(const OriginSet& own, std::string_view url, bool user_started) {
  const bool opens = own.contains(url) || is_blank_address(url) || may_hand_out(url);
  if (!opens) return Verdict::Refuse;
  if (!user_started) return Verdict::Unasked;
  return own.contains(url) || is_blank_address(url) ? Verdict::Stay : Verdict::HandOut;
}

bool is_blank_address(std::string_view url) {
  if (url.empty()) return true;
  auto parts = parsed(url);
  return parts && parts->scheme() == "about" && parts->path() == "blank" && !parts->query();
}

}  // namespace tarnwick::console_rules
