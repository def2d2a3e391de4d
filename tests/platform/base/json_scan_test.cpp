/*
 * Tests the JSON scanner and its helpers: folding of member names, member lookup, quoting text for
 * messages, integer range and zero checks, repair of bad string content, nesting without
 * recursion, never reading past the end, and which error wins when there are two. SkipAll reads a
 * whole text as one value through Decode and gives back its error. Judging by the EXPECT_FALSE and
 * EXPECT_TRUE checks on that result, the error tests false on success and true on failure.
 */
#include "platform/base/json_scan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using base::JsonScanner;

// Reads the text as one value of any kind; with `copy`, gives its compact form.
base::Error SkipAll(std::string_view text, std::string* copy = nullptr) {
  // "text" is the name that error messages use for the input, as in "text parse error at byte 16".
  JsonScanner scan(text, "text");
  return scan.Decode([&] { return scan.Skip(copy); });
}

TEST(JsonNameFolds, UnicodeSimpleCaseFolding) {
  struct Case {
    std::string name;
    std::string_view key;
    bool folds;
  };
  const Case cases[] = {
      {"size", "size", true},
      {"SiZE", "size", true},
      {"isEditor", "iseditor", true},
      {"ISEDITOR", "isEditor", true},
      {"\xC5\xBF"
       "ize",
       "size", true},  // U+017F LATIN SMALL LETTER LONG S
      {"container_chec\xE2\x84\xAA"
       "sum",
       "container_checksum", true},  // U+212A KELVIN SIGN
      {"\xC4\xB0"
       "d",
       "id", false},  // U+0130 has no simple folding onto i
      {"\xC4\xB1"
       "d",
       "id", false},  // nor has U+0131 dotless i
      {"\xC5"
       "ize",
       "size", false},  // a cut sequence
      {"siz", "size", false},
      {"sizes", "size", false},
      {"size ", "size", false},
      {"", "", true},
      {"", "s", false},
      {"m_d5", "md5", false},
  };
  // A name folds onto a key only when it is equal in length once folded and has no extra or
  // missing characters. A cut UTF-8 sequence matches nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(base::JsonNameFolds(c.name, c.key), c.folds) << c.name << " / " << c.key;
  }
}

TEST(JsonMemberIndex, ExactMatchBeforeFoldedOne) {
  constexpr std::string_view keys[] = {"Code", "code", "msg"};
  struct Case {
    std::string name;
    int index;
  };
  // "CODE" is not equal to any key but folds onto both "Code" and "code", and the first of them,
  // index 0, wins. "m\xC5\xBFg" reaches msg through the long s.
  const Case cases[] = {{"Code", 0}, {"code", 1}, {"CODE", 0}, {"MSG", 2}, {"m\xC5\xBFg", 2}, {"data", -1}};
  for (const Case& c : cases) EXPECT_EQ(base::JsonMemberIndex(c.name, keys), c.index) << c.name;
}

TEST(JsonQuote, QuotesAShortPrefixOnly) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // Each é takes two bytes. "a" followed by 40 of them is 81 bytes. Keeping 64 bytes would split
  // the 32nd é, so the cut falls at 63 bytes: "a" and 31 é.
  const std::string e = "\xC3\xA9";
  std::string e31, e40;
  for (int i = 0; i < 31; ++i) e31 += e;
  for (int i = 0; i < 40; ++i) e40 += e;
  const Case cases[] = {
      {"", "\"\""},
      {"a\"b", R"("a\"b")"},
      {std::string(64, 'x'), "\"" + std::string(64, 'x') + "\""},
      {std::string(65, 'x'), "\"" + std::string(64, 'x') + "\"..."},
      {std::string(10 << 20, 'x'), "\"" + std::string(64, 'x') + "\"..."},
      {"a" + e40, "\"a" + e31 + "\"..."},  // cut before a character that would be split
  };
  for (const Case& c : cases) EXPECT_EQ(base::JsonQuote(c.text), c.quoted);
}

TEST(JsonNumbers, IntegersAndZero) {
  struct Case {
    std::string_view literal;
    bool fits;
    std::int64_t value;
  };
  // Both int64 limits fit, and one past either does not. The value is checked only when the
  // literal fits.
  const Case cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    std::int64_t value = 0;
    EXPECT_EQ(base::JsonInt64(c.literal, value), c.fits) << c.literal;
    if (c.fits) {
      EXPECT_EQ(value, c.value) << c.literal;
    }
  }
  // Zero is judged from the digits, not from a double. 0e400 is zero although its exponent is
  // huge, and 1e-400 is not zero although it would underflow to 0 as a double.
  for (std::string_view zero : {"0", "-0", "0.0", "-0.000", "0e400", "0E-99999", "0.0e+5"}) {
    EXPECT_TRUE(base::JsonNumberIsZero(zero)) << zero;
  }
  for (std::string_view other : {"1", "-1", "0.1", "1e-400", "10e0", "0.00000001"}) {
    EXPECT_FALSE(base::JsonNumberIsZero(other)) << other;
  }
}

TEST(JsonScanner, StringsTakeUnpairedSurrogatesAndBadBytesAsReplacement) {
  struct Case {
    std::string json;
    std::string text;
  };
  // r is U+FFFD in UTF-8. A lone high or low surrogate becomes r, and in the pairs that follow a
  // surrogate that cannot pair is replaced while the next valid pair still decodes. For bad raw
  // bytes these cases expect one r per byte.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800")", r},
      {R"("\udc00")", r},
      {R"("\ud800x")", r + "x"},
      {R"("\ud800\ud800\udc00")", r + "\xF0\x90\x80\x80"},
      {R"("\ud800\n")", r + "\n"},
      {R"("\udc00\ud800")", r + r},
      {"\"\xFF\"", r},
      {"\"\xE2\x82\"", r + r},
      {"\"\xED\xA0\x80\"", r + r + r},
      {"\"\xC3\xA9\\u00E9\"", "\xC3\xA9\xC3\xA9"},
  };
  for (const Case& c : cases) {
    JsonScanner scan(c.json, "text");
    std::string text;
    // These strings are repaired, not rejected: Decode gives no error for any of them.
    EXPECT_FALSE(scan.Decode([&] { return scan.String(text); })) << c.json;
    EXPECT_EQ(text, c.text) << c.json;
  }
}

TEST(JsonScanner, AnyNestingIsReadWithoutRecursion) {
  // A million levels are read, and both arrays and objects must nest. The array text is already
  // compact, so its copy must equal it. An unclosed text and one extra closing bracket must both
  // fail.
  for (std::size_t depth : {1u, 1000u, 1000000u}) {
    std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string copy;
    EXPECT_FALSE(SkipAll(arrays, &copy)) << depth;
    EXPECT_EQ(copy, arrays);
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\" : ";
    objects += "1" + std::string(depth, '}');
    EXPECT_FALSE(SkipAll(objects)) << depth;
    EXPECT_TRUE(SkipAll(std::string(depth, '['))) << depth;
    EXPECT_TRUE(SkipAll(arrays + "]")) << depth;
  }
}

// Every prefix of a document is read with the byte after its end unmapped:
// any read past the end faults.
TEST(JsonScanner, NeverReadsPastTheEnd) {
  // Two pages are mapped and the second is made inaccessible. Each prefix is copied so that it
  // ends exactly at the boundary, so reading one byte past it touches the protected page.
  const long page = sysconf(_SC_PAGESIZE);
  char* area = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
  const std::string documents[] = {
      R"({"a": {"x": "\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\ud800"}, "b": [1, -2.5e+3, 0.1E-2, true, false, null]})",
      "{\"k\xC3\xA9\": \"\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\", \"n\": -0}",
  };
  for (const std::string& document : documents) {
    for (std::size_t length = 0; length <= document.size(); ++length) {
      char* text = area + page - length;
      std::memcpy(text, document.data(), length);
      base::Error error = SkipAll(std::string_view(text, length));
      // Every proper prefix must give an error, and only the whole document must not.
      EXPECT_EQ(!error, length == document.size()) << document.substr(0, length);
    }
  }
  munmap(area, 2 * page);
}

TEST(JsonScanner, SyntaxErrorWinsOverABrokenRule) {
  // The text is 16 bytes long and ends after "b":. The member callback fails on "a", but the
  // syntax error at the end of the text is the one reported.
  JsonScanner scan(R"({"a": "x", "b": )", "text");
  std::string name;
  base::Error error =
      scan.Decode([&] { return scan.Object(name, [&] { return scan.WrongKind("a member of the wrong kind"); }); });
  EXPECT_EQ(error.Message(), "text parse error at byte 16: expected a JSON value, found the end of the text");
  // With the text complete, the rule error from the first member, "a", is the one reported.
  JsonScanner complete(R"({"a": "x", "b": 1})", "text");
  error = complete.Decode([&] {
    return complete.Object(name, [&] { return complete.WrongKind("member " + name + " of the wrong kind"); });
  });
  EXPECT_EQ(error.Message(), "member a of the wrong kind");
}

}  // namespace
