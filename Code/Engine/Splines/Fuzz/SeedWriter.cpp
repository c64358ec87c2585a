// Writes the spline fuzz target's seeds with our own scene writer: an open curve of four points
// with stored and automatic handles, a closed one followed by a path follower, and an empty curve.
#include "SeedFiles.h"

#include "Core/IO/Stream.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Splines/Spline.h"

#include <cstdio>
#include <filesystem>
#include <string>

// Builds one scene in memory and saves it twice, as binary and as XML, into the SplineFuzz folder
// below the given directory. Types and storages are set up first, then the entities are added,
// each with a fixed Guid. The exit code is 2 for a missing argument, 1 when a save or write failed
// and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: SplinesSeedWriter <seed dir>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/SplineFuzz";
    std::filesystem::create_directories(dir);
    spline::RegisterSplineTypes();
    scene::Scene scene(core::DefaultAllocator(), "seed");
    spline::SetupSplineScene(&scene);
    spline::SplineStorage* splines = scene.GetSystem<spline::SplineStorage>();
    scene::EntityHandle open = scene.CreateEntity(core::Guid(0x301, 0x301), "open");
    spline::SplineComponent& curve = splines->Add(open);
    for (i32 i = 0; i < 4; ++i)
    {
        // Gives the points (0,0,0), (3,1,0), (6,0,0) and (9,1,0). Modes alternate 0, 1, 0, 1, so
        // the first and third get automatic handles and the others keep the stored ones.
        spline::SplinePoint point;
        point.position = core::Float3(static_cast<f32>(i) * 3.0f, static_cast<f32>(i % 2), 0.0f);
        point.in = core::Float3(-1.0f, 0.0f, 0.0f);
        point.out = core::Float3(1.0f, 0.0f, 0.5f);
        point.mode = static_cast<u8>(i % 2);
        curve.points.PushBack(point);
    }
    curve.ComputeAutoHandles();
    // Must follow the handles, since they shape the segments whose lengths are summed here.
    curve.RebuildArcLengths();
    scene::EntityHandle loop = scene.CreateEntity(core::Guid(0x302, 0x302), "loop");
    spline::SplineComponent& ring = splines->Add(loop);
    ring.points = curve.points;
    ring.SetClosed(true);
    scene::EntityHandle follower = scene.CreateEntity(core::Guid(0x303, 0x303), "follower");
    spline::PathFollowComponent& follow = scene.GetSystem<spline::PathFollowStorage>()->Add(follower);
    // The link is the target's Guid, not its handle, so it can be resolved again after loading.
    follow.spline.id = scene.GetGuid(loop);
    follow.speed = 2.5f;
    scene::EntityHandle empty = scene.CreateEntity(core::Guid(0x304, 0x304), "empty");
    splines->Add(empty).points.Clear();
    bool ok = true;
    for (bool text : {false, true})
    {
        core::MemoryStream stream;
        // "&& ok" stands last so that the second format is still written when the first one
        // failed, while the failure is kept.
        ok = scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok && ok;
        core::Span<const u8> bytes = stream.Data();
        ok = fuzz::SaveSeed(dir + (text ? "/scene-xml" : "/scene-bin"), bytes.Data(), bytes.Size()) && ok;
    }
    if (!ok)
    {
        std::fprintf(stderr, "SplinesSeedWriter: a seed could not be written\n");
        return 1;
    }
    return 0;
}
