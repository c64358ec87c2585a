#pragma once
// Splines: SplineComponent (points joined by cubic Bezier segments whose inner control points are
// the points' handles, with an arc-length table of 16 samples per segment), its storage "spline",
// PathFollowComponent (moves its entity along another entity's spline) with its storage
// "path_follow", the scene facade SceneSplines and the "spline" scene module. Curves work in the
// spline entity's local space; world space is reached through its world matrix (row vectors).

#include "Core/Containers/Array.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Core/Reflection/Variant.h"
#include "Scene/Component.h"
#include "Scene/EntityRef.h"
#include "Scene/Handles.h"
#include "Scene/SceneModule.h"

namespace core
{
    class Serializer;
} // namespace core

namespace scene
{
    class Scene;
} // namespace scene

namespace spline
{
    struct SplinePoint
    {
        core::Float3 position;
        // Handles, as offsets from position: of the segment ending here, and of the one starting here.
        core::Float3 in;
        core::Float3 out;
        // 0: automatic handles; anything else keeps the stored handles.
        u8 mode = 0;
    };

    struct SplineProjection
    {
        core::Float3 position;
        f32 parameter = 0.0f;
    };

    core::Float3 EvaluateCubicBezier(core::Float3 p0, core::Float3 p1, core::Float3 p2, core::Float3 p3, f32 t);
    core::Float3 EvaluateCubicBezierDerivative(core::Float3 p0, core::Float3 p1, core::Float3 p2, core::Float3 p3, f32 t);

    struct SplineComponent
    {
        core::Array<SplinePoint> points;
        bool closed = false;
        // Cumulative arc length at u = k / 16.
        core::Array<f32> arcLengths;
        f32 totalLength = 0.0f;

        u32 SegmentCount() const;
        f32 Length() const { return totalLength; }
        const SplinePoint& Point(usize index) const { return points[index]; }
        void SegmentControlPoints(u32 segment, core::Float3 (&control)[4]) const;
        core::Float3 PositionAt(f32 u) const;
        core::Float3 TangentAt(f32 u) const;
        f32 ParameterAtDistance(f32 distance) const;
        f32 DistanceAtParameter(f32 u) const;
        core::Float3 PositionAtDistance(f32 distance) const { return PositionAt(ParameterAtDistance(distance)); }
        SplineProjection ClosestPoint(core::Float3 point) const;
        void ComputeAutoHandles();
        void RebuildArcLengths();
        void SetClosed(bool value);

        void Serialize(core::Serializer& serializer);
    };

    // "spline": supplies the default points to components that start without any.
    class SplineStorage final : public scene::ComponentStorage<SplineComponent>
    {
    public:
        SplineStorage();
        bool IsSaved() override { return true; }
        void OnComponentStart(void* component, scene::EntityHandle entity) override;
    };

    struct PathFollowComponent
    {
        scene::EntityRef spline;
        f32 speed = 1.0f;
        f32 distance = 0.0f;
        bool playing = true;
        bool loop = true;
        bool alignToTangent = true;

        void Serialize(core::Serializer& serializer);
    };

    // "path_follow": moves the followers in phase 2 while the scene plays.
    class PathFollowStorage final : public scene::ComponentStorage<PathFollowComponent>
    {
    public:
        PathFollowStorage();
        bool IsSaved() override { return true; }
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        void Update(u8 phase, f32 dt) override;
        bool PlayOnly() override { return true; }
        void Advance(PathFollowComponent& follower, scene::EntityHandle entity, f32 dt, SplineStorage& splines);

    private:
        scene::Scene* m_scene = nullptr;
    };

    struct SplineHit
    {
        bool valid = false;
        f32 t = 0.0f;
        f32 distance = 0.0f;
        core::Float3 position;
        core::Float3 tangent;
    };

    // The scene property "splines": curve queries by entity, answered in world space.
    struct SceneSplines
    {
        scene::SceneHandle handle;

        f32 Length(scene::Entity entity) const;
        i32 PointCount(scene::Entity entity) const;
        bool IsClosed(scene::Entity entity) const;
        SplineHit SampleAt(scene::Entity entity, f32 t) const;
        SplineHit SampleAtDistance(scene::Entity entity, f32 distance) const;
        SplineHit ClosestPoint(scene::Entity entity, f32 x, f32 y, f32 z) const;
        SplineHit ClosestPointVector(scene::Entity entity, core::Float3 world) const;
        // The entity's spline when it lives in this facade's scene, or null.
        const SplineComponent* FindSpline(scene::Entity entity, core::Float4x4* world = nullptr) const;
    };

    // The module's descriptor, built once.
    const scene::SceneModule* SplineModule();
    void SetupSplineScene(scene::Scene* scene);
    void RegisterSplineTypes();
    void RegisterSplineScriptTypes();
} // namespace spline
