#pragma once
// Subsystem: the interface of every engine-wide service that the engine loop drives (scene
// keeper, rendering, physics, audio, input, GUI ...): a priority, registration notices, four
// per-frame hooks, pause and resume, and the Init / Start / Stop / Deinit lifecycle.

#include "Core/Base.h"

namespace core
{
    class SubsystemRegistry;

    // An engine-wide service. The base bodies do nothing, so a subsystem overrides only what it needs.
    class Subsystem
    {
    public:
        Subsystem() = default;
        // Does not call Stop or Deinit: the registry has done that before it destroys a subsystem.
        virtual ~Subsystem() = default;
        Subsystem(const Subsystem&) = delete;
        Subsystem& operator=(const Subsystem&) = delete;

        // Lower values run first in every walk; must not change while registered.
        virtual i32 Priority() const { return 0; }
        // Stores the registry; an override calls this base body too.
        virtual void OnRegistered(SubsystemRegistry* registry) { m_registry = registry; }
        // Forgets the registry; an override calls this base body too.
        virtual void OnUnregistered() { m_registry = nullptr; }
        // Start of the frame, with the unscaled frame time in seconds.
        virtual void PreUpdate(f32 dt) { static_cast<void>(dt); }
        // The frame's update, with the frame time scaled by the registry's time scale.
        virtual void Update(f32 dt) { static_cast<void>(dt); }
        // After the application's update, with the scaled frame time.
        virtual void PostUpdate(f32 dt) { static_cast<void>(dt); }
        // End of the frame, after rendering.
        virtual void EndFrame() {}
        // The application went to the background.
        virtual void Pause() {}
        // The application came back.
        virtual void Resume() {}
        virtual void Init() {}
        virtual void Start() {}
        virtual void Stop() {}
        virtual void Deinit() {}

        // The registry this subsystem is registered with, or null.
        SubsystemRegistry* Registry() const { return m_registry; }
        // True between a completed Init and the following Deinit.
        bool IsInitialized() const { return m_initialized; }
        // Init, then marks initialised; nothing when already initialised.
        void EnsureInitialized()
        {
            if (m_initialized)
                return;
            Init();
            m_initialized = true;
        }
        // Deinit, then clears the mark; nothing unless initialised.
        void DeinitIfInitialized()
        {
            if (!m_initialized)
                return;
            Deinit();
            m_initialized = false;
        }

    private:
        SubsystemRegistry* m_registry = nullptr;
        bool m_initialized = false;
    };
} // namespace core
