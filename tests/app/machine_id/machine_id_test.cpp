/*
 * Tests the machine-identity helpers. physicalIDOf turns a list of interface IDs into sixteen
 * upper-case hex digits, independent of list order. checkHostID accepts a host ID by its byte
 * length alone. isGlobalUnicast sorts IPv4 and IPv6 addresses, and macAddressOf uses it to pick
 * the hardware address of the first qualifying interface. hardwareAddressText formats any number
 * of bytes.
 */
#include "app/utils/machine_id.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using platform::IPAddress;
using platform::NetworkInterface;

// A GUID in lower case, 36 bytes long.
const std::string kGuid = "01234567-89ab-cdef-0123-456789abcdef";
const std::string kMac = "00:11:22:33:44:55";

TEST(PhysicalID, KnownVectors) {
  struct Case {
    std::vector<std::string> ids;
    std::string expected;
  } cases[] = {
      {{kGuid, kMac}, "46A55E7C3DD36D67"}, {{kMac, kGuid}, "46A55E7C3DD36D67"},  // sorted before joining
      {{kGuid}, "0D58522BC513BA1F"},       {{kMac}, "8EA4A32CD257F7C6"},        {{}, "8F00B204E9800998"},
      {{kGuid, ""}, "D8660996A9D94367"},  // an interface without hardware address still counts
  };
  for (const auto& c : cases) EXPECT_EQ(utils::physicalIDOf(c.ids), c.expected) << ::testing::PrintToString(c.ids);
}

// An upper-case GUID passes the length check but gives a different physical ID, because letter
// case is not folded.
TEST(PhysicalID, CaseOfTheGuidCounts) {
  std::string upper = "01234567-89AB-CDEF-0123-456789ABCDEF";
  EXPECT_NE(utils::physicalIDOf({upper}), utils::physicalIDOf({kGuid}));
  EXPECT_FALSE(utils::checkHostID(upper));
}

TEST(PhysicalID, OfThisMachineIsSixteenUpperCaseDigitsAndStable) {
  std::string id = utils::GetPhysicalID();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{16}"))) << id;
  // A second call gives the same ID.
  EXPECT_EQ(utils::GetPhysicalID(), id);
}

TEST(HostID, CountsOnlyAtThirtySixBytes) {
  struct Case {
    std::string hostID;
    bool valid;
  } cases[] = {
      {kGuid, true},
      {kGuid.substr(1), false},  // 35
      {kGuid + "0", false},      // 37
      {"", false},
      {std::string(36, 'x'), true},                    // not a GUID at all: used unchanged
      {"\xe4\xb8\xad" + std::string(33, 'a'), true},   // 34 characters, 36 bytes
      {"\xe4\xb8\xad" + std::string(35, 'a'), false},  // 36 characters, 38 bytes
  };
  // checkHostID returns an empty error when the ID is valid, so its negation equals valid.
  for (const auto& c : cases) EXPECT_EQ(!utils::checkHostID(c.hostID), c.valid) << c.hostID;
}

TEST(HostID, ErrorQuotesTheText) {
  // The error quotes the ID with its quote and line end escaped, and ends with a line end.
  EXPECT_EQ(utils::checkHostID("ab\"c\n").Message(), "HostID incorrect: \"ab\\\"c\\n\"\n");
}

IPAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IPAddress address;
  address.bytes = {a, b, c, d};
  return address;
}

// Copies the leading bytes to the front and puts last in byte 15; the bytes between stay zero. For
// example, V6({0xfe, 0x80}, 1) is fe80::1.
IPAddress V6(std::initializer_list<std::uint8_t> leading, std::uint8_t last = 0) {
  IPAddress address;
  address.v6 = true;
  std::copy(leading.begin(), leading.end(), address.bytes.begin());
  address.bytes[15] = last;
  return address;
}

// Excluded: the unspecified address, loopback (all of 127/8 and ::1), multicast (224–239,
// ff00::/8), link-local (169.254/16, fe80–febf) and broadcast. Private and 240/4 addresses still
// count.
TEST(GlobalUnicast, Table) {
  struct Case {
    const char* name;
    IPAddress address;
    bool global;
  } cases[] = {
      {"0.0.0.0", V4(0, 0, 0, 0), false},
      {"127.0.0.1", V4(127, 0, 0, 1), false},
      {"127.255.0.9", V4(127, 255, 0, 9), false},
      {"224.0.0.1", V4(224, 0, 0, 1), false},
      {"239.255.255.250", V4(239, 255, 255, 250), false},
      {"169.254.3.4", V4(169, 254, 3, 4), false},
      {"255.255.255.255", V4(255, 255, 255, 255), false},
      {"192.168.1.20", V4(192, 168, 1, 20), true},
      {"10.0.0.1", V4(10, 0, 0, 1), true},
      {"172.16.5.5", V4(172, 16, 5, 5), true},
      {"8.8.8.8", V4(8, 8, 8, 8), true},
      {"240.0.0.1", V4(240, 0, 0, 1), true},
      {"169.253.0.1", V4(169, 253, 0, 1), true},
      {"::", V6({}), false},
      {"::1", V6({}, 1), false},
      {"ff02::1", V6({0xff, 0x02}, 1), false},
      {"fe80::1", V6({0xfe, 0x80}, 1), false},
      {"febf::1", V6({0xfe, 0xbf}, 1), false},
      {"fec0::1", V6({0xfe, 0xc0}, 1), true},
      {"fd00::1", V6({0xfd, 0x00}, 1), true},
      {"2001:db8::1", V6({0x20, 0x01, 0x0d, 0xb8}, 1), true},
      {"::2", V6({}, 2), true},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::isGlobalUnicast(c.address), c.global) << c.name;
}

// Field order: name, up, loopback, hardware address, unicast addresses.
NetworkInterface Interface(std::string name, bool up, bool loopback, std::vector<std::uint8_t> hardware,
                           std::vector<IPAddress> unicast) {
  return {std::move(name), up, loopback, std::move(hardware), std::move(unicast)};
}

// An interface qualifies when it is up, not loopback, and has at least one global unicast address;
// list order decides among those.
TEST(MACAddress, FirstQualifyingInterfaceInListOrder) {
  auto lo = Interface("lo", true, true, {}, {V4(127, 0, 0, 1), V6({}, 1)});
  auto down = Interface("eth9", false, false, {1, 1, 1, 1, 1, 1}, {V4(10, 0, 0, 9)});
  auto linkLocal = Interface("eth1", true, false, {2, 2, 2, 2, 2, 2}, {V4(169, 254, 1, 1), V6({0xfe, 0x80}, 5)});
  auto multicastOnly = Interface("eth2", true, false, {3, 3, 3, 3, 3, 3}, {V4(224, 0, 0, 5)});
  auto eth0 =
      Interface("eth0", true, false, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {V6({0xfe, 0x80}, 1), V4(192, 168, 1, 20)});
  auto virt = Interface("veth", true, false, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, {V4(172, 17, 0, 1)});
  auto tunnel = Interface("tun0", true, false, {}, {V4(10, 8, 0, 2)});

  struct Case {
    const char* name;
    std::vector<NetworkInterface> list;
    std::string mac;  // empty with failed: no interface qualifies
    bool failed;
  } cases[] = {
      {"passes over down, loopback, link-local and multicast",
       {lo, down, linkLocal, multicastOnly, eth0, virt},
       "00:1a:2b:3c:4d:5e",
       false},
      {"a virtual adapter listed first changes it", {virt, eth0}, "aa:bb:cc:dd:ee:ff", false},
      {"no hardware address gives the empty text", {lo, tunnel, eth0}, "", false},
      {"none qualifies", {lo, down, linkLocal}, "", true},
      {"empty list", {}, "", true},
  };
  for (const auto& c : cases) {
    // "stale" shows that the output is overwritten with "" even when no interface qualifies.
    std::string mac = "stale";
    base::Error err = utils::macAddressOf(c.list, mac);
    EXPECT_EQ(mac, c.mac) << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.failed) << c.name;
    if (c.failed) {
      EXPECT_EQ(err.Message(), "无法获取到正确的MAC地址");
    }
  }
}

TEST(MACAddress, TextOfTheHardwareAddress) {
  EXPECT_EQ(utils::hardwareAddressText({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), "00:1a:2b:3c:4d:5e");
  // Any length is accepted; each byte becomes two lower-case hex digits, joined by colons.
  EXPECT_EQ(utils::hardwareAddressText({0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 0xff}), "de:ad:be:ef:00:01:02:ff");
  EXPECT_EQ(utils::hardwareAddressText({}), "");
}

}  // namespace
