/*
 * Checks the MD5 helpers. Md5Hex is compared against reference digests, the streaming Md5 object
 * is fed in pieces, and SameDigest compares hex texts. Sum returns the digest of everything fed so
 * far and starts the object over, so a later round of Update digests its own input alone.
 */
#include "app/crypto_utils/md5.h"

#include <gtest/gtest.h>

namespace {

// The test suite of RFC 1321, and one input longer than a block of 64 bytes.
TEST(Md5, ReferenceDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crypto_utils::Md5Hex(c.input), c.digest) << c.input.substr(0, 80);
  }
}

TEST(Md5, PiecesGiveTheDigestOfTheWholeAndTheObjectStartsOver) {
  std::string text = "The quick brown fox jumps over the lazy dog";
  crypto_utils::Md5 md5;
  // The 43-byte text goes in as six 7-byte pieces and a last piece of one byte, since substr
  // clamps at the end.
  for (std::size_t at = 0; at < text.size(); at += 7) md5.Update(std::string_view(text).substr(at, 7));
  EXPECT_EQ(crypto_utils::HexLower(md5.Sum()), "9e107d9d372bb6826bd81d3542a419d6");
  md5.Update("abc", 3);
  // After the earlier Sum, only the three bytes fed since count, so this digest equals the digest
  // of "abc" alone.
  crypto_utils::Md5Digest again = md5.Sum();
  EXPECT_EQ(again, crypto_utils::Md5Sum("abc"));
  // Md5Digest holds raw bytes, so its first byte is 0x90, matching the first two hex digits of the
  // reference digest of abc.
  EXPECT_EQ(again[0], 0x90);
}

// Digest texts are numbers: letters compare without regard to case, and
// nothing else is forgiven.
TEST(Md5, SameDigestIgnoresOnlyLetterCase) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"900150983cd24fb0d6963f7d28e17f72", "900150983cd24fb0d6963f7d28e17f72", true},
      {"900150983cd24fb0d6963f7d28e17f72", "900150983CD24FB0D6963F7D28E17F72", true},
      {"900150983CD24fb0d6963f7d28E17F72", "900150983cd24FB0D6963F7D28e17f72", true},
      {"", "", true},
      {"900150983cd24fb0d6963f7d28e17f72", "900150983cd24fb0d6963f7d28e17f73", false},
      {"900150983cd24fb0d6963f7d28e17f72", "900150983cd24fb0d6963f7d28e17f7", false},
      {"900150983cd24fb0d6963f7d28e17f72", " 900150983cd24fb0d6963f7d28e17f72", false},
      {"900150983cd24fb0d6963f7d28e17f72", "", false},
      // Only ASCII letters fold; '@' and '`' sit next to the letters.
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\xA9", "\xC3\x89", false},
  };
  // Each pair is checked both ways round, so the comparison must not depend on argument order.
  for (const Case& c : cases) {
    EXPECT_EQ(crypto_utils::SameDigest(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(crypto_utils::SameDigest(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

}  // namespace
