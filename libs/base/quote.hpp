#pragma once
// A text shown in double quotes inside a failure message, so that blanks,
// line breaks and control characters in what a caller gave stay visible.

#include <string>
#include <string_view>

namespace orvane_base {

// The text (ill-formed UTF-8 as U+FFFD) in double quotes, with '"' and '\'
// escaped by a backslash, tab, CR, LF and NUL as \t \r \n \0, and other
// controls, formats, separators other than the blank, private-use, unassigned
// and combining characters as \u{hex}.
std::string quoted(std::string_view text);

}  // namespace orvane_base
