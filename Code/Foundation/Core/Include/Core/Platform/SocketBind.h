#pragma once
// UDP sockets bound to one local address, for a host with several addresses (or several
// loopback addresses standing for several hosts).

#include "Core/Platform/Platform.h"

namespace platform
{
    // A non-blocking UDP socket bound to the IPv4 address (host order; 0: every address) at that
    // port (0: any), or -1; a port in use fails. The bound port comes back through outPort.
    Socket OpenUdpAt(u32 address, u16 port, u16* outPort);
} // namespace platform
