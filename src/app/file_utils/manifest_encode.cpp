// Writing manifest files, for the publisher side: the launcher itself only
// reads them.
#include <algorithm>
#include <vector>

#include "app/file_utils/manifest.h"
#include "platform/base/format.h"
#include "platform/base/json_text.h"

namespace file_utils {

namespace {

bool isWellFormedUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = base::Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace

base::Error EncodeManifest(const Manifest& manifest, std::string& content) {
  content.clear();
  std::vector<const Manifest::value_type*> entries;
  entries.reserve(manifest.size());
  for (const auto& entry : manifest) {
    // The JSON writer stands in U+FFFD for a stray byte, which would name another file.
    if (!isWellFormedUtf8(entry.first) || !isWellFormedUtf8(entry.second.Md5)) {
      std::string shown;
      base::AppendJsonString(shown, entry.first);
      return base::Error(base::Format("manifest entry %s: not well-formed UTF-8", shown));
    }
    entries.push_back(&entry);
  }
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });

  std::string text = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += i == 0 ? "\n" : ",\n";
    base::AppendJsonString(text, entries[i]->first);
    base::FormatTo(text, ":{\"size\":%d,\"md5\":", entries[i]->second.Size);
    base::AppendJsonString(text, entries[i]->second.Md5);
    text += '}';
  }
  text += entries.empty() ? "}\n" : "\n}\n";
  content = std::move(text);
  return {};
}

}  // namespace file_utils
