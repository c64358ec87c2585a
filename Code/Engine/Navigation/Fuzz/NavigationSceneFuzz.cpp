// Reads the input as a scene document (XML or binary) into a scene with the navigation and spline
// modules; every zone gets a baked mesh, then the scene starts, updates ten times with debug
// drawing and stops.
#include "FuzzSupport.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "NavFuzzGeometry.h"
#include "Navigation/NavMesh.h"
#include "Navigation/NavSceneSystem.h"
#include "Navigation/NavigationModule.h"
#include "Scene/DebugDraw.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Splines/Spline.h"

namespace
{
    // Draws nothing, so the debug drawing code runs in full without a renderer.
    struct CountingSink final : scene::DebugDrawSink
    {
        void Line(core::Float3, core::Float3, const core::Float4&, bool) override { ++count; }
        void CenteredBox(core::Float3, core::Float3, const core::Float4&, bool) override { ++count; }
        void WireBox(core::Float3, core::Float3, const core::Float4x4&, const core::Float4&, bool) override { ++count; }
        void WireSphere(core::Float3, f32, const core::Float4&, i32, bool) override { ++count; }
        void Text(core::Float3, core::StringView, const core::Float4&) override { ++count; }
        u64 count = 0;
    };

    // Built on the first call and kept for the whole process, so every zone of every input shares
    // this one resource instead of building its own.
    const core::Ref<navigation::NavigationZoneResource>& Zone()
    {
        static const core::Ref<navigation::NavigationZoneResource> zone = [] {
            core::Ref<navigation::NavigationZoneSource> source =
                core::MakeRef<navigation::NavigationZoneSource>(core::DefaultAllocator());
            source->navMeshBlob = navfuzz::FloorBlob();
            return navigation::MakeNavigationZone(core::DefaultAllocator(), source.Get());
        }();
        return zone;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    navigation::RegisterNavigationTypes();
    spline::RegisterSplineTypes();
    // Building the mesh here keeps its cost out of the first input's run.
    static_cast<void>(Zone());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    // Each input gets its own scene, so no entity or component carries over to the next one.
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    navigation::SetupNavigationScene(&scene);
    spline::SetupSplineScene(&scene);
    core::MemoryStream input;
    input.Write(data, size);
    // Writing leaves the stream at its end; reading has to begin at byte 0.
    input.Seek(0, core::SeekOrigin::Begin);
    if (scene::ReadSceneDocument(input, scene) != core::ErrorCode::Ok)
        return 0;
    // This has to come before StartSystems: only zones that already have a loaded mesh get a crowd
    // and a query at start.
    scene.GetSystem<navigation::NavZoneStorage>()->ForEach(
        [](navigation::NavMeshZoneComponent& z, scene::EntityHandle) { z.zone.SetObject(Zone()); });
    scene.StartSystems();
    navigation::NavigationSceneSystem* system = scene.GetSystem<navigation::NavigationSceneSystem>();
    // All three views are on here, whatever settings the document stored in the scene.
    navigation::NavigationSceneSettings settings{true, true, true};
    CountingSink sink;
    for (int i = 0; i < 10; ++i)
    {
        // Updates 0 to 2 run without a request from here. Navigate only marks the target pending,
        // and the Update call below carries it out in the same pass, leaving updates 3 to 9 for
        // the walk.
        if (i == 3)
        {
            scene.GetSystem<navigation::NavAgentStorage>()->ForEach([](navigation::NavAgentComponent& a, scene::EntityHandle) {
                a.Navigate(5.0f, 0.0f, 5.0f);
            });
        }
        scene.Update(1.0f / 30.0f);
        navigation::DrawNavigationDebug(scene, settings, sink);
    }
    static_cast<void>(system);
    scene.StopSystems();
    return 0;
}
