#pragma once
// The scene side of inverse kinematics and bone attachment. An IK component sits on any entity
// and acts on the animator (graph or skeletal animation) found at, above or exactly once below it:
// once a frame its storage binds it, fades its weight, brings its target into the animator's
// model space and registers its pose modifier, which the animator then runs on its fresh pose. A
// bone attachment makes its entity follow one bone of that animator. Main thread only.

#include "Animation/AnimationComponents.h"
#include "Animation/InverseKinematics.h"
#include "Core/Text/Format.h"
#include "Core/Text/String.h"
#include "Scene/DebugDraw.h"
#include "Scene/Component.h"
#include "Scene/EntityRef.h"

namespace core
{
    class Serializer;
} // namespace core

namespace animation
{
    struct TwoBoneIkComponent
    {
        static constexpr u32 kDataVersion = 0;

        // The chain's first bone (a thigh, an upper arm), the joint that bends and the bone that
        // reaches the target.
        core::WideString startBone;
        core::WideString midBone;
        core::WideString endBone;
        // The entity to reach; empty: the point a script sets, else this entity.
        scene::EntityRef target;
        bool matchRotation = false;
        // Optional: the joint bends toward this entity.
        scene::EntityRef pole;
        // The joint's axis in the first bone's space; zero: none given.
        core::Float3 hingeAxis;
        f32 weight = 1.0f;
        f32 fadeSeconds = 0.2f;
        bool active = true;
        // Lower runs first, across the animator's IK components.
        i32 order = 0;
        bool debugDraw = false;

        // Run time (neither reflected nor stored).
        IkRuntimeState ik;

        // One key per property, in the order above.
        void Serialize(core::Serializer& serializer);
    };

    // The storage of an IK component: runs before the animators (order -2), only while the scene
    // plays. Instantiated for the three IK components only.
    template <class C>
    class IkStorage : public scene::ComponentStorage<C>
    {
    public:
        bool IsSaved() override { return true; }
        bool PlayOnly() override { return true; }
        i32 Order() override { return -2; }
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        // Phase 4: binds, fades and prepares every component.
        void Update(u8 phase, f32 dt) override;
        // Takes the record's modifier out of its animator's list before it goes.
        void OnComponentRemoved(void* component, scene::EntityHandle entity) override;

    protected:
        explicit IkStorage(core::StringView name);

    private:
        scene::Scene* m_scene = nullptr;
    };

    // "two_bone_ik".
    class TwoBoneIkStorage final : public IkStorage<TwoBoneIkComponent>
    {
    public:
        TwoBoneIkStorage();
    };

    // One component's frame: binding, fade, target, registration.
    void UpdateTwoBoneIk(scene::Scene& scene, TwoBoneIkComponent& component, scene::EntityHandle entity, f32 dt);
    // Whether the chain's bones form a chain in the skeleton; fills the modifier on success, else
    // writes the reason.
    IkStatus ValidateTwoBoneChain(const TwoBoneIkComponent& component, const Skeleton& skeleton, IkPoseModifier& modifier,
                                  core::FormatBuffer& message);

    // What an aim does with a target past its limits.
    enum class AimBeyondLimits : u8
    {
        // Aims as far as the limits go, toward the target's side.
        Hold = 0,
        // Eases off until the target comes back within.
        Release = 1,
    };

    // One bone of an aim chain.
    struct AimIkBone
    {
        core::WideString bone;
        // This bone's part of the turn still to go (the last: 1).
        f32 share = 1.0f;
    };

    struct AimIkComponent
    {
        // Version 0 stored one "maxAngle" for both limits.
        static constexpr u32 kDataVersion = 1;

        // Root first; the last bone aims.
        core::Array<AimIkBone> bones;
        // The entity to aim at; empty: the point a script sets, else this entity.
        scene::EntityRef target;
        // Optional: the up axis leans toward this entity (else the animated up).
        scene::EntityRef up;
        core::Float3 aimAxis{0.0f, 0.0f, 1.0f};
        core::Float3 upAxis{0.0f, 1.0f, 0.0f};
        // Degrees to either side of, and above or below, the animated direction.
        f32 maxTurn = 60.0f;
        f32 maxTilt = 45.0f;
        AimBeyondLimits beyondLimits = AimBeyondLimits::Hold;
        f32 weight = 1.0f;
        f32 fadeSeconds = 0.2f;
        bool active = true;
        i32 order = 0;
        bool debugDraw = false;

        // Run time (neither reflected nor stored).
        IkRuntimeState ik;

        // One key per property; a version-0 document gives "maxAngle" to both limits instead.
        void Serialize(core::Serializer& serializer);
    };

    // "aim_ik".
    class AimIkStorage final : public IkStorage<AimIkComponent>
    {
    public:
        AimIkStorage();
    };

    void UpdateAimIk(scene::Scene& scene, AimIkComponent& component, scene::EntityHandle entity, f32 dt);
    // 1 to 16 bones, each below the one before; fills the modifier on success.
    IkStatus ValidateAimChain(const AimIkComponent& component, const Skeleton& skeleton, IkPoseModifier& modifier,
                              core::FormatBuffer& message);

    // One leg of a foot IK.
    struct FootIkLegBones
    {
        core::WideString startBone;
        core::WideString midBone;
        core::WideString endBone;
        // The knee's axis in the thigh's space, for a straight leg with a straight bind pose.
        core::Float3 hingeAxis;
    };

    struct FootIkComponent
    {
        static constexpr u32 kDataVersion = 0;

        // Up to four legs, each thigh, shin, foot.
        core::Array<FootIkLegBones> legs;
        // Lowers so the lower foot can reach (empty: it stays).
        core::WideString pelvisBone;
        // The ground probe starts this far above the foot and looks this far below it.
        f32 rayUp = 0.5f;
        f32 rayDown = 0.75f;
        // The collision groups that count as ground.
        u32 groupMask = 0xFFFFFFFFu;
        f32 pelvisDropMax = 0.3f;
        // Degrees a foot turns to its ground's slope.
        f32 maxTilt = 30.0f;
        f32 liftHeight = 0.15f;
        // The animation's ground along up.
        f32 groundHeight = 0.0f;
        f32 raiseRate = 20.0f;
        f32 lowerRate = 8.0f;
        f32 weight = 1.0f;
        f32 fadeSeconds = 0.2f;
        bool active = true;
        i32 order = 0;
        bool debugDraw = false;

        // Run time (neither reflected nor stored).
        IkRuntimeState ik;

        void Serialize(core::Serializer& serializer);
    };

    // "foot_ik".
    class FootIkStorage final : public IkStorage<FootIkComponent>
    {
    public:
        FootIkStorage();
    };

    void UpdateFootIk(scene::Scene& scene, FootIkComponent& component, scene::EntityHandle entity, f32 dt);
    // 1 to 4 legs, each a thigh, a shin below it and a foot below the shin or apart from the leg.
    IkStatus ValidateFootLegs(const FootIkComponent& component, const Skeleton& skeleton, IkPoseModifier& modifier,
                              core::FormatBuffer& message);

    extern template class IkStorage<TwoBoneIkComponent>;
    extern template class IkStorage<AimIkComponent>;
    extern template class IkStorage<FootIkComponent>;

    // The run-time states of the entity's IK components, in the order two-bone, aim, foot; the
    // count written to out (at most 3).
    u32 IkStatesOf(scene::Scene& scene, scene::EntityHandle entity, IkRuntimeState* out[3]);

    // Draws an IK component's chain, joints and target into the sink (nothing unless it is Active
    // and its modifier has run).
    void DrawIkDebug(scene::DebugDrawSink& sink, const IkRuntimeState& state);

    // ---- bone attachment

    enum class BoneAttachmentStatus : u8
    {
        // An animator was found, but it has no skeleton or no pose yet.
        Waiting = 0,
        Active = 1,
        NoAnimator = 2,
        BoneMissing = 3,
    };

    struct BoneAttachmentComponent
    {
        static constexpr u32 kDataVersion = 0;

        // The bone this entity follows.
        core::WideString bone;

        // Run time (neither reflected nor stored).
        const Skeleton* cachedSkeleton = nullptr;
        i32 boneIndex = -1;
        // The bone's model-space bind matrix; identity when the bone is missing.
        core::Float4x4 bindMatrix = core::Float4x4::Identity();
        BoneAttachmentStatus status = BoneAttachmentStatus::Waiting;
        BoneAttachmentStatus reportedStatus = BoneAttachmentStatus::Waiting;

        // "bone".
        void Serialize(core::Serializer& serializer);
    };

    // "bone_attachment": after the animators (order 1), only while the scene plays; attachments
    // higher in the hierarchy are placed first, so nested ones see their parents' new places.
    class BoneAttachmentStorage final : public scene::ComponentStorage<BoneAttachmentComponent>
    {
    public:
        BoneAttachmentStorage();
        bool IsSaved() override { return true; }
        bool PlayOnly() override { return true; }
        i32 Order() override { return 1; }
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        void Update(u8 phase, f32 dt) override;
        // One attachment's placement.
        void Place(BoneAttachmentComponent& component, scene::EntityHandle entity);

    private:
        struct Work
        {
            BoneAttachmentComponent* component;
            scene::EntityHandle entity;
            u32 depth;
        };

        void ReportOff(BoneAttachmentComponent& component, scene::EntityHandle entity, BoneAttachmentStatus status,
                       const char* reason);

        scene::Scene* m_scene = nullptr;
        core::Array<Work> m_work;
    };

    // Registers the IK and attachment types (once per process, thread-safe).
    void RegisterIkTypes();
} // namespace animation
