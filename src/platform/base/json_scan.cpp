/*
 * Implements the scanner as a cursor over the text: begin_ and end_ bound it, and at_ only moves
 * forward. A reader returns false on a syntax error, after Syntax has stored the message in
 * failure_. A decoder's own broken rule goes to ruleBroken_ and still returns true, so reading
 * continues. Values that no decoder wants are passed by Skip, which uses an explicit stack of open
 * brackets. The free functions serve decoders with member-name matching, message quoting and
 * number conversion.
 */
#include "platform/base/json_scan.h"

#include <vector>

#include "platform/base/format.h"
#include "platform/base/json_text.h"

namespace base {

namespace {

// Messages quote no more than this many bytes of a key or value.
constexpr std::size_t kQuotedPrefix = 64;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// Encodes one code point as UTF-8 in one to four bytes; for example, 0xE9 gives C3 A9 and
// kReplacement gives EF BF BD.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

JsonScanner::JsonScanner(std::string_view text, std::string_view what)
    : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()), what_(what) {}

Error JsonScanner::checkText() const { return CheckJsonText(std::string_view(begin_, end_ - begin_), what_); }

bool JsonScanner::finish() {
  skipSpace();
  return at_ == end_ || Syntax("the end of the text after the value");
}

// Decides from the first byte alone, except that a literal must be spelt out in full. "tru" or
// "nul" is None, and so is the end of the text, where peek gives '\0'.
JsonKind JsonScanner::Kind() const {
  switch (peek()) {
    case '{':
      return JsonKind::Object;
    case '[':
      return JsonKind::Array;
    case '"':
      return JsonKind::String;
    case 't':
      return atLiteral("true") ? JsonKind::Literal : JsonKind::None;
    case 'f':
      return atLiteral("false") ? JsonKind::Literal : JsonKind::None;
    case 'n':
      return atLiteral("null") ? JsonKind::Literal : JsonKind::None;
    default:
      return peek() == '-' || isDigit(peek()) ? JsonKind::Number : JsonKind::None;
  }
}

bool JsonScanner::AtNull() {
  if (!atLiteral("null")) return false;
  at_ += 4;
  return true;
}

bool JsonScanner::Boolean(bool& value) {
  if (atLiteral("true")) {
    at_ += 4;
    value = true;
    return true;
  }
  if (atLiteral("false")) {
    at_ += 5;
    value = false;
    return true;
  }
  return Syntax("a JSON value");
}

bool JsonScanner::colon() {
  skipSpace();
  if (peek() != ':') return Syntax("':'");
  ++at_;
  skipSpace();
  return true;
}

// Follows the JSON number grammar: an optional '-', then a lone 0 or a run starting with 1 to 9,
// then an optional fraction and an optional exponent. "01" ends after the 0, and the 1 fails at
// the caller's next check. "-0.5e+3" is read whole, with integer false.
bool JsonScanner::Number(std::string_view& literal, bool& integer) {
  const char* start = at_;
  if (peek() == '-') ++at_;
  if (peek() == '0') {
    ++at_;
  } else if (peek() >= '1' && peek() <= '9') {
    while (isDigit(peek())) ++at_;
  } else {
    return Syntax("a digit");
  }
  integer = true;
  if (peek() == '.') {
    integer = false;
    ++at_;
    if (!isDigit(peek())) return Syntax("a digit after '.'");
    while (isDigit(peek())) ++at_;
  }
  if (peek() == 'e' || peek() == 'E') {
    integer = false;
    ++at_;
    if (peek() == '+' || peek() == '-') ++at_;
    if (!isDigit(peek())) return Syntax("a digit in the exponent");
    while (isDigit(peek())) ++at_;
  }
  literal = std::string_view(start, static_cast<std::size_t>(at_ - start));
  return true;
}

// Appends bytes to out in runs. A run stops at a quote, a backslash, a control byte or any byte of
// 0x80 and above, and that byte is then handled on its own.
bool JsonScanner::String(std::string& out) {
  out.clear();
  if (peek() != '"') return Syntax("a string");
  ++at_;
  for (;;) {
    // Plain runs are copied whole.
    const char* run = at_;
    while (at_ < end_) {
      unsigned char c = static_cast<unsigned char>(*at_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++at_;
    }
    out.append(run, at_);
    if (at_ == end_) return Syntax("the end of the string");
    unsigned char c = static_cast<unsigned char>(*at_);
    if (c == '"') {
      ++at_;
      return true;
    }
    if (c < 0x20) return Syntax("no control character inside a string");
    if (c == '\\') {
      if (!escape(out)) return false;
      continue;
    }
    // A well-formed non-ASCII sequence is copied whole. A length of zero marks a byte that is not
    // well-formed; it becomes U+FFFD and is passed over by itself, so each bad byte gives one
    // replacement.
    std::size_t length = Utf8SequenceLength(std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0);
    if (length == 0) {
      appendUtf8(out, kReplacement);
      ++at_;
    } else {
      out.append(at_, length);
      at_ += length;
    }
  }
}

bool JsonScanner::escape(std::string& out) {
  // at_ stands on the backslash; the string is not yet closed, so a byte may
  // follow it or the text may end here.
  if (end_ - at_ < 2) {
    // Stepping onto the end makes the message report the end of the text.
    ++at_;
    return Syntax("an escape sequence");
  }
  char c = at_[1];
  switch (c) {
    case '"':
      out += '"';
      break;
    case '\\':
      out += '\\';
      break;
    case '/':
      out += '/';
      break;
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'u': {
      at_ += 2;
      std::uint32_t code;
      if (!hex4(code)) return false;
      std::uint32_t low;
      if (code >= 0xD800 && code <= 0xDBFF && end_ - at_ >= 6 && at_[0] == '\\' && at_[1] == 'u' &&
          atHex4(at_ + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
        at_ += 6;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      } else if (code >= 0xD800 && code <= 0xDFFF) {
        code = kReplacement;  // unpaired; what follows is read on its own
      }
      appendUtf8(out, code);
      return true;
    }
    default:
      // Stepping onto the letter makes the message quote the unknown escape.
      ++at_;
      return Syntax("an escape sequence");
  }
  at_ += 2;
  return true;
}

bool JsonScanner::atHex4(const char* from, std::uint32_t& code) const {
  if (end_ - from < 4) return false;
  code = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hexDigit(from[i]);
    if (digit < 0) return false;
    code = code * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

bool JsonScanner::hex4(std::uint32_t& code) {
  if (atHex4(at_, code)) {
    at_ += 4;
    return true;
  }
  // Point at the first byte that is not a hexadecimal digit.
  while (at_ < end_ && hexDigit(*at_) >= 0) ++at_;
  return Syntax("four hexadecimal digits after \\u");
}

// Works without recursion: open holds one bracket per container entered, so nesting depth costs
// heap space, not stack. The outer loop reads one value, and entering a non-empty container goes
// straight back to read its first value. The inner loop then closes finished containers and, on a
// comma, moves on to the next element. The copy drops white space and writes strings again with
// AppendJsonString.
bool JsonScanner::Skip(std::string* copy) {
  std::vector<char> open;  // '{' or '[' for each container we are in
  for (;;) {
    // A value.
    switch (Kind()) {
      case JsonKind::Object:
      case JsonKind::Array: {
        char opening = *at_++;
        skipSpace();
        char closing = opening == '{' ? '}' : ']';
        if (copy) copy->push_back(opening);
        if (peek() == closing) {
          ++at_;
          if (copy) copy->push_back(closing);
          break;  // an empty container is a whole value
        }
        open.push_back(opening);
        if (opening == '{' && !memberName()) return false;
        if (opening == '{' && copy) {
          AppendJsonString(*copy, scratch_);
          copy->push_back(':');
        }
        continue;  // its first value
      }
      case JsonKind::String:
        if (!String(scratch_)) return false;
        if (copy) AppendJsonString(*copy, scratch_);
        break;
      case JsonKind::Number: {
        std::string_view literal;
        bool integer;
        if (!Number(literal, integer)) return false;
        if (copy) copy->append(literal);
        break;
      }
      case JsonKind::Literal: {
        // Kind has already matched one of the three literals in full, so only false is five bytes
        // long.
        std::size_t length = peek() == 'f' ? 5 : 4;
        if (copy) copy->append(at_, length);
        at_ += length;
        break;
      }
      case JsonKind::None:
        return Syntax("a JSON value");
    }
    // After a value: the next one of its container, or its end.
    for (;;) {
      if (open.empty()) return true;
      skipSpace();
      char closing = open.back() == '{' ? '}' : ']';
      if (peek() == ',') {
        ++at_;
        skipSpace();
        if (copy) copy->push_back(',');
        if (open.back() == '{') {
          if (!memberName()) return false;
          if (copy) {
            AppendJsonString(*copy, scratch_);
            copy->push_back(':');
          }
        }
        break;
      }
      if (peek() != closing) return Syntax(open.back() == '{' ? "',' or '}'" : "',' or ']'");
      ++at_;
      if (copy) copy->push_back(closing);
      open.pop_back();
    }
  }
}

// Inside a skipped object: a member's name (left in scratch_) and its colon.
bool JsonScanner::memberName() {
  if (peek() != '"') return Syntax("a member name");
  return String(scratch_) && colon();
}

// Null and any failure leave field unchanged. A value of another kind is skipped and recorded as a
// broken rule. A number with a fraction or exponent, or one out of range, is consumed first and
// then reported, and reading goes on.
bool JsonScanner::Int64Field(std::int64_t& field, const JsonLabel& label) {
  if (AtNull()) return true;
  if (Kind() != JsonKind::Number)
    return WrongKind(Format("%s is not an integer in the signed 64-bit range", label.Text()));
  std::string_view literal;
  bool integer;
  if (!Number(literal, integer)) return false;
  std::int64_t value;
  if (!integer || !JsonInt64(literal, value)) {
    return Broken(Format("%s is not an integer in the signed 64-bit range: %s", label.Text(), JsonQuote(literal)));
  }
  field = value;
  return true;
}

bool JsonScanner::TextField(std::string& field, const JsonLabel& label) {
  if (AtNull()) return true;
  if (Kind() != JsonKind::String) return WrongKind(Format("%s is not a string", label.Text()));
  return String(field);
}

bool JsonScanner::BoolField(bool& field, const JsonLabel& label) {
  if (AtNull()) return true;
  if (Kind() != JsonKind::Literal) return WrongKind(Format("%s is not a boolean", label.Text()));
  return Boolean(field);
}

// A value that cannot start at all is a syntax error, because Skip could not read past it.
bool JsonScanner::WrongKind(std::string message) {
  if (Kind() == JsonKind::None) return Syntax("a JSON value");
  Broken(std::move(message));
  return Skip();
}

// Only the first broken rule is kept, which is the one Decode reports.
bool JsonScanner::Broken(std::string message) {
  if (ruleBroken_.empty()) ruleBroken_ = std::move(message);
  return true;
}

// The position is a byte offset from the start of the text, and the found byte is quoted singly.
bool JsonScanner::Syntax(const char* expected) {
  std::string found = at_ == end_ ? "the end of the text" : JsonQuote(std::string_view(at_, 1));
  failure_ = Format("%s parse error at byte %d: expected %s, found %s", what_, at_ - begin_, expected, found);
  return false;
}

bool JsonScanner::atLiteral(std::string_view literal) const {
  return static_cast<std::size_t>(end_ - at_) >= literal.size() && std::string_view(at_, literal.size()) == literal;
}

void JsonScanner::skipSpace() {
  while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
}

// Walks the ASCII key one character at a time. Each letter matches its ASCII counterpart in either
// case or, for s and k, the multi-byte forms of U+017F and U+212A. The name must be used up
// exactly, so "Name" matches "name" but "names" does not.
bool JsonNameFolds(std::string_view name, std::string_view key) {
  std::size_t at = 0;
  for (char want : key) {
    char lower = want >= 'A' && want <= 'Z' ? static_cast<char>(want - 'A' + 'a') : want;
    char got = at < name.size() ? name[at] : '\0';
    if (got >= 'A' && got <= 'Z') got = static_cast<char>(got - 'A' + 'a');
    if (at < name.size() && got == lower) {
      ++at;
    } else if (lower == 's' && name.substr(at, 2) == "\xC5\xBF") {
      at += 2;
    } else if (lower == 'k' && name.substr(at, 3) == "\xE2\x84\xAA") {
      at += 3;
    } else {
      return false;
    }
  }
  return at == name.size();
}

// The exact pass runs first, so an exact match beats an earlier key that only folds to the name.
int JsonMemberIndex(std::string_view name, std::span<const std::string_view> keys) {
  int index = 0;
  for (std::string_view key : keys) {
    if (name == key) return index;
    ++index;
  }
  index = 0;
  for (std::string_view key : keys) {
    if (JsonNameFolds(name, key)) return index;
    ++index;
  }
  return -1;
}

// Texts longer than kQuotedPrefix bytes are cut. When the byte at that offset continues a
// multi-byte character, the cut steps back to that character's first byte, so the prefix leaves
// the character out whole.
std::string JsonQuote(std::string_view text) {
  std::string quoted;
  if (text.size() <= kQuotedPrefix) {
    AppendJsonString(quoted, text);
    return quoted;
  }
  // Cut before a continuation byte's sequence so that no character is split.
  std::size_t cut = kQuotedPrefix;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  AppendJsonString(quoted, text.substr(0, cut));
  quoted += "...";
  return quoted;
}

// Accumulates the magnitude in unsigned 64 bits against a limit of 2^63 for a negative number and
// 2^63 - 1 otherwise, checking before each step. "9223372036854775808" fails at its last digit,
// because 922337203685477580 exceeds (limit - 8) / 10 = 922337203685477579. "-9223372036854775808"
// reaches 2^63, which the negation turns into the smallest int64.
bool JsonInt64(std::string_view literal, std::int64_t& value) {
  bool negative = !literal.empty() && literal.front() == '-';
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (std::size_t i = negative ? 1 : 0; i < literal.size(); ++i) {
    if (!isDigit(literal[i])) return false;
    std::uint64_t d = static_cast<std::uint64_t>(literal[i] - '0');
    if (magnitude > (limit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// Only the digits before any exponent count: "0e400" and "-0.000" are zero, but "1e-400" is not.
bool JsonNumberIsZero(std::string_view literal) {
  for (char c : literal) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

}  // namespace base
