// Inverse kinematics: the geometry, the two-bone solver's cases, the modifier's one list, the
// component's binding, fade and warnings in scenes, the bone attachment and the debug drawing.

#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/IkComponents.h"
#include "Animation/InverseKinematics.h"
#include "Animation/PropertyAnimator.h"
#include "Animation/SceneAnimation.h"
#include "AnimationTestSupport.h"
#include "Core/Log.h"
#include "Physics/PhysicsQueries.h"
#include "Render/Components/RenderModule.h"
#include "Scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace animation;
using core::Float3;
using core::Quaternion;

namespace
{
    constexpr f32 kPi = 3.14159265f;

    // Registers itself with the global Logger for as long as the object lives, so a test sees just
    // the warnings raised between its construction and destruction. Each test that checks warnings
    // has its own instance, which keeps one test's lines out of another's expected list.
    class LogLines final : public core::LogSink
    {
    public:
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Keeps exactly the Warning level and drops both lower and higher ones. A test that
            // compares the whole list therefore proves which warnings came and in what order, but
            // says nothing about errors or plain messages. The stored form is "category: message",
            // which is why the expected strings start with "Animation: ".
            if (level == core::LogLevel::Warning)
                lines.push_back(std::string(category.Data(), category.Size()) + ": " +
                                std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    // An arm along +x from the origin: shoulder (root), upper arm, forearm, hand; a 0.5 upper
    // arm and a 0.5 forearm, bent 0.4 rad up at the elbow unless straight (bent, the hand is
    // 0.98 from the upper arm's start, short of the 0.995 stretch limit).
    core::Ref<Skeleton> Arm(bool straight = false)
    {
        // The row number is the bone index and the second column is the parent's index, so
        // IkChain{1, 2, 3} in the tests means UpperArm, Forearm, Hand. The offsets are local to
        // the parent: the upper arm starts at x = 0.1 and, unbent, the elbow is at 0.6 and the
        // hand at 1.1.
        core::Ref<Skeleton> arm = animtest::MakeSkeleton({{"Shoulder", -1, Float3(0.0f, 0.0f, 0.0f)},
                                                          {"UpperArm", 0, Float3(0.1f, 0.0f, 0.0f)},
                                                          {"Forearm", 1, Float3(0.5f, 0.0f, 0.0f)},
                                                          {"Hand", 2, Float3(0.5f, straight ? 0.0f : 0.0f, 0.0f)}});
        // Turning bone 2 about +z lifts the hand and leaves the elbow where it was: the elbow
        // stays at (0.6, 0, 0) and the hand goes to (0.6 + 0.5 cos 0.4, 0.5 sin 0.4), about (1.06,
        // 0.19, 0). Seen from the line between shoulder and hand the elbow thus lies on the -y
        // side, the side that elbowSide = -1 asks for.
        if (!straight)
            arm->Bone(2)->bindPose.rotation = Quaternion::FromAxisAngle(Float3(0.0f, 0.0f, 1.0f), 0.4f);
        // Has to follow the change of the bind rotation. Tests get a bone's matrix back from the
        // skinning matrices by undoing inverseBindPose, and a matrix computed before the bend
        // would put the hand in the wrong place.
        arm->ComputeInverseBindPoses();
        return arm;
    }

    // Returns a copy of the local bind transforms, one per bone in index order. The solvers write
    // their turns into the pose they are given, so each solve needs a fresh copy if it is to start
    // from the unsolved pose.
    std::vector<core::Transform> BindPose(const Skeleton& skeleton)
    {
        std::vector<core::Transform> pose;
        for (i32 i = 0; i < skeleton.BoneCount(); ++i)
            pose.push_back(skeleton.Bone(i)->bindPose);
        return pose;
    }

    // Rebuilds the model matrices from the local transforms instead of reading the ModelPose that
    // a solver worked on. What a test measures is therefore what the written local rotations
    // really give. Vectors are rows here, so the translation is in row 3 of the matrix.
    Float3 ModelPosition(const Skeleton& skeleton, std::vector<core::Transform>& pose, i32 bone)
    {
        ModelPose model;
        model.Compute(skeleton, core::Span<core::Transform>(pose.data(), pose.size()));
        const core::Float4x4& m = model.Matrices()[static_cast<usize>(bone)];
        return Float3(m(3, 0), m(3, 1), m(3, 2));
    }

    bool SameHandle(scene::EntityHandle a, scene::EntityHandle b) { return a.index == b.index && a.generation == b.generation; }

    f32 Distance(Float3 a, Float3 b) { return Float3::Distance(a, b); }

    // The smallest turn that takes one rotation to the other, in radians. The absolute value is
    // needed because q and -q are the same rotation, and the cap at 1 because rounding can push
    // the dot product just above it, where acos gives NaN. For example, 0.5 rad about x against
    // the identity has a dot of cos 0.25 = 0.969, and 2 acos(0.969) is 0.5 again.
    f32 AngleBetween(Quaternion a, Quaternion b)
    {
        f32 d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
        return 2.0f * std::acos(d > 1.0f ? 1.0f : d);
    }
} // namespace

TEST(IkGeometry, DecomposeRotationBetweenAndPerpendiculars)
{
    // A matrix with its x row negated reads as a negative z scale that rebuilds it.
    core::Float4x4 mirrored = core::Float4x4::Mul(core::Float4x4::RotationY(0.5f), core::Float4x4::Identity());
    for (u32 c = 0; c < 3; ++c)
        mirrored(0, c) = -mirrored(0, c);
    Float3 t;
    Float3 s;
    Quaternion r;
    ASSERT_TRUE(core::Float4x4::Decompose(mirrored, t, r, s));
    // The negated row is x, yet the minus sign is expected on z. A rotation must have determinant
    // +1: if its x row is taken over negated with a scale of +1 and its y row is left alone, its z
    // row has to be negated too, and a z scale of -1 then puts that row back.
    EXPECT_NEAR(s.x, 1.0f, 1e-5f);
    EXPECT_NEAR(s.z, -1.0f, 1e-5f);
    core::Transform rebuilt;
    rebuilt.rotation = r;
    rebuilt.scale = s;
    Float3 probe(0.3f, -0.2f, 0.7f);
    Float3 viaMatrix = TransformPoint(mirrored, probe);
    // Scale first, then rotate. The other order would mirror along the turned z axis and not along
    // the local one, and the point would no longer match the one sent through the matrix.
    Float3 viaParts = Quaternion::RotateVector(r, Float3::Mul(probe, s));
    animtest::ExpectNear(viaParts, viaMatrix, 1e-5f);
    // A zero row fails but keeps the translation.
    core::Float4x4 flat = core::Float4x4::Identity();
    // Zeroing the whole y row leaves no direction from which the y axis of a rotation could be
    // taken, so there is nothing valid to return as a rotation.
    flat(1, 0) = flat(1, 1) = flat(1, 2) = 0.0f;
    flat(3, 0) = 4.0f;
    EXPECT_FALSE(core::Float4x4::Decompose(flat, t, r, s));
    EXPECT_FLOAT_EQ(t.x, 4.0f);
    // s still held a z of -1 from the mirrored matrix above, so this also proves that a failed
    // call writes a scale of one and does not leave the old value standing.
    animtest::ExpectNear(s, Float3(1.0f, 1.0f, 1.0f));

    struct Case
    {
        Float3 from;
        Float3 to;
    };
    // Equal and opposite directions are the edge cases. The cross product is zero in both, so it
    // gives no axis to turn about: the first pair needs the identity, and the opposite pairs need
    // a half turn about some perpendicular. The x pair and the z pair are both listed since one
    // fixed axis could not serve as the perpendicular for every direction.
    const Case cases[] = {{Float3(1, 0, 0), Float3(1, 0, 0)},
                          {Float3(1, 0, 0), Float3(-1, 0, 0)},
                          {Float3(0, 0, 1), Float3(0, 0, -1)},
                          {Float3(1, 0, 0), Float3(0, 1, 0)},
                          // Two degrees apart still turns (only near-parallel gives the identity).
                          {Float3(0, 0, 1), Float3(std::sin(0.035f), 0, std::cos(0.035f))}};
    for (const Case& c : cases)
    {
        Quaternion q = RotationBetween(c.from, c.to);
        // Checks the squared length, which is 1 for a unit quaternion. The rotation check below
        // does not tell as clearly what went wrong when the quaternion has collapsed to zero, as a
        // plain half-vector formula does for opposite directions.
        EXPECT_GT(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 0.99f) << "never a zero quaternion";
        animtest::ExpectNear(Quaternion::RotateVector(q, c.from), c.to, 1e-5f);
    }
    animtest::ExpectNear(AnyPerpendicular(Float3(0, 0, 1)), Float3(1, 0, 0));
    animtest::ExpectNear(AnyPerpendicular(Float3(1, 0, 0)), Float3(0, 1, 0));
    // The third argument is the axis the sign is judged by: from +x to +y is a positive quarter
    // turn about +z.
    EXPECT_NEAR(SignedAngle(Float3(1, 0, 0), Float3(0, 1, 0), Float3(0, 0, 1)), kPi / 2.0f, 1e-6f);
    // The zero quaternion has no inverse, and dividing by its squared length would give NaN. The
    // identity is expected instead.
    Quaternion none = Quaternion::Inverse(Quaternion(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(none.w, 1.0f);
}

// The argument order is skeleton, bone, ancestor. Bone 3 (Hand) climbs through its parents 2, 1
// and 0, so it is below 1; bone 1 climbs just to 0, so it is not below 3. The arm has bones 0 to
// 3, which makes 9 an index out of range that must answer false and not read past the bones.
TEST(IkGeometry, IsBoneBelowWalksAncestorsOnly)
{
    core::Ref<Skeleton> arm = Arm();
    EXPECT_TRUE(IsBoneBelow(*arm, 3, 1));
    EXPECT_TRUE(IsBoneBelow(*arm, 2, 0));
    EXPECT_FALSE(IsBoneBelow(*arm, 1, 1)) << "never itself";
    EXPECT_FALSE(IsBoneBelow(*arm, 1, 3));
    EXPECT_FALSE(IsBoneBelow(*arm, 9, 0));
}

TEST(IkGeometry, ARootBoneTurnsInModelSpaceThroughItsRootParentMatrix)
{
    // A root under a turned frame: the turn given in model space must land in model space, so
    // the frame's rotation is taken out of it before it reaches the local rotation.
    core::Ref<Skeleton> rig = animtest::MakeSkeleton({{"Root", -1, Float3(0.0f, 0.0f, 0.0f)}, {"Tip", 0, Float3(0.0f, 1.0f, 0.0f)}});
    // The frame turns about y and the delta below turns about x. These two do not commute, so
    // writing the delta straight into the local rotation would give a different model rotation and
    // be caught. With an unturned frame both ways would agree.
    rig->Bone(0)->rootParentMatrix = core::Float4x4::RotationY(0.7f);
    std::vector<core::Transform> pose = BindPose(*rig);
    core::Span<core::Transform> span(pose.data(), pose.size());
    ModelPose model;
    model.Compute(*rig, span);
    Float3 t;
    Float3 s;
    Quaternion before;
    ASSERT_TRUE(core::Float4x4::Decompose(model.Matrices()[0], t, before, s));
    const Quaternion delta = Quaternion::FromAxisAngle(Float3(1.0f, 0.0f, 0.0f), 0.5f);
    RotateBoneInModelSpace(*rig, span, model, 0, delta);
    // The check reads the model matrices and not the local pose, so the matrices of bone 0 and
    // what hangs from it are brought up to date with the new local rotation first.
    model.UpdateSubtree(*rig, span, 0);
    Quaternion after;
    ASSERT_TRUE(core::Float4x4::Decompose(model.Matrices()[0], t, after, s));
    // The wanted result is the delta applied on top of the old model rotation, whatever the frame
    // above the root is.
    EXPECT_LT(AngleBetween(after, Quaternion::Mul(delta, before)), 1e-4f);
    // The identity turn leaves the local rotation as it was.
    const Quaternion local = pose[0].rotation;
    RotateBoneInModelSpace(*rig, span, model, 0, Quaternion());
    EXPECT_LT(AngleBetween(pose[0].rotation, local), 1e-4f);
}

TEST(TwoBoneIk, SolverCases)
{
    struct Case
    {
        const char* what;
        Float3 target;
        // The animated pose straight at the elbow (the bend then comes from the bind pose).
        bool straightened;
        bool reached;
        // Expected distance of the hand from the target; negative: not checked.
        f32 error;
        // The elbow's side along y after the solve (-1 below the chain, the bind pose's bend); 0:
        // not checked.
        i32 elbowSide = 0;
    };
    // The model position of UpperArm, which is the fixed end of the chain. Reach is measured from
    // here and not from the origin: a target at x = 3 is 2.9 away.
    const Float3 start(0.1f, 0.0f, 0.0f);
    // The chain is 0.5 + 0.5 = 1 long, and a solve may stretch it to 0.995, or to the length the
    // animated pose already has if that is longer. So the target at x = 3 is missed by 2.9 - 0.995
    // = 1.905 from the bent pose but by 1.9 from the straight one. The target at x = 1.1 is
    // exactly 1 away and still missed by 0.005, which pins how strict reached has to be.
    const Case cases[] = {
        {"a reachable target is reached", Float3(0.5f, 0.5f, 0.2f), false, true, 0.0f},
        {"a far target stretches to 0.995 of the length", Float3(3.0f, 0.0f, 0.0f), false, false, 2.9f - 0.995f},
        {"a straighter animated pose keeps its full length", Float3(3.0f, 0.0f, 0.0f), true, false, 2.9f - 1.0f},
        {"just past the reach is not reached", Float3(1.12f, 0.0f, 0.0f), false, false, 1.02f - 0.995f},
        {"a shortfall of 0.005 of the length is not reached", Float3(1.1f, 0.0f, 0.0f), false, false, 1.0f - 0.995f},
        {"a target at the start folds the chain", start, false, true, -1.0f},
        {"a straight chain bends by its bind pose", Float3(0.6f, 0.0f, 0.3f), true, true, 0.0f, -1},
    };
    for (const Case& c : cases)
    {
        core::Ref<Skeleton> arm = Arm();
        std::vector<core::Transform> pose = BindPose(*arm);
        // Straightens just the forearm of the animated copy. The skeleton's bind pose keeps its
        // 0.4 rad bend, and that bend is the only hint left about the side to which the elbow
        // should go.
        if (c.straightened)
            pose[2].rotation = Quaternion();
        ModelPose model;
        core::Span<core::Transform> span(pose.data(), pose.size());
        model.Compute(*arm, span);
        TwoBoneIkParams params;
        params.target = c.target;
        // The chain lists start, mid and end bone by index. The call changes the local rotations
        // in span, which shares its memory with pose, so the positions measured below are those
        // after the solve.
        IkSolveResult result = SolveTwoBoneIk(*arm, span, model, IkChain{1, 2, 3}, params);
        EXPECT_EQ(result.solved, 1) << c.what;
        EXPECT_EQ(result.reached != 0, c.reached) << c.what;
        Float3 hand = ModelPosition(*arm, pose, 3);
        // The reported error has to equal the real distance, measured again from the solved pose.
        // This holds for missed targets as well, so callers can read it as the gap that is left.
        EXPECT_NEAR(result.error, Distance(hand, c.target), 1e-4f) << c.what;
        if (c.error >= 0.0f)
        {
            // The tolerance of 0.002 is well under the smallest expected miss of 0.005, so an
            // error of zero would not pass for that case.
            EXPECT_NEAR(result.error, c.error, 2e-3f) << c.what;
        }
        // Picks out the one case whose target is the start itself; no other target shares its x
        // and y.
        if (c.target.x == start.x && c.target.y == start.y)
        {
            EXPECT_NEAR(Distance(hand, start), 0.0f, 1e-3f) << c.what << ": equal bones fold onto the start";
        }
        if (c.elbowSide != 0)
        {
            // Multiplying by the side makes one comparison serve both directions. For the straight
            // chain the target is sqrt(0.25 + 0.09) = 0.583 away, so the elbow stands sqrt(0.25 -
            // 0.085), about 0.41, off the line, far beyond the 0.1 asked for.
            EXPECT_GT(ModelPosition(*arm, pose, 2).y * static_cast<f32>(c.elbowSide), 0.1f) << c.what;
        }
        // The bones keep their lengths.
        EXPECT_NEAR(Distance(ModelPosition(*arm, pose, 2), start), 0.5f, 1e-4f) << c.what;
    }
}

// With a bind pose that is straight too, nothing in the skeleton says where the elbow should go.
// The solver is then left with the hinge axis, or with a choice of its own if the hinge is zero,
// and must still bend the chain to reach a target closer than its full length.
TEST(TwoBoneIk, StraightBindPoseBendsAboutTheHingeAndThePoleOnTheLineIsIgnored)
{
    core::Ref<Skeleton> arm = Arm(true);
    // No hinge, then hinges about z and about y: the elbow leaves the line at right angles to the
    // hinge.
    for (Float3 hinge : {Float3(), Float3(0.0f, 0.0f, 1.0f), Float3(0.0f, 1.0f, 0.0f)})
    {
        const bool withHinge = Float3::LengthSquared(hinge) > 0.0f;
        std::vector<core::Transform> pose = BindPose(*arm);
        core::Span<core::Transform> span(pose.data(), pose.size());
        ModelPose model;
        model.Compute(*arm, span);
        TwoBoneIkParams params;
        // The target is 0.7 from the start, so the two bones of 0.5 cannot lie straight: the elbow
        // has to stand sqrt(0.25 - 0.1225) = 0.357 off the line. The 0.1 thresholds below tell
        // this apart from a chain that did not bend.
        params.target = Float3(0.8f, 0.0f, 0.0f);
        params.hingeAxis = hinge;
        // A pole on the start-target line says nothing.
        params.hasPole = true;
        params.pole = Float3(2.0f, 0.0f, 0.0f);
        IkSolveResult result = SolveTwoBoneIk(*arm, span, model, IkChain{1, 2, 3}, params);
        EXPECT_EQ(result.reached, 1);
        Float3 elbow = ModelPosition(*arm, pose, 2);
        if (withHinge)
        {
            // The start-target line is the x axis, so dropping x leaves the elbow's offset from
            // the line. A hinge about z then allows an offset along y alone, and a hinge about y
            // one along z alone, which makes the dot product with the hinge zero in both cases.
            const Float3 bend(0.0f, elbow.y, elbow.z);
            EXPECT_NEAR(Float3::Dot(bend, hinge), 0.0f, 1e-4f) << "turning about the hinge keeps the elbow off its axis";
            EXPECT_GT(Float3::Length(bend), 0.1f);
        }
        else
            EXPECT_GT(std::sqrt(elbow.y * elbow.y + elbow.z * elbow.z), 0.1f) << "bends some fixed way";
    }
}

TEST(TwoBoneIk, TheJointTurnsTowardAPoleOffTheLine)
{
    // The arm bends in the xy plane; a pole off the start-target line along +z turns the elbow
    // onto its side, however little off the line it is (beyond the 1e-4 of the length).
    core::Ref<Skeleton> arm = Arm();
    // The two offsets differ by a factor of 30 but must give the same elbow, since the pole gives
    // a direction and not a distance. Even 0.01 is about a hundred times the threshold below which
    // a pole counts as lying on the line.
    for (f32 off : {0.3f, 0.01f})
    {
        std::vector<core::Transform> pose = BindPose(*arm);
        core::Span<core::Transform> span(pose.data(), pose.size());
        // The model pose is handed over without a Compute, unlike in SolverCases, and the solve
        // must still reach the target.
        ModelPose model;
        TwoBoneIkParams params;
        params.target = Float3(0.8f, 0.0f, 0.0f);
        params.hasPole = true;
        params.pole = Float3(0.45f, 0.0f, off);
        IkSolveResult result = SolveTwoBoneIk(*arm, span, model, IkChain{1, 2, 3}, params);
        EXPECT_EQ(result.reached, 1) << off;
        const Float3 elbow = ModelPosition(*arm, pose, 2);
        // Moved from the bind pose's side along y to the pole's side along z: y is near zero and z
        // near 0.357, the height of the triangle with sides 0.5, 0.5 and 0.7.
        EXPECT_NEAR(elbow.y, 0.0f, 1e-3f) << off;
        EXPECT_GT(elbow.z, 0.1f) << off;
    }
}

// The weight acts on each bone's turn and not on the hand's position. A hand at half weight
// therefore need not be half way to the target, and the test compares angles per bone.
TEST(TwoBoneIk, HalfWeightTurnsHalfwayAndAnUnusableChainChangesNothing)
{
    core::Ref<Skeleton> arm = Arm();
    std::vector<core::Transform> animated = BindPose(*arm);
    std::vector<core::Transform> full = animated;
    std::vector<core::Transform> half = animated;
    TwoBoneIkParams params;
    params.target = Float3(0.3f, 0.6f, 0.2f);
    ModelPose fullModel;
    ModelPose halfModel;
    SolveTwoBoneIk(*arm, core::Span<core::Transform>(full.data(), full.size()), fullModel, IkChain{1, 2, 3}, params);
    params.weight = 0.5f;
    SolveTwoBoneIk(*arm, core::Span<core::Transform>(half.data(), half.size()), halfModel, IkChain{1, 2, 3}, params);
    // Bones 1 and 2 are the two that the chain turns. The hand's own rotation is left out, as no
    // end rotation was asked for.
    for (usize bone : {1u, 2u})
    {
        const f32 whole = AngleBetween(animated[bone].rotation, full[bone].rotation);
        EXPECT_NEAR(AngleBetween(animated[bone].rotation, half[bone].rotation), whole / 2.0f, 1e-3f) << bone;
    }
    // The mid not below the start; the end equal to the start.
    for (IkChain chain : {IkChain{2, 1, 3}, IkChain{1, 2, 1}})
    {
        // Each chain starts from an untouched copy, so a change would be this solve's doing. In
        // the first chain the mid (1) is the parent of the start (2); in the second the end is the
        // start itself, so there is no distance to solve for.
        std::vector<core::Transform> pose = animated;
        ModelPose model;
        IkSolveResult result =
            SolveTwoBoneIk(*arm, core::Span<core::Transform>(pose.data(), pose.size()), model, chain, params);
        EXPECT_EQ(result.solved, 0);
        // The refusal must come before anything is written: the rotation of bone 1, which belongs
        // to both chains, is compared with the animated one.
        EXPECT_FLOAT_EQ(pose[1].rotation.w, animated[1].rotation.w);
    }
}

// An end that is not below the mid does not follow when the two bones above turn. The solver has
// to move that bone itself, and this test pins that it does so and that the weight applies to this
// move as well.
TEST(TwoBoneIk, ADetachedEndMovesToTheTarget)
{
    // Bone 4, "Grip", is a root of its own beside the arm.
    core::Ref<Skeleton> rig = animtest::MakeSkeleton({{"Shoulder", -1, Float3(0, 0, 0)},
                                                      {"UpperArm", 0, Float3(0.1f, 0, 0)},
                                                      {"Forearm", 1, Float3(0.5f, 0, 0)},
                                                      {"Hand", 2, Float3(0.5f, 0, 0)},
                                                      {"Grip", -1, Float3(1.1f, 0.0f, 0.0f)}});
    rig->Bone(2)->bindPose.rotation = Quaternion::FromAxisAngle(Float3(0, 0, 1), 0.3f);
    rig->ComputeInverseBindPoses();
    std::vector<core::Transform> pose = BindPose(*rig);
    ModelPose model;
    TwoBoneIkParams params;
    params.target = Float3(0.6f, 0.4f, 0.1f);
    IkSolveResult result = SolveTwoBoneIk(*rig, core::Span<core::Transform>(pose.data(), pose.size()), model,
                                          IkChain{1, 2, 4}, params);
    EXPECT_EQ(result.solved, 1);
    // The grip starts at (1.1, 0, 0), so arriving at (0.6, 0.4, 0.1) proves it was moved and was
    // not there by chance.
    animtest::ExpectNear(ModelPosition(*rig, pose, 4), params.target, 1e-4f);

    // Half the weight moves the end half way, and the distance it still has to go is the error.
    std::vector<core::Transform> half = BindPose(*rig);
    // Read before the solve, because the solve overwrites half in place and the starting point
    // would be lost.
    const Float3 grip = ModelPosition(*rig, half, 4);
    ModelPose halfModel;
    params.weight = 0.5f;
    result = SolveTwoBoneIk(*rig, core::Span<core::Transform>(half.data(), half.size()), halfModel, IkChain{1, 2, 4}, params);
    // Half way between (1.1, 0, 0) and (0.6, 0.4, 0.1) is (0.85, 0.2, 0.05), which is 0.324 from
    // the target. The solver must report that distance and not zero, although the full-weight
    // solution would reach.
    const Float3 midway = Float3::Mul(Float3::Add(grip, params.target), 0.5f);
    animtest::ExpectNear(ModelPosition(*rig, half, 4), midway, 1e-4f);
    EXPECT_NEAR(result.error, Distance(midway, params.target), 1e-4f);
    // Reached is judged on the weighted result, so a chain at part weight has not reached even
    // when its target is within range.
    EXPECT_EQ(result.reached, 0);
}

TEST(TwoBoneIk, ATargetOnTheStartFoldsAlongTheCurrentDirection)
{
    // An upper arm along +y, 0.5 long, and a 0.3 forearm: folded onto the start, the hand stays
    // 0.2 up the upper arm instead of swinging anywhere.
    core::Ref<Skeleton> rig = animtest::MakeSkeleton({{"Shoulder", -1, Float3(0, 0, 0)},
                                                      {"UpperArm", 0, Float3(0.1f, 0, 0)},
                                                      {"Forearm", 1, Float3(0, 0.5f, 0)},
                                                      {"Hand", 2, Float3(0, 0.3f, 0)}});
    rig->Bone(2)->bindPose.rotation = Quaternion::FromAxisAngle(Float3(0, 0, 1), 0.4f);
    rig->ComputeInverseBindPoses();
    std::vector<core::Transform> pose = BindPose(*rig);
    ModelPose model;
    TwoBoneIkParams params;
    params.target = Float3(0.1f, 0.0f, 0.0f);
    IkSolveResult result = SolveTwoBoneIk(*rig, core::Span<core::Transform>(pose.data(), pose.size()), model,
                                          IkChain{1, 2, 3}, params);
    EXPECT_EQ(result.solved, 1);
    // The bones are 0.5 and 0.3, so the hand cannot come closer to the start than 0.2. The upper
    // arm keeps pointing along +y and the forearm folds back along it: up 0.5, then down 0.3,
    // which leaves the hand at (0.1, 0.2, 0). The error of 0.2 below is that same gap.
    animtest::ExpectNear(ModelPosition(*rig, pose, 3), Float3(0.1f, 0.2f, 0.0f), 1e-4f);
    EXPECT_NEAR(result.error, 0.2f, 1e-4f);
}

// A list and its modifiers point at each other, so either side can be destroyed first. The test
// goes through both orders: a modifier that dies while listed, and a list that dies while it holds
// a modifier.
TEST(PoseModifierList, AModifierLeavesExactlyTheListItWasAddedTo)
{
    std::vector<char> log;
    // Does nothing to the pose, since only the membership is under test.
    struct Marker final : public PoseModifier
    {
        void ModifyPose(const Skeleton&, core::Span<core::Transform>, ModelPose&) override {}
    };
    PoseModifierList first;
    // Held on the heap so that the test can destroy it while a modifier declared later is still
    // alive.
    auto second = std::make_unique<PoseModifierList>();
    {
        Marker marker;
        first.Add(&marker, 0);
        // Adding to a second list must take the modifier out of the first. Otherwise the first
        // would keep a pointer to the marker after the closing brace destroys it.
        second->Add(&marker, 0);
        EXPECT_FALSE(first.Contains(&marker)) << "one list at a time";
        EXPECT_EQ(marker.List(), second.get());
    }
    EXPECT_TRUE(second->IsEmpty()) << "a dying modifier leaves its list";
    Marker survivor;
    second->Add(&survivor, 3);
    // The list goes while survivor is still on it. Its back-link has to be cleared here, because
    // survivor is destroyed after this and leaves its list when that happens; a stale link would
    // lead it into freed memory.
    second.reset();
    EXPECT_EQ(survivor.List(), nullptr) << "a dying list clears the back-link";
}

namespace
{
    // A playing scene with the render and animation systems in it, and helpers that add components
    // with their usual settings. Frames are run by the tests themselves through scene->Update,
    // mostly in steps of 0.05 seconds, which the fade and smoothing numbers rely on.
    struct IkScene
    {
        IkScene() : scene(std::make_unique<scene::Scene>(core::DefaultAllocator(), "ik"))
        {
            render::RenderModule::AddSceneSystems(scene.get());
            CreateAnimationSceneSystems(scene.get());
            scene->SetPlaying(true);
        }

        scene::EntityHandle Entity(const char* name, scene::EntityHandle parent = scene::EntityHandle::Invalid())
        {
            // The counter is shared by all scenes in the process, so no two entities made here get
            // the same Guid. It starts at 0x7000, far below the 0xDEAD that some tests use as the
            // Guid of an entity that does not exist.
            static u64 next = 0x7000;
            scene::EntityHandle e = scene->CreateEntity(core::Guid(0x1C, ++next), name);
            // The default parent is the invalid handle, which is not alive, so an entity made
            // without a parent stays a root.
            if (scene->IsAlive(parent))
                scene->SetParent(e, parent);
            return e;
        }

        // Gives the component the skeleton that is in arm at the time of the call. A test that
        // wants the spine or the legs has to replace arm before it calls this.
        SkeletalAnimationComponent& Skeletal(scene::EntityHandle e)
        {
            SkeletalAnimationComponent& c = scene->GetSystem<SkeletalAnimationStorage>()->Add(e);
            c.skeleton.SetObject(arm);
            return c;
        }

        // Sets the bones by name for the arm's upper arm and forearm and leaves the rest at its
        // defaults, including the fade. Tests that want full weight at once set fadeSeconds to 0
        // on the returned component.
        TwoBoneIkComponent& TwoBone(scene::EntityHandle e, const char* end = "Hand")
        {
            TwoBoneIkComponent& c = scene->GetSystem<TwoBoneIkStorage>()->Add(e);
            c.startBone = core::WideString("UpperArm");
            c.midBone = core::WideString("Forearm");
            c.endBone = core::WideString(end);
            return c;
        }

        TwoBoneIkComponent* Ik(scene::EntityHandle e) { return scene->GetSystem<TwoBoneIkStorage>()->Get(e); }

        std::unique_ptr<scene::Scene> scene;
        // Shared with the animators made by Skeletal, so tests can read inverseBindPose from the
        // same skeleton that the skinning matrices were computed with.
        core::Ref<Skeleton> arm = Arm();
    };
} // namespace

TEST(TwoBoneIkComponent, BindsUpDownAndWarnsOncePerStatus)
{
    LogLines log;
    IkScene s;
    // A child binds up to its parent's animator.
    scene::EntityHandle model = s.Entity("Model");
    s.Skeletal(model);
    scene::EntityHandle child = s.Entity("Child", model);
    s.TwoBone(child);
    // A root binds down to the one animator below it.
    scene::EntityHandle root = s.Entity("Root");
    scene::EntityHandle below = s.Entity("Below", root);
    s.Skeletal(below);
    s.TwoBone(root);
    // Two animators below and none above: off, logged once.
    scene::EntityHandle pair = s.Entity("Pair");
    s.Skeletal(s.Entity("A", pair));
    s.Skeletal(s.Entity("B", pair));
    s.TwoBone(pair);
    // More than one frame is needed: the first finds no animator ready yet, a later one binds.
    // Running on after that also shows that the warning for 'Pair' is not repeated every frame.
    for (int frame = 0; frame < 3; ++frame)
        s.scene->Update(0.05f);
    EXPECT_EQ(s.Ik(child)->ik.status, IkStatus::Active);
    EXPECT_TRUE(SameHandle(s.Ik(child)->ik.animatorEntity, model));
    EXPECT_EQ(s.Ik(root)->ik.status, IkStatus::Active);
    EXPECT_EQ(s.Ik(pair)->ik.status, IkStatus::NoAnimator);
    const std::vector<std::string> expected = {
        "Animation: inverse kinematics on 'Pair' is off: nothing animated at or above it and several below: put it on "
        "or under one model"};
    // Comparing the whole list also proves that the two chains that did bind said nothing.
    EXPECT_EQ(log.lines, expected);

    // A renamed bone does nothing until the skeleton changes; then it warns once.
    s.Ik(child)->endBone = core::WideString("Missing");
    s.scene->Update(0.05f);
    // While a chain is Active its bone names are not looked up again, so the unknown name goes
    // unnoticed here.
    EXPECT_EQ(s.Ik(child)->ik.status, IkStatus::Active);
    // The new arm has the same bones, but it is another object, and that is enough to make the
    // names be looked up again. Two updates follow because the IK pass runs before the skeletal
    // one: the animator takes the new skeleton up after that frame's IK, and the check falls in
    // the next frame.
    s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->skeleton.SetObject(Arm());
    s.scene->Update(0.05f);
    s.scene->Update(0.05f);
    EXPECT_EQ(s.Ik(child)->ik.status, IkStatus::BoneMissing);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "Animation: inverse kinematics on 'Child' is off: no bone named 'Missing' in its animator's skeleton");
    // A success re-arms the warning.
    s.Ik(child)->endBone = core::WideString("Hand");
    // No new skeleton this time: a chain that is off picks up the corrected name by itself,
    // whereas an Active one waits for the skeleton to change.
    s.scene->Update(0.05f);
    EXPECT_EQ(s.Ik(child)->ik.status, IkStatus::Active);
    // An end that is the same bone as the start. The name exists, so this must give BadChain and
    // not BoneMissing.
    s.Ik(child)->endBone = core::WideString("UpperArm");
    s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->skeleton.SetObject(Arm());
    s.scene->Update(0.05f);
    s.scene->Update(0.05f);
    EXPECT_EQ(s.Ik(child)->ik.status, IkStatus::BadChain);
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_NE(log.lines[2].find("are not a chain"), std::string::npos) << log.lines[2];
    // The same failure again after a success is announced again.
    s.Ik(child)->endBone = core::WideString("Hand");
    // Brings the chain back to Active before it is broken again in the same way. Without the
    // success in between, the repeat would count as the same failure and stay silent.
    s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->skeleton.SetObject(Arm());
    s.scene->Update(0.05f);
    s.scene->Update(0.05f);
    ASSERT_EQ(s.Ik(child)->ik.status, IkStatus::Active);
    s.Ik(child)->endBone = core::WideString("UpperArm");
    s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->skeleton.SetObject(Arm());
    s.scene->Update(0.05f);
    s.scene->Update(0.05f);
    // Three lines before and one more for the repeated failure, so the log is keyed to the change
    // of state and not to the kind of failure already seen in the past.
    EXPECT_EQ(log.lines.size(), 4u);
}

TEST(TwoBoneIkComponent, FadesInReachesTheTargetAndAnswersTheScriptQueries)
{
    IkScene s;
    scene::EntityHandle model = s.Entity("Model");
    s.Skeletal(model);
    scene::EntityHandle target = s.Entity("Target");
    s.scene->SetLocalPosition(target, Float3(0.5f, 0.5f, 0.2f));
    TwoBoneIkComponent& ik = s.TwoBone(model);
    ik.target.id = s.scene->GetGuid(target);
    // With steps of 0.05 seconds a fade of 0.2 takes four frames, 0.25 of the weight each, which
    // are the values listed in weights below.
    ik.fadeSeconds = 0.2f;
    SceneAnimation facade{s.scene->Handle()};
    scene::Entity e{s.scene->Handle(), model};
    EXPECT_FALSE(facade.IkReached(e)) << "nothing ran yet";
    // The animator is made by the first skeletal pass, after the IK pass: the first frame waits.
    s.scene->Update(0.05f);
    EXPECT_EQ(s.Ik(model)->ik.status, IkStatus::Waiting);
    // The waiting frame must not count towards the fade, otherwise the chain would appear with
    // part of its weight already on it.
    EXPECT_FLOAT_EQ(s.Ik(model)->ik.weight, 0.0f);
    const f32 weights[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (f32 weight : weights)
    {
        s.scene->Update(0.05f);
        EXPECT_NEAR(s.Ik(model)->ik.weight, weight, 1e-6f);
    }
    s.scene->Update(0.05f);
    EXPECT_TRUE(facade.IkReached(e));
    EXPECT_LT(facade.IkError(e), 1e-3f);
    // The skinned hand sits on the target.
    core::Span<const core::Float4x4> skin = s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->animator->SkinMatrices();
    ASSERT_EQ(skin.Size(), 4u);
    // A skinning matrix is the inverse bind matrix followed by the bone's model matrix.
    // Multiplying by the inverse of the first from the left cancels it and leaves where the hand
    // is in the model.
    core::Float4x4 hand = core::Float4x4::Mul(core::Float4x4::Inverse(s.arm->Bone(3)->inverseBindPose), skin[3]);
    animtest::ExpectNear(Float3(hand(3, 0), hand(3, 1), hand(3, 2)), Float3(0.5f, 0.5f, 0.2f), 1e-3f);

    // A script point replaces an empty target.
    ik.target = scene::EntityRef();
    // The point counts here because the target reference was emptied just before. It stands for
    // the same goal an entity would give, so the checks of status and reach stay the same.
    facade.SetIkTarget(e, Float3(0.4f, -0.4f, 0.3f));
    s.scene->Update(0.05f);
    s.scene->Update(0.05f);
    animtest::ExpectNear(s.Ik(model)->ik.lastTarget, Float3(0.4f, -0.4f, 0.3f));
    EXPECT_TRUE(facade.IkReached(e));
    ik.active = false;
    s.scene->Update(0.05f);
    // One frame after switching off, the weight has gone from 1 to 0.75, so the modifier still has
    // work to do and must stay on the list.
    EXPECT_TRUE(s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->animator->Modifiers().Contains(
        s.Ik(model)->ik.modifier.Get()))
        << "still running while it fades out";
    EXPECT_FALSE(facade.IkReached(e)) << "at three quarters of the weight the hand falls short";
    // Three more frames take the weight from 0.75 to 0 and the fourth is to spare. Only then may
    // the modifier leave the list; leaving earlier would make the arm jump back to its animation.
    for (int i = 0; i < 4; ++i)
        s.scene->Update(0.05f);
    EXPECT_FALSE(s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->animator->Modifiers().Contains(
        s.Ik(model)->ik.modifier.Get()))
        << "faded out: off the list";
    // An entity without any IK component: nothing has reached and there is no error to report, and
    // the query must not need a component to be there.
    scene::Entity bare{s.scene->Handle(), target};
    EXPECT_FALSE(facade.IkReached(bare));
    EXPECT_FLOAT_EQ(facade.IkError(bare), 0.0f);
}

// Each row runs in a scene of its own, with a model, a target entity and a chain without fade. The
// before function changes that setup ahead of the first frame, and run advances the frames and
// checks.
TEST(TwoBoneIkComponent, UpdatePassTable)
{
    // The model stands 1 below the world's z origin, so every point handed to the solver must
    // be brought into its space; the target is (0.5, 0.5, 0.2) in the model's space.
    const Float3 offset(0.0f, 0.0f, -1.0f);
    const Float3 wanted(0.5f, 0.5f, 0.2f);
    struct Rig
    {
        IkScene s;
        scene::EntityHandle model;
        scene::EntityHandle target;
        // Declared after the scene, so it listens from the moment the scene is complete and stops
        // before the scene is torn down.
        LogLines log;

        TwoBoneIkComponent& Ik() { return *s.Ik(model); }
        PoseModifierList& List() { return s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->animator->Modifiers(); }
        // Tells whether the chain's modifier would take part in the next pose. It goes through the
        // animator, so it can only be asked while the skeletal component exists and has made one.
        bool Listed() { return List().Contains(Ik().ik.modifier.Get()); }
        // A bone's world matrix from the animator's skinning matrices.
        core::Float4x4 BoneWorld(i32 bone)
        {
            core::Span<const core::Float4x4> skin = s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->animator->SkinMatrices();
            // Undoes the bind matrix to get the bone's place in the model, then the model's world
            // matrix moves that into the world. This is right only when the model entity itself
            // places the skeleton; the row with a mesh entity compares in skeleton space instead.
            const core::Float4x4 inModel =
                core::Float4x4::Mul(core::Float4x4::Inverse(s.arm->Bone(bone)->inverseBindPose), skin[static_cast<usize>(bone)]);
            return core::Float4x4::Mul(inModel, s.scene->ComputeWorldMatrix(model));
        }
        Float3 BonePosition(i32 bone)
        {
            const core::Float4x4 m = BoneWorld(bone);
            return Float3(m(3, 0), m(3, 1), m(3, 2));
        }
        void Frames(int n)
        {
            for (int i = 0; i < n; ++i)
                s.scene->Update(0.05f);
        }
    };
    struct Case
    {
        const char* what;
        // Plain function pointers, so the lambdas cannot capture anything: all they need has to be
        // reachable through the Rig.
        void (*before)(Rig&);
        void (*run)(Rig&);
    };
    const Case cases[] = {
        {"a weight of 2 acts as 1", [](Rig& r) { r.Ik().weight = 2.0f; },
         [](Rig& r) {
             // With no fade, one waiting frame and one solving frame are enough for full weight;
             // the third is to spare.
             r.Frames(3);
             EXPECT_FLOAT_EQ(r.Ik().ik.weight, 1.0f);
         }},
        {"a negative weight acts as 0 and keeps the modifier off the list", [](Rig& r) { r.Ik().weight = -1.0f; },
         [](Rig& r) {
             r.Frames(3);
             EXPECT_FLOAT_EQ(r.Ik().ik.weight, 0.0f);
             // A chain without weight would change nothing, so it is kept off the list and costs
             // nothing when the pose is computed.
             EXPECT_FALSE(r.Listed());
         }},
        {"a destroyed target stops the correction silently and stays Active", [](Rig&) {},
         [](Rig& r) {
             r.Frames(3);
             ASSERT_TRUE(r.Listed());
             r.s.scene->DestroyEntity(r.target);
             // One frame is enough because this row has no fade. The status stays Active since the
             // bones are still bound and only the goal is gone, which is an ordinary event in a
             // scene and so brings no warning.
             r.Frames(1);
             EXPECT_FALSE(r.Listed());
             EXPECT_EQ(r.Ik().ik.status, IkStatus::Active);
             EXPECT_TRUE(r.log.lines.empty());
         }},
        {"deactivating the entity drops the weight at once", [](Rig& r) { r.Ik().fadeSeconds = 0.2f; },
         [](Rig& r) {
             // One waiting frame, four frames of fade at 0.25 each, and one to spare.
             r.Frames(6);
             ASSERT_FLOAT_EQ(r.Ik().ik.weight, 1.0f);
             r.s.scene->SetActive(r.model, false);
             r.Frames(1);
             // A normal fade would be at 0.75 after one frame. Zero proves that deactivation cuts
             // the weight and does not ease it out.
             EXPECT_FLOAT_EQ(r.Ik().ik.weight, 0.0f);
             EXPECT_FALSE(r.Listed());
         }},
        {"losing the animator drops the faded weight at once",
         [](Rig& r) { r.Ik().fadeSeconds = 0.2f; },
         [](Rig& r) {
             r.Frames(6);
             ASSERT_FLOAT_EQ(r.Ik().ik.weight, 1.0f);
             // The animator goes away together with its modifier list, so this row checks the
             // status and weight but does not ask Listed, which would look for the removed
             // component.
             r.s.scene->GetSystem<SkeletalAnimationStorage>()->Remove(r.model);
             r.Frames(1);
             EXPECT_EQ(r.Ik().ik.status, IkStatus::NoAnimator);
             EXPECT_FLOAT_EQ(r.Ik().ik.weight, 0.0f);
         }},
        {"the end takes the target's world rotation", [](Rig& r) {
             r.Ik().matchRotation = true;
             core::Transform turned;
             // SetLocalTransform replaces the whole transform, so the position is carried over.
             // The target has no parent, which makes its world position also its local one.
             turned.position = r.s.scene->GetWorldPosition(r.target);
             turned.rotation = Quaternion::FromAxisAngle(Float3(0.0f, 1.0f, 0.0f), 0.5f);
             r.s.scene->SetLocalTransform(r.target, turned);
         },
         [](Rig& r) {
             r.Frames(3);
             Float3 t;
             Float3 scale;
             Quaternion hand;
             ASSERT_TRUE(core::Float4x4::Decompose(r.BoneWorld(3), t, hand, scale));
             // The model entity is not turned, so the target's world rotation and the one the hand
             // should have in the model are the same 0.5 rad about y.
             EXPECT_LT(AngleBetween(hand, Quaternion::FromAxisAngle(Float3(0.0f, 1.0f, 0.0f), 0.5f)), 1e-3f);
         }},
        {"a pole entity is brought into the model's space", [](Rig& r) {
             scene::EntityHandle pole = r.s.Entity("Pole");
             // 0.3 off the start-target line along the model's +z... and, read in world space
             // by mistake, 0.7 along -z.
             r.s.scene->SetLocalPosition(pole, Float3(0.45f, 0.0f, 0.3f - 1.0f));
             r.Ik().pole.id = r.s.scene->GetGuid(pole);
             // In the model's space this is (0.8, 0, 0), so the start-target line runs along the
             // model's x axis and any offset of the elbow along z comes from the pole.
             r.s.scene->SetLocalPosition(r.target, Float3(0.8f, 0.0f, -1.0f));
         },
         [](Rig& r) {
             r.Frames(3);
             // Adding 1 takes the model's z offset out again and leaves the elbow's offset from
             // the line. A pole read in the wrong space would push the elbow to the negative side
             // and fail the sign.
             EXPECT_GT(r.BonePosition(2).z + 1.0f, 0.1f) << "the elbow turns toward the pole";
         }},
        {"a new order moves the modifier in the same frame", [](Rig& r) {
             // A second chain on a child, aiming elsewhere: of two, the later one wins.
             scene::EntityHandle child = r.s.Entity("Other", r.model);
             scene::EntityHandle other = r.s.Entity("OtherTarget");
             r.s.scene->SetLocalPosition(other, Float3(0.4f, -0.4f, 0.3f - 1.0f));
             TwoBoneIkComponent& second = r.s.TwoBone(child);
             second.target.id = r.s.scene->GetGuid(other);
             // The shared setup sets the fade of the first chain only, so this one needs its own
             // zero to be at full weight by the third frame.
             second.fadeSeconds = 0.0f;
         },
         [](Rig& r) {
             r.Frames(3);
             // Both chains move the same hand and both have the default order, so the one added
             // later has the last word. The goal (0.4, -0.4, 0.3) in the model is z = -0.7 in the
             // world.
             animtest::ExpectNear(r.BonePosition(3), Float3(0.4f, -0.4f, -0.7f), 1e-3f);
             // A higher order runs later, so the first chain now overrules the second. A single
             // frame follows, which proves that the move in the list takes effect before that
             // frame's pose is computed.
             r.Ik().order = 5;
             r.Frames(1);
             animtest::ExpectNear(r.BonePosition(3), Float3(0.5f, 0.5f, -0.8f), 1e-3f);
         }},
        {"the animator's first live mesh entity places the skeleton", [](Rig& r) {
             // The mesh stands 2 along x; the skin is drawn there, so the target is read there.
             scene::EntityHandle mesh = r.s.Entity("Mesh");
             r.s.scene->SetLocalPosition(mesh, Float3(2.0f, 0.0f, 0.0f));
             SkeletalAnimationComponent& animator = *r.s.scene->GetSystem<SkeletalAnimationStorage>()->Get(r.model);
             // The first entry names an entity that does not exist and has to be skipped; the
             // second is alive and gives the space to use. Taking just the first entry would fall
             // back to another space.
             animator.meshEntities.PushBack(scene::EntityRef{core::Guid(0x1C, 0xDEAD)});
             animator.meshEntities.PushBack(scene::EntityRef{r.s.scene->GetGuid(mesh)});
             // Seen from the mesh at x = 2 this is (0.5, 0.5, 0.2), within reach. Seen from the
             // model it would be (2.5, 0.5, 1.2), far beyond the arm, so a mix-up of the two
             // spaces cannot pass.
             r.s.scene->SetLocalPosition(r.target, Float3(2.5f, 0.5f, 0.2f));
         },
         [](Rig& r) {
             r.Frames(3);
             const core::Span<const core::Float4x4> skin =
                 r.s.scene->GetSystem<SkeletalAnimationStorage>()->Get(r.model)->animator->SkinMatrices();
             const core::Float4x4 hand = core::Float4x4::Mul(core::Float4x4::Inverse(r.s.arm->Bone(3)->inverseBindPose), skin[3]);
             animtest::ExpectNear(Float3(hand(3, 0), hand(3, 1), hand(3, 2)), Float3(0.5f, 0.5f, 0.2f), 1e-3f);
         }},
    };
    for (const Case& c : cases)
    {
        // The checks sit inside the lambdas and do not print the case, so the trace adds its name
        // to every failure.
        SCOPED_TRACE(c.what);
        Rig r;
        r.model = r.s.Entity("Model");
        r.s.scene->SetLocalPosition(r.model, offset);
        r.s.Skeletal(r.model);
        r.target = r.s.Entity("Target");
        r.s.scene->SetLocalPosition(r.target, Float3::Add(wanted, offset));
        TwoBoneIkComponent& ik = r.s.TwoBone(r.model);
        ik.target.id = r.s.scene->GetGuid(r.target);
        ik.fadeSeconds = 0.0f;
        c.before(r);
        c.run(r);
    }
}

// A component must come off the very list it was added to. Searching for the animator again at
// removal may give a different one, because components beside it can have changed since.
TEST(TwoBoneIkComponent, RemovedBesideANewGraphLeavesTheSkeletalAnimatorsList)
{
    IkScene s;
    scene::EntityHandle model = s.Entity("Model");
    s.Skeletal(model);
    s.TwoBone(model).target.id = core::Guid();
    s.scene->Update(0.05f);
    s.scene->Update(0.05f);
    PoseModifierList& list = s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->animator->Modifiers();
    // Without an entry in the list here, finding it empty after the removal would prove nothing.
    ASSERT_EQ(list.Size(), 1u);
    // A graph added beside it now answers the animator search; the removal must still reach the
    // skeletal animator's list, or the next pose calls a freed modifier.
    AnimationGraphComponent& graph = s.scene->GetSystem<AnimationGraphStorage>()->Add(model);
    graph.skeleton.SetObject(s.arm);
    s.scene->GetSystem<TwoBoneIkStorage>()->Remove(model);
    EXPECT_TRUE(list.IsEmpty());
    // Computes the pose once more with the component gone. A modifier left on the list would be
    // called in this frame.
    s.scene->Update(0.05f);
}

// Inner hangs under the gem, the gem under the sword, and both inner and sword follow a bone. The
// world position of inner depends on where the sword ends up, so the sword has to be placed first
// in each frame or inner would be off by the sword's move.
TEST(BoneAttachment, FollowsTheBoneNestedAfterItsParentAndWarnsOnce)
{
    LogLines log;
    IkScene s;
    scene::EntityHandle model = s.Entity("Model");
    s.scene->SetLocalPosition(model, Float3(1.0f, 0.0f, 0.0f));
    s.Skeletal(model);
    scene::EntityHandle sword = s.Entity("Sword", model);
    s.scene->GetSystem<BoneAttachmentStorage>()->Add(sword).bone = core::WideString("Hand");
    scene::EntityHandle gem = s.Entity("Gem", sword);
    scene::EntityHandle inner = s.Entity("Inner", gem);
    s.scene->GetSystem<BoneAttachmentStorage>()->Add(inner).bone = core::WideString("Forearm");
    scene::EntityHandle lost = s.Entity("Lost");
    s.scene->GetSystem<BoneAttachmentStorage>()->Add(lost).bone = core::WideString("Hand");
    scene::EntityHandle wrong = s.Entity("Wrong", model);
    s.scene->GetSystem<BoneAttachmentStorage>()->Add(wrong).bone = core::WideString("Tail");
    for (int frame = 0; frame < 3; ++frame)
        s.scene->Update(0.05f);
    std::vector<core::Transform> bind = BindPose(*s.arm);
    Float3 hand = ModelPosition(*s.arm, bind, 3);
    // No clip is playing, so the animator holds the bind pose and the expected place can be
    // computed by hand: the bent arm's hand is at about (1.06, 0.19, 0) in the model, plus 1 along
    // x for the model itself.
    animtest::ExpectNear(s.scene->GetWorldPosition(sword), Float3::Add(hand, Float3(1.0f, 0.0f, 0.0f)), 1e-4f);
    Float3 forearm = ModelPosition(*s.arm, bind, 2);
    // The elbow is at (0.6, 0, 0) in the model, so inner belongs at (1.6, 0, 0) in the world,
    // although two entities above it moved with the hand.
    animtest::ExpectNear(s.scene->GetWorldPosition(inner), Float3::Add(forearm, Float3(1.0f, 0.0f, 0.0f)), 1e-4f);
    const std::vector<std::string> expected = {
        "Animation: bone attachment on 'Lost' is off: no animator at, above or below it",
        "Animation: bone attachment on 'Wrong' is off: its bone is not in the animator's skeleton"};
    // Three frames ran and each failure appears once. The list also shows that the two working
    // attachments were silent.
    EXPECT_EQ(log.lines, expected);

    // Nothing animated above, two animators below: off, with its own reason.
    log.lines.clear();
    scene::EntityHandle crowd = s.Entity("Crowd");
    s.Skeletal(s.Entity("First", crowd));
    s.Skeletal(s.Entity("Second", crowd));
    s.scene->GetSystem<BoneAttachmentStorage>()->Add(crowd).bone = core::WideString("Hand");
    s.scene->Update(0.05f);
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"Animation: bone attachment on 'Crowd' is off: several animators below it, none above"});
    // Shares its status with the case of no animator at all; just the wording of the warning tells
    // the two reasons apart.
    EXPECT_EQ(s.scene->GetSystem<BoneAttachmentStorage>()->Get(crowd)->status, BoneAttachmentStatus::NoAnimator);

    // A scene that does not play leaves attachments alone.
    s.scene->SetPlaying(false);
    s.scene->SetLocalPosition(sword, Float3(9.0f, 9.0f, 9.0f));
    s.scene->Update(0.05f);
    // The local position set above plus the model's 1 along x. Had the attachment still run, the
    // sword would have been pulled back to the hand.
    animtest::ExpectNear(s.scene->GetWorldPosition(sword), Float3(10.0f, 9.0f, 9.0f));
}

TEST(BoneAttachment, PlacementTable)
{
    // The model stands 1 along x; the sword hangs under it and follows the hand.
    struct Rig
    {
        IkScene s;
        LogLines log;
        scene::EntityHandle model;
        scene::EntityHandle sword;

        BoneAttachmentStorage& Storage() { return *s.scene->GetSystem<BoneAttachmentStorage>(); }
        BoneAttachmentComponent& Sword() { return *Storage().Get(sword); }
        SkeletalAnimationComponent& Animator() { return *s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model); }
        // The world place of a bone in the bind pose, for a model standing 1 along x. It reads
        // s.arm, so a row that gives the animator another skeleton has to put it into s.arm as
        // well if it wants to compare with it.
        Float3 Bind(i32 bone)
        {
            std::vector<core::Transform> bind = BindPose(*s.arm);
            return Float3::Add(ModelPosition(*s.arm, bind, bone), Float3(1.0f, 0.0f, 0.0f));
        }
        void Frames(int n)
        {
            for (int i = 0; i < n; ++i)
                s.scene->Update(0.05f);
        }
    };
    struct Case
    {
        const char* what;
        void (*run)(Rig&);
    };
    const Case cases[] = {
        {"an attachment listed before the one above it is placed after it, in the same frame",
         [](Rig& r) {
             scene::EntityHandle gem = r.s.Entity("Gem", r.sword);
             scene::EntityHandle inner = r.s.Entity("Inner", gem);
             // The inner one is listed first.
             r.Storage().Remove(r.sword);
             // The sword's attachment was taken off and comes back after the inner one, so the
             // storage lists the child before its ancestor. Walking the list in its own order
             // would place inner first and then carry it away with the sword.
             r.Storage().Add(inner).bone = core::WideString("Forearm");
             r.Storage().Add(r.sword).bone = core::WideString("Hand");
             // A single frame from a fresh scene has to be enough. The attachments therefore run
             // after the animator has made its pose in the same frame, whereas an IK chain spends
             // that first frame waiting.
             r.Frames(1);
             animtest::ExpectNear(r.s.scene->GetWorldPosition(r.sword), r.Bind(3), 1e-4f);
             animtest::ExpectNear(r.s.scene->GetWorldPosition(inner), r.Bind(2), 1e-4f);
         }},
        {"the animator's first live mesh entity places the bone",
         [](Rig& r) {
             scene::EntityHandle mesh = r.s.Entity("Mesh");
             r.s.scene->SetLocalPosition(mesh, Float3(3.0f, 0.0f, 0.0f));
             r.Animator().meshEntities.PushBack(scene::EntityRef{core::Guid(0x1C, 0xDEAD)});
             r.Animator().meshEntities.PushBack(scene::EntityRef{r.s.scene->GetGuid(mesh)});
             r.Frames(2);
             // Bind already holds the model's 1 along x and the mesh stands at 3, so 2 more are
             // added.
             animtest::ExpectNear(r.s.scene->GetWorldPosition(r.sword), Float3::Add(r.Bind(3), Float3(2.0f, 0.0f, 0.0f)), 1e-4f);
         }},
        {"a renamed bone waits for a new skeleton",
         [](Rig& r) {
             r.Frames(2);
             r.Sword().bone = core::WideString("Forearm");
             r.Frames(1);
             // The sword still follows the hand: as with IK, an Active attachment does not look
             // its bone name up again until the skeleton changes.
             animtest::ExpectNear(r.s.scene->GetWorldPosition(r.sword), r.Bind(3), 1e-4f);
             // Replaced in the scene helper too, so that Bind and the animator speak of the same
             // skeleton.
             r.s.arm = Arm();
             r.Animator().skeleton.SetObject(r.s.arm);
             r.Frames(2);
             animtest::ExpectNear(r.s.scene->GetWorldPosition(r.sword), r.Bind(2), 1e-4f);
         }},
        {"the same failure after a success is announced again",
         [](Rig& r) {
             r.Sword().bone = core::WideString("Tail");
             r.Frames(2);
             r.Sword().bone = core::WideString("Hand");
             // The new skeleton ends the failure and gives a success, which makes the next failure
             // count as new. A log that merely remembered its last text would swallow the second
             // warning.
             r.Animator().skeleton.SetObject(Arm());
             r.Frames(2);
             EXPECT_EQ(r.Sword().status, BoneAttachmentStatus::Active);
             r.Sword().bone = core::WideString("Tail");
             r.Animator().skeleton.SetObject(Arm());
             r.Frames(2);
             EXPECT_EQ(r.Sword().status, BoneAttachmentStatus::BoneMissing);
             EXPECT_EQ(r.log.lines.size(), 2u);
         }},
        {"waiting between two equal failures does not announce the second",
         [](Rig& r) {
             r.Sword().bone = core::WideString("Tail");
             r.Frames(2);
             ASSERT_EQ(r.Sword().status, BoneAttachmentStatus::BoneMissing);
             // An animator without a skeleton puts the attachment into Waiting. That is neither a
             // success nor a failure, so it must not clear the memory of the warning already
             // given.
             r.Animator().skeleton.SetObject(core::Ref<Skeleton>());
             r.Frames(2);
             ASSERT_EQ(r.Sword().status, BoneAttachmentStatus::Waiting);
             r.Animator().skeleton.SetObject(Arm());
             r.Frames(2);
             EXPECT_EQ(r.Sword().status, BoneAttachmentStatus::BoneMissing);
             // The bone is still missing once the skeleton is back, but nothing was Active in
             // between, so the count stays at one.
             EXPECT_EQ(r.log.lines.size(), 1u);
         }},
        {"an animator that loses its skeleton makes the attachment wait without a word",
         [](Rig& r) {
             r.Frames(2);
             ASSERT_EQ(r.Sword().status, BoneAttachmentStatus::Active);
             r.Animator().skeleton.SetObject(core::Ref<Skeleton>());
             r.Frames(2);
             EXPECT_EQ(r.Sword().status, BoneAttachmentStatus::Waiting);
             // Losing the skeleton is taken as a passing state, like one that has yet to load, so
             // the log stays empty.
             EXPECT_TRUE(r.log.lines.empty());
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig r;
        r.model = r.s.Entity("Model");
        r.s.scene->SetLocalPosition(r.model, Float3(1.0f, 0.0f, 0.0f));
        r.s.Skeletal(r.model);
        r.sword = r.s.Entity("Sword", r.model);
        r.Storage().Add(r.sword).bone = core::WideString("Hand");
        c.run(r);
    }
}

TEST(IkComponents, NewRecordsHoldTheirDefaults)
{
    const TwoBoneIkComponent two;
    const AimIkComponent aim;
    const FootIkComponent foot;
    const PropertyAnimatorComponent animator;
    // Every field is compared as f64 so that one table can hold numbers, flags and enum values.
    struct Case
    {
        const char* field;
        f64 value;
        f64 expected;
    };
    // The comparison is exact, which is why the expected fractions are written as floats. 0.2f
    // widened to f64 is about 0.200000003 and not 0.2, so a plain 0.2 would fail. Values such as
    // 0.5 and 0.75 are exact either way, and 4294967295 is a 32-bit mask with all bits set.
    const Case cases[] = {
        {"two.weight", two.weight, 1.0},
        {"two.fadeSeconds", two.fadeSeconds, 0.2f},
        {"two.active", f64(two.active), 1},
        {"two.matchRotation", f64(two.matchRotation), 0},
        {"aim.aimAxis.z", aim.aimAxis.z, 1},
        {"aim.upAxis.y", aim.upAxis.y, 1},
        {"aim.maxTurn", aim.maxTurn, 60},
        {"aim.maxTilt", aim.maxTilt, 45},
        {"aim.beyondLimits", f64(aim.beyondLimits), f64(AimBeyondLimits::Hold)},
        {"aim.fadeSeconds", aim.fadeSeconds, 0.2f},
        {"foot.rayUp", foot.rayUp, 0.5f},
        {"foot.rayDown", foot.rayDown, 0.75f},
        {"foot.groupMask (every group is ground)", f64(foot.groupMask), 4294967295.0},
        {"foot.pelvisDropMax", foot.pelvisDropMax, 0.3f},
        {"foot.maxTilt", foot.maxTilt, 30},
        {"foot.liftHeight", foot.liftHeight, 0.15f},
        {"foot.raiseRate", foot.raiseRate, 20},
        {"foot.lowerRate", foot.lowerRate, 8},
        {"foot.fadeSeconds", foot.fadeSeconds, 0.2f},
        {"animator.autoplay", f64(animator.autoplay), 1},
        {"animator.speed", animator.speed, 1},
        {"animator.loopMode", f64(animator.loopMode), f64(PropertyLoopMode::Loop)},
        {"animator.direction", f64(animator.direction), 1},
        {"a new aim bone's share", AimIkBone().share, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.field;
}

TEST(IkDebugDraw, DrawsOnlyActiveModifiersThatRan)
{
    struct Recorder final : public scene::DebugDrawSink
    {
        void Line(Float3, Float3, const core::Float4&, bool) override { ++lines; }
        void CenteredBox(Float3, Float3, const core::Float4&, bool) override {}
        void WireBox(Float3, Float3, const core::Float4x4&, const core::Float4&, bool) override {}
        void WireSphere(Float3, f32, const core::Float4&, i32, bool) override { ++spheres; }
        int lines = 0;
        int spheres = 0;
    };
    // The state is filled by hand, without a scene or a solver, so each condition for drawing can
    // be switched on by itself: first the status, then the modifier's ran flag.
    IkRuntimeState state;
    state.modifier = core::MakeUnique<IkPoseModifier>(core::DefaultAllocator());
    state.modifier->debugCount = 3;
    Recorder idle;
    DrawIkDebug(idle, state);
    EXPECT_EQ(idle.lines + idle.spheres, 0) << "not Active";
    state.status = IkStatus::Active;
    DrawIkDebug(idle, state);
    EXPECT_EQ(idle.lines + idle.spheres, 0) << "has not run";
    state.modifier->ran = true;
    Recorder chain;
    DrawIkDebug(chain, state);
    // Three joints in a row have two links between them, and the target adds one sphere to those
    // of the joints.
    EXPECT_EQ(chain.lines, 2);
    EXPECT_EQ(chain.spheres, 4) << "three joints and the target";
    state.modifier->debugCount = 1;
    state.hasPolePoint = true;
    Recorder one;
    DrawIkDebug(one, state);
    // With a single joint there is no middle joint to draw the pole line from, so hasPolePoint
    // alone must not bring a line.
    EXPECT_EQ(one.lines, 0) << "one joint: no bone, and no pole line even with a pole";
    EXPECT_EQ(one.spheres, 2) << "its joint and the target";
}

TEST(IkDebugDraw, EveryShapeHasItsSizeColourAndIsDrawnOverTheModel)
{
    // Each shape as drawn: kind (0 line, 1 sphere), radius, segments, colour, overlay.
    struct Shape
    {
        int kind;
        f32 radius;
        i32 segments;
        core::Float4 color;
        bool overlay;
    };
    // Records every line and sphere in the order drawn. Line ends are kept in a list of their own,
    // so ends counts lines only: with one bone and a pole, ends[0] is the bone and ends[1] the
    // pole, whatever spheres come in between.
    struct Recorder final : public scene::DebugDrawSink
    {
        void Line(Float3 a, Float3 b, const core::Float4& c, bool overlay) override
        {
            // A line has no radius or segment count, so both are stored as zero and match the
            // zeros in the expected table.
            shapes.push_back({0, 0, 0, c, overlay});
            ends.push_back({a, b});
        }
        void CenteredBox(Float3, Float3, const core::Float4&, bool) override {}
        void WireBox(Float3, Float3, const core::Float4x4&, const core::Float4&, bool) override {}
        void WireSphere(Float3, f32 r, const core::Float4& c, i32 n, bool overlay) override
        {
            shapes.push_back({1, r, n, c, overlay});
        }
        std::vector<Shape> shapes;
        std::vector<std::pair<Float3, Float3>> ends;
    };
    IkRuntimeState state;
    state.status = IkStatus::Active;
    state.hasPolePoint = true;
    state.modifier = core::MakeUnique<IkPoseModifier>(core::DefaultAllocator());
    state.modifier->ran = true;
    state.modifier->debugCount = 2;
    const core::Float4 bone(0.3f, 0.7f, 1.0f, 1.0f);
    const core::Float4 missed(1.0f, 0.55f, 0.1f, 1.0f);
    const core::Float4 pole(0.8f, 0.4f, 1.0f, 1.0f);
    // The order is part of what is checked: the link, the two joints, the target, then the pole
    // line. The target is therefore at index 3, which the colour check at the end relies on. It
    // has the missed colour since the result does not say reached yet.
    const Shape expected[] = {{0, 0, 0, bone, true},      {1, 0.02f, 8, bone, true}, {1, 0.02f, 8, bone, true},
                              {1, 0.05f, 12, missed, true}, {0, 0, 0, pole, true}};
    Recorder recorder;
    DrawIkDebug(recorder, state);
    // Stops the test before the loop indexes expected with a longer list.
    ASSERT_EQ(recorder.shapes.size(), std::size(expected));
    for (usize i = 0; i < recorder.shapes.size(); ++i)
    {
        const Shape& got = recorder.shapes[i];
        EXPECT_EQ(got.kind, expected[i].kind) << i;
        EXPECT_FLOAT_EQ(got.radius, expected[i].radius) << i;
        EXPECT_EQ(got.segments, expected[i].segments) << i;
        const core::Float4& c = expected[i].color;
        // Exact comparison is fine for colours, as they are constants passed through without any
        // arithmetic.
        EXPECT_TRUE(got.color.x == c.x && got.color.y == c.y && got.color.z == c.z && got.color.w == c.w) << i;
        EXPECT_TRUE(got.overlay) << i << ": a gizmo inside the mesh must not be hidden by it";
    }
    // The bone joins joint 0 to joint 1; the pole line starts at the middle joint (1), where the pole bends the chain.
    {
        // The joints and the pole get distinct positions only now; the first pass was about style
        // alone. The chain has two joints, so joint 1 is both its end and the middle joint that
        // the pole line starts from.
        state.modifier->debugPositions[0] = Float3(0.0f, 0.0f, 0.0f);
        state.modifier->debugPositions[1] = Float3(0.0f, 1.0f, 0.0f);
        state.polePoint = Float3(0.0f, 1.0f, 2.0f);
        Recorder placed;
        DrawIkDebug(placed, state);
        ASSERT_EQ(placed.ends.size(), 2u);
        // A line has no direction for the viewer, so either order of its two ends is accepted.
        auto joins = [](const std::pair<Float3, Float3>& line, Float3 a, Float3 b) {
            auto same = [](Float3 p, Float3 q) { return p.x == q.x && p.y == q.y && p.z == q.z; };
            return (same(line.first, a) && same(line.second, b)) || (same(line.first, b) && same(line.second, a));
        };
        EXPECT_TRUE(joins(placed.ends[0], Float3(0.0f, 0.0f, 0.0f), Float3(0.0f, 1.0f, 0.0f))) << "bone";
        EXPECT_TRUE(joins(placed.ends[1], Float3(0.0f, 1.0f, 0.0f), Float3(0.0f, 1.0f, 2.0f))) << "pole";
    }
    // The target sphere turns green once the chain reaches it, and only then.
    const core::Float4 green(0.2f, 0.9f, 0.3f, 1.0f);
    const struct
    {
        bool reached;
        core::Float4 color;
    } targets[] = {{false, missed}, {true, green}};
    for (const auto& target : targets)
    {
        // The state is drawn again with nothing but this flag changed, so a change of colour can
        // come from the flag alone.
        state.modifier->result.reached = target.reached;
        Recorder again;
        DrawIkDebug(again, state);
        ASSERT_EQ(again.shapes.size(), std::size(expected));
        const core::Float4& got = again.shapes[3].color;
        EXPECT_TRUE(got.x == target.color.x && got.y == target.color.y && got.z == target.color.z) << target.reached;
    }
}

namespace
{
    // A chain of three bones up +y (spine, neck, head) whose head looks along +z.
    core::Ref<Skeleton> Spine()
    {
        // Offsets add up along +y: the spine at 1, the neck at 1.3, the head at 1.5. A target at y
        // = 1.5 is therefore level with the head and asks for a sideways turn only, and such a
        // turn does not move the head, because the whole chain stands on the axis.
        core::Ref<Skeleton> spine = animtest::MakeSkeleton({{"Spine", -1, Float3(0, 1, 0)},
                                                            {"Neck", 0, Float3(0, 0.3f, 0)},
                                                            {"Head", 1, Float3(0, 0.2f, 0)}});
        spine->ComputeInverseBindPoses();
        return spine;
    }

    // The direction in which a bone's own +z points after the solve. It is computed from the local
    // pose, so it includes the turns of the bones above it. In the bind pose it is +z.
    Float3 AimOf(const Skeleton& skeleton, std::vector<core::Transform>& pose, i32 bone)
    {
        ModelPose model;
        model.Compute(skeleton, core::Span<core::Transform>(pose.data(), pose.size()));
        Float3 t;
        Float3 s;
        Quaternion r;
        core::Float4x4::Decompose(model.Matrices()[static_cast<usize>(bone)], t, r, s);
        return Quaternion::RotateVector(r, Float3(0, 0, 1));
    }
} // namespace

TEST(AimIk, SolverCases)
{
    core::Ref<Skeleton> spine = Spine();
    const f32 kDeg = kPi / 180.0f;
    struct Case
    {
        const char* what;
        Float3 target;
        std::vector<i32> bones;
        std::vector<f32> shares;
        f32 maxTurn;
        u8 solved;
        u8 beyond;
        f32 error;
    };
    // A share is the part of the turn still left when its bone's turn comes: with 0.3, 0.5 and 1.0
    // the spine takes 30 percent, the neck half of the remaining 70, and the head the last 35. The
    // errors are angles in radians: 90 degrees off with a limit of 60 leaves 30, or 0.524. A limit
    // of -5 acts as 0, so all 90 remain.
    const Case cases[] = {
        {"one bone within the limits is on target", Float3(0.5f, 1.5f, 2.0f), {2}, {1.0f}, 60.0f, 1, 0, 0.0f},
        {"shares spread the turn and end on target", Float3(0.5f, 1.5f, 2.0f), {0, 1, 2}, {0.3f, 0.5f, 1.0f}, 60.0f, 1, 0, 0.0f},
        {"90 degrees off with a 60 degree limit leaves 30", Float3(2.0f, 1.5f, 0.0f), {2}, {1.0f}, 60.0f, 1, 1, 30.0f * kDeg},
        {"4 degrees past the limit is not reached", Float3(2.0f * std::sin(64.0f * kDeg), 1.5f, 2.0f * std::cos(64.0f * kDeg)),
         {2}, {1.0f}, 60.0f, 1, 1, 4.0f * kDeg},
        {"0.3 degrees (0.005) past the limit is not reached either",
         Float3(2.0f * std::sin(60.3f * kDeg), 1.5f, 2.0f * std::cos(60.3f * kDeg)), {2}, {1.0f}, 60.0f, 1, 1, 0.3f * kDeg},
        {"a negative limit keeps the animated direction", Float3(2.0f, 1.5f, 0.0f), {2}, {1.0f}, -5.0f, 1, 1, 90.0f * kDeg},
        {"a neck after the head is no chain", Float3(0.0f, 1.5f, 2.0f), {2, 1}, {}, 60.0f, 0, 0, 0.0f},
        {"more shares than bones is no chain", Float3(0.5f, 1.5f, 2.0f), {2}, {1.0f, 1.0f}, 60.0f, 0, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        std::vector<core::Transform> pose = BindPose(*spine);
        ModelPose model;
        AimIkParams params;
        params.target = c.target;
        // The solver takes its limits in radians; the table gives degrees for reading. The
        // component's fields are in degrees, which has a test of its own further down.
        params.maxTurn = c.maxTurn * kDeg;
        IkSolveResult result =
            SolveAimIk(*spine, core::Span<core::Transform>(pose.data(), pose.size()), model,
                       core::Span<const i32>(c.bones.data(), c.bones.size()), core::Span<const f32>(c.shares.data(), c.shares.size()),
                       params);
        EXPECT_EQ(result.solved, c.solved) << c.what;
        EXPECT_EQ(result.beyondLimits, c.beyond) << c.what;
        // The tolerance of 0.002 has to stay below the 0.3 degree case, which expects 0.00524.
        EXPECT_NEAR(result.error, c.error, 2e-3f) << c.what;
        // A refused chain reports an error of zero, so the zero alone does not mean it reached;
        // the result has to be solved as well.
        EXPECT_EQ(result.reached != 0, c.solved != 0 && c.error < 1e-3f) << c.what;
    }
    // The first of three shares takes 30 percent of the turn.
    std::vector<core::Transform> pose = BindPose(*spine);
    std::vector<i32> bones = {0, 1, 2};
    // With the other shares at 0, whatever the head turns is inherited from the spine. The target
    // is 45 degrees to the side, so the head should end at 0.3 times 45 = 13.5 degrees, or 0.236
    // rad.
    std::vector<f32> shares = {0.3f, 0.0f, 0.0f};
    ModelPose model;
    AimIkParams params;
    params.target = Float3(2.0f, 1.5f, 2.0f);
    SolveAimIk(*spine, core::Span<core::Transform>(pose.data(), pose.size()), model,
               core::Span<const i32>(bones.data(), bones.size()), core::Span<const f32>(shares.data(), shares.size()), params);
    Float3 aim = AimOf(*spine, pose, 2);
    EXPECT_NEAR(std::atan2(aim.x, aim.z), 0.3f * std::atan2(2.0f, 2.0f), 2e-3f);
    EXPECT_FLOAT_EQ(pose[1].rotation.w, 1.0f) << "a share of 0 leaves its bone alone";

    // A share above 1 turns its bone as a share of 1 does, never past the target.
    auto spineAim = [&](f32 share) {
        // Turns only the first bone, by the share given, and returns the sideways angle of the
        // head. It uses the bones and the target 45 degrees to the side from above.
        std::vector<core::Transform> turned = BindPose(*spine);
        std::vector<f32> one = {share, 0.0f, 0.0f};
        ModelPose solved;
        SolveAimIk(*spine, core::Span<core::Transform>(turned.data(), turned.size()), solved,
                   core::Span<const i32>(bones.data(), bones.size()), core::Span<const f32>(one.data(), one.size()), params);
        const Float3 head = AimOf(*spine, turned, 2);
        return std::atan2(head.x, head.z);
    };
    const f32 whole = spineAim(1.0f);
    EXPECT_GT(whole, 0.5f * std::atan2(2.0f, 2.0f));
    // Taken literally, 2.5 would swing the head to 112 degrees. It has to give the same angle as
    // 1, and so does 1.0001, the sort of value that rounding produces.
    EXPECT_NEAR(spineAim(2.5f), whole, 1e-5f);
    EXPECT_NEAR(spineAim(1.0001f), whole, 1e-5f);
}

TEST(AimIk, TheUpAxisRollsIntoThePlaneOfTheAimAndTheUpAndOnlyTheLastBoneTurnsWithoutShares)
{
    // A target up and to the side: the shortest turn onto it leans the head's up axis sideways,
    // and the roll brings it back into the plane of the aim and the wanted up.
    core::Ref<Skeleton> spine = Spine();
    struct Case
    {
        const char* what;
        bool hasUp;
        Float3 up;
    };
    // The first row gives no up direction; its vector is then just the head's animated up, which
    // the checks below compare with. The second asks for +x, which the shortest turn would not
    // give by itself.
    const Case cases[] = {
        {"the animated up", false, Float3(0.0f, 1.0f, 0.0f)},
        {"an up direction given", true, Float3(1.0f, 0.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        std::vector<core::Transform> pose = BindPose(*spine);
        std::vector<i32> bones = {0, 1, 2};
        ModelPose model;
        AimIkParams params;
        // Seen from the head at (0, 1.5, 0) this is the direction (1, 0.8, 1.2): about 40 degrees
        // to the side and 27 up. It is within the default limits and off both axes, so the roll
        // has something to correct.
        params.target = Float3(1.0f, 2.3f, 1.2f);
        params.hasUpDirection = c.hasUp;
        params.upDirection = c.up;
        // No shares are passed, which is allowed and differs from passing too many: the last bone
        // then does the whole turn.
        IkSolveResult result = SolveAimIk(*spine, core::Span<core::Transform>(pose.data(), pose.size()), model,
                                          core::Span<const i32>(bones.data(), bones.size()), core::Span<const f32>(), params);
        EXPECT_EQ(result.reached, 1) << c.what;
        EXPECT_FLOAT_EQ(pose[0].rotation.w, 1.0f) << c.what << ": without shares only the last bone turns";
        EXPECT_FLOAT_EQ(pose[1].rotation.w, 1.0f) << c.what;
        ModelPose after;
        after.Compute(*spine, core::Span<core::Transform>(pose.data(), pose.size()));
        Float3 t;
        Float3 scale;
        Quaternion head;
        ASSERT_TRUE(core::Float4x4::Decompose(after.Matrices()[2], t, head, scale));
        const Float3 aim = Quaternion::RotateVector(head, Float3(0.0f, 0.0f, 1.0f));
        const Float3 up = Quaternion::RotateVector(head, Float3(0.0f, 1.0f, 0.0f));
        // The cross product is the normal of the plane through the aim and the wanted up. The
        // head's up lies in that plane when its dot product with the normal is zero. An
        // upside-down head would pass that too, so the sign is checked as well.
        const Float3 normal = Float3::Normalized(Float3::Cross(aim, c.up));
        EXPECT_NEAR(Float3::Dot(up, normal), 0.0f, 1e-4f) << c.what;
        EXPECT_GT(Float3::Dot(up, c.up), 0.0f) << c.what << ": leaning toward the up, not away";
    }
    // Half the weight turns half as far; none turns nothing and still measures.
    auto turned = [&](f32 weight, IkSolveResult* out) {
        // Solves for the head alone at the given weight and returns how far it turned. Its bind
        // rotation is the identity, so the angle to the identity is the whole turn, roll included.
        std::vector<core::Transform> pose = BindPose(*spine);
        std::vector<i32> head = {2};
        ModelPose model;
        AimIkParams params;
        params.target = Float3(1.0f, 2.3f, 1.2f);
        params.weight = weight;
        *out = SolveAimIk(*spine, core::Span<core::Transform>(pose.data(), pose.size()), model,
                          core::Span<const i32>(head.data(), head.size()), core::Span<const f32>(), params);
        return AngleBetween(pose[2].rotation, Quaternion());
    };
    IkSolveResult full;
    IkSolveResult half;
    IkSolveResult none;
    const f32 whole = turned(1.0f, &full);
    EXPECT_GT(whole, 0.5f);
    EXPECT_NEAR(turned(0.5f, &half), whole / 2.0f, 1e-3f);
    EXPECT_FLOAT_EQ(turned(0.0f, &none), 0.0f);
    EXPECT_EQ(none.solved, 1);
    // With weight 0 the head still looks along +z, and the target is acos(1.2 / 1.755), about 0.82
    // rad away. The solver has to report that although it changed nothing.
    EXPECT_GT(none.error, 0.5f);
}

TEST(AimIkComponent, ValidationWarnsWithTheCountAndTheBonesOutOfOrder)
{
    LogLines log;
    IkScene s;
    core::Ref<Skeleton> spine = Spine();
    // Has to come before the Skeletal calls below, since they hand out whatever skeleton is in
    // arm.
    s.arm = spine;
    scene::EntityHandle many = s.Entity("Many");
    s.Skeletal(many);
    AimIkComponent& tooMany = s.scene->GetSystem<AimIkStorage>()->Add(many);
    // One more than the 16 that are allowed. All name the same bone, which would also be out of
    // order, so the expected text shows that the count is checked first.
    for (int i = 0; i < 17; ++i)
        tooMany.bones.EmplaceBack().bone = core::WideString("Head");
    scene::EntityHandle backwards = s.Entity("Backwards");
    s.Skeletal(backwards);
    AimIkComponent& reversed = s.scene->GetSystem<AimIkStorage>()->Add(backwards);
    reversed.bones.EmplaceBack().bone = core::WideString("Head");
    reversed.bones.EmplaceBack().bone = core::WideString("Neck");
    s.scene->Update(0.05f);
    s.scene->Update(0.05f);
    const std::vector<std::string> expected = {
        "Animation: inverse kinematics on 'Many' is off: an aim takes 1 to 16 bones, it lists 17",
        "Animation: inverse kinematics on 'Backwards' is off: 'Neck' is not below 'Head'"};
    EXPECT_EQ(log.lines, expected);
}

// Both modes run through the same two phases, first a target behind the shoulder and then one
// nearly straight ahead. With a fade of 0.1 and steps of 0.05 the weight moves by 0.5 a frame, so
// eight frames are more than enough for each phase.
TEST(AimIkComponent, ReleaseFadesOutPastTheLimitsAndHoldKeepsAiming)
{
    for (AimBeyondLimits mode : {AimBeyondLimits::Hold, AimBeyondLimits::Release})
    {
        IkScene s;
        s.arm = Spine();
        scene::EntityHandle model = s.Entity("Model");
        s.Skeletal(model);
        AimIkComponent& aim = s.scene->GetSystem<AimIkStorage>()->Add(model);
        aim.bones.EmplaceBack().bone = core::WideString("Head");
        aim.beyondLimits = mode;
        aim.fadeSeconds = 0.1f;
        SceneAnimation facade{s.scene->Handle()};
        scene::Entity e{s.scene->Handle(), model};
        // From the head this is about 99 degrees to the side, well past the limit of 60.
        facade.SetIkTarget(e, Float3(-3.0f, 1.5f, -0.5f));
        for (int frame = 0; frame < 8; ++frame)
            s.scene->Update(0.05f);
        AimIkComponent& after = *s.scene->GetSystem<AimIkStorage>()->Get(model);
        EXPECT_EQ(after.ik.status, IkStatus::Active);
        if (mode == AimBeyondLimits::Hold)
            EXPECT_FLOAT_EQ(after.ik.weight, 1.0f) << "Hold keeps aiming";
        else
            EXPECT_FLOAT_EQ(after.ik.weight, 0.0f) << "Release eases off";
        // The error must keep being measured at weight 0 as well. Release could not notice the
        // target's return otherwise. Held at the limit the head is still about 39 degrees, or 0.69
        // rad, off, and released it is off by the full angle.
        EXPECT_GT(facade.IkError(e), 0.5f);
        // The target comes back within the limits.
        facade.SetIkTarget(e, Float3(0.3f, 1.5f, 3.0f));
        // Now the target is less than 6 degrees to the side, so Release has to fade back in to
        // full weight while Hold just stays there.
        for (int frame = 0; frame < 8; ++frame)
            s.scene->Update(0.05f);
        EXPECT_FLOAT_EQ(after.ik.weight, 1.0f);
        EXPECT_TRUE(facade.IkReached(e));
    }
}

TEST(AimIkComponent, TheLimitsAreReadInDegrees)
{
    // The head at (0, 1.5, 0) aims along +z; the default limits are 60 degrees of turn and 45 of
    // tilt, so a target 10 or 15 degrees past them is missed by that much.
    const f32 kDeg = kPi / 180.0f;
    struct Case
    {
        const char* what;
        f32 turnDegrees;
        f32 tiltDegrees;
        f32 error;
    };
    // The first row tests the turn limit and the second the tilt limit, each with the other angle
    // at zero. Were the limits read as radians, both targets would be within them and the error
    // would be zero.
    const Case cases[] = {
        {"70 degrees to the side", 70.0f, 0.0f, 10.0f * kDeg},
        {"60 degrees up", 0.0f, 60.0f, 15.0f * kDeg},
    };
    for (const Case& c : cases)
    {
        IkScene s;
        s.arm = Spine();
        scene::EntityHandle model = s.Entity("Model");
        s.Skeletal(model);
        AimIkComponent& aim = s.scene->GetSystem<AimIkStorage>()->Add(model);
        aim.bones.EmplaceBack().bone = core::WideString("Head");
        aim.fadeSeconds = 0.0f;
        SceneAnimation facade{s.scene->Handle()};
        scene::Entity e{s.scene->Handle(), model};
        const f32 turn = c.turnDegrees * kDeg;
        const f32 tilt = c.tiltDegrees * kDeg;
        // Builds the target 2 away from the head from the two angles. At 60 degrees of tilt it is
        // (0, 1.5 + 1.73, 1): straight ahead but high up.
        facade.SetIkTarget(e, Float3(2.0f * std::cos(tilt) * std::sin(turn), 1.5f + 2.0f * std::sin(tilt),
                                     2.0f * std::cos(tilt) * std::cos(turn)));
        for (int frame = 0; frame < 2; ++frame)
            s.scene->Update(0.05f);
        EXPECT_NEAR(facade.IkError(e), c.error, 2e-3f) << c.what;
        EXPECT_FALSE(facade.IkReached(e)) << c.what;
    }
}

TEST(AimIkComponent, TheUpEntityGivesTheUpFromTheHeadTowardIt)
{
    // The up entity stands to the head's +x side at its height: the head's up axis leans toward
    // +x, in the plane of the aim and that side.
    IkScene s;
    s.arm = Spine();
    scene::EntityHandle model = s.Entity("Model");
    s.Skeletal(model);
    scene::EntityHandle up = s.Entity("Up");
    // At the head's own height of 1.5, so the direction from the head to it is exactly +x. Taken
    // from the model's origin it would lean upward as well, and the plane checked below would be
    // another one.
    s.scene->SetLocalPosition(up, Float3(3.0f, 1.5f, 0.0f));
    AimIkComponent& aim = s.scene->GetSystem<AimIkStorage>()->Add(model);
    aim.bones.EmplaceBack().bone = core::WideString("Head");
    aim.up.id = s.scene->GetGuid(up);
    aim.fadeSeconds = 0.0f;
    SceneAnimation facade{s.scene->Handle()};
    scene::Entity e{s.scene->Handle(), model};
    facade.SetIkTarget(e, Float3(1.0f, 2.3f, 1.2f));
    for (int frame = 0; frame < 3; ++frame)
        s.scene->Update(0.05f);
    ASSERT_TRUE(facade.IkReached(e));
    core::Span<const core::Float4x4> skin = s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->animator->SkinMatrices();
    const core::Float4x4 head = core::Float4x4::Mul(core::Float4x4::Inverse(s.arm->Bone(2)->inverseBindPose), skin[2]);
    Float3 t;
    Float3 scale;
    Quaternion rotation;
    ASSERT_TRUE(core::Float4x4::Decompose(head, t, rotation, scale));
    const Float3 aimAxis = Quaternion::RotateVector(rotation, Float3(0.0f, 0.0f, 1.0f));
    const Float3 upAxis = Quaternion::RotateVector(rotation, Float3(0.0f, 1.0f, 0.0f));
    const Float3 side(1.0f, 0.0f, 0.0f);
    EXPECT_NEAR(Float3::Dot(upAxis, Float3::Normalized(Float3::Cross(aimAxis, side))), 0.0f, 1e-3f);
    // The aim is (1, 0.8, 1.2) over its length of 1.755, so its x part is 0.57. An up axis at
    // right angles to it and as close to +x as possible then has an x part of sqrt(1 - 0.57 *
    // 0.57), about 0.82.
    EXPECT_GT(Float3::Dot(upAxis, side), 0.5f);
}

namespace
{
    // A pelvis 1 m up with one leg: thigh 0.2 to the side, shin and foot each 0.45 below, the knee
    // bent slightly forward; the foot rests 0.1 above the animation's ground at 0.
    core::Ref<Skeleton> Legs()
    {
        // The thigh is at the pelvis height of 1 and shin and foot are 0.45 lower each, which puts
        // the foot near 0.1. The foot's last offset is local to the bent shin, so the exact height
        // is 1 - 0.45 - 0.45 cos 0.05 = 0.1006.
        core::Ref<Skeleton> legs = animtest::MakeSkeleton({{"Pelvis", -1, Float3(0, 1, 0)},
                                                           {"Thigh", 0, Float3(0.2f, 0, 0)},
                                                           {"Shin", 1, Float3(0, -0.45f, 0)},
                                                           {"Foot", 2, Float3(0, -0.45f, 0)}});
        // The small bend tells the solver which way the knee goes. The leg is still at about
        // 0.9997 of its full length, so it can hardly stretch any further: a step down has to be
        // taken by the pelvis.
        legs->Bone(2)->bindPose.rotation = Quaternion::FromAxisAngle(Float3(1, 0, 0), 0.05f);
        legs->ComputeInverseBindPoses();
        return legs;
    }

    // One leg's state from frame to frame. The smoothing carries over between calls of Solve,
    // while pose is overwritten by each solve, so a test that plays several frames has to put the
    // bind pose back before each of them.
    struct FootCase
    {
        std::vector<core::Transform> pose;
        ModelPose model;
        FootIkSmoothing smoothing;
        FootIkParams params;
        FootLeg leg{1, 2, 3, Float3()};

        FootIkResult Solve(const Skeleton& skeleton, const FootGroundProbe& probe, f32 dt = 0.0f)
        {
            // The 0 after the model is the pelvis bone. There is one probe for the one leg, and
            // the default dt of 0 is enough for a first frame, which takes the wanted values
            // without easing.
            return SolveFootIk(skeleton, core::Span<core::Transform>(pose.data(), pose.size()), model, 0,
                               core::Span<const FootLeg>(&leg, 1), core::Span<const FootGroundProbe>(&probe, 1), params,
                               smoothing, dt);
        }
    };

    // A ray hit straight below the thigh at x = 0.2, made by hand so that the solver can be tested
    // without any ray cast.
    FootGroundProbe Ground(f32 height, Float3 normal = Float3(0, 1, 0))
    {
        FootGroundProbe probe;
        probe.hit = true;
        probe.point = Float3(0.2f, height, 0.0f);
        probe.normal = normal;
        return probe;
    }
} // namespace

TEST(FootIk, GroundCases)
{
    core::Ref<Skeleton> legs = Legs();
    // Measured once before the loop; the cases below change copies of the pose, so the foot's
    // animated height stays a fixed reference.
    const Float3 animatedFoot = [&] {
        std::vector<core::Transform> pose = BindPose(*legs);
        return ModelPosition(*legs, pose, 3);
    }();
    struct Case
    {
        const char* what;
        f32 ground;
        f32 dropMax;
        f32 pelvis;
        // The foot's height after solving; the error is checked against reaching it.
        f32 footY;
        bool reaches;
    };
    // The foot keeps its animated height above whatever ground it finds. Ground at -0.2 moves its
    // goal down by 0.2, and the pelvis follows since the leg is almost straight already. If the
    // pelvis may drop only 0.1, about 0.1 is left over. For ground at +0.2 the knee bends and the
    // pelvis stays.
    const Case cases[] = {
        {"flat ground moves nothing", 0.0f, 0.3f, 0.0f, animatedFoot.y, true},
        {"a 0.2 step with a 0.3 drop lowers the pelvis 0.2", -0.2f, 0.3f, -0.2f, animatedFoot.y - 0.2f, true},
        {"a 0.1 drop stops the pelvis short", -0.2f, 0.1f, -0.1f, animatedFoot.y - 0.2f, false},
        {"ground above raises the foot, never the pelvis", 0.2f, 0.3f, 0.0f, animatedFoot.y + 0.2f, true},
    };
    for (const Case& c : cases)
    {
        FootCase f;
        f.pose = BindPose(*legs);
        f.params.pelvisDropMax = c.dropMax;
        FootIkResult result = f.Solve(*legs, Ground(c.ground));
        ASSERT_TRUE(result.valid) << c.what;
        EXPECT_NEAR(result.pelvisOffset, c.pelvis, 1e-5f) << c.what;
        // The offset must have been written into the pose as well as reported: the pelvis bone is
        // a root and starts at y = 1.
        EXPECT_NEAR(f.pose[0].position.y, 1.0f + c.pelvis, 1e-5f) << c.what;
        Float3 foot = ModelPosition(*legs, f.pose, 3);
        if (c.reaches)
        {
            EXPECT_NEAR(foot.y, c.footY, 1e-3f) << c.what;
            EXPECT_LT(result.legError[0], 1e-3f) << c.what;
        }
        else
        {
            EXPECT_GT(result.legError[0], 0.05f) << c.what << ": the leg reports the distance left";
        }
    }
}

TEST(FootIk, LiftGroundHeightAndWeightTable)
{
    // The foot rests about 0.1 above the animation's ground; the first frame takes the wanted
    // values. The lift height is given as a multiple of the foot's height.
    core::Ref<Skeleton> legs = Legs();
    // The exact height matters because the table gives the lift as a multiple of it.
    const f32 footY = [&] {
        std::vector<core::Transform> pose = BindPose(*legs);
        return ModelPosition(*legs, pose, 3).y;
    }();
    struct Case
    {
        const char* what;
        f32 lift;
        f32 groundHeight;
        f32 weight;
        f32 ground;
        f32 plant;
        f32 pelvisOffset;
        // Where the pelvis ends up along y (it starts at 1).
        f32 pelvisY;
    };
    // The plant is 1 up to one lift height and falls in a straight line to 0 at two. With a lift
    // of 0.8 the foot is at 1 / 0.8 = 1.25 lift heights, so the plant is 0.75 and the pelvis takes
    // 0.75 * -0.2 = -0.15. In the fourth row the ground at -0.15 less a ground height of 0.05
    // gives -0.2. In the last the offset stays -0.2 and the weight halves what reaches the pose.
    const Case cases[] = {
        {"a planted foot lowers the pelvis to the step", 1.5f, 0.0f, 1.0f, -0.2f, 1.0f, -0.2f, 0.8f},
        {"a foot between one and two lift heights is planted in part", 0.8f, 0.0f, 1.0f, -0.2f, 0.75f, -0.15f, 0.85f},
        {"a foot above twice the lift height is left alone", 0.4f, 0.0f, 1.0f, -0.2f, 0.0f, 0.0f, 1.0f},
        {"the animation's ground height is taken off the probe", 1.5f, 0.05f, 1.0f, -0.15f, 1.0f, -0.2f, 0.8f},
        {"half the weight moves the pelvis half way", 1.5f, 0.0f, 0.5f, -0.2f, 1.0f, -0.2f, 0.9f},
    };
    for (const Case& c : cases)
    {
        FootCase f;
        f.pose = BindPose(*legs);
        const std::vector<core::Transform> animated = f.pose;
        f.params.liftHeight = c.lift * footY;
        f.params.groundHeight = c.groundHeight;
        f.params.weight = c.weight;
        FootIkResult result = f.Solve(*legs, Ground(c.ground));
        ASSERT_TRUE(result.valid) << c.what;
        EXPECT_NEAR(f.smoothing.footPlant[0], c.plant, 1e-4f) << c.what;
        EXPECT_NEAR(result.pelvisOffset, c.pelvisOffset, 1e-4f) << c.what;
        EXPECT_NEAR(f.pose[0].position.y, c.pelvisY, 1e-4f) << c.what;
        if (c.plant == 0.0f)
        {
            // Thigh, shin and foot. A foot in the air must keep its animation exactly, so the leg
            // is not solved at all or solved to no effect.
            for (usize bone = 1; bone < 4; ++bone)
                EXPECT_LT(AngleBetween(f.pose[bone].rotation, animated[bone].rotation), 1e-6f) << c.what << " bone " << bone;
        }
    }
}

TEST(FootIk, SlopeTiltIsClampedAndSmoothingFollowsTheRates)
{
    core::Ref<Skeleton> legs = Legs();
    // This normal leans 45 degrees toward +x, more than either limit in the loop, so the foot
    // should turn by exactly the limit: 30 degrees, or none.
    const Float3 slope = Float3::Normalized(Float3(1.0f, 1.0f, 0.0f));
    for (f32 maxTiltDegrees : {30.0f, 0.0f})
    {
        FootCase f;
        f.pose = BindPose(*legs);
        std::vector<core::Transform> animated = f.pose;
        f.params.maxTilt = maxTiltDegrees * kPi / 180.0f;
        f.Solve(*legs, Ground(0.0f, slope));
        ModelPose before;
        before.Compute(*legs, core::Span<core::Transform>(animated.data(), animated.size()));
        ModelPose after;
        after.Compute(*legs, core::Span<core::Transform>(f.pose.data(), f.pose.size()));
        Float3 t;
        Float3 s;
        Quaternion a;
        Quaternion b;
        // Compared in model space, so turns of thigh and shin would show up too. The ground is at
        // height 0, which moves nothing, and what remains is the tilt of the foot.
        core::Float4x4::Decompose(before.Matrices()[3], t, a, s);
        core::Float4x4::Decompose(after.Matrices()[3], t, b, s);
        EXPECT_NEAR(AngleBetween(a, b), maxTiltDegrees * kPi / 180.0f, 1e-3f) << maxTiltDegrees;
    }
    // After the first frame the offsets ease toward the ground at the lowering rate; dt 0 holds.
    FootCase f;
    f.pose = BindPose(*legs);
    // The first frame settles the smoothing on flat ground, so the step that follows has to be
    // eased to instead of being taken at once.
    f.Solve(*legs, Ground(0.0f));
    f.pose = BindPose(*legs);
    f.Solve(*legs, Ground(-0.2f), 0.0f);
    EXPECT_FLOAT_EQ(f.smoothing.pelvisOffset, 0.0f) << "no time, no change";
    f.pose = BindPose(*legs);
    f.Solve(*legs, Ground(-0.2f), 0.1f);
    // The offset closes 1 - exp(-rate * dt) of the gap. At a rate of 8 over 0.1 seconds that is 1
    // - exp(-0.8) = 0.55, so the foot has gone 0.11 of the 0.2 down.
    EXPECT_NEAR(f.smoothing.footOffset[0], -0.2f * (1.0f - std::exp(-8.0f * 0.1f)), 1e-5f);
    // Five legs are refused.
    FootLeg five[5] = {f.leg, f.leg, f.leg, f.leg, f.leg};
    // The number of probes matches the five legs, so the refusal comes from the number of legs and
    // not from a mismatch between the two.
    FootGroundProbe probes[5];
    FootIkResult refused = SolveFootIk(*legs, core::Span<core::Transform>(f.pose.data(), f.pose.size()), f.model, 0,
                                       core::Span<const FootLeg>(five, 5), core::Span<const FootGroundProbe>(probes, 5),
                                       f.params, f.smoothing, 0.1f);
    EXPECT_FALSE(refused.valid);
    // One probe per leg exactly: more probes than legs are refused as well as fewer.
    for (usize count : {usize{0}, usize{2}})
    {
        // One leg with no probe, then with two. An extra probe could have been ignored, but the
        // call is refused so that legs and probes cannot get out of step unnoticed.
        FootIkResult mismatched =
            SolveFootIk(*legs, core::Span<core::Transform>(f.pose.data(), f.pose.size()), f.model, 0,
                        core::Span<const FootLeg>(&f.leg, 1), core::Span<const FootGroundProbe>(probes, count), f.params,
                        f.smoothing, 0.1f);
        EXPECT_FALSE(mismatched.valid) << count << " probes";
    }
}

namespace
{
    // Flat ground at a height, through the scene's ray query; counts the rays.
    class FakeGround final : public scene::SceneSystem, public physics::PhysicsQueries
    {
    public:
        // How the scene's users find a ray query among its systems; returning itself makes this
        // object both the system and the query.
        physics::PhysicsQueries* AsPhysicsQueries() override { return this; }
        bool RayCast(const Float3& origin, const Float3& direction, f32 maxDistance, u32 groupMask,
                     physics::RayHit& out) override
        {
            ++rays;
            lastGroupMask = groupMask;
            // The distance along the ray to a horizontal plane. A ray straight down from y = 0.6
            // to ground at -0.2 gives (0.6 + 0.2) / 1 = 0.8.
            const f32 distance = (origin.y - height) / -direction.y;
            // Written as a negated range check so that odd results count as misses: a negative
            // distance for ground behind the ray, infinity for a level ray, and NaN for a level
            // ray lying in the ground.
            if (!(distance >= 0.0f && distance <= maxDistance))
                return false;
            out.distance = distance;
            out.point = Float3::Add(origin, Float3::Mul(direction, distance));
            out.normal = normal;
            return true;
        }
        f32 height = -0.2f;
        Float3 normal{0.0f, 1.0f, 0.0f};
        // Counted before the hit is decided, so misses count as well.
        int rays = 0;
        u32 lastGroupMask = 0;
    };
} // namespace

TEST(FootIk, TheModifierCastsOncePerPreparationAndReportsTheLegsError)
{
    // A second run of the modifier within one frame (a late pose refresh) reuses the probes and
    // does not advance the smoothing.
    core::Ref<Skeleton> legs = Legs();
    FakeGround ground;
    IkPoseModifier modifier;
    modifier.kind = IkKind::Foot;
    // Bone indices and the pelvis are given directly, which the component otherwise finds by name.
    // The modifier can then be run without a scene.
    modifier.legs.PushBack(FootLeg{1, 2, 3, Float3()});
    modifier.pelvis = 0;
    modifier.physics = &ground;
    modifier.foot.pelvisDropMax = 0.1f;
    auto run = [&](bool prepare) {
        if (prepare)
        {
            // Prepared is what marks a new frame. A run without it stands for the pose being
            // computed a second time in the same frame.
            modifier.prepared = true;
            modifier.dt = 0.1f;
        }
        std::vector<core::Transform> pose = BindPose(*legs);
        // The list computes the model pose before it runs its modifiers.
        ModelPose model;
        model.Compute(*legs, core::Span<core::Transform>(pose.data(), pose.size()));
        modifier.ModifyPose(*legs, core::Span<core::Transform>(pose.data(), pose.size()), model);
    };
    run(true);
    EXPECT_EQ(ground.rays, 1);
    EXPECT_EQ(modifier.result.solved, 1);
    // The first run takes the wanted values at once, so the missing 0.1 is the step less the
    // allowed drop and owes nothing to easing.
    EXPECT_NEAR(modifier.result.error, 0.1f, 2e-3f) << "the pelvis stops 0.1 down, the step is 0.2";
    EXPECT_EQ(modifier.result.reached, 0);
    ground.height = 0.0f;
    run(true);
    const f32 eased = modifier.smoothing.footOffset[0];
    // The ground rises, so the raise rate of 20 applies: over 0.1 seconds exp(-2) = 0.135 of the
    // gap remains, which leaves the foot at about -0.027.
    EXPECT_NEAR(eased, -0.2f + 0.2f * (1.0f - std::exp(-20.0f * 0.1f)), 1e-5f);
    run(false);
    // Still two rays and the same offset after three runs, although dt is still 0.1 from before.
    // Easing again would make the feet move faster whenever a pose is refreshed.
    EXPECT_EQ(ground.rays, 2);
    EXPECT_FLOAT_EQ(modifier.smoothing.footOffset[0], eased);

    // Reached means every leg within 0.001 of its ground: a pelvis stopped 0.005 short is not.
    for (auto [dropMax, reached] : {std::pair{0.195f, u8(0)}, std::pair{0.3f, u8(1)}})
    {
        FakeGround step;
        IkPoseModifier fresh;
        fresh.kind = IkKind::Foot;
        fresh.legs.PushBack(FootLeg{1, 2, 3, Float3()});
        fresh.pelvis = 0;
        fresh.physics = &step;
        // The step is 0.2 down, so a drop of 0.195 leaves about 0.005. The nearly straight leg can
        // make up far less than a millimetre of that, and the result must say not reached.
        fresh.foot.pelvisDropMax = dropMax;
        fresh.prepared = true;
        fresh.dt = 0.1f;
        std::vector<core::Transform> pose = BindPose(*legs);
        ModelPose model;
        model.Compute(*legs, core::Span<core::Transform>(pose.data(), pose.size()));
        fresh.ModifyPose(*legs, core::Span<core::Transform>(pose.data(), pose.size()), model);
        EXPECT_EQ(fresh.result.reached, reached) << dropMax;
        if (reached == 0)
        {
            EXPECT_GT(fresh.result.error, 0.001f);
            EXPECT_LT(fresh.result.error, 0.01f);
        }
    }
}

TEST(FootIkComponent, PreparationTable)
{
    // The walker's foot rests 0.1 above the animation's ground.
    const f32 kDeg = kPi / 180.0f;
    struct Case
    {
        const char* what;
        f32 groundHeight;
        Float3 normal;
        f32 rayUp;
        f32 maxTilt;
        f32 footOffset;
        // The foot's turn from its animated rotation.
        f32 tilt;
    };
    // In the first row the ray starts at about 0.1 + 0.5, above the ground at 0.25; one that
    // started at the foot would be below it and miss. In the second a rayUp of -0.5 taken
    // literally would start at -0.4, under the ground at -0.2, so it has to count as 0. The third
    // has a slope of 45 degrees and a limit of 30.
    const Case cases[] = {
        {"ground above the foot is found from rayUp above it", 0.25f, Float3(0, 1, 0), 0.5f, 30.0f, 0.25f, 0.0f},
        {"a negative rayUp starts at the foot", -0.2f, Float3(0, 1, 0), -0.5f, 30.0f, -0.2f, 0.0f},
        {"the slope's tilt is limited in degrees", -0.2f, Float3::Normalized(Float3(1, 1, 0)), 0.5f, 30.0f, -0.2f, 30.0f * kDeg},
    };
    for (const Case& c : cases)
    {
        FakeGround ground;
        ground.height = c.groundHeight;
        ground.normal = c.normal;
        IkScene s;
        s.arm = Legs();
        s.scene->AddSystem(&ground);
        scene::EntityHandle model = s.Entity("Walker");
        s.Skeletal(model);
        FootIkComponent& feet = s.scene->GetSystem<FootIkStorage>()->Add(model);
        FootIkLegBones& leg = feet.legs.EmplaceBack();
        leg.startBone = core::WideString("Thigh");
        leg.midBone = core::WideString("Shin");
        leg.endBone = core::WideString("Foot");
        feet.fadeSeconds = 0.0f;
        feet.rayUp = c.rayUp;
        feet.maxTilt = c.maxTilt;
        // One frame to wait for the animator and two that solve. The first solve takes the ground
        // as it is, so no time for easing is needed.
        for (int frame = 0; frame < 3; ++frame)
            s.scene->Update(0.05f);
        ASSERT_EQ(feet.ik.status, IkStatus::Active) << c.what;
        // Read from the modifier's smoothing, which holds the offset of the foot in use, and not
        // from the component's settings.
        EXPECT_NEAR(feet.ik.modifier->smoothing.footOffset[0], c.footOffset, 1e-4f) << c.what;
        core::Span<const core::Float4x4> skin = s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->animator->SkinMatrices();
        const core::Float4x4 foot = core::Float4x4::Mul(core::Float4x4::Inverse(s.arm->Bone(3)->inverseBindPose), skin[3]);
        std::vector<core::Transform> bind = BindPose(*s.arm);
        ModelPose animated;
        animated.Compute(*s.arm, core::Span<core::Transform>(bind.data(), bind.size()));
        Float3 t;
        Float3 scale;
        Quaternion before;
        Quaternion after;
        core::Float4x4::Decompose(animated.Matrices()[3], t, before, scale);
        core::Float4x4::Decompose(foot, t, after, scale);
        // Compares the foot as drawn with the foot of the bind pose, both in model space.
        EXPECT_NEAR(AngleBetween(before, after), c.tilt, 2e-3f) << c.what;
    }
}

TEST(FootIkComponent, PlantsOnTheFakeGroundAndRefusesFiveLegs)
{
    LogLines log;
    // Outlives the scene that lists it.
    FakeGround ground;
    IkScene s;
    s.arm = Legs();
    s.scene->AddSystem(&ground);
    scene::EntityHandle model = s.Entity("Walker");
    s.Skeletal(model);
    FootIkComponent& feet = s.scene->GetSystem<FootIkStorage>()->Add(model);
    FootIkLegBones& leg = feet.legs.EmplaceBack();
    leg.startBone = core::WideString("Thigh");
    leg.midBone = core::WideString("Shin");
    leg.endBone = core::WideString("Foot");
    feet.pelvisBone = core::WideString("Pelvis");
    feet.fadeSeconds = 0.0f;
    // A mask with bits 0 and 2 set, unlike the default with all of them, so finding it in the
    // query proves that it was passed through.
    feet.groupMask = 0x5u;
    for (int frame = 0; frame < 40; ++frame)
        s.scene->Update(0.05f);
    EXPECT_EQ(feet.ik.status, IkStatus::Active);
    EXPECT_GT(ground.rays, 0);
    EXPECT_EQ(ground.lastGroupMask, 0x5u) << "the rays look only for the component's groups";
    // The default drop limit of 0.3 allows the whole step of 0.2, so the pelvis goes all the way
    // and the foot reaches the ground.
    EXPECT_NEAR(feet.ik.modifier->footResult.pelvisOffset, -0.2f, 1e-3f);
    SceneAnimation facade{s.scene->Handle()};
    EXPECT_TRUE(facade.IkReached(scene::Entity{s.scene->Handle(), model}));

    scene::EntityHandle many = s.Entity("Spider");
    s.Skeletal(many);
    FootIkComponent& spider = s.scene->GetSystem<FootIkStorage>()->Add(many);
    // Five copies of a leg that is valid by itself, so the number of legs is the only reason left
    // for the refusal.
    for (int i = 0; i < 5; ++i)
        spider.legs.PushBack(FootIkLegBones(leg));
    s.scene->Update(0.05f);
    s.scene->Update(0.05f);
    const std::vector<std::string> expected = {"Animation: inverse kinematics on 'Spider' is off: foot IK takes 1 to 4 legs, it lists 5"};
    // The walker ran for 40 frames and adds nothing to the list.
    EXPECT_EQ(log.lines, expected);
}

namespace
{
    // Appends one leg given by bone names. Nothing is checked here; the names are looked up when
    // the component validates.
    void AddLeg(FootIkComponent& feet, const char* thigh, const char* shin, const char* foot)
    {
        FootIkLegBones& l = feet.legs.EmplaceBack();
        l.startBone = core::WideString(thigh);
        l.midBone = core::WideString(shin);
        l.endBone = core::WideString(foot);
    }
} // namespace

TEST(IkComponents, ValidationRefusesTable)
{
    struct Case
    {
        const char* what;
        // The skeleton: 0 the arm, 1 the spine, 2 the legs.
        int rig;
        void (*add)(IkScene&, scene::EntityHandle);
        IkStatus status;
        const char* reason;
    };
    // In all but one row the bones exist, so it is their number or their order that is refused. In
    // the leg rows the foot is the thigh or a bone above it, so moving the foot would move the leg
    // that is being solved. An end outside the chain would be allowed, which is what "apart from"
    // in the messages refers to.
    const Case cases[] = {
        {"an aim without bones", 1, [](IkScene& s, scene::EntityHandle e) { s.scene->GetSystem<AimIkStorage>()->Add(e); },
         IkStatus::BadChain, "an aim takes 1 to 16 bones, it lists 0"},
        {"foot IK without legs", 2, [](IkScene& s, scene::EntityHandle e) { s.scene->GetSystem<FootIkStorage>()->Add(e); },
         IkStatus::BadChain, "foot IK takes 1 to 4 legs, it lists 0"},
        {"a pelvis the skeleton lacks", 2,
         [](IkScene& s, scene::EntityHandle e) {
             FootIkComponent& feet = s.scene->GetSystem<FootIkStorage>()->Add(e);
             AddLeg(feet, "Thigh", "Shin", "Foot");
             feet.pelvisBone = core::WideString("Hips");
         },
         IkStatus::BoneMissing, "no bone named 'Hips' in its animator's skeleton"},
        {"a leg whose foot is its thigh", 2,
         [](IkScene& s, scene::EntityHandle e) { AddLeg(s.scene->GetSystem<FootIkStorage>()->Add(e), "Thigh", "Shin", "Thigh"); },
         IkStatus::BadChain,
         "'Thigh', 'Shin', 'Thigh' are not a leg (the shin below the thigh, the foot below the shin or apart from the leg)"},
        {"a leg whose foot is above its thigh", 2,
         [](IkScene& s, scene::EntityHandle e) { AddLeg(s.scene->GetSystem<FootIkStorage>()->Add(e), "Thigh", "Shin", "Pelvis"); },
         IkStatus::BadChain,
         "'Thigh', 'Shin', 'Pelvis' are not a leg (the shin below the thigh, the foot below the shin or apart from the leg)"},
        {"a two-bone chain whose mid is above its start", 0,
         [](IkScene& s, scene::EntityHandle e) {
             TwoBoneIkComponent& c = s.TwoBone(e);
             c.startBone = core::WideString("Forearm");
             c.midBone = core::WideString("UpperArm");
         },
         IkStatus::BadChain,
         "'Forearm', 'UpperArm', 'Hand' are not a chain (the mid below the start, the end below the mid or apart from the "
         "chain)"},
    };
    for (const Case& c : cases)
    {
        LogLines log;
        IkScene s;
        // Chosen before Skeletal is called, since that hands the skeleton on.
        s.arm = c.rig == 0 ? Arm() : (c.rig == 1 ? Spine() : Legs());
        scene::EntityHandle model = s.Entity("Rig");
        s.Skeletal(model);
        c.add(s, model);
        for (int frame = 0; frame < 3; ++frame)
            s.scene->Update(0.05f);
        // Room for one state of each kind: two-bone, aim and foot. The call fills in those that
        // the entity has and returns their number, so 1 means that just the component added by the
        // row was found.
        IkRuntimeState* states[3] = {};
        ASSERT_EQ(IkStatesOf(*s.scene, model, states), 1u) << c.what;
        EXPECT_EQ(states[0]->status, c.status) << c.what;
        const std::vector<std::string> expected = {std::string("Animation: inverse kinematics on 'Rig' is off: ") + c.reason};
        EXPECT_EQ(log.lines, expected) << c.what;
    }
}

TEST(FootIkComponent, ANewSkeletonStartsTheSmoothingAfresh)
{
    // On the step for a while, then back on flat ground with a new skeleton: the first frame
    // after the new validation takes the flat ground at once instead of easing up from the step.
    FakeGround ground;
    IkScene s;
    s.arm = Legs();
    s.scene->AddSystem(&ground);
    scene::EntityHandle model = s.Entity("Walker");
    s.Skeletal(model);
    FootIkComponent& feet = s.scene->GetSystem<FootIkStorage>()->Add(model);
    FootIkLegBones& leg = feet.legs.EmplaceBack();
    leg.startBone = core::WideString("Thigh");
    leg.midBone = core::WideString("Shin");
    leg.endBone = core::WideString("Foot");
    feet.pelvisBone = core::WideString("Pelvis");
    feet.fadeSeconds = 0.0f;
    for (int frame = 0; frame < 40; ++frame)
        s.scene->Update(0.05f);
    // Makes sure that there is a step to forget. Without it the final check would also pass if the
    // feet had stood on flat ground all along.
    ASSERT_NEAR(feet.ik.modifier->smoothing.pelvisOffset, -0.2f, 1e-3f);
    ground.height = 0.0f;
    s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->skeleton.SetObject(Legs());
    s.scene->Update(0.05f);
    // The second frame is the one that validates against the new skeleton and solves. An offset
    // eased from -0.2 over so short a time would still be clearly below zero.
    s.scene->Update(0.05f);
    EXPECT_NEAR(feet.ik.modifier->smoothing.pelvisOffset, 0.0f, 1e-5f);
}

TEST(IkDebugDraw, FiveLegsDrawFourFeet)
{
    struct Recorder final : public scene::DebugDrawSink
    {
        void Line(Float3, Float3, const core::Float4&, bool) override { ++lines; }
        void CenteredBox(Float3, Float3, const core::Float4&, bool) override {}
        void WireBox(Float3, Float3, const core::Float4x4&, const core::Float4&, bool) override {}
        // Tells the feet from the other spheres by their radius: joints are drawn with 0.02 and
        // the target with 0.05.
        void WireSphere(Float3, f32 radius, const core::Float4&, i32, bool) override { feet += radius == 0.04f ? 1 : 0; }
        int lines = 0;
        int feet = 0;
    };
    IkRuntimeState state;
    state.status = IkStatus::Active;
    state.modifier = core::MakeUnique<IkPoseModifier>(core::DefaultAllocator());
    IkPoseModifier& modifier = *state.modifier;
    modifier.kind = IkKind::Foot;
    modifier.ran = true;
    for (int i = 0; i < 5; ++i)
        modifier.legs.PushBack(FootLeg{1, 2, 3, Float3()});
    // Twelve positions are four legs of three joints each, although five legs are listed. The
    // group size of 3 breaks the line after every third joint, so that one leg's foot is not
    // joined to the next leg's thigh.
    modifier.debugCount = 12;
    modifier.debugGroup = 3;
    modifier.probeHit[0] = true;
    Recorder recorder;
    DrawIkDebug(recorder, state);
    EXPECT_EQ(recorder.feet, 4);
    // Four legs with two links each are 8 lines, and the single probe marked as a hit adds the
    // ninth.
    EXPECT_EQ(recorder.lines, 4 * 2 + 1) << "two links per leg, none across legs, one probe line";
}

TEST(SceneAnimationIk, TargetsEveryIkComponentAndReachesOnlyWhenAllDo)
{
    IkScene s;
    scene::EntityHandle model = s.Entity("Model");
    s.Skeletal(model);
    TwoBoneIkComponent& reach = s.TwoBone(model);
    reach.fadeSeconds = 0.0f;
    AimIkComponent& look = s.scene->GetSystem<AimIkStorage>()->Add(model);
    // A name the arm does not have, so the aim is off from the start while the two-bone chain
    // beside it works.
    look.bones.EmplaceBack().bone = core::WideString("Missing");
    // The hand of this rig points along +x, away from the forearm, and not along the default +z.
    look.aimAxis = Float3(1.0f, 0.0f, 0.0f);
    look.fadeSeconds = 0.0f;
    SceneAnimation facade{s.scene->Handle()};
    scene::Entity e{s.scene->Handle(), model};
    facade.SetIkTarget(e, Float3(0.5f, 0.5f, 0.2f));
    EXPECT_TRUE(reach.ik.hasScriptTarget);
    EXPECT_TRUE(s.scene->GetSystem<AimIkStorage>()->Get(model)->ik.hasScriptTarget) << "both components";
    for (int frame = 0; frame < 3; ++frame)
        s.scene->Update(0.05f);
    EXPECT_EQ(s.Ik(model)->ik.status, IkStatus::Active);
    EXPECT_LT(facade.IkError(e), 1e-3f);
    // The error above is tiny and yet the answer is no: reached asks every component of the
    // entity, and one that is off counts against it.
    EXPECT_FALSE(facade.IkReached(e)) << "the aim is off: not every component reached";
    // The aim bone resolves once the skeleton changes; then both reach.
    s.scene->GetSystem<AimIkStorage>()->Get(model)->bones[0].bone = core::WideString("Hand");
    s.scene->GetSystem<SkeletalAnimationStorage>()->Get(model)->skeleton.SetObject(Arm());
    for (int frame = 0; frame < 3; ++frame)
        s.scene->Update(0.05f);
    EXPECT_EQ(s.scene->GetSystem<AimIkStorage>()->Get(model)->ik.status, IkStatus::Active);
    EXPECT_TRUE(facade.IkReached(e));
}

TEST(SceneAnimationIk, ErrorIsTheLargestAndReachedNeedsEveryComponentReady)
{
    IkScene s;
    scene::EntityHandle model = s.Entity("Model");
    s.Skeletal(model);
    s.TwoBone(model).fadeSeconds = 0.0f;
    AimIkComponent& look = s.scene->GetSystem<AimIkStorage>()->Add(model);
    look.bones.EmplaceBack().bone = core::WideString("Hand");
    look.fadeSeconds = 0.0f;
    for (int frame = 0; frame < 3; ++frame)
        s.scene->Update(0.05f);
    IkRuntimeState& arm = s.Ik(model)->ik;
    IkRuntimeState& aim = s.scene->GetSystem<AimIkStorage>()->Get(model)->ik;
    // The states are read through pointers to the modifiers below, so both have to have been made
    // by the three frames above.
    ASSERT_TRUE(arm.modifier && aim.modifier);
    // Solver results read back as they stand (the two-bone one first).
    for (IkRuntimeState* state : {&arm, &aim})
    {
        // The solver's answers are overwritten by hand. No Update may follow from here on, since
        // it would replace them with real results.
        state->status = IkStatus::Active;
        state->modifier->ran = true;
        state->modifier->result.reached = 1;
    }
    arm.modifier->result.error = 0.5f;
    aim.modifier->result.error = 0.2f;
    SceneAnimation facade{s.scene->Handle()};
    scene::Entity e{s.scene->Handle(), model};
    // 0.5 and 0.2 give 0.5: not the sum, and not the 0.2 of the aim, which comes last in the walk.
    EXPECT_FLOAT_EQ(facade.IkError(e), 0.5f) << "the larger error, not the last one visited";
    EXPECT_TRUE(facade.IkReached(e));
    // Only the status changes and the stored result still says reached, so a no can come from the
    // status alone.
    arm.status = IkStatus::Waiting;
    EXPECT_FALSE(facade.IkReached(e)) << "a component that is not ready has not reached";
    EXPECT_FLOAT_EQ(facade.IkError(e), 0.5f) << "its stored result still counts, whatever its status";
}

TEST(IkDebugDraw, TheSceneWalkDrawsOnlyComponentsThatAskAndAsksForTheSinkOnce)
{
    struct Recorder final : public scene::DebugDrawSink
    {
        void Line(Float3, Float3, const core::Float4&, bool) override { ++shapes; }
        void CenteredBox(Float3, Float3, const core::Float4&, bool) override {}
        void WireBox(Float3, Float3, const core::Float4x4&, const core::Float4&, bool) override {}
        void WireSphere(Float3, f32, const core::Float4&, i32, bool) override { ++shapes; }
        int shapes = 0;
    };
    // Counts how often a sink is asked for. Getting one may not be free, so the walk should ask
    // when the first component wants drawing, and then keep what it got.
    struct Service final : public scene::DebugDrawService
    {
        scene::DebugDrawSink* For(scene::Scene*) override
        {
            ++asked;
            return &recorder;
        }
        Recorder recorder;
        int asked = 0;
    };
    IkScene s;
    scene::EntityHandle model = s.Entity("Model");
    s.Skeletal(model);
    s.TwoBone(model).fadeSeconds = 0.0f;
    for (int frame = 0; frame < 3; ++frame)
        s.scene->Update(0.05f);
    Service quiet;
    DrawIkDebugOf(*s.scene, quiet);
    // The chain is Active and has run, so the debugDraw flag is the only thing that keeps it from
    // being drawn.
    EXPECT_EQ(quiet.asked, 0) << "nothing asks to be drawn";
    s.Ik(model)->debugDraw = true;
    Service drawn;
    DrawIkDebugOf(*s.scene, drawn);
    EXPECT_EQ(drawn.asked, 1);
    EXPECT_EQ(drawn.recorder.shapes, 2 + 3 + 1) << "two links, three joints, the target";

    // The aim and foot storages are walked as well.
    s.Ik(model)->debugDraw = false;
    AimIkComponent& look = s.scene->GetSystem<AimIkStorage>()->Add(model);
    look.bones.EmplaceBack().bone = core::WideString("Hand");
    look.fadeSeconds = 0.0f;
    scene::EntityHandle walker = s.Entity("Walker");
    // Adds the component directly, because the helper would give it the arm and this entity needs
    // the legs.
    s.scene->GetSystem<SkeletalAnimationStorage>()->Add(walker).skeleton.SetObject(Legs());
    FootIkComponent& feet = s.scene->GetSystem<FootIkStorage>()->Add(walker);
    AddLeg(feet, "Thigh", "Shin", "Foot");
    feet.fadeSeconds = 0.0f;
    for (int frame = 0; frame < 3; ++frame)
        s.scene->Update(0.05f);
    ASSERT_EQ(feet.ik.status, IkStatus::Active);
    // One flag is on at a time and goes off again at the end of the pass, so the shapes counted in
    // each pass belong to that component and not to the one before.
    for (bool* wanted : {&s.scene->GetSystem<AimIkStorage>()->Get(model)->debugDraw,
                         &s.scene->GetSystem<FootIkStorage>()->Get(walker)->debugDraw})
    {
        *wanted = true;
        Service one;
        DrawIkDebugOf(*s.scene, one);
        EXPECT_EQ(one.asked, 1);
        EXPECT_GT(one.recorder.shapes, 0);
        *wanted = false;
    }
}
