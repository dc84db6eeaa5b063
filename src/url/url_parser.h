// The URL Standard's basic URL parser, for absolute URLs only: a state
// machine that reads the input one code point at a time, without recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace tarnwick::url {

class UrlParser {
 public:
  // The URL `bytes` spell (invalid UTF-8 read as U+FFFD), or why they spell
  // none. Any thread.
  static Result<Url> run(std::string_view bytes);

 private:
  enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };
  // What one state made of one code point: on, or the reason to give up.
  using Step = Status;

  explicit UrlParser(std::u32string input);

  Result<Url> parse();
  Step step(char32_t c);
  // The code point at `i`, kEof outside the input.
  char32_t at(std::ptrdiff_t i) const;
  // EOF, '/', '?', '#', or '\' in a special URL: the end of the authority's
  // parts and of a path segment.
  bool ends_part(char32_t c) const;

  // Scheme states.
  Step scheme_start(char32_t c);
  Step scheme(char32_t c);

  // Authority states: the slashes before it, then userinfo.
  Step special_authority_slashes(char32_t c);
  Step special_authority_ignore_slashes(char32_t c);
  Step path_or_authority(char32_t c);
  Step authority(char32_t c);

  // Host and port.
  Step host(char32_t c);
  Step port(char32_t c);
  // Parses the buffered host text into the URL and empties the buffer.
  Step take_host(bool opaque);

  // File states.
  Step file(char32_t c);
  Step file_slash(char32_t c);
  Step file_host(char32_t c);

  // Path states.
  Step path_start(char32_t c);
  Step path(char32_t c);
  Step opaque_path(char32_t c);
  // The segment built so far becomes part of the path; `c` ended it.
  void end_segment(char32_t c);
  void shorten_path();

  // Query and fragment states.
  Step query(char32_t c);
  Step fragment(char32_t c);
  void start_query();
  void start_fragment();

  const std::u32string in_;
  const std::ptrdiff_t n_;
  std::ptrdiff_t p_ = 0;  // the pointer: where the code point being read is
  State state_ = State::SchemeStart;
  Url url_;

  std::string scheme_buffer_;
  std::u32string buffer_;  // the raw code points of userinfo and host
  std::string segment_;    // the path segment being built, already encoded
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::uint32_t port_value_ = 0;
  bool port_digits_ = false;
};

}  // namespace tarnwick::url
