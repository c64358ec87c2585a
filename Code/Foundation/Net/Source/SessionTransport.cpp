/*
 * Keeps a session's member list and shared clock on top of a per-peer transport, and carries named
 * remote calls over it. Tick drives the session: it advances the clock, drains the transport's
 * events, handles those on the session channel itself and queues the rest for PollEvent. A server
 * sends each new member its id and repeats its clock at intervals; a client turns these into its
 * own id and a smoothed offset, which NetworkTimeMs and NetworkTick use. RpcRegistry packs a name
 * hash and arguments into one message, and PollAll on the receiving end hands it to the matching
 * handler.
 */
#include "Net/SessionTransport.h"

#include <cmath>
#include <cstring>

namespace net
{
    namespace
    {
        // First byte of a message on the session channel. Both ends must agree on these values,
        // and HandleSessionMessage ignores any other.
        constexpr u8 kClockSyncKind = 0;
        constexpr u8 kPeerIdKind = 1;
    } // namespace

    SessionTransport::SessionTransport(DatagramTransport* transport, const PeerTransportSettings& settings,
                                       core::Allocator* allocator)
        : m_peers(transport, settings, allocator), m_members(allocator), m_events(allocator)
    {
    }

    void SessionTransport::Listen(bool flag)
    {
        m_role = flag ? SessionRole::FlaggedServer : SessionRole::Server;
        m_peers.SetListening(true);
    }

    void SessionTransport::Connect(NetAddress address)
    {
        m_role = SessionRole::Client;
        m_serverPeer = m_peers.Connect(address);
    }

    core::ErrorCode SessionTransport::Send(u32 peer, u8 channel, core::Span<const u8> bytes, SendMode mode)
    {
        return m_peers.Send(peer, channel, bytes, mode);
    }

    core::ErrorCode SessionTransport::Broadcast(u8 channel, core::Span<const u8> bytes, SendMode mode)
    {
        // 0 means "leave nobody out", which relies on no member having 0 as its id.
        return BroadcastExcept(0, channel, bytes, mode);
    }

    // Asks without sending. `pieces` is what the caller means to queue to this peer ahead of the
    // message, so that several messages can be weighed together.
    core::ErrorCode SessionTransport::SendRoom(u32 peer, usize bytes, SendMode mode, u64 pieces)
    {
        const Peer* found = m_peers.FindPeer(peer);
        if (found == nullptr || found->state == PeerState::Closed)
            return core::ErrorCode::NotFound;
        const PeerTransportSettings& settings = m_peers.Settings();
        if (bytes > settings.maxMessageBytes)
            return core::ErrorCode::InvalidArgument;
        if (mode != SendMode::Reliable)
        {
            // An unreliable message must fit in one datagram less 64 bytes: a limit of 1200 allows
            // 1136. A limit of 64 or less gives 1, as the subtraction would otherwise reach zero
            // or wrap round.
            const u64 datagram = settings.maxDatagramBytes <= 64 ? 1 : settings.maxDatagramBytes - 64;
            return bytes > datagram ? core::ErrorCode::InvalidArgument : core::ErrorCode::Ok;
        }
        // The transport's own rule (its limit, then its part of all peers' total), so that what is
        // asked here is what a send answers.
        return m_peers.ReliableFits(peer, pieces + m_peers.ReliablePieces(bytes));
    }

    core::ErrorCode SessionTransport::BroadcastExcept(u32 peer, u8 channel, core::Span<const u8> bytes, SendMode mode)
    {
        // Every member is asked before any is sent it: a refusal leaves nobody sent it. The one
        // that would refuse is sent it, so that its refusal is the transport's own (and told);
        // should it take it after all, everyone else is sent it too.
        u32 tookFirst = 0;
        for (const SessionMember& member : m_members)
        {
            if (member.peer == peer)
                continue;
            const core::ErrorCode room = SendRoom(member.peer, bytes.Size(), mode);
            // A member whose peer is gone or closed must not hold up the broadcast for the others,
            // so NotFound passes.
            if (room == core::ErrorCode::Ok || room == core::ErrorCode::NotFound)
                continue;
            const core::ErrorCode sent = m_peers.Send(member.peer, channel, bytes, mode);
            if (sent != core::ErrorCode::Ok)
                return sent;
            // Remembered so that the second loop does not send it twice. With members 5, 7 and 9,
            // if 7 takes it here, the loop below sends to 5 and 9 only.
            tookFirst = member.peer;
            break;
        }
        core::ErrorCode answer = core::ErrorCode::Ok;
        for (const SessionMember& member : m_members)
        {
            if (member.peer == peer || member.peer == tookFirst ||
                SendRoom(member.peer, bytes.Size(), mode) == core::ErrorCode::NotFound)
                continue;
            const core::ErrorCode sent = m_peers.Send(member.peer, channel, bytes, mode);
            // The first error is kept, but the loop goes on, so one failed send does not cost
            // later members the message.
            answer = answer == core::ErrorCode::Ok ? sent : answer;
        }
        return answer;
    }

    core::ErrorCode SessionTransport::SendAll(u32 peer, u8 channel, core::Span<const core::Span<const u8>> messages)
    {
        // Each message is asked for as if those before it were already queued. Messages of 2, 1
        // and 4 pieces are checked against totals of 2, 3 and 7, and nothing is sent until all
        // have passed.
        u64 pieces = 0;
        for (const core::Span<const u8>& message : messages)
        {
            const core::ErrorCode room = SendRoom(peer, message.Size(), SendMode::Reliable, pieces);
            if (room != core::ErrorCode::Ok)
                return room;
            pieces += m_peers.ReliablePieces(message.Size());
        }
        for (const core::Span<const u8>& message : messages)
        {
            const core::ErrorCode sent = m_peers.Send(peer, channel, message, SendMode::Reliable);
            if (sent != core::ErrorCode::Ok)
                return sent;
        }
        return core::ErrorCode::Ok;
    }

    void SessionTransport::Disconnect(u32 peer)
    {
        m_peers.Disconnect(peer);
        // Removed at once, so broadcasts skip the peer from now on. A Disconnected event arriving
        // later finds no entry and changes nothing here.
        RemoveMember(peer);
    }

    void SessionTransport::RemoveMember(u32 peer)
    {
        for (usize i = 0; i < m_members.Size(); ++i)
        {
            if (m_members[i].peer == peer)
            {
                m_members.RemoveAt(i);
                return;
            }
        }
    }

    void SessionTransport::Tick(f32 dtMs)
    {
        // Advanced before events are drained, so join times and the clock sync below use this
        // tick's time.
        m_clockMs += dtMs;
        m_peers.Tick(dtMs);

        NetEvent event;
        while (m_peers.PollEvent(event))
        {
            if (event.kind == NetEventKind::Connected)
            {
                // A repeated Connected event neither adds a second entry nor sends the id again,
                // though the event is still queued for the caller.
                bool member = false;
                for (const SessionMember& existing : m_members)
                    member = member || existing.peer == event.peer;
                if (!member)
                {
                    m_members.PushBack(SessionMember{event.peer, m_clockMs});
                    if (IsServer())
                    {
                        WireWriter writer;
                        writer.WriteU8(kPeerIdKind);
                        writer.WriteU32(event.peer);
                        // A peer that has just connected has an empty queue: this is always taken.
                        static_cast<void>(m_peers.Send(event.peer, kSessionChannel, writer.Bytes(), SendMode::Reliable));
                    }
                }
            }
            else if (event.kind == NetEventKind::Disconnected)
            {
                RemoveMember(event.peer);
            }
            else if (event.channel == kSessionChannel)
            {
                HandleSessionMessage(event.peer, event.payload.AsSpan());
                // `continue` keeps this message out of m_events, so its pieces are released here,
                // once the handler has finished with the payload.
                m_peers.ReleaseWaiting(event.peer, m_peers.MessagePieces(event.payload.Size()));
                continue;
            }
            m_events.PushBack(std::move(event));
            event = NetEvent{};
        }

        if (IsServer() && !m_members.IsEmpty() && m_clockMs - m_lastClockSyncMs >= m_clockSyncIntervalMs)
        {
            // Set to the current time rather than moved on by one interval, so a long stall leads
            // to one sync, not a burst. With an interval of 1000, a sync sent at 1016 makes the
            // next due at 2016.
            m_lastClockSyncMs = m_clockMs;
            u64 bits;
            // Copies the exact bits of the clock, so nothing is rounded on the way;
            // HandleSessionMessage reverses it.
            std::memcpy(&bits, &m_clockMs, sizeof(bits));
            WireWriter writer;
            writer.WriteU8(kClockSyncKind);
            writer.WriteU64(bits);
            // Unreliable is enough, because the next sync makes up for a lost one.
            Broadcast(kSessionChannel, writer.Bytes(), SendMode::Unreliable);
        }
    }

    void SessionTransport::HandleSessionMessage(u32 peer, core::Span<const u8> payload)
    {
        if (!IsClient())
            return;
        WireReader reader(payload);
        u8 kind = reader.ReadU8();
        if (!reader.Ok())
            return;
        if (kind == kPeerIdKind)
        {
            u32 id = reader.ReadU32();
            if (reader.Ok())
                m_localPeerId = id;
        }
        else if (kind == kClockSyncKind)
        {
            u64 bits = reader.ReadU64();
            if (!reader.Ok())
                return;
            f64 serverClock;
            std::memcpy(&serverClock, &bits, sizeof(serverClock));
            // A server's clock starts at 0 and only grows: a time that is not a finite, non-negative
            // number is a broken or hostile message, and one would poison the smoothed offset for good.
            if (!std::isfinite(serverClock) || serverClock < 0.0)
                return;
            // Half the round trip stands for the time the message spent on its way. With a round
            // trip of 80, a server clock of 5000 and a local clock of 1200, the sample is 40 +
            // 5000 - 1200 = 3840.
            f64 sample = 0.5 * static_cast<f64>(m_peers.Stats(peer).rttMs) + serverClock - m_clockMs;
            if (!m_hasClockOffset)
            {
                // The first sample is taken whole; blending it would give the starting offset nine
                // tenths of the weight.
                m_clockOffsetMs = sample;
                m_hasClockOffset = true;
            }
            else
            {
                // Later samples move the offset by a tenth of the difference, which damps jitter:
                // 3840 with a sample of 3900 becomes 3846.
                m_clockOffsetMs = 0.9 * m_clockOffsetMs + 0.1 * sample;
            }
        }
    }

    bool SessionTransport::PollEvent(NetEvent& out)
    {
        // Events are taken by moving a read index, and the array is cleared once the last is out.
        // `out` is untouched when there is none.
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

    f64 SessionTransport::NetworkTimeMs() const
    {
        // On a client this can step back slightly when a sync lowers the offset.
        return IsClient() ? m_clockMs + m_clockOffsetMs : m_clockMs;
    }

    u64 SessionTransport::NetworkTick() const
    {
        f64 time = NetworkTimeMs();
        // Written as a negation so that NaN also gives 0, as does a negative time.
        if (!(time > 0.0))
            return 0;
        f64 ticks = std::floor(time / m_tickIntervalMs);
        // As a double the literal rounds to 2^64, so anything too large for u64 is clamped before
        // the cast, which would be undefined for it.
        return ticks >= 18446744073709551615.0 ? ~0ull : static_cast<u64>(ticks);
    }

    // 32-bit FNV-1a. Caller and receiver must compute the same value, so a change here breaks
    // calls between differing builds. The cast to u8 keeps the result the same whether char is
    // signed or not.
    u32 RpcNameId(core::StringView name)
    {
        u32 hash = 2166136261u;
        for (char c : name)
        {
            hash ^= static_cast<u8>(c);
            hash *= 16777619u;
        }
        return hash;
    }

    void RpcRegistry::Register(core::StringView name, Handler handler)
    {
        u32 id = RpcNameId(name);
        // Handlers are keyed by hash alone, and registering a name again replaces its handler.
        if (Handler* existing = m_handlers.Find(id))
            *existing = std::move(handler);
        else
            m_handlers.Insert(id, std::move(handler));
    }

    namespace
    {
        void WriteCall(WireWriter& writer, core::StringView name, const RpcRegistry::ArgumentWriter& writeArguments)
        {
            writer.WriteU32(RpcNameId(name));
            if (writeArguments)
                writeArguments(writer);
        }
    } // namespace

    core::ErrorCode RpcRegistry::SendTo(SessionTransport& session, u32 peer, core::StringView name,
                                        const ArgumentWriter& writeArguments, SendMode mode)
    {
        WireWriter writer;
        WriteCall(writer, name, writeArguments);
        return session.Send(peer, kRpcChannel, writer.Bytes(), mode);
    }

    core::ErrorCode RpcRegistry::SendToAll(SessionTransport& session, core::StringView name,
                                           const ArgumentWriter& writeArguments, SendMode mode)
    {
        WireWriter writer;
        WriteCall(writer, name, writeArguments);
        return session.Broadcast(kRpcChannel, writer.Bytes(), mode);
    }

    // The handler gets the reader placed just past the id and must read the arguments in the order
    // they were written. Messages too short for an id, and ids without a handler, are dropped
    // silently.
    void RpcRegistry::Dispatch(u32 peer, core::Span<const u8> payload)
    {
        WireReader reader(payload);
        u32 id = reader.ReadU32();
        if (!reader.Ok())
            return;
        Handler* handler = m_handlers.Find(id);
        if (handler != nullptr && *handler)
            (*handler)(peer, reader);
    }

    // Drains the session's queue until it is empty. Calls go to Dispatch and never reach the
    // callback; other events are discarded when no callback is set.
    void RpcRegistry::PollAll(SessionTransport& session, const core::Function<void(NetEvent&)>& callback)
    {
        NetEvent event;
        while (session.PollEvent(event))
        {
            if (event.kind == NetEventKind::Message && event.channel == kRpcChannel)
                Dispatch(event.peer, event.payload.AsSpan());
            else if (callback)
                callback(event);
        }
    }
} // namespace net
