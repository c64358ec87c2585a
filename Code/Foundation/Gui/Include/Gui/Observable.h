#pragma once
// Minimal reactive pieces held by nodes: an Observer that depends on Observables, an Observable
// that notifies them, and ObservableValue (a value with its Observable). Either side may go first:
// destroying one unlinks it from the other.

#include "Core/Containers/Array.h"

namespace gui
{
    class Observable;

    // Something that re-runs when an Observable it read changes.
    class Observer
    {
    public:
        Observer() = default;
        Observer(const Observer&) = delete;
        Observer& operator=(const Observer&) = delete;
        virtual ~Observer();

        // Called by Notify of an Observable it depends on.
        virtual void OnDependencyChanged() = 0;
        // Drops every dependency.
        void ClearDependencies();
        usize DependencyCount() const { return m_dependencies.Size(); }

    private:
        friend class Observable;
        core::Array<Observable*> m_dependencies;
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
        // Tells every dependent observer, in the order they started depending.
        void Notify();
        usize ObserverCount() const { return m_observers.Size(); }

    private:
        friend class Observer;
        void Forget(Observer* observer);
        core::Array<Observer*> m_observers;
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
        // Stores the value and notifies when it differs.
        void Set(const T& value)
        {
            if (m_value == value)
                return;
            m_value = value;
            m_observable.Notify();
        }
        Observable& GetObservable() { return m_observable; }

    private:
        T m_value{};
        Observable m_observable;
    };
} // namespace gui
