// Reads the input as a scene document (XML or binary) into a scene with the spline and path-follow
// storages, starts it and plays a few frames (followers walk their curves), asks every curve for
// positions, tangents, distances and closest points at odd arguments, then writes the scene back
// and reads our own output again. Nothing may crash, trip a sanitizer or hang; parameters stay
// within the curve, and a curve read from our own output has the points it was written with.
#include "FuzzSupport.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Splines/Spline.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
    const f32 kOdd[] = {0.0f, -0.0f, 0.5f, 1.0f, 2.75f, -3.0f, 1e-30f, 1e30f, -1e30f,
                        std::numeric_limits<f32>::infinity(), -std::numeric_limits<f32>::infinity(),
                        std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::denorm_min()};
    const f32 kFrames[] = {1.0f / 60.0f, 0.0f, 0.25f, 1e-7f, 3.0f, 1.0f / 144.0f};

    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "spline fuzz fault: %s\n", what);
        std::abort();
    }

    void Query(const spline::SplineComponent& curve)
    {
        const f32 segments = static_cast<f32>(curve.SegmentCount());
        for (f32 x : kOdd)
        {
            static_cast<void>(curve.PositionAt(x));
            static_cast<void>(curve.TangentAt(x));
            static_cast<void>(curve.DistanceAtParameter(x));
            static_cast<void>(curve.PositionAtDistance(x));
            const f32 u = curve.ParameterAtDistance(x);
            Require(!(u < 0.0f) && !(u > segments), "a parameter outside the curve");
            const spline::SplineProjection closest = curve.ClosestPoint(core::Float3(x, -x, 0.5f * x));
            Require(!(closest.parameter < 0.0f) && !(closest.parameter > segments), "a closest point outside the curve");
        }
    }

    void MakeSystems(scene::Scene& scene) { spline::SetupSplineScene(&scene); }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    spline::RegisterSplineTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    MakeSystems(scene);
    core::MemoryStream input;
    input.Write(data, size);
    input.Seek(0, core::SeekOrigin::Begin);
    scene::ReadSceneDocument(input, scene);
    spline::SplineStorage* splines = scene.GetSystem<spline::SplineStorage>();
    splines->ForEach([](spline::SplineComponent& curve, scene::EntityHandle) { Query(curve); });

    scene.StartSystems();
    for (f32 dt : kFrames)
        scene.Update(dt);
    splines->ForEach([](spline::SplineComponent& curve, scene::EntityHandle) { Query(curve); });

    core::MemoryStream binary;
    Require(scene::SaveSceneDocument(scene, binary, false) == core::ErrorCode::Ok, "writing the scene");
    core::MemoryStream text;
    Require(scene::SaveSceneDocument(scene, text, true) == core::ErrorCode::Ok, "writing the scene as text");
    for (core::MemoryStream* written : {&binary, &text})
    {
        scene::Scene again(core::DefaultAllocator(), "again");
        MakeSystems(again);
        written->Seek(0, core::SeekOrigin::Begin);
        scene::ReadSceneDocument(*written, again);
        spline::SplineStorage* read = again.GetSystem<spline::SplineStorage>();
        splines->ForEach([&](spline::SplineComponent& curve, scene::EntityHandle entity) {
            const spline::SplineComponent* copy = read->Get(again.FindByGuid(scene.GetGuid(entity)));
            Require(copy != nullptr && copy->points.Size() == curve.points.Size(), "a curve read back with its points");
        });
    }
    return 0;
}
