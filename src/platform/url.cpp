#include "platform/url.h"

#include <cctype>

#include "platform/base/format.h"

namespace platform {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// What may stand raw after the host: the unreserved bytes, the sub-delims,
// ':', '@' and '/', and '%' (every one already checked to start an escape);
// in the query and the fragment also '?'. Anything else ('"', '<', '\',
// '{', '|', a blank, a non-ASCII byte, a second '#') is one a strict server
// or proxy refuses on the request line.
bool staysRaw(char c, bool afterPath) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/': case '%':
      return true;
    case '?':
      return afterPath;
    default:
      return false;
  }
}

// The URL in quotes with control bytes written as \xNN, so an error text
// never carries them.
std::string quoted(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out.append("\\x").push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 15]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

base::Error ParseRequestURL(std::string_view text, RequestURL& url) {
  url = {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      return base::Error(base::Format("parse %s: invalid control character in URL", quoted(text)));
    }
    if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
      return base::Error(base::Format("parse %s: invalid URL escape %s", quoted(text), quoted(text.substr(i, 3))));
    }
  }
  auto schemeEnd = text.find("://");
  std::string scheme(text.substr(0, schemeEnd == std::string_view::npos ? 0 : schemeEnd));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") {
    return base::Error(base::Format("unsupported protocol scheme %s", quoted(scheme)));
  }
  std::size_t hostStart = schemeEnd + 3;
  std::size_t hostEnd = text.find_first_of("/?#", hostStart);
  if (hostEnd == std::string_view::npos) hostEnd = text.size();
  if (hostEnd == hostStart) return base::Error(base::Format("parse %s: no host in URL", quoted(text)));

  static const char digits[] = "0123456789ABCDEF";
  url.canonical = scheme;
  url.canonical.append(text.substr(schemeEnd, hostEnd - schemeEnd));
  std::size_t fragment = std::string::npos;
  bool afterPath = false;
  for (std::size_t i = hostEnd; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    bool starts = false;
    if (text[i] == '#' && fragment == std::string::npos) {
      fragment = url.canonical.size();
      starts = afterPath = true;
    } else if (text[i] == '?' && !afterPath) {
      starts = afterPath = true;
    }
    if (!starts && !staysRaw(text[i], afterPath)) {
      url.canonical.push_back('%');
      url.canonical.push_back(digits[byte >> 4]);
      url.canonical.push_back(digits[byte & 15]);
    } else {
      url.canonical.push_back(text[i]);
    }
  }
  url.request = url.canonical.substr(0, fragment);
  return {};
}

}  // namespace platform
