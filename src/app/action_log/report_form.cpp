#include "app/action_log/report_form.h"

#include <nlohmann/json.hpp>

namespace action_log {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when the
// byte there does not start one (overlong forms, surrogates and code points
// above U+10FFFF are not valid).
std::size_t validSequenceLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
  auto inRange = [&](std::size_t i, unsigned char low, unsigned char high) {
    return at + i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return inRange(1, 0x80, 0xbf) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
    unsigned char high = lead == 0xed ? 0x9f : 0xbf;
    return inRange(1, low, high) && inRange(2, 0x80, 0xbf) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
    return inRange(1, low, high) && inRange(2, 0x80, 0xbf) && inRange(3, 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

// Each byte outside a valid UTF-8 sequence becomes U+FFFD, as the reply's
// decoder would take it inside a string (anywhere else it is a syntax error
// either way).
std::string replacingInvalidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = validSequenceLength(text, at);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

void appendFormEscaped(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    bool unreserved = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
    }
  }
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = validSequenceLength(text, at);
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

std::string EncodeDetail(const Options& options) {
  std::string out = "{";
  for (const auto& [key, value] : options) {
    if (out.size() > 1) out.push_back(',');
    AppendJSONString(out, key);
    out.push_back(':');
    if (const auto* text = std::get_if<std::string>(&value)) {
      AppendJSONString(out, *text);
    } else {
      out += std::to_string(std::get<std::int64_t>(value));
    }
  }
  out.push_back('}');
  return out;
}

std::string EncodeForm(const Form& form) {
  std::string out;
  for (const auto& [name, value] : form.fields) {
    if (!out.empty()) out.push_back('&');
    appendFormEscaped(out, name);
    out.push_back('=');
    appendFormEscaped(out, value);
  }
  return out;
}

void FormatValue(std::string& out, const Form& form, bool) {
  out += "map[";
  bool first = true;
  for (const auto& [name, value] : form.fields) {
    if (!first) out.push_back(' ');
    first = false;
    out += name;
    out += ":[";
    out += value;
    out.push_back(']');
  }
  out.push_back(']');
}

ReplyVerdict JudgeReply(std::string_view body) {
  ReplyVerdict verdict;
  auto reply = nlohmann::json::parse(replacingInvalidUTF8(body), nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return verdict;
  if (auto code = reply.find("code"); code != reply.end() && code->is_number()) {
    verdict.succeeded = code->get<double>() == 0;
  }
  if (auto msg = reply.find("msg"); msg != reply.end() && !msg->is_null()) {
    verdict.msg = msg->is_string() ? msg->get<std::string>() : msg->dump();
  }
  return verdict;
}

}  // namespace action_log
