// Decoding of manifest files. The parser's events are taken one by one (SAX)
// so that members are seen in document order, which the "later member wins"
// rules need, and so that no document tree is built for large manifests.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/file_utils/manifest.h"
#include "app/logger/format.h"
#include "app/utils/json_text.h"

namespace file_utils {

namespace {

using Json = nlohmann::json;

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

std::string jsonQuoted(const std::string& text) { return Json(text).dump(); }

// The SAX handler: builds the manifest straight from the parser's events.
class ManifestReader {
 public:
  explicit ManifestReader(Manifest& manifest) : manifest_(manifest) {}

  const std::string& Failure() const { return failure_; }

  bool null() {
    if (skipDepth_ > 0) return true;
    switch (where_) {
      case Where::Top:
        where_ = Where::Done;  // null is the empty manifest
        return true;
      case Where::Entries:
        manifest_.insert_or_assign(key_, NCFileInfo{});
        return true;
      default:
        return true;  // a null member leaves the field as it is
    }
  }

  bool boolean(bool) { return scalar(); }

  bool number_integer(Json::number_integer_t value) {
    if (skipDepth_ > 0 || where_ != Where::Entry || field_ != Field::Size) return scalar();
    entry_.Size = value;
    return true;
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    if (skipDepth_ > 0 || where_ != Where::Entry || field_ != Field::Size) return scalar();
    if (value > static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return badSize();
    entry_.Size = static_cast<std::int64_t>(value);
    return true;
  }

  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(); }

  // Texts are copied, not moved, out of the parser's token buffer, which
  // keeps its capacity for the next token instead of growing it afresh.
  bool string(Json::string_t& value) {
    if (skipDepth_ > 0 || where_ != Where::Entry || field_ != Field::Md5) return scalar();
    entry_.Md5 = value;
    return true;
  }

  bool binary(Json::binary_t&) { return fail("a manifest holds no binary values"); }

  bool start_object(std::size_t) {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    switch (where_) {
      case Where::Top:
        where_ = Where::Entries;
        return true;
      case Where::Entries:
        where_ = Where::Entry;
        entry_ = NCFileInfo{};
        return true;
      case Where::Entry:
        return nested();
      default:
        return scalar();
    }
  }

  bool start_array(std::size_t) {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    if (where_ == Where::Entry) return nested();
    return scalar();
  }

  bool key(Json::string_t& name) {
    if (skipDepth_ > 0) return true;
    if (where_ == Where::Entries) {
      if (const char* why = escapesFolder(name)) {
        return fail(logger::Format("manifest key %s leads out of its folder: it %s", jsonQuoted(name), why));
      }
      key_ = name;
    } else {
      field_ = equalFold(name, "size") ? Field::Size : equalFold(name, "md5") ? Field::Md5 : Field::None;
    }
    return true;
  }

  bool end_object() {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    if (where_ == Where::Entry) {
      // The key moves into the table; a later member of the same name replaces the value.
      auto [slot, inserted] = manifest_.try_emplace(std::move(key_), std::move(entry_));
      if (!inserted) slot->second = std::move(entry_);
      where_ = Where::Entries;
      field_ = Field::None;
    } else {
      where_ = Where::Done;
    }
    return true;
  }

  bool end_array() {
    --skipDepth_;  // arrays only occur inside ignored members
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return fail(error.what());
  }

 private:
  enum class Where { Top, Entries, Entry, Done };
  enum class Field { None, Size, Md5 };

  bool fail(std::string message) {
    failure_ = std::move(message);
    return false;
  }

  bool badSize() {
    return fail(
        logger::Format("manifest entry %s: \"size\" is not an integer in the signed 64-bit range", jsonQuoted(key_)));
  }

  // An object or array as a value inside an entry: only an ignored member may hold one.
  bool nested() {
    if (field_ == Field::None) {
      skipDepth_ = 1;
      return true;
    }
    return scalar();
  }

  // Any value that is not handled above: ignored inside an ignored member,
  // wrong everywhere else.
  bool scalar() {
    if (skipDepth_ > 0) return true;
    switch (where_) {
      case Where::Top:
        return fail("manifest is neither a JSON object nor null");
      case Where::Entries:
        return fail(logger::Format("manifest entry %s is neither an object nor null", jsonQuoted(key_)));
      case Where::Entry:
        if (field_ == Field::Size) return badSize();
        if (field_ == Field::Md5) {
          return fail(logger::Format("manifest entry %s: \"md5\" is not a string", jsonQuoted(key_)));
        }
        return true;
      default:
        return fail("manifest holds more than one value");
    }
  }

  Manifest& manifest_;
  Where where_ = Where::Top;
  Field field_ = Field::None;
  int skipDepth_ = 0;  // nesting depth inside an ignored member's value
  std::string key_;
  NCFileInfo entry_;
  std::string failure_;
};

}  // namespace

utils::Error DecodeManifest(std::string_view content, Manifest& manifest) {
  manifest.clear();
  if (utils::Error error = utils::CheckJsonText(content, "manifest")) return error;
  Manifest decoded;
  // A hint against repeated rehashing: a real entry (key, size and digest)
  // takes well over 64 bytes of text.
  decoded.reserve(content.size() / 64);
  ManifestReader reader(decoded);
  if (!Json::sax_parse(content.begin(), content.end(), &reader, nlohmann::json::input_format_t::json, true, false)) {
    return utils::Error(reader.Failure().empty() ? "manifest is not valid JSON" : reader.Failure());
  }
  manifest = std::move(decoded);
  return {};
}

}  // namespace file_utils
