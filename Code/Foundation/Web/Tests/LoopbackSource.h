#pragma once
// Clients from several source addresses on one machine: a TCP connect to 127.0.0.1 made from any
// 127.0.0.x address, so that servers see as many different peers.

#include "Core/Platform/Stopwatch.h"
#include "Net/TcpStream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace webtest
{
    // 127.0.0.`last` in host order.
    inline u32 LoopbackAddress(u32 last)
    {
        return 0x7F000000u | (last & 0xFFu);
    }

    // A non-blocking connect from 127.0.0.`last` to 127.0.0.1:port, started; poll it as any other.
    // A `receiveBuffer` other than 0 asks the system for that small a receive buffer, so that a
    // client that never reads leaves most of a large answer in the server.
    inline net::TcpStream ConnectFrom(u32 last, u16 port, int receiveBuffer = 0)
    {
        int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return net::TcpStream();
        if (receiveBuffer != 0)
            setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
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
    // again at once. With `dripMs` other than 0 each sends one more byte of its request line
    // that often instead: a slow sender that never stops.
    class HalfRequestFlood
    {
    public:
        HalfRequestFlood(u16 port, u32 firstAddress, usize addresses, usize each, i64 dripMs = 0) : m_port(port), m_dripNs(dripMs * 1000000)
        {
            for (usize a = 0; a < addresses; ++a)
            {
                for (usize i = 0; i < each; ++i)
                    m_slots.push_back(Slot{firstAddress + static_cast<u32>(a), ConnectFrom(firstAddress + static_cast<u32>(a), port), 0, core::Stopwatch()});
            }
        }

        // Sends the first letters that can go, reopens what the server closed; the reopen count.
        usize Step()
        {
            usize reopened = 0;
            for (Slot& slot : m_slots)
            {
                const bool due = slot.sent == 0 || (m_dripNs != 0 && slot.sinceSent.Elapsed() > m_dripNs);
                if (due && slot.socket.PollConnect() == 1)
                {
                    // "GET /" and then a target that never ends.
                    const u8 letter = slot.sent < 5 ? static_cast<u8>("GET /"[slot.sent]) : u8('a');
                    slot.sent += slot.socket.Send(core::Span<const u8>(&letter, 1)) == 1 ? 1 : 0;
                    slot.sinceSent.Restart();
                }
                u8 buffer[256];
                if (slot.sent == 0 || slot.socket.Receive(core::Span<u8>(buffer, sizeof(buffer))) >= 0)
                    continue;
                slot.socket = ConnectFrom(slot.address, m_port);
                slot.sent = 0;
                ++reopened;
            }
            return reopened;
        }

    private:
        struct Slot
        {
            u32 address = 0;
            net::TcpStream socket;
            usize sent = 0; // bytes sent
            core::Stopwatch sinceSent;
        };
        u16 m_port;
        i64 m_dripNs;
        std::vector<Slot> m_slots;
    };

    // Connections from `addresses` source addresses (127.0.0.`firstAddress` on), one each, that
    // send `opening` at once and then `drip` every `dripMs`, never ending their request; one the
    // server closes is opened again at once.
    class DripFlood
    {
    public:
        DripFlood(u16 port, u32 firstAddress, usize addresses, std::string opening, std::string drip, i64 dripMs)
            : m_port(port), m_dripNs(dripMs * 1000000), m_opening(std::move(opening)), m_drip(std::move(drip))
        {
            for (usize a = 0; a < addresses; ++a)
                m_slots.push_back(Slot{firstAddress + static_cast<u32>(a), ConnectFrom(firstAddress + static_cast<u32>(a), port), false, core::Stopwatch()});
        }

        // Sends the openings and drips that are due, reopens what the server closed; the reopen count.
        usize Step()
        {
            usize reopened = 0;
            for (Slot& slot : m_slots)
            {
                const bool due = !slot.opened || slot.sinceSent.Elapsed() > m_dripNs;
                if (due && slot.socket.PollConnect() == 1)
                {
                    const std::string& bytes = slot.opened ? m_drip : m_opening;
                    const i64 sent = slot.socket.Send(core::Span<const u8>(reinterpret_cast<const u8*>(bytes.data()), bytes.size()));
                    slot.opened = slot.opened || sent == static_cast<i64>(bytes.size());
                    slot.sinceSent.Restart();
                }
                u8 buffer[256];
                if (!slot.opened || slot.socket.Receive(core::Span<u8>(buffer, sizeof(buffer))) >= 0)
                    continue;
                slot.socket = ConnectFrom(slot.address, m_port);
                slot.opened = false;
                ++reopened;
            }
            return reopened;
        }

    private:
        struct Slot
        {
            u32 address = 0;
            net::TcpStream socket;
            bool opened = false;
            core::Stopwatch sinceSent;
        };
        u16 m_port;
        i64 m_dripNs;
        std::string m_opening;
        std::string m_drip;
        std::vector<Slot> m_slots;
    };

    // A POST head declaring a `declared`-byte body at once, then `drip` bytes of it every
    // `dripMs`, never reaching its end.
    class BodyDrip : public DripFlood
    {
    public:
        BodyDrip(u16 port, u32 firstAddress, usize addresses, u64 declared, usize drip = 4, i64 dripMs = 100)
            : DripFlood(port, firstAddress, addresses,
                        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n",
                        std::string(drip, 'd'), dripMs)
        {
        }
    };

    // A request line, a Host line and `openingLines` 20-byte header lines at once, then one more
    // every `dripMs`, never ending the head.
    class HeaderDrip : public DripFlood
    {
    public:
        HeaderDrip(u16 port, u32 firstAddress, usize addresses, usize openingLines = 0, i64 dripMs = 100)
            : DripFlood(port, firstAddress, addresses, Opening(openingLines), Line(), dripMs)
        {
        }

    private:
        static std::string Line() { return "X-Drip: 0123456789\r\n"; }
        static std::string Opening(usize lines)
        {
            std::string opening = "GET / HTTP/1.1\r\nHost: x\r\n";
            for (usize i = 0; i < lines; ++i)
                opening += Line();
            return opening;
        }
    };
} // namespace webtest
