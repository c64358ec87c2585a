// The peer table, the handshake, time-outs and the order of work in a tick.
#include "Net/PeerManager.h"

#include "Core/Hash/Sha256.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"

#include <cstdio>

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

        // A source host as the log names it: dotted IPv4, or a transport's own number.
        struct HostText
        {
            char text[32];
        };

        HostText FormatHost(u64 host)
        {
            HostText out{};
            if (host <= 0xFFFFFFFFull)
                std::snprintf(out.text, sizeof(out.text), "%u.%u.%u.%u", static_cast<unsigned>((host >> 24) & 0xFF),
                              static_cast<unsigned>((host >> 16) & 0xFF), static_cast<unsigned>((host >> 8) & 0xFF),
                              static_cast<unsigned>(host & 0xFF));
            else
                std::snprintf(out.text, sizeof(out.text), "#%llx", static_cast<unsigned long long>(host));
            return out;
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
          m_floodCooldowns(allocator),
          m_hostFloods(allocator),
          m_refusalWarnings(allocator),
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
        // Counted live at once: a peer that joins in this tick has its part of the totals from
        // its first send, not the whole of them until the next tick counts it.
        ++m_livePeers;
        Peer& peer = m_peers.EmplaceBack();
        peer.id = m_nextPeerId++;
        peer.address = address;
        peer.host = m_transport->SourceHost(address);
        peer.lastReceiveMs = m_clock;
        peer.sentPackets.Resize(Peer::kSentPacketSlots);
        u32 index = static_cast<u32>(m_peers.Size() - 1);
        m_byAddress.InsertOrAssign(address, index);
        m_byId.InsertOrAssign(peer.id, index);
        return peer;
    }

    void PeerManager::QueueEvent(NetEventKind kind, u32 peer, DisconnectReason reason)
    {
        NetEvent& event = m_events.EmplaceBack();
        event.kind = kind;
        event.peer = peer;
        event.reason = reason;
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

    u64 PeerManager::ReliablePieces(usize payloadBytes) const
    {
        // One fragment a piece, as the reliable queue holds them.
        const u64 fragmentBytes = m_settings.maxDatagramBytes <= 64 ? 1 : m_settings.maxDatagramBytes - 64;
        const u64 count = (payloadBytes + fragmentBytes - 1) / fragmentBytes;
        return count > 1 ? count : 1;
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

    u64 PeerManager::WaitingPiecesOf(u32 id) const
    {
        const u32* index = m_byId.Find(id);
        return index == nullptr ? 0 : m_peers[*index].waitingPieces;
    }

    u64 PeerManager::WaitingBound() const
    {
        if (m_waitingTotal == 0)
            return 0;
        const u64 own = m_waitingPerPeer == 0 ? 1 : m_waitingPerPeer;
        // Below the total nobody is held back: the bound is for memory, and honest load within the
        // taker's budgets never comes near it. At the total each live peer may still fill its part
        // of it and no more, so the busy ones cannot keep the others out, and all together hold
        // at most twice the total and one datagram's messages each.
        if (m_waitingPieces < m_waitingTotal)
            return own;
        u64 part = m_waitingTotal / (m_livePeers == 0 ? 1 : m_livePeers);
        part = part == 0 ? 1 : part;
        return part < own ? part : own;
    }

    bool PeerManager::WaitingFull(const Peer& peer) const
    {
        if (m_waitingTotal == 0)
            return false;
        return peer.waitingPieces >= WaitingBound();
    }

    bool PeerManager::Park(Peer& peer)
    {
        // One past the receive window, or whose messages would take the held-back ones past
        // their bound, is left unacknowledged, for its sender to send again.
        if (peer.parkedCount >= kMaxParkedDatagramsPerPeer || !InsideReceiveWindow(peer, m_receiveBuffer.AsSpan()))
            return false;
        const u32 size = static_cast<u32>(m_receiveBuffer.Size());
        u8 prefix[4];
        PutLittleEndian(prefix, size, 4);
        peer.parked.AppendCopies(prefix, 4);
        peer.parked.AppendCopies(m_receiveBuffer.Data(), size);
        ++peer.parkedCount;
        ++m_counters.parkedDatagrams;
        // Received is received: the sender is told now, so that its queue does not fill with what
        // waits here for its turn (taking it later reads the same acknowledgements again, which
        // changes nothing). Its messages are taken in arrival order, and the next sequence to
        // deliver only moves on, so what lies inside the receive window now still does then.
        WireReader reader(m_receiveBuffer.AsSpan());
        reader.ReadU16();
        reader.ReadU8();
        reader.ReadU32();
        usize newlyAcked = 0;
        u16 sequence = 0;
        if (reader.Ok() && ReadAcknowledgements(peer, reader, sequence, newlyAcked))
        {
            NoteReceived(peer, sequence);
            peer.ackOwed = true;
            ++m_counters.parkedAcks;
        }
        return true;
    }

    u32 PeerManager::TakeParked(u32 limit)
    {
        u32 taken = 0;
        for (usize i = 0; i < m_peers.Size(); ++i)
        {
            // Only data packets are parked: handling one never adds a peer, so the reference holds.
            Peer& peer = m_peers[i];
            while (peer.parkedCount != 0 && taken < limit && peer.state == PeerState::Connected && !WaitingFull(peer))
            {
                const u8* at = peer.parked.Data() + peer.parkedHead;
                const u32 size = static_cast<u32>(at[0]) | (static_cast<u32>(at[1]) << 8) | (static_cast<u32>(at[2]) << 16) |
                                 (static_cast<u32>(at[3]) << 24);
                peer.parkedHead += 4 + size;
                --peer.parkedCount;
                ++taken;
                m_takingParked = true;
                HandleDatagram(peer.address, core::Span<const u8>(at + 4, size));
                m_takingParked = false;
            }
            if (peer.parkedCount == 0 || peer.state != PeerState::Connected)
            {
                peer.parked = core::Array<u8>(m_allocator);
                peer.parkedHead = 0;
                peer.parkedCount = 0;
            }
        }
        return taken;
    }

    u64 PeerManager::ParkedBytes() const
    {
        u64 bytes = 0;
        for (const Peer& peer : m_peers)
            bytes += peer.parked.Size() - peer.parkedHead;
        return bytes;
    }

    u32 PeerManager::PeersOfHost(u64 host) const
    {
        u32 count = 0;
        for (const Peer& peer : m_peers)
            count += peer.state != PeerState::Closed && peer.host == host ? 1 : 0;
        return count;
    }

    bool PeerManager::CoolingDown(NetAddress from) const
    {
        const f64* until = m_floodCooldowns.Find(from.value);
        return until != nullptr && m_clock < *until;
    }

    bool PeerManager::HostOnWatch(u64 host) const
    {
        const HostFloods* floods = m_hostFloods.Find(host);
        return floods != nullptr && floods->count >= kHostFloodRepeats && m_clock < floods->untilMs;
    }

    bool PeerManager::OnProbation(u32 id) const
    {
        const u32* index = m_byId.Find(id);
        if (index == nullptr)
            return false;
        const Peer& peer = m_peers[*index];
        return peer.probation && HostOnWatch(peer.host);
    }

    void PeerManager::NoteFlooding(const Peer& peer)
    {
        // The cool-down falls on what identifies the flooder, its address: the other players
        // behind its host (other ports of a shared address) still join. A flooder that comes back
        // from new ports repeats, and past kHostFloodRepeats in a row its host is on watch.
        m_floodCooldowns.InsertOrAssign(peer.address.value, m_clock + kFloodCooldownMs);
        HostFloods* floods = m_hostFloods.Find(peer.host);
        if (floods == nullptr)
            floods = m_hostFloods.InsertOrAssign(peer.host, HostFloods{});
        if (floods == nullptr)
            return;
        floods->count = m_clock < floods->untilMs ? floods->count + 1 : 1u;
        floods->untilMs = m_clock + kFloodCooldownMs;
    }

    DisconnectReason PeerManager::RefusalOf(NetAddress from, u64 host)
    {
        DisconnectReason reason = DisconnectReason::None;
        u32 held = 0;
        if (LivePeerCount() >= m_settings.maxPeers)
        {
            reason = DisconnectReason::ServerFull;
        }
        else if (CoolingDown(from))
        {
            reason = DisconnectReason::CoolingDown;
            ++m_counters.cooldownRefusals;
        }
        else if (held = PeersOfHost(host); held >= m_settings.maxPeersPerIp)
        {
            // One host's many ports would otherwise take every slot: the newcomer from a host at
            // its share is refused, not anyone else.
            reason = DisconnectReason::HostFull;
            ++m_counters.hostRefusals;
        }
        if (reason == DisconnectReason::None)
            return reason;
        // One line per host and interval: a host with many ports cannot fill the log.
        const f64* last = m_refusalWarnings.Find(host);
        if (last != nullptr && m_clock - *last < kRefusalWarningIntervalMs)
            return reason;
        m_refusalWarnings.InsertOrAssign(host, m_clock);
        const HostText text = FormatHost(host);
        if (reason == DisconnectReason::ServerFull)
            core::Log(core::LogLevel::Warning, "Net", "refused a peer from {}: the server holds {} peers, its cap (maxPeers)",
                      core::StringView(text.text), m_settings.maxPeers);
        else if (reason == DisconnectReason::CoolingDown)
            core::Log(core::LogLevel::Warning, "Net",
                      "refused a peer from {}: it was disconnected for flooding and is refused for {} ms",
                      core::StringView(text.text), static_cast<u64>(kFloodCooldownMs));
        else
            core::Log(core::LogLevel::Warning, "Net",
                      "refused a peer from {}: that address holds {} peers, its cap (maxPeersPerIp {})",
                      core::StringView(text.text), held, m_settings.maxPeersPerIp);
        return reason;
    }

    void PeerManager::SweepCooldowns()
    {
        if (m_clock < m_nextSweepMs)
            return;
        m_nextSweepMs = m_clock + kRefusalWarningIntervalMs;
        core::Array<u64> gone(m_allocator);
        for (const auto& entry : m_floodCooldowns)
        {
            if (m_clock >= entry.value)
                gone.PushBack(entry.key);
        }
        for (u64 address : gone)
            m_floodCooldowns.Erase(address);
        gone.Clear();
        for (const auto& entry : m_hostFloods)
        {
            if (m_clock >= entry.value.untilMs)
                gone.PushBack(entry.key);
        }
        for (u64 host : gone)
            m_hostFloods.Erase(host);
        gone.Clear();
        for (const auto& entry : m_refusalWarnings)
        {
            if (m_clock - entry.value >= kRefusalWarningIntervalMs)
                gone.PushBack(entry.key);
        }
        for (u64 host : gone)
            m_refusalWarnings.Erase(host);
    }

    u64 PeerManager::QueuedReliable(u32 id) const
    {
        const u32* index = m_byId.Find(id);
        if (index == nullptr)
            return 0;
        const Peer& peer = m_peers[*index];
        return peer.reliableQueue.Size() - peer.reliableAcked;
    }

    void PeerManager::DisconnectForFlooding(u32 id)
    {
        Peer* peer = FindPeer(id);
        if (peer == nullptr || peer->state == PeerState::Closed)
            return;
        NoteFlooding(*peer);
        ClosePeer(*peer, false, DisconnectReason::Flooding);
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

    void PeerManager::ClosePeer(Peer& peer, bool raiseEvent, DisconnectReason reason)
    {
        SendControl(peer, PacketType::Disconnect, reason);
        peer.state = PeerState::Closed;
        if (raiseEvent)
            QueueEvent(NetEventKind::Disconnected, peer.id, reason);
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
        if (peer.hasToken && peer.firstRequestMs < 0.0)
            peer.firstRequestMs = m_clock;
    }

    void PeerManager::SendControl(Peer& peer, PacketType type, DisconnectReason reason)
    {
        m_writer.Reset();
        WriteHeader(m_writer, type, peer.connectionId);
        if (reason != DisconnectReason::None)
            m_writer.WriteU8(static_cast<u8>(reason));
        SendThroughPeer(peer, m_writer.Bytes());
    }

    void PeerManager::SendToAddress(NetAddress address, PacketType type, u32 connectionId, const u64* token,
                                    DisconnectReason reason)
    {
        m_writer.Reset();
        WriteHeader(m_writer, type, connectionId);
        if (token != nullptr)
            m_writer.WriteU64(*token);
        if (reason != DisconnectReason::None)
            m_writer.WriteU8(static_cast<u8>(reason));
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
            else if (const DisconnectReason refusal = RefusalOf(from, m_transport->SourceHost(from));
                     refusal != DisconnectReason::None)
            {
                // The client hears why in its Disconnected event; a full server's refusal stays the
                // plain seven-byte Disconnect every client knows.
                SendToAddress(from, PacketType::Disconnect, connectionId, nullptr,
                              refusal == DisconnectReason::ServerFull ? DisconnectReason::None : refusal);
                return;
            }
            Peer& created = GetOrCreatePeer(from);
            created.probation = HostOnWatch(created.host);
            m_counters.probationJoins += created.probation ? 1 : 0;
            created.state = PeerState::Connected;
            created.connectionId = connectionId;
            created.lastReceiveMs = m_clock;
            SendControl(created, PacketType::Accept);
            QueueEvent(NetEventKind::Connected, created.id);
            m_transport->Joined(from);
            return;
        }
        case PacketType::Accept:
        {
            if (!matches)
                return;
            peer->lastReceiveMs = m_clock;
            if (peer->state == PeerState::Connecting)
            {
                // The join's round trip is the link's first sample: the window and the resend
                // delay follow the link from the first send, so a long link neither holds its
                // first round trip's sends in the queue nor sends them twice. The Accept answers
                // the first request or a later one, so the sample is the round trip or longer
                // (the shortest sample is taken as the link's own, and data samples soon follow).
                // One answered before the clock moved says nothing of the link.
                if (peer->firstRequestMs >= 0.0 && m_clock > peer->firstRequestMs)
                    NoteRoundTrip(*peer, m_clock - peer->firstRequestMs);
                peer->state = PeerState::Connected;
                QueueEvent(NetEventKind::Connected, peer->id);
            }
            return;
        }
        case PacketType::Disconnect:
        {
            if (!matches || !live)
                return;
            // An optional reason byte; a missing or unknown one reads as None.
            const u8 reasonByte = reader.ReadU8();
            const DisconnectReason reason = reader.Ok() && reasonByte <= static_cast<u8>(DisconnectReason::SlowAcknowledger)
                                                ? static_cast<DisconnectReason>(reasonByte)
                                                : DisconnectReason::None;
            peer->state = PeerState::Closed;
            QueueEvent(NetEventKind::Disconnected, peer->id, reason);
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
        m_tickMs = dtMs > 0.0f ? static_cast<f64>(dtMs) : 0.0;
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
            else if (!LetGoSlowAcknowledger(peer))
            {
                UpdateConnected(peer);
            }
        }

        m_transport->EndSends();
        RemoveClosedPeers();
        SweepCooldowns();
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
        // Packets kept aside go first, in their order: they came before anything read now.
        u32 taken = TakeParked(kMaxDatagramsPerTick); // peers' datagrams handled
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
                if (data && peer.state == PeerState::Connected && (peer.parkedCount != 0 || WaitingFull(peer)))
                {
                    // Its messages wait for their turn: taken now they would only queue up, so
                    // the packet is kept aside, behind those kept before it, for when there is
                    // room; past the parked bound it is left unacknowledged for the sender to
                    // send again. The peer was heard all the same.
                    u32 connectionId = 0;
                    for (usize b = 0; b < 4; ++b)
                        connectionId |= static_cast<u32>(m_receiveBuffer[3 + b]) << (8 * b);
                    // A packet of another connection would be ignored: it takes no parked room.
                    if (connectionId != peer.connectionId || !Park(peer))
                    {
                        ++m_counters.budgetDrops;
                        ++m_counters.waitingDrops;
                    }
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
            // A peer on probation is judged at its first tick past its share.
            const u32 limit = peer.probation && HostOnWatch(peer.host) ? 1u : kMaxOverShareTicks;
            if (++peer.overShareTicks < limit)
                continue;
            core::Log(core::LogLevel::Warning, "Net",
                      "peer {} sent more than {} datagrams a tick for {} ticks; it is disconnected", peer.id,
                      kMaxDatagramsPerAddressPerTick, limit);
            NoteFlooding(peer);
            ClosePeer(peer, true, DisconnectReason::Flooding);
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
            const u64 queued = m_peers[i].reliableQueue.Size() - m_peers[i].reliableAcked;
            m_queuedReliable -= queued < m_queuedReliable ? queued : m_queuedReliable;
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
