#pragma once
// The peer transport of the game network: settings, events, statistics and the abstract
// interface that PeerManager implements.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Result.h"

namespace net
{
    // The protocol id that begins every packet.
    inline constexpr u16 kProtocolId = 0xDCE8;

    // The peer transport's settings, copied at construction; times in milliseconds of its clock.
    struct PeerTransportSettings
    {
        u16 protocolId = kProtocolId;      // packets with another id are ignored
        f32 sendIntervalMs = 100.0f;       // longest silence towards a connected peer
        f32 connectRetryMs = 100.0f;       // repeat interval of connect and request packets
        f32 timeoutMs = 5000.0f;           // a peer silent for longer, or one acknowledging nothing new
                                           // of the reliable data it was sent for longer, is dropped
        f32 minResendMs = 20.0f;           // lower bound of the reliable resend delay
        f32 maxResendMs = 1000.0f;         // upper bound of the reliable resend delay, which doubles
                                           // with every resend of the same message; a delay is never
                                           // under 1.5 smoothed round trips
        f32 initialResendMs = 200.0f;      // resend delay before a round trip was measured
        u32 maxMessageBytes = 262144;      // largest message sent or reassembled
        u32 maxDatagramBytes = 1200;       // byte budget of one data packet
        u32 maxPacketsPerTick = 64;        // data packets one peer is sent per tick
        u32 maxPeers = 64;                 // live peers a listening manager admits
        u32 maxPeersPerIp = 4;             // of those, what one source host (IPv4 address) may hold; a
                                           // server raises it for players behind one address (a NAT)
        u32 maxQueuedReliable = 16384;     // unacknowledged reliable messages (datagram-sized pieces) a
                                           // peer may hold; a reliable send past them is refused
        u32 maxQueuedReliableTotal = 32768; // the same, all peers together (at least maxQueuedReliable):
                                            // past it a reliable send to a peer past its part (the
                                            // total shared among the live peers) is refused
    };

    // What a send answers when the peer's unacknowledged reliable queue holds maxQueuedReliable
    // pieces, or all peers' hold maxQueuedReliableTotal and the peer its part of it: nothing was
    // queued and the peer is kept; the same send is taken again once the peer has acknowledged
    // enough of the queue (a link that cannot carry the rate slows its sender).
    inline constexpr core::ErrorCode kSendQueueFull = core::ErrorCode::OutOfRange;

    // How a message travels.
    enum class SendMode : u8
    {
        Unreliable = 0, // at most once, any order
        Sequenced = 1,  // at most once, never older than one already delivered on its channel
        Reliable = 2,   // exactly once, in sending order, fragmented when large
    };

    // What PollEvent hands out.
    enum class NetEventKind : u8
    {
        Connected = 0,
        Disconnected = 1,
        Message = 2,
    };

    // Why a peer went, as a Disconnected event tells it (a server's refusal travels in its
    // disconnect packet); values past the last read as None.
    enum class DisconnectReason : u8
    {
        None = 0,        // no reason given: a plain disconnect packet, a time-out, the own side's choice
        ServerFull = 1,  // the server holds maxPeers peers (its log says so; the refusal itself is the
                         // plain disconnect packet, so a client hears None)
        HostFull = 2,    // the server holds maxPeersPerIp peers of this source host
        CoolingDown = 3, // this source host was disconnected for flooding a moment ago
        Flooding = 4,    // disconnected for sending past its share or its RPC budget
        SlowAcknowledger = 5, // its reliable queue had no room for PeerManager::kSlowAcknowledgerMs while
                              // it acknowledged hardly any of what it was sent
    };

    // One event; a Message owns its payload.
    struct NetEvent
    {
        NetEventKind kind = NetEventKind::Connected;
        u32 peer = 0;
        u8 channel = 0;
        bool reliable = false; // a Message that came on the reliable mode (the sender was told it arrived)
        DisconnectReason reason = DisconnectReason::None; // of a Disconnected event
        core::Array<u8> payload;
    };

    // A peer's statistics; all zero for an unknown peer.
    struct PeerStats
    {
        f32 rttMs = 0.0f; // smoothed round-trip time, 0 before the first sample
        u32 bytesSent = 0;
        u32 bytesReceived = 0;
    };

    // The peer transport's interface; used from one thread.
    class PeerTransport
    {
    public:
        virtual ~PeerTransport() = default;
        // Queues a copy of the bytes for the peer on the channel; sent in the next Tick. Ok when
        // queued; NotFound for an unknown or closed peer; InvalidArgument for a message too large
        // to send (over maxMessageBytes, an unreliable one over a datagram, or more pieces than
        // maxQueuedReliable); kSendQueueFull when the peer's reliable queue is full (or its part
        // of the total is).
        virtual core::ErrorCode Send(u32 peer, u8 channel, core::Span<const u8> bytes, SendMode mode) = 0;
        // Tells the peer and closes it; raises no event.
        virtual void Disconnect(u32 peer) = 0;
        // Moves the next event out; false when none is left.
        virtual bool PollEvent(NetEvent& out) = 0;
        // Advances the clock, receives, times out, resends and sends.
        virtual void Tick(f32 dtMs) = 0;
        virtual PeerStats Stats(u32 peer) const = 0;
    };
} // namespace net
