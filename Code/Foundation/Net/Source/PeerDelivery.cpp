// Message delivery between connected peers: queues, data packets, acknowledgements, resends,
// ordering and fragmentation.
#include "Net/PeerManager.h"

#include "Core/Log.h"

#include <cstring>

namespace net
{
    namespace
    {
        constexpr u32 kReliableCost = 24;
        constexpr f64 kNever = 1e300;
        constexpr u32 kUnreliableCost = 12;

        u32 FragmentSize(const PeerTransportSettings& settings)
        {
            return settings.maxDatagramBytes <= 64 ? 1u : settings.maxDatagramBytes - 64;
        }

        void CopyPayload(core::Array<u8>& target, const u8* data, usize size)
        {
            target.Resize(size);
            if (size != 0 && target.Size() == size)
                std::memcpy(target.Data(), data, size);
        }

        // Distance of a sequence ahead of a base, across the wrap-around.
        u16 Ahead(u16 sequence, u16 base)
        {
            return static_cast<u16>(sequence - base);
        }
    } // namespace

    core::ErrorCode PeerManager::Send(u32 id, u8 channel, core::Span<const u8> bytes, SendMode mode)
    {
        Peer* found = FindPeer(id);
        if (found == nullptr || found->state == PeerState::Closed)
            return core::ErrorCode::NotFound;
        Peer& peer = *found;
        usize size = bytes.Size();
        if (size > m_settings.maxMessageBytes)
        {
            core::Log(core::LogLevel::Warning, "Net", "message {} B exceeds maxMessageBytes {} - dropped", u64(size),
                      m_settings.maxMessageBytes);
            return core::ErrorCode::InvalidArgument;
        }
        u32 fragmentSize = FragmentSize(m_settings);
        if (mode == SendMode::Reliable)
        {
            const core::ErrorCode room = ReliableRoom(peer, size);
            if (room != core::ErrorCode::Ok)
                return room;
            QueueReliable(peer, channel, bytes);
            return core::ErrorCode::Ok;
        }
        if (size > fragmentSize)
        {
            core::Log(core::LogLevel::Warning, "Net", "unreliable message {} B exceeds one datagram ({} B) - dropped",
                      u64(size), fragmentSize);
            return core::ErrorCode::InvalidArgument;
        }
        OutgoingMessage& message = peer.unreliableQueue.EmplaceBack();
        message.channel = channel;
        if (mode == SendMode::Sequenced)
        {
            message.sequenced = true;
            u16* next = peer.sequencedSendNext.Find(channel);
            message.sequence = next == nullptr ? 0 : *next;
            peer.sequencedSendNext.InsertOrAssign(channel, static_cast<u16>(message.sequence + 1));
        }
        CopyPayload(message.payload, bytes.Data(), size);
        return core::ErrorCode::Ok;
    }

    PeerManager::RoomVerdict PeerManager::ReliableVerdict(const Peer& peer, u64 pieces) const
    {
        if (pieces > m_settings.maxQueuedReliable)
            return RoomVerdict::TooLarge;
        const u64 queued = peer.reliableQueue.Size() - peer.reliableAcked;
        if (queued + pieces > m_settings.maxQueuedReliable)
            return RoomVerdict::OwnLimit;
        // What peers that acknowledge slowly hold is bounded together, not only each: below the
        // total nobody is held back past its own limit; at it, a peer past its part waits, so
        // slow peers cannot take the memory of the others, and those under their part still send.
        if (m_queuedReliable + pieces <= ReliableTotalBound() || queued + pieces <= ReliablePart())
            return RoomVerdict::Fits;
        return RoomVerdict::PastPart;
    }

    bool PeerManager::LetGoSlowAcknowledger(Peer& peer)
    {
        // It has no room while one more piece would be refused now, or one was refused since the
        // last look (one acknowledgement's room, taken again at once, gives it none). A peer
        // with room is in no span: whatever limit refused it, it is judged by its pace alone.
        const RoomVerdict verdict = ReliableVerdict(peer, 1);
        const bool room = (verdict == RoomVerdict::Fits || verdict == RoomVerdict::TooLarge) && !peer.refusedSinceCheck;
        peer.refusedSinceCheck = false;
        if (room)
        {
            peer.fullSinceMs = -1.0;
            return false;
        }
        if (peer.fullSinceMs < 0.0)
        {
            StartNoRoomSpan(peer);
            return false;
        }
        if (m_clock - peer.fullSinceMs < kSlowAcknowledgerMs)
            return false;
        // Its own pace, against what it was sent: a server that sends little (it ticks slowly)
        // has most of it acknowledged, and a narrow link, however much of a sender's flight it
        // drops, acknowledges packets steadily at its rate. Only a peer that does neither, next
        // to nothing of what went out, holds its queue for good. One that kept acknowledging is
        // judged afresh over the next span.
        const u64 acked = peer.ackedPieces - peer.ackedAtFull;
        const u64 sent = peer.sentPieces - peer.sentAtFull;
        const u64 packets = peer.ackedPackets - peer.ackedPacketsAtFull;
        if (acked * kSlowAcknowledgerShare >= sent ||
            static_cast<f64>(packets) * 1000.0 >= kSlowAcknowledgerMs * kSlowAcknowledgerPacketsPerSecond)
        {
            StartNoRoomSpan(peer);
            return false;
        }
        const u64 queued = peer.reliableQueue.Size() - peer.reliableAcked;
        core::Log(core::LogLevel::Warning, "Net",
                  "peer {} acknowledged {} of its {} queued reliable messages in {} s with no room for more; it is "
                  "disconnected",
                  peer.id, acked, queued, static_cast<u64>(kSlowAcknowledgerMs / 1000.0));
        core::Log(core::LogLevel::Warning, "Net", "peer {}: {} reliable messages were sent to it in that time, resends too",
                  peer.id, sent);
        ClosePeer(peer, true, DisconnectReason::SlowAcknowledger);
        return true;
    }

    void PeerManager::StartNoRoomSpan(Peer& peer)
    {
        peer.fullSinceMs = m_clock;
        peer.ackedAtFull = peer.ackedPieces;
        peer.sentAtFull = peer.sentPieces;
        peer.ackedPacketsAtFull = peer.ackedPackets;
    }

    core::ErrorCode PeerManager::ReliableFits(u32 id, u64 pieces) const
    {
        const u32* index = m_byId.Find(id);
        if (index == nullptr || m_peers[*index].state == PeerState::Closed)
            return core::ErrorCode::NotFound;
        switch (ReliableVerdict(m_peers[*index], pieces))
        {
        case RoomVerdict::Fits:
            return core::ErrorCode::Ok;
        case RoomVerdict::TooLarge:
            return core::ErrorCode::InvalidArgument;
        default:
            return kSendQueueFull;
        }
    }

    core::ErrorCode PeerManager::ReliableRoom(Peer& peer, usize size)
    {
        const u64 pieces = ReliablePieces(size);
        const u64 queued = peer.reliableQueue.Size() - peer.reliableAcked;
        switch (ReliableVerdict(peer, pieces))
        {
        case RoomVerdict::TooLarge:
            core::Log(core::LogLevel::Warning, "Net", "message {} B needs {} pieces, over maxQueuedReliable {} - dropped",
                      u64(size), pieces, m_settings.maxQueuedReliable);
            return core::ErrorCode::InvalidArgument;
        case RoomVerdict::OwnLimit:
            peer.refusedSinceCheck = true;
            // A full queue refuses the send and keeps the peer: a link that cannot carry the rate
            // slows its sender rather than cutting it off. Only a peer that acknowledges nothing for
            // timeoutMs is let go. Told once until the queue has come down to a quarter.
            if (!peer.queueRefused)
            {
                peer.queueRefused = true;
                core::Log(core::LogLevel::Warning, "Net",
                          "peer {}: {} reliable messages unacked, at maxQueuedReliable {}; reliable sends to it are "
                          "refused until it acknowledges them",
                          peer.id, queued, m_settings.maxQueuedReliable);
            }
            return kSendQueueFull;
        case RoomVerdict::PastPart:
            peer.refusedSinceCheck = true;
            if (!peer.partRefused)
            {
                peer.partRefused = true;
                core::Log(core::LogLevel::Warning, "Net",
                          "peer {}: {} reliable messages unacked, past its part {} of maxQueuedReliableTotal {} that all "
                          "peers hold; reliable sends to it are refused until it acknowledges them",
                          peer.id, queued, ReliablePart(), ReliableTotalBound());
            }
            return kSendQueueFull;
        case RoomVerdict::Fits:
            break;
        }
        // Past half the limit the sender hears it once, well before any refusal: the peer has
        // not acknowledged them yet, a slow taker or a long link (QueuedReliable tells how far).
        const u64 after = queued + pieces;
        if (!peer.queueWarned && after * 2 > m_settings.maxQueuedReliable)
        {
            peer.queueWarned = true;
            core::Log(core::LogLevel::Warning, "Net",
                      "peer {}: {} reliable messages unacked, past half of maxQueuedReliable {}; it has not "
                      "acknowledged them yet",
                      peer.id, after, m_settings.maxQueuedReliable);
        }
        return core::ErrorCode::Ok;
    }

    u64 PeerManager::ReliableTotalBound() const
    {
        return m_settings.maxQueuedReliableTotal > m_settings.maxQueuedReliable ? m_settings.maxQueuedReliableTotal
                                                                                : m_settings.maxQueuedReliable;
    }

    u64 PeerManager::ReliablePart() const
    {
        const u64 part = ReliableTotalBound() / (m_livePeers == 0 ? 1 : m_livePeers);
        return part == 0 ? 1 : part;
    }

    void PeerManager::QueueReliable(Peer& peer, u8 channel, core::Span<const u8> bytes)
    {
        const usize size = bytes.Size();
        const u32 fragmentSize = FragmentSize(m_settings);
        if (size <= fragmentSize)
        {
            OutgoingMessage& message = peer.reliableQueue.EmplaceBack();
            message.channel = channel;
            message.reliable = true;
            message.sequence = peer.nextReliableSequence++;
            CopyPayload(message.payload, bytes.Data(), size);
            ++m_queuedReliable;
            return;
        }
        const u64 count = (size + fragmentSize - 1) / fragmentSize;
        m_queuedReliable += count;
        u32 group = peer.nextFragmentGroup++;
        for (u64 i = 0; i < count; ++i)
        {
            usize begin = static_cast<usize>(i * fragmentSize);
            usize end = begin + fragmentSize < size ? begin + fragmentSize : size;
            OutgoingMessage& message = peer.reliableQueue.EmplaceBack();
            message.channel = channel;
            message.reliable = true;
            message.sequence = peer.nextReliableSequence++;
            message.fragment = true;
            message.fragmentGroup = group;
            message.fragmentIndex = static_cast<u32>(i);
            message.fragmentCount = static_cast<u32>(count);
            CopyPayload(message.payload, bytes.Data() + begin, end - begin);
        }
    }

    f64 PeerManager::ResendDelay(const Peer& peer, const OutgoingMessage& message) const
    {
        // Every resend of the same message waits twice as long as the one before, also with a
        // round-trip time: a peer that stops answering gets ever fewer resends, not a stream.
        // With a round-trip time: 1.5 times it, and at least it plus four times how far its
        // samples stray (a queue filling on the way makes each sample longer than the smoothed
        // time, and a resend before the answer can come only fills the queue further), and at
        // least it plus what the peer's ticks (the time between those that brought its packets)
        // are longer than ours: a peer ticking slower answers a packet after anything up to its
        // whole tick, which the smoothed round trip holds only half of, and a resend must wait
        // that out.
        f64 delay = static_cast<f64>(m_settings.initialResendMs);
        if (peer.hasRtt)
        {
            const f64 slower = SlowerTicksMs(peer);
            const f64 spread = slower > 4.0 * peer.rttVarMs ? slower : 4.0 * peer.rttVarMs;
            delay = 1.5 * peer.rttMs > peer.rttMs + spread ? 1.5 * peer.rttMs : peer.rttMs + spread;
        }
        for (u32 send = 1; send < message.sendCount && send < 64 && delay < m_settings.maxResendMs; ++send)
            delay *= 2.0;
        if (delay < m_settings.minResendMs)
            delay = m_settings.minResendMs;
        if (delay > m_settings.maxResendMs)
            delay = m_settings.maxResendMs;
        // Never sooner than its acknowledgement can come: a link whose queue has grown (a stream
        // that cannot carry the rate holds every datagram it took) would fill with copies of what
        // it still carries, and what is new would no longer get through.
        if (peer.hasRtt && delay < 1.5 * peer.rttMs)
            delay = 1.5 * peer.rttMs;
        return delay;
    }

    bool PeerManager::FlightRoom(const Peer& peer) const
    {
        // The packets in flight follow the round trip as the window does: what one
        // acknowledgement covers for every kSendWindowRttStepMs of it. And no more than the link
        // delivered: on a link narrower than the rate, more in flight only waits in a queue on
        // the way, each round trip longer than the one before.
        const u32 steps = Peer::kAckSpanPackets * WindowSteps(peer);
        const u32 span = steps < Peer::kMaxFlightPackets ? steps : Peer::kMaxFlightPackets;
        return peer.inFlightPackets == 0 ||
               (Ahead(peer.nextPacketSequence, peer.flightOldest) < span &&
                (!Queueing(peer) || peer.inFlightPackets < DeliveredFlight(peer)));
    }

    bool PeerManager::Queueing(const Peer& peer) const
    {
        // Jitter and a peer's slower ticks make samples longer than the shortest; a queue that
        // holds what is sent makes the smoothed time longer still, and only that holds it back.
        return peer.hasRtt && peer.rttMs > 1.5 * peer.rttMinMs + SlowerTicksMs(peer);
    }

    u32 PeerManager::DeliveredFlight(const Peer& peer) const
    {
        // Twice what the link delivered in its own round trip (the shortest sample, and what the
        // peer's ticks are longer than ours): room for the rate to grow while the sender is the
        // one that holds it back, and on a narrow link a queue on the way of about one round
        // trip's worth. The highest rate of the last spans: acknowledgements come in bursts while
        // the flight is short, and a span between two bursts says nothing of the link.
        if (peer.deliverySpan == 0 || !peer.hasRtt)
            return Peer::kAckSpanPackets;
        f64 rate = 0.0;
        for (f64 spanRate : peer.deliveryRates)
            rate = spanRate > rate ? spanRate : rate;
        const f64 flight = 2.0 * rate * (peer.rttMinMs + SlowerTicksMs(peer));
        if (!(flight < static_cast<f64>(Peer::kMaxFlightPackets)))
            return Peer::kMaxFlightPackets;
        return flight > static_cast<f64>(Peer::kAckSpanPackets) ? static_cast<u32>(flight) : Peer::kAckSpanPackets;
    }

    void PeerManager::NoteDelivered(Peer& peer)
    {
        // Measured over spans of a quarter of the link's round trip, and at least two ticks of
        // either side (packets come and go once a tick), from one acknowledgement to a later one.
        if (peer.deliveryStartMs < 0.0)
        {
            peer.deliveryStartMs = m_clock; // the first span begins with the first acknowledgement
            return;
        }
        ++peer.deliveredPackets;
        f64 span = 0.25 * (peer.rttMinMs + SlowerTicksMs(peer));
        span = span > 2.0 * peer.arrivalGapMs ? span : 2.0 * peer.arrivalGapMs;
        span = span > 2.0 * m_tickMs ? span : 2.0 * m_tickMs;
        const f64 elapsed = m_clock - peer.deliveryStartMs;
        if (elapsed < span || !(elapsed > 0.0))
            return;
        peer.deliveryRates[peer.deliverySpan++ % Peer::kDeliverySpans] = static_cast<f64>(peer.deliveredPackets) / elapsed;
        peer.deliveryStartMs = m_clock;
        peer.deliveredPackets = 0;
    }

    f64 PeerManager::SlowerTicksMs(const Peer& peer) const
    {
        return peer.arrivalGapMs > m_tickMs ? peer.arrivalGapMs - m_tickMs : 0.0;
    }

    u32 PeerManager::WindowSteps(const Peer& peer) const
    {
        // The link's own round trip, its shortest sample (the smoothed one grows with resends
        // and late acknowledgements on a lossy link), and the longer ticks of a peer that
        // answers slower. The window lasts as long as a hole takes to repair: the resend delay
        // of what was lost (1.5 round trips, at least one and the slower ticks) and the round
        // trip of its resend, so what is sent past a hole meanwhile fits, and the receiver
        // holds all of it.
        if (!peer.hasRtt)
            return 1;
        const f64 roundTrip = peer.rttMinMs + SlowerTicksMs(peer);
        const f64 resendDelay = 1.5 * peer.rttMinMs > roundTrip ? 1.5 * peer.rttMinMs : roundTrip;
        const f64 steps = (roundTrip + resendDelay) / kSendWindowRttStepMs;
        if (!(steps >= 0.0))
            return 1;
        constexpr u32 kMostSteps = kMaxSendWindow / kReliableWindow;
        return steps >= static_cast<f64>(kMostSteps - 1) ? kMostSteps : 1u + static_cast<u32>(steps);
    }

    u32 PeerManager::SendWindow(const Peer& peer) const
    {
        // What is in flight is bounded by reliable sequences, and the bound follows the round
        // trip: a link twice as long needs twice the messages in flight for the same rate.
        return kReliableWindow * WindowSteps(peer);
    }

    void PeerManager::UpdateFlight(Peer& peer)
    {
        while (peer.inFlightPackets != 0 && peer.flightOldest != peer.nextPacketSequence)
        {
            SentPacket& record = peer.sentPackets[peer.flightOldest % Peer::kSentPacketSlots];
            if (record.inFlight && record.sequence == peer.flightOldest)
            {
                if (m_clock < record.releaseAtMs)
                    break;
                // Given up on: its messages go again in new packets when they are due.
                record.inFlight = false;
                --peer.inFlightPackets;
            }
            ++peer.flightOldest;
        }
        if (peer.inFlightPackets == 0)
            peer.flightOldest = peer.nextPacketSequence;
    }

    bool PeerManager::ReliableDue(Peer& peer)
    {
        const core::Array<OutgoingMessage>& queue = peer.reliableQueue;
        if (peer.reliableAcked == queue.Size() || !FlightRoom(peer))
            return false;
        // A message never sent is due as soon as it is inside the window.
        u16 first = queue[peer.reliableHead].sequence;
        if (peer.reliableUnsent < queue.Size() && Ahead(queue[peer.reliableUnsent].sequence, first) < SendWindow(peer))
            return true;
        if (m_clock < peer.resendCheckMs)
            return false;
        f64 next = kNever;
        for (usize i = peer.reliableHead; i < peer.reliableUnsent; ++i)
        {
            const OutgoingMessage& message = queue[i];
            if (message.acked)
                continue;
            f64 delay = ResendDelay(peer, message);
            if (m_clock - message.lastSendMs >= delay)
                return true;
            next = message.lastSendMs + delay < next ? message.lastSendMs + delay : next;
        }
        peer.resendCheckMs = next;
        return false;
    }

    void PeerManager::UpdateConnected(Peer& peer)
    {
        UpdateFlight(peer);
        if (!ReliableDue(peer) && peer.unreliableQueue.IsEmpty() && !peer.ackOwed &&
            m_clock - peer.lastSendMs < m_settings.sendIntervalMs)
            return;
        peer.ackOwed = false;
        SendDataPacket(peer);
        for (u32 sent = 1; sent < m_settings.maxPacketsPerTick && (ReliableDue(peer) || !peer.unreliableQueue.IsEmpty());
             ++sent)
            SendDataPacket(peer);
    }

    void PeerManager::SendDataPacket(Peer& peer, bool acknowledgementOnly)
    {
        bool room = !acknowledgementOnly && FlightRoom(peer);
        u16 sequence = peer.nextPacketSequence++;
        SentPacket& record = peer.sentPackets[sequence % Peer::kSentPacketSlots];
        record.messageSequences.Clear();
        if (record.inFlight)
        {
            record.inFlight = false; // kSentPacketSlots packets old: its acknowledgement can no longer be told apart
            --peer.inFlightPackets;
        }
        f64 releaseAt = 0.0;

        // Reliable selection: oldest first inside the window, due messages only, until one does
        // not fit; none while the packets in flight fill what one acknowledgement covers.
        i64 budget = m_settings.maxDatagramBytes;
        m_selected.Clear();
        core::Array<OutgoingMessage>& queue = peer.reliableQueue;
        if (room && peer.reliableAcked < queue.Size())
        {
            // Sent messages are a prefix of the queue (sending goes oldest first). Before
            // resendCheckMs none of them is due, and the walk starts at the first one never sent.
            u16 first = queue[peer.reliableHead].sequence;
            const u32 window = SendWindow(peer);
            usize sentEnd = peer.reliableUnsent;
            bool walkSent = m_clock >= peer.resendCheckMs;
            bool walkedAllSent = true;
            f64 next = walkSent ? kNever : peer.resendCheckMs;
            for (usize i = walkSent ? peer.reliableHead : sentEnd; i < queue.Size(); ++i)
            {
                OutgoingMessage& message = queue[i];
                if (Ahead(message.sequence, first) >= window)
                {
                    walkedAllSent = i >= sentEnd;
                    break;
                }
                if (message.acked)
                    continue;
                if (message.sendCount != 0)
                {
                    f64 delay = ResendDelay(peer, message);
                    if (m_clock - message.lastSendMs < delay)
                    {
                        next = message.lastSendMs + delay < next ? message.lastSendMs + delay : next;
                        continue;
                    }
                }
                i64 cost = static_cast<i64>(message.payload.Size()) + kReliableCost;
                if (cost > budget)
                {
                    walkedAllSent = i >= sentEnd;
                    break;
                }
                budget -= cost;
                if (i >= peer.reliableUnsent)
                    peer.reliableUnsent = i + 1;
                ++message.sendCount;
                ++peer.sentPieces;
                ++m_counters.reliableSends;
                m_counters.reliableResends += message.sendCount > 1 ? 1 : 0;
                message.lastSendMs = m_clock;
                f64 due = m_clock + ResendDelay(peer, message);
                releaseAt = m_selected.IsEmpty() || due < releaseAt ? due : releaseAt;
                next = due < next ? due : next;
                record.messageSequences.PushBack(message.sequence);
                m_selected.PushBack(static_cast<u32>(i));
            }
            // A walk that stopped among the sent messages leaves the check where it was (due now).
            if (!walkSent || walkedAllSent)
                peer.resendCheckMs = next;
        }
        usize reliableCount = m_selected.Size();

        usize unreliableCount = 0;
        while (!acknowledgementOnly && unreliableCount < peer.unreliableQueue.Size())
        {
            i64 cost = static_cast<i64>(peer.unreliableQueue[unreliableCount].payload.Size()) + kUnreliableCost;
            if (cost > budget)
                break;
            budget -= cost;
            ++unreliableCount;
        }
        usize dropped = 0;
        if (!acknowledgementOnly && unreliableCount == 0 && !peer.unreliableQueue.IsEmpty() &&
            peer.unreliableQueue[0].payload.Size() + kUnreliableCost > m_settings.maxDatagramBytes)
            dropped = 1; // it could never be sent

        m_writer.Reset();
        WriteHeader(m_writer, PacketType::Data, peer.connectionId);
        m_writer.WriteU16(sequence);
        m_writer.WriteBool(peer.hasReceived);
        if (peer.hasReceived)
        {
            m_writer.WriteU16(peer.latestReceived);
            m_writer.WriteU32(peer.receivedBits);
        }
        peer.unreported = 0;
        m_writer.WriteVarUint(static_cast<u32>(reliableCount + unreliableCount));
        auto writeMessage = [this](const OutgoingMessage& message) {
            m_writer.WriteU8(message.channel);
            m_writer.WriteBool(message.reliable);
            if (message.reliable)
            {
                m_writer.WriteU16(message.sequence);
                m_writer.WriteBool(message.fragment);
                if (message.fragment)
                {
                    m_writer.WriteVarUint(message.fragmentGroup);
                    m_writer.WriteVarUint(message.fragmentIndex);
                    m_writer.WriteVarUint(message.fragmentCount);
                }
            }
            else
            {
                m_writer.WriteBool(message.sequenced);
                if (message.sequenced)
                    m_writer.WriteU16(message.sequence);
            }
            m_writer.WriteVarUint(static_cast<u32>(message.payload.Size()));
            m_writer.WriteBytes(message.payload.AsSpan());
        };
        for (usize i = 0; i < reliableCount; ++i)
            writeMessage(peer.reliableQueue[m_selected[i]]);
        for (usize i = 0; i < unreliableCount; ++i)
            writeMessage(peer.unreliableQueue[i]);

        record.valid = true;
        record.sequence = sequence;
        record.sendTimeMs = m_clock;
        record.acked = false;
        if (reliableCount != 0)
        {
            if (peer.inFlightPackets == 0)
                peer.flightOldest = sequence;
            record.inFlight = true;
            record.releaseAtMs = releaseAt;
            ++peer.inFlightPackets;
            if (!peer.outstanding)
            {
                peer.outstanding = true;
                peer.ackProgressMs = m_clock;
            }
        }

        SendThroughPeer(peer, m_writer.Bytes());

        usize leaving = unreliableCount + dropped;
        if (leaving == peer.unreliableQueue.Size())
        {
            peer.unreliableQueue.Clear();
        }
        else
        {
            for (usize i = leaving; i < peer.unreliableQueue.Size(); ++i)
                peer.unreliableQueue[i - leaving] = std::move(peer.unreliableQueue[i]);
            for (usize i = 0; i < leaving; ++i)
                peer.unreliableQueue.PopBack();
        }
    }

    void PeerManager::NoteRoundTrip(Peer& peer, f64 sample)
    {
        peer.rttMinMs = !peer.hasRtt || sample < peer.rttMinMs ? sample : peer.rttMinMs;
        if (!peer.hasRtt)
        {
            peer.rttMs = sample;
            peer.rttVarMs = 0.0; // one sample strays from nothing: 1.5 round trips hold until more come
            peer.hasRtt = true;
        }
        else
        {
            const f64 stray = sample > peer.rttMs ? sample - peer.rttMs : peer.rttMs - sample;
            peer.rttVarMs = 0.75 * peer.rttVarMs + 0.25 * stray;
            peer.rttMs = 0.9 * peer.rttMs + 0.1 * sample;
        }
        peer.resendCheckMs = m_clock; // the resend delays changed with the round-trip time
    }

    usize PeerManager::Acknowledge(Peer& peer, u16 sequence, usize& newlyAcked)
    {
        SentPacket& record = peer.sentPackets[sequence % Peer::kSentPacketSlots];
        if (!record.valid || record.sequence != sequence || record.acked)
            return 0;
        record.acked = true;
        ++newlyAcked;
        if (record.inFlight)
        {
            record.inFlight = false;
            --peer.inFlightPackets;
        }
        NoteRoundTrip(peer, m_clock - record.sendTimeMs);
        if (!record.messageSequences.IsEmpty())
            NoteDelivered(peer);
        // Each carried message is marked and its record leaves in one compaction later; its
        // payload goes now, so what a queue holds is what its peer has not acknowledged.
        usize marked = 0;
        for (u16 carried : record.messageSequences)
        {
            if (OutgoingMessage* message = FindUnacknowledged(peer, carried))
            {
                message->acked = true;
                message->payload = core::Array<u8>();
                ++marked;
            }
        }
        peer.ackedPackets += marked != 0 ? 1 : 0;
        return marked;
    }

    OutgoingMessage* PeerManager::FindUnacknowledged(Peer& peer, u16 sequence)
    {
        // The queue holds distinct sequences in increasing order from its front, so the message
        // is found by a binary search.
        core::Array<OutgoingMessage>& queue = peer.reliableQueue;
        if (peer.reliableHead >= queue.Size())
            return nullptr;
        if (queue.Size() - peer.reliableHead > 32768)
        {
            // More messages than half the sequence space: sequences repeat, take the first.
            for (usize i = peer.reliableHead; i < queue.Size(); ++i)
            {
                if (!queue[i].acked && queue[i].sequence == sequence)
                    return &queue[i];
            }
            return nullptr;
        }
        const u16 first = queue[peer.reliableHead].sequence;
        const u16 target = Ahead(sequence, first);
        usize low = peer.reliableHead;
        usize high = queue.Size();
        while (low < high)
        {
            usize middle = low + (high - low) / 2;
            if (Ahead(queue[middle].sequence, first) < target)
                low = middle + 1;
            else
                high = middle;
        }
        if (low < queue.Size() && queue[low].sequence == sequence && !queue[low].acked)
            return &queue[low];
        return nullptr;
    }

    void PeerManager::NoteLosses(Peer& peer, u16 newest)
    {
        // One path keeps the order of what it carries: a packet kLossReorderPackets or more
        // before the newest one the peer has received, still unacknowledged, was lost. Its
        // messages are due again at once, not after the resend delay, so a hole is repaired in
        // about a round trip however often its resend is lost too. Only what later packets show
        // lost goes early: a peer that stops answering still gets ever fewer resends.
        while (peer.inFlightPackets != 0 && peer.flightOldest != peer.nextPacketSequence)
        {
            const u16 behind = Ahead(newest, peer.flightOldest);
            if (behind < kLossReorderPackets || behind > 32768)
                break;
            SentPacket& record = peer.sentPackets[peer.flightOldest % Peer::kSentPacketSlots];
            if (record.inFlight && record.sequence == peer.flightOldest)
            {
                record.inFlight = false;
                --peer.inFlightPackets;
                ++m_counters.packetsLost;
                for (u16 carried : record.messageSequences)
                {
                    OutgoingMessage* message = FindUnacknowledged(peer, carried);
                    if (message != nullptr && message->lastSendMs <= record.sendTimeMs)
                        message->lastSendMs = -kNever; // not sent again since: due now
                }
                peer.resendCheckMs = m_clock;
            }
            ++peer.flightOldest;
        }
        if (peer.inFlightPackets == 0)
            peer.flightOldest = peer.nextPacketSequence;
    }

    void PeerManager::HandleData(Peer& peer, WireReader& reader, usize datagramSize)
    {
        peer.bytesReceived += static_cast<u32>(datagramSize);
        peer.lastReceiveMs = m_clock;
        if (m_clock > peer.lastDataTickMs)
        {
            // The peer's packets come once each of its ticks: how far apart, smoothed from the
            // first gap (smoothed from nothing, a slow peer's ticks would look short for seconds,
            // and resends go before its answers can come).
            const f64 gap = m_clock - peer.lastDataTickMs;
            if (peer.lastDataTickMs > 0.0)
                peer.arrivalGapMs = peer.arrivalGapMs == 0.0 ? gap : 0.9 * peer.arrivalGapMs + 0.1 * gap;
            peer.lastDataTickMs = m_clock;
        }

        usize newlyAcked = 0;
        u16 sequence = 0;
        if (!ReadAcknowledgements(peer, reader, sequence, newlyAcked))
            return;

        u32 messageCount = reader.ReadVarUint();
        // Answered at once unless it only acknowledged packets of ours: answering those answers
        // would keep two peers sending each other acknowledgements every tick, and they carry
        // nothing that needs one. A packet that acknowledges nothing new (a keep-alive) is
        // answered, so the other side still gets its round-trip samples.
        if (messageCount != 0 || newlyAcked == 0)
            peer.ackOwed = true;
        // A packet with a reliable message past the receive window is not acknowledged: its
        // sender sends that message again, so none is lost however far ahead it was sent.
        bool refused = false;
        for (u32 m = 0; m < messageCount && reader.Ok(); ++m)
        {
            BufferedMessage message;
            bool reliable = false;
            bool sequenced = false;
            if (!ReadMessage(reader, message, reliable, sequenced))
                break;
            if (reliable)
            {
                refused = !ReceiveReliable(peer, std::move(message)) || refused;
                continue;
            }
            if (sequenced)
            {
                u16* last = peer.sequencedLastReceived.Find(message.channel);
                if (last != nullptr && !SequenceGreater(message.sequence, *last))
                    continue;
                peer.sequencedLastReceived.InsertOrAssign(message.channel, message.sequence);
            }
            QueueMessage(peer, message.channel, false, std::move(message.payload));
        }
        if (!refused)
            NoteReceived(peer, sequence);
        else
            ++m_counters.windowRefusals;
    }

    bool PeerManager::ReadMessage(WireReader& reader, BufferedMessage& message, bool& reliable, bool& sequenced) const
    {
        message.channel = reader.ReadU8();
        reliable = reader.ReadBool();
        sequenced = false;
        if (reliable)
        {
            message.sequence = reader.ReadU16();
            message.fragment = reader.ReadBool();
            if (message.fragment)
            {
                message.fragmentGroup = reader.ReadVarUint();
                message.fragmentIndex = reader.ReadVarUint();
                message.fragmentCount = reader.ReadVarUint();
            }
        }
        else
        {
            sequenced = reader.ReadBool();
            if (sequenced)
                message.sequence = reader.ReadU16();
        }
        u32 size = reader.ReadSize();
        if (!reader.Ok() || size > m_settings.maxDatagramBytes)
            return false;
        // The size was checked against the bytes left, so this never reserves more than the
        // packet holds.
        message.payload.Resize(size);
        reader.ReadBytes(message.payload.AsSpan());
        return reader.Ok();
    }

    bool PeerManager::InsideReceiveWindow(const Peer& peer, core::Span<const u8> bytes) const
    {
        WireReader reader(bytes);
        reader.ReadU16();
        reader.ReadU8();
        reader.ReadU32();
        reader.ReadU16();
        if (reader.ReadBool())
        {
            reader.ReadU16();
            reader.ReadU32();
        }
        const u32 messageCount = reader.ReadVarUint();
        u64 held = peer.pendingBytes; // were all its messages past the next one held back
        for (u32 m = 0; m < messageCount && reader.Ok(); ++m)
        {
            BufferedMessage message;
            bool reliable = false;
            bool sequenced = false;
            if (!ReadMessage(reader, message, reliable, sequenced))
                break;
            if (!reliable || !SequenceGreater(message.sequence, peer.nextDeliverSequence))
                continue;
            if (Ahead(message.sequence, peer.nextDeliverSequence) >= kReceiveWindow)
                return false;
            held += message.payload.Size() + kHeldMessageCost;
        }
        return held <= HeldBound();
    }

    bool PeerManager::ReadAcknowledgements(Peer& peer, WireReader& reader, u16& sequence, usize& newlyAcked)
    {
        sequence = reader.ReadU16();
        bool hasAcks = reader.ReadBool();
        u16 ack = 0;
        u32 ackBits = 0;
        if (hasAcks)
        {
            ack = reader.ReadU16();
            ackBits = reader.ReadU32();
        }
        if (!reader.Ok())
            return false;

        // An acknowledgement naming a packet not sent yet is a lie (or another connection's): it
        // is ignored whole, bits and all, or every packet in flight would look lost behind it and
        // go again at once, a whole flight each time it came.
        if (hasAcks && SequenceGreater(ack, static_cast<u16>(peer.nextPacketSequence - 1)))
            hasAcks = false;
        usize marked = 0;
        if (hasAcks)
        {
            marked += Acknowledge(peer, ack, newlyAcked);
            for (u32 bit = 0; bit < 32; ++bit)
            {
                if ((ackBits >> bit) & 1u)
                    marked += Acknowledge(peer, static_cast<u16>(ack - 1 - bit), newlyAcked);
            }
            NoteLosses(peer, ack);
        }
        if (marked != 0)
        {
            // Acknowledged messages stay marked in place and leave together once they are half
            // the queue, the others keeping their order: each message is moved a bounded number
            // of times however long the queue is.
            core::Array<OutgoingMessage>& queue = peer.reliableQueue;
            peer.reliableAcked += marked;
            peer.ackedPieces += marked;
            m_queuedReliable -= marked < m_queuedReliable ? marked : m_queuedReliable;
            while (peer.reliableHead < queue.Size() && queue[peer.reliableHead].acked)
                ++peer.reliableHead;
            if (peer.reliableAcked == queue.Size())
            {
                queue.Clear();
                peer.reliableUnsent = 0;
                peer.reliableHead = 0;
                peer.reliableAcked = 0;
            }
            else if (peer.reliableAcked * 2 >= queue.Size())
            {
                usize kept = 0;
                for (usize i = 0; i < queue.Size(); ++i)
                {
                    if (queue[i].acked)
                        continue;
                    if (kept != i)
                        queue[kept] = std::move(queue[i]);
                    ++kept;
                }
                while (queue.Size() > kept)
                    queue.PopBack();
                // Only sent messages are acknowledged, and the sent ones come first.
                peer.reliableUnsent -= peer.reliableAcked;
                peer.reliableHead = 0;
                peer.reliableAcked = 0;
            }
            peer.ackProgressMs = m_clock;
            peer.outstanding = peer.reliableAcked < queue.Size();
            // Told again once the queue has come down to a quarter of the limit.
            if ((queue.Size() - peer.reliableAcked) * 4 <= m_settings.maxQueuedReliable)
            {
                peer.queueWarned = false;
                peer.queueRefused = false;
            }
            if ((queue.Size() - peer.reliableAcked) * 4 <= ReliablePart())
                peer.partRefused = false;
        }
        return true;
    }

    void PeerManager::NoteReceived(Peer& peer, u16 sequence)
    {
        constexpr u64 kSpanMask = (u64(1) << Peer::kAckSpanPackets) - 1;
        if (!peer.hasReceived)
        {
            peer.hasReceived = true;
            peer.latestReceived = sequence;
            peer.receivedBits = 0;
            peer.unreported = 1;
            return;
        }
        if (SequenceGreater(sequence, peer.latestReceived))
        {
            u16 distance = static_cast<u16>(sequence - peer.latestReceived);
            // The packets this moves out of the bit word are told first, or they would never be.
            const u64 leaving =
                distance >= Peer::kAckSpanPackets ? peer.unreported : peer.unreported >> (Peer::kAckSpanPackets - distance);
            if (leaving != 0 && peer.state == PeerState::Connected)
            {
                ++m_counters.acknowledgementPackets;
                SendDataPacket(peer, true);
            }
            peer.receivedBits = distance < 32 ? (peer.receivedBits << distance) | (1u << (distance - 1)) : 0u;
            peer.unreported = distance < Peer::kAckSpanPackets ? ((peer.unreported << distance) | 1u) & kSpanMask : 1u;
            peer.latestReceived = sequence;
            return;
        }
        u16 behind = static_cast<u16>(peer.latestReceived - sequence - 1);
        if (behind <= 31 && (peer.receivedBits & (1u << behind)) == 0)
        {
            peer.receivedBits |= 1u << behind;
            peer.unreported |= u64(1) << (behind + 1);
        }
    }

    u64 PeerManager::HeldBound() const
    {
        return u64(Peer::kSentPacketSlots) * m_settings.maxDatagramBytes;
    }

    BufferedMessage* PeerManager::HeldSlot(Peer& peer, u16 sequence)
    {
        core::Array<BufferedMessage>& chunk = peer.pendingChunks[(sequence / Peer::kHeldChunkSlots) % Peer::kHeldChunks];
        return chunk.IsEmpty() ? nullptr : &chunk[sequence % Peer::kHeldChunkSlots];
    }

    void PeerManager::Hold(Peer& peer, BufferedMessage&& message)
    {
        const u32 chunkIndex = (message.sequence / Peer::kHeldChunkSlots) % Peer::kHeldChunks;
        core::Array<BufferedMessage>& chunk = peer.pendingChunks[chunkIndex];
        if (chunk.IsEmpty())
        {
            chunk = core::Array<BufferedMessage>(m_allocator);
            chunk.Resize(Peer::kHeldChunkSlots);
        }
        BufferedMessage& slot = chunk[message.sequence % Peer::kHeldChunkSlots];
        peer.pendingBytes += message.payload.Size() + kHeldMessageCost;
        slot = std::move(message);
        slot.present = true;
        ++peer.chunkHeld[chunkIndex];
        ++peer.pendingCount;
    }

    bool PeerManager::TakeHeld(Peer& peer, u16 sequence, BufferedMessage& out)
    {
        BufferedMessage* slot = HeldSlot(peer, sequence);
        if (slot == nullptr || !slot->present)
            return false;
        out = std::move(*slot);
        slot->present = false;
        peer.pendingBytes -= out.payload.Size() + kHeldMessageCost;
        --peer.pendingCount;
        const u32 chunkIndex = (sequence / Peer::kHeldChunkSlots) % Peer::kHeldChunks;
        if (--peer.chunkHeld[chunkIndex] == 0)
            peer.pendingChunks[chunkIndex] = core::Array<BufferedMessage>(m_allocator); // freed while it holds none
        return true;
    }

    bool PeerManager::ReceiveReliable(Peer& peer, BufferedMessage&& message)
    {
        u16 expected = peer.nextDeliverSequence;
        u16 sequence = message.sequence;
        if (SequenceGreater(expected, sequence) || sequence == static_cast<u16>(expected - 1))
            return true; // delivered before
        if (sequence == expected)
        {
            Deliver(peer, std::move(message));
            ++peer.nextDeliverSequence;
            BufferedMessage next;
            while (peer.pendingCount != 0)
            {
                ++m_counters.pendingProbes;
                if (!TakeHeld(peer, peer.nextDeliverSequence, next))
                    break;
                Deliver(peer, std::move(next));
                ++peer.nextDeliverSequence;
            }
            return true;
        }
        if (Ahead(sequence, expected) >= kReceiveWindow)
            return false;
        ++m_counters.pendingProbes;
        const BufferedMessage* slot = HeldSlot(peer, sequence);
        if (slot != nullptr && slot->present)
            return true; // a duplicate
        // The next one to deliver is never held, so the bound never stops delivery: what waits
        // past a hole is bounded, and what does not fit comes again.
        if (!m_takingParked && peer.pendingBytes + message.payload.Size() + kHeldMessageCost > HeldBound())
        {
            ++m_counters.heldRefusals;
            return false;
        }
        Hold(peer, std::move(message));
        return true;
    }

    void PeerManager::Deliver(Peer& peer, BufferedMessage&& message)
    {
        auto warnOversized = [this, &peer]() {
            if (m_fragmentWarned)
                return;
            m_fragmentWarned = true;
            core::Log(core::LogLevel::Warning, "Net", "peer {}: fragmented message over maxMessageBytes {}, dropped",
                      peer.id, m_settings.maxMessageBytes);
        };
        if (!message.fragment)
        {
            QueueMessage(peer, message.channel, true, std::move(message.payload));
            return;
        }
        Reassembly& reassembly = peer.reassembly;
        if (message.fragmentIndex == 0)
        {
            if (message.fragmentCount == 0 || message.fragmentCount > m_settings.maxMessageBytes)
            {
                reassembly.active = false;
                reassembly.buffer.Clear();
                warnOversized();
                return;
            }
            reassembly.active = true;
            reassembly.group = message.fragmentGroup;
            reassembly.nextIndex = 0;
            reassembly.count = message.fragmentCount;
            reassembly.channel = message.channel;
            reassembly.buffer.Clear();
        }
        if (!reassembly.active)
            return;
        if (message.fragmentGroup != reassembly.group || message.fragmentIndex != reassembly.nextIndex)
        {
            reassembly.active = false;
            return;
        }
        usize size = message.payload.Size();
        if (reassembly.buffer.Size() + size > m_settings.maxMessageBytes)
        {
            reassembly.active = false;
            reassembly.buffer.Clear();
            warnOversized();
            return;
        }
        // The buffer grows with the fragments that arrive, never by the count they announce.
        usize start = reassembly.buffer.Size();
        reassembly.buffer.Resize(start + size);
        if (size != 0)
            std::memcpy(reassembly.buffer.Data() + start, message.payload.Data(), size);
        ++reassembly.nextIndex;
        if (reassembly.nextIndex == reassembly.count)
        {
            QueueMessage(peer, reassembly.channel, true, std::move(reassembly.buffer));
            reassembly.active = false;
            reassembly.buffer = core::Array<u8>(m_allocator);
        }
    }
} // namespace net
