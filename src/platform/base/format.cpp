/*
 * Expands a format string against type-erased arguments, taking them in order, one per verb.
 * Problems never throw: they are written inline as "%!" markers, so a bad call still yields
 * readable text.
 */
#include "platform/base/format.h"

#include <cmath>

namespace base::detail {

void AppendDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value > 0 ? "+Inf" : "-Inf");
    return;
  }
  // Shortest text that reads back to the same number.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

namespace {

void Mismatch(std::string& out, char verb, const Arg& arg) {
  out.append("%!");
  out.push_back(verb);
  out.push_back('(');
  out.append(arg.Type());
  out.push_back('=');
  arg.Plain(out, false);
  out.push_back(')');
}

}  // namespace

// Each '%' takes the next argument. For example, Format("%d %s", "a") gives "%!d(string=a)
// %!s(MISSING)", and "%+d" gives "%!+(BADVERB)d", because '+' counts as a modifier only before
// 'v'. Arguments left over are listed after the text in one "%!(EXTRA type=value, ...)" group.
void FormatInto(std::string& out, std::string_view format, const Arg* args, std::size_t count) {
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    i = percent + 1;
    if (i >= format.size()) {
      out.append("%!(NOVERB)");
      break;
    }
    bool withNames = false;
    if (format[i] == '+' && i + 1 < format.size() && format[i + 1] == 'v') {
      withNames = true;
      ++i;
    }
    char verb = format[i++];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (verb != 's' && verb != 'd' && verb != 'v') {
      out.append("%!");
      out.push_back(verb);
      out.append("(BADVERB)");
      continue;
    }
    if (next >= count) {
      out.append("%!");
      out.push_back(verb);
      out.append("(MISSING)");
      continue;
    }
    const Arg& arg = args[next++];
    // %v prints anything, %d needs an integer or a char, and %s needs a text, an Error or a type
    // with its own FormatValue.
    if ((verb == 'd' && !arg.IsInteger()) || (verb == 's' && !arg.IsText())) {
      Mismatch(out, verb, arg);
    } else {
      arg.Plain(out, withNames);
    }
  }
  if (next < count) {
    out.append("%!(EXTRA ");
    for (std::size_t k = next; k < count; ++k) {
      if (k > next) out.append(", ");
      out.append(args[k].Type());
      out.push_back('=');
      args[k].Plain(out, false);
    }
    out.push_back(')');
  }
}

}  // namespace base::detail
