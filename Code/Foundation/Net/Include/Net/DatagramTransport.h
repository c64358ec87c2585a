#pragma once
// Peer addresses, the datagram interface under the peer transport, and the UDP transport.

#include "Core/Containers/Array.h"
#include "Core/Containers/Hash.h"
#include "Core/Containers/Span.h"
#include "Core/Text/String.h"

namespace net
{
    // A 64-bit peer address that each transport forms its own way; compared and hashed as the
    // number. UDP: IPv4 address (host order) << 16 | port.
    struct NetAddress
    {
        u64 value = 0;

        // The UDP form of an IPv4 address and port, both in host order.
        static NetAddress FromIpPort(u32 ip, u16 port) { return NetAddress{(static_cast<u64>(ip) << 16) | port}; }
        // The IPv4 address of the UDP form.
        u32 Ip() const { return static_cast<u32>(value >> 16); }
        // The port of the UDP form.
        u16 Port() const { return static_cast<u16>(value); }
        // The source host that peers are counted by: the IPv4 address of the UDP form (48 bits);
        // an address past that form is a transport's own numbering and a host of its own.
        u64 Host() const { return (value >> 48) != 0 ? value : Ip(); }

        friend bool operator==(NetAddress a, NetAddress b) { return a.value == b.value; }
    };

    // Hands whole datagrams to the network and takes them back; never blocks, reports no send
    // failure. The peer transport borrows it; its creator owns it.
    class DatagramTransport
    {
    public:
        virtual ~DatagramTransport() = default;
        // Sends one datagram; one that cannot be sent is lost.
        virtual void Send(const NetAddress& to, core::Span<const u8> bytes) = 0;
        // One waiting datagram into buffer (resized to its length) and its sender; false when none.
        virtual bool Receive(NetAddress& from, core::Array<u8>& buffer) = 0;
        // This transport's own address as it would appear to itself.
        virtual NetAddress LocalAddress() = 0;
        // The source host a peer at the address is counted by (maxPeersPerIp, the flood cool-down):
        // by default the address's own Host(); a transport that numbers its peers its own way
        // gives the IPv4 host they came from, so that they count towards it.
        virtual u64 SourceHost(const NetAddress& address) { return address.Host(); }
        // Told that the peer transport dropped every peer at the address; nothing by default.
        virtual void Forget(const NetAddress& address) { (void)address; }
        // Told that a listening peer transport took a peer in at the address (its handshake is
        // done); nothing by default. A transport that holds connections may count it finished.
        virtual void Joined(const NetAddress& address) { (void)address; }
        // Between these two calls a transport may hold sends back and hand them to the network
        // together at EndSends; nothing by default. The peer transport brackets each tick.
        virtual void BeginSends() {}
        virtual void EndSends() {}
        // A tick's reading starts: read budgets per tick start again; nothing by default.
        virtual void BeginReceives() {}
        // The peer transport takes nothing more from the address until the next BeginReceives;
        // a transport that reads each sender apart may leave its bytes unread until then.
        virtual void StopReceiving(const NetAddress& address) { (void)address; }
    };

    // A non-blocking IPv4 UDP socket bound to every interface; datagrams over 2048 bytes are
    // dropped, and Receive goes on to the next one.
    class UdpTransport final : public DatagramTransport
    {
    public:
        static constexpr usize kReceiveBufferBytes = 2048;
        // System receive calls one Receive makes at most while it skips refused datagrams
        // (oversized ones, or failed receives).
        static constexpr u32 kMaxRefusedPerReceive = 1024;
        // The receive buffer asked of the system, so that a burst of strangers' datagrams between
        // two ticks does not push the peers' out of the queue (the system may grant less).
        static constexpr usize kSocketReceiveBufferBytes = 4u << 20;

        // Opens a socket on the port (0: the system chooses); check IsOpen.
        explicit UdpTransport(u16 port);
        // The same bound to one local IPv4 address (host order; 0: every address).
        UdpTransport(u32 bindAddress, u16 port);
        ~UdpTransport() override;
        UdpTransport(const UdpTransport&) = delete;
        UdpTransport& operator=(const UdpTransport&) = delete;

        void Send(const NetAddress& to, core::Span<const u8> bytes) override;
        bool Receive(NetAddress& from, core::Array<u8>& buffer) override;
        // The bound address (127.0.0.1 when bound to every address) and the bound port.
        NetAddress LocalAddress() override;
        // Sends in between are gathered and leave in as few system calls as the system allows
        // (a run of equal datagrams to one address as one segmented send).
        void BeginSends() override { m_holding = true; }
        void EndSends() override;

        bool IsOpen() const { return m_socket != -1; }
        // The bound port; 0 when opening failed.
        u16 Port() const { return m_port; }
        // The receive buffer the system reports for the socket; 0 when opening failed.
        usize SocketReceiveBufferBytes() const { return m_socketReceiveBuffer; }

    private:
        // Datagrams taken from the system in one call and handed out one by one.
        static constexpr usize kReceiveBatch = 32;

        i64 m_socket = -1;
        u32 m_bindAddress = 0;
        u16 m_port = 0;
        usize m_socketReceiveBuffer = 0;
        core::Array<u8> m_batch; // kReceiveBatch blocks of kReceiveBufferBytes
        usize m_batchSizes[kReceiveBatch] = {};
        u32 m_batchAddresses[kReceiveBatch] = {};
        u16 m_batchPorts[kReceiveBatch] = {};
        usize m_batchCount = 0;
        usize m_batchPos = 0;
        usize m_batchWanted = 2; // datagrams the next system call asks for
        bool m_batchDrained = false; // the last batch took every datagram that was waiting

        // Sends held back between BeginSends and EndSends, laid end to end.
        static constexpr usize kSendBatch = 64;
        void FlushSends();
        bool m_holding = false;
        core::Array<u8> m_sendBytes;
        usize m_sendSizes[kSendBatch] = {};
        u32 m_sendAddresses[kSendBatch] = {};
        u16 m_sendPorts[kSendBatch] = {};
        usize m_sendCount = 0;
    };

    // Dotted IPv4 text to a host-order address; false when the text is not one.
    bool ParseIPv4Address(core::StringView text, u32& outAddress);
} // namespace net

namespace core
{
    template <>
    struct Hasher<net::NetAddress>
    {
        static u64 Hash(net::NetAddress address) { return HashInteger(address.value); }
    };
} // namespace core
