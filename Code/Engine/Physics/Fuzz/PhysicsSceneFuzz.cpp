// Reads the input as a scene document (XML or binary) into a scene with the physics module, then
// starts the scene, steps it ten times with interpolation and debug drawing, asks for bounds and
// static triangles, and stops it again.
#include "FuzzSupport.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Physics/PhysicsModule.h"
#include "Physics/PhysicsSceneSystem.h"
#include "Scene/BoundsQueries.h"
#include "Scene/DebugDraw.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"

namespace
{
    // Counts what it is given and keeps nothing.
    struct CountingSink final : scene::DebugDrawSink
    {
        void Line(core::Float3, core::Float3, const core::Float4&, bool) override { ++count; }
        void CenteredBox(core::Float3, core::Float3, const core::Float4&, bool) override { ++count; }
        void WireBox(core::Float3, core::Float3, const core::Float4x4&, const core::Float4&, bool) override { ++count; }
        void WireSphere(core::Float3, f32, const core::Float4&, i32, bool) override { ++count; }
        u64 count = 0;
    };
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    physics::RegisterPhysicsTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    physics::SetupPhysicsScene(&scene);
    core::MemoryStream input;
    input.Write(data, size);
    input.Seek(0, core::SeekOrigin::Begin);
    if (scene::ReadSceneDocument(input, scene) != core::ErrorCode::Ok)
        return 0;
    scene.SetFixedStep(1.0f / 60.0f, 8);
    scene.StartSystems();
    physics::PhysicsSceneSystem* system = physics::PhysicsSystemOf(&scene);
    CountingSink sink;
    for (int i = 0; i < 10; ++i)
    {
        scene.FixedUpdate(1.0f / 60.0f);
        system->Interpolate(0.5f);
        system->DrawDebug(sink);
    }
    physics::RayHit hit;
    system->RayCast(core::Float3(0.0f, 100.0f, 0.0f), core::Float3(0.0f, -1.0f, 0.0f), 200.0f, 0xFFFFFFFFu, hit);
    auto* bounds = static_cast<scene::BoundsQueries*>(physics::RigidBodiesOf(&scene)->QueryShapeInterface());
    auto* geometry = static_cast<physics::StaticGeometrySource*>(physics::RigidBodiesOf(&scene)->QueryStaticGeometry());
    core::Array<core::Float3> triangles;
    geometry->CollectTriangles(&scene, core::AABB(core::Float3(-10, -10, -10), core::Float3(10, 10, 10)), 0, triangles);
    for (scene::EntityHandle entity : physics::RigidBodiesOf(&scene)->Components())
    {
        core::AABB box;
        bounds->WorldBounds(&scene, entity, box);
    }
    scene.StopSystems();
    return 0;
}
