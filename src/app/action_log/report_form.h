#pragma once
// The wire forms of a usage report: the detail as compact JSON text, the form
// body, and the judgement of the report server's reply.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace action_log {

// The detail of one report; keys stand in byte order.
using Options = std::map<std::string, std::variant<std::string, std::int64_t>>;

// One compact JSON object, text escaped so that it can stand in an HTML page
// and never carries a byte outside valid UTF-8.
std::string EncodeDetail(const Options& options);

// The report form: one value per field, fields in name order.
struct Form {
  std::map<std::string, std::string> fields;
};

// application/x-www-form-urlencoded: name=value pairs joined by "&".
std::string EncodeForm(const Form& form);
// The log's text form of a form: map[name:[value] ...].
void FormatValue(std::string& out, const Form& form, bool withNames);

struct ReplyVerdict {
  bool succeeded = false;
  std::optional<std::string> msg;  // the reply's msg as text; none when it has none
};

// A reply succeeds when its body is a JSON object whose "code" is a number
// equal to 0; the HTTP status plays no part.
ReplyVerdict JudgeReply(std::string_view body);

}  // namespace action_log
