#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The messages of an application log text ("LEVEL: message"), without date,
// time and source place, and without the line end that closes each line. A
// message that runs over several lines stays one message.
std::vector<std::string> LogMessages(const std::string& text);
std::vector<std::string> LogFileMessages(const std::filesystem::path& path);

// Whether a logged message is `full`, or `full` cut short as the log cuts a
// line past 64 KiB: a leading part of it, then "... (N bytes not shown)" with
// N the bytes left out.
bool IsWholeOrCut(const std::string& message, const std::string& full);

}  // namespace testing_support
