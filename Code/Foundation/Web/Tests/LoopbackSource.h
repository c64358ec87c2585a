#pragma once
// Clients from several source addresses on one machine: a TCP connect to 127.0.0.1 made from any
// 127.0.0.x address, so that servers see as many different peers.

#include "Net/TcpStream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webtest
{
    // 127.0.0.`last` in host order.
    inline u32 LoopbackAddress(u32 last)
    {
        return 0x7F000000u | (last & 0xFFu);
    }

    // A non-blocking connect from 127.0.0.`last` to 127.0.0.1:port, started; poll it as any other.
    inline net::TcpStream ConnectFrom(u32 last, u16 port)
    {
        int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return net::TcpStream();
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(LoopbackAddress(last));
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(0x7F000001u);
        if (bind(descriptor, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0 ||
            (connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0 && errno != EINPROGRESS))
        {
            close(descriptor);
            return net::TcpStream();
        }
        net::tcp::Startup();
        return net::TcpStream(descriptor, true);
    }
} // namespace webtest
