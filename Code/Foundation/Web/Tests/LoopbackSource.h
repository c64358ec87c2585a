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

#include <vector>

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

    // Connections that send a request's first letter and no more, `each` from every one of
    // `addresses` source addresses (127.0.0.`firstAddress` on); one the server closes is opened
    // again at once.
    class HalfRequestFlood
    {
    public:
        HalfRequestFlood(u16 port, u32 firstAddress, usize addresses, usize each) : m_port(port)
        {
            for (usize a = 0; a < addresses; ++a)
            {
                for (usize i = 0; i < each; ++i)
                    m_slots.push_back(Slot{firstAddress + static_cast<u32>(a), ConnectFrom(firstAddress + static_cast<u32>(a), port)});
            }
        }

        // Sends the first letters that can go, reopens what the server closed; the reopen count.
        usize Step()
        {
            usize reopened = 0;
            const u8 letter = 'G';
            for (Slot& slot : m_slots)
            {
                if (!slot.sent && slot.socket.PollConnect() == 1)
                    slot.sent = slot.socket.Send(core::Span<const u8>(&letter, 1)) == 1;
                u8 buffer[256];
                if (!slot.sent || slot.socket.Receive(core::Span<u8>(buffer, sizeof(buffer))) >= 0)
                    continue;
                slot.socket = ConnectFrom(slot.address, m_port);
                slot.sent = false;
                ++reopened;
            }
            return reopened;
        }

    private:
        struct Slot
        {
            u32 address = 0;
            net::TcpStream socket;
            bool sent = false;
        };
        u16 m_port;
        std::vector<Slot> m_slots;
    };
} // namespace webtest
