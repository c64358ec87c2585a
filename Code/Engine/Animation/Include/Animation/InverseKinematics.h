#pragma once
// Inverse kinematics over an animated pose: the geometry the solvers share, the two-bone solver,
// the pose modifier an IK component registers with its animator, and the run-time state every IK
// component carries. Solvers work in the model space of one skeleton, read the model matrices of
// a ModelPose and write local rotations (and, for a detached end, a local position) into the pose.
// Main thread only.

#include "Animation/PosePlayers.h"
#include "Animation/Skeleton.h"
#include "Core/Containers/Array.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Quaternion.h"
#include "Core/Memory/Allocator.h"
#include "Scene/Handles.h"

namespace physics
{
    class PhysicsQueries;
} // namespace physics

namespace animation
{
    // The outcome of an IK component's last update.
    enum class IkStatus : u8
    {
        // An animator was found, but it has no runtime or no skeleton yet.
        Waiting = 0,
        Active = 1,
        // No animator at, above or below, or several below.
        NoAnimator = 2,
        BoneMissing = 3,
        // Bones that do not form the chain the solver needs.
        BadChain = 4,
    };

    enum class IkKind : u8
    {
        TwoBone = 0,
        Aim = 1,
        Foot = 2,
    };

    struct IkSolveResult
    {
        // The inputs formed a usable chain and the solver ran.
        u8 solved = 0;
        u8 reached = 0;
        u8 beyondLimits = 0;
        // The final distance between the end effector and the target.
        f32 error = 0.0f;
    };

    // Start, mid and end bone; end -1 takes the end offset in the mid bone's space instead.
    struct IkChain
    {
        i32 start = -1;
        i32 mid = -1;
        i32 end = -1;
    };

    struct TwoBoneIkParams
    {
        core::Float3 target;
        bool matchRotation = false;
        // The model rotation wanted for the end bone.
        core::Quaternion targetRotation;
        bool hasPole = false;
        core::Float3 pole;
        // The joint's axis in the start bone's local space; zero when not given.
        core::Float3 hingeAxis;
        // The blend of the solved rotations over the animated ones, 0..1.
        f32 weight = 1.0f;
        bool useEndOffset = false;
        core::Float3 endOffset;
    };

    // ---- geometry

    // The shortest-arc turn from one unit vector onto another (a half turn about a perpendicular
    // for opposite vectors, never a zero quaternion).
    core::Quaternion RotationBetween(core::Float3 from, core::Float3 to);
    // A unit vector perpendicular to v, built from the axis along which v is smallest.
    core::Float3 AnyPerpendicular(core::Float3 v);
    // The angle from a to b about axis, radians in (-pi, pi].
    f32 SignedAngle(core::Float3 a, core::Float3 b, core::Float3 axis);
    // The model rotation of the bone's parent (of its rootParentMatrix for a root bone).
    core::Quaternion ParentModelRotation(const Skeleton& skeleton, ModelPose& model, i32 bone);
    // Turns the bone so that its model rotation becomes delta x its old one; the caller refreshes
    // the subtree's model matrices afterwards.
    void RotateBoneInModelSpace(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model, i32 bone,
                                core::Quaternion delta);
    // Whether b is an ancestor of a (never a itself); the walk is bounded against cycles.
    bool IsBoneBelow(const Skeleton& skeleton, i32 a, i32 b);
    // p x m: the point carried by the row-major matrix.
    core::Float3 TransformPoint(const core::Float4x4& m, core::Float3 p);

    // ---- the two-bone solver

    // Bends the chain so that its end reaches params.target (law of cosines at the mid joint, a
    // swing and twist of the start), never stretching it beyond 0.995 of its length unless the
    // animated pose is straighter. An unusable chain answers solved 0 and leaves the pose alone.
    IkSolveResult SolveTwoBoneIk(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model,
                                 IkChain chain, const TwoBoneIkParams& params);

    // ---- the aim solver

    constexpr u32 kMaxAimBones = 16;

    struct AimIkParams
    {
        core::Float3 target;
        // The last bone's axes, in its local space, that should point at the target and up.
        core::Float3 aimAxis{0.0f, 0.0f, 1.0f};
        core::Float3 upAxis{0.0f, 1.0f, 0.0f};
        bool hasUpDirection = false;
        core::Float3 upDirection;
        // Limits from the animated direction, radians: to either side, and above or below.
        f32 maxTurn = 1.0471976f;
        f32 maxTilt = 0.7853982f;
        f32 weight = 1.0f;
        // The up direction comes from upPoint, taken before each solve.
        bool upFromEntity = false;
        core::Float3 upPoint;
    };

    // Turns the chain (root first, 1 to 16 bones, each below the one before) so that the last
    // bone's aim axis points at the target within the limits, each bone taking its share of the
    // turn still to go, then rolls the last bone's up axis toward the up direction. The error is
    // the angle left, in radians.
    IkSolveResult SolveAimIk(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model,
                             core::Span<const i32> bones, core::Span<const f32> shares, const AimIkParams& params);

    // ---- the foot solver

    constexpr u32 kMaxFootLegs = 4;

    // One resolved leg: thigh, shin and foot, and the knee's axis in the thigh's space (zero: none).
    struct FootLeg
    {
        i32 start = -1;
        i32 mid = -1;
        i32 end = -1;
        core::Float3 hingeAxis;
    };

    // The ground found under one foot, in model space.
    struct FootGroundProbe
    {
        bool hit = false;
        core::Float3 point;
        core::Float3 normal{0.0f, 1.0f, 0.0f};
    };

    struct FootIkParams
    {
        core::Float3 up{0.0f, 1.0f, 0.0f};
        // The animation's ground along up.
        f32 groundHeight = 0.0f;
        f32 pelvisDropMax = 0.3f;
        // Radians a foot turns toward its ground's slope.
        f32 maxTilt = 0.5235988f;
        // A foot animated higher than this above the ground is swinging and fades out.
        f32 liftHeight = 0.15f;
        // Exponential smoothing rates per second, rising and falling.
        f32 raiseRate = 20.0f;
        f32 lowerRate = 8.0f;
        f32 weight = 1.0f;
    };

    // Carried from frame to frame; reset when the legs are validated.
    struct FootIkSmoothing
    {
        bool initialized = false;
        f32 pelvisOffset = 0.0f;
        f32 footOffset[kMaxFootLegs] = {};
        f32 footPlant[kMaxFootLegs] = {};
    };

    struct FootIkResult
    {
        bool valid = false;
        f32 pelvisOffset = 0.0f;
        f32 legError[kMaxFootLegs] = {};
    };

    // Lowers the pelvis as far as the lowest planted foot needs (never raises it), then bends every
    // leg so that its foot keeps its animated height above the ground found under it, tilted
    // toward the slope; smoothing moves toward the wanted offsets at the rates over dt.
    FootIkResult SolveFootIk(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model, i32 pelvis,
                             core::Span<const FootLeg> legs, core::Span<const FootGroundProbe> probes,
                             const FootIkParams& params, FootIkSmoothing& smoothing, f32 dt);

    // ---- the pose modifier

    constexpr u32 kIkDebugBones = 16;

    class IkPoseModifier final : public PoseModifier
    {
    public:
        void ModifyPose(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model) override;
        // The world positions of the debug bones, through the world matrix.
        void RecordDebugPositions(ModelPose& model);

        IkKind kind = IkKind::TwoBone;
        IkChain chain;
        TwoBoneIkParams twoBone;
        core::Array<i32> aimBones;
        core::Array<f32> aimShares;
        AimIkParams aim;
        core::Array<FootLeg> legs;
        i32 pelvis = -1;
        FootIkParams foot;
        FootIkSmoothing smoothing;
        FootIkResult footResult;
        FootGroundProbe probes[kMaxFootLegs];
        // For debug drawing: whether each probe hit, and where in the world.
        bool probeHit[kMaxFootLegs] = {};
        core::Float3 probeWorld[kMaxFootLegs];
        f32 rayUp = 0.5f;
        f32 rayDown = 0.75f;
        u32 groupMask = 0xFFFFFFFFu;
        // The step of the last preparation; a preparation not yet applied casts fresh rays.
        f32 dt = 0.0f;
        bool prepared = false;
        // The first scene system answering ray queries, or null (no leg is grounded then).
        physics::PhysicsQueries* physics = nullptr;
        // The world matrix of the animator's model entity and its inverse.
        core::Float4x4 world = core::Float4x4::Identity();
        core::Float4x4 inverseWorld = core::Float4x4::Identity();
        IkSolveResult result;
        // ModifyPose ran at least once.
        bool ran = false;
        i32 debugBones[kIkDebugBones] = {};
        core::Float3 debugPositions[kIkDebugBones];
        u32 debugCount = 0;
        // 0: the debug bones form one chain; 3: groups of three, one per leg.
        u32 debugGroup = 0;
    };

    // The unreflected tail of every IK component.
    struct IkRuntimeState
    {
        IkRuntimeState() = default;
        IkRuntimeState(IkRuntimeState&&) noexcept = default;
        IkRuntimeState& operator=(IkRuntimeState&&) noexcept = default;

        // Made on the first update from the scene's allocator, freed through it; it leaves its
        // animator's list as it goes.
        core::UniquePtr<IkPoseModifier> modifier;
        // The entity of the animator found last.
        scene::EntityHandle animatorEntity;
        // The skeleton the bone names were last validated against; null forces validation.
        const Skeleton* boundSkeleton = nullptr;
        IkStatus status = IkStatus::Waiting;
        // The status last announced in the log (a success sets Active).
        IkStatus reportedStatus = IkStatus::Waiting;
        // The effective weight after fading.
        f32 weight = 0.0f;
        i32 registeredOrder = 0;
        bool hasScriptTarget = false;
        core::Float3 scriptTarget;
        core::Float3 lastTarget;
        bool hasPolePoint = false;
        core::Float3 polePoint;
    };
} // namespace animation
