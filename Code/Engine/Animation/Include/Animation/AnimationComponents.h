#pragma once
// The scene side of animation: the three playing components (skeletal animation, animation graph,
// instanced skinning) with their reflected fields and run-time state, their per-scene storages and
// passes, the mesh bindings and skinning answers the renderer reads, root motion, one-shot clips,
// and the search for the animator that serves an entity. A record holds its reflected fields
// first, then the run-time fields that only its storage uses. Main thread only, except the
// skinning queries, which only read.

#include "Animation/Animator.h"
#include "Animation/AnimationGraph.h"
#include "Animation/AnimationGraphInstance.h"
#include "Animation/Skeleton.h"
#include "Core/Containers/HashMap.h"
#include "Core/Memory/Allocator.h"
#include "Resource/ResourceRef.h"
#include "Scene/Component.h"
#include "Scene/EntityRef.h"
#include "Scene/SkinningProvider.h"

namespace core
{
    class Serializer;
} // namespace core

namespace physics
{
    class CharacterMover;
} // namespace physics

namespace animation
{
    // What a clip's root motion moves.
    enum class RootMotionMode : u8
    {
        // Nothing moves.
        Ignore = 0,
        // The rootMotionTarget when it names one, else the animated entity.
        Entity = 1,
        // The physics character at or above the animated entity.
        Character = 2,
        // Nothing moves; scripts read the motion of the last update.
        Manual = 3,
    };

    // The last root motion of a record and the character it drives.
    struct RootMotionState
    {
        // The last translation, in world space.
        core::Float3 delta;
        // The last yaw, radians.
        f32 yaw = 0.0f;
        bool characterDriven = false;
        scene::EntityHandle character;
    };

    // A finished one-shot clip as a storage queues it.
    struct PendingAnimationEvent
    {
        scene::EntityHandle entity;
        core::Guid clip;
    };

    // A one-shot clip asked for by a script, started by the next playing update.
    struct OneShotRequest
    {
        resource::ResourceRef<AnimationClip> clip;
        f32 speed = 1.0f;
        f32 blendIn = 0.2f;
        f32 blendOut = 0.2f;
        // Extra repetitions; negative repeats until stopped.
        i32 loops = 0;
        bool pending = false;
        // The started one-shot still owes its finished notification.
        bool reportEnd = false;
        core::Guid startedClip;
        // The clip handed to the player, kept alive while the player may still read it (a new
        // request replaces `clip` before the next one starts).
        core::Ref<AnimationClip> startedInstance;

        // Hands a pending request whose clip is loaded to the player; a clip still loading stays pending.
        void Start(OneShotPlayer& player);
        // Queues {entity, started clip} once when the runtime reported the end of the owed one-shot.
        void ReportEnd(bool ended, scene::EntityHandle entity, core::Array<PendingAnimationEvent>& events);
    };

    struct SkeletalAnimationComponent
    {
        static constexpr u32 kDataVersion = 2;

        resource::ResourceRef<Skeleton> skeleton;
        resource::ResourceRef<AnimationClip> clip;
        core::Array<scene::EntityRef> meshEntities;
        f32 speed = 1.0f;
        f32 startTime = 0.0f;
        bool autoPlay = true;
        RootMotionMode rootMotion = RootMotionMode::Ignore;
        scene::EntityRef rootMotionTarget;

        // Run time (neither reflected nor stored).
        // What the animator reads, held for as long as it may: a reload or a script replaces the
        // instances behind the references before the next pass hands the new ones over, and with
        // autoPlay off the animator keeps playing its clip after a change.
        core::Ref<Skeleton> animatorSkeleton;
        core::Ref<AnimationClip> playingClip;
        // The clip last seen by the pass; a different one is a clip change.
        core::Ref<AnimationClip> appliedClip;
        core::UniquePtr<Animator> animator;
        RootMotionState rootMotionState;
        OneShotRequest oneShot;
        // Cross-fade seconds of the next clip change (a blended clip change from a script).
        f32 pendingBlend = 0.0f;

        // "skeleton", "clip", "speed", "startTime", "autoPlay", "meshEntities", then (from data
        // version 2) "rootMotion", "rootMotionTarget".
        void Serialize(core::Serializer& serializer);
    };

    struct AnimationGraphComponent
    {
        static constexpr u32 kDataVersion = 2;

        resource::ResourceRef<Skeleton> skeleton;
        resource::ResourceRef<AnimationGraph> graph;
        core::Array<scene::EntityRef> meshEntities;
        bool active = true;
        RootMotionMode rootMotion = RootMotionMode::Ignore;
        scene::EntityRef rootMotionTarget;

        // Run time (neither reflected nor stored).
        RootMotionState rootMotionState;
        OneShotRequest oneShot;
        // The graph runtime and the two resources it was made for (held, so it never outlives them).
        core::UniquePtr<AnimationGraphInstance> instance;
        core::Ref<Skeleton> instanceSkeleton;
        core::Ref<AnimationGraph> instanceGraph;

        // "skeleton", "graph", "active", "meshEntities", then (from data version 2) "rootMotion",
        // "rootMotionTarget".
        void Serialize(core::Serializer& serializer);
    };

    struct InstancedSkinningComponent
    {
        static constexpr u32 kDataVersion = 0;

        resource::ResourceRef<Skeleton> skeleton;
        core::Array<resource::ResourceRef<AnimationClip>> clips;
        // Phases sampled per clip.
        u32 poseCount = 32;
        f32 speed = 1.0f;
        // The instanced meshes it animates; none: its own.
        core::Array<scene::EntityRef> targets;

        // Run time (neither reflected nor stored).
        // Skin matrices of every phase of every clip, clip-major; the previous pass's palette.
        core::Array<core::Float4x4> palette;
        core::Array<core::Float4x4> previousPalette;
        core::Array<core::Transform> localPose;
        core::Array<f32> clipTimes;
        u32 boneCount = 0;
        // The shape of the palette as last sampled: clips and phases per clip.
        u32 clipCount = 0;
        u32 posesPerClip = 0;
        // The over-the-limit warning was given for the current shape.
        bool warnedOverLimit = false;

        // "skeleton", "clips", "poseCount", "speed", "targets".
        void Serialize(core::Serializer& serializer);
    };

    // A mesh entity bound to the entity whose animator skins it.
    struct MeshBinding
    {
        scene::EntityHandle mesh;
        scene::EntityHandle animated;
    };

    // Keyed by the mesh entity's index; rebuilt by every pass of its storage.
    using MeshBindingMap = core::HashMap<u32, MeshBinding>;

    // Palettes above this many matrices are not sampled.
    constexpr u64 kMaxPaletteMatrices = u64(1) << 20;

    // "skeletal_animation": plays one clip per record on an animator, skins the bound meshes.
    class SkeletalAnimationStorage final : public scene::ComponentStorage<SkeletalAnimationComponent>,
                                           public scene::SkinningProvider
    {
    public:
        SkeletalAnimationStorage();
        bool IsSaved() override { return true; }
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        // Phase 4: the skeletal pass. Phase 6: skin matrices of poses changed after the pass.
        void Update(u8 phase, f32 dt) override;
        scene::SkinningProvider* QueryPoseSource() override { return this; }
        // Reads only: the passes leave every bound animator's matrices current.
        bool GetSkinPose(scene::EntityHandle entity, scene::SkinPose& out) const override;
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        void CollectResources(core::Array<core::Guid>& ids) override;
        // Releases the character the removed record drove.
        void OnComponentRemoved(void* component, scene::EntityHandle entity) override;

        scene::Scene* OwnerScene() const { return m_scene; }
        core::Array<PendingAnimationEvent>& Events() { return m_events; }
        const MeshBindingMap& Bindings() const { return m_bindings; }

    private:
        void UpdateRecord(SkeletalAnimationComponent& record, scene::EntityHandle entity, f32 dt,
                          scene::ComponentStorage<void>* meshes);

        scene::Scene* m_scene = nullptr;
        core::Array<PendingAnimationEvent> m_events;
        MeshBindingMap m_bindings;
    };

    // "animation_graph": the graph records, their queue of finished one-shots and mesh bindings.
    // Not play-only: while the scene does not play, instances pose without advancing.
    class AnimationGraphStorage final : public scene::ComponentStorage<AnimationGraphComponent>,
                                        public scene::SkinningProvider
    {
    public:
        AnimationGraphStorage();
        bool IsSaved() override { return true; }
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        i32 Order() override { return -1; }
        // Phase 4: the graph pass.
        void Update(u8 phase, f32 dt) override;
        scene::SkinningProvider* QueryPoseSource() override { return this; }
        bool GetSkinPose(scene::EntityHandle entity, scene::SkinPose& out) const override;
        const MeshBindingMap& Bindings() const { return m_bindings; }
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        void CollectResources(core::Array<core::Guid>& ids) override;
        void OnComponentRemoved(void* component, scene::EntityHandle entity) override;

        scene::Scene* OwnerScene() const { return m_scene; }
        core::Array<PendingAnimationEvent>& Events() { return m_events; }

    private:
        void UpdateRecord(AnimationGraphComponent& record, scene::EntityHandle entity, f32 dt,
                          scene::ComponentStorage<void>* meshes);

        scene::Scene* m_scene = nullptr;
        core::Array<PendingAnimationEvent> m_events;
        MeshBindingMap m_bindings;
    };

    // "instanced_skinning": samples a shared pool of poses per record and answers the palette for
    // the instanced meshes its records feed.
    class InstancedSkinningStorage final : public scene::ComponentStorage<InstancedSkinningComponent>,
                                           public scene::SkinningProvider
    {
    public:
        InstancedSkinningStorage();
        bool IsSaved() override { return true; }
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        bool PlayOnly() override { return true; }
        void Update(u8 phase, f32 dt) override;
        scene::SkinningProvider* QueryPoseSource() override { return this; }
        // The current buffers of the record that last fed the entity; false for an entity no live
        // record feeds (removed record, dropped target, nothing sampled yet).
        bool GetPalette(scene::EntityHandle entity, scene::PaletteView& out) const override;
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        void CollectResources(core::Array<core::Guid>& ids) override;

    private:
        void UpdateRecord(InstancedSkinningComponent& record, scene::EntityHandle entity, f32 dt);
        void BindTargets(const InstancedSkinningComponent& record, scene::EntityHandle entity,
                         scene::ComponentStorage<void>* instancedMeshes);

        scene::Scene* m_scene = nullptr;
        // Target entity index -> {target, feeding entity}.
        MeshBindingMap m_bindings;
    };

    // ---- mesh bindings, root motion, one-shots

    // Binds the record's meshEntities that have a mesh (or, with none listed, the animated entity
    // when it has one) to the animated entity.
    void RefreshMeshBindings(MeshBindingMap& map, scene::Scene& scene, scene::ComponentStorage<void>& meshes,
                             core::Span<const scene::EntityRef> meshEntities, scene::EntityHandle animated);
    // The first character interface among the scene's systems, or null.
    physics::CharacterMover* FindCharacterMover(scene::Scene& scene);
    // Sends a zero velocity to the character the state drives (when alive), then clears the state.
    void ReleaseCharacterMotion(scene::Scene& scene, RootMotionState& state);
    // Applies one update's root motion as the mode says; the state keeps the world delta and yaw.
    void ApplyRootMotion(scene::Scene& scene, scene::EntityHandle animated, core::Span<const scene::EntityRef> meshEntities,
                         const scene::EntityRef& target, RootMotionMode mode, RootMotionState& state,
                         const RootMotionDelta& delta, f32 dt);
    // Turns the entity by yaw about the world axis up (exactly 0: nothing).
    void ApplyRootMotionYaw(scene::Scene& scene, scene::EntityHandle entity, f32 yaw, core::Float3 up);

    // Script-facing operations on an entity's records (graph record first where both apply). Each
    // does nothing, or answers false or 0, without the record.
    // The clip of the skeletal record becomes the id (resolved through resources when given); the
    // next playing update hands it over as a clip change once it is loaded.
    void SetSkeletalClip(scene::Scene& scene, scene::EntityHandle entity, const core::Guid& clip,
                         resource::ResourceManager* resources);
    // The same, the clip change cross-fading over blendSeconds (0 for a blend that is not above 0).
    void SetSkeletalClipBlended(scene::Scene& scene, scene::EntityHandle entity, const core::Guid& clip, f32 blendSeconds,
                                resource::ResourceManager* resources);
    // Asks for a one-shot clip; nothing for a nil id or without resources.
    void PlayOneShot(scene::Scene& scene, scene::EntityHandle entity, const core::Guid& clip, const OneShotParams& params,
                     resource::ResourceManager* resources);
    // Drops a pending request and stops the playing one-shot (fading over blendOut when above 0).
    void StopOneShot(scene::Scene& scene, scene::EntityHandle entity, f32 blendOut);
    bool IsPlayingOneShot(scene::Scene& scene, scene::EntityHandle entity);
    // Plays the skeletal record's clip as resolved now (possibly none) from time 0; false without
    // a record or before its animator exists.
    bool PlayClipOf(scene::Scene& scene, scene::EntityHandle entity);
    // The entity's skeletal animator, or null.
    Animator* FindSkeletalAnimator(scene::Scene& scene, scene::EntityHandle entity);
    // The root motion of the last playing update; zero without a record.
    RootMotionState RootMotionOf(scene::Scene& scene, scene::EntityHandle entity);

    // ---- the animator serving an entity

    // What the per-entity probe found.
    struct AnimatorLookup
    {
        scene::EntityHandle animatorEntity;
        // The animator's pose modifiers; null while it has no runtime.
        PoseModifierList* modifiers = nullptr;
        // The animator's loaded skeleton; null while none.
        Skeleton* skeleton = nullptr;
        // Places the skeleton: the first live meshEntities entry, else the animator entity.
        scene::EntityHandle modelEntity;
    };

    using AnimatorProbe = bool (*)(scene::Scene& scene, scene::EntityHandle entity, AnimatorLookup& out);

    // The graph record at the entity, else its skeletal record; false when it has neither.
    bool FindAnimatorAt(scene::Scene& scene, scene::EntityHandle entity, AnimatorLookup& out);
    // The probe at the entity and up to 1024 ancestors (1 at the first hit), else a preorder walk
    // below it of at most 65536 entities: 1 for exactly one hit, 2 at the second, else 0.
    i32 FindAnimatorAround(scene::Scene& scene, scene::EntityHandle entity, AnimatorProbe probe, AnimatorLookup& out);

    // ---- graph parameters: by name on the entity's graph instance; nothing without one.

    void SetGraphFloat(scene::Scene& scene, scene::EntityHandle entity, core::StringView name, f32 value);
    void SetGraphInt(scene::Scene& scene, scene::EntityHandle entity, core::StringView name, i32 value);
    void SetGraphBool(scene::Scene& scene, scene::EntityHandle entity, core::StringView name, bool value);
    void SetGraphTrigger(scene::Scene& scene, scene::EntityHandle entity, core::StringView name);

    // Registers RootMotionMode and the three component types (once per process, thread-safe).
    void RegisterAnimationComponentTypes();
} // namespace animation
