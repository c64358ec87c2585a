// The animation subsystem (scene tracking, finished one-shot hand-over) and the "animation" scene module.

#include "Animation/AnimationSubsystem.h"

#include "Animation/AnimationAssets.h"
#include "Animation/IkComponents.h"
#include "Animation/PropertyAnimator.h"
#include "Animation/SceneAnimation.h"
#include "Core/Log.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Scene/DebugDraw.h"
#include "Scene/Scene.h"
#include "Scene/SceneTable.h"
#include "ScriptFacades/Facades.h"

namespace animation
{
    void AnimationSubsystem::Init()
    {
        // The same registration is also reached through RegisterAnimationComponents and the scene
        // module, so it has to tolerate being run more than once.
        RegisterAnimationComponentTypes();
    }

    void AnimationSubsystem::Start()
    {
        core::SubsystemRegistry* registry = Registry();
        m_sceneSubsystem = registry != nullptr ? registry->Get<scene::SceneSubsystem>() : nullptr;
        // Without a scene subsystem no scene is tracked through these callbacks, and Update then
        // has nothing to deliver.
        if (m_sceneSubsystem == nullptr)
            return;
        m_sceneSubsystem->AddSceneListener(this, 1);
        m_sceneSubsystem->AddSceneListener(this, 2);
    }

    void AnimationSubsystem::Deinit()
    {
        core::SubsystemRegistry* registry = Registry();
        // The registry is asked again instead of using the stored pointer, so a scene subsystem
        // that has already left it is not called. The stored pointer serves only when there is no
        // registry.
        scene::SceneSubsystem* scenes = registry != nullptr ? registry->Get<scene::SceneSubsystem>() : m_sceneSubsystem;
        if (scenes != nullptr)
            scenes->RemoveSceneListener(this);
        m_sceneSubsystem = nullptr;
    }

    void AnimationSubsystem::AddListener(AnimationEventListener* listener)
    {
        if (listener == nullptr)
            return;
        // A listener is kept once however often it is added, so it hears each event once and a
        // single RemoveListener is enough. The list holds plain pointers, so a listener must be
        // removed before it is destroyed.
        for (AnimationEventListener* known : m_listeners)
        {
            if (known == listener)
                return;
        }
        m_listeners.PushBack(listener);
    }

    void AnimationSubsystem::RemoveListener(AnimationEventListener* listener)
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

    void AnimationSubsystem::AfterSceneSetup(scene::Scene* scene)
    {
        // The handle is kept beside the pointer so that Live can later tell whether the pointer
        // still names the same scene.
        if (scene != nullptr)
            m_scenes.PushBack(TrackedScene{scene->Handle(), scene});
    }

    void AnimationSubsystem::BeforeSceneDestroy(scene::Scene* scene)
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

    scene::Scene* AnimationSubsystem::Live(const TrackedScene& tracked)
    {
        // A scene that left without telling is never touched.
        return scene::SceneTable::Instance().Get(tracked.handle) == tracked.scene ? tracked.scene : nullptr;
    }

    void AnimationSubsystem::Update(f32)
    {
        // Events of all scenes go out before any debug drawing, so a missing draw service does not
        // hold them back.
        for (const TrackedScene& tracked : m_scenes)
        {
            if (scene::Scene* scene = Live(tracked))
                Deliver(scene);
        }
        m_events.Resize(0);
        // The IK components that ask for it draw into their scene's debug list (with a renderer).
        core::SubsystemRegistry* registry = Registry();
        scene::DebugDrawService* draws = registry != nullptr ? registry->FindService<scene::DebugDrawService>() : nullptr;
        if (draws == nullptr)
            return;
        for (const TrackedScene& tracked : m_scenes)
        {
            // Checked again because the listeners called in the first loop may have led to a scene
            // being destroyed.
            if (scene::Scene* scene = Live(tracked))
                DrawIkDebugOf(*scene, *draws);
        }
    }

    void DrawIkDebugOf(scene::Scene& scene, scene::DebugDrawService& draws)
    {
        scene::DebugDrawSink* sink = nullptr;
        auto draw = [&](bool wanted, const IkRuntimeState& state) {
            if (!wanted)
                return;
            // The sink is fetched when the first component wants drawing, so a scene without such
            // components never asks the service for one.
            if (sink == nullptr)
                sink = draws.For(&scene);
            if (sink != nullptr)
                DrawIkDebug(*sink, state);
        };
        if (auto* twoBone = scene.GetSystem<TwoBoneIkStorage>())
            twoBone->ForEach([&](TwoBoneIkComponent& c, scene::EntityHandle) { draw(c.debugDraw, c.ik); });
        if (auto* aim = scene.GetSystem<AimIkStorage>())
            aim->ForEach([&](AimIkComponent& c, scene::EntityHandle) { draw(c.debugDraw, c.ik); });
        if (auto* foot = scene.GetSystem<FootIkStorage>())
            foot->ForEach([&](FootIkComponent& c, scene::EntityHandle) { draw(c.debugDraw, c.ik); });
    }

    void AnimationSubsystem::Deliver(scene::Scene* scene)
    {
        // The member array is a working buffer for one scene at a time, so it must be empty before
        // the queues are taken over.
        m_events.Resize(0);
        auto take = [this](core::Array<PendingAnimationEvent>& queued) {
            for (const PendingAnimationEvent& event : queued)
                m_events.PushBack(event);
            // Queues are emptied before any listener runs. Each event is thus delivered once, and
            // one queued during a callback waits for the next Update.
            queued.Resize(0);
        };
        // Graph events are delivered before skeletal ones; within each queue the order of arrival
        // is kept.
        if (auto* graphs = scene->GetSystem<AnimationGraphStorage>())
            take(graphs->Events());
        if (auto* skeletal = scene->GetSystem<SkeletalAnimationStorage>())
            take(skeletal->Events());
        for (const PendingAnimationEvent& pending : m_events)
        {
            AnimationSceneEvent event{scene, pending.entity, pending.clip};
            for (AnimationEventListener* listener : m_listeners)
                listener->OnAnimationEvent(event);
        }
    }

    // ---- the scene module

    namespace
    {
        template <class S>
        void CreateOrReport(scene::Scene* scene, const char* what)
        {
            // A failure is logged but does not stop the setup, so the other systems are still
            // created. Code that uses these storages therefore checks GetSystem for null.
            if (scene->TryCreateSystem<S>() == nullptr)
                core::Log(core::LogLevel::Error, "Animation", "animation scene setup: could not allocate {}", what);
        }

        template <class C>
        void RegisterComponent(const char* name)
        {
            // The type is registered first, because the script facade is then given its type
            // information.
            core::RegisterType<C>(core::kRuntimeOwnerId);
            script::RegisterFacadeType(core::TypeInfoOf<C>());
            script::RegisterFacadeName(core::StringView(name));
        }

        // Drops the result so that the function fits the module's registration entry, which is
        // given a function returning nothing.
        void RegisterModule() { static_cast<void>(RegisterAnimationComponents()); }
    } // namespace

    void CreateAnimationSceneSystems(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        CreateOrReport<AnimationGraphStorage>(scene, "animation_graph");
        CreateOrReport<SkeletalAnimationStorage>(scene, "skeletal_animation");
        CreateOrReport<InstancedSkinningStorage>(scene, "instanced_skinning");
        CreateOrReport<PropertyAnimatorStorage>(scene, "property_animator");
        CreateOrReport<TwoBoneIkStorage>(scene, "two_bone_ik");
        CreateOrReport<AimIkStorage>(scene, "aim_ik");
        CreateOrReport<FootIkStorage>(scene, "foot_ik");
        CreateOrReport<BoneAttachmentStorage>(scene, "bone_attachment");
    }

    // The result is that of the scene facade alone; the component registrations before it report
    // nothing.
    bool RegisterAnimationComponents()
    {
        RegisterAnimationComponentTypes();
        RegisterComponent<SkeletalAnimationComponent>("SkeletalAnimationComponent");
        RegisterComponent<AnimationGraphComponent>("AnimationGraphComponent");
        RegisterComponent<InstancedSkinningComponent>("InstancedSkinningComponent");
        RegisterComponent<PropertyAnimatorComponent>("PropertyAnimatorComponent");
        RegisterComponent<TwoBoneIkComponent>("TwoBoneIkComponent");
        RegisterComponent<AimIkComponent>("AimIkComponent");
        RegisterComponent<FootIkComponent>("FootIkComponent");
        RegisterComponent<BoneAttachmentComponent>("BoneAttachmentComponent");
        // The scene facade last: its "animation" property goes on the script Scene.
        return RegisterSceneAnimation();
    }

    const scene::SceneModule& AnimationSceneModule()
    {
        // Static because the module keeps only a span over this array, which must live as long as
        // the module. The count 2 passed below has to match the number of entries.
        static const resource::ResourceFactoryGroup* const groups[] = {&AnimationAssetGroup(),
                                                                        &PropertyAnimationAssetGroup()};
        // Built on the first call and shared by all later ones, so the returned reference stays
        // valid for the rest of the run.
        static const scene::SceneModule module{"animation", {}, &CreateAnimationSceneSystems, &RegisterAnimationComponentTypes,
                                               &RegisterModule,
                                               core::Span<const resource::ResourceFactoryGroup* const>(groups, 2)};
        return module;
    }
} // namespace animation
