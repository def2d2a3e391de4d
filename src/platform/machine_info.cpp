/*
 * Gathers the inputs of a machine identifier: ReadMachineGuid takes the first line of the first
 * readable identifier file and, when it is 32 hex digits, hyphenates it into GUID form, while
 * ListNetworkInterfaces folds the per-address entries of getifaddrs into one record per interface
 * name. Both clear their output first, so a failure leaves it empty.
 */
#include "platform/machine_info.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace platform {

namespace {

bool IsHexDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

base::Error ReadMachineGuid(std::string& guid) {
  return ReadMachineGuid({"/etc/machine-id", "/var/lib/dbus/machine-id"}, guid);
}

base::Error ReadMachineGuid(const std::vector<std::filesystem::path>& sources, std::string& guid) {
  guid.clear();
  // Stays this message only when sources is empty; otherwise it becomes the last read failure.
  base::Error err("no source of the machine identifier");
  for (const auto& source : sources) {
    std::string text;
    if (base::Error read = ReadWholeFile(source.string(), text)) {
      err = read;
      continue;
    }
    // The identifier is the first line; the line end is the file's, not the identifier's.
    text.resize(std::min(text.find_first_of(std::string("\n\0", 2)), text.size()));
    if (text.size() == 32 && IsHexDigits(text)) {
      // Example: 0123456789abcdef0123456789abcdef becomes 01234567-89ab-cdef-0123-456789abcdef.
      guid = text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" + text.substr(16, 4) + "-" +
             text.substr(20);
    } else {
      guid = text;
    }
    // A readable file ends the search even when its first line is empty.
    return {};
  }
  return err;
}

base::Error ListNetworkInterfaces(std::vector<NetworkInterface>& interfaces) {
  interfaces.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return base::Error(std::string("getifaddrs: ") + std::strerror(errno));
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An IPv4 alias is listed under its label "name:label"; it belongs to its interface.
    std::string name(entry->ifa_name);
    name.resize(std::min(name.find(':'), name.size()));
    // getifaddrs gives one entry per address, so an interface is created on its first entry, which
    // alone sets up and loopback, and later entries only add addresses; the linear search keeps
    // the order of first appearance.
    auto found = std::find_if(interfaces.begin(), interfaces.end(), [&](const auto& i) { return i.name == name; });
    if (found == interfaces.end()) {
      NetworkInterface added;
      added.name = name;
      added.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
      added.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
      interfaces.push_back(std::move(added));
      found = std::prev(interfaces.end());
    }
    // An entry without an address still created its interface above.
    if (!entry->ifa_addr) continue;
    switch (entry->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // The reported length is capped at the 8-byte sll_addr array.
        std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
        found->hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
        break;
      }
      case AF_INET: {
        IPAddress address;
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        std::memcpy(address.bytes.data(), &in4->sin_addr, 4);
        found->unicast.push_back(address);
        break;
      }
      case AF_INET6: {
        IPAddress address;
        address.v6 = true;
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        found->unicast.push_back(address);
        break;
      }
      default: break;
    }
  }
  ::freeifaddrs(list);
  return {};
}

}  // namespace platform
