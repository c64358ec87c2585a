// The peer table, the handshake, time-outs and the order of work in a tick.
#include "Net/PeerManager.h"

#include "Core/Hash/Sha256.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"

namespace net
{
    namespace
    {
        constexpr usize kHandshakeBytes = 15;
        constexpr f64 kTokenBucketMs = 10000.0;

        void PutLittleEndian(u8* out, u64 value, usize bytes)
        {
            for (usize i = 0; i < bytes; ++i)
                out[i] = static_cast<u8>(value >> (8 * i));
        }
    } // namespace

    PeerManager::PeerManager(DatagramTransport* transport, const PeerTransportSettings& settings,
                             core::Allocator* allocator)
        : m_transport(transport),
          m_settings(settings),
          m_allocator(allocator),
          m_peers(allocator),
          m_byAddress(allocator),
          m_byId(allocator),
          m_events(allocator),
          m_receiveBuffer(allocator),
          m_tickDatagrams(allocator),
          m_writer(allocator),
          m_selected(allocator)
    {
        // The key behind the challenge tokens must not be guessable from the generator's output,
        // so it comes from the system's cryptographic source.
        u8 key[8];
        if (platform::RandomBytes(key, sizeof(key)))
        {
            for (usize i = 0; i < sizeof(key); ++i)
                m_serverKey |= static_cast<u64>(key[i]) << (8 * i);
        }
        else
        {
            core::Log(core::LogLevel::Warning, "Net",
                      "the system random source failed; the challenge key comes from the pseudo-random generator");
            m_serverKey = m_random.NextU64();
        }
    }

    PeerManager::~PeerManager() = default;

    u64 PeerManager::Token(NetAddress address, u32 connectionId, u64 bucket) const
    {
        u8 input[28];
        PutLittleEndian(input, m_serverKey, 8);
        PutLittleEndian(input + 8, address.value, 8);
        PutLittleEndian(input + 16, connectionId, 4);
        PutLittleEndian(input + 20, bucket, 8);
        core::Sha256Hash digest = core::Sha256Digest(core::Span<const u8>(input, sizeof(input)));
        u64 token = 0;
        for (usize i = 0; i < 8; ++i)
            token |= static_cast<u64>(digest.bytes[i]) << (8 * i);
        return token;
    }

    Peer* PeerManager::FindPeer(u32 id)
    {
        const u32* index = m_byId.Find(id);
        return index == nullptr ? nullptr : &m_peers[*index];
    }

    Peer* PeerManager::FindPeerByAddress(NetAddress address)
    {
        const u32* index = m_byAddress.Find(address);
        return index == nullptr ? nullptr : &m_peers[*index];
    }

    u64 PeerManager::LivePeerCount() const
    {
        u64 count = 0;
        for (const Peer& peer : m_peers)
            count += peer.state != PeerState::Closed ? 1 : 0;
        return count;
    }

    PeerStats PeerManager::Stats(u32 id) const
    {
        const u32* index = m_byId.Find(id);
        if (index == nullptr)
            return PeerStats{};
        const Peer& peer = m_peers[*index];
        return PeerStats{static_cast<f32>(peer.rttMs), peer.bytesSent, peer.bytesReceived};
    }

    Peer& PeerManager::GetOrCreatePeer(NetAddress address)
    {
        if (u32* index = m_byAddress.Find(address))
        {
            Peer& existing = m_peers[*index];
            if (existing.state != PeerState::Closed)
                return existing;
            // The closed record stays in the table until the removal pass of the tick.
            m_byId.Erase(existing.id);
            m_byAddress.Erase(address);
        }
        Peer& peer = m_peers.EmplaceBack();
        peer.id = m_nextPeerId++;
        peer.address = address;
        peer.lastReceiveMs = m_clock;
        peer.sentPackets.Resize(Peer::kSentPacketSlots);
        u32 index = static_cast<u32>(m_peers.Size() - 1);
        m_byAddress.InsertOrAssign(address, index);
        m_byId.InsertOrAssign(peer.id, index);
        return peer;
    }

    void PeerManager::QueueEvent(NetEventKind kind, u32 peer)
    {
        NetEvent& event = m_events.EmplaceBack();
        event.kind = kind;
        event.peer = peer;
    }

    NetEvent& PeerManager::QueueMessage(Peer& peer, u8 channel, bool reliable, core::Array<u8>&& payload)
    {
        NetEvent& event = m_events.EmplaceBack();
        event.kind = NetEventKind::Message;
        event.peer = peer.id;
        event.channel = channel;
        event.reliable = reliable;
        event.payload = std::move(payload);
        if (m_waitingTotal != 0)
        {
            const u64 pieces = MessagePieces(event.payload.Size());
            peer.waitingPieces += pieces;
            m_waitingPieces += pieces;
        }
        return event;
    }

    u64 PeerManager::MessagePieces(usize payloadBytes) const
    {
        const u64 pieceBytes = m_settings.maxDatagramBytes == 0 ? 1 : m_settings.maxDatagramBytes;
        return payloadBytes / pieceBytes + 1;
    }

    void PeerManager::SetWaitingBound(u64 perPeer, u64 total)
    {
        m_waitingPerPeer = perPeer;
        m_waitingTotal = total;
    }

    void PeerManager::ReleaseWaiting(u32 id, u64 pieces)
    {
        if (m_waitingTotal == 0)
            return;
        m_waitingPieces -= pieces < m_waitingPieces ? pieces : m_waitingPieces;
        if (Peer* peer = FindPeer(id))
            peer->waitingPieces -= pieces < peer->waitingPieces ? pieces : peer->waitingPieces;
    }

    bool PeerManager::WaitingFull(const Peer& peer) const
    {
        if (m_waitingTotal == 0)
            return false;
        // Each live peer may fill its part of the total and no more, so the busy ones cannot keep
        // the others out, and all together hold the total and one datagram's messages each.
        const u64 part = m_waitingTotal / (m_livePeers == 0 ? 1 : m_livePeers);
        const u64 room = part < m_waitingPerPeer ? part : m_waitingPerPeer;
        return peer.waitingPieces >= (room == 0 ? 1 : room);
    }

    u32 PeerManager::PeersOfHost(u64 host) const
    {
        u32 count = 0;
        for (const Peer& peer : m_peers)
            count += peer.state != PeerState::Closed && peer.address.Host() == host ? 1 : 0;
        return count;
    }

    bool PeerManager::PollEvent(NetEvent& out)
    {
        if (m_eventPos >= m_events.Size())
            return false;
        out = std::move(m_events[m_eventPos]);
        ++m_eventPos;
        if (m_eventPos == m_events.Size())
        {
            m_events.Clear();
            m_eventPos = 0;
        }
        return true;
    }

    u32 PeerManager::Connect(NetAddress address)
    {
        Peer& peer = GetOrCreatePeer(address);
        peer.state = PeerState::Connecting;
        u32 connectionId = m_random.Next();
        peer.connectionId = connectionId == 0 ? 1 : connectionId;
        SendConnectPacket(peer);
        return peer.id;
    }

    void PeerManager::Disconnect(u32 id)
    {
        Peer* peer = FindPeer(id);
        if (peer == nullptr || peer->state == PeerState::Closed)
            return;
        ClosePeer(*peer, false);
    }

    void PeerManager::DisconnectAll()
    {
        for (Peer& peer : m_peers)
        {
            if (peer.state != PeerState::Closed)
                ClosePeer(peer, false);
        }
    }

    void PeerManager::ClosePeer(Peer& peer, bool raiseEvent)
    {
        SendControl(peer, PacketType::Disconnect);
        peer.state = PeerState::Closed;
        if (raiseEvent)
            QueueEvent(NetEventKind::Disconnected, peer.id);
    }

    void PeerManager::WriteHeader(WireWriter& writer, PacketType type, u32 connectionId) const
    {
        writer.WriteU16(m_settings.protocolId);
        writer.WriteU8(static_cast<u8>(type));
        writer.WriteU32(connectionId);
    }

    void PeerManager::SendThroughPeer(Peer& peer, core::Span<const u8> bytes)
    {
        m_transport->Send(peer.address, bytes);
        peer.bytesSent += static_cast<u32>(bytes.Size());
        peer.lastSendMs = m_clock;
    }

    void PeerManager::SendConnectPacket(Peer& peer)
    {
        m_writer.Reset();
        WriteHeader(m_writer, peer.hasToken ? PacketType::Request : PacketType::Connect, peer.connectionId);
        m_writer.WriteU64(peer.hasToken ? peer.token : 0);
        SendThroughPeer(peer, m_writer.Bytes());
        peer.lastConnectSendMs = m_clock;
    }

    void PeerManager::SendControl(Peer& peer, PacketType type)
    {
        m_writer.Reset();
        WriteHeader(m_writer, type, peer.connectionId);
        SendThroughPeer(peer, m_writer.Bytes());
    }

    void PeerManager::SendToAddress(NetAddress address, PacketType type, u32 connectionId, const u64* token)
    {
        m_writer.Reset();
        WriteHeader(m_writer, type, connectionId);
        if (token != nullptr)
            m_writer.WriteU64(*token);
        m_transport->Send(address, m_writer.Bytes());
    }

    void PeerManager::HandleDatagram(NetAddress from, core::Span<const u8> bytes)
    {
        WireReader reader(bytes);
        u16 protocolId = reader.ReadU16();
        u8 typeByte = reader.ReadU8();
        if (!reader.Ok() || protocolId != m_settings.protocolId || typeByte > 5)
            return;
        const u32* found = m_byAddress.Find(from);
        Peer* peer = found == nullptr ? nullptr : &m_peers[*found];
        u32 connectionId = reader.ReadU32();
        if (!reader.Ok())
            return;
        bool matches = peer != nullptr && peer->connectionId == connectionId;
        bool live = peer != nullptr && peer->state != PeerState::Closed;

        switch (static_cast<PacketType>(typeByte))
        {
        case PacketType::Connect:
        {
            if (!m_listening || bytes.Size() < kHandshakeBytes)
                return;
            if (matches && live)
            {
                // The client missed the accept.
                peer->lastReceiveMs = m_clock;
                SendControl(*peer, PacketType::Accept);
                return;
            }
            u64 token = Token(from, connectionId, static_cast<u64>(m_clock / kTokenBucketMs));
            SendToAddress(from, PacketType::Challenge, connectionId, &token);
            return;
        }
        case PacketType::Challenge:
        {
            u64 token = reader.ReadU64();
            if (!reader.Ok() || !matches || peer->state != PeerState::Connecting)
                return;
            peer->token = token;
            peer->hasToken = true;
            SendConnectPacket(*peer);
            return;
        }
        case PacketType::Request:
        {
            u64 token = reader.ReadU64();
            if (!m_listening || !reader.Ok())
                return;
            u64 bucket = static_cast<u64>(m_clock / kTokenBucketMs);
            bool valid = token == Token(from, connectionId, bucket) ||
                         (bucket > 0 && token == Token(from, connectionId, bucket - 1));
            if (!valid)
                return;
            if (matches && live)
            {
                peer->lastReceiveMs = m_clock;
                SendControl(*peer, PacketType::Accept);
                return;
            }
            if (peer != nullptr && live)
            {
                // The client started a new attempt from the same address.
                peer->state = PeerState::Closed;
                QueueEvent(NetEventKind::Disconnected, peer->id);
            }
            else if (LivePeerCount() >= m_settings.maxPeers)
            {
                SendToAddress(from, PacketType::Disconnect, connectionId, nullptr);
                return;
            }
            else if (PeersOfHost(from.Host()) >= m_settings.maxPeersPerIp)
            {
                // One host's many ports would otherwise take every slot: the newcomer from a
                // host at its share is refused, not anyone else.
                ++m_counters.hostRefusals;
                SendToAddress(from, PacketType::Disconnect, connectionId, nullptr);
                return;
            }
            Peer& created = GetOrCreatePeer(from);
            created.state = PeerState::Connected;
            created.connectionId = connectionId;
            created.lastReceiveMs = m_clock;
            SendControl(created, PacketType::Accept);
            QueueEvent(NetEventKind::Connected, created.id);
            return;
        }
        case PacketType::Accept:
        {
            if (!matches)
                return;
            peer->lastReceiveMs = m_clock;
            if (peer->state == PeerState::Connecting)
            {
                peer->state = PeerState::Connected;
                QueueEvent(NetEventKind::Connected, peer->id);
            }
            return;
        }
        case PacketType::Disconnect:
        {
            if (!matches || !live)
                return;
            peer->state = PeerState::Closed;
            QueueEvent(NetEventKind::Disconnected, peer->id);
            return;
        }
        case PacketType::Data:
        {
            if (!matches || !live)
                return;
            HandleData(*peer, reader, bytes.Size());
            return;
        }
        }
    }

    void PeerManager::Tick(f32 dtMs)
    {
        m_clock += dtMs;
        m_transport->BeginSends();

        ReceiveDatagrams();

        for (usize i = 0; i < m_peers.Size(); ++i)
        {
            Peer& peer = m_peers[i];
            if (peer.state == PeerState::Closed)
                continue;
            // Silent for too long, or alive but acknowledging nothing of the data it was sent.
            if (m_clock - peer.lastReceiveMs > m_settings.timeoutMs ||
                (peer.outstanding && m_clock - peer.ackProgressMs > m_settings.timeoutMs))
            {
                peer.state = PeerState::Closed;
                QueueEvent(NetEventKind::Disconnected, peer.id);
                continue;
            }
            if (peer.state == PeerState::Connecting)
            {
                if (m_clock - peer.lastConnectSendMs >= m_settings.connectRetryMs)
                    SendConnectPacket(peer);
            }
            else
            {
                UpdateConnected(peer);
            }
        }

        m_transport->EndSends();
        RemoveClosedPeers();
    }

    void PeerManager::ReceiveDatagrams()
    {
        NetAddress from;
        m_tickDatagrams.Clear();
        m_livePeers = 0;
        for (Peer& peer : m_peers)
        {
            peer.tickReads = 0;
            m_livePeers += peer.state != PeerState::Closed ? 1 : 0;
        }
        m_transport->BeginReceives();
        u32 taken = 0;      // peers' datagrams handled
        u32 peerReads = 0;  // peers' datagrams read within their shares
        u32 surplus = 0;    // peers' datagrams read past their shares
        u32 strangers = 0;  // strangers' datagrams parsed
        u32 strangerReads = 0;
        // Once the peers' total is used, a peer still has its fair part of it: busy peers cannot
        // keep a quiet one from being heard.
        const u32 fairPart = kMaxDatagramsPerTick / static_cast<u32>(m_livePeers == 0 ? 1 : m_livePeers);
        while (peerReads < kMaxDatagramsReadPerTick && surplus < kMaxSurplusReadsPerTick &&
               strangerReads < kMaxStrangerReadsPerTick && m_transport->Receive(from, m_receiveBuffer))
        {
            // Known or not is decided before the datagram is handled: a request that makes a
            // peer still counted as a stranger's.
            const u32* index = m_byAddress.Find(from);
            if (index != nullptr)
            {
                Peer& peer = m_peers[*index];
                const u32 share = peer.overShareTicks != 0 ? kFlooderDatagramsPerTick : kMaxDatagramsPerAddressPerTick;
                const u32 reads = ++peer.tickReads;
                if (reads > share || (taken >= kMaxDatagramsPerTick && reads > fairPart))
                {
                    // Past the share: read and dropped, and apart from the peers' reads, so that a
                    // flood does not end the reading before the other peers' datagrams.
                    ++surplus;
                    ++m_counters.budgetDrops;
                    continue;
                }
                ++peerReads;
                if (reads == share)
                    m_transport->StopReceiving(from);
                const bool data = m_receiveBuffer.Size() > 6 && m_receiveBuffer[2] == static_cast<u8>(PacketType::Data);
                if (data && peer.state == PeerState::Connected && WaitingFull(peer))
                {
                    // Its messages wait for their turn: taken now they would only queue up, so
                    // the packet is left unacknowledged for the sender to send again. The peer
                    // was heard all the same.
                    ++m_counters.budgetDrops;
                    ++m_counters.waitingDrops;
                    u32 connectionId = 0;
                    for (usize b = 0; b < 4; ++b)
                        connectionId |= static_cast<u32>(m_receiveBuffer[3 + b]) << (8 * b);
                    if (connectionId == peer.connectionId)
                        peer.lastReceiveMs = m_clock;
                    if (reads < share)
                        m_transport->StopReceiving(from);
                    continue;
                }
                ++taken;
                HandleDatagram(from, m_receiveBuffer.AsSpan());
                continue;
            }
            ++strangerReads;
            if (strangers >= kMaxStrangerDatagramsPerTick)
            {
                ++m_counters.budgetDrops;
                continue;
            }
            u32* count = m_tickDatagrams.Find(from);
            if (count == nullptr)
                count = m_tickDatagrams.InsertOrAssign(from, 0u);
            if (count != nullptr)
            {
                if (*count >= kMaxStrangerDatagramsPerAddressPerTick)
                {
                    ++m_counters.budgetDrops;
                    continue;
                }
                if (++*count == kMaxStrangerDatagramsPerAddressPerTick)
                    m_transport->StopReceiving(from);
            }
            ++strangers;
            ++m_counters.strangerDatagrams;
            HandleDatagram(from, m_receiveBuffer.AsSpan());
        }
        CheckShares();
    }

    void PeerManager::CheckShares()
    {
        for (Peer& peer : m_peers)
        {
            if (peer.state == PeerState::Closed || peer.tickReads == 0)
                continue; // not heard this tick: neither flooding nor shown to have stopped
            if (peer.tickReads <= kMaxDatagramsPerAddressPerTick)
            {
                peer.overShareTicks = 0;
                continue;
            }
            if (++peer.overShareTicks < kMaxOverShareTicks)
                continue;
            core::Log(core::LogLevel::Warning, "Net",
                      "peer {} sent more than {} datagrams a tick for {} ticks; it is disconnected", peer.id,
                      kMaxDatagramsPerAddressPerTick, kMaxOverShareTicks);
            ClosePeer(peer, true);
        }
    }

    void PeerManager::RemoveClosedPeers()
    {
        core::Array<NetAddress> removed(m_allocator);
        for (usize i = m_peers.Size(); i-- > 0;)
        {
            if (m_peers[i].state != PeerState::Closed)
                continue;
            removed.PushBack(m_peers[i].address);
            m_peers.RemoveAt(i);
        }
        if (removed.IsEmpty())
            return;
        m_byAddress.Clear();
        m_byId.Clear();
        for (usize i = 0; i < m_peers.Size(); ++i)
        {
            m_byAddress.InsertOrAssign(m_peers[i].address, static_cast<u32>(i));
            m_byId.InsertOrAssign(m_peers[i].id, static_cast<u32>(i));
        }
        for (usize i = 0; i < removed.Size(); ++i)
        {
            bool seenBefore = false;
            for (usize j = 0; j < i && !seenBefore; ++j)
                seenBefore = removed[j] == removed[i];
            if (!seenBefore && !m_byAddress.Contains(removed[i]))
                m_transport->Forget(removed[i]);
        }
    }
} // namespace net
