#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/file_utils/manifest.h"

namespace {

using file_utils::DecodeManifest;
using file_utils::Manifest;
using file_utils::NCFileInfo;

constexpr const char* kMd5 = "0123456789abcdef0123456789abcdef";

TEST(DecodeManifest, AcceptedFiles) {
  struct Case {
    std::string json;
    Manifest expected;
  };
  const Case cases[] = {
      {"null", {}},
      {"{}", {}},
      {" \t\r\n{ } \n", {}},
      {" null\n", {}},
      {R"({"a/b.txt": {"size": 12, "md5": "0123456789abcdef0123456789abcdef"}})", {{"a/b.txt", {12, kMd5}}}},
      // Member names of entries are matched without regard to letter case.
      {R"({"a": {"Size": 1, "MD5": "x"}, "b": {"SIZE": 2, "mD5": "y"}})", {{"a", {1, "x"}}, {"b", {2, "y"}}}},
      {"{\"a\": {\"\xC5\xBFize\": 3}}", {{"a", {3, ""}}}},  // long s folds onto s
      {R"({"a": {"sizes": 1, "md": "x", "size ": 2}})", {{"a", {0, ""}}}},
      // The later of two matching members wins; a null one leaves the field as it is.
      {R"({"a": {"SIZE": 1, "size": 2, "Md5": "x", "md5": "y"}})", {{"a", {2, "y"}}}},
      {R"({"a": {"size": 5, "md5": "x", "Size": null, "MD5": null}})", {{"a", {5, "x"}}}},
      // Missing or null members, or a null entry, leave 0 and empty text.
      {R"({"a": null, "b": {}, "c": {"size": null, "md5": null}})", {{"a", {}}, {"b", {}}, {"c", {}}}},
      // The md5 text stays exactly as given.
      {R"({"a": {"md5": "ABC def \u00e9"}})", {{"a", {0, "ABC def \xC3\xA9"}}}},
      // Other members are ignored whatever they hold, nested "size" members included.
      {R"({"a": {"x": [1, {"size": "no"}, [true]], "y": {"md5": 5}, "z": 1.5, "size": 7}})", {{"a", {7, ""}}}},
      // Sizes at the ends of the signed 64-bit range, negative ones and -0.
      {R"({"a": {"size": 9223372036854775807}, "b": {"size": -9223372036854775808}, "c": {"size": -1},
           "d": {"size": -0}})",
       {{"a", {INT64_MAX, ""}}, {"b", {INT64_MIN, ""}}, {"c", {-1, ""}}, {"d", {0, ""}}}},
      // A repeated key: the later entry replaces the earlier one whole.
      {R"({"a": {"size": 1, "md5": "x"}, "b": null, "a": {"md5": "y"}})", {{"a", {0, "y"}}, {"b", {}}}},
      {R"({"a": {"size": 1}, "a": null})", {{"a", {}}}},
      // Keys verbatim: letter case, backslashes, escapes, dots inside names.
      {R"({"A/b": null, "a/b": null, "a\\b": null, "\u00e9/x": null, "a..b/...": null})",
       {{"A/b", {}}, {"a/b", {}}, {"a\\b", {}}, {"\xC3\xA9/x", {}}, {"a..b/...", {}}}},
      // Bytes outside UTF-8 and unpaired surrogate escapes become U+FFFD, in keys and values.
      {"{\"a\xFF\": {\"md5\": \"\xC0\xAF\"}}", {{"a\xEF\xBF\xBD", {0, "\xEF\xBF\xBD\xEF\xBF\xBD"}}}},
      {R"({"\ud800": {"md5": "\udc00x\ud83d\ude00"}})", {{"\xEF\xBF\xBD", {0, "\xEF\xBF\xBDx\xF0\x9F\x98\x80"}}}},
      // Numbers beyond a double's range are no failure where nothing decodes them.
      {R"({"a": {"x": 1e400, "y": -123456789e-99999, "size": 1}})", {{"a", {1, ""}}}},
      // Only the long s folds onto a letter of these names: not the Kelvin sign (k), nor the dotted capital I.
      {"{\"a\": {\"\xE2\x84\xAAize\": 1, \"\xC4\xB0"
       "d5\": \"x\"}}",
       {{"a", {0, ""}}}},
  };
  for (const Case& c : cases) {
    Manifest manifest;
    base::Error err = DecodeManifest(c.json, manifest);
    EXPECT_FALSE(err) << c.json << "\n" << err.Message();
    EXPECT_EQ(manifest, c.expected) << c.json;
  }
}

TEST(DecodeManifest, RejectedFiles) {
  struct Case {
    std::string json;
    std::string errorPart;  // a piece of the error's text
  };
  const Case cases[] = {
      {"", "parse error"},
      {"   ", "parse error"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"\xEF\xBB\xBFnull", "byte-order mark"},
      {"{} x", "parse error"},
      {"{}{}", "parse error"},
      {"null null", "parse error"},
      {"{} // note", "parse error"},
      {R"({"a": {"size": 1,}})", "parse error"},
      {R"({"a": {"size": 01}})", "parse error"},
      // The input ends right after a backslash inside a string.
      {R"({"a": {"x": "\)", "parse error at byte 14: expected an escape sequence, found the end of the text"},
      {R"({"a\)", "parse error at byte 4: expected an escape sequence, found the end of the text"},
      {"[]", "manifest is neither an object nor null"},
      {"1", "manifest is neither an object nor null"},
      {R"("x")", "manifest is neither an object nor null"},
      {"true", "manifest is neither an object nor null"},
      {R"({"a": 1})", R"(manifest entry "a" is neither an object nor null)"},
      {R"({"a": "x"})", "neither an object nor null"},
      {R"({"a": []})", "neither an object nor null"},
      {R"({"a": false})", "neither an object nor null"},
      {R"({"a": {"size": 12.0}})", R"(manifest entry "a": "size" is not an integer in the signed 64-bit range)"},
      {R"({"a": {"size": 1e3}})", "\"size\" is not an integer"},
      {R"({"a": {"size": "12"}})", "\"size\" is not an integer"},
      {R"({"a": {"size": true}})", "\"size\" is not an integer"},
      {R"({"a": {"size": {}}})", "\"size\" is not an integer"},
      {R"({"a": {"Size": [1]}})", "\"size\" is not an integer"},
      {R"({"a": {"size": 9223372036854775808}})", "\"size\" is not an integer"},
      {R"({"a": {"size": 18446744073709551616}})", "\"size\" is not an integer"},
      {R"({"a": {"size": -9223372036854775809}})", "\"size\" is not an integer"},
      {R"({"a": {"md5": 5}})", R"(manifest entry "a": "md5" is not a string)"},
      {R"({"a": {"MD5": false}})", "\"md5\" is not a string"},
      {R"({"a": {"md5": {"x": 1}}})", "\"md5\" is not a string"},
      {R"({"a": {"md5": ["x"]}})", "\"md5\" is not a string"},
      // A bad entry anywhere rejects the whole file, also one that a later entry would replace.
      {R"({"a": {"size": "1"}, "a": {"size": 1}})", "\"size\" is not an integer"},
      // Keys that lead out of the manifest's folder.
      {R"({"../x": null})", R"(manifest key "../x" leads out of its folder: it has a ".." part)"},
      {R"({"..": null})", "has a \"..\" part"},
      {R"({"a/../../b": null})", "has a \"..\" part"},
      {R"({"a\\..\\b": null})", "has a \"..\" part"},
      {R"({"a/..": null})", "has a \"..\" part"},
      {R"({"/etc/passwd": null})", R"(manifest key "/etc/passwd" leads out of its folder: it starts at the top)"},
      {R"({"\\x": null})", "starts at the top of the file system"},
      {R"({"C:x": null})", "names a drive"},
      {R"({"z:/x": null})", "names a drive"},
      {R"({"a\u0000b": null})", R"(manifest key "a\u0000b" leads out of its folder: it holds a NUL character)"},
  };
  for (const Case& c : cases) {
    Manifest manifest{{"stale", {}}};
    base::Error err = DecodeManifest(c.json, manifest);
    EXPECT_TRUE(err) << c.json;
    EXPECT_NE(err.Message().find(c.errorPart), std::string::npos) << c.json << "\n" << err.Message();
    EXPECT_TRUE(manifest.empty()) << c.json;
  }
}

// A key is a path in its one canonical form, or the whole manifest is
// refused: any other spelling of a path would slip past the filters' prefixes
// and the comparison, and be written over the file it names.
TEST(DecodeManifest, KeysOnlyInTheirCanonicalForm) {
  const std::string accepted[] = {
      "a",
      "QRVLauncher.exe",
      "WindowsNoEditor/qrv/Saved/SaveGames/slot0.sav",
      "WindowsNoEditor\\qrv\\Saved\\SaveGames\\slot0.sav",
      "res\\config/version",
      ".hidden/.x",
      "a./.b/..c/c../...",
      "ab:c",
      "x/C:y",
      "a b/ c /d ",
  };
  for (const std::string& key : accepted) {
    Manifest manifest;
    const std::string json = nlohmann::json{{key, {{"size", 1}, {"md5", kMd5}}}}.dump();
    base::Error err = DecodeManifest(json, manifest);
    EXPECT_FALSE(err) << key << "\n" << err.Message();
    EXPECT_EQ(manifest, (Manifest{{key, {1, kMd5}}})) << key;
  }

  struct Refused {
    std::string key;
    std::string reason;  // what follows the quoted key in the error
  };
  const std::string walk = "is not a canonical path: it ";
  const std::string out = "leads out of its folder: it ";
  const Refused refused[] = {
      {"WindowsNoEditor/./qrv/Saved/SaveGames/slot0.sav", walk + "has a \".\" part"},
      {"WindowsNoEditor//qrv/Saved/SaveGames/slot0.sav", walk + "has two separators in a row"},
      {"./WindowsNoEditor/qrv/Saved/SaveGames/slot0.sav", walk + "has a \".\" part"},
      {"WindowsNoEditor\\.\\qrv\\Saved\\x", walk + "has a \".\" part"},
      {"WindowsNoEditor\\/qrv/Saved/x", walk + "has two separators in a row"},
      {"res//config/version", walk + "has two separators in a row"},
      {"res/config/.", walk + "has a \".\" part"},
      {"a/", walk + "ends with a separator"},
      {"a\\", walk + "ends with a separator"},
      {"", walk + "is empty"},
      {".", walk + "has a \".\" part"},
      {"/a", out + "starts at the top of the file system"},
      {"\\a", out + "starts at the top of the file system"},
      {"//a", out + "starts at the top of the file system"},
      {"C:x", out + "names a drive"},
      {"c:\\x", out + "names a drive"},
      {"a/../b", out + "has a \"..\" part"},
      {"..", out + "has a \"..\" part"},
      {std::string("a\0b", 3), out + "holds a NUL character"},
  };
  for (const Refused& c : refused) {
    // The refused key among good ones, at the end, so that nothing before it decides.
    const nlohmann::json entries = {{"a", {{"size", 1}}}, {"z/b", nullptr}};
    std::string json = entries.dump();
    json.insert(json.size() - 1, "," + nlohmann::json(c.key).dump() + ":null");
    Manifest manifest{{"stale", {}}};
    base::Error err = DecodeManifest(json, manifest);
    EXPECT_EQ(err.Message(), "manifest key " + nlohmann::json(c.key).dump() + " " + c.reason) << json;
    EXPECT_TRUE(manifest.empty()) << json;
  }
}

// A rejected key or entry is quoted in the error only as a short prefix,
// whatever its size.
TEST(DecodeManifest, ErrorTextIsBounded) {
  const std::string huge(16 << 20, 'k');
  const std::string texts[] = {
      "{\"../" + huge + "\": null}",
      "{\"" + huge + "\": 1}",
      "{\"" + huge + "\": {\"size\": \"1\"}}",
      "{\"" + huge + "\": {\"size\": 1" + std::string(1 << 20, '0') + "}}",
  };
  for (const std::string& text : texts) {
    Manifest manifest;
    base::Error err = DecodeManifest(text, manifest);
    ASSERT_TRUE(err);
    EXPECT_LT(err.Message().size(), 400u) << err.Message().substr(0, 400);
    EXPECT_NE(err.Message().find("kkkk\"..."), std::string::npos) << err.Message().substr(0, 400);
  }
}

TEST(DecodeManifest, RawNulByteIsNotJson) {
  // Escaped NULs are text (and rejected in keys above); a raw one anywhere is not JSON.
  for (std::string_view json : {std::string_view("{}\0", 3), std::string_view("{}\0{\"a\": 1}", 12),
                                std::string_view("\0{}", 3), std::string_view("{\"a\": {\"md5\": \"x\0\"}}", 20)}) {
    Manifest manifest;
    EXPECT_EQ(DecodeManifest(json, manifest), base::Error("manifest holds a NUL byte, which is not JSON"));
  }
  Manifest manifest;
  EXPECT_FALSE(DecodeManifest(R"({"a": {"md5": "x\u0000y"}})", manifest));
  EXPECT_EQ(manifest.at("a").Md5, std::string("x\0y", 3));
}

}  // namespace

namespace {

// The manifest scanner must accept exactly the texts that a general JSON
// reader accepts: thousands of small edits of a manifest that uses every
// part of the grammar, each judged by both: the text is JSON exactly when the
// decode ends without a syntax error.
TEST(DecodeManifest, SyntaxAgreesWithAGeneralJsonReader) {
  const std::string seed =
      R"({"a/b.txt": {"size": 12, "md5": "0123\u00e9\ud83d\ude00\n\"x\"", "ignored": [1, -2.5e+3, 0.1E-2, true, false,)"
      R"( null, {"k": [[], {}], "l": "\\\/\b\f\r\t"}], "e": {}}, "c": null, "d": {"Size": -0, "MD5": "ok"},)"
      "\n\t\"\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80\": {\"size\": 9223372036854775807}}";
  const std::string alphabet = "{}[]\":,.-+0123456789eEtrufalsn \\/u\xC3\xA9\xED\xA0\x80\xF4\x90\xC0\x01\x1F";
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  auto next = [&state](std::uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % bound);
  };
  int accepted = 0, rejected = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text = seed;
    for (std::size_t edits = 1 + next(3); edits > 0; --edits) {
      std::size_t at = next(text.size() + 1);
      switch (next(4)) {
        case 0:
          if (at < text.size()) text.erase(at, 1 + next(3));
          break;
        case 1:
          text.insert(at, 1, alphabet[next(alphabet.size())]);
          break;
        case 2:
          if (at < text.size()) text[at] = alphabet[next(alphabet.size())];
          break;
        default:
          text.insert(at, text.substr(next(text.size()), next(8)));
          break;
      }
    }
    if (text.find('\0') != std::string::npos || text.starts_with("\xEF\xBB\xBF")) continue;
    Manifest manifest;
    base::Error err = DecodeManifest(text, manifest);
    // The general reader also refuses numbers beyond a double's range, and
    // strings with unpaired surrogates or bytes outside UTF-8, which we read
    // as U+FFFD; such texts prove nothing here.
    bool json = true;
    try {
      [[maybe_unused]] nlohmann::json parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range&) {
      continue;
    } catch (const nlohmann::json::parse_error& error) {
      std::string_view why = error.what();
      if (why.find("surrogate") != why.npos || why.find("UTF-8") != why.npos) continue;
      json = false;
    }
    // A syntax error anywhere is the one reported, so any other outcome
    // means that the text is JSON.
    bool syntaxError = err && err.Message().find("parse error") != std::string::npos;
    ASSERT_EQ(syntaxError, !json) << text << "\n" << err.Message();
    (err ? rejected : accepted)++;
  }
  // Both outcomes must have been exercised for the comparison to mean anything.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(rejected, 1000);
}

}  // namespace
