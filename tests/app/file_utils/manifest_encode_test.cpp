/*
 * Checks EncodeManifest on its own and together with DecodeManifest. The first test pins the exact
 * text: one entry per line, in key order, with "size" and then "md5". The second encodes manifests
 * holding extreme sizes and keys that need JSON escapes, decodes them again and expects the same
 * table. The third feeds keys and digests that are not UTF-8 and expects an error and an emptied
 * output.
 */
#include <gtest/gtest.h>

#include "app/file_utils/manifest.h"

namespace {

using file_utils::DecodeManifest;
using file_utils::EncodeManifest;
using file_utils::Manifest;

constexpr const char* kMd5 = "0123456789abcdef0123456789abcdef";

TEST(EncodeManifest, WritesOneEntryALineInKeyOrder) {
  // Entries are given out of order; the expected text puts "B" before "a" before "b/c.pak", which
  // is ascending byte order, with upper case first.
  Manifest manifest = {{"b/c.pak", {7, kMd5}}, {"B", {0, "d41d8cd98f00b204e9800998ecf8427e"}}, {"a", {-1, ""}}};
  std::string content;
  ASSERT_FALSE(EncodeManifest(manifest, content));
  EXPECT_EQ(content,
            "{\n"
            "\"B\":{\"size\":0,\"md5\":\"d41d8cd98f00b204e9800998ecf8427e\"},\n"
            "\"a\":{\"size\":-1,\"md5\":\"\"},\n"
            "\"b/c.pak\":{\"size\":7,\"md5\":\"0123456789abcdef0123456789abcdef\"}\n"
            "}\n");
}

TEST(EncodeManifest, DecodesBackToTheSameTable) {
  const Manifest cases[] = {
      {},
      {{"a", {1, kMd5}}},
      // Texts that JSON must escape, and some it need not.
      {{"quote\"back\\slash", {INT64_MAX, kMd5}},
       {"tab\tline\nfeed\x01", {INT64_MIN, "x"}},
       {"<script>&amp;", {3, "<>&"}},
       {"\xC3\xA9t\xC3\xA9/\xE6\xB8\xB8\xE6\x88\x8F/\xF0\x9F\x8E\xAE.pak", {4, kMd5}},
       {"\xE2\x80\xA8line separator", {5, kMd5}},
       {"sp ace/#hash%25", {6, ""}}},
  };
  for (const Manifest& manifest : cases) {
    std::string content;
    ASSERT_FALSE(EncodeManifest(manifest, content));
    // The stale entry must be gone after decoding, so DecodeManifest replaces the whole table
    // rather than merging into it.
    Manifest decoded = {{"stale", {}}};
    base::Error err = DecodeManifest(content, decoded);
    EXPECT_FALSE(err) << content << "\n" << err.Message();
    EXPECT_EQ(decoded, manifest) << content;
  }
}

TEST(EncodeManifest, RefusesTextsThatAreNotUtf8) {
  const Manifest cases[] = {
      {{"a\xFF", {1, kMd5}}},
      {{"ok", {1, kMd5}}, {"\xC3", {1, kMd5}}},
      {{"ok", {1, "\xED\xA0\x80"}}},  // a surrogate's code point
  };
  for (const Manifest& manifest : cases) {
    // "old" must be cleared on failure, so a caller never keeps partial or earlier output.
    std::string content = "old";
    base::Error err = EncodeManifest(manifest, content);
    EXPECT_TRUE(err);
    EXPECT_NE(err.Message().find("not well-formed UTF-8"), std::string::npos) << err.Message();
    EXPECT_EQ(content, "");
  }
}

}  // namespace
