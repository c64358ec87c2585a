// The net session: construction, the per-frame pump, the per-step replication, and the server and
// client openings.

#include "Networking/NetSession.h"

#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Stopwatch.h"
#include "Core/Profiler/Profiler.h"
#include "Networking/NetFacade.h"
#include "Networking/NetModule.h"
#include "Networking/WebJoins.h"
#include "Scene/Scene.h"

#include <algorithm>
#include <cstring>

namespace net
{
    namespace
    {
        // The server does not look at the value: whatever a client sends on the snapshot channel
        // counts as its marker (HandleSnapshotChannel).
        constexpr u8 kReadyMarker = 1;
    } // namespace

    // The timing and limits arrays are read by position, so their order in NetSessionSettings is
    // fixed by the indexes used here. Moving an entry there would silently swap two settings.
    TransportSettings ToTransportSettings(const runtime::NetSessionSettings& s)
    {
        TransportSettings t;
        t.protocolId = s.protocolId;
        t.sendIntervalMs = s.timing[0];
        t.connectRetryMs = s.timing[1];
        t.timeoutMs = s.timing[2];
        t.minResendMs = s.timing[3];
        t.maxResendMs = s.timing[4];
        t.initialResendMs = s.timing[5];
        t.maxMessageBytes = static_cast<u32>(s.maxMessageBytes);
        t.maxDatagramBytes = static_cast<u32>(s.limits[0]);
        t.maxPacketsPerTick = static_cast<u32>(s.limits[1]);
        t.maxPeers = static_cast<u32>(s.limits[2]);
        t.maxQueuedReliable = static_cast<u32>(s.maxQueuedReliable);
        // A project raises it for players behind one address; less than one would refuse everyone.
        t.maxPeersPerIp = s.maxPeersPerIp < 1 ? 1u : static_cast<u32>(s.maxPeersPerIp);
        return t;
    }

    // How many RPCs one peer may run in a pump. It grows with the pump's length, so a slow frame
    // does not hold back an honest sender: 500 ms give half of kRpcsPerPeerPerSecond. The result
    // stays between kMaxRpcsPerPeerPerPump and kMaxRpcsPerPeerPerLongPump.
    u32 NetSession::RpcBudgetPerPeer(f32 dtMs)
    {
        // Written as a negation so that NaN, for which each comparison is false, also ends up
        // here. Zero, negative and absurdly long times get the lowest budget.
        if (!(dtMs > 0.0f) || dtMs > 1e9f)
            return kMaxRpcsPerPeerPerPump;
        const f64 timed = static_cast<f64>(kRpcsPerPeerPerSecond) * static_cast<f64>(dtMs) / 1000.0;
        // Tested while still an f64, so the cast below gets a value that fits a u32.
        if (timed >= kMaxRpcsPerPeerPerLongPump)
            return kMaxRpcsPerPeerPerLongPump;
        const u32 budget = static_cast<u32>(timed);
        return budget > kMaxRpcsPerPeerPerPump ? budget : kMaxRpcsPerPeerPerPump;
    }

    // Three quarters of the bound, rounded up: 100 gives 75 and 10 gives 8. Subtracting a quarter
    // avoids the overflow that a multiplication by three could have. CheckRpcRate takes backlog
    // growth up to this margin for a burst.
    u64 NetSession::RpcBurstMargin(u64 waitingBound)
    {
        return waitingBound - waitingBound / 4;
    }

    // The initialiser of m_transport reads m_ownedTransport, so the class must declare the owner
    // first: members are initialised in the order of their declaration, not of this list.
    NetSession::NetSession(core::UniquePtr<DatagramTransport> transport, const TransportSettings& settings, u16 udpPort,
                           u16 gatewayPort)
        : m_udpPort(udpPort), m_gatewayPort(gatewayPort), m_ownedTransport(std::move(transport)),
          m_transport(m_ownedTransport.Get(), settings)
    {
        // Set before the first tick, because GatherEvents takes everything the transport hands
        // over and relies on this bound to limit what can pile up.
        m_transport.Peers().SetWaitingBound(kMaxWaitingPiecesPerPeer, kMaxWaitingPieces);
    }

    // The transport stays the caller's and has to outlive the session, whose destructor still
    // disconnects its peers.
    NetSession::NetSession(DatagramTransport* borrowed, const TransportSettings& settings) : m_transport(borrowed, settings)
    {
        m_transport.Peers().SetWaitingBound(kMaxWaitingPiecesPerPeer, kMaxWaitingPieces);
    }

    NetSession::~NetSession()
    {
        // The scene may outlive the session. Without this its system would go on calling Replicate
        // on a destroyed object at each fixed step.
        if (m_sceneSystem != nullptr)
            m_sceneSystem->SetSession(nullptr);
        m_sceneSystem = nullptr;
        m_transport.Peers().DisconnectAll();
    }

    u32 NetSession::Connect(NetAddress server)
    {
        m_transport.Connect(server);
        return m_transport.ServerPeer();
    }

    // Moves the session to another scene, or to none. The old scene's system is unlinked first,
    // then the state that belongs to the old scene is cleared, and the new scene's system is
    // linked last.
    void NetSession::SetScene(scene::Scene* scene)
    {
        if (m_sceneSystem != nullptr)
            m_sceneSystem->SetSession(nullptr);
        m_sceneSystem = nullptr;
        m_scene = scene;
        m_smoother.Clear();
        // These parts were cut from snapshots of the old scene and must not reach the peers once
        // the new one is in place.
        m_waitingParts.Clear();
        // The side is read at this moment, and everything that is not a server counts as a client.
        // A server therefore has to listen before it is given a scene, as CreateServerSession
        // arranges.
        m_replicator.AttachScene(scene, m_transport.IsServer() ? NetSide::Server : NetSide::Client);
        if (scene == nullptr)
            return;
        m_sceneSystem = scene->GetSystem<NetSceneSystem>();
        if (m_sceneSystem != nullptr)
            m_sceneSystem->SetSession(this);
    }

    // Called from the destructor of a scene system. A system other than the linked one is ignored,
    // so the end of an earlier scene does not detach the present one. With m_scene null, Replicate
    // and the client's snapshot reading return early.
    void NetSession::OnSceneSystemGone(NetSceneSystem* system)
    {
        if (system != m_sceneSystem)
            return;
        m_sceneSystem = nullptr;
        m_scene = nullptr;
        m_smoother.Clear();
    }

    void NetSession::BindRpcHandler(core::StringView name, core::Ref<script::IScriptDelegate> handler)
    {
        if (!handler)
            return;
        // The callback holds a counted reference, so the delegate lives as long as its
        // registration does. The captured this stays valid because m_rpcs is a member of the
        // session.
        m_rpcs.Register(name, [this, handler](u32 peer, WireReader& reader) {
            InvokeRpcDelegate(*this, *handler, peer, reader);
        });
    }

    // Sets both handlers in one callback, which replaces the one before. Either may be empty;
    // InvokePeerDelegate tests the one it needs.
    void NetSession::BindPeerHandlers(core::Ref<script::IScriptDelegate> join, core::Ref<script::IScriptDelegate> leave)
    {
        SetPeerEventCallback([join, leave](bool joined, i32 peer) { InvokePeerDelegate(join.Get(), leave.Get(), joined, peer); });
    }

    // Uses the snapshot channel, where the direction gives the meaning: from a client it is this
    // marker, from the server a snapshot. It is sent reliably, since under WaitForReady a lost
    // marker would leave the client without snapshots.
    bool NetSession::SendReadyMarker()
    {
        if (!m_transport.IsClient() || m_transport.MemberCount() == 0)
            return false;
        const u8 marker = kReadyMarker;
        return m_transport.Broadcast(kSnapshotChannel, core::Span<const u8>(&marker, 1), SendMode::Reliable) ==
               core::ErrorCode::Ok;
    }

    void NetSession::MarkReady(u32 peer)
    {
        const f64 now = m_transport.ClockMs();
        // The first marker of a peer that was held back counts at once and is not subject to the
        // interval below. Forgetting the peer drops what was noted as sent to it, so its next
        // snapshot is written from the start.
        if (m_awaitingReady.Erase(peer))
        {
            m_replicator.ForgetPeer(peer);
            m_lastReadyReset.InsertOrAssign(peer, now);
            return;
        }
        // A peer may say it is ready again (a new scene); a flood of markers must not make the
        // server resend every entity to it on every step.
        if (const f64* last = m_lastReadyReset.Find(peer); last != nullptr && now - *last < kReadyResetIntervalMs)
            return;
        m_replicator.ForgetPeer(peer);
        m_lastReadyReset.InsertOrAssign(peer, now);
    }

    // Tells the game who came and went. A server reports each peer by its id. A client reports the
    // loss of its server as peer 0 and leaves its own join to PumpTransport, because its id may
    // not be known when the connection event arrives.
    void NetSession::DispatchPeerEvent(const NetEvent& event)
    {
        if (!m_peerEventCallback)
            return;
        if (m_transport.IsServer())
        {
            if (event.kind == NetEventKind::Connected)
                m_peerEventCallback(true, static_cast<i32>(event.peer));
            else if (event.kind == NetEventKind::Disconnected)
                m_peerEventCallback(false, static_cast<i32>(event.peer));
        }
        else if (m_transport.IsClient() && event.kind == NetEventKind::Disconnected)
        {
            m_peerEventCallback(false, 0);
        }
    }

    void NetSession::HandleSnapshotChannel(const NetEvent& event)
    {
        if (m_transport.IsServer())
        {
            MarkReady(event.peer);
            return;
        }
        // A client takes snapshots from its server alone. Without a scene there is nothing to read
        // them into, and they are dropped.
        if (!m_transport.IsClient() || m_scene == nullptr || event.peer != m_transport.ServerPeer())
            return;
        WireReader reader(event.payload.AsSpan());
        // The first 8 bytes are the bits of the server's network time, as Replicate writes them;
        // the entries follow. A message too short for the time is ignored.
        const u64 bits = reader.ReadU64();
        if (!reader.Ok())
            return;
        f64 timeMs;
        std::memcpy(&timeMs, &bits, sizeof(timeMs));
        // The time goes in with the entries, so that the smoother can place them on the server's
        // clock; Replicate applies the result later.
        m_replicator.ReadSnapshot(*m_scene, reader, &m_smoother, timeMs);
    }

    usize NetSession::WaitingEventCount() const
    {
        usize count = 0;
        // The head is the index of the next event to handle, so a queue of 10 events with its head
        // at 4 has 6 waiting.
        for (const PeerEvents& queue : m_queues)
            count += queue.events.Size() - queue.head;
        return count;
    }

    // Finds the queue of a peer, or makes it on its first event. The reference is into m_queues
    // and must not be kept across a call that may add another queue.
    NetSession::PeerEvents& NetSession::QueueOf(u32 peer)
    {
        if (const usize* index = m_queueIndex.Find(peer))
            return m_queues[*index];
        // Stored before the queue is added, when the size is still the index that the new queue
        // will get.
        m_queueIndex.InsertOrAssign(peer, m_queues.Size());
        PeerEvents& queue = m_queues.EmplaceBack();
        queue.peer = peer;
        return queue;
    }

    void NetSession::GatherEvents()
    {
        // What waits here is bounded by the transport, which stops taking a peer's data packets
        // while its messages wait (SetWaitingBound): nothing taken needs to be dropped.
        while (m_transport.PollEvent(m_event))
        {
            QueueOf(m_event.peer).events.PushBack(std::move(m_event));
            // The event was moved from; a fresh one keeps remains of it out of the next poll.
            m_event = NetEvent{};
        }
    }

    // Warns at most once per peer in each kRpcDropWarningIntervalMs, so a flood of calls does not
    // become a flood of log lines. The note is erased when the peer disconnects, so a later peer
    // with the same id starts anew.
    void NetSession::WarnRpcDrop(u32 peer)
    {
        const f64 now = m_transport.ClockMs();
        const f64* last = m_lastRpcDropWarning.Find(peer);
        if (last != nullptr && now - *last < kRpcDropWarningIntervalMs)
            return;
        m_lastRpcDropWarning.InsertOrAssign(peer, now);
        core::Log(core::LogLevel::Warning, "Net", "peer {} sent more than {} RPCs in one frame; the unreliable ones past that are dropped",
                  peer, m_pumpBudget);
    }

    void NetSession::WarnServerReason(DisconnectReason reason)
    {
        // There is no default case, so a compiler that checks enum switches can point out a reason
        // added later without a message.
        switch (reason)
        {
        case DisconnectReason::None:
            return;
        case DisconnectReason::ServerFull:
            core::Log(core::LogLevel::Warning, "Net", "the server refused the join: it holds as many peers as it takes (maxPeers)");
            return;
        case DisconnectReason::HostFull:
            core::Log(core::LogLevel::Warning, "Net",
                      "the server refused the join: it holds as many peers from this address as it takes (maxPeersPerIp)");
            return;
        case DisconnectReason::CoolingDown:
            core::Log(core::LogLevel::Warning, "Net",
                      "the server refused the join: this address was disconnected for flooding a moment ago");
            return;
        case DisconnectReason::Flooding:
            core::Log(core::LogLevel::Warning, "Net", "the server disconnected this client for sending past its budget");
            return;
        case DisconnectReason::SlowAcknowledger:
            core::Log(core::LogLevel::Warning, "Net",
                      "the server disconnected this client: it acknowledged hardly any of what it was sent for 30 s");
            return;
        }
    }

    // Routes one event. RPCs and snapshot channel messages end with their own handlers;
    // connections, disconnections and messages on other channels also go to the observer.
    void NetSession::HandleEvent(NetEvent& event, const core::Function<void(const NetEvent&)>& observer)
    {
        if (event.kind == NetEventKind::Message && event.channel == kRpcChannel)
        {
            m_rpcs.Dispatch(event.peer, event.payload.AsSpan());
            return;
        }
        if (event.kind == NetEventKind::Message && event.channel == kSnapshotChannel)
        {
            HandleSnapshotChannel(event);
            return;
        }
        if (event.kind == NetEventKind::Disconnected)
        {
            if (m_transport.IsClient())
                WarnServerReason(event.reason);
            // Everything kept per peer goes with it. Otherwise a later peer with the same id would
            // inherit a baseline, a throttle or unsent snapshot parts that are not its own.
            m_replicator.ForgetPeer(event.peer);
            m_awaitingReady.Erase(event.peer);
            m_lastReadyReset.Erase(event.peer);
            m_lastRpcDropWarning.Erase(event.peer);
            m_refusedSnapshots.Erase(event.peer);
            m_waitingParts.Erase(event.peer);
        }
        else if (event.kind == NetEventKind::Connected && m_transport.IsServer() && m_waitForReady)
        {
            // Replicate passes over the peers noted here until MarkReady erases them. The flag is
            // read at this moment, so turning it on does not hold back peers that have already
            // connected.
            m_awaitingReady.InsertOrAssign(event.peer, false);
        }
        // Runs after the bookkeeping above, so a script's join or leave handler already finds the
        // session's records up to date.
        DispatchPeerEvent(event);
        if (observer)
            observer(event);
    }

    // A clock set in m_pumpClock takes the place of the platform's counter. The pump uses
    // differences between readings, so where the clock starts does not matter.
    i64 NetSession::PumpClockNs() const
    {
        if (m_pumpClock)
            return m_pumpClock();
        return core::TicksToNanoseconds(platform::PerformanceCounter(), 0);
    }

    // Handles events until one RPC has run, the queue is empty or the budget stops it. Other
    // events on the way do not end the call. Stopping after a single RPC lets TakeTurn read the
    // clock between script handlers. The answer tells whether anything was taken from the queue.
    bool NetSession::DispatchOne(PeerEvents& queue, const core::Function<void(const NetEvent&)>& observer)
    {
        // A peer whose next RPC is over its budget stops there: a reliable one waits for the
        // next pump, an unreliable one is dropped and the peer goes on.
        PeerManager& peers = m_transport.Peers();
        bool progress = false;
        while (!m_closing && queue.head < queue.events.Size())
        {
            NetEvent& next = queue.events[queue.head];
            const bool rpc = next.kind == NetEventKind::Message && next.channel == kRpcChannel;
            const bool over = rpc && queue.rpcsRun >= m_pumpBudget;
            // The call stays at the head, so whatever the peer sent after it waits as well and the
            // order is kept.
            if (over && next.reliable)
                break;
            if (over)
                WarnRpcDrop(queue.peer);
            else if (rpc)
                ++queue.rpcsRun;
            // The event leaves the queue before its handler runs, so it no longer counts as
            // waiting while the handler is at work.
            m_event = std::move(next);
            ++queue.head;
            // Gives back the pieces this message held against the waiting bound, so the transport
            // can take more from the peer. Dropped calls must give theirs back as well, which is
            // why this comes before the test for over. The size is read from m_event, since the
            // queue's copy has been moved from.
            if (m_event.kind == NetEventKind::Message)
                peers.ReleaseWaiting(queue.peer, peers.MessagePieces(m_event.payload.Size()));
            progress = true;
            if (over)
                continue;
            HandleEvent(m_event, observer);
            if (rpc)
                break;
        }
        return progress;
    }

    // Tells whether DispatchOne would take anything from this queue. The two must agree: if this
    // said yes where DispatchOne stops, TakeTurn would go on looping without progress. An
    // unreliable RPC over the budget counts as runnable, because DispatchOne drops it.
    bool NetSession::MayRun(const PeerEvents& queue) const
    {
        if (queue.head >= queue.events.Size())
            return false;
        const NetEvent& next = queue.events[queue.head];
        const bool rpc = next.kind == NetEventKind::Message && next.channel == kRpcChannel;
        return !(rpc && next.reliable && queue.rpcsRun >= m_pumpBudget);
    }

    // Lets one peer run for as long as its credit lasts. It answers false when the whole pump has
    // used up its time, and then notes who goes first next time.
    bool NetSession::TakeTurn(usize index, i64 start, const core::Function<void(const NetEvent&)>& observer)
    {
        // From milliseconds to nanoseconds: a bound of 2 ms would be 2000000.
        const i64 bound = static_cast<i64>(kPumpTimeBoundMs * 1000000.0);
        const i64 turn = static_cast<i64>(kPumpTurnMs * 1000000.0);
        PeerEvents& queue = m_queues[index];
        // Time in hand is at most one turn; a debt at most one bound, so a peer whose one RPC
        // outlasts the bound still runs again.
        queue.creditNs = std::min(queue.creditNs + turn, turn);
        i64 before = PumpClockNs();
        // A peer three turns in debt stands at minus two after the credit above and runs nothing.
        // It runs again on its fourth turn, the first that lifts it over zero.
        while (queue.creditNs > 0 && !m_closing && MayRun(queue))
        {
            DispatchOne(queue, observer);
            const i64 after = PumpClockNs();
            // Each pass is charged for its own duration, since before moves along with the clock.
            // An expensive handler thus costs the peer who called it and not the others.
            queue.creditNs = std::max(queue.creditNs - (after - before), -bound);
            before = after;
            if (after - start >= bound)
            {
                // The next pump starts with the neighbour, so the peer that used up the time does
                // not go first again. The peer's id is kept and not the index, because the queues
                // move when the emptied ones are removed. The modulo wraps from the last queue to
                // the first.
                m_resumePeer = m_queues[(index + 1) % m_queues.Size()].peer;
                return false;
            }
        }
        return true;
    }

    void NetSession::DispatchQueued(const core::Function<void(const NetEvent&)>& observer)
    {
        // Rounds over the peers from where the last pump stopped for time: each round every peer
        // with events it may run takes a turn (TakeTurn), until none has any left it may run now
        // or the pump's time is up. A round where a peer only paid off its debt still counts: it
        // runs once its credit is back.
        const i64 start = PumpClockNs();
        usize first = 0;
        // The peer's queue may be gone by now; the rounds then start at the first queue.
        if (const usize* at = m_queueIndex.Find(m_resumePeer); at != nullptr)
            first = *at;
        m_resumePeer = 0;
        m_pumpOutOfTime = false;
        bool left = true;
        while (left && !m_closing && !m_pumpOutOfTime)
        {
            left = false;
            const usize count = m_queues.Size();
            for (usize n = 0; n < count && !m_closing; ++n)
            {
                // With first at 2 and three queues the order is 2, 0, 1.
                const usize i = (first + n) % count;
                if (!MayRun(m_queues[i]))
                    continue;
                if (!TakeTurn(i, start, observer))
                {
                    m_pumpOutOfTime = true;
                    break;
                }
                // Asked again after the turn: a peer that still has something to run, even one in
                // debt, calls for another round.
                left = left || MayRun(m_queues[i]);
            }
        }
        // Out of time with nothing left to run is no shortage.
        if (m_pumpOutOfTime)
        {
            // Here everything still queued counts, reliable RPCs held back by the budget included,
            // and not just what may run now.
            bool left = false;
            for (const PeerEvents& queue : m_queues)
                left = left || queue.head < queue.events.Size();
            m_pumpOutOfTime = left;
        }
        // Emptied queues go; the others keep only what still waits.
        usize kept = 0;
        for (usize i = 0; i < m_queues.Size(); ++i)
        {
            PeerEvents& queue = m_queues[i];
            // The queue is dropped as a whole, with its credit, its debt and its record of
            // exceeded budgets. The peer starts afresh with its next event.
            if (queue.head == queue.events.Size())
                continue;
            if (queue.head != 0)
            {
                // With the head at 3 in a queue of 5, the events 3 and 4 move to 0 and 1 and the
                // size becomes 2.
                for (usize k = queue.head; k < queue.events.Size(); ++k)
                    queue.events[k - queue.head] = std::move(queue.events[k]);
                queue.events.Resize(queue.events.Size() - queue.head);
                queue.head = 0;
            }
            // Has to come before the reset of rpcsRun, which it reads, and after the test for an
            // empty queue, because it looks at the event at the head.
            CheckRpcRate(queue);
            queue.rpcsRun = 0;
            if (kept != i)
                m_queues[kept] = std::move(queue);
            ++kept;
        }
        m_queues.Resize(kept);
        // The queues have moved, so the indexes held for their peers are no longer right and are
        // built again.
        m_queueIndex.Clear();
        for (usize i = 0; i < m_queues.Size(); ++i)
            m_queueIndex.InsertOrAssign(m_queues[i].peer, i);
    }

    // Finds peers that keep sending more RPCs than they may run, and on a server disconnects them.
    // It judges by how far the backlog has grown over a span of pumps, so a single burst that then
    // drains is tolerated.
    void NetSession::CheckRpcRate(PeerEvents& queue)
    {
        // What it still has waiting after a whole budget is what it sent past that budget. A peer
        // the pump did not offer its whole budget (the pump ran out of time first) is neither
        // judged nor cleared by that pump, and that pump's time does not count towards the
        // window: what it sent is set only against what it was offered.
        const NetEvent& next = queue.events[queue.head];
        const bool waiting = next.kind == NetEventKind::Message && next.channel == kRpcChannel && next.reliable;
        PeerManager& peers = m_transport.Peers();
        const u64 backlog = peers.WaitingPiecesOf(queue.peer);
        // The backlog left by the previous pump. It becomes the start of a new span, so that the
        // arrivals of the span's first pump count as growth.
        const u64 before = queue.piecesAfterPump;
        queue.piecesAfterPump = backlog;
        // The head is no reliable RPC, so the budget is not what holds this peer up, and the span
        // starts over.
        if (!waiting)
        {
            queue.overBudgetMs = 0.0;
            queue.judged = false;
            return;
        }
        if (queue.rpcsRun < m_pumpBudget)
            return;
        // What it sent in the span past what it ran is what its backlog grew by since the span
        // began (its first pump's arrivals too; what waited before, for a pump short of time, is
        // not its doing): a backlog that drains at the budget never grows.
        if (!queue.judged)
            queue.spanStartPieces = before;
        queue.judged = true;
        // Adds up the time of pumps that spent the whole budget and still left a call waiting. A
        // pump with an unusable dt adds 0.
        queue.overBudgetMs += m_pumpMs;
        // A client keeps the figures but does not disconnect its server over them.
        if (!m_transport.IsServer())
            return;
        // A peer on probation (from a host on watch for flooding) has no window: one pump past
        // its budget is enough.
        const bool probation = peers.OnProbation(queue.peer);
        // The values are unsigned: a backlog that fell from 100 to 40 must give 0 and not wrap to
        // a huge number.
        const u64 grown = backlog > queue.spanStartPieces ? backlog - queue.spanStartPieces : 0;
        // Without probation both must hold, the full window and growth past the margin. With a
        // waiting bound of 400 the margin is 300: growth of exactly 300 is still let through, 301
        // is not.
        if (!probation && (queue.overBudgetMs < kRpcRateWindowMs || grown <= RpcBurstMargin(peers.WaitingBound())))
            return;
        if (probation)
            core::Log(core::LogLevel::Warning, "Net",
                      "peer {} sent more RPCs than its budget ({} a frame) from an address on watch for flooding; it is "
                      "disconnected",
                      queue.peer, m_pumpBudget);
        else
            core::Log(core::LogLevel::Warning, "Net",
                      "peer {} sent more RPCs than its budget ({} a frame) for {} s; it is disconnected", queue.peer,
                      m_pumpBudget, static_cast<u64>(kRpcRateWindowMs / 1000.0));
        // The messages about to be discarded still hold their pieces against the waiting bound.
        // DispatchOne will not see them, so they are released here.
        for (usize k = queue.head; k < queue.events.Size(); ++k)
        {
            if (queue.events[k].kind == NetEventKind::Message)
                peers.ReleaseWaiting(queue.peer, peers.MessagePieces(queue.events[k].payload.Size()));
        }
        peers.DisconnectForFlooding(queue.peer);
        m_transport.Disconnect(queue.peer);
        queue.events.Clear();
        queue.head = 0;
        queue.overBudgetMs = 0.0;
        queue.judged = false;
        // One disconnection takes the place of the discarded events. It is handled in the next
        // pump like any other, so HandleEvent clears the peer's records and the leave handler
        // runs, but not in the middle of the tidying that DispatchQueued is doing.
        NetEvent& gone = queue.events.EmplaceBack();
        gone.kind = NetEventKind::Disconnected;
        gone.peer = queue.peer;
        gone.reason = DisconnectReason::Flooding;
    }

    // One frame of networking: the transport ticks first, then its events are sorted into queues
    // and run within this pump's budget and time. The budget has to be set before the dispatch,
    // which compares each peer's calls with it.
    void NetSession::PumpTransport(f32 dtMs, const core::Function<void(const NetEvent&)>& observer)
    {
        core::ProfileScope scope("Net.Transport");
        m_transport.Tick(dtMs);
        m_pumpBudget = RpcBudgetPerPeer(dtMs);
        // A time that is negative, NaN or absurdly long counts as 0, so that it cannot fill the
        // window of CheckRpcRate in one go.
        m_pumpMs = dtMs > 0.0f && dtMs <= 1e9f ? static_cast<f64>(dtMs) : 0.0;
        // While the session is closing the transport still ticks, but no further events are taken
        // or run.
        if (!m_closing)
        {
            GatherEvents();
            DispatchQueued(observer);
        }
        // A client learns its id some time after connecting, and its join is announced once that
        // id is there. The flag is set before the callback runs and even when none is bound, so a
        // handler that is bound later is not told of the join.
        if (m_transport.IsClient() && !m_joinAnnounced && m_transport.LocalPeerId() != 0)
        {
            m_joinAnnounced = true;
            if (m_peerEventCallback)
                m_peerEventCallback(true, static_cast<i32>(m_transport.LocalPeerId()));
        }
    }

    // One step of replication. A server writes a snapshot for each peer that can take one; a
    // client moves its scene along the snapshots it has received.
    void NetSession::Replicate()
    {
        core::ProfileScope scope("Net.Replication");
        if (m_scene == nullptr)
            return;
        if (m_transport.IsServer())
        {
            // Comes first, so that the snapshots carry the transforms of this step.
            CaptureNetworkedTransforms(*m_scene);
            // An entity no message holds is left out by the writer, not the whole snapshot refused.
            m_replicator.SetMaxEntryBytes(SnapshotEntryRoom(PartBytes()));
            // Read once, so the snapshots written for the different peers in this step bear the
            // same time.
            const f64 t = m_transport.NetworkTimeMs();
            u64 bits;
            std::memcpy(&bits, &t, sizeof(bits));
            for (const SessionMember& member : m_transport.Members())
            {
                if (m_awaitingReady.Contains(member.peer))
                    continue;
                // Parts left from an earlier snapshot go first. While some still wait no new one
                // is written, since it would build on a state the peer has not been sent yet.
                if (SendWaitingParts(member.peer) || HoldsBackSnapshot(member.peer))
                    continue;
                WireWriter writer;
                writer.WriteU64(bits);
                const u64 entries = m_replicator.WritePeerSnapshot(*m_scene, member.peer, writer);
                m_heldIds.Clear();
                // Collects the ids this peer may still hold from snapshots that were refused.
                // SendSnapshot reads them from m_heldIds, so the list must be filled for the same
                // peer just before.
                m_replicator.HeldBeyondBaseline(member.peer, m_heldIds);
                // Nothing to tell the peer: the snapshot is marked as taken and no message is
                // spent on a bare time.
                if (entries == 0 && m_heldIds.IsEmpty())
                    m_replicator.SnapshotTaken(member.peer);
                else
                    SendSnapshot(member.peer, writer.Bytes());
            }
        }
        else if (m_transport.IsClient())
        {
            // Shows the scene slightly in the past, so that there is usually a later snapshot to
            // move towards: at 1000 ms with a delay of 100 ms the state of 900 ms is applied.
            m_smoother.Apply(*m_scene, m_transport.NetworkTimeMs() - m_interpolationDelayMs);
            ApplyNetworkedTransforms(*m_scene);
        }
    }

    // Decides whether writing a snapshot for this peer is worthwhile now, so that one that would
    // be refused again is not built on each step.
    bool NetSession::HoldsBackSnapshot(u32 peer)
    {
        const u64 limit = m_transport.Peers().Settings().maxQueuedReliable;
        const u64 queued = m_transport.Peers().QueuedReliable(peer);
        if (queued >= limit)
            return true;
        const RefusedSnapshot* refused = m_refusedSnapshots.Find(peer);
        if (refused == nullptr)
            return false;
        // The refused snapshot fits an empty queue, so it waits for that much room. With a limit
        // of 256 and 100 pieces, 200 queued pieces hold it back and 150 let it go.
        if (refused->pieces != 0 && refused->pieces <= limit)
            return queued + refused->pieces > limit;
        // Zero pieces stand for a refusal that more room would not cure. It is tried again once
        // the queue is empty and kOversizeRetryMs have passed.
        return queued != 0 || m_transport.ClockMs() - refused->atMs < kOversizeRetryMs;
    }

    // Sends a written snapshot whole or in parts and reports the outcome to the replicator. That
    // report is essential: the next snapshot is written against what the replicator believes the
    // peer was sent.
    void NetSession::SendSnapshot(u32 peer, core::Span<const u8> written)
    {
        // The usual snapshot fits one message and is sent as it was written.
        PeerManager& peers = m_transport.Peers();
        u64 pieces = 0;
        core::ErrorCode sent;
        // Ids held from refused snapshots rule out the direct way, because they are added when the
        // snapshot is cut into parts.
        if (m_heldIds.IsEmpty() && written.Size() <= PartBytes() &&
            peers.ReliablePieces(written.Size()) <= peers.Settings().maxQueuedReliable)
        {
            pieces = peers.ReliablePieces(written.Size());
            sent = m_transport.Send(peer, kSnapshotChannel, written, SendMode::Reliable);
        }
        else
            sent = SendSnapshotParts(peer, written, pieces);
        // The piece count goes along, since HoldsBackSnapshot later uses it to judge when there is
        // room for another try.
        if (sent != core::ErrorCode::Ok)
        {
            RefuseSnapshot(peer, written, sent, pieces);
            return;
        }
        m_replicator.SnapshotTaken(peer);
        m_refusedSnapshots.Erase(peer);
    }

    // Cuts the snapshot at entry boundaries and sends the parts together, or leaves them to
    // SendWaitingParts when the queue could not hold them all at once. Ok covers the second case
    // too: the caller then counts the snapshot as taken although parts of it still wait.
    core::ErrorCode NetSession::SendSnapshotParts(u32 peer, core::Span<const u8> written, u64& pieces)
    {
        constexpr usize kTimeBytes = 8;
        m_entrySpans.Clear();
        m_partBytes.Clear();
        m_partEnds.Clear();
        // The time is handed over apart from the entries because each part begins with it, so the
        // client can read a part like a snapshot of its own.
        const core::Span<const u8> time = written.SubSpan(0, kTimeBytes);
        const core::Span<const u8> body = written.SubSpan(kTimeBytes, written.Size() - kTimeBytes);
        PeerManager& peers = m_transport.Peers();
        // If the entries cannot be listed or cut, nothing is sent and pieces stays 0.
        if (!ListSnapshotEntries(body, m_entrySpans) ||
            !CutSnapshot(time, body, m_entrySpans.AsSpan(), m_heldIds.AsSpan(), PartBytes(), m_partBytes, m_partEnds))
            return core::ErrorCode::InvalidArgument;
        core::Array<core::Span<const u8>> parts;
        usize begin = 0;
        u64 largest = 0;
        // The ends are offsets into one buffer: 100 and 250 mean the parts 0 to 100 and 100 to
        // 250. The spans point into m_partBytes, which must stay unchanged until they have been
        // sent.
        for (const usize end : m_partEnds)
        {
            parts.PushBack(core::Span<const u8>(m_partBytes.Data() + begin, end - begin));
            const u64 partPieces = peers.ReliablePieces(end - begin);
            pieces += partPieces;
            largest = partPieces > largest ? partPieces : largest;
            begin = end;
        }
        const u64 limit = peers.Settings().maxQueuedReliable;
        // Three cases take the direct call: the parts fit the limit together, one part is too
        // large for even an empty queue, or the peer is not known. In the last two waiting would
        // not help, and the transport's own answer goes back to the caller.
        if (pieces <= limit || largest > limit || peers.FindPeer(peer) == nullptr)
            return m_transport.SendAll(peer, kSnapshotChannel, parts.AsSpan());
        // No queue takes it at once: it goes as the queue has room, in order, and the peer gets
        // no other snapshot before it has gone, so the baseline holds.
        WaitingParts waiting;
        // Swapping hands the buffers over without a copy. The spans in parts must not be used
        // after this.
        std::swap(waiting.bytes, m_partBytes);
        std::swap(waiting.ends, m_partEnds);
        m_waitingParts.InsertOrAssign(peer, std::move(waiting));
        SendWaitingParts(peer);
        return core::ErrorCode::Ok;
    }

    // Sends as many of the waiting parts as the queue has room for. True means that some still
    // wait and the peer must not get a new snapshot; false means that none were waiting or that
    // the wait is over.
    bool NetSession::SendWaitingParts(u32 peer)
    {
        WaitingParts* waiting = m_waitingParts.Find(peer);
        if (waiting == nullptr)
            return false;
        PeerManager& peers = m_transport.Peers();
        const u64 limit = peers.Settings().maxQueuedReliable;
        while (waiting->next < waiting->ends.Size())
        {
            // A part begins where the one before it ended, and the first at 0.
            const usize begin = waiting->next == 0 ? 0 : waiting->ends[waiting->next - 1];
            const usize size = waiting->ends[waiting->next] - begin;
            // A part goes in whole or not at all, and later ones do not overtake it.
            if (peers.QueuedReliable(peer) + peers.ReliablePieces(size) > limit)
                return true;
            const core::Span<const u8> part(waiting->bytes.Data() + begin, size);
            const core::ErrorCode sent = m_transport.Send(peer, kSnapshotChannel, part, SendMode::Reliable);
            if (sent != core::ErrorCode::Ok)
            {
                // NotFound means that the peer is gone, and then there is nothing left to keep for
                // it. After other errors the unsent despawns are noted, and the remaining parts
                // are given up below.
                if (sent != core::ErrorCode::NotFound)
                    KeepUnsentParts(peer, *waiting);
                break;
            }
            ++waiting->next;
        }
        m_waitingParts.Erase(peer);
        return false;
    }

    // Called when the sending of waiting parts fails midway. It starts at waiting.next, since the
    // parts before that went out. It overwrites m_heldIds, which Replicate fills again before it
    // writes the next snapshot.
    void NetSession::KeepUnsentParts(u32 peer, const WaitingParts& waiting)
    {
        // The baseline counted them as sent: what the peer may hold is kept, with their despawns.
        constexpr usize kTimeBytes = 8;
        m_heldIds.Clear();
        for (usize i = waiting.next; i < waiting.ends.Size(); ++i)
        {
            const usize begin = i == 0 ? 0 : waiting.ends[i - 1];
            m_entrySpans.Clear();
            // Steps over the time at the start of each part, because ListSnapshotEntries expects
            // entries alone.
            const core::Span<const u8> part(waiting.bytes.Data() + begin + kTimeBytes, waiting.ends[i] - begin - kTimeBytes);
            static_cast<void>(ListSnapshotEntries(part, m_entrySpans));
            for (const SnapshotEntrySpan& entry : m_entrySpans)
            {
                if (entry.despawn)
                    m_heldIds.PushBack(entry.netId);
            }
        }
        m_replicator.SnapshotRefused(peer, m_heldIds.AsSpan());
    }

    usize NetSession::PartBytes()
    {
        // A message at most, and no more than an empty queue takes (a piece is a datagram's
        // bytes less its packet's own, as the peer transport cuts them).
        const PeerTransportSettings& settings = m_transport.Peers().Settings();
        // The guard keeps the unsigned subtraction from wrapping when the datagram size is 64 or
        // less. For example, datagrams of 1200 bytes give pieces of 1136, and a queue of 256 holds
        // 290816 bytes; with messages of at most 65536 bytes the answer is 65536.
        const u64 piece = settings.maxDatagramBytes <= 64 ? 1 : settings.maxDatagramBytes - 64;
        const u64 queue = static_cast<u64>(settings.maxQueuedReliable) * piece;
        return static_cast<usize>(queue < settings.maxMessageBytes ? queue : settings.maxMessageBytes);
    }

    // Tells the replicator that the peer did not get this snapshot, and notes when and why, so
    // that HoldsBackSnapshot can space the next tries.
    void NetSession::RefuseSnapshot(u32 peer, core::Span<const u8> written, core::ErrorCode refusal, u64 pieces)
    {
        // What the peer may hold is kept: the snapshot's despawns, and those kept from before.
        constexpr usize kTimeBytes = 8;
        m_entrySpans.Clear();
        const core::Span<const u8> body = written.SubSpan(kTimeBytes, written.Size() - kTimeBytes);
        static_cast<void>(ListSnapshotEntries(body, m_entrySpans));
        // Adds to the ids already in m_heldIds, so despawns kept from earlier refusals are not
        // lost with this one.
        for (const SnapshotEntrySpan& entry : m_entrySpans)
        {
            if (entry.despawn)
                m_heldIds.PushBack(entry.netId);
        }
        m_replicator.SnapshotRefused(peer, m_heldIds.AsSpan());
        const u64 limit = m_transport.Peers().Settings().maxQueuedReliable;
        // True when the queue was merely too full at the moment and could take the snapshot once
        // it has drained.
        const bool fits = refusal == kSendQueueFull && pieces <= limit;
        // Told when it first comes to this, not on every try after.
        const RefusedSnapshot* before = m_refusedSnapshots.Find(peer);
        // An earlier note with pieces other than 0 was of the milder kind, so the step from that
        // to "does not fit at all" is told as well. A peer that is gone gets no warning.
        if (!fits && refusal != core::ErrorCode::NotFound && (before == nullptr || before->pieces != 0))
            core::Log(core::LogLevel::Warning, "Net",
                      "the snapshot for peer {} ({} B) cannot be queued even into an empty queue (maxMessageBytes {} a "
                      "message, maxQueuedReliable {}); it is written again at most once a second",
                      peer, u64(written.Size()), m_transport.Peers().Settings().maxMessageBytes, limit);
        core::Log(core::LogLevel::Debug, "Net", "the snapshot for peer {} was not queued ({} B)", peer, u64(written.Size()));
        // Zero marks the case that room does not cure, and the time is what the retry interval is
        // counted from.
        m_refusedSnapshots.InsertOrAssign(peer, RefusedSnapshot{fits ? pieces : 0, m_transport.ClockMs()});
    }

    // Pump and replication in one call; NetSubsystem and NetSceneSystem call the two separately.
    // Events come first, so a peer that has just become ready can get its snapshot in the same
    // tick.
    void NetSession::Tick(f32 dtMs, const core::Function<void(const NetEvent&)>& observer)
    {
        PumpTransport(dtMs, observer);
        Replicate();
    }

    // Opens a listening session, or answers empty when the UDP port cannot be opened. A gateway
    // port other than 0 hands the whole opening to OpenGatewaySession; the TLS arguments matter on
    // that way alone.
    core::UniquePtr<NetSession> CreateServerSession(core::Allocator* allocator, u16 port, bool dedicated,
                                                    const TransportSettings& settings, u16 gatewayPort, web::TlsBackend* tls,
                                                    const web::TlsServerSettings* tlsSettings)
    {
        if (gatewayPort != 0)
            return OpenGatewaySession(allocator, port, dedicated, settings, gatewayPort, tls, tlsSettings);
        core::UniquePtr<UdpTransport> udp = core::MakeUnique<UdpTransport>(allocator, port);
        if (!udp || !udp->IsOpen())
            return {};
        // Read before the move in the next statement, which leaves udp empty. The socket is asked
        // for its port because that is the one it is bound to.
        const u16 bound = udp->Port();
        core::UniquePtr<NetSession> session =
            core::MakeUnique<NetSession>(allocator, core::UniquePtr<DatagramTransport>(std::move(udp)), settings, bound, u16(0));
        if (session)
            session->Listen(dedicated);
        return session;
    }

    // Turns a host name or address into a NetAddress. A failure gives a default NetAddress, which
    // JoinNetSession recognises by its value of 0.
    NetAddress ResolveNetAddress(core::StringView host, u16 port)
    {
        char text[256];
        // The resolver wants a terminated string and the view need not be one. 255 characters fit
        // together with the terminator; 256 are refused, not cut short.
        if (host.Size() >= sizeof(text))
            return NetAddress{};
        std::memcpy(text, host.Data(), host.Size());
        text[host.Size()] = '\0';
        u32 address = 0;
        if (!platform::ResolveHost(text, &address))
            return NetAddress{};
        return NetAddress::FromIpPort(address, port);
    }

    // Tries the address as a gateway address first and takes it for a UDP host otherwise. An empty
    // answer means that the join could not even be started; a session that is returned is still
    // connecting.
    core::UniquePtr<NetSession> JoinNetSession(core::Allocator* allocator, core::StringView address, u16 port,
                                               const TransportSettings& settings, web::TlsBackend* tls,
                                               const web::TlsVerification& verification)
    {
        web::WebSocketConnectOptions options;
        core::WideString refusal;
        // A false answer has two meanings, told apart by refusal: with a text the address was
        // meant for the gateway but is unusable, without one it is left to UDP.
        if (web::ParseJoinAddress(address, port, options, &refusal))
        {
            options.tlsBackend = tls;
            options.verification = verification;
            return JoinThroughGateway(allocator, options, settings);
        }
        // A ws:// or wss:// address that cannot make a sound upgrade request is no UDP address either.
        if (!refusal.IsEmpty())
        {
            core::Log(core::LogLevel::Error, "Net", "could not join {}: {}", address, refusal);
            return {};
        }
        // Port 0 lets the system choose a free local port; a client needs no fixed one.
        core::UniquePtr<UdpTransport> udp = core::MakeUnique<UdpTransport>(allocator, u16(0));
        if (!udp || !udp->IsOpen())
            return {};
        // A host that does not resolve would leave the session connecting to 0.0.0.0.
        const NetAddress server = ResolveNetAddress(address, port);
        if (server.value == 0)
        {
            core::Log(core::LogLevel::Error, "Net", "could not join {}: '{}' could not be found", address, address);
            return {};
        }
        const u16 bound = udp->Port();
        core::UniquePtr<NetSession> session =
            core::MakeUnique<NetSession>(allocator, core::UniquePtr<DatagramTransport>(std::move(udp)), settings, bound, u16(0));
        // This starts the connection. Whether the server accepts shows later, through the events
        // of PumpTransport.
        if (session)
            session->Connect(server);
        return session;
    }

    core::UniquePtr<runtime::NetSession> NetSessionOpener::OpenServer(core::Allocator* allocator, u16 port, bool dedicated,
                                                                      const runtime::NetSessionSettings& settings,
                                                                      u16 gatewayPort)
    {
        // Passes no TLS arguments, so the declaration's defaults apply. The session is handed out
        // as the runtime's base type, which is why CurrentNetSession and NetSubsystem cast it
        // back.
        return core::UniquePtr<runtime::NetSession>(
            CreateServerSession(allocator, port, dedicated, ToTransportSettings(settings), gatewayPort));
    }

    core::UniquePtr<runtime::NetSession> NetSessionOpener::Join(core::Allocator* allocator, core::StringView address, u16 port,
                                                                const runtime::NetSessionSettings& settings,
                                                                web::TlsBackend* tls, const web::TlsVerification& verification)
    {
        return core::UniquePtr<runtime::NetSession>(JoinNetSession(allocator, address, port, ToTransportSettings(settings), tls, verification));
    }

    NetSessionOpener& SessionOpener()
    {
        // Built on the first call, once even with several threads, and kept until the program
        // ends, so the reference can be held.
        static NetSessionOpener opener;
        return opener;
    }
} // namespace net
