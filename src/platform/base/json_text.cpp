#include "platform/base/json_text.h"

#include "platform/base/format.h"

namespace base {

Error CheckJsonText(std::string_view content, std::string_view what) {
  if (content.starts_with("\xEF\xBB\xBF")) {
    return Error(base::Format("%s starts with a byte-order mark, which is not JSON", what));
  }
  if (content.find('\0') != std::string_view::npos) {
    return Error(base::Format("%s holds a NUL byte, which is not JSON", what));
  }
  return {};
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  // Positions past the end read as 0, and inRange checks the bound itself, so a sequence cut off
  // by the end of text fails its range test.
  auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
  auto inRange = [&](std::size_t i, unsigned char low, unsigned char high) {
    return at + i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return inRange(1, 0x80, 0xbf) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    // The second byte's bounds rule out overlong forms after 0xe0 and surrogates after 0xed; for
    // example 0xed 0xa0 0x80 gives 0.
    unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
    unsigned char high = lead == 0xed ? 0x9f : 0xbf;
    return inRange(1, low, high) && inRange(2, 0x80, 0xbf) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    // In the same way 0xf0 needs a second byte of at least 0x90 (no overlong form) and 0xf4 one of
    // at most 0x8f (nothing above U+10FFFF).
    unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
    return inRange(1, low, high) && inRange(2, 0x80, 0xbf) && inRange(3, 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHexLower[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    std::string_view sequence = text.substr(at, length);
    at += length;
    unsigned char c = static_cast<unsigned char>(sequence[0]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHexLower[c >> 4]);
      out.push_back(kHexLower[c & 15]);
    } else if (sequence == "\xe2\x80\xa8") {
      out += "\\u2028";
    } else if (sequence == "\xe2\x80\xa9") {
      out += "\\u2029";
    } else {
      out.append(sequence);
    }
  }
  out.push_back('"');
}

}  // namespace base
