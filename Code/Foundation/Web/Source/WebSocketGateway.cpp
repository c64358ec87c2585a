#include "Web/WebSocketGateway.h"

#include "ConnectionRoom.h"
#include "Core/Platform/Stopwatch.h"
#include "Web/WebSocket.h"

namespace web
{
    namespace
    {
        constexpr u64 kUpgradeRequestBodyLimit = 4096;
        constexpr usize kReadChunk = 4096;

        f64 Seconds(const core::Stopwatch& watch)
        {
            return static_cast<f64>(watch.Elapsed()) * 1e-9;
        }
    } // namespace

    struct WebSocketServer::Connection
    {
        u32 id = 0;
        core::UniquePtr<ByteStream> stream;
        bool upgraded = false;
        bool joined = false; // the peer transport took it in: finished, never given up
        bool firstByteSeen = false;
        core::UniquePtr<HttpMessageReader> requestReader;
        WebSocketFrameReader frameReader{true};
        bool closed = false;
        u32 address = 0;         // the peer's IPv4 address, host order (0 when adopted)
        usize readThisTick = 0;  // bytes read since the last BeginTick
        bool stopped = false;    // not read again until the next BeginTick
        core::Stopwatch sinceLastData;
        detail::HeldClock clock; // its age, and its time since the last byte of its upgrade request (or the accept)
        u64 requestBytes = 0;          // of its upgrade request
        u32 requestReads = 0;          // reads of the connection that brought bytes of its upgrade request
    };

    WebSocketServer::WebSocketServer(core::Allocator* allocator, u16 port, TlsBackend* tls, const TlsServerSettings* tlsSettings,
                                     bool loopbackOnly)
        : m_allocator(allocator), m_listener(port, loopbackOnly), m_loopbackOnly(loopbackOnly), m_roomScratch(allocator)
    {
        if (tlsSettings == nullptr && tls == nullptr)
            return;
        m_secure = true;
        m_tls = tls;
        if (tlsSettings != nullptr)
            m_tlsSettings = *tlsSettings;
        if (m_tls == nullptr)
        {
            m_error = core::StringView("wss needs a TLS backend, and none was given");
            return;
        }
        // One trial stream shows whether the backend takes the credentials at all.
        core::UniquePtr<TlsStream> trial = m_tls->CreateServerStream(m_tlsSettings);
        if (trial.Get() == nullptr)
            m_error = core::StringView("the TLS backend made no server stream");
        else if (trial->State() == TlsState::Failed)
            m_error = trial->LastError();
    }

    WebSocketServer::~WebSocketServer()
    {
        for (core::UniquePtr<Connection>& c : m_connections)
        {
            if (c->stream.Get() != nullptr)
                c->stream->Close();
        }
    }

    void WebSocketServer::SetTimeLimits(f64 handshakeSeconds, f64 idleSeconds)
    {
        m_handshakeTimeLimit = handshakeSeconds;
        m_idleTimeLimit = idleSeconds;
    }

    u32 WebSocketServer::Adopt(core::UniquePtr<ByteStream>&& stream)
    {
        core::UniquePtr<Connection> c = core::MakeUnique<Connection>(m_allocator);
        if (c.Get() == nullptr || stream.Get() == nullptr)
            return 0;
        c->id = m_nextConnectionId++;
        c->stream = std::move(stream);
        c->requestReader = core::MakeUnique<HttpMessageReader>(m_allocator, HttpMessageKind::Request, kUpgradeRequestBodyLimit);
        const u32 id = c->id;
        m_connections.PushBack(std::move(c));
        return id;
    }

    u32 WebSocketServer::PeerHost(u32 id) const
    {
        for (const core::UniquePtr<Connection>& c : m_connections)
        {
            if (c->id == id)
                return c->address;
        }
        return 0;
    }

    void WebSocketServer::BeginTick()
    {
        m_acceptsThisTick = 0;
        for (core::UniquePtr<Connection>& c : m_connections)
        {
            c->readThisTick = 0;
            c->stopped = false;
        }
    }

    void WebSocketServer::StopReading(u32 id)
    {
        for (core::UniquePtr<Connection>& c : m_connections)
        {
            if (c->id == id)
            {
                c->stopped = true;
                return;
            }
        }
    }

    void WebSocketServer::MarkJoined(u32 id)
    {
        for (core::UniquePtr<Connection>& c : m_connections)
        {
            if (c->id == id)
            {
                c->joined = c->upgraded;
                return;
            }
        }
    }

    detail::RoomLimits WebSocketServer::Limits() const
    {
        // On a loopback listener every client is one address: the table's own limit is the cap.
        const i64 stallMs = static_cast<i64>(m_handshakeTimeLimit * 100.0);
        return detail::RoomLimits{kMaxConnections, m_loopbackOnly ? kMaxConnections : kMaxUnfinishedPerAddress,
                                  m_loopbackOnly ? kMaxConnections : kMaxConnectionsPerAddress, stallMs > 0 ? stallMs : 1};
    }

    void WebSocketServer::Describe(usize i, i64 stallMs, detail::HeldConnection& held) const
    {
        // Unfinished until the peer transport takes it in: an upgrade alone is no player. Its
        // progress is its request's bytes, so one that upgraded and never joined has stalled once
        // the stall window has passed since its upgrade, whatever pings it sends.
        const Connection& c = *m_connections[i];
        held.live = !c.closed;
        held.address = c.address;
        held.unfinished = !c.joined;
        // An upgrade has no body: what a head declared and has not brought yet is owed, so a body
        // dripped into its declared length gives way first.
        const u64 owed = !c.upgraded && c.requestReader ? c.requestReader->BytesOwed() : 0;
        const bool heading = !c.upgraded && c.requestReader && !c.requestReader->HeadersDone();
        held.progress = detail::Progress{c.requestBytes, c.clock.AgeMs(), c.clock.IdleMs(), owed, heading};
        held.seasoned = detail::Judged(true, c.requestBytes, held.progress.ageMs, stallMs);
        held.returning = !c.upgraded && (c.requestReads > 1 || c.clock.CameInPieces());
    }

    bool WebSocketServer::MakeRoomFor(u32 address)
    {
        // The HTTP server's rule: unfinished connections give way, an address's oldest past its
        // share and, in a full table, one of the address holding the most. An address holds a bounded number of
        // connections however far they got, so joined ones cannot fill the table either.
        const detail::RoomLimits limits = Limits();
        const detail::Room room = detail::ChooseRoom(
            m_connections.Size(), [&](usize i, detail::HeldConnection& held) { Describe(i, limits.stallMs, held); }, address, limits,
            m_roomScratch);
        if (room.answer == detail::RoomAnswer::CloseFirst)
            m_connections[room.close]->closed = true;
        return room.answer == detail::RoomAnswer::Admit || room.answer == detail::RoomAnswer::CloseFirst;
    }

    void WebSocketServer::Accept()
    {
        const detail::RoomLimits limits = Limits();
        const auto describe = [&](usize i, detail::HeldConnection& held) { Describe(i, limits.stallMs, held); };
        // A table full of connections too new to judge leaves newcomers in the backlog.
        while (m_listener.IsOpen() && m_acceptsThisTick < kMaxAcceptsPerTick && !detail::RoomMustWait(m_connections.Size(), describe, limits, m_roomScratch))
        {
            u32 address = 0;
            net::TcpStream socket = m_listener.Accept(&address);
            if (!socket.IsOpen())
                break;
            ++m_accepts;
            ++m_acceptsThisTick;
            const detail::Arrival arrival = detail::ArrivalOf(socket.Handle());
            // Refused connections are taken off the backlog and closed at once.
            if (!MakeRoomFor(address))
                continue;
            const u32 id = m_secure ? Adopt(MakeTlsByteStream(m_allocator, std::move(socket), m_tls->CreateServerStream(m_tlsSettings)))
                                    : Adopt(MakeTcpByteStream(m_allocator, std::move(socket)));
            if (id == 0)
                continue;
            // Read at once, so that what came with the connect is judged before the next newcomer.
            m_connections.Back()->address = address;
            m_connections.Back()->clock.Backdate(arrival);
            PumpConnection(*m_connections.Back());
        }
    }

    void WebSocketServer::Poll()
    {
        if (!m_error.IsEmpty())
            return;
        Accept();
        for (usize i = 0; i < m_connections.Size(); ++i)
        {
            if (!m_connections[i]->closed)
                PumpConnection(*m_connections[i]);
        }
        for (usize i = m_connections.Size(); i > 0; --i)
        {
            if (!m_connections[i - 1]->closed)
                continue;
            m_connections[i - 1]->stream->Close();
            m_connections.RemoveAt(i - 1);
        }
    }

    void WebSocketServer::PumpConnection(Connection& c)
    {
        const bool alive = c.stream->Pump();
        ReadConnection(c);
        if (!alive)
            c.closed = true;
        else if (c.upgraded ? Seconds(c.sinceLastData) > m_idleTimeLimit : static_cast<f64>(c.clock.AgeMs()) * 1e-3 > m_handshakeTimeLimit)
            c.closed = true;
    }

    void WebSocketServer::ReadConnection(Connection& c)
    {
        u8 buffer[kReadChunk];
        const usize inboxBefore = m_inbox.Size();
        while (!c.closed && !c.stopped && c.readThisTick < kMaxReadPerTick && m_inbox.Size() == inboxBefore)
        {
            const usize room = kMaxReadPerTick - c.readThisTick;
            const i64 count = c.stream->Read(core::Span<u8>(buffer, room < sizeof(buffer) ? room : sizeof(buffer)));
            if (count < 0)
            {
                c.closed = true;
                return;
            }
            if (count == 0)
                return;
            const usize size = static_cast<usize>(count);
            c.readThisTick += size;
            m_bytesRead += size;
            c.sinceLastData.Restart();
            usize at = 0;
            c.requestReads += c.upgraded ? 0 : 1;
            while (!c.upgraded && at < size)
            {
                // Anything but a request line's first letter (a TLS hello on a ws port, say) gets no reply.
                if (!c.firstByteSeen)
                {
                    c.firstByteSeen = true;
                    if (buffer[at] < 'A' || buffer[at] > 'Z')
                    {
                        c.closed = true;
                        return;
                    }
                }
                const ReadStatus status = c.requestReader->Feed(core::Span<const u8>(buffer + at, 1));
                ++at;
                ++c.requestBytes;
                c.clock.Moved();
                if (status == ReadStatus::Malformed)
                {
                    SendBytes(c, MakeBadRequestReply().AsSpan());
                    c.closed = true;
                    return;
                }
                if (status == ReadStatus::Complete)
                {
                    core::WideString key;
                    if (!ReadUpgradeRequest(*c.requestReader, key))
                    {
                        SendBytes(c, MakeBadRequestReply().AsSpan());
                        c.closed = true;
                        return;
                    }
                    SendBytes(c, MakeSwitchingProtocolsReply(key).AsSpan());
                    if (c.closed)
                        return;
                    c.upgraded = true;
                    c.requestReader.Reset();
                }
            }
            if (!c.upgraded || at == size)
                continue;
            c.frameReader.Feed(core::Span<const u8>(buffer + at, size - at));
            // The frames in front of a broken one count, however the reads fell; then it is refused.
            WebSocketMessage message;
            while (!c.closed && c.frameReader.NextMessage(message))
            {
                switch (message.opcode)
                {
                case kWebSocketBinary:
                {
                    InboxEntry& entry = m_inbox.EmplaceBack();
                    entry.id = c.id;
                    entry.payload = std::move(message.payload);
                    break;
                }
                case kWebSocketClose:
                    SendFrame(c, kWebSocketClose, {});
                    c.closed = true;
                    return;
                case kWebSocketPing:
                    SendFrame(c, kWebSocketPong, message.payload.AsSpan());
                    break;
                case kWebSocketPong:
                    break;
                default:
                    c.closed = true;
                    return;
                }
            }
            if (c.frameReader.Failed())
            {
                SendFrame(c, kWebSocketClose, core::Span<const u8>(kWebSocketProtocolErrorClose, 2));
                c.closed = true;
                return;
            }
        }
    }

    void WebSocketServer::SendBytes(Connection& c, core::Span<const u8> bytes)
    {
        if (c.stream->Write(bytes) < 0)
            c.closed = true;
    }

    void WebSocketServer::SendFrame(Connection& c, u8 opcode, core::Span<const u8> payload)
    {
        core::Array<u8> frame;
        WriteWebSocketFrame(opcode, payload, false, 0, frame);
        SendBytes(c, frame.AsSpan());
    }

    bool WebSocketServer::NextMessage(u32& id, core::Array<u8>& payload)
    {
        if (m_nextInbox >= m_inbox.Size())
            return false;
        id = m_inbox[m_nextInbox].id;
        payload = std::move(m_inbox[m_nextInbox].payload);
        if (++m_nextInbox == m_inbox.Size())
        {
            m_inbox.Clear();
            m_nextInbox = 0;
        }
        return true;
    }

    void WebSocketServer::SendTo(u32 id, core::Span<const u8> bytes)
    {
        for (core::UniquePtr<Connection>& c : m_connections)
        {
            if (c->id != id)
                continue;
            if (c->upgraded && !c->closed)
                SendFrame(*c, kWebSocketBinary, bytes);
            return;
        }
    }

    void WebSocketServer::CloseById(u32 id)
    {
        for (core::UniquePtr<Connection>& c : m_connections)
        {
            if (c->id != id)
                continue;
            if (!c->closed)
            {
                SendFrame(*c, kWebSocketClose, {});
                c->closed = true;
            }
            return;
        }
    }

    WebSocketGateway::WebSocketGateway(core::Allocator* allocator, u16 udpPort, u16 webSocketPort, TlsBackend* tls,
                                       const TlsServerSettings* tlsSettings, bool loopbackOnly)
        : m_udp(udpPort), m_server(core::MakeUnique<WebSocketServer>(allocator, allocator, webSocketPort, tls, tlsSettings, loopbackOnly))
    {
    }

    WebSocketGateway::~WebSocketGateway()
    {
        m_server.Reset();
    }

    bool WebSocketGateway::IsOpen() const
    {
        return m_udp.IsOpen() && m_server.Get() != nullptr && m_server->IsListening() && m_server->ErrorText().IsEmpty();
    }

    void WebSocketGateway::Send(const net::NetAddress& to, core::Span<const u8> bytes)
    {
        if ((to.value & kWebSocketPeerBit) != 0)
            m_server->SendTo(static_cast<u32>(to.value & 0xFFFFFFFFu), bytes);
        else
            m_udp.Send(to, bytes);
    }

    bool WebSocketGateway::Receive(net::NetAddress& from, core::Array<u8>& buffer)
    {
        // A steady UDP stream must not starve the browsers: after a run the WebSocket side goes first.
        if (m_udpRun < kMaxUdpRun && m_udp.Receive(from, buffer))
        {
            ++m_udpRun;
            return true;
        }
        m_udpRun = 0;
        // One poll reads every connection; what it gathered is handed out before the next one.
        if (!m_server->HasMessages())
            m_server->Poll();
        u32 id = 0;
        if (m_server->NextMessage(id, buffer))
        {
            from = net::NetAddress{kWebSocketPeerBit | id};
            return true;
        }
        if (m_udp.Receive(from, buffer))
        {
            m_udpRun = 1;
            return true;
        }
        if (!m_ticked)
            m_server->BeginTick();
        return false;
    }

    u32 WebSocketGateway::WebSocketPeerHost(const net::NetAddress& address) const
    {
        if ((address.value & kWebSocketPeerBit) == 0 || m_server.Get() == nullptr)
            return 0;
        return m_server->PeerHost(static_cast<u32>(address.value & 0xFFFFFFFFu));
    }

    u64 WebSocketGateway::SourceHost(const net::NetAddress& address)
    {
        if ((address.value & kWebSocketPeerBit) == 0)
            return m_udp.SourceHost(address);
        const u32 host = WebSocketPeerHost(address);
        return host != 0 ? net::NetAddress::FromIpPort(host, 0).Host() : address.Host();
    }

    void WebSocketGateway::BeginReceives()
    {
        m_ticked = true;
        m_server->BeginTick();
    }

    void WebSocketGateway::StopReceiving(const net::NetAddress& address)
    {
        if ((address.value & kWebSocketPeerBit) != 0)
            m_server->StopReading(static_cast<u32>(address.value & 0xFFFFFFFFu));
    }

    void WebSocketGateway::Joined(const net::NetAddress& address)
    {
        if ((address.value & kWebSocketPeerBit) != 0)
            m_server->MarkJoined(static_cast<u32>(address.value & 0xFFFFFFFFu));
    }

    void WebSocketGateway::Forget(const net::NetAddress& address)
    {
        if ((address.value & kWebSocketPeerBit) != 0)
            m_server->CloseById(static_cast<u32>(address.value & 0xFFFFFFFFu));
    }
} // namespace web
