/*
 * Turns report data into wire text and reads the report server's reply. EncodeDetail and
 * EncodeForm walk their maps in key order, so equal input always gives equal text. FormatValue
 * writes the same form unescaped for the log. JudgeReply scans the reply with JsonScanner, keeping
 * the last "code" and "msg" members it meets.
 */
#include "app/action_log/report_form.h"

#include "platform/base/json_scan.h"
#include "platform/base/json_text.h"

namespace action_log {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Letters, digits and -_.~ stay as they are, a space becomes '+', and every other byte becomes %XX
// in upper-case hex, so "a b/" becomes "a+b%2F".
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
    // Until a first member is written the text is only "{", so no comma goes before it; an empty
    // map gives "{}".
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

// The flag is ignored and values go in unescaped, so fields a="1" and b="x y" are written as
// map[a:[1] b:[x y]].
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
  // The reply is read as a table of any values, so member names match exactly.
  base::JsonScanner scan(body, "report reply");
  std::string name;
  bool codeIsZero = false;
  std::optional<std::string> msg;
  base::Error error = scan.Decode([&] {
    if (scan.Kind() != base::JsonKind::Object) return scan.WrongKind("report reply is not a JSON object");
    return scan.Object(name, [&] {
      if (name == "code") {
        // Reset at each "code" member so that a later one decides; a code that is not a number
        // leaves the reply failed.
        codeIsZero = false;
        if (scan.Kind() != base::JsonKind::Number) return scan.Skip();
        std::string_view literal;
        bool integer;
        if (!scan.Number(literal, integer)) return false;
        codeIsZero = base::JsonNumberIsZero(literal);
        return true;
      }
      if (name == "msg") {
        // Reset likewise, so the last "msg" wins; a null one leaves no msg.
        msg.reset();
        if (scan.AtNull()) return true;
        msg.emplace();
        // Any other value stands in the log as compact JSON text.
        return scan.Kind() == base::JsonKind::String ? scan.String(*msg) : scan.Skip(&*msg);
      }
      return scan.Skip();
    });
  });
  ReplyVerdict verdict;
  if (error) return verdict;  // not a JSON object: the table stays empty
  verdict.succeeded = codeIsZero;
  verdict.msg = std::move(msg);
  return verdict;
}

}  // namespace action_log
