/*
 * Checks base::Format's verbs, how it writes a mismatch between verbs and values into the text
 * instead of failing, and base::Join's spacing. The local Version type has a FormatValue overload,
 * which %v calls without names and %+v calls with names.
 */
#include "platform/base/format.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <gtest/gtest.h>

namespace {

struct Version {
  int major;
  std::string name;
};

void FormatValue(std::string& out, const Version& v, bool withNames) {
  out += withNames ? "{major:" + std::to_string(v.major) + " name:" + v.name + "}"
                   : "{" + std::to_string(v.major) + " " + v.name + "}";
}

TEST(Format, Verbs) {
  using base::Format;
  std::string text = "a%sb";
  EXPECT_EQ(Format("x %s y", text), "x a%sb y");  // a value is never a format
  // The extremes of signed and unsigned 64-bit values pass through %d without truncation or a
  // change of sign.
  EXPECT_EQ(Format("%d|%d|%d", -3, std::numeric_limits<int64_t>::min(), uint64_t{18446744073709551615u}),
            "-3|-9223372036854775808|18446744073709551615");
  EXPECT_EQ(Format("%v %v %v", true, 1.5, "t"), "true 1.5 t");
  EXPECT_EQ(Format("%v / %+v", Version{1, "n"}, Version{2, "m"}), "{1 n} / {major:2 name:m}");
  EXPECT_EQ(Format("100%% done"), "100% done");
  EXPECT_EQ(Format("%s", base::Error("boom")), "boom");
  EXPECT_EQ(Format("%v", base::Error()), "<nil>");
  EXPECT_EQ(Format("%v", std::optional<int>()), "<nil>");
  EXPECT_EQ(Format("%v", std::vector<int>{1, 2}), "[1 2]");
}

TEST(Format, MismatchesAreVisibleNotFatal) {
  using base::Format;
  // Each mismatch leaves a marker in the output: a wrong kind of value, a missing value, an extra
  // value, a % with no verb after it, or an unknown verb. In each case the rest of the text is
  // still formatted.
  EXPECT_EQ(Format("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Format("%s", 7), "%!s(value=7)");
  EXPECT_EQ(Format("%s %s", "a"), "a %!s(MISSING)");
  EXPECT_EQ(Format("%s", "a", 2), "a%!(EXTRA value=2)");
  EXPECT_EQ(Format("50%"), "50%!(NOVERB)");
  EXPECT_EQ(Format("%q", 1), "%!q(BADVERB)%!(EXTRA value=1)");
}

TEST(Format, JoinSeparatesOperandsByOneBlank) {
  // Join puts one blank between operands even when the first already ends in one, which is why
  // "del dir: " gives two blanks.
  EXPECT_EQ(base::Join("del dir: ", "a/b"), "del dir:  a/b");
  EXPECT_EQ(base::Join("count:", 3), "count: 3");
}

}  // namespace
