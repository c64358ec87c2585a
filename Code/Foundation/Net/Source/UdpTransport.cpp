#include "Net/DatagramTransport.h"

#include "Core/Platform/Platform.h"
#include "Core/Platform/SocketBind.h"

#include <cstring>

namespace net
{
    UdpTransport::UdpTransport(u16 port) : UdpTransport(0u, port) {}

    UdpTransport::UdpTransport(u32 bindAddress, u16 port) : m_bindAddress(bindAddress)
    {
        platform::SocketsStartup();
        u16 bound = 0;
        m_socket = platform::OpenUdpAt(bindAddress, port, &bound);
        if (m_socket == -1)
            return;
        m_port = bound;
        m_socketReceiveBuffer = platform::SetReceiveBufferSize(m_socket, kSocketReceiveBufferBytes);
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
        if (!m_holding || bytes.Size() > kReceiveBufferBytes)
        {
            (void)platform::SendTo(m_socket, to.Ip(), to.Port(), bytes.Data(), bytes.Size());
            return;
        }
        if (m_sendCount == kSendBatch)
            FlushSends();
        usize start = m_sendBytes.Size();
        m_sendBytes.Resize(start + bytes.Size());
        if (m_sendBytes.Size() != start + bytes.Size())
            return;
        if (!bytes.IsEmpty())
            std::memcpy(m_sendBytes.Data() + start, bytes.Data(), bytes.Size());
        m_sendSizes[m_sendCount] = bytes.Size();
        m_sendAddresses[m_sendCount] = to.Ip();
        m_sendPorts[m_sendCount] = to.Port();
        ++m_sendCount;
    }

    void UdpTransport::EndSends()
    {
        m_holding = false;
        FlushSends();
    }

    void UdpTransport::FlushSends()
    {
        if (m_sendCount == 1)
            (void)platform::SendTo(m_socket, m_sendAddresses[0], m_sendPorts[0], m_sendBytes.Data(), m_sendSizes[0]);
        else if (m_sendCount > 1)
            (void)platform::SendManyTo(m_socket, m_sendBytes.Data(), m_sendSizes, m_sendCount, m_sendAddresses,
                                       m_sendPorts);
        m_sendBytes.Clear();
        m_sendCount = 0;
    }

    bool UdpTransport::Receive(NetAddress& from, core::Array<u8>& buffer)
    {
        if (m_socket == -1)
            return false;
        // Datagrams come from the system a batch at a time, into the transport's own blocks, so
        // the caller's buffer is never filled with zeros first only to be overwritten. A datagram
        // over its block (or one failed receive) is skipped and the next one taken: only an empty
        // queue ends the caller's receive loop, so large datagrams cannot hold back the ones
        // behind them. The system calls are bounded so that a socket that keeps failing cannot
        // hold one call forever.
        u32 calls = 0;
        for (;;)
        {
            while (m_batchPos < m_batchCount)
            {
                usize index = m_batchPos++;
                usize size = m_batchSizes[index];
                if (size > kReceiveBufferBytes)
                    continue;
                buffer.Resize(size);
                if (size != 0 && buffer.Size() == size)
                    std::memcpy(buffer.Data(), m_batch.Data() + index * kReceiveBufferBytes, size);
                from = NetAddress::FromIpPort(m_batchAddresses[index], m_batchPorts[index]);
                return true;
            }
            // A batch that was not full took everything that was waiting: this call reports the
            // queue empty without asking the system again, and the next call asks.
            if (m_batchDrained || calls == kMaxRefusedPerReceive)
            {
                m_batchDrained = false;
                break;
            }
            if (m_batch.IsEmpty())
                m_batch.Resize(kReceiveBatch * kReceiveBufferBytes);
            if (m_batch.Size() != kReceiveBatch * kReceiveBufferBytes)
                break;
            ++calls;
            // A batch asks for twice what the last one got (at least 2), so that a quiet socket
            // is not asked for 32 datagrams at a time.
            i64 got = platform::ReceiveManyFrom(m_socket, m_batch.Data(), kReceiveBufferBytes, m_batchWanted,
                                                m_batchSizes, m_batchAddresses, m_batchPorts);
            if (got == -2)
                break;
            if (got < 0)
                continue;
            m_batchCount = static_cast<usize>(got);
            m_batchPos = 0;
            m_batchDrained = m_batchCount < m_batchWanted;
            m_batchWanted = m_batchCount * 2 < 2 ? 2 : m_batchCount * 2 > kReceiveBatch ? kReceiveBatch : m_batchCount * 2;
        }
        buffer.Clear();
        return false;
    }

    NetAddress UdpTransport::LocalAddress()
    {
        if (m_bindAddress != 0)
            return NetAddress::FromIpPort(m_bindAddress, m_port);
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
