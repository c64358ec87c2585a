#pragma once
// PeerManager: the peer transport over one DatagramTransport, with a stateless
// challenge-and-token handshake and reliable, sequenced and unreliable channels.
//
// Data packets are tied to their connection only by the connection id, which travels in the
// clear: whoever can see a peer's traffic can forge its packets. The game protocol is not secure.

#include "Core/Containers/HashMap.h"
#include "Core/Math/RandomGenerator.h"
#include "Net/DatagramTransport.h"
#include "Net/PeerTransport.h"
#include "Net/WireStream.h"

namespace net
{
    // The packet types of the header.
    enum class PacketType : u8
    {
        Connect = 0,
        Accept = 1,
        Data = 2,
        Disconnect = 3,
        Challenge = 4,
        Request = 5,
    };

    enum class PeerState : u8
    {
        Connecting = 0,
        Connected = 1,
        Closed = 2,
    };

    // A data packet sent to a peer, remembered until its acknowledgement.
    struct SentPacket
    {
        bool valid = false;
        u16 sequence = 0;
        f64 sendTimeMs = 0.0;
        bool acked = false;
        // Carrying reliable messages, neither acknowledged nor given up on yet: counts against the
        // peer's in-flight window until releaseAtMs, when its first message is due again.
        bool inFlight = false;
        f64 releaseAtMs = 0.0;
        core::Array<u16> messageSequences; // the reliable messages it carried
    };

    // A message waiting to be sent (reliable ones until acknowledged).
    struct OutgoingMessage
    {
        u8 channel = 0;
        bool reliable = false;
        u16 sequence = 0; // reliable sequence or sequenced number
        bool sequenced = false;
        bool fragment = false;
        u32 fragmentGroup = 0;
        u32 fragmentIndex = 0;
        u32 fragmentCount = 1;
        f64 lastSendMs = -1000000000.0;
        u32 sendCount = 0;
        bool acked = false; // acknowledged, waiting to leave the queue
        core::Array<u8> payload;
    };

    // A reliable message received ahead of the one expected next.
    struct BufferedMessage
    {
        bool present = false; // the slot of the pending ring holds a message
        u16 sequence = 0;
        u8 channel = 0;
        bool fragment = false;
        u32 fragmentGroup = 0;
        u32 fragmentIndex = 0;
        u32 fragmentCount = 1;
        core::Array<u8> payload;
    };

    // A fragmented message being put together.
    struct Reassembly
    {
        bool active = false;
        u32 group = 0;
        u32 nextIndex = 0;
        u32 count = 0;
        u8 channel = 0;
        core::Array<u8> buffer;
    };

    // One peer of the table.
    struct Peer
    {
        // Packets remembered for their acknowledgement: a long, busy link has hundreds of packets
        // in flight in one round trip.
        static constexpr usize kSentPacketSlots = 1024;
        // The span of packet sequences that may hold packets with reliable messages in flight at
        // most (it follows the round trip below that); past it a packet's record could be
        // reused before its acknowledgement comes.
        static constexpr u16 kMaxFlightPackets = kSentPacketSlots / 2;
        // Held-back reliable messages live in chunks of this many slots, each made when a message
        // lands in it and freed when it holds none: a short link's reordering costs one chunk.
        static constexpr u32 kHeldChunkSlots = 1024;
        static constexpr u32 kHeldChunks = 16; // what the receive window spans
        // Packets one acknowledgement covers: the newest and the 32 of its bit word. A receiver
        // sends an acknowledgement of its own before a packet it has not reported yet would
        // leave the word, so every packet that arrives is acknowledged however many arrive in a
        // tick.
        static constexpr u32 kAckSpanPackets = 33;

        u32 id = 0;
        NetAddress address;
        u64 host = 0; // the source host it counts towards (its transport's SourceHost)
        PeerState state = PeerState::Connecting;
        u32 connectionId = 0; // chosen by the client, never 0

        u16 nextPacketSequence = 0;
        u16 latestReceived = 0;
        u32 receivedBits = 0; // bit i: packet latestReceived - 1 - i arrived
        // Bit 0: latestReceived, bit i: packet latestReceived - i arrived and no acknowledgement sent yet told it.
        u64 unreported = 0;
        bool hasReceived = false;
        core::Array<SentPacket> sentPackets; // packet s at s mod kSentPacketSlots
        u16 flightOldest = 0;                // no packet before it is in flight
        u32 inFlightPackets = 0;             // packets with inFlight set
        bool outstanding = false;            // reliable messages were sent and are not all acknowledged
        f64 ackProgressMs = 0.0;             // when outstanding data was last acknowledged (or first sent)

        u16 nextReliableSequence = 0;
        u32 nextFragmentGroup = 0;
        core::Array<OutgoingMessage> reliableQueue;   // oldest first
        usize reliableHead = 0;    // reliableQueue[0, reliableHead) are acknowledged, awaiting removal
        usize reliableAcked = 0;   // acknowledged messages still in reliableQueue
        usize reliableUnsent = 0;  // the first message never sent; every later one is unsent too
        f64 resendCheckMs = 0.0;   // no sent message is due for a resend before this time
        core::Array<OutgoingMessage> unreliableQueue; // oldest first
        u16 nextDeliverSequence = 0;
        // Reliable messages held back, message q in slot q mod kHeldChunkSlots of chunk
        // (q / kHeldChunkSlots) mod kHeldChunks (the receive window keeps every held-back
        // sequence in its own slot).
        core::Array<BufferedMessage> pendingChunks[kHeldChunks];
        u16 chunkHeld[kHeldChunks] = {};
        u32 pendingCount = 0;
        u64 pendingBytes = 0; // what the held-back messages are charged against the receiver's bound
        Reassembly reassembly;
        core::HashMap<u8, u16> sequencedSendNext;
        core::HashMap<u8, u16> sequencedLastReceived;
        f64 rttMs = 0.0;
        f64 rttVarMs = 0.0; // how far the samples stray from rttMs, smoothed: a queue filling on the way
        f64 rttMinMs = 0.0; // the shortest round-trip sample, the link's own
        bool hasRtt = false;
        // What the link delivered: packets with reliable messages acknowledged since
        // deliveryStartMs, and the rates (packets a millisecond) of the last spans measured, whose
        // highest bounds what is in flight once a queue on the way shows.
        static constexpr u32 kDeliverySpans = 4;
        f64 deliveryStartMs = -1.0; // before the first acknowledgement
        u32 deliveredPackets = 0;
        f64 deliveryRates[kDeliverySpans] = {};
        u32 deliverySpan = 0; // the spans measured
        f64 lastDataTickMs = 0.0; // the clock of the last tick that brought a data packet of it
        f64 arrivalGapMs = 0.0;   // the time between such ticks, smoothed: how often it answers

        f64 lastReceiveMs = 0.0;
        f64 lastSendMs = -1000.0;
        f64 lastConnectSendMs = -1000.0;
        f64 firstRequestMs = -1.0; // a connecting client's first request with its token (below 0: none yet)
        u64 token = 0;
        bool hasToken = false;
        bool ackOwed = false;
        u32 bytesSent = 0;
        u32 bytesReceived = 0;

        u32 tickReads = 0;      // datagrams read from its address in the current tick, dropped ones included
        u32 overShareTicks = 0; // ticks in a row in which it was heard past its share
        bool probation = false; // joined while its host was on watch for flooding (OnProbation)
        u64 waitingPieces = 0;  // pieces of its messages handed out and not yet released (with a waiting bound)
        bool queueWarned = false; // told that its unacknowledged reliable queue passed half its limit
        bool queueRefused = false; // told that a reliable send was refused for its full queue
        bool partRefused = false;  // told that a reliable send was refused for its part of the full total
        f64 fullSinceMs = -1.0;    // since when its reliable queue has had no room (below 0: it has room)
        u64 ackedPieces = 0;       // its reliable messages acknowledged, ever
        u64 ackedAtFull = 0;       // ackedPieces when its queue last came to have no room
        u64 sentPieces = 0;        // its reliable messages put into data packets, resends too, ever
        u64 sentAtFull = 0;        // sentPieces when its queue last came to have no room
        bool refusedSinceCheck = false; // a reliable send to it was refused since its last tick
        u64 ackedPackets = 0;       // its packets acknowledged that took reliable messages off its queue, ever
        u64 ackedPacketsAtFull = 0; // ackedPackets when its queue last came to have no room
        // Its data packets read while its messages waited, kept in arrival order to be taken once
        // there is room: each a u32 size and its bytes, the oldest at parkedHead.
        core::Array<u8> parked;
        usize parkedHead = 0;
        u32 parkedCount = 0;
    };

    // Work and traffic one manager counted since its construction, over all its peers.
    struct PeerManagerCounters
    {
        u64 reliableSends = 0;   // reliable messages put into data packets, first sends and resends
        u64 reliableResends = 0; // of those, the sends after a message's first
        u64 pendingProbes = 0;   // held-back reliable messages looked at by the reliable receive
        u64 strangerDatagrams = 0; // datagrams from addresses without a peer record that were parsed
        u64 budgetDrops = 0;       // datagrams read and dropped unparsed because their budget was used
        u64 waitingDrops = 0;      // of those, data packets dropped because their peer's messages wait and its parked ones are full
        u64 parkedDatagrams = 0;   // data packets kept aside while their peer's messages waited
        u64 hostRefusals = 0;      // join requests refused because their source host holds its share of peers
        u64 cooldownRefusals = 0;  // join requests refused because their address was disconnected for flooding
        u64 probationJoins = 0;    // peers let in on probation from a host on watch for flooding
        u64 parkedAcks = 0;        // data packets acknowledged when kept aside, ahead of their taking
        u64 windowRefusals = 0;    // data packets left unacknowledged for a reliable message past the receive window
        u64 heldRefusals = 0;      // reliable messages refused because holding them back would pass the bound (their packets count above)
        u64 packetsLost = 0;       // packets in flight the peer's later acknowledgements showed lost
        u64 acknowledgementPackets = 0; // packets sent only to acknowledge what would leave the bit word
    };

    // True when a is newer than b across the 16-bit wrap-around.
    inline bool SequenceGreater(u16 a, u16 b)
    {
        return (a > b && a - b <= 32768) || (a < b && b - a > 32768);
    }

    // The peer transport. Borrows its DatagramTransport, which must outlive it.
    class PeerManager final : public PeerTransport
    {
    public:
        // The step of a sender's window of reliable sequences (below).
        static constexpr u32 kReliableWindow = 1024;
        // A sender's reliable messages in flight: the window of kReliableWindow sequences for
        // every kSendWindowRttStepMs of the time a hole takes to repair (its round trip, the
        // shortest and what the peer's ticks are longer than ours, and a resend's delay) and
        // one more, at most kMaxSendWindow, so that a long link carries the same rate as a short
        // one, past a hole too. In order on the way, the receiver takes them all at once.
        static constexpr f64 kSendWindowRttStepMs = 50.0;
        static constexpr u32 kMaxSendWindow = 16 * kReliableWindow;
        // Reliable sequences a receiver holds back ahead of the next one to deliver: whatever its
        // sender may have sent past a hole, so the hole is repaired by resending what was lost
        // alone. A packet with a message past them is not acknowledged, and its sender sends it
        // again.
        static constexpr u32 kReceiveWindow = kMaxSendWindow;
        static_assert(kReceiveWindow == Peer::kHeldChunkSlots * Peer::kHeldChunks);
        // What a held-back message is charged besides its payload: its payload's allocation.
        static constexpr u32 kHeldMessageCost = 32;
        // Packets a newer acknowledged one may overtake before an unacknowledged older one is
        // taken as lost and its messages sent again at once.
        static constexpr u16 kLossReorderPackets = 3;
        // Datagrams from peers (addresses with a peer record) one Tick takes at most; the rest
        // wait for the next tick.
        static constexpr u32 kMaxDatagramsPerTick = 1024;
        // Of those, what one sending address may have; its further datagrams in the same tick are
        // read and dropped (and the datagram transport told to stop reading it), so one peer's
        // flood neither uses the others' share nor waits for them.
        static constexpr u32 kMaxDatagramsPerAddressPerTick = kMaxDatagramsPerTick / 4;
        // The share of a peer heard past its share in its last tick: a flood cannot fill the
        // peers' total while it waits to be disconnected.
        static constexpr u32 kFlooderDatagramsPerTick = 16;
        // Ticks in a row a peer may be heard past its share; then it is disconnected.
        static constexpr u32 kMaxOverShareTicks = 4;
        // An address (host and port) disconnected for flooding is refused new peers this long (ms
        // of the clock); its host's other ports are not: many players may share one address.
        static constexpr f64 kFloodCooldownMs = 10000.0;
        // Flooding disconnects of one source host, each within kFloodCooldownMs of the one before,
        // past which the host is on watch until kFloodCooldownMs after its last: a flooder that
        // rejoins from new ports (or with new tokens). Its host is not refused, since the honest
        // players behind the address cannot be told from it before they act; each peer that
        // joins from it meanwhile is on probation (OnProbation): its first tick past its share of
        // datagrams, or its first pump past its RPC budget, disconnects it, so the flooder gets
        // no more from a new port than a moment, and whoever does not flood plays on.
        static constexpr u32 kHostFloodRepeats = 4;
        // A peer whose reliable queue has had no room (its own limit, or its part of the full
        // total: one more piece would be refused, or a send was refused since its last tick) for
        // kSlowAcknowledgerMs, and which in that time acknowledged both less than a
        // kSlowAcknowledgerShare-th of the reliable messages it was sent (resends too) and fewer
        // than kSlowAcknowledgerPacketsPerSecond packets a second, is let go with
        // DisconnectReason::SlowAcknowledger: it holds its queue's memory for good while giving
        // back next to nothing. It is judged by its own pace against what it was sent, never
        // against a limit: a server that ticks slowly has most of what it sends acknowledged, a
        // narrow link acknowledges packets steadily at its rate however much of its sender's
        // flight it drops, and both keep their link, the sender slowed. The span ends as soon as
        // the peer has room.
        static constexpr f64 kSlowAcknowledgerMs = 30000.0;
        static constexpr u64 kSlowAcknowledgerShare = 8;
        static constexpr f64 kSlowAcknowledgerPacketsPerSecond = 1.0;
        // A host's refused joins are told at most this often (ms of the clock).
        static constexpr f64 kRefusalWarningIntervalMs = 1000.0;
        // Data packets of a peer kept aside while its messages wait (past them they are dropped
        // unacknowledged). A packet kept aside is acknowledged at once, as received: it is taken
        // later, in order, and never dropped while its peer lives. A sender keeps its reliable
        // packets within the acknowledgement span, so its whole flight and its resends fit: it is
        // held back, not made to wait out its growing resend delay.
        static constexpr u32 kMaxParkedDatagramsPerPeer = 2 * Peer::kAckSpanPackets;
        // Datagrams from addresses without a peer record (handshakes, or noise) one Tick parses,
        // apart from the peers' share; further ones are read and dropped unparsed, so strangers
        // neither take the peers' share nor leave their datagrams queued ahead of the peers'.
        static constexpr u32 kMaxStrangerDatagramsPerTick = 64;
        // Of those, what one stranger address may have.
        static constexpr u32 kMaxStrangerDatagramsPerAddressPerTick = 4;
        // Datagrams from peers one Tick reads at most within their shares, dropped ones included.
        static constexpr u32 kMaxDatagramsReadPerTick = kMaxDatagramsPerTick * 4;
        // Datagrams one Tick reads at most past the peers' shares, and from strangers: each apart,
        // so that neither a flood nor junk ends the reading before the peers' datagrams.
        static constexpr u32 kMaxSurplusReadsPerTick = kMaxDatagramsReadPerTick * 4;
        static constexpr u32 kMaxStrangerReadsPerTick = kMaxDatagramsReadPerTick * 4;

        PeerManager(DatagramTransport* transport, const PeerTransportSettings& settings,
                    core::Allocator* allocator = core::DefaultAllocator());
        ~PeerManager() override;
        PeerManager(const PeerManager&) = delete;
        PeerManager& operator=(const PeerManager&) = delete;

        core::ErrorCode Send(u32 peer, u8 channel, core::Span<const u8> bytes, SendMode mode) override;
        void Disconnect(u32 peer) override;
        bool PollEvent(NetEvent& out) override;
        void Tick(f32 dtMs) override;
        PeerStats Stats(u32 peer) const override;

        // Lets the manager answer connect and request packets (a server, before its first tick).
        void SetListening(bool listening) { m_listening = listening; }
        // Starts connecting to the address; the outcome comes as a Connected or Disconnected event.
        u32 Connect(NetAddress address);
        // Disconnect for every peer not closed.
        void DisconnectAll();
        // Disconnect with the reason Flooding, and the peer's address is refused new peers for
        // kFloodCooldownMs (and its host is on watch after kHostFloodRepeats such disconnects in a row).
        void DisconnectForFlooding(u32 peer);
        // True for a peer that joined while its host was on watch for flooding, while the watch
        // lasts: it is judged at its first offence, with no window (kHostFloodRepeats).
        bool OnProbation(u32 peer) const;
        // Reliable messages (datagram-sized pieces) queued for the peer and not yet acknowledged:
        // what counts against maxQueuedReliable; 0 for an unknown peer. Past half the limit a
        // Warning says once that the peer has not acknowledged them yet; at the limit reliable
        // sends are refused (kSendQueueFull, one Warning), the peer is kept. Both are told again
        // after the queue has come down to a quarter.
        u64 QueuedReliable(u32 peer) const;
        // Reliable messages (pieces) queued and not yet acknowledged, all peers together: what
        // counts against maxQueuedReliableTotal. Past the total, a peer past its part of it (the
        // total shared among the live peers) is refused as at its own limit (one Warning, again
        // after its queue has come down to a quarter of its part); one under its part is not, so
        // all peers together hold at most twice the total and one message each.
        u64 QueuedReliableTotal() const { return m_queuedReliable; }
        // The total in force: maxQueuedReliableTotal, at least maxQueuedReliable.
        u64 ReliableTotalBound() const;
        // Peers not closed.
        u64 LivePeerCount() const;
        // The peer or null (valid until the table changes).
        Peer* FindPeer(u32 id);
        Peer* FindPeerByAddress(NetAddress address);

        const PeerTransportSettings& Settings() const { return m_settings; }
        f64 ClockMs() const { return m_clock; }
        const PeerManagerCounters& Counters() const { return m_counters; }
        // The challenge token of an address and connection attempt in a 10-second bucket.
        u64 Token(NetAddress address, u32 connectionId, u64 bucket) const;

        // Back-pressure from the layer that takes the events (0, 0 turns it off, the default):
        // a message counts as waiting from its event until ReleaseWaiting. While a peer has
        // perPeer pieces waiting, or all peers have total and it has its part of total (shared
        // among the live peers), its data packets are kept aside (acknowledged) and past those
        // read and dropped unparsed, as past its share, unacknowledged: the sender sends them
        // again. A peer under its part is never held back before the total is reached.
        void SetWaitingBound(u64 perPeer, u64 total);
        // The taker is done with pieces of the peer's messages (the peer may be gone).
        void ReleaseWaiting(u32 peer, u64 pieces);
        // Pieces waiting, all peers together.
        u64 WaitingPieces() const { return m_waitingPieces; }
        // Pieces of the peer's messages waiting (0 for an unknown peer or without a bound).
        u64 WaitingPiecesOf(u32 peer) const;
        // What each peer may have waiting now before its data packets are kept aside: the bound
        // of one peer, or its part of the total while all peers hold the total (0 without a bound).
        u64 WaitingBound() const;
        // Bytes of data packets parked, all peers together.
        u64 ParkedBytes() const;
        // A message's datagram-sized pieces, as the waiting bound counts them.
        u64 MessagePieces(usize payloadBytes) const;
        // The pieces a reliable message of the bytes takes in its peer's queue (what counts
        // against maxQueuedReliable).
        u64 ReliablePieces(usize payloadBytes) const;
        // Whether `pieces` more reliable pieces would be taken for the peer now, by the rule of a
        // send, telling nothing: Ok, InvalidArgument (more than its queue ever holds),
        // kSendQueueFull (its own limit or its part of the total), NotFound (unknown or closed).
        core::ErrorCode ReliableFits(u32 peer, u64 pieces) const;

    private:
        // The tick's reading, within the budgets above.
        void ReceiveDatagrams();
        Peer& GetOrCreatePeer(NetAddress address);
        void QueueEvent(NetEventKind kind, u32 peer, DisconnectReason reason = DisconnectReason::None);
        // A message event of the peer, counted as waiting under a waiting bound.
        NetEvent& QueueMessage(Peer& peer, u8 channel, bool reliable, core::Array<u8>&& payload);
        // Whether a data packet of the peer is kept aside (or dropped) for the messages it has waiting.
        bool WaitingFull(const Peer& peer) const;
        // Keeps the data packet in m_receiveBuffer aside for the peer and acknowledges it; false
        // when its parked ones are full.
        bool Park(Peer& peer);
        // Takes the peers' parked packets while their messages have room; the number taken, at most `limit`.
        u32 TakeParked(u32 limit);
        // After the reading: counts the ticks peers were heard past their share, closes floods.
        void CheckShares();
        // Live peers whose address has the same source host.
        u32 PeersOfHost(u64 host) const;
        // Whether a join request from the address (of the host) is refused, and why (None:
        // admitted); tells the server's log at most once per kRefusalWarningIntervalMs per host.
        DisconnectReason RefusalOf(NetAddress from, u64 host);
        // Whether the address is cooling down after flooding.
        bool CoolingDown(NetAddress from) const;
        // Whether the host flooded kHostFloodRepeats times in a row and its watch has not passed.
        bool HostOnWatch(u64 host) const;
        // Starts the cool-down of a peer disconnected for flooding.
        void NoteFlooding(const Peer& peer);
        // Forgets the cool-downs that have passed.
        void SweepCooldowns();
        void HandleDatagram(NetAddress from, core::Span<const u8> bytes);
        void HandleData(Peer& peer, WireReader& reader, usize datagramSize);
        // A data packet's sequence and acknowledgements, after its header: the acknowledged
        // messages leave. False when the reader failed.
        bool ReadAcknowledgements(Peer& peer, WireReader& reader, u16& sequence, usize& newlyAcked);
        // Records the packet as received, for the acknowledgements sent back; first sends one
        // when a packet not reported yet would leave the bit word.
        void NoteReceived(Peer& peer, u16 sequence);
        // One message of a data packet, after the count; false when the reader failed.
        bool ReadMessage(WireReader& reader, BufferedMessage& message, bool& reliable, bool& sequenced) const;
        // Whether every reliable message of the data packet in bytes falls inside the receive
        // window and holding them all back keeps within the held-back bound (a packet kept aside
        // is acknowledged before its messages are taken).
        bool InsideReceiveWindow(const Peer& peer, core::Span<const u8> bytes) const;
        // False when the message lies past the receive window, or holding it would pass the
        // held-back bound (its packet is then not acknowledged).
        bool ReceiveReliable(Peer& peer, BufferedMessage&& message);
        // Bytes of held-back messages a peer may be charged: what the packets a sender
        // remembers carry, 1,024 datagrams. A packet is kept aside only while its messages fit
        // beside those held back, and taken past the bound (it was acknowledged), so the other
        // packets kept aside with it add at most what they hold.
        u64 HeldBound() const;
        // The slot of a held-back sequence, or null when its chunk is not made.
        BufferedMessage* HeldSlot(Peer& peer, u16 sequence);
        // Holds the message back in its free slot (making its chunk).
        void Hold(Peer& peer, BufferedMessage&& message);
        // Takes the held-back message of the sequence out of its slot; false when there is none.
        bool TakeHeld(Peer& peer, u16 sequence, BufferedMessage& out);
        void Deliver(Peer& peer, BufferedMessage&& message);
        // Marks the messages the packet carried; the number marked. Counts the packet in
        // newlyAcked when it was not acknowledged before.
        usize Acknowledge(Peer& peer, u16 sequence, usize& newlyAcked);
        // The queued reliable message of the sequence not yet acknowledged, or null.
        OutgoingMessage* FindUnacknowledged(Peer& peer, u16 sequence);
        // Packets in flight that the peer's newest received packet shows lost: their messages
        // are due again at once.
        void NoteLosses(Peer& peer, u16 newest);
        // One round-trip sample into the smoothed time.
        void NoteRoundTrip(Peer& peer, f64 sample);
        // Whether a reliable message of `size` bytes fits the peer's queue (Ok), and the Warnings
        // of a queue past half and of a refusal.
        core::ErrorCode ReliableRoom(Peer& peer, usize size);
        // The one rule of a reliable send's room: its own limit, then its part of the total.
        enum class RoomVerdict : u8
        {
            Fits,
            TooLarge,
            OwnLimit,
            PastPart,
        };
        RoomVerdict ReliableVerdict(const Peer& peer, u64 pieces) const;
        // The peer's part of the total: shared among the live peers.
        u64 ReliablePart() const;
        // Appends the message to the reliable queue, in fragments when larger than one.
        void QueueReliable(Peer& peer, u8 channel, core::Span<const u8> bytes);
        void UpdateConnected(Peer& peer);
        // Whether the peer's queue had no room for kSlowAcknowledgerMs while it acknowledged next
        // to nothing (kSlowAcknowledgerShare, kSlowAcknowledgerPacketsPerSecond); such a peer is
        // closed (told why, with one Warning and a line of what it was sent).
        bool LetGoSlowAcknowledger(Peer& peer);
        // A span with no room begins now: what the peer was sent and acknowledged is counted from here.
        void StartNoRoomSpan(Peer& peer);
        bool ReliableDue(Peer& peer);
        // Whether the packet about to be sent may carry reliable messages.
        bool FlightRoom(const Peer& peer) const;
        // Packets with reliable messages the peer may have in flight for what the link delivered:
        // twice what it delivered in its round trip, at least what one acknowledgement covers.
        u32 DeliveredFlight(const Peer& peer) const;
        // Whether a queue on the way holds what is sent: the smoothed round trip half again past
        // the shortest (and the peer's slower ticks). Only then is what is in flight held to
        // what the link delivered; until then it follows the round trip alone.
        bool Queueing(const Peer& peer) const;
        // A packet with reliable messages acknowledged (after its round-trip sample): counted
        // towards the rate the link delivers.
        void NoteDelivered(Peer& peer);
        // Reliable sequences from the oldest unacknowledged one the peer may be sent (its round trip's window).
        u32 SendWindow(const Peer& peer) const;
        // 1 and one more for every kSendWindowRttStepMs of the peer's round trip and a resend's
        // delay, at most kMaxSendWindow / kReliableWindow.
        u32 WindowSteps(const Peer& peer) const;
        // What the peer's ticks (as its packets arrive) are longer than ours: how much longer it
        // may hold a packet before it answers.
        f64 SlowerTicksMs(const Peer& peer) const;
        // Gives up on in-flight packets whose first message is due again and moves flightOldest on.
        void UpdateFlight(Peer& peer);
        f64 ResendDelay(const Peer& peer, const OutgoingMessage& message) const;
        // A data packet; one that only acknowledges carries no messages.
        void SendDataPacket(Peer& peer, bool acknowledgementOnly = false);
        void SendConnectPacket(Peer& peer);
        // A control packet; a Disconnect with a reason carries it in one byte after the header.
        void SendControl(Peer& peer, PacketType type, DisconnectReason reason = DisconnectReason::None);
        void SendToAddress(NetAddress address, PacketType type, u32 connectionId, const u64* token,
                           DisconnectReason reason = DisconnectReason::None);
        void SendThroughPeer(Peer& peer, core::Span<const u8> bytes);
        void WriteHeader(WireWriter& writer, PacketType type, u32 connectionId) const;
        void ClosePeer(Peer& peer, bool raiseEvent, DisconnectReason reason = DisconnectReason::None);
        void RemoveClosedPeers();

        DatagramTransport* m_transport;
        PeerTransportSettings m_settings;
        core::Allocator* m_allocator;
        bool m_listening = false;
        f64 m_clock = 0.0;
        f64 m_tickMs = 0.0; // the time of the current tick
        u32 m_nextPeerId = 1;
        core::Array<Peer> m_peers;
        core::HashMap<NetAddress, u32> m_byAddress;
        core::HashMap<u32, u32> m_byId;
        bool m_fragmentWarned = false;
        core::RandomGenerator m_random;
        u64 m_serverKey = 0;
        core::Array<NetEvent> m_events;
        u64 m_eventPos = 0;
        core::Array<u8> m_receiveBuffer;
        core::HashMap<NetAddress, u32> m_tickDatagrams; // scratch: datagrams taken per stranger address this tick
        u64 m_waitingPerPeer = 0;
        u64 m_waitingTotal = 0;
        u64 m_waitingPieces = 0;
        u64 m_queuedReliable = 0; // unacknowledged reliable messages of all peers
        u64 m_livePeers = 0; // counted at the start of each tick's reading
        // A source host's flooding disconnects in a row and the clock its last cool-down ends at.
        struct HostFloods
        {
            u32 count = 0;
            f64 untilMs = 0.0;
        };
        core::HashMap<u64, f64> m_floodCooldowns;  // address (value) to the clock its cool-down ends at
        core::HashMap<u64, HostFloods> m_hostFloods;
        core::HashMap<u64, f64> m_refusalWarnings; // source host to the clock of its last refusal line
        f64 m_nextSweepMs = 0.0;                   // the cool-downs and warnings are swept from then on
        WireWriter m_writer;
        core::Array<u32> m_selected; // scratch of one packet's selection
        bool m_takingParked = false; // handling a packet kept aside, acknowledged when it was
        PeerManagerCounters m_counters;
    };
} // namespace net
