/*
 * Splits application log text into messages by finding each line head (date, time, source place
 * and line number) with a regular expression. A message runs from the end of its head to the start
 * of the next head, so lines without a head stay in the message before them. IsWholeOrCut compares
 * one such message with the text it should hold.
 */
#include "support/log_lines.h"

#include <regex>

#include "support/temp_dir.h"

namespace testing_support {

std::vector<std::string> LogMessages(const std::string& text) {
  // A head counts only at the very start of the text or right after a newline; group 1 captures
  // that newline so that the line start can skip past it.
  static const std::regex head(R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^ \n]+:\d+: )");
  std::vector<std::pair<std::size_t, std::size_t>> heads;  // (line start, message start)
  for (std::sregex_iterator it(text.begin(), text.end(), head), end; it != end; ++it) {
    // Adds one for the matched newline (nothing at the text's start), so the previous message ends
    // just after its own line end.
    std::size_t start = static_cast<std::size_t>(it->position()) + it->str(1).size();
    heads.emplace_back(start, static_cast<std::size_t>(it->position() + it->length()));
  }
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < heads.size(); ++i) {
    std::size_t to = i + 1 < heads.size() ? heads[i + 1].first : text.size();
    std::string message = text.substr(heads[i].second, to - heads[i].second);
    // Only the single closing line end is dropped; the line ends inside a multi-line message stay.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    messages.push_back(message);
  }
  return messages;
}

std::vector<std::string> LogFileMessages(const std::filesystem::path& path) { return LogMessages(ReadFile(path)); }

bool IsWholeOrCut(const std::string& message, const std::string& full) {
  if (message == full) return true;
  // The last marker counts. The check against full.size() keeps the compare and full.size() - open
  // in range: for a full text of 10 bytes and "abcd... (6 bytes not shown)", open is 4, "abcd"
  // must match, and N must be 10 - 4 = 6.
  const std::size_t open = message.rfind("... (");
  if (open == std::string::npos || open > full.size()) return false;
  return message.compare(0, open, full, 0, open) == 0 &&
         message.substr(open) == "... (" + std::to_string(full.size() - open) + " bytes not shown)";
}

}  // namespace testing_support
