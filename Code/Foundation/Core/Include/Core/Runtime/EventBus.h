#pragma once
// Two small messaging structures owned by one thread: EventBus, a queue of events by 64-bit
// channel with subscriptions, drained by its owner; and Signal, deferred calls tagged with an
// owner key that run once, in order, when the outermost dispatch ends.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Core/Reflection/Variant.h"

namespace core
{
    // A handler of one channel's events.
    using EventHandler = Function<void(const Variant&)>;

    // An event waiting for the next drain.
    struct QueuedEvent
    {
        u64 channel = 0;
        Variant payload;
        // What the event holds of its emitter's share (EmitFrom), and whether that was dropped.
        u64 bytes = 0;
        bool dropped = false;
    };

    // One subscription; removal during a drain only marks it.
    struct EventSubscription
    {
        u64 channel = 0;
        u32 id = 0;
        EventHandler handler;
        bool removed = false;
    };

    // Queued publish and subscribe by channel id. Handlers may emit, subscribe and unsubscribe
    // while a drain runs.
    class EventBus
    {
    public:
        // At most this many passes per drain; what handlers emit beyond them is dropped.
        static constexpr u32 kMaxDrainPasses = 8;
        // Events and payload bytes (HeldBytes) one emitter that is not the engine (a script, by its
        // caller number) queues between two drains. A game that signals itself many times a frame
        // stays far below 4096 events and 16 MiB, and an emit loop holds at most one emitter's share.
        static constexpr usize kMaxEmitterEvents = 4096;
        static constexpr u64 kMaxEmitterBytes = 16ull << 20;
        // Events and payload bytes all emitters' shares hold together until the drain (sixteen
        // full shares). At the total an emitter above an equal part of it is refused; one under it
        // takes the room of the latest queued events of the emitter holding the largest share,
        // which are dropped (one Warning a drain). The engine's Emit is not counted.
        static constexpr usize kMaxEmittedEvents = 65536;
        static constexpr u64 kMaxEmittedBytes = 64ull << 20;

        EventBus() = default;
        EventBus(const EventBus&) = delete;
        EventBus& operator=(const EventBus&) = delete;

        // Adds a handler for the channel; ids start at 1 and grow by one.
        u32 Subscribe(u64 channel, EventHandler&& handler);
        // Removes the subscription (only marks it while a drain runs); unknown ids do nothing.
        void Unsubscribe(u32 id);
        // Queues an event for the next drain.
        void Emit(u64 channel, Variant payload);
        // Queues an event of the emitter in its share (kMaxEmitterEvents, kMaxEmitterBytes until the
        // outermost drain ends) and in the total (kMaxEmittedEvents, kMaxEmittedBytes); false, with
        // nothing queued and one Warning a drain, past them.
        bool EmitFrom(u64 emitter, u64 channel, Variant payload);
        // The events and bytes the emitters' shares hold now (dropped events not counted).
        usize EmittedCount() const { return m_emittedEvents; }
        u64 EmittedBytes() const { return m_emittedBytes; }
        // The events one emitter's share holds now.
        usize EmittedCountFrom(u64 emitter) const;
        // Delivers queued events in up to 8 passes; a drain inside a handler returns at once.
        void Drain();
        // Drops marked subscriptions and adds those made during a drain.
        void ApplyPending();
        // Drops every queued event and subscription (marks them while a drain runs).
        void Clear();
        // Live subscriptions, including those waiting to be added.
        usize SubscriberCount() const;
        // Queued events, those dropped from a share at the total included until the drain.
        usize QueuedCount() const { return m_queue.Size(); }

    private:
        // Where a share's event stands: its index in the queue of one pass.
        struct QueuedAt
        {
            u64 pass = 0;
            usize index = 0;
        };
        struct EmitterShare
        {
            usize events = 0;
            u64 bytes = 0;
            // Its queued events, oldest first.
            Array<QueuedAt> queued;
        };

        // The shares start over once the queue they were charged to has been delivered or dropped.
        void ResetShares();
        // Whether the total takes an event of `bytes` from the share (see kMaxEmittedEvents).
        bool TotalRoom(const EmitterShare& share, u64 bytes);
        // Drops the latest event still in the queue of the share holding the most events (or
        // bytes) other than `keep`; false when there is none.
        bool DropLatestOfLargest(const EmitterShare& keep, bool byBytes);

        HashMap<u64, EmitterShare> m_shares;
        bool m_shareFullSaid = false;
        bool m_totalFullSaid = false;
        usize m_emittedEvents = 0;
        u64 m_emittedBytes = 0;
        // Counts the queues a drain has taken (or a clear dropped): only events of the current
        // one may still be dropped.
        u64 m_queuePass = 0;
        Array<EventSubscription> m_subscriptions;
        Array<EventSubscription> m_pending;
        Array<QueuedEvent> m_queue;
        u32 m_nextId = 1;
        bool m_draining = false;
        bool m_hasRemoved = false;
    };

    // Deferred calls keyed by owner, run when the owner's outermost dispatch ends.
    class Signal
    {
    public:
        // Holds the dispatch open while it lives; guards nest.
        class DispatchGuard
        {
        public:
            explicit DispatchGuard(Signal& signal) : m_signal(signal) { ++m_signal.m_dispatchDepth; }
            ~DispatchGuard() { --m_signal.m_dispatchDepth; }
            DispatchGuard(const DispatchGuard&) = delete;
            DispatchGuard& operator=(const DispatchGuard&) = delete;

        private:
            Signal& m_signal;
        };

        Signal() = default;
        Signal(const Signal&) = delete;
        Signal& operator=(const Signal&) = delete;

        // Queues a call for the owner (callers outside a dispatch act at once instead).
        void Connect(void* owner, Function<void()>&& call);
        // Cancels every queued call of the owner.
        void Disconnect(void* owner);
        // Runs the queued calls in order unless a dispatch is open or a run is under way.
        void Compact();
        bool IsDispatching() const { return m_dispatchDepth > 0; }
        // Queued calls that will still run.
        usize Count() const;

    private:
        struct Entry
        {
            void* owner = nullptr;
            Function<void()> call;
        };

        Array<Entry> m_entries;
        u32 m_dispatchDepth = 0;
        bool m_running = false;
    };
} // namespace core
