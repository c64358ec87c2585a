// The vegetation extraction pass over three uniform layers on a 257-sample terrain (16 chunks of
// about 4,000 instances a layer), caches built, along a fixed path of eight views: our pass (one
// bounding sphere per chunk, world instances kept from the last change, a drawn prefix by fade)
// against a reference that keeps every instance's world position and each chunk's bounding sphere
// from a first pass, then per frame skips or takes whole the chunks its sphere puts wholly beyond or
// inside the fade distance and tests the rest instance by instance. The two alternate within one benchmark; once, every chunk the reference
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
#include <cmath>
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

        // The reference, as a plain renderer would keep static vegetation: every instance's world
        // position and each chunk's bounding sphere worked out once, then per frame a chunk wholly
        // beyond fadeEnd skipped, one wholly inside counted whole, the rest tested instance by
        // instance; the chunks (layer, batch) with an instance inside fadeEnd.
        u64 Reference(const core::Float3& view, std::set<u64>* drawn)
        {
            if (m_chunks.empty())
                CacheChunks();
            u64 kept = 0;
            for (const Chunk& chunk : m_chunks)
            {
                const core::Float3 d(chunk.centre.x - view.x, chunk.centre.y - view.y, chunk.centre.z - view.z);
                const f32 distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                u64 inside = 0;
                if (distance - chunk.radius >= chunk.end)
                    continue;
                if (distance + chunk.radius < chunk.end)
                    inside = chunk.positions.size();
                else
                    for (const core::Float3& at : chunk.positions)
                    {
                        const core::Float3 e(at.x - view.x, at.y - view.y, at.z - view.z);
                        inside += (e.x * e.x + e.y * e.y + e.z * e.z) < chunk.end * chunk.end ? 1 : 0;
                    }
                kept += inside;
                if (drawn != nullptr && inside > 0)
                    drawn->insert(chunk.seed);
            }
            return kept;
        }

        // One chunk as the reference keeps it.
        struct Chunk
        {
            u64 seed = 0;
            f32 end = 0.0f;
            core::Float3 centre;
            f32 radius = 0.0f;
            std::vector<core::Float3> positions;
        };
        void CacheChunks()
        {
            const TerrainVegetationComponent& c = *storage->Get(entity);
            const core::Float4x4 world = scene.GetWorldMatrix(entity);
            for (u32 l = 0; l < kLayers; ++l)
            {
                const VegetationLayerCache* cache = storage->FindLayerCache(entity, l);
                for (const VegetationBatch& batch : cache->batches)
                {
                    Chunk chunk;
                    chunk.seed = batch.seed;
                    chunk.end = c.proceduralLayers[l].fadeEnd;
                    core::Float3 low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
                    for (const core::Float4x4& local : batch.localInstances)
                    {
                        const core::Float4x4 m = core::Float4x4::Mul(local, world);
                        const core::Float3 at(m(3, 0), m(3, 1), m(3, 2));
                        chunk.positions.push_back(at);
                        low = core::Float3(std::min(low.x, at.x), std::min(low.y, at.y), std::min(low.z, at.z));
                        high = core::Float3(std::max(high.x, at.x), std::max(high.y, at.y), std::max(high.z, at.z));
                    }
                    if (chunk.positions.empty())
                        continue;
                    chunk.centre = core::Float3((low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f);
                    for (const core::Float3& at : chunk.positions)
                    {
                        const core::Float3 e(at.x - chunk.centre.x, at.y - chunk.centre.y, at.z - chunk.centre.z);
                        chunk.radius = std::max(chunk.radius, std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z));
                    }
                    m_chunks.push_back(std::move(chunk));
                }
            }
        }
        std::vector<Chunk> m_chunks;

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
        state.counters["ratio"] = Median(reference) / oursNs;
        state.counters["instances"] = instances;
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kViews * 2));
    }
} // namespace

BENCHMARK(VegetationCullPaired)->MinTime(1.0);
