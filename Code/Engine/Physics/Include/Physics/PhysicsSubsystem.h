#pragma once
// PhysicsSubsystem: the engine-wide service of physics (priority -600). It tracks every live scene
// with its physics scene system through the scene subsystem's lifecycle, blends each scene's body
// and character poses into the entities once per frame, debug-draws the scenes that ask for it
// (through the registry's scene::DebugDrawService, when one is offered) and owns the list of
// contact listeners every scene delivers to. It simulates nothing itself. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Runtime/Subsystem.h"
#include "Physics/PhysicsSceneSystem.h"
#include "Scene/SceneSubsystem.h"

namespace physics
{
    // One live scene and its physics scene system.
    struct TrackedPhysicsScene
    {
        scene::Scene* scene = nullptr;
        PhysicsSceneSystem* system = nullptr;
    };

    class PhysicsSubsystem final : public core::Subsystem, public scene::SceneListener
    {
    public:
        PhysicsSubsystem() = default;
        ~PhysicsSubsystem() override = default;

        i32 Priority() const override { return -600; }
        // Interpolation and debug drawing of every tracked scene, in creation order.
        void Update(f32 dt) override;
        // Makes sure the physics reflection types are registered.
        void Init() override;
        // Listens to scene creation and destruction when the registry has a scene subsystem.
        void Start() override;
        // Stops listening and hands every tracked scene system a null listener list, so that a
        // scene outliving the subsystem delivers nothing.
        void Deinit() override;

        // SceneListener.
        void AfterSceneSetup(scene::Scene* scene) override;
        void BeforeSceneDestroy(scene::Scene* scene) override;

        // Null and listeners already present are ignored.
        void AddListener(PhysicsEventListener* listener);
        // Removes the first entry equal to the listener; nothing when absent.
        void RemoveListener(PhysicsEventListener* listener);

        core::Span<const TrackedPhysicsScene> Scenes() const { return m_scenes.AsSpan(); }
        core::Span<PhysicsEventListener* const> Listeners() const { return m_listeners.AsSpan(); }

    private:
        scene::SceneSubsystem* SceneSubsystemOf() const;

        core::Array<TrackedPhysicsScene> m_scenes;
        core::Array<PhysicsEventListener*> m_listeners;
    };
} // namespace physics
