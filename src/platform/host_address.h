// The host's own network address, for the start-up banner.
#pragma once

#include <cstdint>

namespace morvalen::platform {

/// The first non-loopback IPv4 interface address as a 32-bit number in host byte order
/// (192.168.1.2 is 0xC0A80102); 0 when the host has none or the interfaces cannot be read.
std::uint32_t HostIdentifier();

}  // namespace morvalen::platform
