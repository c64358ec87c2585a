// The vegetation extraction pass over three uniform layers on a 257-sample terrain (16 chunks of
// about 4,000 instances a layer), caches built, along a fixed path of eight views: our pass (one
// bounding sphere per chunk, world instances kept from the last change, a drawn prefix by fade)
// against a reference that multiplies every local instance by the terrain matrix and tests its
// distance every frame. The two alternate within one benchmark; once, every chunk the reference
// draws is checked to be drawn by ours; counters give each side's median pass and the ratio
// (reference over ours).

#include "Assets/StaticMesh.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Extract/InstancedExtract.h"
#include "Scene/Scene.h"
#include "Terrain/TerrainStorage.h"
#include "Terrain/VegetationStorage.h"
#include "TerrainData/Heightfield.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

namespace
{
    using namespace terrain;
    using Clock = std::chrono::steady_clock;

    constexpr u32 kViews = 8;
    constexpr u32 kLayers = 3;

    template <class F>
    double TimePass(F&& pass)
    {
        Clock::time_point start = Clock::now();
        pass();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    struct Field
    {
        Field() : scene(core::DefaultAllocator(), "bench")
        {
            TerrainSceneModule().setupScene(&scene);
            VegetationSceneModule().setupScene(&scene);
            storage = scene.GetSystem<TerrainVegetationStorage>();
            entity = scene.CreateEntity(core::Guid(1, 1), "Terrain");
            scene.SetLocalPosition(entity, core::Float3(10.0f, -2.0f, 5.0f));
            core::Ref<Heightfield> field =
                core::MakeRef<Heightfield>(core::DefaultAllocator(), 257, core::Float2(256.0f, 256.0f), 0.0f, 20.0f);
            for (i32 z = 0; z < 257; ++z)
                for (i32 x = 0; x < 257; ++x)
                    field->SetRawHeight(x, z, static_cast<u16>((x * 131 + z * 71) % 4000));
            ground = core::MakeRef<TerrainResource>(core::DefaultAllocator());
            ground->heightfield.SetObject(field);
            scene.GetSystem<TerrainStorage>()->Add(entity).terrain.SetObject(ground);
            mesh = core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
            TerrainVegetationComponent& c = storage->Add(entity);
            for (u32 i = 0; i < kLayers; ++i)
            {
                ProceduralVegetationLayer layer;
                layer.mesh.SetObject(mesh);
                layer.placement = VegetationPlacement::Uniform;
                layer.density = 0.95f;
                layer.maxSlopeDegrees = 90.0f;
                layer.fadeStart = 30.0f + 10.0f * static_cast<f32>(i);
                layer.fadeEnd = 60.0f + 15.0f * static_cast<f32>(i);
                c.proceduralLayers.PushBack(layer);
            }
            storage->SetChunkBuildsPerExtract(1 << 20);
            render::ExtractFrame frame(core::DefaultAllocator());
            storage->Extract(frame);
            storage->SetChunkBuildsPerExtract(4);
            for (u32 v = 0; v < kViews; ++v)
            {
                const f32 t = static_cast<f32>(v) / (kViews - 1);
                views.push_back(core::Float3(-110.0f + 220.0f * t, 3.0f, -90.0f + 150.0f * t * t));
            }
        }

        // The reference: every local instance through the terrain matrix, every frame; the chunks
        // (layer, batch) with an instance inside fadeEnd.
        u64 Reference(const core::Float3& view, std::set<u64>* drawn)
        {
            const TerrainVegetationComponent& c = *storage->Get(entity);
            const core::Float4x4 world = scene.GetWorldMatrix(entity);
            u64 kept = 0;
            for (u32 l = 0; l < kLayers; ++l)
            {
                const VegetationLayerCache* cache = storage->FindLayerCache(entity, l);
                const f32 end = c.proceduralLayers[l].fadeEnd;
                for (const VegetationBatch& batch : cache->batches)
                {
                    u64 inside = 0;
                    for (const core::Float4x4& local : batch.localInstances)
                    {
                        const core::Float4x4 m = core::Float4x4::Mul(local, world);
                        const core::Float3 d(m(3, 0) - view.x, m(3, 1) - view.y, m(3, 2) - view.z);
                        inside += (d.x * d.x + d.y * d.y + d.z * d.z) < end * end ? 1 : 0;
                    }
                    kept += inside;
                    if (drawn != nullptr && inside > 0)
                        drawn->insert(batch.seed);
                }
            }
            return kept;
        }

        scene::Scene scene;
        TerrainVegetationStorage* storage = nullptr;
        scene::EntityHandle entity;
        core::Ref<TerrainResource> ground;
        core::Ref<assets::StaticMesh> mesh;
        std::vector<core::Float3> views;
    };

    void VegetationCullPaired(benchmark::State& state)
    {
        Field field;
        render::ExtractFrame frame(core::DefaultAllocator());
        double instances = 0;
        for (const core::Float3& view : field.views)
        {
            std::set<u64> drawn;
            field.Reference(view, &drawn);
            frame.Reset();
            frame.SetCameraPosition(view);
            field.storage->Extract(frame);
            std::set<u64> ours;
            for (render::RenderItem* item : frame.Items())
                ours.insert(static_cast<const render::InstancedRenderItem*>(item)->instanceSetId);
            for (u64 seed : drawn)
            {
                if (ours.count(seed) == 0)
                {
                    state.SkipWithError("the reference draws a chunk the extraction pass culls");
                    return;
                }
            }
        }
        for (u32 l = 0; l < kLayers; ++l)
            for (const VegetationBatch& batch : field.storage->FindLayerCache(field.entity, l)->batches)
                instances += static_cast<double>(batch.localInstances.Size());
        std::vector<double> ours, reference;
        size_t round = 0;
        for (auto _ : state)
        {
            for (size_t step = 0; step < 2; ++step)
            {
                if ((round + step) % 2 == 0)
                    ours.push_back(TimePass([&] {
                        for (const core::Float3& view : field.views)
                        {
                            frame.Reset();
                            frame.SetCameraPosition(view);
                            field.storage->Extract(frame);
                            benchmark::DoNotOptimize(frame.Items().Data());
                        }
                    }));
                else
                    reference.push_back(TimePass([&] {
                        for (const core::Float3& view : field.views)
                            benchmark::DoNotOptimize(field.Reference(view, nullptr));
                    }));
            }
            ++round;
        }
        const double oursNs = Median(ours);
        state.counters["ours_ns"] = oursNs;
        state.counters["reference_ns"] = Median(reference);
        state.counters["vs_reference"] = Median(reference) / oursNs;
        state.counters["instances"] = instances;
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kViews * 2));
    }
} // namespace

BENCHMARK(VegetationCullPaired)->MinTime(1.0);
