// The inverse-kinematics geometry, the two-bone solver and the pose modifier that runs it.

#include "Animation/InverseKinematics.h"

#include "Physics/PhysicsQueries.h"

#include <algorithm>
#include <cmath>

namespace animation
{
    namespace
    {
        using core::Float3;
        using core::Float4x4;
        using core::Quaternion;

        Float3 operator+(Float3 a, Float3 b) { return Float3::Add(a, b); }
        Float3 operator-(Float3 a, Float3 b) { return Float3::Sub(a, b); }
        Float3 operator*(Float3 v, f32 s) { return Float3::Mul(v, s); }
        f32 Dot(Float3 a, Float3 b) { return Float3::Dot(a, b); }
        f32 Length(Float3 v) { return Float3::Length(v); }
        Float3 Normalized(Float3 v) { return Float3::Normalized(v); }
        // The right-hand factor acts first: in delta * parent * local the bone's own turn is
        // applied, then its parent's, then delta. The solvers below depend on this order.
        Quaternion operator*(const Quaternion& a, const Quaternion& b) { return Quaternion::Mul(a, b); }

        // v with its part along the unit axis taken away.
        Float3 Perpendicular(Float3 v, Float3 axis) { return v - axis * Dot(v, axis); }

        // Strips translation and scale, so the quaternion algebra below works on a pure turn. A
        // matrix that can't be decomposed counts as unrotated.
        Quaternion RotationOf(const Float4x4& m)
        {
            Float3 translation;
            Float3 scale;
            Quaternion rotation;
            if (!Float4x4::Decompose(m, translation, rotation, scale))
                return Quaternion();
            return rotation;
        }

        // Translation sits in row 3 because points are row vectors multiplied from the left, the
        // same layout TransformPoint uses.
        Float3 TranslationOf(const Float4x4& m) { return Float3(m(3, 0), m(3, 1), m(3, 2)); }

        Float3 Position(ModelPose& model, i32 bone) { return TranslationOf(model.Matrices()[static_cast<usize>(bone)]); }

        // The sign test has to come before the cast, since -1 cast to usize becomes a huge index.
        // The pose span may be shorter than the skeleton, so both sizes are checked.
        bool Usable(const Skeleton& skeleton, core::Span<core::Transform> pose, i32 bone)
        {
            return bone >= 0 && bone < skeleton.BoneCount() && static_cast<usize>(bone) < pose.Size();
        }

        // With no end bone, the effector is a point fixed in the mid bone's space, so it follows
        // whatever the mid bone does. A usable end bone takes precedence over endOffset here.
        Float3 EndEffector(ModelPose& model, IkChain chain, const TwoBoneIkParams& params, bool endUsed)
        {
            if (endUsed)
                return Position(model, chain.end);
            return TransformPoint(model.Matrices()[static_cast<usize>(chain.mid)], params.endOffset);
        }

        // Returns a reference into the model's matrices for a parented bone, so an update of the
        // parent shows through it; copy it if the old frame is still needed. The bone index must
        // already have been checked, as the record is dereferenced directly.
        const Float4x4& ParentFrame(const Skeleton& skeleton, ModelPose& model, i32 bone)
        {
            const Bone* record = skeleton.Bone(bone);
            if (record->parent >= 0)
                return model.Matrices()[static_cast<usize>(record->parent)];
            return record->rootParentMatrix;
        }

        // Finds the unit direction, square to chainDir, in which the joint sticks out. It tries
        // the current pose, then the bind pose, then the hinge axis, and finally any
        // perpendicular, so a straight chain still gets a plane to fold in.
        Float3 ChainBendDirection(const Skeleton& skeleton, ModelPose& model, IkChain chain, const TwoBoneIkParams& params,
                                  bool endUsed, Float3 chainDir, f32 upper)
        {
            // A bend under one percent of the upper bone's length is too small to give a steady
            // direction. With upper = 0.5, an offset of 0.005 or less moves on to the next source.
            const f32 limit = 0.01f * upper;
            const Float3 s = Position(model, chain.start);
            const Float3 m = Position(model, chain.mid);
            // The bend of the current pose.
            Float3 p = Perpendicular(m - s, chainDir);
            f32 length = Length(p);
            if (length > limit)
                return p * (1.0f / length);
            // The bind pose's bend, carried along by the start bone's turn since then.
            const Quaternion startRotation = RotationOf(model.Matrices()[static_cast<usize>(chain.start)]);
            // Inverting the inverse bind matrix gives the bone's model-space frame in the bind
            // pose, so the bind joint offset can be measured without touching the current pose.
            const Float4x4 startBind = Float4x4::Inverse(skeleton.Bone(chain.start)->inverseBindPose);
            const Float4x4 midBind = Float4x4::Inverse(skeleton.Bone(chain.mid)->inverseBindPose);
            const Float3 sb = TranslationOf(startBind);
            const Float3 mb = TranslationOf(midBind);
            const Float3 eb = endUsed ? TranslationOf(Float4x4::Inverse(skeleton.Bone(chain.end)->inverseBindPose))
                                      : TransformPoint(midBind, params.endOffset);
            const Float3 bindDir = Normalized(eb - sb);
            if (Length(bindDir) > 0.5f)
            {
                Float3 q = Perpendicular(mb - sb, bindDir);
                if (Length(q) > limit)
                {
                    // Undoing the start bone's bind rotation and applying its present one carries
                    // the bind bend into the current pose. The result is made square to chainDir
                    // again because the chain may point elsewhere now.
                    Quaternion turn = startRotation * Quaternion::Inverse(RotationOf(startBind));
                    Float3 v = Perpendicular(Quaternion::RotateVector(turn, q), chainDir);
                    if (Length(v) > limit)
                        return Normalized(v);
                }
            }
            // The hinge axis: the joint turns about it.
            if (Float3::LengthSquared(params.hingeAxis) > 1e-12f)
            {
                // The hinge axis is given in the start bone's space. Crossing it with chainDir
                // gives a bend whose own cross product with chainDir, taken by the caller, leads
                // back to the hinge, so the joint folds about that axis. A hinge parallel to the
                // chain gives nothing usable.
                Float3 a = Quaternion::RotateVector(startRotation, Normalized(params.hingeAxis));
                Float3 n = Float3::Cross(a, chainDir);
                if (Float3::LengthSquared(n) > 1e-8f)
                    return Normalized(Perpendicular(n, chainDir));
            }
            return AnyPerpendicular(chainDir);
        }

        // Handles an end bone that doesn't hang below the mid bone, so turning the chain can't
        // move it. The end bone is placed directly by editing its local transform, then the start
        // and mid bones are solved to bring the matching point on the mid bone to it.
        IkSolveResult SolveDetachedEnd(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model,
                                       IkChain chain, const TwoBoneIkParams& params)
        {
            IkSolveResult result;
            result.solved = 1;
            const Float3 e = Position(model, chain.end);
            const Float3 s = Position(model, chain.start);
            const Float3 m = Position(model, chain.mid);
            const f32 length = Length(e - m) + Length(m - s);
            const f32 c = std::min(1.0f, params.weight);
            // Without weight the pose stays untouched, but the error is still measured so the
            // caller can see how far off the end is.
            if (params.weight < 0.0f || c <= 0.0f)
            {
                result.error = Length(e - params.target);
                result.reached = result.error <= length * 0.001f ? 1 : 0;
                return result;
            }
            // Records where the end bone sits in the mid bone's space, before anything moves. A
            // caller that has already moved the chain must pass its own offset, because the
            // distance measured now would include that movement.
            const Float3 offset = params.useEndOffset
                                      ? params.endOffset
                                      : TransformPoint(Float4x4::Inverse(model.Matrices()[static_cast<usize>(chain.mid)]), e);
            const Quaternion rotation = RotationOf(model.Matrices()[static_cast<usize>(chain.end)]);
            const Float4x4 parentFrame = ParentFrame(skeleton, model, chain.end);
            // The weight is applied here, to the end bone itself. With weight 0.5 and a target 10
            // away, the bone moves 5 and the chain then follows it fully.
            const Float3 newPosition = e + (params.target - e) * c;
            const Quaternion newRotation =
                params.matchRotation ? Quaternion::Slerp(rotation, params.targetRotation, c) : rotation;
            core::Transform& local = pose[static_cast<usize>(chain.end)];
            // Pose entries are relative to the parent, so the model-space position and rotation
            // are both taken through the inverse of the parent's frame.
            local.position = TransformPoint(Float4x4::Inverse(parentFrame), newPosition);
            local.rotation = Quaternion::Normalized(Quaternion::Inverse(RotationOf(parentFrame)) * newRotation);
            model.UpdateSubtree(skeleton, pose, chain.end);

            // The nested call gets -1 as end bone, so it runs the ordinary solve on an offset
            // point and can't come back here. Its weight is 1 because the end bone's new place is
            // already blended; using the weight again would leave the chain behind.
            TwoBoneIkParams follow = params;
            follow.target = Position(model, chain.end);
            follow.matchRotation = false;
            follow.weight = 1.0f;
            follow.useEndOffset = true;
            follow.endOffset = offset;
            IkSolveResult sub = SolveTwoBoneIk(skeleton, pose, model, IkChain{chain.start, chain.mid, -1}, follow);
            // Takes the worse of two gaps: chain to end bone, and end bone to the caller's target.
            // A partial weight therefore shows up as remaining error.
            result.error = std::max(sub.error, Length(Position(model, chain.end) - params.target));
            result.reached = result.error <= std::max(1e-6f, length) * 0.001f ? 1 : 0;
            return result;
        }
    } // namespace

    // Treats p as a row vector with w = 1, so row 3 is added as translation. There is no divide by
    // w, which suits affine matrices.
    Float3 TransformPoint(const Float4x4& m, Float3 p)
    {
        return Float3(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0),
                      p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1),
                      p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2));
    }

    // Both inputs must be unit vectors. The cross product with w = 1 + d is a quaternion for the
    // full angle once normalized, with no trigonometry: x to y gives (0, 0, 1, 1), which
    // normalizes to a quarter turn about z.
    Quaternion RotationBetween(Float3 from, Float3 to)
    {
        const f32 d = Dot(from, to);
        if (d >= 0.9999999f)
            return Quaternion();
        // For opposite vectors the cross product and 1 + d both vanish, leaving nothing to
        // normalize. A half turn about any axis square to the input is a valid answer.
        if (d <= -0.9999999f)
            return Quaternion::FromAxisAngle(AnyPerpendicular(from), 3.1415927f);
        Float3 axis = Float3::Cross(from, to);
        return Quaternion::Normalized(Quaternion(axis.x, axis.y, axis.z, 1.0f + d));
    }

    // Expects a unit vector. It starts from the coordinate axis where v is smallest: that
    // component is at most about 0.577, so at least 0.816 of the axis remains after projection and
    // normalizing stays stable. For (0, 0, 1) the result is (1, 0, 0).
    Float3 AnyPerpendicular(Float3 v)
    {
        const f32 ax = std::fabs(v.x);
        const f32 ay = std::fabs(v.y);
        const f32 az = std::fabs(v.z);
        Float3 axis;
        if (ax <= ay && ax <= az)
            axis = Float3(1.0f, 0.0f, 0.0f);
        else if (ay <= az)
            axis = Float3(0.0f, 1.0f, 0.0f);
        else
            axis = Float3(0.0f, 0.0f, 1.0f);
        return Normalized(axis - v * Dot(v, axis));
    }

    // Gives the turn from a to b about the unit axis, between -pi and pi, positive by the cross
    // product's sense. It holds for vectors square to the axis; their lengths cancel out in atan2.
    f32 SignedAngle(Float3 a, Float3 b, Float3 axis) { return std::atan2(Dot(Float3::Cross(a, b), axis), Dot(a, b)); }

    // A root bone uses its stored parent matrix in place of a parent bone. An unknown bone, or a
    // parent without a matrix yet, gives no rotation.
    Quaternion ParentModelRotation(const Skeleton& skeleton, ModelPose& model, i32 bone)
    {
        const Bone* record = skeleton.Bone(bone);
        if (record == nullptr)
            return Quaternion();
        if (record->parent >= 0)
        {
            if (static_cast<usize>(record->parent) >= model.Matrices().Size())
                return Quaternion();
            return RotationOf(model.Matrices()[static_cast<usize>(record->parent)]);
        }
        return RotationOf(record->rootParentMatrix);
    }

    // Changes the local rotation so that the bone's model rotation becomes delta times the old
    // one; going through the parent's rotation and back converts delta into local space. The bone
    // pivots about its own position. The matrices are left stale, so the caller must update the
    // subtree before reading them again.
    void RotateBoneInModelSpace(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model, i32 bone,
                                Quaternion delta)
    {
        const Quaternion parent = ParentModelRotation(skeleton, model, bone);
        core::Transform& local = pose[static_cast<usize>(bone)];
        local.rotation = Quaternion::Normalized(Quaternion::Inverse(parent) * delta * parent * local.rotation);
    }

    // True when a is a strict descendant of b, at any depth. Intermediate bones such as twist
    // bones may therefore sit between the chain's joints.
    bool IsBoneBelow(const Skeleton& skeleton, i32 a, i32 b)
    {
        const Bone* record = skeleton.Bone(a);
        // The step count ends the walk even if the parent links form a loop.
        for (i32 steps = 0; record != nullptr && record->parent >= 0 && steps <= skeleton.BoneCount(); ++steps)
        {
            if (record->parent == b)
                return true;
            record = skeleton.Bone(record->parent);
        }
        return false;
    }

    // Bends the mid bone until the start-to-end distance fits the target, swings the start bone to
    // aim the end at it, then twists the chain about that line. Invalid chains return before
    // solved is set and leave the pose alone.
    IkSolveResult SolveTwoBoneIk(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model,
                                 IkChain chain, const TwoBoneIkParams& params)
    {
        IkSolveResult result;
        const bool endUsed = Usable(skeleton, pose, chain.end);
        const bool detached = endUsed && !IsBoneBelow(skeleton, chain.end, chain.mid);
        if (!Usable(skeleton, pose, chain.start) || !Usable(skeleton, pose, chain.mid) ||
            !IsBoneBelow(skeleton, chain.mid, chain.start))
            return result;
        if (!endUsed && !params.useEndOffset)
            return result;
        // A detached end may not share motion with the chain: below start, the start bone's swing
        // would carry it off its target; above start, moving it would drag the whole chain.
        if (detached && (chain.end == chain.start || chain.end == chain.mid || IsBoneBelow(skeleton, chain.end, chain.start) ||
                         IsBoneBelow(skeleton, chain.start, chain.end)))
            return result;
        // Matrices are computed here only when their count doesn't match the skeleton. Otherwise
        // they are taken as they are, so they must already agree with the pose.
        if (model.Matrices().Size() != static_cast<usize>(skeleton.BoneCount()))
            model.Compute(skeleton, pose);
        // Set ahead of the length and weight checks, so a zero-length bone or zero weight still
        // counts as solved, with the pose unchanged and the error measured.
        result.solved = 1;
        if (detached)
            return SolveDetachedEnd(skeleton, pose, model, chain, params);

        const Float3 s = Position(model, chain.start);
        const Float3 m = Position(model, chain.mid);
        const Float3 e = EndEffector(model, chain, params, endUsed);
        const Float3 t = params.target;
        const f32 upper = Length(m - s);
        const f32 lower = Length(e - m);
        const f32 total = upper + lower;
        if (upper > 1e-6f && lower > 1e-6f && params.weight > 0.0f)
        {
            // Keeps the local rotations from before the solve. The chain is solved in full first
            // and mixed back by weight at the end; -1 marks a missing end bone.
            const i32 blendBones[3] = {chain.start, chain.mid, endUsed ? chain.end : -1};
            Quaternion saved[3];
            for (u32 i = 0; i < 3; ++i)
            {
                if (blendBones[i] >= 0)
                    saved[i] = pose[static_cast<usize>(blendBones[i])].rotation;
            }
            const f32 eps = total * 1e-6f;
            // When the end effector lies on the start bone, the chain has no direction of its own,
            // so the upper bone supplies one.
            const Float3 chainDir = Length(e - s) > eps ? Normalized(e - s) : Normalized(m - s);
            const Float3 bend = ChainBendDirection(skeleton, model, chain, params, endUsed, chainDir, upper);
            const Float3 axis = Normalized(Float3::Cross(chainDir, bend));

            // The distance wanted between start and end effector.
            const f32 dist = Length(t - s);
            // The two bones can't bring their ends closer than the difference of their lengths:
            // 0.5 and 0.3 leave at least 0.2. The small share of the total keeps d above zero for
            // equal bones.
            const f32 minReach = std::max(total * 1e-4f, std::fabs(upper - lower));
            f32 d;
            // The far limit stops just short of straight, at 0.995 of the total, so the joint
            // keeps a bend to work from. A chain that is already straighter keeps its present
            // length as the limit: at 0.999 of the total it isn't pulled back to 0.995.
            if (minReach > dist)
                d = minReach;
            else
                d = std::min(dist, std::max(std::min(total, Length(e - s)), 0.995f * total));

            // The joint: the law of cosines.
            f32 cosMid = (upper * upper + lower * lower - d * d) / (2.0f * upper * lower);
            // Rounding can push the cosine slightly past 1 or -1, where acos gives NaN. For
            // lengths 3 and 4 and d = 5 the value is 0, a right angle at the joint.
            cosMid = std::clamp(cosMid, -1.0f, 1.0f);
            // Measured about the same axis used for the turn, so the difference opens or closes
            // the joint correctly: with 90 degrees now and 120 wanted, the lower bone turns by 30.
            const f32 current = SignedAngle(Normalized(s - m), Normalized(e - m), axis);
            RotateBoneInModelSpace(skeleton, pose, model, chain.mid,
                                   Quaternion::FromAxisAngle(axis, std::acos(cosMid) - current));
            model.UpdateSubtree(skeleton, pose, chain.mid);

            // The start: swing onto the target, then twist the joint toward the pole or its bend.
            const Float3 e1 = EndEffector(model, chain, params, endUsed);
            const Float3 dir1 = Normalized(e1 - s);
            // Reusing s and m is valid because turning the mid bone moves what lies below it, not
            // its own position. The end has moved, though, so the joint's offset is taken against
            // the new direction.
            const Float3 knee = Normalized(Perpendicular(m - s, dir1));
            Float3 targetDir = dist > eps ? (t - s) * (1.0f / dist) : dir1;
            if (dist > eps && Float3::LengthSquared(t - s) <= 1e-12f)
                targetDir = Float3();
            const Quaternion swing = RotationBetween(dir1, targetDir);
            const Float3 kneeNow = Normalized(Perpendicular(Quaternion::RotateVector(swing, knee), targetDir));
            Float3 kneeWanted = kneeNow;
            if (params.hasPole)
            {
                Float3 p = Perpendicular(params.pole - s, targetDir);
                // A pole almost on the line from start to target gives no clear side, so the joint
                // keeps the bend that the swing left it with.
                if (Length(p) > total * 1e-4f)
                    kneeWanted = Normalized(p);
            }
            const Quaternion twist = Quaternion::FromAxisAngle(targetDir, SignedAngle(kneeNow, kneeWanted, targetDir));
            // The swing acts first, then the twist. As the twist axis runs from the start through
            // the end effector, twisting moves the joint around without taking the end off its
            // line.
            RotateBoneInModelSpace(skeleton, pose, model, chain.start, twist * swing);
            model.UpdateSubtree(skeleton, pose, chain.start);

            if (params.matchRotation && endUsed)
            {
                core::Transform& end = pose[static_cast<usize>(chain.end)];
                // Must follow the start bone's update, since the parent's final rotation is needed
                // to express the wanted model rotation locally.
                end.rotation = Quaternion::Normalized(
                    Quaternion::Inverse(ParentModelRotation(skeleton, model, chain.end)) * params.targetRotation);
                model.UpdateSubtree(skeleton, pose, chain.end);
            }
            if (params.weight < 1.0f)
            {
                for (u32 i = 0; i < 3; ++i)
                {
                    if (blendBones[i] < 0)
                        continue;
                    core::Transform& local = pose[static_cast<usize>(blendBones[i])];
                    // Mixes local rotations, so bone lengths hold at partial weight, though the
                    // end effector travels on a curve and not straight to the target.
                    local.rotation = Quaternion::Slerp(saved[i], local.rotation, params.weight);
                }
                // One update from the start bone is enough, because the mid bone and an attached
                // end bone both lie below it.
                model.UpdateSubtree(skeleton, pose, chain.start);
            }
        }
        result.error = Length(EndEffector(model, chain, params, endUsed) - t);
        // The tolerance is a thousandth of the chain length, so a chain of length 1 must end
        // within 0.001 of the target.
        result.reached = result.error <= total * 0.001f ? 1 : 0;
        return result;
    }

    namespace
    {
        // The animated aim frame of the last bone and the limits around it.
        struct AimFrame
        {
            // Forward, side and up are unit vectors square to each other, with side = up x
            // forward. The limits are radians and apply equally to both directions.
            Float3 forward;
            Float3 side;
            Float3 up;
            f32 turnLimit;
            f32 tiltLimit;

            // The direction toward target from `from`, brought to the border of the allowed cone
            // on the target's side when it lies beyond.
            Float3 Within(Float3 from, Float3 target, bool* beyond) const
            {
                Float3 v = target - from;
                // A target on top of the bone has no direction, so the animated one is kept. The
                // beyond flag isn't written on this path; the caller has to initialize it.
                f32 length = Length(v);
                if (length <= 1e-6f)
                    return forward;
                Float3 dir = v * (1.0f / length);
                f32 alongSide = Dot(dir, side);
                f32 alongForward = Dot(dir, forward);
                // Turn is the angle within the forward-side plane and tilt the height above that
                // plane, so the two can be limited separately.
                f32 turn = std::atan2(alongSide, alongForward);
                f32 tilt = std::atan2(Dot(dir, up), std::sqrt(alongSide * alongSide + alongForward * alongForward));
                const bool within = std::fabs(turn) <= turnLimit && std::fabs(tilt) <= tiltLimit;
                if (beyond != nullptr)
                    *beyond = !within;
                if (within)
                    return dir;
                turn = std::clamp(turn, -turnLimit, turnLimit);
                tilt = std::clamp(tilt, -tiltLimit, tiltLimit);
                // Rebuilds a unit direction from the limited angles. With limits 1.0 and 0.5, a
                // target at turn 1.5 and tilt 0.2 yields turn 1.0 and an unchanged tilt of 0.2.
                return (forward * std::cos(turn) + side * std::sin(turn)) * std::cos(tilt) + up * std::sin(tilt);
            }
        };

        Float3 CurrentAimDirection(ModelPose& model, i32 last, Float3 aimN)
        {
            return Normalized(Quaternion::RotateVector(RotationOf(model.Matrices()[static_cast<usize>(last)]), aimN));
        }
    } // namespace

    // Spreads the turn toward the target over a list of bones, correcting what remains at each
    // step, then fixes the roll of the last bone and blends by weight. The last bone carries the
    // aim axis.
    IkSolveResult SolveAimIk(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model,
                             core::Span<const i32> bones, core::Span<const f32> shares, const AimIkParams& params)
    {
        IkSolveResult result;
        const usize count = bones.Size();
        if (count < 1 || count > kMaxAimBones || (shares.Size() != 0 && shares.Size() != count) ||
            Float3::LengthSquared(params.aimAxis) < 1e-12f)
            return result;
        for (usize i = 0; i < count; ++i)
        {
            // Bones must run from the top of the hierarchy down, each below the one before.
            // Turning an earlier bone then carries the last one along, and a repeated bone is
            // rejected.
            if (!Usable(skeleton, pose, bones[i]) || (i > 0 && !IsBoneBelow(skeleton, bones[i], bones[i - 1])))
                return result;
        }
        if (model.Matrices().Size() != static_cast<usize>(skeleton.BoneCount()))
            model.Compute(skeleton, pose);
        result.solved = 1;
        const i32 last = bones[count - 1];
        const Float3 aimN = Normalized(params.aimAxis);
        const Quaternion r0 = RotationOf(model.Matrices()[static_cast<usize>(last)]);
        // The frame is taken from the animated pose before any bone turns, so the limits stay
        // fixed in place while the chain moves.
        AimFrame frame;
        frame.forward = Normalized(Quaternion::RotateVector(r0, aimN));
        const Float3 up0 = Quaternion::RotateVector(r0, params.upAxis);
        Float3 up = Perpendicular(up0, frame.forward);
        // An up axis parallel to the aim leaves nothing after projection; any perpendicular then
        // keeps the frame valid.
        frame.up = Float3::LengthSquared(up) > 1e-10f ? Normalized(up) : AnyPerpendicular(frame.forward);
        frame.side = Float3::Cross(frame.up, frame.forward);
        // clamp passes a NaN through because its comparisons are false. That is why the tests that
        // follow are written as a negated >=, which a NaN fails.
        frame.turnLimit = std::clamp(params.maxTurn, 0.0f, 3.1415927f);
        frame.tiltLimit = std::clamp(params.maxTilt, 0.0f, 1.5707964f);
        // NaN limits act as 0.
        if (!(frame.turnLimit >= 0.0f))
            frame.turnLimit = 0.0f;
        if (!(frame.tiltLimit >= 0.0f))
            frame.tiltLimit = 0.0f;
        bool beyond = false;
        // Called just for the flag, so beyondLimits is reported even at zero weight.
        frame.Within(Position(model, last), params.target, &beyond);
        result.beyondLimits = beyond ? 1 : 0;

        if (params.weight > 0.0f)
        {
            Quaternion saved[kMaxAimBones];
            for (usize i = 0; i < count; ++i)
                saved[i] = pose[static_cast<usize>(bones[i])].rotation;
            for (usize i = 0; i < count; ++i)
            {
                f32 share = 1.0f;
                // Without shares the last bone does the whole turn and the others are skipped.
                if (shares.Size() != 0)
                    share = std::clamp(shares[i], 0.0f, 1.0f);
                else if (i + 1 != count)
                    continue;
                if (!(share > 0.0f))
                    continue;
                // Recomputed for each bone, since turning a higher one also moves the last bone's
                // position. A share is thus a part of what is left: for 40 degrees with shares 0.5
                // and 1, the first bone takes about 20 and the second the rest.
                const Float3 want = frame.Within(Position(model, last), params.target, nullptr);
                const Float3 now = CurrentAimDirection(model, last, aimN);
                const Quaternion turn = RotationBetween(now, want);
                RotateBoneInModelSpace(skeleton, pose, model, bones[i], Quaternion::Slerp(Quaternion(), turn, share));
                model.UpdateSubtree(skeleton, pose, bones[i]);
            }
            // The roll of the last bone about its aim.
            const Float3 aim = CurrentAimDirection(model, last, aimN);
            // Without a given up direction, the animated up axis is the goal, which removes roll
            // picked up during the swings. Both vectors are made square to the aim, so the
            // correction can't disturb the aim itself.
            const Float3 wantUp = Perpendicular(params.hasUpDirection ? params.upDirection : up0, aim);
            const Float3 nowUp = Perpendicular(
                Quaternion::RotateVector(RotationOf(model.Matrices()[static_cast<usize>(last)]), params.upAxis), aim);
            // If either up vector runs along the aim, the roll angle is undefined and no roll is
            // applied.
            if (Float3::LengthSquared(wantUp) > 1e-10f && Float3::LengthSquared(nowUp) > 1e-10f)
            {
                RotateBoneInModelSpace(skeleton, pose, model, last,
                                       Quaternion::FromAxisAngle(aim, SignedAngle(Normalized(nowUp), Normalized(wantUp), aim)));
                model.UpdateSubtree(skeleton, pose, last);
            }
            if (params.weight < 1.0f)
            {
                for (usize i = 0; i < count; ++i)
                {
                    core::Transform& local = pose[static_cast<usize>(bones[i])];
                    local.rotation = Quaternion::Slerp(saved[i], local.rotation, params.weight);
                }
                model.UpdateSubtree(skeleton, pose, bones[0]);
            }
        }
        const Float3 position = Position(model, last);
        // The error is the angle to the real target, not to the limited direction, so a target
        // beyond the limits usually stays unreached. With the target on the bone, no angle is
        // computed.
        if (Length(params.target - position) > 1e-6f)
        {
            const f32 d = std::clamp(Dot(Normalized(params.target - position), CurrentAimDirection(model, last, aimN)), -1.0f, 1.0f);
            result.error = std::acos(d);
        }
        result.reached = result.error <= 0.001f ? 1 : 0;
        return result;
    }

    namespace
    {
        // Like TransformPoint without row 3, so moving the frame has no effect. Scale still
        // changes the vector's length.
        Float3 TransformDirection(const Float4x4& m, Float3 v)
        {
            return Float3(v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0), v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1),
                          v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2));
        }

        // Closes a share of the gap that depends on rate times time, so two half steps equal one
        // whole step. From 0 to 1 at rate 10 over 0.1 seconds gives about 0.632. A zero step or a
        // negative rate holds the previous value.
        f32 Smooth(f32 previous, f32 wanted, f32 raiseRate, f32 lowerRate, f32 dt)
        {
            const f32 rate = wanted > previous ? raiseRate : lowerRate;
            return previous + (1.0f - std::exp(-std::max(0.0f, rate) * dt)) * (wanted - previous);
        }
    } // namespace

    // Fits an animated pose to uneven ground: measures how planted each foot is, smooths the
    // offsets, lowers the pelvis so low feet can reach, then solves each leg. The probes must be
    // in model space and match the legs one for one.
    FootIkResult SolveFootIk(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model, i32 pelvis,
                             core::Span<const FootLeg> legs, core::Span<const FootGroundProbe> probes,
                             const FootIkParams& params, FootIkSmoothing& smoothing, f32 dt)
    {
        FootIkResult result;
        const usize n = legs.Size();
        if (n < 1 || n > kMaxFootLegs || probes.Size() != n || Float3::LengthSquared(params.up) < 1e-12f)
            return result;
        bool detached[kMaxFootLegs] = {};
        for (usize i = 0; i < n; ++i)
        {
            const FootLeg& leg = legs[i];
            // All legs are checked before the pose or the smoothing is touched, so one bad leg
            // rejects the call with no partial change.
            if (!Usable(skeleton, pose, leg.start) || !Usable(skeleton, pose, leg.mid) || !Usable(skeleton, pose, leg.end) ||
                !IsBoneBelow(skeleton, leg.mid, leg.start) || leg.end == leg.mid || leg.end == leg.start ||
                IsBoneBelow(skeleton, leg.start, leg.end))
                return result;
            detached[i] = !IsBoneBelow(skeleton, leg.end, leg.mid);
            if (detached[i] && IsBoneBelow(skeleton, leg.end, leg.start))
                return result;
        }
        const bool pelvisUsed = Usable(skeleton, pose, pelvis);
        if (model.Matrices().Size() != static_cast<usize>(skeleton.BoneCount()))
            model.Compute(skeleton, pose);
        result.valid = true;
        const Float3 u = Normalized(params.up);
        // Foot positions and rotations are captured before the pelvis moves. The legs later aim at
        // the animated places plus the ground offset, not at feet that sank with the body.
        Float3 feet[kMaxFootLegs];
        Quaternion footRotations[kMaxFootLegs];
        Float3 shinPoints[kMaxFootLegs];
        f32 plants[kMaxFootLegs] = {};
        f32 offsets[kMaxFootLegs] = {};
        for (usize i = 0; i < n; ++i)
        {
            feet[i] = Position(model, legs[i].end);
            footRotations[i] = RotationOf(model.Matrices()[static_cast<usize>(legs[i].end)]);
            // For a detached foot, this is its place in the mid bone's space. It must be taken
            // now, because lowering the pelvis can shift the shin away from the foot.
            if (detached[i])
                shinPoints[i] = TransformPoint(Float4x4::Inverse(model.Matrices()[static_cast<usize>(legs[i].mid)]), feet[i]);
            // A probe without a hit leaves plant and offset at 0, so smoothing eases the foot back
            // to the animation.
            if (probes[i].hit)
            {
                // A foot counts as planted up to liftHeight above the ground height and fades out
                // over the same distance again. With ground 0 and liftHeight 0.1, heights of 0.1,
                // 0.15 and 0.2 give plants of 1, 0.5 and 0.
                const f32 lift = (Dot(u, feet[i]) - params.groundHeight - params.liftHeight) / std::max(1e-4f, params.liftHeight);
                plants[i] = std::clamp(1.0f - lift, 0.0f, 1.0f);
                offsets[i] = Dot(u, probes[i].point) - params.groundHeight;
            }
        }
        const f32 step = std::max(0.0f, dt);
        for (usize i = 0; i < n; ++i)
        {
            // The first call adopts the measured values directly, so the feet don't drift in from
            // stale numbers.
            if (smoothing.initialized)
            {
                smoothing.footOffset[i] = Smooth(smoothing.footOffset[i], offsets[i], params.raiseRate, params.lowerRate, step);
                smoothing.footPlant[i] = Smooth(smoothing.footPlant[i], plants[i], params.raiseRate, params.lowerRate, step);
            }
            else
            {
                smoothing.footOffset[i] = offsets[i];
                smoothing.footPlant[i] = plants[i];
            }
        }
        f32 drop = 0.0f;
        for (usize i = 0; i < n; ++i)
            drop = std::min(drop, smoothing.footPlant[i] * smoothing.footOffset[i]);
        // The pelvis goes down but not up: drop starts at 0 and takes the lowest planted offset.
        // With offsets -0.2 and 0.1, full plants and a maximum drop of 0.15, it wants -0.15.
        const f32 pelvisWanted = std::max(-std::max(0.0f, params.pelvisDropMax), drop);
        smoothing.pelvisOffset = smoothing.initialized
                                     ? Smooth(smoothing.pelvisOffset, pelvisWanted, params.raiseRate, params.lowerRate, step)
                                     : pelvisWanted;
        // Set after the pelvis has been smoothed too, since that step still reads the flag to tell
        // a first call apart.
        smoothing.initialized = true;
        result.pelvisOffset = smoothing.pelvisOffset;
        const f32 w = std::clamp(params.weight, 0.0f, 1.0f);
        // The smoothing has already advanced at this point, so raising the weight later starts
        // from current values.
        if (!(w > 0.0f))
            return result;
        if (pelvisUsed && smoothing.pelvisOffset != 0.0f)
        {
            const Float4x4& parentFrame = ParentFrame(skeleton, model, pelvis);
            core::Transform& local = pose[static_cast<usize>(pelvis)];
            // The pelvis position is stored relative to its parent, so the model-space shift is
            // turned and scaled back through the parent's inverse first.
            local.position = local.position + TransformDirection(Float4x4::Inverse(parentFrame), u * (w * smoothing.pelvisOffset));
            model.UpdateSubtree(skeleton, pose, pelvis);
        }
        for (usize i = 0; i < n; ++i)
        {
            const f32 legWeight = w * smoothing.footPlant[i];
            // A lifted foot is left to the animation and follows the pelvis; its leg error isn't
            // written.
            if (!(legWeight > 0.0f))
                continue;
            TwoBoneIkParams leg;
            leg.target = feet[i] + u * smoothing.footOffset[i];
            leg.matchRotation = true;
            // A missing normal falls back to up, which makes the angle zero and leaves the foot
            // untilted.
            const Float3 g = Float3::LengthSquared(probes[i].normal) > 1e-12f ? Normalized(probes[i].normal) : u;
            const f32 angle = std::acos(std::clamp(Dot(u, g), -1.0f, 1.0f));
            Quaternion tilt;
            const Float3 axis = Float3::Cross(u, g);
            // Turns up toward the ground normal, but no further than maxTilt: a 40 degree slope
            // with a limit of 30 tilts the foot by 30. The axis check avoids normalizing a zero
            // vector when the two directions line up.
            if (angle > 1e-5f && Float3::LengthSquared(axis) > 1e-12f)
                tilt = Quaternion::FromAxisAngle(Normalized(axis), std::min(std::max(0.0f, params.maxTilt), angle));
            // The tilt goes on top of the animated model rotation, so the foot keeps its own
            // heading and pitch relative to the slope.
            leg.targetRotation = tilt * footRotations[i];
            leg.hingeAxis = legs[i].hingeAxis;
            leg.weight = legWeight;
            if (detached[i])
            {
                leg.useEndOffset = true;
                // Passes the offset recorded before the pelvis drop, so the detached solve closes
                // the gap the drop opened and doesn't accept it as the shin's normal distance.
                leg.endOffset = shinPoints[i];
            }
            result.legError[i] = SolveTwoBoneIk(skeleton, pose, model, IkChain{legs[i].start, legs[i].mid, legs[i].end}, leg).error;
        }
        return result;
    }

    // Runs the solver chosen by kind, with the settings stored in the modifier, and keeps the
    // result and the bones involved for debug display.
    void IkPoseModifier::ModifyPose(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model)
    {
        switch (kind)
        {
        case IkKind::TwoBone:
            result = SolveTwoBoneIk(skeleton, pose, model, chain, twoBone);
            debugGroup = 0;
            debugBones[0] = chain.start;
            debugBones[1] = chain.mid;
            debugBones[2] = chain.end;
            debugCount = 3;
            break;
        case IkKind::Aim:
        {
            if (aim.upFromEntity && !aimBones.IsEmpty())
            {
                const i32 last = aimBones[aimBones.Size() - 1];
                // The direction is worked out anew from the point on every run, as the last bone
                // moves with the animation. If the matrices don't cover the bone yet, the earlier
                // direction stays.
                if (last >= 0 && static_cast<usize>(last) < model.Matrices().Size())
                    aim.upDirection = aim.upPoint - Position(model, last);
            }
            result = SolveAimIk(skeleton, pose, model, core::Span<const i32>(aimBones.Data(), aimBones.Size()),
                                core::Span<const f32>(aimShares.Data(), aimShares.Size()), aim);
            debugCount = 0;
            debugGroup = 0;
            for (usize i = 0; i < aimBones.Size() && debugCount < kIkDebugBones; ++i)
                debugBones[debugCount++] = aimBones[i];
            break;
        }
        case IkKind::Foot:
        {
            const usize n = legs.Size() < kMaxFootLegs ? legs.Size() : kMaxFootLegs;
            // Time advances once per preparation. A second run without a new one reuses the old
            // probes with a zero step, so the smoothing doesn't move twice.
            f32 step = 0.0f;
            if (prepared)
            {
                step = dt;
                prepared = false;
                const Float3 u = Normalized(foot.up);
                const Float3 down = Float3::Neg(TransformDirection(world, u));
                // The world length of one model unit along up. It makes the ray direction unit
                // length and converts its reach: at scale 2, rayUp and rayDown of 0.5 each give a
                // ray of length 2.
                const f32 scale = Length(down);
                for (usize i = 0; i < n; ++i)
                {
                    // Cleared before the cast, so a miss, a missing physics object or a collapsed
                    // world scale reads as no ground and not as the last hit.
                    probes[i] = FootGroundProbe();
                    probeHit[i] = false;
                    if (physics == nullptr || !(scale > 1e-6f))
                        continue;
                    const Float3 origin = TransformPoint(world, Position(model, legs[i].end) + u * rayUp);
                    physics::RayHit hit;
                    if (physics->RayCast(origin, down * (1.0f / scale), (rayUp + rayDown) * scale, groupMask, hit))
                    {
                        probes[i].hit = true;
                        // The solver works in model space, so the hit is brought back through the
                        // inverse. The normal needs normalizing again because the inverse may
                        // scale it.
                        probes[i].point = TransformPoint(inverseWorld, hit.point);
                        probes[i].normal = Normalized(TransformDirection(inverseWorld, hit.normal));
                        probeHit[i] = true;
                        probeWorld[i] = hit.point;
                    }
                }
            }
            footResult = SolveFootIk(skeleton, pose, model, pelvis, core::Span<const FootLeg>(legs.Data(), n),
                                     core::Span<const FootGroundProbe>(probes, n), foot, smoothing, step);
            result = IkSolveResult();
            result.solved = footResult.valid ? 1 : 0;
            // The worst leg stands for the whole result, so reached means that no solved leg is
            // off by more than 0.001.
            for (usize i = 0; i < n; ++i)
                result.error = std::max(result.error, footResult.legError[i]);
            result.reached = result.solved != 0 && result.error <= 0.001f ? 1 : 0;
            debugCount = 0;
            for (usize i = 0; i < n; ++i)
            {
                debugBones[debugCount++] = legs[i].start;
                debugBones[debugCount++] = legs[i].mid;
                debugBones[debugCount++] = legs[i].end;
            }
            debugGroup = 3;
            break;
        }
        default:
            debugCount = 0;
            break;
        }
        // Comes after the solve, so the recorded positions show the final pose.
        RecordDebugPositions(model);
        ran = true;
    }

    void IkPoseModifier::RecordDebugPositions(ModelPose& model)
    {
        core::Span<core::Float4x4> matrices = model.Matrices();
        for (u32 i = 0; i < debugCount && i < kIkDebugBones; ++i)
        {
            const i32 bone = debugBones[i];
            // Handles entries such as an end bone of -1 in a chain that uses an offset; they get a
            // default position in place of a matrix lookup.
            const bool known = bone >= 0 && static_cast<usize>(bone) < matrices.Size();
            debugPositions[i] = known ? TransformPoint(world, TranslationOf(matrices[static_cast<usize>(bone)])) : Float3();
        }
    }
} // namespace animation
