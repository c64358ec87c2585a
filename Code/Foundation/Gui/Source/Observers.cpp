// Observers, observables and the per-GUI observer queue.

#include "Gui/Observable.h"

namespace gui
{
    namespace
    {
        // Kept per thread: an effect running on one thread does not become the current observer on
        // another, so a Track() there finds null unless that thread set its own.
        thread_local Observer* t_currentObserver = nullptr;

        // Restores the current observer when a pass ends.
        struct CurrentObserverScope
        {
            // Installs the new observer and keeps the old one in a single step. Passes can nest,
            // because Invalidate may run an observer inside another's effect, and the saved
            // pointer hands tracking back to the outer one.
            explicit CurrentObserverScope(Observer* observer) : saved(SetCurrentObserver(observer)) {}
            ~CurrentObserverScope() { SetCurrentObserver(saved); }
            Observer* saved;
        };
    } // namespace

    Observer* CurrentObserver() { return t_currentObserver; }

    Observer* SetCurrentObserver(Observer* observer)
    {
        Observer* previous = t_currentObserver;
        t_currentObserver = observer;
        return previous;
    }

    // ---- Observer ----

    Observer::Observer(core::Function<void()> effect, core::Function<ObserverQueue*()> scheduler)
        : m_effect(static_cast<core::Function<void()>&&>(effect)),
          m_scheduler(static_cast<core::Function<ObserverQueue*()>&&>(scheduler))
    {
    }

    Observer::~Observer()
    {
        ClearDependencies();
        if (m_listedIn != nullptr)
            m_listedIn->Forget(this);
        if (t_currentObserver == this)
            t_currentObserver = nullptr;
    }

    void Observer::ClearDependencies()
    {
        // ForgetAt may compact the observable, but that rewrites slot numbers only for observers
        // still listed there. This observer's slot is already null by then, and its own array
        // keeps its size until the loop ends.
        for (usize i = 0; i < m_dependencies.Size(); ++i)
            m_dependencies[i].observable->ForgetAt(m_dependencies[i].slot);
        m_dependencies.Clear();
    }

    // Removes one entry by moving the last into its place, so index must be valid and the list not
    // empty. With 4 dependencies, dropping index 1 moves entry 3 to 1, and that entry's observable
    // must then record 1 as its back index. The dropped observable's own list is left alone, as
    // its destructor is the caller.
    void Observer::DropDependencyAt(usize index)
    {
        const usize last = m_dependencies.Size() - 1;
        if (index != last)
        {
            m_dependencies[index] = m_dependencies[last];
            const Dependency& moved = m_dependencies[index];
            moved.observable->m_observers[moved.slot].slot = index;
        }
        m_dependencies.PopBack();
    }

    bool Observer::DependsOn(const Observable* observable) const
    {
        for (usize i = 0; i < m_dependencies.Size(); ++i)
            if (m_dependencies[i].observable == observable)
                return true;
        return false;
    }

    // Ends in one of three ways: a running observer asks for another pass, a queued one does
    // nothing more, and an idle one is queued or, without a scheduler or queue, run before this
    // returns.
    void Observer::Invalidate()
    {
        if (m_running)
        {
            m_rerunRequested = true;
            return;
        }
        if (m_queue != nullptr)
            return;
        ObserverQueue* queue = m_scheduler ? m_scheduler() : nullptr;
        if (queue != nullptr)
        {
            m_queue = queue;
            queue->Push(this);
            return;
        }
        Run();
    }

    void Observer::Run()
    {
        // Cleared before anything else, so a direct call while queued turns the waiting entry
        // stale: Flush sees m_queue no longer matching and skips it.
        m_queue = nullptr;
        if (m_running)
        {
            m_rerunRequested = true;
            return;
        }
        m_running = true;
        // An effect that keeps invalidating itself stops after kMaxPasses, and the last request is
        // dropped below.
        for (u32 pass = 0; pass < kMaxPasses; ++pass)
        {
            ++m_runCount;
            m_rerunRequested = false;
            // Links are rebuilt on each pass from what the effect reads this time, so a value it
            // no longer reads stops notifying it.
            ClearDependencies();
            {
                CurrentObserverScope scope(this);
                m_effect();
            }
            if (!m_rerunRequested)
                break;
        }
        m_rerunRequested = false;
        m_running = false;
    }

    // ---- Observable ----

    Observable::~Observable()
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
            if (Observer* o = m_observers[i].observer)
                o->DropDependencyAt(m_observers[i].slot);
    }

    void Observable::Track(Observer* observer)
    {
        if (observer == nullptr)
            return;
        // Each side lists the link once; asking the shorter list keeps an observer of many values
        // and a value of many observers linear to build.
        const bool known = observer->m_dependencies.Size() <= m_observers.Size() ? observer->DependsOn(this) : Lists(observer);
        if (known)
            return;
        // Each side stores its index in the other's list, so both sizes matter: an observer with 2
        // dependencies joining 5 slots stores 2 here and 5 in the next line.
        m_observers.PushBack({observer, observer->m_dependencies.Size()});
        observer->m_dependencies.PushBack({this, m_observers.Size() - 1});
    }

    void Observable::Track() { Track(CurrentObserver()); }

    bool Observable::Lists(const Observer* observer) const
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
            if (m_observers[i].observer == observer)
                return true;
        return false;
    }

    void Observable::Notify()
    {
        // The slots stay where they are while observers are told (compaction waits), so an
        // observer destroyed by an earlier one's reaction, or one that dropped this dependency, has
        // an empty slot and is not told; one that starts depending meanwhile is past the end.
        ++m_notifying;
        const usize count = m_observers.Size();
        for (usize i = 0; i < count; ++i)
            if (Observer* o = m_observers[i].observer)
                o->Invalidate();
        --m_notifying;
        CompactIfSparse();
    }

    void Observable::ForgetAt(usize slot)
    {
        m_observers[slot].observer = nullptr;
        ++m_holes;
        CompactIfSparse();
    }

    void Observable::CompactIfSparse()
    {
        // Compacts once at least half the slots are holes: with 5 slots, 2 holes wait (4 < 5) and
        // the third triggers it. During a Notify, even a nested one, it waits until the outermost
        // call ends.
        if (m_notifying > 0 || m_holes == 0 || m_holes * 2 < m_observers.Size())
            return;
        usize kept = 0;
        for (usize i = 0; i < m_observers.Size(); ++i)
        {
            const Dependent d = m_observers[i];
            if (d.observer == nullptr)
                continue;
            m_observers[kept] = d;
            // The observer's stored slot must follow the move, or a later ForgetAt would clear
            // someone else's entry.
            d.observer->m_dependencies[d.slot].slot = kept;
            ++kept;
        }
        m_observers.Resize(kept);
        m_holes = 0;
    }

    // ---- ObserverQueue ----

    ObserverQueue::~ObserverQueue()
    {
        auto release = [this](core::Array<Observer*>& list) {
            for (usize i = 0; i < list.Size(); ++i)
                if (Observer* o = list[i]; o != nullptr && o->m_listedIn == this)
                {
                    o->m_listedIn = nullptr;
                    o->m_listedCount = 0;
                    // Left set, this would make Invalidate take the observer for queued and return
                    // early from then on.
                    if (o->m_queue == this)
                        o->m_queue = nullptr;
                }
        };
        release(m_pending);
        release(m_processing);
    }

    void ObserverQueue::Push(Observer* observer)
    {
        // An observer lives in one queue's lists at a time; moving to another tree's queue drops
        // its stale entries from the old one.
        if (observer->m_listedIn != nullptr && observer->m_listedIn != this)
            observer->m_listedIn->Forget(observer);
        observer->m_listedIn = this;
        ++observer->m_listedCount;
        observer->m_listedRound = m_pendingRound;
        // Round and index describe only the newest entry, which is why Forget trusts them just
        // when the count is 1.
        observer->m_listedIndex = m_pending.Size();
        m_pending.PushBack(observer);
    }

    // Entries are nulled, not erased, so Flush can keep stepping by index and other observers'
    // stored positions stay right.
    void ObserverQueue::Forget(Observer* observer)
    {
        // One entry (the usual case: an observer queues once until it runs) is cleared where it
        // stands; more (it ran by a direct call while queued, and queued again) are looked for.
        const bool one = observer->m_listedCount == 1;
        const usize at = observer->m_listedIndex;
        if (one && observer->m_listedRound == m_pendingRound && at < m_pending.Size() && m_pending[at] == observer)
            m_pending[at] = nullptr;
        else if (one && observer->m_listedRound == m_processingRound && at < m_processing.Size() && m_processing[at] == observer)
            m_processing[at] = nullptr;
        else
        {
            for (usize i = 0; i < m_pending.Size(); ++i)
                if (m_pending[i] == observer)
                    m_pending[i] = nullptr;
            for (usize i = 0; i < m_processing.Size(); ++i)
                if (m_processing[i] == observer)
                    m_processing[i] = nullptr;
        }
        observer->m_listedIn = nullptr;
        observer->m_listedCount = 0;
        if (observer->m_queue == this)
            observer->m_queue = nullptr;
    }

    void ObserverQueue::Unlist(Observer* observer)
    {
        if (observer->m_listedIn != this)
            return;
        if (observer->m_listedCount > 0)
            --observer->m_listedCount;
        if (observer->m_listedCount == 0)
            observer->m_listedIn = nullptr;
    }

    u32 ObserverQueue::Flush(u32* roundsOut)
    {
        u32 rounds = 0, ran = 0;
        while (!m_pending.IsEmpty() && rounds < kMaxRounds)
        {
            ++rounds;
            m_processing = static_cast<core::Array<Observer*>&&>(m_pending);
            m_pending = core::Array<Observer*>();
            // The list moves with its round number, so positions stored at Push still match:
            // entries pushed in round 4 are now processing round 4, while new ones go to round 5.
            m_processingRound = m_pendingRound++;
            // Entries are re-read each step: an observer destroyed by an earlier one is nulled.
            for (usize i = 0; i < m_processing.Size(); ++i)
            {
                Observer* o = m_processing[i];
                if (o == nullptr)
                    continue;
                // Skips stale entries. An observer listed twice runs at the first, which clears
                // m_queue, and the second is passed over unless it was queued again meanwhile.
                if (o->m_queue == this)
                {
                    o->Run();
                    ++ran;
                }
            }
            // Unlisting waits until the whole round has run, so an observer destroyed after its
            // own turn can still find and null its entry here.
            for (usize i = 0; i < m_processing.Size(); ++i)
                if (Observer* o = m_processing[i])
                    Unlist(o);
            m_processing.Clear();
        }
        // Work left when kMaxRounds is reached stays pending for the next Flush.
        if (roundsOut != nullptr)
            *roundsOut = rounds;
        return ran;
    }
} // namespace gui
