// The physics subsystem: scene tracking, the per-frame interpolation and debug drawing, and the
// contact listener list.

#include "Physics/PhysicsSubsystem.h"

#include "Core/Profiler/Profiler.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Physics/PhysicsModule.h"
#include "Scene/DebugDraw.h"
#include "Scene/Scene.h"

namespace physics
{
    // The result is null without a registry, so callers test it before use.
    scene::SceneSubsystem* PhysicsSubsystem::SceneSubsystemOf() const
    {
        return Registry() != nullptr ? Registry()->Get<scene::SceneSubsystem>() : nullptr;
    }

    void PhysicsSubsystem::Init()
    {
        RegisterPhysicsTypes();
    }

    void PhysicsSubsystem::Start()
    {
        if (scene::SceneSubsystem* scenes = SceneSubsystemOf())
        {
            scenes->AddSceneListener(this, 1);
            scenes->AddSceneListener(this, 2);
        }
    }

    // Scene callbacks are stopped first, then each tracked system lets go of the listener list,
    // and only then are the entries cleared, since they are what leads to those systems.
    void PhysicsSubsystem::Deinit()
    {
        if (scene::SceneSubsystem* scenes = SceneSubsystemOf())
            scenes->RemoveSceneListener(this);
        // The scenes may outlive this subsystem: their systems must not keep the list.
        for (const TrackedPhysicsScene& tracked : m_scenes)
            tracked.system->SetListeners(nullptr);
        m_scenes.Clear();
    }

    void PhysicsSubsystem::AfterSceneSetup(scene::Scene* scene)
    {
        PhysicsSceneSystem* system = PhysicsSystemOf(scene);
        // A scene made without the physics module has nothing to track.
        if (system == nullptr)
            return;
        // The system gets the address of the shared list, not a list of its own, so AddListener
        // and RemoveListener need not visit the tracked scenes.
        system->SetListeners(&m_listeners);
        m_scenes.PushBack(TrackedPhysicsScene{scene, system});
    }

    // Update and Deinit follow the stored pointers, so the entry has to go before the scene does.
    // A scene that was not tracked is ignored.
    void PhysicsSubsystem::BeforeSceneDestroy(scene::Scene* scene)
    {
        for (usize i = 0; i < m_scenes.Size(); ++i)
        {
            if (m_scenes[i].scene == scene)
            {
                m_scenes.RemoveAt(i);
                return;
            }
        }
    }

    // Null and already present listeners are ignored. A listener added twice is therefore stored
    // once, and one RemoveListener call takes it out.
    void PhysicsSubsystem::AddListener(PhysicsEventListener* listener)
    {
        if (listener == nullptr)
            return;
        for (PhysicsEventListener* present : m_listeners)
        {
            if (present == listener)
                return;
        }
        m_listeners.PushBack(listener);
    }

    // The list holds plain pointers and deletes nothing, so a listener must be removed before it
    // is destroyed. An unknown one is ignored.
    void PhysicsSubsystem::RemoveListener(PhysicsEventListener* listener)
    {
        for (usize i = 0; i < m_listeners.Size(); ++i)
        {
            if (m_listeners[i] == listener)
            {
                m_listeners.RemoveAt(i);
                return;
            }
        }
    }

    // The frame time is unused; the blend factor comes from each scene's FixedAlpha.
    void PhysicsSubsystem::Update(f32)
    {
        if (Registry() == nullptr)
            return;
        scene::DebugDrawService* draws = Registry()->FindService<scene::DebugDrawService>();
        core::ProfileScope scope("Physics.Interpolate");
        for (usize i = 0; i < m_scenes.Size(); ++i)
        {
            const TrackedPhysicsScene tracked = m_scenes[i];
            // Interpolation runs for each tracked scene, even with no draw service, and before
            // DrawDebug so that drawing comes after this frame's update.
            tracked.system->Interpolate(tracked.scene->FixedAlpha());
            if (draws != nullptr && tracked.system->SceneSettings().debugDraw)
            {
                // The sink is looked up per scene and may be null, in which case that scene draws
                // nothing.
                if (scene::DebugDrawSink* sink = draws->For(tracked.scene))
                    tracked.system->DrawDebug(*sink);
            }
        }
    }
} // namespace physics
