#include "url/url.h"

#include <utility>

#include "url/url_ip.h"
#include "url/url_parser.h"
#include "url/url_scheme.h"

namespace tarnwick::url {

std::string serialize_ipv6_host(const std::array<std::uint8_t, 16>& address) {
  detail::Ipv6Address pieces{};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    pieces[i] = static_cast<std::uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
  }
  return detail::serialize_ipv6(pieces);
}

Result<Url> Url::parse(std::string_view input) { return UrlParser::run(input); }

std::optional<std::string> Url::host() const {
  if (host_kind_ == HostKind::None) return std::nullopt;
  return host_;
}

bool Url::is_special() const { return detail::is_special_scheme(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_kind_ != HostKind::None) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Keeps "sc:/.//x" from reading back as a URL with host "x".
    out += "/.";
  }
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

Result<std::string> parse_absolute_url(std::string_view input) {
  auto url = Url::parse(input);
  if (!url) return std::unexpected(std::move(url.error()));
  return url->href();
}

}  // namespace tarnwick::url
