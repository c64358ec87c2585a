// SceneSplines: the scene property "splines", curve samples in world space.

#include "Splines/Spline.h"

#include "Scene/Scene.h"

namespace spline
{
    namespace
    {
        // Answers curve queries for an entity in world space. Each query goes through FindSpline,
        // which resolves the scene and fetches the component and, on request, its world matrix.
        // The sampling methods reduce their input to a curve parameter and let MakeSplineHit build
        // the result from it. A failed lookup is no error: it yields zero, false or a hit whose
        // valid flag is unset.
        core::Float3 TransformPoint(const core::Float4x4& m, core::Float3 p)
        {
            return core::Float3(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0),
                                p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1),
                                p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2));
        }

        // Everything is derived from u, so the fields describe the same spot. Position and tangent
        // are in world space, but distance comes from the local arc-length table and ignores the
        // entity's scale.
        SplineHit MakeSplineHit(const SplineComponent& c, f32 u, const core::Float4x4& m)
        {
            SplineHit hit;
            hit.valid = true;
            hit.t = u;
            hit.distance = c.DistanceAtParameter(u);
            hit.position = TransformPoint(m, c.PositionAt(u));
            const core::Float3 t = c.TangentAt(u);
            const core::Float3 w(t.x * m(0, 0) + t.y * m(1, 0) + t.z * m(2, 0), t.x * m(0, 1) + t.y * m(1, 1) + t.z * m(2, 1),
                                 t.x * m(0, 2) + t.y * m(1, 2) + t.z * m(2, 2));
            const f32 l2 = core::Float3::LengthSquared(w);
            // 1e-12 is a squared length, so tangents up to 1e-6 long become zero instead of being
            // divided by almost nothing.
            hit.tangent = l2 <= 1e-12f ? core::Float3() : core::Float3::Mul(w, 1.0f / core::Float3::Length(w));
            return hit;
        }
    } // namespace

    const SplineComponent* SceneSplines::FindSpline(scene::Entity entity, core::Float4x4* world) const
    {
        scene::Scene* scene = handle.Resolve();
        // An entity of another scene is refused, because its handle would mean nothing in this
        // scene's storage.
        if (scene == nullptr || entity.scene.Resolve() != scene)
            return nullptr;
        SplineStorage* splines = scene->GetSystem<SplineStorage>();
        if (splines == nullptr)
            return nullptr;
        const SplineComponent* c = splines->Get(entity.entity);
        // The matrix is written only when a spline was found; callers must check the result before
        // using it.
        if (c != nullptr && world != nullptr)
            *world = scene->GetWorldMatrix(entity.entity);
        return c;
    }

    f32 SceneSplines::Length(scene::Entity entity) const
    {
        const SplineComponent* c = FindSpline(entity);
        return c != nullptr ? c->Length() : 0.0f;
    }

    i32 SceneSplines::PointCount(scene::Entity entity) const
    {
        const SplineComponent* c = FindSpline(entity);
        return c != nullptr ? static_cast<i32>(c->points.Size()) : 0;
    }

    bool SceneSplines::IsClosed(scene::Entity entity) const
    {
        const SplineComponent* c = FindSpline(entity);
        // False also covers an entity without a spline; PointCount or a hit's valid flag can tell
        // the two apart.
        return c != nullptr && c->closed;
    }

    SplineHit SceneSplines::SampleAt(scene::Entity entity, f32 t) const
    {
        core::Float4x4 m;
        const SplineComponent* c = FindSpline(entity, &m);
        return c != nullptr ? MakeSplineHit(*c, t, m) : SplineHit{};
    }

    SplineHit SceneSplines::SampleAtDistance(scene::Entity entity, f32 distance) const
    {
        core::Float4x4 m;
        const SplineComponent* c = FindSpline(entity, &m);
        // The distance is counted in the spline's local units, as Length reports it.
        return c != nullptr ? MakeSplineHit(*c, c->ParameterAtDistance(distance), m) : SplineHit{};
    }

    SplineHit SceneSplines::ClosestPointVector(scene::Entity entity, core::Float3 world) const
    {
        core::Float4x4 m;
        const SplineComponent* c = FindSpline(entity, &m);
        if (c == nullptr)
            return SplineHit{};
        // The curve is searched in local space, so the world point is first taken there with the
        // inverse matrix.
        const core::Float3 local = TransformPoint(core::Float4x4::Inverse(m), world);
        // Only the parameter of the projection is used; the local position is dropped and computed
        // again in world space.
        return MakeSplineHit(*c, c->ClosestPoint(local).parameter, m);
    }

    SplineHit SceneSplines::ClosestPoint(scene::Entity entity, f32 x, f32 y, f32 z) const
    {
        return ClosestPointVector(entity, core::Float3(x, y, z));
    }
} // namespace spline
