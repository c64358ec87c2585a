/*
 * Holds subsystems in ascending priority and drives them through start-up, the frame hooks and
 * shutdown. m_ordered decides the order of calls, m_byType answers lookups by type id, and m_owned
 * keeps the owned objects alive. Start-up, frame hooks and Resume walk forward, while Pause,
 * Shutdown and the final unregistering walk backward, so dependants with a higher priority value
 * stop before what they build on. m_started tells Add and Remove whether a subsystem has to be
 * started or stopped on the spot.
 */
#include "Core/Runtime/SubsystemRegistry.h"

namespace core
{
    // The walks index the list afresh at every step, so a subsystem added or removed from inside a
    // hook never makes a walk read freed memory (a removal may make a forward walk skip one).

    SubsystemRegistry::SubsystemRegistry(Allocator* allocator) : m_allocator(allocator) {}

    SubsystemRegistry::~SubsystemRegistry()
    {
        if (m_cleared)
            return;
        m_cleared = true;
        if (m_started)
            Shutdown();
        // All subsystems get OnUnregistered before the first one is destroyed, so a hook can still
        // reach the others.
        for (usize i = m_ordered.Size(); i > 0; --i)
        {
            if (i - 1 < m_ordered.Size())
                m_ordered[i - 1]->OnUnregistered();
        }
        m_ordered.Clear();
        // Creation order: the subsystem created first is destroyed first.
        for (Owned& owned : m_owned)
            owned.Reset();
        m_owned.Clear();
    }

    void SubsystemRegistry::InsertOrdered(Subsystem* subsystem)
    {
        m_ordered.PushBack(subsystem);
        usize position = m_ordered.Size() - 1;
        // Only a strictly greater priority is passed, so equal ones keep the order they were added
        // in. Adding 15 to 10, 20, 20 moves it to index 1; adding another 20 leaves it last.
        while (position > 0 && m_ordered[position - 1]->Priority() > m_ordered[position]->Priority())
        {
            Subsystem* previous = m_ordered[position - 1];
            m_ordered[position - 1] = m_ordered[position];
            m_ordered[position] = previous;
            --position;
        }
    }

    void SubsystemRegistry::Add(const TypeInfo* key, Subsystem* subsystem)
    {
        if (!CORE_CHECK(key != nullptr && subsystem != nullptr))
            return;
        m_byType.InsertOrAssign(key->id, subsystem);
        InsertOrdered(subsystem);
        subsystem->OnRegistered(this);
        // The walks in Start are already over, so a late subsystem catches up here, after
        // OnRegistered.
        if (m_started)
        {
            subsystem->EnsureInitialized();
            subsystem->Start();
        }
    }

    Subsystem* SubsystemRegistry::Find(u64 typeId) const
    {
        // The map gives the address of its stored pointer, or null for an unknown id, hence the
        // second step.
        Subsystem* const* found = m_byType.Find(typeId);
        return found != nullptr ? *found : nullptr;
    }

    void SubsystemRegistry::Remove(const TypeInfo* key)
    {
        if (key == nullptr)
            return;
        Subsystem* subsystem = Find(key->id);
        if (subsystem == nullptr)
            return;
        // The same order as a full teardown: stop, deinitialise, unregister. The subsystem is
        // still listed during these hooks, so Find still returns it.
        if (m_started)
            subsystem->Stop();
        subsystem->DeinitIfInitialized();
        subsystem->OnUnregistered();
        for (usize i = 0; i < m_ordered.Size(); ++i)
        {
            if (m_ordered[i] == subsystem)
            {
                m_ordered.RemoveAt(i);
                break;
            }
        }
        m_byType.Erase(key->id);
        // Done last because dropping the owning entry can destroy the object, which the steps
        // above still use. A subsystem that is not in m_owned is only unlisted.
        for (usize i = 0; i < m_owned.Size(); ++i)
        {
            if (m_owned[i].Get() == subsystem)
            {
                m_owned.RemoveAt(i);
                break;
            }
        }
    }

    void* SubsystemRegistry::FindService(u64 typeId) const
    {
        void* const* found = m_services.Find(typeId);
        return found != nullptr ? *found : nullptr;
    }

    void SubsystemRegistry::Start()
    {
        // Two separate walks, so that Start of one subsystem can rely on the others in the list
        // being initialised, even those with a higher priority value.
        for (usize i = 0; i < m_ordered.Size(); ++i)
            m_ordered[i]->EnsureInitialized();
        for (usize i = 0; i < m_ordered.Size(); ++i)
            m_ordered[i]->Start();
        m_started = true;
    }

    void SubsystemRegistry::Shutdown()
    {
        // Cleared first, so a Remove from inside a hook does not call Stop again and an Add does
        // not start a newcomer during shutdown.
        m_started = false;
        for (usize i = m_ordered.Size(); i > 0; --i)
        {
            // The index counts from the size down to 1 because an unsigned value cannot go below
            // zero. The test skips positions that vanished when a hook removed several entries.
            if (i - 1 < m_ordered.Size())
                m_ordered[i - 1]->Stop();
        }
        // Begins only after every Stop walk step is done, so a subsystem that is stopping can
        // still use ones not yet deinitialised.
        for (usize i = m_ordered.Size(); i > 0; --i)
        {
            if (i - 1 < m_ordered.Size())
                m_ordered[i - 1]->DeinitIfInitialized();
        }
    }

    void SubsystemRegistry::PreUpdate(f32 dt)
    {
        // Lower priority values come first, here and in the other frame hooks.
        for (usize i = 0; i < m_ordered.Size(); ++i)
            m_ordered[i]->PreUpdate(dt);
    }

    void SubsystemRegistry::Update(f32 dt)
    {
        for (usize i = 0; i < m_ordered.Size(); ++i)
            m_ordered[i]->Update(dt);
    }

    void SubsystemRegistry::PostUpdate(f32 dt)
    {
        for (usize i = 0; i < m_ordered.Size(); ++i)
            m_ordered[i]->PostUpdate(dt);
    }

    void SubsystemRegistry::EndFrame()
    {
        for (usize i = 0; i < m_ordered.Size(); ++i)
            m_ordered[i]->EndFrame();
    }

    void SubsystemRegistry::Pause()
    {
        // The reverse of Resume: the last to resume is the first to pause.
        for (usize i = m_ordered.Size(); i > 0; --i)
        {
            if (i - 1 < m_ordered.Size())
                m_ordered[i - 1]->Pause();
        }
    }

    void SubsystemRegistry::Resume()
    {
        for (usize i = 0; i < m_ordered.Size(); ++i)
            m_ordered[i]->Resume();
    }

    f32 SubsystemRegistry::SetTimeScale(f32 scale)
    {
        // A NaN scale would poison every scaled frame time; it is stored as 0 like a negative one.
        m_timeScale = scale > 0.0f ? scale : 0.0f;
        // Returns the stored value so the caller sees the clamping: 0.5 comes back as 0.5, and -2
        // as 0.
        return m_timeScale;
    }
} // namespace core
