#pragma once
// NetSession: one running multiplayer session, server or client. It owns its datagram transport
// and the session transport over it, its RPC registry, the replicator and the client's smoother;
// it is pumped once per frame (events dispatched by kind and channel) and replicates once per
// fixed step of its scene. Main thread only.
//
// Peers are outside input: a server takes from clients only ready markers (channel 253) and RPCs
// (channel 254); a client applies snapshots only from its server.

#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Net/SessionTransport.h"
#include "Networking/Replicator.h"
#include "Networking/SnapshotParts.h"
#include "Runtime/NetEndpoints.h"

#include <utility>

namespace net
{
    class NetSceneSystem;

    // The peer layer's settings, as every session is given them.
    using TransportSettings = PeerTransportSettings;

    // The session settings of the run's endpoints as the peer layer takes them.
    TransportSettings ToTransportSettings(const runtime::NetSessionSettings& settings);

    class NetSession final : public runtime::NetSession
    {
    public:
        // A server's ready markers from a peer not awaiting ready reset its baseline at most this often.
        static constexpr f64 kReadyResetIntervalMs = 1000.0;
        // RPCs one peer may have run in one PumpTransport at the least (each is a script call, so
        // one peer's flood must not hold up the frame or the other peers). Reliable ones past its
        // budget wait, in order with the rest of that peer's events, for the next pumps;
        // unreliable ones are dropped. Every peer may run its budget, within the pump's time
        // bound (kPumpTimeBoundMs) shared among them in turn.
        static constexpr u32 kMaxRpcsPerPeerPerPump = 256;
        // A peer's budget also grows with the pump's time, so that a server pumping slower than
        // its clients still takes their rate: this many a second (256 a pump at 60 pumps a
        // second), up to kMaxRpcsPerPeerPerLongPump in one pump, the budget of a 100 ms pump: a
        // server ticking at 10 Hz or faster gives every peer the same rate a second.
        static constexpr u32 kRpcsPerPeerPerSecond = 256 * 60;
        static constexpr u32 kMaxRpcsPerPeerPerLongPump = kRpcsPerPeerPerSecond / 10;
        // Events waiting for their turn, in datagram-sized pieces (a piece is at most one
        // datagram's bytes): one peer's at most, and all peers' together. Below the total nobody
        // is held back past its own figure; at it, the peers past their part of it. Held back, the
        // transport keeps a peer's data packets aside (acknowledged) and then leaves them to
        // their sender, so nothing taken is ever thrown away. One peer's figure is a sender's
        // widest window: a long link's whole window arriving at once (after its first round trip,
        // or a stall) is taken, not left to be sent again; the total holds two of them.
        static constexpr u64 kMaxWaitingPiecesPerPeer = PeerManager::kMaxSendWindow;
        static constexpr u64 kMaxWaitingPieces = 2 * PeerManager::kMaxSendWindow;
        // The drops are told at most this often per peer.
        static constexpr f64 kRpcDropWarningIntervalMs = 1000.0;
        // A server disconnects a peer (and drops what it has waiting) when it ran its whole RPC
        // budget and still had reliable RPCs waiting at the end of pumps adding up to this long
        // (ms of their time), none in between leaving it nothing waiting, and what it sent in
        // them passed what it ran by more than one long link's burst (RpcBurstMargin): its
        // backlog grew by that much since the span began. A backlog that drains at the budget,
        // however slowly, is never cut: a long link delivers a round trip's window at once (more
        // after a hole), and at 98 % of the budget that takes far longer than the window to
        // drain, with the peer never sending past its budget. Pumps that ran out of time before
        // offering it its whole budget count neither way. Its address is then refused for
        // PeerManager::kFloodCooldownMs. A peer on probation (PeerManager::OnProbation: from a
        // host on watch for flooding) has no window: its first pump past its budget with reliable
        // RPCs left disconnects it.
        static constexpr f64 kRpcRateWindowMs = 5000.0;
        // The growth of a peer's backlog (pieces) the rate rule forgives: three quarters of what
        // a peer may have waiting (PeerManager::WaitingBound), 12,288 of the 16,384 stock. A
        // flooder's backlog grows to that bound and stays there, so it passes the margin however
        // many peers share the total; an honest burst is a window, which fits under the bound.
        static u64 RpcBurstMargin(u64 waitingBound);
        // The time the RPCs of one pump take at most (ms of the pump clock): past it the pump
        // stops, the RPCs left wait, and the next pump begins its rounds with the peer after the
        // last one served, so that every peer gets its turn. A peer the pump did not offer its
        // whole budget is never judged over its rate. The bound does not grow with the frame's
        // time: a slow frame makes the next pump's budgets longer, not its work.
        static constexpr f64 kPumpTimeBoundMs = 8.0;
        // The time is shared by time, not by count: each round gives every peer with RPCs it may
        // run this much more of the pump clock, and a peer runs while it has time in hand. What
        // its RPCs took past that is its debt, paid out of the rounds (and pumps) that follow, so
        // a peer whose RPCs are slow runs fewer of them and never takes a light peer's turn.
        static constexpr f64 kPumpTurnMs = kPumpTimeBoundMs / 32.0;

        // A snapshot larger than a peer's whole reliable queue (maxQueuedReliable pieces) is
        // written again at most this often, and only while that queue is empty.
        static constexpr f64 kOversizeRetryMs = 1000.0;

        // A peer's RPC budget for a pump of dtMs (non-finite or negative times count as none).
        static u32 RpcBudgetPerPeer(f32 dtMs);

        // Over an owned transport; udpPort and gatewayPort are what the session reports.
        NetSession(core::UniquePtr<DatagramTransport> transport, const TransportSettings& settings, u16 udpPort = 0,
                   u16 gatewayPort = 0);
        // Over a transport the caller keeps (it must outlive the session); both ports 0.
        NetSession(DatagramTransport* borrowed, const TransportSettings& settings);
        // Tells every peer once that it is gone; calls no handler.
        ~NetSession() override;
        NetSession(const NetSession&) = delete;
        NetSession& operator=(const NetSession&) = delete;

        // Server role (FlaggedServer when dedicated); accepts connections.
        void Listen(bool dedicated) { m_transport.Listen(dedicated); }
        // Client role; the peer id of the server connection.
        u32 Connect(NetAddress server);

        // The scene replicated; moves the scene's NetSceneSystem binding and starts from a clean
        // replication state (ids, baselines, histories). Null detaches.
        void SetScene(scene::Scene* scene) override;
        void RegisterHandler(core::StringView name, core::Ref<runtime::IScriptDelegate> handler) override
        {
            BindRpcHandler(name, std::move(handler));
        }
        void SetPeerDelegates(core::Ref<runtime::IScriptDelegate> join, core::Ref<runtime::IScriptDelegate> leave) override
        {
            BindPeerHandlers(std::move(join), std::move(leave));
        }
        void SetSpawner(runtime::NetSpawner&& spawner) override { m_replicator.SetSpawnHook(std::move(spawner)); }
        void MarkRetired() override { RequestStop(); }
        u16 LocalPort() const override { return m_udpPort; }
        u16 GatewayPort() const override { return m_gatewayPort; }

        // A script RPC handler under the name's id, replacing any earlier one under that id.
        void BindRpcHandler(core::StringView name, core::Ref<script::IScriptDelegate> handler);
        // The peer callback calling the join or leave delegate with a peer id.
        void BindPeerHandlers(core::Ref<script::IScriptDelegate> join, core::Ref<script::IScriptDelegate> leave);
        void SetPeerEventCallback(core::Function<void(bool joined, i32 peer)>&& callback)
        {
            m_peerEventCallback = std::move(callback);
        }

        void SetWaitForReady(bool wait) { m_waitForReady = wait; }
        bool WaitsForReady() const { return m_waitForReady; }
        // Client: the ready marker to its server (nothing before the connection is up); whether
        // it was queued (false too when the server's queue refused it).
        bool SendReadyMarker();
        // The pump stops taking events; the owner destroys the session.
        void RequestStop() { m_closing = true; }
        bool IsClosing() const { return m_closing; }
        void SetInterpolationDelay(f64 ms) { m_interpolationDelayMs = ms; }

        // Advances the transport and dispatches its events; the observer sees connections,
        // disconnections and messages on channels 0 to 252.
        void PumpTransport(f32 dtMs, const core::Function<void(const NetEvent&)>& observer = {});
        // Server: each ready peer's snapshot. Client: smoothing into the scene.
        void Replicate();
        // PumpTransport, then Replicate.
        void Tick(f32 dtMs, const core::Function<void(const NetEvent&)>& observer = {});
        // A peer's ready marker: it stops waiting and its next snapshot is complete.
        void MarkReady(u32 peer);
        // The peer-event callback for a connection or disconnection.
        void DispatchPeerEvent(const NetEvent& event);

        SessionTransport& Transport() { return m_transport; }
        const SessionTransport& Transport() const { return m_transport; }
        RpcRegistry& Rpcs() { return m_rpcs; }
        Replicator& Replication() { return m_replicator; }
        SnapshotSmoother& Smoother() { return m_smoother; }
        scene::Scene* Scene() const { return m_scene; }
        bool IsAwaitingReady(u32 peer) const { return m_awaitingReady.Contains(peer); }

        // Called by a scene's NetSceneSystem as it goes: the session forgets the scene.
        void OnSceneSystemGone(NetSceneSystem* system);

        // Events waiting in the session for their turn, all peers together.
        usize WaitingEventCount() const;
        // Reliable messages queued for the peer and not yet acknowledged (a client asks it of its
        // server peer): a sender the other side cannot keep up with sees it grow, is told by a
        // Warning past half of maxQueuedReliable, and at the limit its reliable sends are refused
        // (kSendQueueFull) until the peer has acknowledged some; the link is kept.
        u64 QueuedReliable(u32 peer) { return m_transport.Peers().QueuedReliable(peer); }
        // The clock the pump's time bound reads, in nanoseconds (the performance counter's by
        // default; a test gives its own).
        void SetPumpClock(core::Function<i64()>&& nanoseconds) { m_pumpClock = std::move(nanoseconds); }
        // Whether the last pump stopped at its time bound with RPCs left.
        bool PumpOutOfTime() const { return m_pumpOutOfTime; }
        // True the first time a script's RPC text is refused for its length in this session: the
        // refusal is told once, as a full queue is, however often a script loops over it.
        bool FirstRefusedRpcText() { return !std::exchange(m_rpcTextRefused, true); }

    private:
        // One peer's events in arrival order, waiting for their turn (RPCs past the budgets).
        struct PeerEvents
        {
            u32 peer = 0;
            core::Array<NetEvent> events;
            usize head = 0;  // events[0, head) were dispatched
            u32 rpcsRun = 0; // RPCs run in the current pump
            i64 creditNs = 0; // pump clock it may still take (below 0: what its RPCs took past their turns)
            f64 overBudgetMs = 0.0; // the time of its pumps that ran its whole budget with reliable RPCs
                                    // left, since one that left it nothing waiting (pumps short of
                                    // time in between count neither way)
            bool judged = false;     // such a span is open
            u64 spanStartPieces = 0; // its waiting pieces as the span's first pump began
            u64 piecesAfterPump = 0; // its waiting pieces at the end of the last pump it had events left
        };

        void HandleSnapshotChannel(const NetEvent& event);
        // Takes the transport's events into the peers' queues.
        void GatherEvents();
        // The peer's queue, made when it has none.
        PeerEvents& QueueOf(u32 peer);
        // Runs the queued events, peer by peer in turn, within the RPC budgets and the pump's time
        // bound, until the session closes or what is left waits for the next pump.
        void DispatchQueued(const core::Function<void(const NetEvent&)>& observer);
        // Runs the peer's events up to and including one RPC; false when it has none it may run now.
        bool DispatchOne(PeerEvents& queue, const core::Function<void(const NetEvent&)>& observer);
        // True when the peer has an event it may run now (not a reliable RPC past its budget).
        bool MayRun(const PeerEvents& queue) const;
        // One peer's turn of a round: its credit grows by kPumpTurnMs and it runs while it has
        // credit; false when the pump's time ran out in it (m_resumePeer then names the next).
        bool TakeTurn(usize index, i64 start, const core::Function<void(const NetEvent&)>& observer);
        // The pump clock, in nanoseconds.
        i64 PumpClockNs() const;
        // After a pump: adds the pump's time when the peer was held back by its own budget, and
        // on a server disconnects it after kRpcRateWindowMs of that (its queue keeps only its
        // leaving).
        void CheckRpcRate(PeerEvents& queue);
        // One event taken from a queue: by kind and channel.
        void HandleEvent(NetEvent& event, const core::Function<void(const NetEvent&)>& observer);
        void WarnRpcDrop(u32 peer);
        // Whether the peer's queue cannot take its snapshot this step (full, or short of what its
        // last refused one needed): none is written, and its baseline stays what it has.
        bool HoldsBackSnapshot(u32 peer);
        // Sends the written snapshot (time and body) with the despawns kept for the peer, in
        // messages of at most maxMessageBytes, all or none; a refusal keeps what the peer holds.
        void SendSnapshot(u32 peer, core::Span<const u8> written);
        // The snapshot's messages, all or none; the pieces they need in `pieces`. Messages that
        // even an empty queue could not take at once are queued as they fit, the rest kept for
        // the next steps (SendWaitingParts).
        core::ErrorCode SendSnapshotParts(u32 peer, core::Span<const u8> written, u64& pieces);
        // Queues the peer's kept messages as its queue has room; whether some are still kept
        // (then no snapshot is written for it: the baseline already counts them as sent).
        bool SendWaitingParts(u32 peer);
        // Kept messages the transport refused: what the peer may hold is kept (their despawns too).
        struct WaitingParts;
        void KeepUnsentParts(u32 peer, const WaitingParts& waiting);
        // The bytes of one message of a snapshot: maxMessageBytes at most, and what an empty queue takes.
        usize PartBytes();
        // The peer did not take it: what it may hold is kept for its next snapshot, and the pieces
        // it needed hold the next one back until its queue has room for them.
        void RefuseSnapshot(u32 peer, core::Span<const u8> written, core::ErrorCode refusal, u64 pieces);
        // A client's Warning for why its server let it go (nothing without a reason).
        void WarnServerReason(DisconnectReason reason);

        u16 m_udpPort = 0;
        u16 m_gatewayPort = 0;
        core::UniquePtr<DatagramTransport> m_ownedTransport;
        SessionTransport m_transport;
        RpcRegistry m_rpcs;
        core::Function<void(bool, i32)> m_peerEventCallback;
        bool m_joinAnnounced = false;
        bool m_waitForReady = false;
        bool m_closing = false;
        core::HashMap<u32, bool> m_awaitingReady;
        core::HashMap<u32, f64> m_lastReadyReset;
        core::Array<PeerEvents> m_queues;             // peers with events waiting, in the order they first waited
        core::HashMap<u32, usize> m_queueIndex;        // peer id to its index in m_queues
        u32 m_pumpBudget = kMaxRpcsPerPeerPerPump;     // each peer's RPCs in the current pump
        f64 m_pumpMs = 0.0;                            // the current pump's time
        core::Function<i64()> m_pumpClock;             // nanoseconds; empty: the performance counter
        bool m_rpcTextRefused = false;
        bool m_pumpOutOfTime = false;                  // the last pump stopped at its time bound
        u32 m_resumePeer = 0;                          // the peer the next pump's rounds begin with (0: the first)
        core::HashMap<u32, f64> m_lastRpcDropWarning; // per peer, on the transport's clock
        // A peer's last snapshot refused: the pieces it needed (0: it can never be sent) and when.
        struct RefusedSnapshot
        {
            u64 pieces = 0;
            f64 atMs = 0.0;
        };
        core::HashMap<u32, RefusedSnapshot> m_refusedSnapshots;
        // A snapshot too large for the peer's whole queue: its messages, each one's end, and the
        // next one to queue.
        struct WaitingParts
        {
            core::Array<u8> bytes;
            core::Array<usize> ends;
            usize next = 0;
        };
        core::HashMap<u32, WaitingParts> m_waitingParts;
        // Reused by every snapshot sent: the despawns kept for its peer, its entries and messages.
        core::Array<u32> m_heldIds;
        core::Array<SnapshotEntrySpan> m_entrySpans;
        core::Array<u8> m_partBytes;
        core::Array<usize> m_partEnds;
        Replicator m_replicator;
        SnapshotSmoother m_smoother;
        scene::Scene* m_scene = nullptr;
        NetSceneSystem* m_sceneSystem = nullptr;
        f64 m_interpolationDelayMs = 100.0;
        NetEvent m_event;
    };

    // A server session: UDP on the port (0: any), and with a gateway port other than 0 the browser
    // gateway on it beside UDP, wss through `tls` (not owned; it must outlive the session) when
    // given, else ws. Null when a socket does not open or the wss gateway refuses its settings.
    core::UniquePtr<NetSession> CreateServerSession(core::Allocator* allocator, u16 port, bool dedicated,
                                                    const TransportSettings& settings, u16 gatewayPort,
                                                    web::TlsBackend* tls = nullptr,
                                                    const web::TlsServerSettings* tlsSettings = nullptr);
    // A client session connecting to the address: over WebSocket for "ws://" and "wss://" (wss
    // through the TLS backend, checked as `verification` says), else over UDP; null (with an
    // Error "Net" line for a host that does not resolve or a WebSocket join that cannot start).
    core::UniquePtr<NetSession> JoinNetSession(core::Allocator* allocator, core::StringView address, u16 port,
                                               const TransportSettings& settings, web::TlsBackend* tls = nullptr,
                                               const web::TlsVerification& verification = {});
    // The UDP address of host:port; 0 when the host does not resolve.
    NetAddress ResolveNetAddress(core::StringView host, u16 port);

    // Opens the run's sessions with CreateServerSession and JoinNetSession.
    class NetSessionOpener final : public runtime::NetSessionOpener
    {
    public:
        core::UniquePtr<runtime::NetSession> OpenServer(core::Allocator* allocator, u16 port, bool dedicated,
                                                        const runtime::NetSessionSettings& settings,
                                                        u16 gatewayPort) override;
        core::UniquePtr<runtime::NetSession> Join(core::Allocator* allocator, core::StringView address, u16 port,
                                                  const runtime::NetSessionSettings& settings, web::TlsBackend* tls,
                                                  const web::TlsVerification& verification) override;
    };

    // The process's opener (stateless).
    NetSessionOpener& SessionOpener();
} // namespace net
