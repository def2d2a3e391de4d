#pragma once
// What the machine identifier is made of: the installation identifier of the
// operating system and the list of network interfaces.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace platform {

// The installation identifier in GUID form (8-4-4-4-12 hexadecimal digits,
// case as stored), from /etc/machine-id, else /var/lib/dbus/machine-id. A
// stored text that is not 32 hexadecimal digits is given as it stands.
base::Error ReadMachineGuid(std::string& guid);
// The same from the first of `sources` that can be read.
base::Error ReadMachineGuid(const std::vector<std::filesystem::path>& sources, std::string& guid);

struct IPAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four
};

struct NetworkInterface {
  std::string name;
  bool up = false;  // up and running: operational
  bool loopback = false;
  std::vector<std::uint8_t> hardwareAddress;  // at most 8 bytes; empty when it has none
  std::vector<IPAddress> unicast;             // its IPv4 and IPv6 addresses, in the system's order
};

// The interfaces in the order the system lists them.
base::Error ListNetworkInterfaces(std::vector<NetworkInterface>& interfaces);

}  // namespace platform
