// Decoding of manifest files. Manifests are large (one entry per game file)
// and the launcher reads one at every start, so they are read in one pass
// over the text, straight into the table: members are met in document order,
// which the "later member wins" rules need, and no document tree is built.
#include "app/file_utils/manifest.h"
#include "platform/base/format.h"
#include "platform/base/json_scan.h"

namespace file_utils {

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Why a key is not a path in its one canonical form, completing "manifest key
// K ...", or null when it is. Both slashes count, as the key may become a
// backslash path. A key that would lead out of its folder says so; the others
// name the spelling that a folder walk never gives, and that would slip past
// the filters' prefixes to overwrite the files they keep out.
const char* notCanonical(std::string_view key) {
  if (key.empty()) return "is not a canonical path: it is empty";
  if (key.front() == '/' || key.front() == '\\') {
    return "leads out of its folder: it starts at the top of the file system";
  }
  if (key.size() >= 2 && isAsciiLetter(key[0]) && key[1] == ':') return "leads out of its folder: it names a drive";
  std::size_t partStart = 0;
  for (std::size_t at = 0; at <= key.size(); ++at) {
    char c = at < key.size() ? key[at] : '/';
    if (c == '\0') return "leads out of its folder: it holds a NUL character";
    if (c != '/' && c != '\\') continue;
    const std::string_view part = key.substr(partStart, at - partStart);
    if (part == "..") return "leads out of its folder: it has a \"..\" part";
    if (part == ".") return "is not a canonical path: it has a \".\" part";
    if (part.empty()) {
      return at == key.size() ? "is not a canonical path: it ends with a separator"
                              : "is not a canonical path: it has two separators in a row";
    }
    partStart = at + 1;
  }
  return nullptr;
}

constexpr std::string_view kEntryKeys[] = {"size", "md5"};

class ManifestReader {
 public:
  ManifestReader(std::string_view text, Manifest& manifest) : scan_(text, "manifest"), manifest_(manifest) {}

  base::Error Decode() {
    return scan_.Decode([this] { return entries(); });
  }

 private:
  // The entry being read, or one of its members, as messages name it.
  auto label(const char* member = nullptr) const {
    return [this, member] {
      std::string text = base::Format("manifest entry %s", base::JsonQuote(key_));
      return member ? text + ": " + member : text;
    };
  }

  // The entries object (or null): keys to entry objects or null.
  bool entries() {
    return scan_.ObjectOrNull(key_, "manifest", [this] {
      if (const char* why = notCanonical(key_)) {
        scan_.Broken(base::Format("manifest key %s %s", base::JsonQuote(key_), why));
      }
      NCFileInfo entry;
      if (!scan_.ObjectOrNull(name_, label(), [this, &entry] { return entryMember(entry); })) return false;
      // The key moves into the table; a later member of the same name replaces the value.
      auto [slot, inserted] = manifest_.try_emplace(std::move(key_), std::move(entry));
      if (!inserted) slot->second = std::move(entry);
      return true;
    });
  }

  // One member of an entry: "size" and "md5", the later member winning,
  // null leaving a field as it is; others ignored.
  bool entryMember(NCFileInfo& entry) {
    switch (base::JsonMemberIndex(name_, kEntryKeys)) {
      case 0:
        return scan_.Int64Field(entry.Size, label("\"size\""));
      case 1:
        return scan_.TextField(entry.Md5, label("\"md5\""));
      default:
        return scan_.Skip();
    }
  }

  base::JsonScanner scan_;
  Manifest& manifest_;
  std::string key_;  // the entry being read, kept for messages
  std::string name_;
};

}  // namespace

base::Error DecodeManifest(std::string_view content, Manifest& manifest) {
  manifest.clear();
  Manifest decoded;
  // A hint against repeated rehashing: a real entry (key, size and digest)
  // takes well over 64 bytes of text.
  decoded.reserve(content.size() / 64);
  ManifestReader reader(content, decoded);
  if (base::Error error = reader.Decode()) return error;
  manifest = std::move(decoded);
  return {};
}

}  // namespace file_utils
