#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace base {

// What the JSON reader would let pass although it is not JSON: it skips a
// leading UTF-8 byte-order mark, and it takes a NUL byte for the end of the
// text. `what` names the document in the message ("manifest").
Error CheckJsonText(std::string_view content, std::string_view what);

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0
// when the byte there starts none (overlong forms, surrogates and code points
// above U+10FFFF are not well-formed).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// The text as a JSON string literal, escaped so that it can also stand in an
// HTML page: \" \\ \n \r \t, other control characters and < > & as \u00XX,
// U+2028 and U+2029 as \u2028 and \u2029, and each byte outside well-formed
// UTF-8 as \ufffd.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace base
