// Decoding of manifest files. Manifests are large (one entry per game file)
// and the launcher reads one at every start, so they are read by a scanner of
// their own in one pass over the text, straight into the table: members are
// met in document order, which the "later member wins" rules need, and no
// document tree is built. The scanner accepts exactly what strict JSON (RFC
// 8259) accepts.
#include <cstdint>
#include <limits>
#include <vector>

#include "app/file_utils/manifest.h"
#include "platform/base/format.h"
#include "platform/base/json_text.h"

namespace file_utils {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` spells `lower` (lowercase ASCII) without regard to letter
// case. Unicode case folding also maps U+017F LATIN SMALL LETTER LONG S onto
// s; no other character folds onto the letters of "size" and "md5".
bool equalFold(std::string_view name, std::string_view lower) {
  std::size_t at = 0;
  for (char want : lower) {
    if (at < name.size() && asciiLower(name[at]) == want) {
      ++at;
    } else if (want == 's' && name.substr(at, 2) == "\xC5\xBF") {
      at += 2;
    } else {
      return false;
    }
  }
  return at == name.size();
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Why a key would lead out of the folder that its manifest describes, or
// null when it stays inside. Both slashes count, as the key may become a
// backslash path.
const char* escapesFolder(std::string_view key) {
  if (!key.empty() && (key.front() == '/' || key.front() == '\\')) return "starts at the top of the file system";
  if (key.size() >= 2 && isAsciiLetter(key[0]) && key[1] == ':') return "names a drive";
  std::size_t partStart = 0;
  for (std::size_t at = 0; at <= key.size(); ++at) {
    char c = at < key.size() ? key[at] : '/';
    if (c == '\0') return "holds a NUL character";
    if (c != '/' && c != '\\') continue;
    if (at - partStart == 2 && key[partStart] == '.' && key[partStart + 1] == '.') return "has a \"..\" part";
    partStart = at + 1;
  }
  return nullptr;
}

// A text as a JSON string literal, for messages.
std::string jsonQuoted(std::string_view text) {
  std::string quoted;
  base::AppendJsonString(quoted, text);
  return quoted;
}

// The kind of value that starts with the character `c`, for the checks that
// only need to know which kind a value is before it is read.
enum class Kind { Object, Array, String, Number, Literal, None };

Kind kindAt(char c) {
  switch (c) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': case 'f': case 'n': return Kind::Literal;
    default: return (c == '-' || (c >= '0' && c <= '9')) ? Kind::Number : Kind::None;
  }
}

class ManifestScanner {
 public:
  ManifestScanner(std::string_view text, Manifest& manifest)
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()), manifest_(manifest) {}

  const std::string& Failure() const { return failure_; }

  bool Scan() {
    skipSpace();
    if (atLiteral("null")) {
      at_ += 4;
    } else if (peek() == '{') {
      if (!entries()) return false;
    } else if (kind() != Kind::None) {
      return fail("manifest is neither a JSON object nor null");
    } else {
      return syntax("a JSON value");
    }
    skipSpace();
    return at_ == end_ || syntax("the end of the text after the value");
  }

 private:
  // The entries object: keys to entry objects or null.
  bool entries() {
    return object(key_, [this] {
      if (const char* why = escapesFolder(key_)) {
        return fail(base::Format("manifest key %s leads out of its folder: it %s", jsonQuoted(key_), why));
      }
      NCFileInfo entry;
      if (atLiteral("null")) {
        at_ += 4;
      } else if (peek() == '{') {
        if (!entryObject(entry)) return false;
      } else if (kind() != Kind::None) {
        return fail(base::Format("manifest entry %s is neither an object nor null", jsonQuoted(key_)));
      } else {
        return syntax("a JSON value");
      }
      // The key moves into the table; a later member of the same name replaces the value.
      auto [slot, inserted] = manifest_.try_emplace(std::move(key_), std::move(entry));
      if (!inserted) slot->second = std::move(entry);
      return true;
    });
  }

  // One entry: "size" and "md5" matched without regard to letter case, the
  // later member winning, null leaving a field as it is; others ignored.
  bool entryObject(NCFileInfo& entry) {
    return object(name_, [this, &entry] {
      bool isSize = equalFold(name_, "size");
      bool isMd5 = !isSize && equalFold(name_, "md5");
      if ((isSize || isMd5) && atLiteral("null")) {
        at_ += 4;
        return true;
      }
      if (isSize) return size(entry.Size);
      if (isMd5) {
        if (peek() == '"') return string(entry.Md5);
        if (kind() == Kind::None) return syntax("a JSON value");
        return fail(base::Format("manifest entry %s: \"md5\" is not a string", jsonQuoted(key_)));
      }
      return skipValue();
    });
  }

  // An object from its '{': for each member its name goes into `name`, then
  // `readValue` reads the value after the colon.
  template <typename ReadValue>
  bool object(std::string& name, ReadValue readValue) {
    ++at_;
    skipSpace();
    if (peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      if (peek() != '"') return syntax("a member name");
      if (!string(name) || !colon() || !readValue()) return false;
      skipSpace();
      if (peek() == '}') {
        ++at_;
        return true;
      }
      if (peek() != ',') return syntax("',' or '}'");
      ++at_;
      skipSpace();
    }
  }

  bool colon() {
    skipSpace();
    if (peek() != ':') return syntax("':'");
    ++at_;
    skipSpace();
    return true;
  }

  // "size": an integer (no fraction, no exponent) within the signed 64-bit range.
  bool size(std::int64_t& value) {
    const char* start = at_;
    bool integer = false;
    if (kind() == Kind::Number) {
      if (!number(integer)) return false;
    } else if (kind() == Kind::None) {
      return syntax("a JSON value");
    } else {
      return badSize();
    }
    if (!integer) return badSize();
    bool negative = *start == '-';
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (const char* digit = start + (negative ? 1 : 0); digit < at_; ++digit) {
      std::uint64_t d = static_cast<std::uint64_t>(*digit - '0');
      if (magnitude > (limit - d) / 10) return badSize();
      magnitude = magnitude * 10 + d;
    }
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  bool badSize() {
    return fail(
        base::Format("manifest entry %s: \"size\" is not an integer in the signed 64-bit range", jsonQuoted(key_)));
  }

  // A number by the JSON grammar; `integer` tells whether it had neither a
  // fraction nor an exponent.
  bool number(bool& integer) {
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (isDigit(peek())) ++at_;
    } else {
      return syntax("a digit");
    }
    integer = true;
    if (peek() == '.') {
      integer = false;
      ++at_;
      if (!isDigit(peek())) return syntax("a digit after '.'");
      while (isDigit(peek())) ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integer = false;
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!isDigit(peek())) return syntax("a digit in the exponent");
      while (isDigit(peek())) ++at_;
    }
    return true;
  }

  // A string literal, its escapes resolved, into `out`; the text must be
  // well-formed UTF-8 and hold no raw control characters.
  bool string(std::string& out) {
    out.clear();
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
      if (at_ == end_) return syntax("the end of the string");
      unsigned char c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return syntax("no control character inside a string");
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (!utf8(out)) {
        return false;
      }
    }
  }

  bool escape(std::string& out) {
    ++at_;
    char c = peek();
    ++at_;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: --at_; return syntax("an escape sequence");
    }
    std::uint32_t code;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return syntax("a high surrogate before a low one");
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low;
      if (peek() != '\\' || at_ + 1 >= end_ || at_[1] != 'u') return syntax("a low surrogate after a high one");
      at_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return syntax("a low surrogate after a high one");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, code);
    return true;
  }

  bool hex4(std::uint32_t& code) {
    code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = peek();
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return syntax("four hexadecimal digits after \\u");
      code = code * 16 + static_cast<std::uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  static void appendUtf8(std::string& out, std::uint32_t code) {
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

  // One multi-byte UTF-8 character, which must be well-formed.
  bool utf8(std::string& out) {
    std::size_t length = base::Utf8SequenceLength(std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0);
    if (length == 0) return syntax("well-formed UTF-8");
    out.append(at_, length);
    at_ += length;
    return true;
  }

  // Reads past one value of any kind, checking its syntax; nesting is
  // followed with a stack of its own, so no depth of input exhausts ours.
  bool skipValue() {
    std::vector<char> open;  // '{' or '[' for each container we are in
    for (;;) {
      // A value.
      switch (kind()) {
        case Kind::Object:
        case Kind::Array: {
          char opening = *at_++;
          skipSpace();
          char closing = opening == '{' ? '}' : ']';
          if (peek() == closing) {
            ++at_;
            break;  // an empty container is a whole value
          }
          open.push_back(opening);
          if (opening == '{' && !memberName()) return false;
          continue;  // its first value
        }
        case Kind::String:
          if (!string(scratch_)) return false;
          break;
        case Kind::Number: {
          bool integer;
          if (!number(integer)) return false;
          break;
        }
        case Kind::Literal:
          at_ += peek() == 'f' ? 5 : 4;
          break;
        case Kind::None:
          return syntax("a JSON value");
      }
      // After a value: the next one of its container, or its end.
      for (;;) {
        if (open.empty()) return true;
        skipSpace();
        char closing = open.back() == '{' ? '}' : ']';
        if (peek() == ',') {
          ++at_;
          skipSpace();
          if (open.back() == '{' && !memberName()) return false;
          break;
        }
        if (peek() != closing) return syntax(open.back() == '{' ? "',' or '}'" : "',' or ']'");
        ++at_;
        open.pop_back();
      }
    }
  }

  // Inside an ignored object: a member's name and its colon.
  bool memberName() {
    if (peek() != '"') return syntax("a member name");
    return string(scratch_) && colon();
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // The kind of the value that starts here; a misspelt literal is no value.
  Kind kind() const {
    Kind found = kindAt(peek());
    if (found == Kind::Literal && !atLiteral("true") && !atLiteral("false") && !atLiteral("null")) return Kind::None;
    return found;
  }

  char peek() const { return at_ < end_ ? *at_ : '\0'; }

  bool atLiteral(std::string_view literal) const {
    return static_cast<std::size_t>(end_ - at_) >= literal.size() && std::string_view(at_, literal.size()) == literal;
  }

  void skipSpace() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool syntax(const char* expected) {
    std::string found = at_ == end_ ? "the end of the text" : jsonQuoted(std::string_view(at_, 1));
    return fail(base::Format("manifest parse error at byte %d: expected %s, found %s", at_ - begin_, expected, found));
  }

  bool fail(std::string message) {
    failure_ = std::move(message);
    return false;
  }

  const char* begin_;
  const char* at_;
  const char* end_;
  Manifest& manifest_;
  std::string key_;      // the entry being read, kept for messages
  std::string name_;
  std::string scratch_;
  std::string failure_;
};

}  // namespace

base::Error DecodeManifest(std::string_view content, Manifest& manifest) {
  manifest.clear();
  if (base::Error error = base::CheckJsonText(content, "manifest")) return error;
  Manifest decoded;
  // A hint against repeated rehashing: a real entry (key, size and digest)
  // takes well over 64 bytes of text.
  decoded.reserve(content.size() / 64);
  ManifestScanner scanner(content, decoded);
  if (!scanner.Scan()) return base::Error(scanner.Failure());
  manifest = std::move(decoded);
  return {};
}

}  // namespace file_utils
