// The stand-in's pages are templates: "{{name}}" marks where a value goes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace fake_tarnwick {

// `page` with every {{name}} replaced by its value, put in as given: the
// caller escapes a value for where it goes (html_escape for text and
// attributes, script_string for a script's literal). A name without a value
// is the stand-in's own mistake: it says so and exits.
std::string fill(std::string_view page,
                 std::initializer_list<std::pair<std::string_view, std::string>> values);

// `text` as a script's string literal, safe in a <script> element and in an attribute.
std::string script_string(std::string_view text);

}  // namespace fake_tarnwick
