// PathFollowComponent and its storage: followers move along their spline each frame.

#include "Splines/Spline.h"

#include "Core/Math/Quaternion.h"
#include "Scene/Scene.h"
#include "Serialization/Serializer.h"

#include <cmath>

namespace spline
{
    namespace
    {
        // Moves followers along their curves: Update filters the phase and hands each component to
        // Advance. Advance finds the target spline by Guid, steps the stored distance, turns it
        // into a curve parameter and writes the follower's local transform. The distance is kept
        // in the component between steps and is saved with it. Both helpers multiply row vectors,
        // so the translation sits in the matrix's fourth row.
        core::Float3 TransformPoint(const core::Float4x4& m, core::Float3 p)
        {
            return core::Float3(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0),
                                p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1),
                                p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2));
        }
        // Leaves out the translation row: a direction must turn and scale with the spline entity
        // but not shift with its position.
        core::Float3 TransformDirection(const core::Float4x4& m, core::Float3 v)
        {
            return core::Float3(v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0), v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1),
                                v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2));
        }
    } // namespace

    void PathFollowComponent::Serialize(core::Serializer& s)
    {
        // Only the target's Guid is stored; Advance looks the entity up from it at each step.
        s.Field("spline", spline.id);
        s.Field("speed", speed);
        s.Field("distance", distance);
        s.Field("playing", playing);
        s.Field("loop", loop);
        s.Field("alignToTangent", alignToTangent);
    }

    PathFollowStorage::PathFollowStorage() : ComponentStorage<PathFollowComponent>(core::StringView("path_follow"))
    {
        RegisterSplineTypes();
    }

    void PathFollowStorage::Update(u8 phase, f32 dt)
    {
        // Written as !(dt > 0) so that a NaN is turned away along with zero and negative steps.
        if (phase != 2 || m_scene == nullptr || !(dt > 0.0f))
            return;
        SplineStorage* splines = m_scene->GetSystem<SplineStorage>();
        if (splines == nullptr)
            return;
        ForEach([&](PathFollowComponent& c, scene::EntityHandle e) { Advance(c, e, dt, *splines); });
    }

    void PathFollowStorage::Advance(PathFollowComponent& c, scene::EntityHandle follower, f32 dt, SplineStorage& splines)
    {
        if (!c.playing || c.spline.id.IsNil() || !m_scene->IsActive(follower))
            return;
        const scene::EntityHandle splineEntity = m_scene->FindByGuid(c.spline.id);
        const SplineComponent* curve = splines.Get(splineEntity);
        if (curve == nullptr)
            return;
        const f32 length = curve->Length();
        // The length is a divisor below; this also stops curves whose length is zero or NaN.
        if (!(length > 0.0f))
            return;
        f32 d = c.distance + c.speed * dt;
        c.distance = d;
        if (curve->closed || c.loop)
        {
            // floor wraps both ways: with length 10, 23 becomes 23 - 2 * 10 = 3, and -3 becomes -3
            // + 10 = 7, so negative speeds work. A closed curve wraps even when loop is off.
            d = d - std::floor(d / length) * length;
            c.distance = d;
        }
        else if (d >= length)
        {
            // Playing ends here, but the code goes on to place the follower, so it comes to rest
            // on the end point instead of one step short.
            c.playing = false;
            c.distance = length;
            d = length;
        }
        else if (d < 0.0f)
        {
            c.distance = 0.0f;
            c.playing = false;
            d = 0.0f;
        }
        const f32 u = curve->ParameterAtDistance(d);
        const core::Float4x4 m = m_scene->GetWorldMatrix(splineEntity);
        // Starts from the current transform so that scale, and rotation when not aligning, stay as
        // they were.
        core::Transform t = m_scene->GetLocalTransform(follower);
        // The world point is written as the local position.
        t.position = TransformPoint(m, curve->PositionAt(u));
        if (c.alignToTangent)
        {
            const core::Float3 n = core::Float3::Normalized(TransformDirection(m, curve->TangentAt(u)));
            // A unit vector has squared length 1 and a zero one 0, so 0.5 tells them apart;
            // without a usable tangent the old rotation is kept.
            if (core::Float3::LengthSquared(n) > 0.5f)
            {
                const f32 pitch = std::atan2(n.y, std::sqrt(n.x * n.x + n.z * n.z));
                // Forward is -Z: a tangent of (0,0,-1) gives yaw 0, and (-1,0,0) gives atan2(1,
                // 0), a quarter turn.
                const f32 yaw = std::atan2(-n.x, -n.z);
                const core::Quaternion qPitch = core::Quaternion::FromAxisAngle(core::Float3(1, 0, 0), pitch);
                const core::Quaternion qYaw = core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), yaw);
                t.rotation = core::Quaternion::Mul(qYaw, qPitch);
            }
        }
        m_scene->SetLocalTransform(follower, t);
    }
} // namespace spline
