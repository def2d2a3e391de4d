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

}  // namespace testing_support
