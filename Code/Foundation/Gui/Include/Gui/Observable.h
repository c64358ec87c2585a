#pragma once
// The reactive pieces behind bindings: an Observer runs an effect and records the Observables it
// read; a change of one of them invalidates it, which queues it on its GUI's ObserverQueue (or
// runs it at once outside a GUI tree). Either side may go first: destroying one unlinks it from
// the other, and a destroyed observer also leaves any queue that still lists it.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Text/String.h"

namespace gui
{
    class Observable;
    class ObserverQueue;

    // Something that runs again when an Observable it read changes.
    class Observer
    {
    public:
        // At most this many passes per Run when the effect keeps invalidating itself.
        static constexpr u32 kMaxPasses = 16;

        Observer() = default;
        // An observer with a body and the function that answers the queue it waits in (may be empty).
        Observer(core::Function<void()> effect, core::Function<ObserverQueue*()> scheduler);
        Observer(const Observer&) = delete;
        Observer& operator=(const Observer&) = delete;
        // Leaves every observable it read and every queue that lists it.
        virtual ~Observer();

        // Called by Notify of an Observable it depends on: while running, asks for another pass;
        // queued, nothing; otherwise it queues itself on its scheduler's queue, or runs at once.
        virtual void Invalidate();
        // Runs the effect (up to kMaxPasses while it invalidates itself), recording what it reads.
        void Run();
        // Drops every dependency.
        void ClearDependencies();
        usize DependencyCount() const { return m_dependencies.Size(); }
        u32 GetRunCount() const { return m_runCount; }
        bool IsQueued() const { return m_queue != nullptr; }
        bool IsRunning() const { return m_running; }

    private:
        friend class Observable;
        friend class ObserverQueue;
        // One link each way names the other side's slot, so either side drops it in constant time.
        struct Dependency
        {
            Observable* observable;
            usize slot; // in observable->m_observers
        };
        // Removes the dependency at index by moving the last one into its place.
        void DropDependencyAt(usize index);
        bool DependsOn(const Observable* observable) const;
        core::Array<Dependency> m_dependencies;
        core::Function<void()> m_effect;
        core::Function<ObserverQueue*()> m_scheduler;
        ObserverQueue* m_queue = nullptr;
        u32 m_runCount = 0;
        bool m_running = false;
        bool m_rerunRequested = false;
        // The queue whose arrays may still hold this observer, how many entries they hold and where
        // the last one is (the round of the array that holds it, and its index); the destructor
        // clears them, so a flush never reaches a dead observer.
        ObserverQueue* m_listedIn = nullptr;
        u32 m_listedCount = 0;
        u64 m_listedRound = 0;
        usize m_listedIndex = 0;
    };

    // A source of change notifications.
    class Observable
    {
    public:
        Observable() = default;
        Observable(const Observable&) = delete;
        Observable& operator=(const Observable&) = delete;
        // Leaves every observer that depends on it.
        ~Observable();

        // Records that the observer depends on this one (once).
        void Track(Observer* observer);
        // Records that this thread's current observer depends on this one; nothing without one.
        void Track();
        // Invalidates every dependent observer, in the order they started depending. Observers may
        // subscribe, unsubscribe or be destroyed meanwhile: one that left the list is skipped, and
        // a link made meanwhile (even by one that left and came back) waits for the next one.
        void Notify();
        usize ObserverCount() const { return m_observers.Size() - m_holes; }

    private:
        friend class Observer;
        struct Dependent
        {
            Observer* observer; // null once it left: the slot waits for the next compaction
            usize slot;         // in observer->m_dependencies
        };
        // Empties a slot, keeping the others in the order they started depending.
        void ForgetAt(usize slot);
        bool Lists(const Observer* observer) const;
        void CompactIfSparse();
        core::Array<Dependent> m_observers;
        usize m_holes = 0;
        u32 m_notifying = 0;
    };

    // The invalidated observers of one GUI, run once a frame by its update.
    class ObserverQueue
    {
    public:
        // A flush runs at most this many rounds; what is left waits for the next flush.
        static constexpr u32 kMaxRounds = 16;

        ObserverQueue() = default;
        ObserverQueue(const ObserverQueue&) = delete;
        ObserverQueue& operator=(const ObserverQueue&) = delete;
        // Observers still listed forget this queue.
        ~ObserverQueue();

        // Appends an observer (Observer::Invalidate does this).
        void Push(Observer* observer);
        // Runs the waiting observers round by round; those invalidated meanwhile land in the next
        // round. Returns the number of observers run; rounds (may be null) receives the rounds.
        u32 Flush(u32* rounds = nullptr);
        usize PendingCount() const { return m_pending.Size(); }

    private:
        friend class Observer;
        // Clears every entry of the observer in both arrays.
        void Forget(Observer* observer);
        void Unlist(Observer* observer);
        core::Array<Observer*> m_pending;
        core::Array<Observer*> m_processing;
        // Each array's round number, so an observer's entries name the array that holds them.
        u64 m_pendingRound = 1;
        u64 m_processingRound = 0;
    };

    // The observer whose reads record dependencies on this thread, or null (one per thread).
    Observer* CurrentObserver();
    // Makes observer (null: none) the current one of this thread; returns the previous one.
    Observer* SetCurrentObserver(Observer* observer);

    // A value and the Observable notified when it changes.
    template <class T>
    class ObservableValue
    {
    public:
        const T& Get() const { return m_value; }
        // Stores the value and notifies when it differs; true when it changed.
        bool Set(T&& value)
        {
            if (m_value == value)
                return false;
            m_value = static_cast<T&&>(value);
            m_observable.Notify();
            return true;
        }
        bool Set(const T& value)
        {
            T copy = value;
            return Set(static_cast<T&&>(copy));
        }
        Observable& GetObservable() { return m_observable; }

    private:
        T m_value{};
        Observable m_observable;
    };
} // namespace gui
