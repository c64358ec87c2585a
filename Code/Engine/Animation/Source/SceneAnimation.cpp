// The scene animation facade: its natives over the component operations, its method records and
// the script Scene's "animation" property.

#include "Animation/SceneAnimation.h"

#include "Animation/AnimationAssets.h"
#include "Animation/AnimationComponents.h"
#include "Animation/IkComponents.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/ServiceContext.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptRunServices.h"

namespace animation
{
    namespace
    {
        constexpr const char* kNamespace = "rtti::engine::animation";
        // Blend time in seconds for the calls that name none.
        constexpr f32 kDefaultBlend = 0.2f;

        // The run's resource manager when the script runtime offers one, else the process's.
        resource::ResourceManager* Resources()
        {
            if (script::ScriptRunServices* services = core::QueryService<script::ScriptRunServices>())
            {
                if (services->resourceHook)
                {
                    if (resource::ResourceManager* resources = services->resourceHook())
                        return resources;
                }
            }
            return core::QueryService<resource::ResourceManager>();
        }

        // Resolves the handle on each call and keeps no pointer, since the scene may be gone by
        // the next one. Null covers both a dead scene and an entity without a skeletal animator.
        Animator* AnimatorOf(scene::SceneHandle handle, scene::Entity entity)
        {
            scene::Scene* scene = handle.Resolve();
            return scene != nullptr ? FindSkeletalAnimator(*scene, entity.entity) : nullptr;
        }

        // Getter behind the script Scene's "animation" property. The facade carries only the
        // handle, so making a new one per access is cheap and two of them for one scene behave
        // alike.
        SceneAnimation AnimationOf(const script::Scene& scene) { return SceneAnimation{scene.handle}; }

        // The strings are the names scripts call, so changing one breaks scripts that use it. The
        // names after the first are the arguments, in the order of the native's parameters.
        void DescribeSceneAnimation(core::TypeBuilder<SceneAnimation>& type)
        {
            using A = SceneAnimation;
            type.TypeAttribute("displayName", "Scene Animation")
                .TypeAttribute("category", "Animation")
                .TypeAttribute("description", "Plays clips, drives animation graphs and steers inverse kinematics "
                                              "for the entities of one scene.")
                .Constructor<>()
                .Method<&A::Play>("play", "entity")
                .Method<&A::Stop>("stop", "entity")
                .Method<&A::Pause>("pause", "entity")
                .Method<&A::Resume>("resume", "entity")
                .Method<&A::IsPlaying>("isPlaying", "entity")
                .Method<&A::Time>("time", "entity")
                .Method<&A::SetTime>("setTime", "entity", "seconds")
                // Overloads by count: each record accepts only its own number of arguments.
                .Method<&A::SetClip>("setClip", "entity", "resourceId")
                .Method<&A::SetClipBlended>("setClip", "entity", "resourceId", "blendSeconds")
                .Method<&A::ClipLength>("clipLength", "clip")
                .Method<&A::PlayOneShot>("playOneShot", "entity", "clip")
                .Method<&A::PlayOneShotWith>("playOneShot", "entity", "clip", "speed", "blendIn", "blendOut",
                                             "loops")
                .Method<&A::StopOneShot>("stopOneShot", "entity")
                .Method<&A::StopOneShotOver>("stopOneShot", "entity", "blendOut")
                .Method<&A::IsPlayingOneShot>("isPlayingOneShot", "entity")
                .Method<&A::SetFloat>("setFloat", "entity", "name", "value")
                .Method<&A::SetInt>("setInt", "entity", "name", "value")
                .Method<&A::SetBool>("setBool", "entity", "name", "value")
                .Method<&A::SetTrigger>("setTrigger", "entity", "name")
                .Method<&A::SetIkTarget>("setIkTarget", "entity", "worldPosition")
                .Method<&A::IkReached>("ikReached", "entity")
                .Method<&A::IkError>("ikError", "entity")
                .Method<&A::RootMotionTranslation>("rootMotionTranslation", "entity")
                .Method<&A::RootMotionYaw>("rootMotionYaw", "entity");
        }
    } // namespace

    // Goes through the scene instead of AnimatorOf, unlike Stop, Pause and Resume. The result is
    // dropped, so a script gets no word of a failure.
    void SceneAnimation::Play(scene::Entity entity) const
    {
        // The member named scene does not get in the way of scene::Scene, because a name before ::
        // is looked up among namespaces and types only.
        if (scene::Scene* live = scene.Resolve())
            static_cast<void>(PlayClipOf(*live, entity.entity));
    }

    // Does nothing when the scene is gone or the entity has no animator, so scripts need not check
    // first. The other controls below follow the same rule.
    void SceneAnimation::Stop(scene::Entity entity) const
    {
        if (Animator* animator = AnimatorOf(scene, entity))
            animator->Stop();
    }

    void SceneAnimation::Pause(scene::Entity entity) const
    {
        if (Animator* animator = AnimatorOf(scene, entity))
            animator->Pause();
    }

    void SceneAnimation::Resume(scene::Entity entity) const
    {
        if (Animator* animator = AnimatorOf(scene, entity))
            animator->Resume();
    }

    // True only in the Playing state; any other state, or having no animator, gives false.
    bool SceneAnimation::IsPlaying(scene::Entity entity) const
    {
        Animator* animator = AnimatorOf(scene, entity);
        return animator != nullptr && animator->State() == AnimatorState::Playing;
    }

    // Zero is also the answer without an animator, so it does not prove that a clip is at its
    // start.
    f32 SceneAnimation::Time(scene::Entity entity) const
    {
        Animator* animator = AnimatorOf(scene, entity);
        return animator != nullptr ? animator->Time() : 0.0f;
    }

    void SceneAnimation::SetTime(scene::Entity entity, f32 seconds) const
    {
        if (Animator* animator = AnimatorOf(scene, entity))
            animator->SetTime(seconds);
    }

    // Passes on the manager from Resources, so a clip set by a script is looked up in its run's
    // manager when there is one.
    void SceneAnimation::SetClip(scene::Entity entity, core::Guid resourceId) const
    {
        if (scene::Scene* live = scene.Resolve())
            SetSkeletalClip(*live, entity.entity, resourceId, Resources());
    }

    void SceneAnimation::SetClipBlended(scene::Entity entity, core::Guid resourceId, f32 blendSeconds) const
    {
        if (scene::Scene* live = scene.Resolve())
            SetSkeletalClipBlended(*live, entity.entity, resourceId, blendSeconds, Resources());
    }

    // Needs no entity or scene, only a clip id. Zero stands for a nil id, no resource manager or a
    // clip that did not resolve, so scripts should not divide by the result unchecked.
    f32 SceneAnimation::ClipLength(core::Guid clip) const
    {
        resource::ResourceManager* resources = Resources();
        if (resources == nullptr || clip.IsNil())
            return 0.0f;
        AnimationClip* loaded = ResolveClipRef(*resources, clip);
        return loaded != nullptr ? loaded->duration : 0.0f;
    }

    // The short form: normal speed, 0.2 seconds of blending in and out, and a loop count of 0. It
    // forwards to the long form so that both take the same path.
    void SceneAnimation::PlayOneShot(scene::Entity entity, core::Guid resourceId) const
    {
        PlayOneShotWith(entity, resourceId, 1.0f, kDefaultBlend, kDefaultBlend, 0);
    }

    void SceneAnimation::PlayOneShotWith(scene::Entity entity, core::Guid resourceId, f32 speed, f32 blendIn, f32 blendOut,
                                         i32 loops) const
    {
        scene::Scene* live = scene.Resolve();
        if (live == nullptr)
            return;
        OneShotParams params;
        params.speed = speed;
        params.blendIn = blendIn;
        params.blendOut = blendOut;
        params.loops = loops;
        // The namespace is spelled out because inside the class the plain name finds the member
        // function and hides the free one. StopOneShot and IsPlayingOneShot below need it for the
        // same reason.
        animation::PlayOneShot(*live, entity.entity, resourceId, params, Resources());
    }

    void SceneAnimation::StopOneShot(scene::Entity entity) const { StopOneShotOver(entity, kDefaultBlend); }

    void SceneAnimation::StopOneShotOver(scene::Entity entity, f32 blendOut) const
    {
        if (scene::Scene* live = scene.Resolve())
            animation::StopOneShot(*live, entity.entity, blendOut);
    }

    bool SceneAnimation::IsPlayingOneShot(scene::Entity entity) const
    {
        scene::Scene* live = scene.Resolve();
        // The null test must come first: && skips the call when the scene is gone.
        return live != nullptr && animation::IsPlayingOneShot(*live, entity.entity);
    }

    // The graph parameter setters differ only in the value type. Each takes the name by value and
    // passes a view of it, which stays valid for the length of the call.
    void SceneAnimation::SetFloat(scene::Entity entity, core::WideString name, f32 value) const
    {
        if (scene::Scene* live = scene.Resolve())
            SetGraphFloat(*live, entity.entity, name.View(), value);
    }

    void SceneAnimation::SetInt(scene::Entity entity, core::WideString name, i32 value) const
    {
        if (scene::Scene* live = scene.Resolve())
            SetGraphInt(*live, entity.entity, name.View(), value);
    }

    void SceneAnimation::SetBool(scene::Entity entity, core::WideString name, bool value) const
    {
        if (scene::Scene* live = scene.Resolve())
            SetGraphBool(*live, entity.entity, name.View(), value);
    }

    void SceneAnimation::SetTrigger(scene::Entity entity, core::WideString name) const
    {
        if (scene::Scene* live = scene.Resolve())
            SetGraphTrigger(*live, entity.entity, name.View());
    }

    // Sets the world position for every inverse kinematics state of the entity; they cannot be
    // aimed separately from here. No method of this facade clears the flag, so the target outlasts
    // the call.
    void SceneAnimation::SetIkTarget(scene::Entity entity, core::Float3 worldPosition) const
    {
        scene::Scene* live = scene.Resolve();
        if (live == nullptr)
            return;
        // The pointers are not initialised. Only the first count entries may be read, which is why
        // each loop over them ends at count.
        IkRuntimeState* states[3];
        const u32 count = IkStatesOf(*live, entity.entity, states);
        for (u32 i = 0; i < count; ++i)
        {
            states[i]->hasScriptTarget = true;
            states[i]->scriptTarget = worldPosition;
        }
    }

    // True only when every state of the entity has reached its target. With two active states of
    // which one has arrived, the answer is false.
    bool SceneAnimation::IkReached(scene::Entity entity) const
    {
        scene::Scene* live = scene.Resolve();
        if (live == nullptr)
            return false;
        IkRuntimeState* states[3];
        const u32 count = IkStatesOf(*live, entity.entity, states);
        for (u32 i = 0; i < count; ++i)
        {
            const IkPoseModifier* modifier = states[i]->modifier.Get();
            // The order matters: the modifier is tested for null before it is read, and ran is
            // tested before the result, which means nothing until the modifier has run.
            if (states[i]->status != IkStatus::Active || modifier == nullptr || !modifier->ran || modifier->result.reached == 0)
                return false;
        }
        // Without any states the loop finds no failure, so this keeps "nothing to reach" from
        // being reported as reached.
        return count > 0;
    }

    // Gives the largest error among the entity's states: 0.02 and 0.1 give 0.1. Zero is also
    // returned when nothing has run yet, so IkReached is the one to ask about success.
    f32 SceneAnimation::IkError(scene::Entity entity) const
    {
        scene::Scene* live = scene.Resolve();
        if (live == nullptr)
            return 0.0f;
        IkRuntimeState* states[3];
        const u32 count = IkStatesOf(*live, entity.entity, states);
        f32 error = 0.0f;
        for (u32 i = 0; i < count; ++i)
        {
            // Whatever the status: a result stored before the component went off still counts.
            const IkPoseModifier* modifier = states[i]->modifier.Get();
            if (modifier != nullptr && modifier->ran && modifier->result.error > error)
                error = modifier->result.error;
        }
        return error;
    }

    // A dead scene gives a zero vector, so a script may add the result to a position without
    // checking.
    core::Float3 SceneAnimation::RootMotionTranslation(scene::Entity entity) const
    {
        scene::Scene* live = scene.Resolve();
        return live != nullptr ? RootMotionOf(*live, entity.entity).delta : core::Float3{};
    }

    f32 SceneAnimation::RootMotionYaw(scene::Entity entity) const
    {
        scene::Scene* live = scene.Resolve();
        return live != nullptr ? RootMotionOf(*live, entity.entity).yaw : 0.0f;
    }

    // Describes the facade, registers it and then adds the "animation" property to the script
    // Scene. The first part runs once; the last runs on every call, and its result is what the
    // caller gets.
    bool RegisterSceneAnimation()
    {
        static const bool described = [] {
            // The component types are registered first, since the facade's natives work on those
            // components.
            RegisterAnimationComponentTypes();
            const core::TypeInfo* facade =
                core::DescribeValueType<SceneAnimation>(kNamespace, "SceneAnimation", &DescribeSceneAnimation);
            // Describing only builds the record. It must also enter the type registry and the
            // script facade list, and the same pointer is used for both. The const is cast away
            // because Register takes a mutable record.
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(facade), core::kRuntimeOwnerId);
            script::RegisterFacadeType(facade);
            script::RegisterFacadeName("SceneAnimation");
            return true;
        }();
        static_cast<void>(described);
        return script::ExtendScene<&AnimationOf>("animation");
    }
} // namespace animation
