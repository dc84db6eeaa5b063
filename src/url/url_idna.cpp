#include "url/url_idna.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "url/url_code_points.h"
#include "url/url_errors.h"

namespace tarnwick::url::detail {
namespace {

UIDNA* uts46() {
  // Shared by all threads: ICU's UTS #46 object is immutable once opened.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// ICU always checks hyphens and DNS lengths; URLs ask for neither.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using IdnaCall = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                             UErrorCode*);

std::optional<std::string> run_idna(IdnaCall call, std::string_view in, std::uint32_t* errors) {
  if (in.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  if (in.empty()) {
    *errors = UIDNA_ERROR_EMPTY_LABEL;
    return std::string();
  }
  std::string out(in.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // U_STRING_NOT_TERMINATED_WARNING is fine: the length is known.
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    *errors = info.errors;
    return out;
  }
  return std::nullopt;
}

bool has_ace_label(std::string_view lowered) {
  for (std::size_t start = 0;;) {
    if (lowered.substr(start, 4) == "xn--") return true;
    const auto dot = lowered.find('.', start);
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

bool has_right_to_left(std::string_view utf8) {
  for (char32_t c : decode_utf8(utf8)) {
    const UCharDirection direction = u_charDirection(static_cast<UChar32>(c));
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
        direction == U_ARABIC_NUMBER) {
      return true;
    }
  }
  return false;
}

// Byte length of the label separator at `i` ('.' or one of the three that
// UTS #46 maps to it), or 0.
std::size_t separator_length(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  const auto three = s.substr(i, 3);
  return three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1" ? 3 : 0;
}

// ICU rewrites its output in place label by label, which costs time in the
// product of length and label count. Domains with many labels therefore go
// through it in runs of whole labels; only the Bidi rule spans labels, and
// that is restored below.
constexpr std::size_t kLabelsPerRun = 32;

std::vector<std::string_view> label_runs(std::string_view utf8) {
  std::vector<std::string_view> runs;
  std::size_t start = 0;
  std::size_t labels = 1;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = separator_length(utf8, i);
    if (length == 0) {
      ++i;
      continue;
    }
    if (labels == kLabelsPerRun) {
      runs.push_back(utf8.substr(start, i - start));
      start = i + length;
      labels = 1;
    } else {
      ++labels;
    }
    i += length;
  }
  runs.push_back(utf8.substr(start));
  return runs;
}

Result<std::string> idna_to_ascii(std::string_view utf8) {
  const auto runs = label_runs(utf8);
  std::vector<std::string> ascii(runs.size());
  std::vector<bool> right_to_left(runs.size(), false);
  bool any_right_to_left = false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::uint32_t errors = 0;
    auto converted = run_idna(&uidna_nameToASCII_UTF8, runs[i], &errors);
    if (!converted || (errors & ~kIgnoredIdnaErrors) != 0) return fail(kInvalidIdn);
    if (runs.size() > 1 || (errors & UIDNA_ERROR_HYPHEN_3_4) != 0) {
      std::uint32_t decode_errors = 0;
      const auto decoded = run_idna(&uidna_nameToUnicodeUTF8, *converted, &decode_errors);
      if (!decoded) return fail(kInvalidIdn);
      // Without CheckHyphens a label must still not decode to one that
      // starts with "xn--"; ICU only reports that as a hyphen error.
      if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && has_ace_label(*decoded)) {
        return fail(kInvalidIdn);
      }
      right_to_left[i] = has_right_to_left(*decoded);
      any_right_to_left = any_right_to_left || right_to_left[i];
    }
    ascii[i] = std::move(*converted);
  }
  if (any_right_to_left) {
    // One right-to-left label anywhere puts every label under the Bidi rule:
    // a leading Hebrew label makes ICU check runs that have none of their own.
    static constexpr std::string_view kRtlLabel = "\xD7\x90.";
    static constexpr std::string_view kRtlAscii = "xn--4db.";
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (right_to_left[i]) continue;
      std::uint32_t errors = 0;
      const auto checked =
          run_idna(&uidna_nameToASCII_UTF8, std::string(kRtlLabel) + std::string(runs[i]), &errors);
      if (!checked || (errors & ~kIgnoredIdnaErrors) != 0 ||
          checked->compare(0, kRtlAscii.size(), kRtlAscii) != 0) {
        return fail(kInvalidIdn);
      }
    }
  }
  std::string out;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (i != 0) out += '.';
    out += ascii[i];
  }
  return out;
}

}  // namespace

Result<std::string> domain_to_ascii(std::u32string_view domain) {
  bool ascii = true;
  for (char32_t c : domain) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // Lowercasing is the whole job for an ASCII domain, whatever ToASCII
    // would say of its "xn--" labels: browsers load such hosts, so a URL
    // that names one stays valid.
    std::string lowered;
    lowered.reserve(domain.size());
    for (char32_t c : domain) lowered += ascii_lower(c);
    if (lowered.empty()) return fail(kInvalidIdn);
    return lowered;
  }
  auto converted = idna_to_ascii(encode_utf8(domain));
  if (!converted) return converted;
  if (converted->empty()) return fail(kInvalidIdn);
  return converted;
}

}  // namespace tarnwick::url::detail
