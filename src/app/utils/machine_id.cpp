/*
 * Builds the machine identifier from up to two system parts, the installation identifier and a
 * hardware address, each checked and turned into text by the helpers here. GetPhysicalID leaves
 * out whatever part fails, so the result rests on zero, one or two parts, which physicalIDOf
 * sorts, joins and hashes with MD5.
 */
#include "app/utils/machine_id.h"

#include <algorithm>
#include <cctype>

#include "app/crypto_utils/md5.h"
#include "platform/base/format.h"

namespace utils {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// A double-quoted copy of the text with quotes, backslashes and control
// characters escaped.
std::string quoted(const std::string& text) {
  // Quotes, backslashes and the common control characters are escaped by name, other control bytes
  // and DEL as \x with two lower-case digits; bytes from 0x80 up pass unchanged.
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out.push_back(kHexLower[c >> 4]);
          out.push_back(kHexLower[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// Only the first length bytes are looked at, so an IPv4 address is expected in the first four
// bytes.
bool isZero(const platform::IPAddress& address, std::size_t length) {
  return std::all_of(address.bytes.begin(), address.bytes.begin() + length, [](auto b) { return b == 0; });
}

}  // namespace

std::string GetPhysicalID() {
  std::vector<std::string> ids;
  std::string guid;
  // A failed call returns an error, which tests true; only a success adds its text.
  if (!getMachineGuid(guid)) ids.push_back(guid);
  std::string mac;
  if (!getMACAddress(mac)) ids.push_back(mac);
  return physicalIDOf(std::move(ids));
}

base::Error getMachineGuid(std::string& guid) {
  std::string hostID;
  if (base::Error err = platform::ReadMachineGuid(hostID)) {
    guid.clear();
    return err;
  }
  if (base::Error err = checkHostID(hostID)) {
    guid.clear();
    return err;
  }
  guid = hostID;
  return {};
}

base::Error getMACAddress(std::string& mac) {
  mac.clear();
  std::vector<platform::NetworkInterface> interfaces;
  if (base::Error err = platform::ListNetworkInterfaces(interfaces)) return err;
  return macAddressOf(interfaces, mac);
}

std::string physicalIDOf(std::vector<std::string> ids) {
  // Sorting makes the result independent of the parts' order: {"b", "a"} and {"a", "b"} both hash
  // "a|/|b"; with no parts the empty text is hashed.
  std::sort(ids.begin(), ids.end());
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) joined += "|/|";
    joined += ids[i];
  }
  // Bytes 4 to 11 of the digest: the middle 16 of its 32 digits.
  crypto_utils::Md5Digest digest = crypto_utils::Md5Sum(joined);
  std::string id;
  for (int i = 4; i < 12; ++i) {
    id.push_back(kHexUpper[digest[i] >> 4]);
    id.push_back(kHexUpper[digest[i] & 15]);
  }
  return id;
}

base::Error checkHostID(const std::string& hostID) {
  // Only the length is checked; the message quotes the text so that control bytes show.
  if (hostID.size() != 36) return base::Error(base::Format("HostID incorrect: %s\n", quoted(hostID)));
  return {};
}

base::Error macAddressOf(const std::vector<platform::NetworkInterface>& interfaces, std::string& mac) {
  mac.clear();
  for (const auto& candidate : interfaces) {
    // Interfaces are taken in the order listed; the first that qualifies wins even if later ones
    // also qualify.
    if (!candidate.up || candidate.loopback) continue;
    if (std::any_of(candidate.unicast.begin(), candidate.unicast.end(), isGlobalUnicast)) {
      mac = hardwareAddressText(candidate.hardwareAddress);
      return {};
    }
  }
  return base::Error("无法获取到正确的MAC地址");
}

bool isGlobalUnicast(const platform::IPAddress& address) {
  const auto& b = address.bytes;
  if (!address.v6) {
    if (isZero(address, 4)) return false;                                        // 0.0.0.0
    if (b[0] == 127) return false;                                               // loopback
    // The top four bits 1110 cover the whole range 224 to 239.
    if ((b[0] & 0xf0) == 224) return false;                                      // multicast
    if (b[0] == 169 && b[1] == 254) return false;                                // link-local
    if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return false;  // limited broadcast
    return true;
  }
  if (isZero(address, 16)) return false;                    // ::
  if (isZero(address, 15) && b[15] == 1) return false;      // ::1
  if (b[0] == 0xff) return false;                           // multicast
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link-local
  return true;
}

std::string hardwareAddressText(const std::vector<std::uint8_t>& address) {
  std::string text;
  // At most eight bytes are written, so a longer address is cut.
  for (std::size_t i = 0; i < address.size() && i < 8; ++i) {
    if (i > 0) text.push_back(':');
    text.push_back(kHexLower[address[i] >> 4]);
    text.push_back(kHexLower[address[i] & 15]);
  }
  return text;
}

}  // namespace utils
