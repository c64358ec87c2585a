#include "Net/DatagramTransport.h"

#include "Core/Platform/Platform.h"

#include <cstring>

namespace net
{
    UdpTransport::UdpTransport(u16 port)
    {
        platform::SocketsStartup();
        u16 bound = 0;
        m_socket = platform::OpenUdp(port, &bound);
        if (m_socket != -1)
            m_port = bound;
    }

    UdpTransport::~UdpTransport()
    {
        if (m_socket != -1)
            platform::CloseSocket(m_socket);
        platform::SocketsCleanup();
    }

    void UdpTransport::Send(const NetAddress& to, core::Span<const u8> bytes)
    {
        if (m_socket == -1)
            return;
        (void)platform::SendTo(m_socket, to.Ip(), to.Port(), bytes.Data(), bytes.Size());
    }

    bool UdpTransport::Receive(NetAddress& from, core::Array<u8>& buffer)
    {
        if (m_socket == -1)
            return false;
        // Received into the transport's own block, so the caller's buffer is never filled with
        // zeros first only to be overwritten. A datagram over the block (or one failed receive)
        // is skipped and the next one taken: only an empty queue ends the caller's receive loop,
        // so large datagrams cannot hold back the ones behind them. The skips are bounded so that
        // a socket that keeps failing cannot hold one call forever.
        u32 address = 0;
        u16 port = 0;
        i64 got = -1;
        for (u32 refused = 0; refused < kMaxRefusedPerReceive; ++refused)
        {
            got = platform::ReceiveFrom(m_socket, m_scratch, kReceiveBufferBytes, &address, &port);
            if (got >= 0 || got == -2)
                break;
        }
        if (got < 0)
        {
            buffer.Clear();
            return false;
        }
        buffer.Resize(static_cast<usize>(got));
        if (got > 0 && buffer.Size() == static_cast<usize>(got))
            std::memcpy(buffer.Data(), m_scratch, static_cast<usize>(got));
        from = NetAddress::FromIpPort(address, port);
        return true;
    }

    NetAddress UdpTransport::LocalAddress()
    {
        u32 loopback = 0;
        platform::ParseIPv4("127.0.0.1", &loopback);
        return NetAddress::FromIpPort(loopback, m_port);
    }

    bool ParseIPv4Address(core::StringView text, u32& outAddress)
    {
        core::WideString terminated(text);
        return platform::ParseIPv4(terminated.CStr(), &outAddress);
    }
} // namespace net
