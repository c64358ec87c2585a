#pragma once
// AnimationSubsystem: the animation module's engine-wide object. It follows the scenes the scene
// subsystem creates and destroys and, once per frame after the scenes were updated, hands the
// finished one-shot clips their graph and skeletal storages queued to its listeners: scene by
// scene in creation order, graph notifications before skeletal ones; then, while a debug-draw
// service is registered, the IK components that ask for it draw their chains. The "animation"
// scene module gives every scene the component storages. Main thread only.

#include "Animation/AnimationComponents.h"
#include "Core/Containers/Array.h"
#include "Core/Runtime/Subsystem.h"
#include "Scene/DebugDraw.h"
#include "Scene/SceneModule.h"
#include "Scene/SceneSubsystem.h"

namespace animation
{
    // One finished one-shot clip as listeners receive it (the clip timeline's own events are
    // AnimationEvent); valid during the call only.
    struct AnimationSceneEvent
    {
        scene::Scene* scene = nullptr;
        scene::EntityHandle entity;
        core::Guid clip;
    };

    class AnimationEventListener
    {
    public:
        virtual ~AnimationEventListener() = default;
        virtual void OnAnimationEvent(const AnimationSceneEvent& event) = 0;
    };

    class AnimationSubsystem final : public core::Subsystem, public scene::SceneListener
    {
    public:
        AnimationSubsystem() = default;
        ~AnimationSubsystem() override = default;

        // Registers the module's types (once per process).
        void Init() override;
        // Follows scene creation and destruction through the scene subsystem, when there is one.
        void Start() override;
        void Deinit() override;
        // Hands the frame's finished one-shots to the listeners; dt is not used.
        void Update(f32 dt) override;

        // Null and listeners already there are ignored.
        void AddListener(AnimationEventListener* listener);
        // A listener that is not there is ignored.
        void RemoveListener(AnimationEventListener* listener);
        usize ListenerCount() const { return m_listeners.Size(); }
        usize SceneCount() const { return m_scenes.Size(); }

        // SceneListener.
        void AfterSceneSetup(scene::Scene* scene) override;
        void BeforeSceneDestroy(scene::Scene* scene) override;

    private:
        struct TrackedScene
        {
            scene::SceneHandle handle;
            scene::Scene* scene = nullptr;
        };

        // The tracked scene when its handle still names it, else null.
        static scene::Scene* Live(const TrackedScene& tracked);
        void Deliver(scene::Scene* scene);

        core::Array<TrackedScene> m_scenes;
        core::Array<AnimationEventListener*> m_listeners;
        // Refilled per scene and frame; keeps its block.
        core::Array<PendingAnimationEvent> m_events;
        scene::SceneSubsystem* m_sceneSubsystem = nullptr;
    };

    // Draws every IK component of the scene whose debugDraw is set into the scene's debug sink
    // (asked of the service only when one draws); the subsystem's update runs it for every
    // scene while a debug-draw service is registered.
    void DrawIkDebugOf(scene::Scene& scene, scene::DebugDrawService& draws);

    // The scene setup: the "animation_graph", "skeletal_animation", "instanced_skinning",
    // "property_animator", "two_bone_ik", "aim_ik", "foot_ik" and "bone_attachment" storages, in that order, from the
    // scene's allocator.
    void CreateAnimationSceneSystems(scene::Scene* scene);
    // The module's registration: its types, then each component type under the "Runtime" owner
    // and as a script facade type and name. True when everything was registered.
    bool RegisterAnimationComponents();
    // The module's descriptor (filled once): scene setup, type registration, the asset group.
    const scene::SceneModule& AnimationSceneModule();
} // namespace animation
