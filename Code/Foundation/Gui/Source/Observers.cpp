// Observers, observables and the per-GUI observer queue.

#include "Gui/Observable.h"

namespace gui
{
    namespace
    {
        thread_local Observer* t_currentObserver = nullptr;

        // Restores the current observer when a pass ends.
        struct CurrentObserverScope
        {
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
        for (usize i = 0; i < m_dependencies.Size(); ++i)
            m_dependencies[i]->Forget(this);
        m_dependencies.Clear();
    }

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
        m_queue = nullptr;
        if (m_running)
        {
            m_rerunRequested = true;
            return;
        }
        m_running = true;
        for (u32 pass = 0; pass < kMaxPasses; ++pass)
        {
            ++m_runCount;
            m_rerunRequested = false;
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
        {
            core::Array<Observable*>& deps = m_observers[i]->m_dependencies;
            for (usize j = 0; j < deps.Size(); ++j)
                if (deps[j] == this)
                {
                    deps.RemoveAt(j);
                    break;
                }
        }
    }

    void Observable::Track(Observer* observer)
    {
        if (observer == nullptr)
            return;
        for (usize i = 0; i < observer->m_dependencies.Size(); ++i)
            if (observer->m_dependencies[i] == this)
                return;
        m_observers.PushBack(observer);
        observer->m_dependencies.PushBack(this);
    }

    void Observable::Track() { Track(CurrentObserver()); }

    bool Observable::Lists(const Observer* observer) const
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
            if (m_observers[i] == observer)
                return true;
        return false;
    }

    void Observable::Notify()
    {
        if (m_observers.IsEmpty())
            return;
        core::Array<Observer*> copy;
        copy.Reserve(m_observers.Size());
        for (usize i = 0; i < m_observers.Size(); ++i)
            copy.PushBack(m_observers[i]);
        for (usize i = 0; i < copy.Size(); ++i)
        {
            // An observer destroyed by an earlier one's reaction has left the list; so has one
            // that dropped this dependency. Neither is told.
            if (i > 0 && !Lists(copy[i]))
                continue;
            copy[i]->Invalidate();
        }
    }

    void Observable::Forget(Observer* observer)
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
            if (m_observers[i] == observer)
            {
                m_observers.RemoveAt(i);
                return;
            }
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
        m_pending.PushBack(observer);
    }

    void ObserverQueue::Forget(Observer* observer)
    {
        for (usize i = 0; i < m_pending.Size(); ++i)
            if (m_pending[i] == observer)
                m_pending[i] = nullptr;
        for (usize i = 0; i < m_processing.Size(); ++i)
            if (m_processing[i] == observer)
                m_processing[i] = nullptr;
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
            // Entries are re-read each step: an observer destroyed by an earlier one is nulled.
            for (usize i = 0; i < m_processing.Size(); ++i)
            {
                Observer* o = m_processing[i];
                if (o == nullptr)
                    continue;
                if (o->m_queue == this)
                {
                    o->Run();
                    ++ran;
                }
            }
            for (usize i = 0; i < m_processing.Size(); ++i)
                if (Observer* o = m_processing[i])
                    Unlist(o);
            m_processing.Clear();
        }
        if (roundsOut != nullptr)
            *roundsOut = rounds;
        return ran;
    }
} // namespace gui
