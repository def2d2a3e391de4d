#pragma once
// The machine identifier: 16 upper-case hexadecimal digits derived from the
// installation identifier and the hardware address of the first connected
// network interface, computed afresh at every call.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/machine_info.h"

namespace utils {

// Never fails: a part that cannot be had is left out.
std::string GetPhysicalID();

// The installation identifier; it counts only at exactly 36 bytes.
base::Error getMachineGuid(std::string& guid);
// The hardware-address text of the first interface that is up, not loopback
// and has a global unicast address.
base::Error getMACAddress(std::string& mac);

// The steps above on given inputs, apart from the system sources.

// The middle 16 digits of the upper-case MD5 of the parts, sorted and joined by "|/|".
std::string physicalIDOf(std::vector<std::string> ids);
base::Error checkHostID(const std::string& hostID);
base::Error macAddressOf(const std::vector<platform::NetworkInterface>& interfaces, std::string& mac);
bool isGlobalUnicast(const platform::IPAddress& address);
// "00:1a:2b:3c:4d:5e": two lower-case digits per byte, joined by ":".
std::string hardwareAddressText(const std::vector<std::uint8_t>& address);

}  // namespace utils
