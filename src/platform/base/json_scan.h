#pragma once
// One reader for every JSON document that comes from outside (manifests,
// configuration, server replies). It reads the text in one pass, in document
// order, and never recurses: a decoder walks the few levels that it knows
// itself, and everything else is skipped with a stack of its own, so no
// nesting, size or byte of hostile input can exhaust the thread's stack.
//
// The rule it applies, the same for every decoder:
// - strict JSON grammar (RFC 8259), one value, white space around it allowed;
//   a leading byte-order mark or a NUL byte anywhere is no JSON;
// - strings: escapes resolved; an unpaired surrogate escape and each byte
//   outside well-formed UTF-8 become U+FFFD;
// - numbers are checked by the grammar only and handed over as their text, so
//   a number that no machine type holds fails only where it is decoded;
// - where members fill a record's fields, a name matches a field's key
//   exactly or else by Unicode simple case folding (JsonMemberIndex);
// - a decoder's own rule broken by a value (a wrong kind, a number out of
//   range) is remembered and the reading goes on: a syntax error anywhere in
//   the text is the one reported, else the first broken rule;
// - messages quote at most a short prefix of any key or value (JsonQuote).
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/format.h"

namespace base {

enum class JsonKind { Object, Array, String, Number, Literal, None };

// A field's name for messages: a text, or a function that forms it only when
// a message needs it (decoders of large documents name many fields).
class JsonLabel {
 public:
  JsonLabel(std::string_view text) : text_(text) {}
  JsonLabel(const char* text) : text_(text) {}
  JsonLabel(const std::string& text) : text_(text) {}
  template <std::invocable Make>
  JsonLabel(const Make& make) : make_(&call<Make>), object_(&make) {}

  std::string Text() const { return make_ ? make_(object_) : std::string(text_); }

 private:
  template <typename Make>
  static std::string call(const void* make) {
    return (*static_cast<const Make*>(make))();
  }

  std::string_view text_;
  std::string (*make_)(const void*) = nullptr;
  const void* object_ = nullptr;
};

class JsonScanner {
 public:
  // `what` names the document in messages ("manifest", "conf.json").
  JsonScanner(std::string_view text, std::string_view what);

  // Decodes the whole text: checks it, lets `readValue` read the one value
  // (the scanner then stands on its first character), and requires nothing
  // but white space after it.
  template <typename ReadValue>
  Error Decode(ReadValue readValue) {
    if (Error error = checkText()) return error;
    skipSpace();
    if (!readValue() || !finish()) return Error(failure_);
    if (!ruleBroken_.empty()) return Error(ruleBroken_);
    return {};
  }

  // The kind of the value that starts here; a misspelt literal is none.
  JsonKind Kind() const;
  // Consumes a null literal when one stands here.
  bool AtNull();

  // An object from its '{': for each member, its name goes into `name` and
  // `readValue` reads the value after the colon (and must consume it).
  template <typename ReadValue>
  bool Object(std::string& name, ReadValue readValue) {
    if (peek() != '{') return Syntax("'{'");
    ++at_;
    skipSpace();
    if (peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      if (peek() != '"') return Syntax("a member name");
      if (!String(name) || !colon() || !readValue()) return false;
      skipSpace();
      if (peek() == '}') {
        ++at_;
        return true;
      }
      if (peek() != ',') return Syntax("',' or '}'");
      ++at_;
      skipSpace();
    }
  }

  // An object, read as Object does, or null, which reads nothing; any
  // other value breaks the rule "<label> is neither an object nor null".
  template <typename ReadValue>
  bool ObjectOrNull(std::string& name, const JsonLabel& label, ReadValue readValue) {
    if (AtNull()) return true;
    if (Kind() != JsonKind::Object) return WrongKind(Format("%s is neither an object nor null", label.Text()));
    return Object(name, readValue);
  }

  // A string literal from its '"', escapes resolved, into `out`.
  bool String(std::string& out);
  // A number; `literal` is its text, `integer` whether it has neither a
  // fraction nor an exponent.
  bool Number(std::string_view& literal, bool& integer);
  // Consumes a true or false literal.
  bool Boolean(bool& value);
  // Reads past one value of any kind, checking its syntax. With `copy`, the
  // value is appended to it as compact JSON text.
  bool Skip(std::string* copy = nullptr);

  // Field readers: null leaves the field as it is; a value of another kind
  // breaks the rule "<label> is not ...". Int64Field takes an integer
  // without fraction or exponent within the signed 64-bit range.
  bool Int64Field(std::int64_t& field, const JsonLabel& label);
  bool TextField(std::string& field, const JsonLabel& label);
  bool BoolField(bool& field, const JsonLabel& label);

  // The value here is of the wrong kind for its field: remembers `message`
  // (unless a rule was broken before) and reads past the value.
  bool WrongKind(std::string message);
  // A value already read broke a rule: remembers `message`, reading goes on.
  bool Broken(std::string message);
  // A syntax error at the current position; always false.
  bool Syntax(const char* expected);

 private:
  Error checkText() const;
  bool finish();
  bool colon();
  bool escape(std::string& out);
  bool hex4(std::uint32_t& code);
  bool atHex4(const char* from, std::uint32_t& code) const;
  bool memberName();
  char peek() const { return at_ < end_ ? *at_ : '\0'; }
  bool atLiteral(std::string_view literal) const;
  void skipSpace();

  const char* begin_;
  const char* at_;
  const char* end_;
  std::string what_;
  std::string scratch_;
  std::string failure_;
  std::string ruleBroken_;
};

// The index of the key that `name` names: the exact match first, else the
// first key equal under Unicode simple case folding; -1 when none. Keys are
// ASCII; the only non-ASCII characters that fold onto ASCII letters are
// U+017F (onto s) and U+212A KELVIN SIGN (onto k).
int JsonMemberIndex(std::string_view name, std::span<const std::string_view> keys);

// Whether `name` and the ASCII `key` are equal under Unicode simple case folding.
bool JsonNameFolds(std::string_view name, std::string_view key);

// The text as a JSON string literal for a message: at most a short prefix of
// it, cut at a character boundary and marked with "..." when cut.
std::string JsonQuote(std::string_view text);

// A JSON integer literal (no fraction, no exponent) as a signed 64-bit
// number; false when it is outside that range.
bool JsonInt64(std::string_view literal, std::int64_t& value);

// Whether a number literal stands for zero (0, -0, 0.0, 0e400 alike).
bool JsonNumberIsZero(std::string_view literal);

}  // namespace base
