#include "app/crypto_utils/md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace crypto_utils {

namespace {

// Fetched once: an implicit fetch at every initialisation would look the
// algorithm up again for each of the thousands of files of a manifest.
const EVP_MD* md5Algorithm() {
  static const EVP_MD* algorithm = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (!fetched) throw std::runtime_error("MD5 is not available from the crypto library");
    return fetched;
  }();
  return algorithm;
}

void start(EVP_MD_CTX* context) {
  if (EVP_DigestInit_ex(context, md5Algorithm(), nullptr) != 1) throw std::runtime_error("MD5 initialisation failed");
}

}  // namespace

Md5::Md5() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::bad_alloc();
  try {
    start(context_);
  } catch (...) {
    EVP_MD_CTX_free(context_);
    throw;
  }
}

Md5::~Md5() { EVP_MD_CTX_free(context_); }

void Md5::Update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(context_, data, size) != 1) throw std::runtime_error("MD5 update failed");
}

Md5Digest Md5::Sum() {
  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("MD5 finalisation failed");
  }
  start(context_);
  return digest;
}

Md5Digest Md5Sum(std::string_view data) {
  Md5 md5;
  md5.Update(data);
  return md5.Sum();
}

std::string HexLower(const Md5Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  return text;
}

std::string Md5Hex(std::string_view data) { return HexLower(Md5Sum(data)); }

bool SameDigest(std::string_view a, std::string_view b) {
  // Equal texts first: the comparison of a whole game's manifests meets almost only those.
  if (a == b) return true;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace crypto_utils
