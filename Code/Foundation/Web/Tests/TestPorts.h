#pragma once
// Ports for tests that must name a port before something binds it (a server process started
// later, a gateway at P + 1). The system hands out ports for port 0 and for outgoing connections
// from its local range, so a free port taken from that range can go to another test's connection
// before the bind; one below the range is taken only by a listener that names it too.

#include "Core/Base.h"
#include "Net/TcpStream.h"

#include <fstream>
#include <functional>
#include <random>

namespace webtest
{
    // The first port of the system's local range (32768 where the system does not say).
    inline u16 LocalRangeStart()
    {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        u32 first = 0;
        if (range >> first && first > 1024 && first <= 65535)
            return static_cast<u16>(first);
        return 32768;
    }

    // A random port in [10000, the local range) for which `free` holds, or 0 when 200 tries found none.
    inline u16 PortBelowLocalRange(const std::function<bool(u16)>& free)
    {
        const u16 end = LocalRangeStart();
        if (end <= 10002)
            return 0;
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<u32> pick(10000, static_cast<u32>(end) - 2u);
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            const u16 port = static_cast<u16>(pick(random));
            if (free(port))
                return port;
        }
        return 0;
    }

    // A TCP port below the local range that nothing listens on right now (on every interface).
    inline u16 FreeTcpPortBelowLocalRange()
    {
        return PortBelowLocalRange([](u16 port) { return net::TcpListener(port, false).IsOpen(); });
    }
} // namespace webtest
