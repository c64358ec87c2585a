// Writes the navigation fuzz targets' seeds with our own writers: NavigationSeedWriter <dir>.
#include "NavFuzzGeometry.h"

#include "Core/IO/Stream.h"
#include "Navigation/NavComponents.h"
#include "Navigation/NavSceneSystem.h"
#include "Navigation/NavigationModule.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Splines/Spline.h"

#include "SeedFiles.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
    bool Save(const std::string& path, const core::Array<u8>& bytes) { return fuzz::SaveSeed(path, bytes.Data(), bytes.Size()); }

    bool BlobSeeds(const std::string& dir)
    {
        bool ok = Save(dir + "/floor-block", navfuzz::FloorBlob());
        // The save stands left of && so that it runs even after an earlier failure; one failed
        // seed does not stop the others. The same order is used throughout.
        ok = Save(dir + "/floor", navfuzz::FloorBlob(false)) && ok;
        core::Array<u8> cut = navfuzz::FloorBlob();
        // The header's length field lies in the first 20 bytes and survives the cut, so it still
        // gives the full length while half the bytes are gone.
        cut.Resize(cut.Size() / 2);
        return Save(dir + "/truncated", cut) && ok;
    }

    bool TileSeeds(const std::string& dir)
    {
        const core::Array<u8> blob = navfuzz::FloorBlob();
        bool ok = Save(dir + "/blob", blob);
        // Position bytes, then the first tile's Detour data.
        u32 tileSize = 0;
        // The first record follows the 48-byte header: x at 48, y at 52, size at 56, and the
        // Detour data from 60. The blob must therefore hold at least one tile.
        std::memcpy(&tileSize, blob.Data() + 56, 4);
        core::Array<u8> tile;
        tile.PushBack(0);
        tile.PushBack(0);
        for (u32 i = 0; i < tileSize; ++i)
            tile.PushBack(blob[60 + i]);
        ok = Save(dir + "/tile-0-0", tile) && ok;
        // Only the two position bytes change; the Detour data behind them is still the first
        // record's, whose header names its own tile position.
        tile[0] = 2;
        tile[1] = 1;
        return Save(dir + "/tile-2-1", tile) && ok;
    }

    bool SceneSeeds(const std::string& dir)
    {
        // The types are registered before the scene that uses them is set up, and only once per
        // process.
        navigation::RegisterNavigationTypes();
        spline::RegisterSplineTypes();
        scene::Scene scene(core::DefaultAllocator(), "seed");
        navigation::SetupNavigationScene(&scene);
        spline::SetupSplineScene(&scene);
        scene::EntityHandle zone = scene.CreateEntity(core::Guid(0x301, 0x301), "zone");
        navigation::NavMeshZoneComponent& z = scene.GetSystem<navigation::NavZoneStorage>()->Add(zone);
        // The seed names its mesh by id alone; no mesh object is attached.
        z.zone.SetId(core::Guid(0x3ff, 0x3ff));
        z.maxAgents = 8;
        // The agents stand at z -3, 0 and 3 with stop distances 0, 0.5 and 1, under the ids 0x302
        // to 0x304.
        for (u64 i = 0; i < 3; ++i)
        {
            scene::EntityHandle agent = scene.CreateEntity(core::Guid(0x302 + i, 0x302 + i), "agent");
            scene.SetLocalPosition(agent, core::Float3(-6.0f, 0.0f, -3.0f + 3.0f * static_cast<f32>(i)));
            scene.GetSystem<navigation::NavAgentStorage>()->Add(agent).stopDistance = 0.5f * static_cast<f32>(i);
        }
        scene::EntityHandle curve = scene.CreateEntity(core::Guid(0x310, 0x310), "curve");
        spline::SplineComponent& c = scene.GetSystem<spline::SplineStorage>()->Add(curve);
        for (f32 x : {-3.0f, 0.0f, 3.0f})
        {
            spline::SplinePoint p;
            // With x at -3, 0 and 3, z becomes 1.8, 0 and 1.8, which makes a bend instead of a
            // straight line.
            p.position = core::Float3(x, 0.0f, x * x * 0.2f);
            c.points.PushBack(p);
        }
        // The handles shape the curve, so they must be set before its arc lengths are measured.
        c.ComputeAutoHandles();
        c.RebuildArcLengths();
        scene::EntityHandle follower = scene.CreateEntity(core::Guid(0x311, 0x311), "follower");
        spline::PathFollowComponent& f = scene.GetSystem<spline::PathFollowStorage>()->Add(follower);
        // This must equal the id the curve entity was created with, as it is the follower's only
        // link to the spline.
        f.spline.id = core::Guid(0x310, 0x310);
        f.speed = 2.0f;
        f.loop = false;
        // A reference to the scene system's own settings, so the flags set here are in place when
        // the scene is saved.
        navigation::NavigationSceneSettings& settings = scene.GetSystem<navigation::NavigationSceneSystem>()->SceneSettings();
        settings.debugDraw = true;
        settings.debugDrawPaths = true;
        bool ok = true;
        for (bool text : {false, true})
        {
            // A fresh stream for each form keeps the binary bytes out of the XML seed.
            core::MemoryStream stream;
            ok = scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok && ok;
            core::Span<const u8> bytes = stream.Data();
            ok = fuzz::SaveSeed(dir + (text ? "/scene.xml" : "/scene.bin"), bytes.Data(), bytes.Size()) && ok;
        }
        return ok;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: NavigationSeedWriter <dir>\n");
        return 2;
    }
    std::string root = argv[1];
    std::error_code error;
    // Directories that already exist are not an error, so the tool can be run again over the same
    // root.
    for (const char* target : {"/NavMeshBlobFuzz", "/NavTileEditFuzz", "/NavigationSceneFuzz"})
        std::filesystem::create_directories(root + target, error);
    bool ok = BlobSeeds(root + "/NavMeshBlobFuzz");
    ok = TileSeeds(root + "/NavTileEditFuzz") && ok;
    ok = SceneSeeds(root + "/NavigationSceneFuzz") && ok;
    // Exit code 1 means at least one seed failed; 2 is kept for wrong usage.
    return ok ? 0 : 1;
}
