#pragma once
// MD5 digests (RFC 1321) through OpenSSL's EVP interface: in one call for a
// text in memory, or fed piece by piece for content that is streamed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace crypto_utils {

using Md5Digest = std::array<std::uint8_t, 16>;

// An MD5 computation fed in pieces. Failures of the library itself (no
// memory, no MD5 in the loaded provider) are fatal faults and throw.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, std::size_t size);
  void Update(std::string_view data) { Update(data.data(), data.size()); }

  // Ends the computation; the object then starts over for new content.
  Md5Digest Sum();

 private:
  ::evp_md_ctx_st* context_;
};

Md5Digest Md5Sum(std::string_view data);

// The digest as 32 lowercase hexadecimal digits.
std::string HexLower(const Md5Digest& digest);

// HexLower(Md5Sum(data)).
std::string Md5Hex(std::string_view data);

// Whether two digest texts name the same digest: hexadecimal digits are
// numbers, so letters compare without regard to case (manifests made by
// other tools often carry upper-case digests). Nothing else is forgiven.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace crypto_utils
