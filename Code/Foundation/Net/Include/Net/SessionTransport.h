#pragma once
// The session layer over the peer transport: roles, members, peer ids, clock synchronisation on
// channel 255, and remote procedure calls by name hash on channel 254.

#include "Core/Function.h"
#include "Net/PeerManager.h"

namespace net
{
    // Channels the session layer keeps for itself.
    inline constexpr u8 kSnapshotChannel = 253;
    inline constexpr u8 kRpcChannel = 254;
    inline constexpr u8 kSessionChannel = 255;

    enum class SessionRole : u8
    {
        None = 0,
        Client = 1,
        Server = 2,
        FlaggedServer = 3, // a server whose caller passed the flag to Listen
    };

    // One connected peer of the session.
    struct SessionMember
    {
        u32 peer = 0;
        f64 joinedAtMs = 0.0; // session clock when it connected
    };

    // The session's transport: owns its PeerManager, borrows the DatagramTransport.
    class SessionTransport
    {
    public:
        SessionTransport(DatagramTransport* transport, const PeerTransportSettings& settings,
                         core::Allocator* allocator = core::DefaultAllocator());

        // Becomes a server (FlaggedServer when flag is set) and accepts connections.
        void Listen(bool flag);
        // Becomes a client connecting to the address.
        void Connect(NetAddress address);

        bool IsClient() const { return m_role == SessionRole::Client; }
        bool IsServer() const { return m_role == SessionRole::Server || m_role == SessionRole::FlaggedServer; }
        SessionRole Role() const { return m_role; }
        // On a client, the peer id of the connection to the server.
        u32 ServerPeer() const { return m_serverPeer; }
        // On a client, the id the server gave it (0 until told).
        u32 LocalPeerId() const { return m_localPeerId; }
        // A server's clients or a client's server, in connection order.
        core::Span<const SessionMember> Members() const { return m_members.AsSpan(); }
        usize MemberCount() const { return m_members.Size(); }

        // The peer transport's answer (PeerTransport::Send): Ok when queued.
        core::ErrorCode Send(u32 peer, u8 channel, core::Span<const u8> bytes, SendMode mode);
        // Send to every member in list order, to all or to none: Ok when every one took it, else
        // the refusal of the first that would not (a full queue, a message too large) and nobody
        // was sent it, so that sending again later doubles nothing. Members whose peer is already
        // closed (their leaving not yet told) are passed over.
        core::ErrorCode Broadcast(u8 channel, core::Span<const u8> bytes, SendMode mode);
        core::ErrorCode BroadcastExcept(u32 peer, u8 channel, core::Span<const u8> bytes, SendMode mode);
        // Reliable messages to one peer, queued in order all or none: Ok, or the refusal (a full
        // queue for them together, a message too large, an unknown or closed peer) with nothing queued.
        core::ErrorCode SendAll(u32 peer, u8 channel, core::Span<const core::Span<const u8>> messages);
        // Tells the peer and closes it; it leaves the members at once and raises no event.
        void Disconnect(u32 peer);
        net::PeerStats PeerStats(u32 peer) const { return m_peers.Stats(peer); }
        PeerManager& Peers() { return m_peers; }

        // Advances the session clock and the peers, handles session control, queues the rest.
        void Tick(f32 dtMs);
        // Moves the next event out; false when none is left. Channel 255 never surfaces.
        bool PollEvent(NetEvent& out);

        // The server's clock; on a client its own plus the estimated offset.
        f64 NetworkTimeMs() const;
        // Whole network ticks so far (0 while the time is not positive).
        u64 NetworkTick() const;
        // The tick length; 1 ms when not positive.
        void SetTickInterval(f32 ms) { m_tickIntervalMs = ms > 0.0f ? ms : 1.0f; }
        void SetClockSyncInterval(f32 ms) { m_clockSyncIntervalMs = ms; }
        bool HasClockOffset() const { return m_hasClockOffset; }
        f64 ClockOffsetMs() const { return m_clockOffsetMs; }
        f64 ClockMs() const { return m_clockMs; }

    private:
        // What a send of the bytes to the peer would answer now (the peer transport's rules),
        // queueing nothing and telling nothing; `pieces` more reliable pieces already counted.
        core::ErrorCode SendRoom(u32 peer, usize bytes, SendMode mode, u64 pieces = 0);
        void HandleSessionMessage(u32 peer, core::Span<const u8> payload);
        void RemoveMember(u32 peer);

        PeerManager m_peers;
        SessionRole m_role = SessionRole::None;
        u32 m_serverPeer = 0;
        u32 m_localPeerId = 0;
        f64 m_clockMs = 0.0;
        core::Array<SessionMember> m_members;
        core::Array<NetEvent> m_events;
        u64 m_eventPos = 0;
        f32 m_tickIntervalMs = 50.0f;
        f32 m_clockSyncIntervalMs = 250.0f;
        f64 m_lastClockSyncMs = -1000000000.0;
        f64 m_clockOffsetMs = 0.0;
        bool m_hasClockOffset = false;
    };

    // The 32-bit FNV-1a hash of the name's bytes, an RPC's id.
    u32 RpcNameId(core::StringView name);

    // Remote procedure calls by name id; handlers get the sender and a reader after the id.
    class RpcRegistry
    {
    public:
        using Handler = core::Function<void(u32 peer, WireReader& reader)>;
        using ArgumentWriter = core::Function<void(WireWriter& writer)>;

        explicit RpcRegistry(core::Allocator* allocator = core::DefaultAllocator()) : m_handlers(allocator) {}

        // Adds the handler, or replaces the one under the same id.
        void Register(core::StringView name, Handler handler);
        // Sends the call (id, then the arguments) on channel 254 to one peer; the send's answer.
        static core::ErrorCode SendTo(SessionTransport& session, u32 peer, core::StringView name,
                                      const ArgumentWriter& writeArguments, SendMode mode);
        // The same to every member; the broadcast's answer.
        static core::ErrorCode SendToAll(SessionTransport& session, core::StringView name,
                                         const ArgumentWriter& writeArguments, SendMode mode);
        // Reads the id and calls its handler; nothing when unreadable or unknown.
        void Dispatch(u32 peer, core::Span<const u8> payload);
        // Polls every event: channel 254 to Dispatch, the rest to the callback when set.
        void PollAll(SessionTransport& session, const core::Function<void(NetEvent&)>& callback);

    private:
        core::HashMap<u32, Handler> m_handlers;
    };
} // namespace net
