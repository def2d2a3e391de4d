#pragma once
// Manifests: the table of a product's files with their sizes and MD5
// digests; built by hashing a folder, decoded from a manifest file, and
// compared to find the files to delete, create and update.
#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "app/file_utils/walk.h"
#include "platform/base/error.h"

namespace file_utils {

// One manifest entry.
struct NCFileInfo {
  std::int64_t Size = 0;
  // 32 lowercase hexadecimal digits when computed here; a remote entry's
  // text exactly as its manifest file gives it.
  std::string Md5;

  friend bool operator==(const NCFileInfo&, const NCFileInfo&) = default;
};

// Keyed by the file's '/'-separated path below the manifest's folder, compared
// byte for byte (letter case counts). An empty table stands for "no manifest".
using Manifest = std::unordered_map<std::string, NCFileInfo>;

// Whether a file enters a generated manifest; an empty function accepts all.
using FilterFun = std::function<bool(const std::string& root_path, const std::string& relative_path)>;

// Decodes the text of a manifest file: a JSON object of entries, or null.
// Every key must be a path in its one canonical form (parts joined by single
// '/' or '\' separators; no empty, "." or ".." part; not rooted, no drive,
// no NUL, no trailing separator): the filters, the comparison and the file
// operations then see keys spelt as a folder walk spells them, up to the
// separator. On a failure `manifest` is left empty and the error says why.
base::Error DecodeManifest(std::string_view content, Manifest& manifest);

// The text of a manifest file that DecodeManifest reads back into an equal
// table: a JSON object of entries {"size":N,"md5":"..."}, one a line, keys in
// byte order so that one table always gives the same bytes. A key that is not
// well-formed UTF-8 cannot be written as JSON and fails the encoding.
base::Error EncodeManifest(const Manifest& manifest, std::string& content);

// The manifest of every file below dirPath that the filter accepts. Files
// that cannot be hashed are left out (with a line on standard error); only a
// missing root or a root that is not a folder fails.
base::Error GenerateManifest(const std::string& dirPath, const FilterFun& filterFun, Manifest& manifest);

// GenerateManifest's per-file step: hashes SlashJoin(root_path,
// relative_path) and stores it under relative_path, backslashes turned into '/'.
void addManifestEntry(const FilterFun& filterFun, Manifest& manifest, const std::string& root_path,
                      const std::string& relative_path);

// The file's MD5 digest (32 lowercase hex digits) and its size as its status
// gave it before the content was read. On a failure `md5` is empty and `size` 0;
// a folder fails with "dir not have md5".
base::Error GetFileMd5(const std::string& filePath, std::string& md5, std::int64_t& size);

// Whether the path's status can be queried (following links).
bool IsPathExist(const std::string& path);

struct ManifestDiff {
  Manifest delete_dic;  // keys only in A, entries of A
  Manifest create_dic;  // keys only in B, entries of B
  Manifest update_dic;  // keys in both with different digests, entries of B
  Manifest same_dic;    // keys in both with the same digest (SameDigest), entries of A
};

// Compares the local manifest A with the remote manifest B by Md5 text only,
// letters without regard to case: a digest written in upper case is the same
// digest, and must not fetch (for the launcher: restart) again at every start.
ManifestDiff DiffManifest(const Manifest& A_manifest, const Manifest& B_manifest);

namespace detail {

template <typename T>
concept Text = std::convertible_to<const T&, std::string_view>;

template <typename T>
concept Table = requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <typename T>
concept List = !Text<T> && !Table<T> && requires(const T& values) {
  std::begin(values);
  std::end(values);
};

// Equal values of the same type; every kind of text counts as one type.
template <typename A, typename B>
bool sameValue(const A& a, const B& b) {
  if constexpr (Text<A> && Text<B>) {
    return std::string_view(a) == std::string_view(b);
  } else if constexpr (std::same_as<A, B> && std::equality_comparable<A>) {
    return a == b;
  } else {
    return false;
  }
}

}  // namespace detail

// Membership: an element of a list or array equal to item, or a key of a
// table; false for a container of any other kind, and for an item that is
// not of the table's key type.
template <typename Item, typename Container>
bool InContainer(const Item& item, const Container& container) {
  if constexpr (detail::Table<Container>) {
    using Key = typename Container::key_type;
    if constexpr (std::same_as<Item, Key>) {
      return container.find(item) != container.end();
    } else if constexpr (detail::Text<Item> && std::same_as<Key, std::string>) {
      return container.find(Key(std::string_view(item))) != container.end();
    } else {
      return false;
    }
  } else if constexpr (detail::List<Container>) {
    for (const auto& element : container) {
      if (detail::sameValue(element, item)) return true;
    }
    return false;
  } else {
    return false;
  }
}

}  // namespace file_utils
