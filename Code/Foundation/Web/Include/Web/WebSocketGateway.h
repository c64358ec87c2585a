#pragma once
// The browser gateway: a game server's datagram transport serving UDP clients on one port and
// WebSocket clients (ws, or wss with a TLS backend) on a second TCP port. A WebSocket peer's
// address is its connection id with the top bit set; each binary message is one datagram. All
// work is polled from Receive on the thread that ticks the session.

#include "Net/DatagramTransport.h"
#include "Net/TcpStream.h"
#include "Web/ByteStream.h"
#include "Web/Tls.h"

namespace web
{
    namespace detail
    {
        struct RoomLimits;
        struct HeldConnection;
    } // namespace detail

    // The WebSocket half: a listener, its upgraded and upgrading connections, and their inbox.
    class WebSocketServer
    {
    public:
        static constexpr usize kMaxConnections = 64;
        // The most bytes one connection is read for between two BeginTick calls, however many
        // polls the tick makes. One poll reads a connection only until a message of it is decoded,
        // so that a connection the session has had its share of is left unread (StopReading).
        static constexpr usize kMaxReadPerTick = 65536;
        // Connections from one address that are unfinished (not upgraded, or upgraded and not yet
        // taken in by the peer transport, MarkJoined); a newcomer past it closes the oldest of
        // them. When all kMaxConnections are held, a newcomer also closes an unfinished connection
        // (the HTTP server's rule: of the address holding the most, the one that moves least);
        // only when every one has joined is the newcomer refused.
        static constexpr usize kMaxUnfinishedPerAddress = 8;
        // Connections from one address at most, joined or not (an eighth of the table): a
        // newcomer past it closes the address's oldest unfinished one, or is refused when all of
        // them have joined. On a loopback-only listener, where every client is one address, both
        // per-address caps are the table's own.
        static constexpr usize kMaxConnectionsPerAddress = kMaxConnections / 8;
        // Connections accepted between two BeginTick calls at most; the rest wait in the backlog.
        static constexpr usize kMaxAcceptsPerTick = 64;

        // Listens on every IPv4 interface, or on 127.0.0.1 alone (port 0: any free one); wss when
        // `tls` is given (the backend is not owned and may be null, which fails the server).
        WebSocketServer(core::Allocator* allocator, u16 port, TlsBackend* tls, const TlsServerSettings* tlsSettings,
                        bool loopbackOnly = false);
        // Closes every connection's stream without close frames.
        ~WebSocketServer();
        WebSocketServer(const WebSocketServer&) = delete;
        WebSocketServer& operator=(const WebSocketServer&) = delete;

        // Accepts within the tick's budget, reads every connection within what is left of its
        // budget for the tick, removes the closed ones.
        void Poll();
        // A tick starts: every connection may be read for kMaxReadPerTick bytes again, and
        // kMaxAcceptsPerTick connections may be accepted.
        void BeginTick();
        // The connection is not read again until the next BeginTick.
        void StopReading(u32 id);
        // The oldest received message and its connection id; false when none is left.
        bool NextMessage(u32& id, core::Array<u8>& payload);
        bool HasMessages() const { return m_nextInbox < m_inbox.Size(); }
        // One binary frame to an upgraded, open connection; dropped otherwise.
        void SendTo(u32 id, core::Span<const u8> bytes);
        // Sends the connection a close frame and closes it, in whatever state it is.
        void CloseById(u32 id);
        // The peer transport took the upgraded connection in: it is finished, never given up.
        void MarkJoined(u32 id);
        // Takes a connection over as if it had just been accepted (for wss, the stream decrypts).
        u32 Adopt(core::UniquePtr<ByteStream>&& stream);

        bool IsListening() const { return m_listener.IsOpen(); }
        u16 Port() const { return m_listener.Port(); }
        core::StringView ErrorText() const { return m_error.View(); }
        usize ConnectionCount() const { return m_connections.Size(); }
        bool IsSecure() const { return m_secure; }
        // Connections accepted and bytes read from connections since construction.
        u64 AcceptCount() const { return m_accepts; }
        u64 BytesRead() const { return m_bytesRead; }
        void SetTimeLimits(f64 handshakeSeconds, f64 idleSeconds);
        // Seconds a connection has to finish its upgrade, and of silence an upgraded one may keep.
        f64 HandshakeTimeLimit() const { return m_handshakeTimeLimit; }
        f64 IdleTimeLimit() const { return m_idleTimeLimit; }
        // The IPv4 address (host order) the connection came from; 0 for none or an adopted one.
        u32 PeerHost(u32 id) const;

    private:
        struct Connection;
        void Accept();
        // Makes room for a newcomer from the address; false when it is to be refused.
        bool MakeRoomFor(u32 address);
        detail::RoomLimits Limits() const;
        // Connection i as the room's rule sees it.
        void Describe(usize i, i64 stallMs, detail::HeldConnection& held) const;
        void PumpConnection(Connection& c);
        void ReadConnection(Connection& c);
        void SendBytes(Connection& c, core::Span<const u8> bytes);
        void SendFrame(Connection& c, u8 opcode, core::Span<const u8> payload);

        struct InboxEntry
        {
            u32 id = 0;
            core::Array<u8> payload;
        };

        core::Allocator* m_allocator;
        net::TcpListener m_listener;
        bool m_secure = false;
        TlsBackend* m_tls = nullptr;
        TlsServerSettings m_tlsSettings;
        core::WideString m_error;
        core::Array<core::UniquePtr<Connection>> m_connections;
        core::Array<InboxEntry> m_inbox;
        usize m_nextInbox = 0;
        u32 m_nextConnectionId = 1;
        u64 m_accepts = 0;
        usize m_acceptsThisTick = 0;
        u64 m_bytesRead = 0;
        f64 m_handshakeTimeLimit = 10.0;
        f64 m_idleTimeLimit = 30.0;
        bool m_loopbackOnly = false;
        core::Array<u64> m_roomScratch; // reused by the choice of a connection to give up
    };

    class WebSocketGateway final : public net::DatagramTransport
    {
    public:
        static constexpr u64 kWebSocketPeerBit = 0x8000000000000000ull;
        // UDP datagrams handed out in a row before the WebSocket side gets a turn.
        static constexpr u32 kMaxUdpRun = 64;

        // UDP on udpPort, WebSocket on webSocketPort; wss when `tls` is not null (the settings
        // are copied, the backend must outlive the gateway).
        WebSocketGateway(core::Allocator* allocator, u16 udpPort, u16 webSocketPort, TlsBackend* tls = nullptr,
                         const TlsServerSettings* tlsSettings = nullptr, bool loopbackOnly = false);
        ~WebSocketGateway() override;
        WebSocketGateway(const WebSocketGateway&) = delete;
        WebSocketGateway& operator=(const WebSocketGateway&) = delete;

        void Send(const net::NetAddress& to, core::Span<const u8> bytes) override;
        bool Receive(net::NetAddress& from, core::Array<u8>& buffer) override;
        net::NetAddress LocalAddress() override { return m_udp.LocalAddress(); }
        // A WebSocket peer is sent a close frame and dropped; UDP peers need nothing.
        void Forget(const net::NetAddress& address) override;
        // A WebSocket peer's connection is finished: a full table never gives it up.
        void Joined(const net::NetAddress& address) override;
        void BeginSends() override { m_udp.BeginSends(); }
        void EndSends() override { m_udp.EndSends(); }
        // Starts the WebSocket side's read budgets of the tick (a caller that never calls it has
        // them start again at each Receive that hands out nothing).
        void BeginReceives() override;
        // A WebSocket peer's connection is not read again this tick.
        void StopReceiving(const net::NetAddress& address) override;
        // A WebSocket peer counts towards the IPv4 host it connected from, as a UDP peer from there
        // does; an unknown one is a host of its own.
        u64 SourceHost(const net::NetAddress& address) override;

        // Both sockets are open and the WebSocket side has no error.
        bool IsOpen() const;
        u16 UdpPort() const { return m_udp.Port(); }
        u16 WebSocketPort() const { return m_server.Get() != nullptr ? m_server->Port() : u16(0); }
        WebSocketServer& Server() { return *m_server; }
        // The IPv4 address (host order) a WebSocket peer connected from, so that the session can
        // count its joins by host; 0 for a UDP address or an unknown peer.
        u32 WebSocketPeerHost(const net::NetAddress& address) const;

    private:
        net::UdpTransport m_udp;
        core::UniquePtr<WebSocketServer> m_server;
        u32 m_udpRun = 0;
        bool m_ticked = false; // BeginReceives was called
    };
} // namespace web
