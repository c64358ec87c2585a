// The vegetation layer caches, the extraction of instanced items and the trunk colliders, over a
// code-made terrain in a scene of its own.
#include "Assets/StaticMesh.h"
#include "Materials/Material.h"
#include "Core/Log.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Extract/InstancedExtract.h"
#include "Scene/Scene.h"
#include "Terrain/TerrainStorage.h"
#include "Terrain/VegetationStorage.h"
#include "TerrainData/SplatWeights.h"
#include "TerrainData/VegetationMask.h"
#include "TerrainGpuTestSupport.h"

#include <algorithm>
#include <vector>

using namespace terrain;
using namespace terraintest;

namespace
{
    core::Float4x4 At(f32 x, f32 z, f32 scale = 1.0f)
    {
        core::Float4x4 m = core::Float4x4::Identity();
        m(0, 0) = m(1, 1) = m(2, 2) = scale;
        m(3, 0) = x;
        m(3, 2) = z;
        return m;
    }

    // A flat 257-sample terrain (256 m, 16 chunks of 64 m) with a vegetation component on the
    // same entity: one uniform grass layer and one prop layer of three rocks.
    struct VegetationScene
    {
        explicit VegetationScene(i32 size = 257) : scene(core::DefaultAllocator(), "vegetation")
        {
            TerrainSceneModule().setupScene(&scene);
            VegetationSceneModule().setupScene(&scene);
            terrains = scene.GetSystem<TerrainStorage>();
            storage = scene.GetSystem<TerrainVegetationStorage>();
            entity = scene.CreateEntity(core::Guid(7, 7), "Terrain");
            field = FlatField(size);
            resource = core::MakeRef<TerrainResource>(core::DefaultAllocator());
            resource->heightfield.SetObject(field);
            terrains->Add(entity).terrain.SetObject(resource);
            mesh = core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
            TerrainVegetationComponent& c = storage->Add(entity);
            ProceduralVegetationLayer grass;
            grass.mesh.SetObject(mesh);
            grass.placement = VegetationPlacement::Uniform;
            grass.density = 0.05f;
            grass.maxSlopeDegrees = 90.0f;
            grass.fadeStart = 1000.0f;
            grass.fadeEnd = 2000.0f;
            c.proceduralLayers.PushBack(grass);
            PropVegetationLayer rocks;
            rocks.mesh.SetObject(mesh);
            rocks.collisionRadius = 0.4f;
            rocks.collisionHeight = 1.0f;
            rocks.collisionGroup = 2;
            rocks.instances.PushBack(At(-100.0f, -100.0f));
            rocks.instances.PushBack(At(10.0f, 10.0f));
            rocks.instances.PushBack(At(100.0f, 20.0f, 2.0f));
            c.propLayers.PushBack(rocks);
        }
        TerrainVegetationComponent& Component() { return *storage->Get(entity); }
        // One pass; the items it produced.
        std::vector<const render::InstancedRenderItem*> Extract(const core::Float3* view = nullptr)
        {
            frame = std::make_unique<render::ExtractFrame>(core::DefaultAllocator());
            if (view != nullptr)
                frame->SetCameraPosition(*view);
            storage->Extract(*frame);
            std::vector<const render::InstancedRenderItem*> items;
            for (render::RenderItem* item : frame->Items())
                items.push_back(static_cast<const render::InstancedRenderItem*>(item));
            return items;
        }
        usize CountFor(const std::vector<const render::InstancedRenderItem*>& items, u32 layerKey)
        {
            VegetationLayerCache* cache = storage->FindLayerCache(entity, layerKey);
            usize n = 0;
            for (const render::InstancedRenderItem* item : items)
                for (const VegetationBatch& batch : cache->batches)
                    n += item->instanceSetId == batch.seed ? 1 : 0;
            return n;
        }
        scene::Scene scene;
        TerrainStorage* terrains = nullptr;
        TerrainVegetationStorage* storage = nullptr;
        scene::EntityHandle entity;
        core::Ref<Heightfield> field;
        core::Ref<TerrainResource> resource;
        core::Ref<assets::StaticMesh> mesh;
        std::unique_ptr<render::ExtractFrame> frame;
    };

    // The layer key's hash run backwards: the entity whose key for `layer` equals `target`.
    scene::EntityHandle EntityWithKey(u64 target, u32 layer)
    {
        // The inverse of the FNV prime modulo 2^64 (Newton's iteration).
        u64 inverse = 0x100000001b3ull;
        for (u32 i = 0; i < 6; ++i)
            inverse *= 2 - 0x100000001b3ull * inverse;
        u64 h = target;
        for (i32 i = 3; i >= 0; --i)
        {
            h *= inverse;
            h ^= (layer >> (8 * i)) & 0xFF;
        }
        return scene::EntityHandle::FromU64(h);
    }
} // namespace

TEST(VegetationCache, ChunksTouchedFadeAndRegions)
{
    struct TouchCase
    {
        i32 x0, x1;
        std::vector<u32> columns;
    };
    const TouchCase touches[] = {{60, 70, {0, 1}}, {64, 64, {0, 1}}, {65, 65, {1}}, {0, 0, {0}}, {70, 60, {}}};
    for (const TouchCase& c : touches)
    {
        core::Array<u32> out;
        ChunksTouched(VegetationDirtyRect{c.x0, 0, c.x1, 0}, 4, out);
        EXPECT_EQ(std::vector<u32>(out.begin(), out.end()), c.columns) << c.x0 << ".." << c.x1;
    }
    struct FadeCase
    {
        f32 factor;
        u32 drawn;
    };
    for (const FadeCase& c : {FadeCase{0.04f, 0}, FadeCase{0.05f, 1}, FadeCase{1.0f, 10}, FadeCase{0.0f, 0}, FadeCase{0.5f, 5}})
        EXPECT_EQ(FadedCount(10, c.factor), c.drawn) << c.factor;
    EXPECT_EQ(FadeFactor(80.0f, 40.0f, 80.0f), 0.0f);  // exactly at fadeEnd: nothing
    EXPECT_EQ(FadeFactor(79.0f, 90.0f, 80.0f), 1.0f);  // start beyond end: all inside the end
    EXPECT_EQ(FadeFactor(60.0f, 40.0f, 80.0f), 0.5f);
    EXPECT_NEAR(FadeFactor(50.0f, 40.0f, 80.0f), 0.84375f, 1e-6f); // one minus smoothstep, not linear
    // Mesh and first material both enter the batch key, keeping its low 24 bits.
    int mesh = 0, material = 0;
    EXPECT_NE(VegetationBatchKey(&mesh, &material), VegetationBatchKey(&mesh, nullptr));
    EXPECT_EQ(VegetationBatchKey(reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x200)), 0x20u + 0x100u * 435u);
    EXPECT_EQ(VegetationBatchKey(reinterpret_cast<void*>(0x10000000000), nullptr), (0x1000000000ull * 435u) & 0xFFFFFFu);
    VegetationDirtyRect rect;
    EXPECT_FALSE(DirtyRectFromRegion(0.6f, 0.0f, 0.5f, 1.0f, 257, rect));
    ASSERT_TRUE(DirtyRectFromRegion(0.25f, 0.0f, 0.26f, 2.0f, 257, rect));
    EXPECT_EQ(rect.x0, 64);
    EXPECT_EQ(rect.x1, 67);
    EXPECT_EQ(rect.z1, 256);
}

// Two layers whose cache keys hash alike keep a cache each.
TEST(VegetationCache, CollidingKeysStillGetACacheEach)
{
    VegetationScene s;
    const scene::EntityHandle other = EntityWithKey(LayerCacheKey(s.entity, 0), 5);
    ASSERT_EQ(LayerCacheKey(other, 5), LayerCacheKey(s.entity, 0));
    VegetationLayerCache& first = s.storage->FindOrCreateLayerCache(s.entity, 0);
    VegetationLayerCache& second = s.storage->FindOrCreateLayerCache(other, 5);
    EXPECT_NE(&first, &second);
    EXPECT_EQ(&s.storage->FindOrCreateLayerCache(s.entity, 0), &first);
    EXPECT_EQ(second.layerKey, 5u);
    EXPECT_EQ(s.storage->LayerCacheCount(), 2u);
}

TEST(VegetationExtract, ProceduralBuildsWaitForTheBudgetPropsDoNot)
{
    VegetationScene s;
    const usize grassItems[] = {4, 8, 12, 16, 16};
    u64 builds = 0;
    for (usize pass = 0; pass < 5; ++pass)
    {
        auto items = s.Extract();
        EXPECT_EQ(s.CountFor(items, ProceduralLayerKey(0)), grassItems[pass]) << pass;
        // The three rocks lie in three chunks, all built in the first pass.
        EXPECT_EQ(s.CountFor(items, PropLayerKey(0)), 3u) << pass;
        for (const render::InstancedRenderItem* item : items)
        {
            EXPECT_EQ(item->flagC, 1);
            EXPECT_EQ(item->reserved[0], item->instanceCount);
            EXPECT_EQ(item->mesh, s.mesh.Get());
        }
        if (pass == 0)
            builds = s.storage->ChunkBuilds();
    }
    EXPECT_EQ(builds, 4u + 16u);  // the prop layer's sixteen chunks at once
    EXPECT_EQ(s.storage->ChunkBuilds(), 16u + 16u);
}

TEST(VegetationExtract, WhatRebuildsAndWhatDoesNot)
{
    struct Case
    {
        const char* name;
        void (*change)(VegetationScene&);
        u64 procedural;  // grass builds in the next pass
        u64 props;  // rock builds in the next pass
        bool localsKept;
    };
    const Case cases[] = {
        {"fade distances and shadows", [](VegetationScene& s) {
             s.Component().proceduralLayers[0].fadeStart = 1500.0f;
             s.Component().proceduralLayers[0].fadeEnd = 1900.0f;
             s.Component().proceduralLayers[0].castShadows = true; }, 0, 0, true},
        {"density resets", [](VegetationScene& s) { s.Component().proceduralLayers[0].density = 0.06f; }, 4, 0, false},
        {"the slope limit resets", [](VegetationScene& s) { s.Component().proceduralLayers[0].maxSlopeDegrees = 45.0f; }, 4, 0, false},
        {"the mask plane resets", [](VegetationScene& s) { s.Component().proceduralLayers[0].maskPlane = 1; }, 4, 0, false},
        {"aligning to the normal resets", [](VegetationScene& s) { s.Component().proceduralLayers[0].alignToNormal = true; }, 4, 0, false},
        {"another mesh resets", [](VegetationScene& s) {
             s.Component().proceduralLayers[0].mesh.SetObject(core::MakeRef<assets::StaticMesh>(core::DefaultAllocator())); }, 4, 0, false},
        {"a known changed region dirties its chunks only", [](VegetationScene& s) {
             s.storage->MarkRegionDirty(0.0f, 0.0f, 0.1f, 0.1f, 257);
             s.field->MarkChanged(); }, 1, 1, true},
        {"a region is forgotten at the end of its pass", [](VegetationScene& s) {
             s.storage->MarkRegionDirty(0.0f, 0.0f, 0.1f, 0.1f, 257);
             s.Extract();
             s.field->MarkChanged(); }, 4, 16, true},
        {"one prop edit dirties every prop batch", [](VegetationScene& s) { s.Component().propLayers[0].instances[0] = At(-99.0f, -100.0f); },
         0, 16, true},
        {"moving the terrain updates world data only", [](VegetationScene& s) { s.scene.SetLocalPosition(s.entity, {5.0f, 1.0f, 0.0f}); },
         0, 0, true},
        {"the heightfield's revision dirties everything", [](VegetationScene& s) { s.field->MarkChanged(); }, 4, 16, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VegetationScene s;
        s.storage->SetChunkBuildsPerExtract(16);
        s.Extract();
        VegetationLayerCache* grass = s.storage->FindLayerCache(s.entity, ProceduralLayerKey(0));
        ASSERT_NE(grass, nullptr);
        const core::Float4x4 firstLocal = grass->batches[5].localInstances[0];
        const u32 version = grass->batches[5].version;
        const u64 seed = grass->batches[5].seed;
        s.storage->SetChunkBuildsPerExtract(4);
        c.change(s);
        const u64 before = s.storage->ChunkBuilds();
        s.Extract();
        EXPECT_EQ(s.storage->ChunkBuilds() - before, c.procedural + c.props);
        grass = s.storage->FindLayerCache(s.entity, ProceduralLayerKey(0));
        EXPECT_EQ(grass->batches[5].seed, seed);
        if (c.localsKept)
        {
            ASSERT_FALSE(grass->batches[5].localInstances.IsEmpty());
            EXPECT_EQ(std::memcmp(grass->batches[5].localInstances[0].m, firstLocal.m, 64), 0);
        }
        if (std::string(c.name).find("moving") == 0)
        {
            EXPECT_EQ(grass->batches[5].version, version + 1);
            EXPECT_EQ(grass->batches[5].worldInstances[0](3, 0), firstLocal(3, 0) + 5.0f);
        }
    }
}

TEST(VegetationExtract, DistanceCullsAndFades)
{
    VegetationScene s;
    s.storage->SetChunkBuildsPerExtract(16);
    s.Component().propLayers.Clear();
    ProceduralVegetationLayer& grass = s.Component().proceduralLayers[0];
    grass.fadeStart = 50.0f;
    grass.fadeEnd = 100.0f;
    s.Extract();  // built everywhere, no view
    // From far outside the terrain nothing is inside fadeEnd.
    const core::Float3 far(1000.0f, 0.0f, 0.0f);
    EXPECT_TRUE(s.Extract(&far).empty());
    // From the centre the near chunks draw whole, the farther ones a prefix.
    const core::Float3 centre(0.0f, 0.0f, 0.0f);
    auto items = s.Extract(&centre);
    ASSERT_FALSE(items.empty());
    VegetationLayerCache* cache = s.storage->FindLayerCache(s.entity, 0);
    usize whole = 0, faded = 0;
    for (const render::InstancedRenderItem* item : items)
    {
        for (const VegetationBatch& batch : cache->batches)
        {
            if (batch.seed != item->instanceSetId)
                continue;
            EXPECT_EQ(item->reserved[0], batch.worldInstances.Size());
            EXPECT_LE(item->instanceCount, item->reserved[0]);
            (item->instanceCount == item->reserved[0] ? whole : faded) += 1;
            f32 d = core::Float3::Length(core::Float3::Sub(centre, batch.worldCenter)) - batch.worldRadius;
            EXPECT_LT(d, 100.0f);
        }
    }
    EXPECT_GT(whole, 0u);
}

TEST(VegetationExtract, HiddenLayersKeepCachesRemovedOnesDropThem)
{
    VegetationScene s;
    s.Extract();
    EXPECT_EQ(s.storage->LayerCacheCount(), 2u);
    s.Component().proceduralLayers[0].visible = false;
    auto items = s.Extract();
    EXPECT_EQ(s.CountFor(items, ProceduralLayerKey(0)), 0u);
    EXPECT_EQ(s.storage->LayerCacheCount(), 2u);
    s.Component().visible = false;
    EXPECT_TRUE(s.Extract().empty());
    EXPECT_EQ(s.storage->LayerCacheCount(), 2u);
    s.storage->Remove(s.entity);
    s.Extract();
    EXPECT_EQ(s.storage->LayerCacheCount(), 0u);
}

TEST(VegetationExtract, TheTerrainIsFoundWithin64Entities)
{
    for (u32 levels : {63u, 64u})
    {
        VegetationScene s;
        scene::EntityHandle parent = s.entity;
        scene::EntityHandle child;
        for (u32 i = 0; i < levels; ++i)
        {
            child = s.scene.CreateEntity("Level");
            s.scene.SetParent(child, parent);
            parent = child;
        }
        EXPECT_EQ(FindTerrainAncestor(&s.scene, child) != nullptr, levels == 63u) << levels;
    }
}

TEST(VegetationTrunks, OneTrunkPerInstanceOfASolidLayer)
{
    struct Case
    {
        const char* name;
        f32 radius;
        bool layerVisible;
        usize trunks;
    };
    const Case cases[] = {{"radius 0 gives none", 0.0f, true, 0}, {"an invisible layer still collides", 0.5f, false, 3},
                          {"a visible one", 0.4f, true, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VegetationScene s;
        s.Component().proceduralLayers.Clear();
        s.Component().propLayers[0].collisionRadius = c.radius;
        s.Component().propLayers[0].visible = c.layerVisible;
        core::Array<physics::StaticCollider> trunks;
        auto* source = static_cast<physics::StaticColliderSource*>(s.storage->QueryColliderSource());
        EXPECT_TRUE(source->GetColliders(&s.scene, trunks));
        ASSERT_EQ(trunks.Size(), c.trunks);
        for (const physics::StaticCollider& t : trunks)
        {
            const bool doubled = t.base.x == 100.0f;
            EXPECT_EQ(t.radius, c.radius * (doubled ? 2.0f : 1.0f));
            EXPECT_EQ(t.height, doubled ? 2.0f : 1.0f);
            EXPECT_EQ(t.collisionGroup, 2);
            // The foot is the prop's own place: (-100, -100), (10, 10) or (100, 20) on the flat ground.
            EXPECT_EQ(t.base.y, 0.0f);
            EXPECT_EQ(t.base.z, t.base.x == 100.0f ? 20.0f : t.base.x);
        }
    }
    // Weights named but not loaded yet: not ready, nothing collected for that terrain.
    VegetationScene s;
    s.resource->weights.SetId(core::Guid(5, 5));
    core::Array<physics::StaticCollider> trunks;
    EXPECT_FALSE(s.storage->GetColliders(&s.scene, trunks));
    EXPECT_TRUE(trunks.IsEmpty());
}

// Procedural trunks come from every chunk at once (no per-pass budget) and scale with the terrain;
// a pending mask or mesh answers not ready; an inactive entity or one without a terrain gives
// nothing and stays ready.
TEST(VegetationTrunks, ProceduralTrunksAllAtOnceAndTheReadyFlag)
{
    VegetationScene s;
    s.Component().propLayers.Clear();
    s.Component().proceduralLayers[0].collisionRadius = 0.25f;
    s.Component().proceduralLayers[0].collisionHeight = 2.0f;
    core::Transform local;
    local.scale = core::Float3(2.0f, 2.0f, 2.0f);
    s.scene.SetLocalTransform(s.entity, local);
    s.scene.UpdateWorldTransforms();
    core::Array<physics::StaticCollider> trunks;
    EXPECT_TRUE(s.storage->GetColliders(&s.scene, trunks));
    EXPECT_EQ(s.storage->ChunkBuilds(), 16u); // every chunk, whatever the extraction's budget
    u64 batches = 0, instances = 0;
    s.storage->Statistics(batches, instances);
    EXPECT_EQ(trunks.Size(), instances);
    ASSERT_GT(trunks.Size(), 100u);
    for (const physics::StaticCollider& t : trunks)
    {
        EXPECT_GE(t.radius, 0.25f * 2.0f * 0.8f - 1e-4f); // instance scale 0.8..1.2, terrain 2
        EXPECT_LE(t.radius, 0.25f * 2.0f * 1.2f + 1e-4f);
        EXPECT_NEAR(t.height / t.radius, 8.0f, 1e-3f);
    }

    struct Case
    {
        const char* name;
        void (*change)(VegetationScene&);
        bool ready;
    };
    const Case cases[] = {
        {"a mask still loading", [](VegetationScene& v) { v.Component().mask.SetId(core::Guid(6, 6)); }, false},
        {"a mesh still loading", [](VegetationScene& v) { v.Component().propLayers[0].mesh = render::MeshRef(); v.Component().propLayers[0].mesh.SetId(core::Guid(6, 7)); }, false},
        {"an inactive entity", [](VegetationScene& v) { v.scene.SetActive(v.entity, false); }, true},
        {"no terrain", [](VegetationScene& v) { v.terrains->Remove(v.entity); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VegetationScene v;
        v.Component().proceduralLayers.Clear();
        c.change(v);
        core::Array<physics::StaticCollider> out;
        EXPECT_EQ(v.storage->GetColliders(&v.scene, out), c.ready);
        EXPECT_TRUE(out.IsEmpty());
    }
}

namespace
{
    struct VegetationWarnings final : core::LogSink
    {
        VegetationWarnings() { core::Logger::Get().AddSink(this); }
        ~VegetationWarnings() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView) override
        {
            count += level == core::LogLevel::Warning && category == core::StringView("Vegetation") ? 1 : 0;
        }
        u32 count = 0;
    };
} // namespace

// The unresolved-mesh warning once per cache, again after the mesh resolved and failed once more;
// none for a nil mesh; the over-budget warning once until the next reset.
TEST(VegetationExtract, TheMeshAndBudgetWarningsOnce)
{
    VegetationScene s;
    s.Component().propLayers.Clear();
    ProceduralVegetationLayer& grass = s.Component().proceduralLayers[0];
    VegetationWarnings warnings;
    grass.mesh = render::MeshRef();
    s.Extract();
    EXPECT_EQ(warnings.count, 0u);
    grass.mesh.SetId(core::Guid(4, 4));
    s.Extract();
    s.Extract();
    EXPECT_EQ(warnings.count, 1u);
    grass.mesh.SetObject(s.mesh);
    s.Extract();
    grass.mesh.SetObject(core::Ref<assets::StaticMesh>());
    s.Extract();
    EXPECT_EQ(warnings.count, 2u);

    grass.mesh.SetObject(s.mesh);
    grass.maxInstancesPerChunk = 10;
    s.storage->SetChunkBuildsPerExtract(16);
    warnings.count = 0;
    s.Extract();
    s.Extract();
    EXPECT_EQ(warnings.count, 1u);
    grass.density = 0.06f; // a reset re-arms the budget warning
    s.Extract();
    EXPECT_EQ(warnings.count, 2u);
}

// A layer's built batches hold at most its budget of instances, whatever a document's density and
// per-chunk figure ask for: sixteen chunks at the per-chunk ceiling would hold a million instances
// (128 MB of matrices); the layer keeps what the default budget allows and no more, pass after pass.
TEST(VegetationExtract, ALayersBuiltInstancesStayWithinItsBudget)
{
    VegetationScene s;
    s.Component().propLayers.Clear();
    ProceduralVegetationLayer& grass = s.Component().proceduralLayers[0];
    grass.density = 16.0f;  // 65536 candidates in each 64 m chunk
    grass.maxInstancesPerChunk = 1u << 20;  // set in code, past the ceiling a document is clamped to
    u64 batches = 0, instances = 0;
    // A layer at the ceiling scatters one chunk a pass (not four in one long pass); past eight
    // chunks the oldest are released.
    for (i32 pass = 0; pass < 10; ++pass)
    {
        s.Extract();
        EXPECT_EQ(s.storage->ScatteredLastExtract(), kScatteredInstancesPerExtract) << pass;
        s.storage->Statistics(batches, instances);
        EXPECT_LE(instances, kMaxBuiltInstancesPerLayer) << pass;
    }
    EXPECT_EQ(s.storage->ChunkBuilds(), 10u);
    EXPECT_EQ(instances, kMaxBuiltInstancesPerLayer) << "eight chunks of 65536";
    EXPECT_EQ(batches, 8u);
    VegetationLayerCache* cache = s.storage->FindLayerCache(s.entity, ProceduralLayerKey(0));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->builtInstances, instances);
}

TEST(VegetationExtract, ScatteredInstancesPerPassStayWithinTheBound)
{
    // 16 chunks that each fill their 400-instance budget; 16 builds a pass are allowed, the instance
    // bound lets two chunks through (a third could pass 1000), and the rest follow on later passes.
    struct Case
    {
        const char* name;
        u64 bound;
        u64 perPass;
    };
    const Case cases[] = {{"two chunks fit", 1000, 800}, {"exactly four fit", 1600, 1600},
                          {"a bound below one chunk still builds one", 100, 400}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VegetationScene s;
        s.Component().propLayers.Clear();
        ProceduralVegetationLayer& grass = s.Component().proceduralLayers[0];
        grass.density = 0.2f;  // 819 candidates in each 64 m chunk
        grass.maxInstancesPerChunk = 400;
        s.storage->SetChunkBuildsPerExtract(16);
        EXPECT_EQ(s.storage->ScatteredInstancesPerExtract(), kScatteredInstancesPerExtract);
        s.storage->SetScatteredInstancesPerExtract(c.bound);
        u64 scattered = 0;
        u32 passes = 0;
        while (scattered < 16 * 400 && passes < 32)
        {
            s.Extract();
            const u64 now = s.storage->ScatteredLastExtract();
            EXPECT_EQ(now, std::min<u64>(c.perPass, 16 * 400 - scattered)) << passes;
            scattered += now;
            ++passes;
        }
        EXPECT_EQ(scattered, 16u * 400u);
        EXPECT_EQ(passes, (16 * 400 + c.perPass - 1) / c.perPass);
        s.Extract();
        EXPECT_EQ(s.storage->ScatteredLastExtract(), 0u) << "nothing left to scatter";
        u64 batches = 0, instances = 0;
        s.storage->Statistics(batches, instances);
        EXPECT_EQ(batches, 16u);
    }
}

// Past the budget the least recently drawn batches go first; a batch given back is built again,
// the same, when the view returns to it.
TEST(VegetationExtract, OverBudgetTheLeastRecentlyDrawnBatchesAreReleased)
{
    VegetationScene s;
    s.storage->SetChunkBuildsPerExtract(16);
    s.Component().propLayers.Clear();
    ProceduralVegetationLayer& grass = s.Component().proceduralLayers[0];
    grass.fadeStart = 10.0f;
    grass.fadeEnd = 20.0f;
    s.Extract();  // no view: every chunk built
    VegetationLayerCache* cache = s.storage->FindLayerCache(s.entity, ProceduralLayerKey(0));
    ASSERT_NE(cache, nullptr);
    const u64 all = cache->builtInstances;
    ASSERT_GT(all, 0u);
    const core::Float4x4 first = cache->batches[0].localInstances[0];
    const usize perChunk = cache->batches[0].localInstances.Size();

    // Chunk 0 is the corner at (-128, -128); from there only it is within fadeEnd.
    const core::Float3 corner(-120.0f, 0.0f, -120.0f);
    s.Extract(&corner);
    s.storage->SetBuiltInstancesPerLayer(perChunk * 2);
    // Dirty two far chunks: rebuilding them goes past the budget and releases the others, but
    // never chunk 0, drawn this pass.
    const core::Float3 far(120.0f, 0.0f, 120.0f);
    cache->batches[15].dirty = true;
    s.Extract(&far);
    EXPECT_LE(cache->builtInstances, perChunk * 2 + perChunk) << "within the budget and the batch drawn now";
    EXPECT_TRUE(cache->batches[15].built);
    EXPECT_TRUE(cache->batches[0].built) << "drawn in the pass before: the least recent ones went first";
    EXPECT_GT(s.storage->BatchEvictions(), 0u);
    usize built = 0;
    for (const VegetationBatch& batch : cache->batches)
        built += batch.built ? 1 : 0;
    EXPECT_LE(built, 3u);

    // Chunk 5 was given back: drawn again, it is rebuilt with the same instances.
    ASSERT_FALSE(cache->batches[5].built);
    EXPECT_TRUE(cache->batches[5].localInstances.IsEmpty());
    s.storage->SetBuiltInstancesPerLayer(kMaxBuiltInstancesPerLayer);
    s.Extract();
    ASSERT_TRUE(cache->batches[0].built);
    EXPECT_EQ(std::memcmp(cache->batches[0].localInstances[0].m, first.m, 64), 0);
    EXPECT_EQ(cache->builtInstances, all);
}

// What a vegetation item carries from its layer and batch: shadow casting, the first material's
// phase, the material list only for two or more slots, the batch's sphere and version; an inactive
// entity draws nothing; a component below the terrain places its instances by the terrain's
// transform; and a dirty chunk never built waits for the budget instead of drawing.
TEST(VegetationExtract, ItemsCarryTheLayersDrawStateAndTheTerrainsPlace)
{
    VegetationScene s;
    s.storage->SetChunkBuildsPerExtract(16);
    core::Ref<materials::Material> blended = core::MakeRef<materials::Material>(core::DefaultAllocator());
    blended->Key().blendMode = 2;
    ProceduralVegetationLayer& grass = s.Component().proceduralLayers[0];
    grass.castShadows = true;
    grass.materials.Resize(1);
    grass.materials[0].SetObject(blended);
    PropVegetationLayer& rocks = s.Component().propLayers[0];
    rocks.materials.Resize(2);
    rocks.materials[0].SetObject(blended);
    auto items = s.Extract();
    VegetationLayerCache* grassCache = s.storage->FindLayerCache(s.entity, ProceduralLayerKey(0));
    VegetationLayerCache* rockCache = s.storage->FindLayerCache(s.entity, PropLayerKey(0));
    ASSERT_NE(grassCache, nullptr);
    ASSERT_NE(rockCache, nullptr);
    usize grassItems = 0, rockItems = 0;
    for (const render::InstancedRenderItem* item : items)
    {
        EXPECT_EQ(item->phase, 2u); // the blended first material
        EXPECT_EQ(item->material, blended.Get());
        for (const VegetationBatch& batch : grassCache->batches)
        {
            if (batch.seed != item->instanceSetId)
                continue;
            ++grassItems;
            EXPECT_EQ(item->flagB, 1u);
            EXPECT_EQ(item->materials, nullptr); // one slot: no list
            EXPECT_EQ(item->instanceVersion, batch.version);
            EXPECT_EQ(item->boundsRadius, batch.worldRadius);
            EXPECT_GT(item->boundsRadius, 0.0f);
        }
        for (const VegetationBatch& batch : rockCache->batches)
        {
            if (batch.seed != item->instanceSetId)
                continue;
            ++rockItems;
            EXPECT_EQ(item->flagB, 0u);
            EXPECT_EQ(item->materialCount, 2u);
            EXPECT_NE(item->materials, nullptr);
        }
    }
    EXPECT_EQ(grassItems, 16u);
    EXPECT_EQ(rockItems, 3u);

    s.scene.SetActive(s.entity, false);
    EXPECT_TRUE(s.Extract().empty());
    s.scene.SetActive(s.entity, true);

    // Vegetation on a child entity 50 m east of a terrain moved 10 m north: the instances follow
    // the terrain, not the child.
    VegetationScene t;
    scene::EntityHandle child = t.scene.CreateEntity(core::Guid(8, 8), "Plants");
    t.scene.SetParent(child, t.entity);
    t.scene.SetLocalPosition(child, {50.0f, 0.0f, 0.0f});
    t.scene.SetLocalPosition(t.entity, {0.0f, 0.0f, 10.0f});
    t.scene.UpdateWorldTransforms();
    TerrainVegetationComponent moved = t.Component();
    t.storage->Remove(t.entity);
    t.storage->Add(child) = moved;
    t.storage->SetChunkBuildsPerExtract(16);
    t.Extract();
    VegetationLayerCache* props = t.storage->FindLayerCache(child, PropLayerKey(0));
    ASSERT_NE(props, nullptr);
    bool found = false;
    for (const VegetationBatch& batch : props->batches)
        for (const core::Float4x4& m : batch.worldInstances)
            if (m(3, 0) == 10.0f)
            {
                found = true;
                EXPECT_EQ(m(3, 2), 20.0f); // the rock at (10, 10) in the terrain's space
            }
    EXPECT_TRUE(found);

    // A density change dirties every grass chunk; with one build a pass only one chunk draws,
    // the chunks never built since the reset wait.
    VegetationScene u;
    u.storage->SetChunkBuildsPerExtract(1);
    u.Component().propLayers.Clear();
    items = u.Extract();
    EXPECT_EQ(u.CountFor(items, ProceduralLayerKey(0)), 1u);
}

// A chunk never built is culled by its chunk box's sphere, scaled with the terrain: on a terrain
// scaled 4 times, a view 200 m east of the north-east chunk's centre is within its reach.
TEST(VegetationExtract, UnbuiltChunksCullBySpheresScaledWithTheTerrain)
{
    VegetationScene s;
    s.Component().propLayers.Clear();
    s.Component().proceduralLayers[0].fadeStart = 50.0f;
    s.Component().proceduralLayers[0].fadeEnd = 100.0f;
    s.storage->SetChunkBuildsPerExtract(16);
    core::Transform local;
    local.scale = core::Float3(4.0f, 4.0f, 4.0f);
    s.scene.SetLocalTransform(s.entity, local);
    s.scene.UpdateWorldTransforms();
    const core::Float3 view(384.0f + 200.0f, 0.0f, 384.0f);
    s.Extract(&view);
    EXPECT_EQ(s.storage->ChunkBuilds(), 1u);
}

// A change of the splat weights' or the mask's contents (their revisions) dirties every chunk of
// the layers that read them, without a reset: built chunks keep drawing until they are rebuilt.
TEST(VegetationExtract, ContentRevisionsOfWeightsAndMaskDirtyTheChunks)
{
    VegetationScene s;
    core::Ref<SplatWeights> weights = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 8, 8);
    s.resource->weights.SetObject(weights);
    core::Ref<VegetationMask> mask = core::MakeRef<VegetationMask>(core::DefaultAllocator(), 4, 4, 1);
    s.Component().mask.SetObject(mask);
    s.storage->SetChunkBuildsPerExtract(16);
    s.Extract();
    for (int which = 0; which < 2; ++which)
    {
        SCOPED_TRACE(which == 0 ? "weights" : "mask");
        if (which == 0)
            weights->MarkChanged();
        else
            mask->MarkChanged();
        const u64 before = s.storage->ChunkBuilds();
        s.Extract();
        EXPECT_EQ(s.storage->ChunkBuilds() - before, 16u + 16u);
    }
}
