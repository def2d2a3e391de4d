#include "app/action_log/report_form.h"

#include <nlohmann/json.hpp>

#include "platform/base/json_text.h"

namespace action_log {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Each byte outside a valid UTF-8 sequence becomes U+FFFD, as the reply's
// decoder would take it inside a string (anywhere else it is a syntax error
// either way).
std::string replacingInvalidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = base::Utf8SequenceLength(text, at);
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

std::string EncodeDetail(const Options& options) {
  std::string out = "{";
  for (const auto& [key, value] : options) {
    if (out.size() > 1) out.push_back(',');
    base::AppendJsonString(out, key);
    out.push_back(':');
    if (const auto* text = std::get_if<std::string>(&value)) {
      base::AppendJsonString(out, *text);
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
