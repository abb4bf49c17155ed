#pragma once
// Percent-encoding of query values and path segments, byte by byte over the
// UTF-8 text. Each caller names the punctuation it keeps besides ASCII letters
// and digits, since the gateway paths differ in what they keep.

#include <string>
#include <string_view>

namespace orvane_base {

// Every byte other than an ASCII letter, a digit or one of `kept` becomes "%"
// and two upper-case hex digits.
std::string percent_encode(std::string_view bytes, std::string_view kept);

}  // namespace orvane_base
