#include "Core/Runtime/EventBus.h"

#include "Core/Log.h"

#include <utility>

namespace core
{
    u32 EventBus::Subscribe(u64 channel, EventHandler&& handler)
    {
        u32 id = m_nextId++;
        Array<EventSubscription>& target = m_draining ? m_pending : m_subscriptions;
        EventSubscription& subscription = target.EmplaceBack();
        subscription.channel = channel;
        subscription.id = id;
        subscription.handler = std::move(handler);
        return id;
    }

    void EventBus::Unsubscribe(u32 id)
    {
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
        if (share == nullptr || share->events >= kMaxEmitterEvents || bytes > kMaxEmitterBytes - share->bytes)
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
        Emit(channel, std::move(payload));
        return true;
    }

    void EventBus::ResetShares()
    {
        m_shares.Clear();
        m_shareFullSaid = false;
    }

    void EventBus::Drain()
    {
        if (m_draining)
            return;
        m_draining = true;
        for (u32 pass = 0; pass < kMaxDrainPasses && !m_queue.IsEmpty(); ++pass)
        {
            Array<QueuedEvent> batch(std::move(m_queue));
            m_queue = Array<QueuedEvent>();
            for (const QueuedEvent& event : batch)
            {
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
        }
        m_draining = false;
        ResetShares();
        ApplyPending();
    }

    void EventBus::ApplyPending()
    {
        if (m_hasRemoved)
        {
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
        m_pending.Clear();
        if (!m_draining)
        {
            m_subscriptions.Clear();
            ResetShares();
            return;
        }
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
            if (entry.owner == owner)
                entry.owner = nullptr;
        }
    }

    void Signal::Compact()
    {
        if (m_dispatchDepth > 0 || m_running)
            return;
        m_running = true;
        // The length is read again at every step: calls queued by a running call run in this walk.
        for (usize i = 0; i < m_entries.Size(); ++i)
        {
            if (m_entries[i].owner == nullptr)
                continue;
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
