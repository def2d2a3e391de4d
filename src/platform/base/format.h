#pragma once
// A small type-safe printf: "%s", "%d", "%v", "%+v" and "%%". Arguments are
// never read as formats, so a '%' inside a value is written as it stands.
//
// A type of our own takes part by offering, found by argument-dependent
// lookup:  void FormatValue(std::string& out, const T& value, bool withNames);
// where withNames is set for "%+v" (records then name their members).
#include <charconv>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/error.h"

namespace base {

namespace detail {

template <typename T>
concept Textual = std::convertible_to<const T&, std::string_view> && !std::is_null_pointer_v<T>;

template <typename T>
concept Custom = requires(std::string& out, const T& v) { FormatValue(out, v, true); };

template <typename T>
concept Integral = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

void AppendDouble(std::string& out, double value);

template <Integral T>
void AppendInteger(std::string& out, T value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// Names the argument's type in the "%!d(type=value)" form of a mismatch.
template <typename T>
const char* TypeName() {
  if constexpr (Textual<T>) return "string";
  else if constexpr (std::same_as<T, bool>) return "bool";
  else if constexpr (std::floating_point<T>) return "float64";
  else if constexpr (std::same_as<T, base::Error>) return "error";
  else return "value";
}

// The default text form of a value ("%v", "%s").
template <typename T>
void AppendPlain(std::string& out, const T& value, bool withNames) {
  if constexpr (Textual<T>) {
    out.append(std::string_view(value));
  } else if constexpr (std::same_as<T, base::Error>) {
    out.append(value ? value.Message() : std::string_view("<nil>"));
  } else if constexpr (std::same_as<T, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (std::same_as<T, char>) {
    AppendInteger(out, static_cast<int>(value));
  } else if constexpr (Integral<T>) {
    AppendInteger(out, value);
  } else if constexpr (std::floating_point<T>) {
    AppendDouble(out, static_cast<double>(value));
  } else if constexpr (std::is_null_pointer_v<T>) {
    out.append("<nil>");
  } else if constexpr (Custom<T>) {
    FormatValue(out, value, withNames);
  } else if constexpr (requires { value.has_value(); *value; }) {
    if (value) AppendPlain(out, *value, withNames);
    else out.append("<nil>");
  } else if constexpr (requires { value.begin(); value.end(); }) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(' ');
      first = false;
      AppendPlain(out, item, withNames);
    }
    out.push_back(']');
  } else {
    static_assert(sizeof(T) == 0, "no text form for this type: give it a FormatValue");
  }
}

// One formatted argument; type-erased so the format loop is written once.
class Arg {
 public:
  template <typename T>
  explicit Arg(const T& value)
      : value_(&value),
        plain_([](std::string& out, const void* v, bool names) { AppendPlain(out, *static_cast<const T*>(v), names); }),
        integer_(Integral<T> || std::same_as<T, char>),
        text_(Textual<T> || std::same_as<T, base::Error> || Custom<T>),
        type_(TypeName<T>()) {}

  void Plain(std::string& out, bool withNames) const { plain_(out, value_, withNames); }
  bool IsInteger() const { return integer_; }
  bool IsText() const { return text_; }
  const char* Type() const { return type_; }

 private:
  const void* value_;
  void (*plain_)(std::string&, const void*, bool);
  bool integer_;
  bool text_;
  const char* type_;
};

void FormatInto(std::string& out, std::string_view format, const Arg* args, std::size_t count);

}  // namespace detail

// Appends the formatted text to out.
template <typename... Args>
void FormatTo(std::string& out, std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    detail::FormatInto(out, format, nullptr, 0);
  } else {
    const detail::Arg list[] = {detail::Arg(args)...};
    detail::FormatInto(out, format, list, sizeof...(Args));
  }
}

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  std::string out;
  FormatTo(out, format, args...);
  return out;
}

// The operands in their default text form separated by single blanks.
template <typename... Args>
std::string Join(const Args&... args) {
  std::string out;
  bool first = true;
  ((first ? void() : out.push_back(' '), first = false, detail::AppendPlain(out, args, false)), ...);
  return out;
}

}  // namespace base
