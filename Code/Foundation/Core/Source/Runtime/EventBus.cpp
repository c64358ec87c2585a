/*
 * Queues events by channel and hands them to subscribed handlers when Drain runs; a second type,
 * Signal, holds deferred calls tagged by owner until Compact runs them. Emitting only appends to
 * m_queue, and Drain moves that queue out one batch per pass, so events emitted by handlers are
 * delivered in a later pass. While a drain runs, new subscriptions wait in m_pending and removals
 * are only marked, then ApplyPending settles both after a delivered event. EmitFrom also charges
 * events to a share per emitter and to totals, which stay charged until ResetShares.
 */
#include "Core/Runtime/EventBus.h"

#include "Core/Log.h"

#include <utility>

namespace core
{
    u32 EventBus::Subscribe(u64 channel, EventHandler&& handler)
    {
        u32 id = m_nextId++;
        // During a drain a handler may be running out of m_subscriptions, and growing that array
        // could move it in mid-call. The waiting entry joins after the current event, so it can
        // receive the next one of the same batch.
        Array<EventSubscription>& target = m_draining ? m_pending : m_subscriptions;
        EventSubscription& subscription = target.EmplaceBack();
        subscription.channel = channel;
        subscription.id = id;
        subscription.handler = std::move(handler);
        return id;
    }

    void EventBus::Unsubscribe(u32 id)
    {
        // Pending entries can go at once even during a drain, since no handler is run from that
        // list.
        for (usize i = 0; i < m_pending.Size(); ++i)
        {
            if (m_pending[i].id == id)
            {
                m_pending.RemoveAt(i);
                return;
            }
        }
        for (usize i = 0; i < m_subscriptions.Size(); ++i)
        {
            if (m_subscriptions[i].id != id)
                continue;
            if (m_draining)
            {
                // The mark keeps indices and the running handler in place; Drain skips the entry
                // from now on.
                m_subscriptions[i].removed = true;
                m_hasRemoved = true;
            }
            else
            {
                m_subscriptions.RemoveAt(i);
            }
            return;
        }
    }

    void EventBus::Emit(u64 channel, Variant payload)
    {
        // Events queued directly through here are charged to no share, and no QueuedAt points at
        // them, so DropLatestOfLargest cannot pick them.
        QueuedEvent& event = m_queue.EmplaceBack();
        event.channel = channel;
        event.payload = std::move(payload);
    }

    bool EventBus::EmitFrom(u64 emitter, u64 channel, Variant payload)
    {
        const u64 bytes = HeldBytes(payload);
        EmitterShare* share = m_shares.Find(emitter);
        if (share == nullptr)
            share = m_shares.Insert(emitter, EmitterShare{});
        // Subtracting the held bytes from the limit avoids an overflow that adding a huge size
        // could cause: with a limit of 100 and 70 held, 30 passes and 31 is refused. TotalRoom
        // comes last because it may drop events of other emitters, which must not happen for an
        // event its own share refuses.
        if (share == nullptr || share->events >= kMaxEmitterEvents || bytes > kMaxEmitterBytes - share->bytes ||
            !TotalRoom(*share, bytes))
        {
            if (!m_shareFullSaid)
                Log(LogLevel::Warning, "Messaging",
                    "event queue share of an emitter is full ({} events, {} bytes) - dropping its events until the next drain (emit loop?)",
                    static_cast<u64>(kMaxEmitterEvents), kMaxEmitterBytes);
            m_shareFullSaid = true;
            return false;
        }
        ++share->events;
        share->bytes += bytes;
        ++m_emittedEvents;
        m_emittedBytes += bytes;
        // The size before Emit appends is the index the event will get. The pass number tells
        // later whether that index still refers to the current queue.
        share->queued.PushBack(QueuedAt{m_queuePass, m_queue.Size()});
        Emit(channel, std::move(payload));
        // Kept with the event so that dropping it gives back exactly what was charged.
        m_queue.Back().bytes = bytes;
        return true;
    }

    // Delivery does not lower this count, so during a drain it still includes events already
    // handled.
    usize EventBus::EmittedCountFrom(u64 emitter) const
    {
        const EmitterShare* share = m_shares.Find(emitter);
        return share != nullptr ? share->events : 0;
    }

    bool EventBus::TotalRoom(const EmitterShare& share, u64 bytes)
    {
        for (;;)
        {
            const bool countFull = m_emittedEvents >= kMaxEmittedEvents;
            const bool bytesFull = bytes > kMaxEmittedBytes - m_emittedBytes;
            if (!countFull && !bytesFull)
                return true;
            // The limit falls on whoever holds more than an equal part of what is full.
            const u64 emitters = m_shares.Size();
            // With a limit of 100 events and 4 emitters the equal part is 25: when the count is
            // full, an emitter holding 25 is refused, while one holding 24 goes on to displace
            // another's event. The divisor is at least 1 because EmitFrom inserts the share first.
            // One drop may free too few bytes, hence the loop.
            if ((countFull && share.events + 1 > kMaxEmittedEvents / emitters) ||
                (bytesFull && share.bytes + bytes > kMaxEmittedBytes / emitters))
                return false;
            if (!DropLatestOfLargest(share, bytesFull))
                return false;
        }
    }

    bool EventBus::DropLatestOfLargest(const EmitterShare& keep, bool byBytes)
    {
        EmitterShare* largest = nullptr;
        for (auto& entry : m_shares)
        {
            EmitterShare& other = entry.value;
            // Indices from an earlier pass point into a batch that has left m_queue. Entries are
            // in queue order, so if the last one is stale, all of them are.
            if (&other == &keep || other.queued.IsEmpty() || other.queued.Back().pass != m_queuePass)
                continue;
            if (largest == nullptr || (byBytes ? other.bytes > largest->bytes : other.events > largest->events))
                largest = &other;
        }
        if (largest == nullptr)
            return false;
        QueuedEvent& event = m_queue[largest->queued.Back().index];
        largest->queued.PopBack();
        --largest->events;
        largest->bytes -= event.bytes;
        --m_emittedEvents;
        m_emittedBytes -= event.bytes;
        // The event stays as a marked hole, since removing it would shift the indices other shares
        // hold. Its payload is emptied now instead of at the drain.
        event.dropped = true;
        event.payload = Variant();
        if (!m_totalFullSaid)
            Log(LogLevel::Warning, "Messaging",
                "event queue is full ({} events, {} bytes over all emitters) - dropping the latest events of the largest emitter",
                static_cast<u64>(kMaxEmittedEvents), kMaxEmittedBytes);
        m_totalFullSaid = true;
        return true;
    }

    void EventBus::ResetShares()
    {
        m_shares.Clear();
        m_shareFullSaid = false;
        m_totalFullSaid = false;
        m_emittedEvents = 0;
        m_emittedBytes = 0;
    }

    void EventBus::Drain()
    {
        // A handler that calls Drain gets no nested delivery; the outer loop picks up what it
        // queued.
        if (m_draining)
            return;
        m_draining = true;
        for (u32 pass = 0; pass < kMaxDrainPasses && !m_queue.IsEmpty(); ++pass)
        {
            // Handlers may emit while the batch is walked, so they must append to a different
            // array.
            Array<QueuedEvent> batch(std::move(m_queue));
            m_queue = Array<QueuedEvent>();
            ++m_queuePass;
            for (const QueuedEvent& event : batch)
            {
                if (event.dropped)
                    continue;
                // Subscribe, Unsubscribe and Clear leave this array's size alone while draining;
                // only the removed flag can change under the loop.
                for (usize i = 0; i < m_subscriptions.Size(); ++i)
                {
                    EventSubscription& subscription = m_subscriptions[i];
                    if (subscription.removed || subscription.channel != event.channel)
                        continue;
                    subscription.handler(event.payload);
                }
                ApplyPending();
            }
        }
        if (!m_queue.IsEmpty())
        {
            Log(LogLevel::Warning, "Messaging", "event bus drain hit the {} pass cap - dropping the rest (runaway emit?)",
                kMaxDrainPasses);
            m_queue.Clear();
            ++m_queuePass;
        }
        m_draining = false;
        ResetShares();
        ApplyPending();
    }

    void EventBus::ApplyPending()
    {
        if (m_hasRemoved)
        {
            // Walking backward means a removal shifts only entries already visited.
            for (usize i = m_subscriptions.Size(); i-- > 0;)
            {
                if (m_subscriptions[i].removed)
                    m_subscriptions.RemoveAt(i);
            }
            m_hasRemoved = false;
        }
        for (EventSubscription& subscription : m_pending)
            m_subscriptions.PushBack(std::move(subscription));
        m_pending.Clear();
    }

    void EventBus::Clear()
    {
        m_queue.Clear();
        ++m_queuePass;
        m_pending.Clear();
        if (!m_draining)
        {
            m_subscriptions.Clear();
            ResetShares();
            return;
        }
        // In mid-drain the rest of the batch then finds no handler except those subscribed after
        // this call. The shares are left for the end of Drain to reset.
        for (EventSubscription& subscription : m_subscriptions)
        {
            subscription.removed = true;
            m_hasRemoved = true;
        }
    }

    usize EventBus::SubscriberCount() const
    {
        usize count = m_pending.Size();
        for (const EventSubscription& subscription : m_subscriptions)
            count += subscription.removed ? 0 : 1;
        return count;
    }

    void Signal::Connect(void* owner, Function<void()>&& call)
    {
        Entry& entry = m_entries.EmplaceBack();
        entry.owner = owner;
        entry.call = std::move(call);
    }

    void Signal::Disconnect(void* owner)
    {
        for (Entry& entry : m_entries)
        {
            // The entry stays so that a walk in Compact keeps its indices; a null owner means it
            // is neither run nor counted.
            if (entry.owner == owner)
                entry.owner = nullptr;
        }
    }

    void Signal::Compact()
    {
        // A call that runs Compact again returns here, and the outer walk reaches whatever was
        // added.
        if (m_dispatchDepth > 0 || m_running)
            return;
        m_running = true;
        // The length is read again at every step: calls queued by a running call run in this walk.
        for (usize i = 0; i < m_entries.Size(); ++i)
        {
            if (m_entries[i].owner == nullptr)
                continue;
            // The call may connect more entries and so move the array, which is why it runs from a
            // local. Clearing the owner first keeps it from being counted or run again.
            Function<void()> call(std::move(m_entries[i].call));
            m_entries[i].owner = nullptr;
            call();
        }
        m_entries.Clear();
        m_running = false;
    }

    usize Signal::Count() const
    {
        usize count = 0;
        for (const Entry& entry : m_entries)
            count += entry.owner != nullptr ? 1 : 0;
        return count;
    }
} // namespace core
