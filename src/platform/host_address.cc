/*
 * Walks the getifaddrs list and keeps the first IPv4 address that is not loopback.
 */
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace morvalen::platform {

std::uint32_t HostIdentifier() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  std::uint32_t id = 0;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface may have no address, so the null test must precede reading the family.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    id = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    // Leaves the loop rather than the function, so the list is still freed.
    break;
  }
  ::freeifaddrs(list);
  return id;
}

}  // namespace morvalen::platform
