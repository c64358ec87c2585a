// Mesh extraction, ours and a single-threaded reference alternating within one benchmark (the
// machine's speed drifts, so passes that alternate share its spells); counters give each side's
// median pass and the ratio (the reference's time over ours):
// - ExtractMeshesParallelPaired: ExtractMeshes over 10,000 meshes, half of them with materials of
//   two phases, on the process-wide job system, against one plain loop that extracts every mesh
//   into one array on the calling thread;
// - ExtractMeshesSerialPaired: the same at 255 meshes, where ExtractMeshes stays on the caller.
// The two sides are checked equal as sets once. The parallel benchmark also measures the machine's
// ceiling for a pass of its shape (ParallelCeiling.h: `ceiling`, and `of_ceiling`, our ratio over it).

#include "Assets/StaticMesh.h"
#include "Core/Threading/JobSystem.h"
#include "Materials/Material.h"
#include "ParallelCeiling.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/ExtractWorkers.h"
#include "Render/Extract/MeshExtract.h"
#include "Scene/Scene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Runs the callable once and returns its wall time in nanoseconds. Whatever should stay out of
    // the measurement has to happen before the lambda is handed over.
    template <class F>
    double TimePass(F&& pass)
    {
        Clock::time_point start = Clock::now();
        pass();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }

    // Takes its samples by value, so the sort leaves the caller's vector in recording order. An
    // even count gives the upper of the two middle samples (with 4 values, index 2, the third
    // smallest), and no samples give 0.
    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    core::Ref<materials::Material> Blend(u8 mode)
    {
        core::Ref<materials::Material> m = core::MakeRef<materials::Material>(core::DefaultAllocator());
        m->Key().blendMode = mode;
        return m;
    }

    // Entities on a grid 100 wide, sharing one mesh and two materials. Those with an even index
    // carry both materials: 5,000 of 10,000, or 128 of 255.
    struct MeshScene
    {
        explicit MeshScene(u32 n) : scene(core::DefaultAllocator(), "bench")
        {
            render::RenderModule::AddSceneSystems(&scene);
            mesh = core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
            // Two opposite corners are enough for ComputeBounds to give a unit box around the
            // origin; the mesh gets no indices because it is extracted here, not drawn.
            mesh->m_vertices.EmplaceBack().position = core::Float3(-0.5f, -0.5f, -0.5f);
            mesh->m_vertices.EmplaceBack().position = core::Float3(0.5f, 0.5f, 0.5f);
            mesh->ComputeBounds();
            render::MeshStorage* storage = scene.GetSystem<render::MeshStorage>();
            for (u32 i = 0; i < n; ++i)
            {
                scene::EntityHandle e = scene.CreateEntity("m");
                core::Transform t;
                // Entity 257 lands at x = 57, y = 2.
                t.position = core::Float3(static_cast<f32>(i % 100), static_cast<f32>(i / 100), 0.0f);
                scene.SetLocalTransform(e, t);
                render::MeshComponent& c = storage->Add(e);
                c.mesh.SetObject(mesh);
                // Both materials are declared after the scene, but their member initialisers have
                // run by the time this body starts.
                c.materials.EmplaceBack().SetObject(opaque);
                if (i % 2 == 0)
                    c.materials.EmplaceBack().SetObject(transparent);
            }
            // Runs once after the last entity is placed, so the timed passes don't pay for it.
            scene.UpdateWorldTransforms();
        }

        scene::Scene scene;
        core::Ref<assets::StaticMesh> mesh;
        core::Ref<materials::Material> opaque = Blend(0);
        core::Ref<materials::Material> transparent = Blend(2);
    };

    // The reference: one loop on the calling thread into one array.
    void Reference(scene::Scene& scene, std::vector<render::RenderItem>& out)
    {
        // Clearing keeps the capacity, so repeated passes reuse the same memory.
        out.clear();
        render::MeshStorage* storage = scene.GetSystem<render::MeshStorage>();
        core::Span<render::MeshComponent> components = storage->Dense();
        // Runs parallel to the dense components: index i in both spans belongs to the same mesh
        // component.
        core::Span<const scene::EntityHandle> entities = storage->Components();
        for (usize i = 0; i < components.Size(); ++i)
        {
            render::MeshComponent& c = components[i];
            if (!scene.IsActive(entities[i]) || !c.visible || c.mesh.Get() == nullptr)
                continue;
            out.emplace_back();
            render::ExtractMesh(&scene, c, entities[i], out.back());
            // A copy, not a reference: the push_back calls below may reallocate the array, and a
            // reference to its last element would then dangle.
            render::RenderItem item = out.back();
            u16 seen[4];
            u32 count = 0;
            for (u32 j = 0; j < item.materialCount; ++j)
            {
                u16 p = render::MaterialPhase(item.materials[j], item.fade);
                // Collects each phase that differs from the item's own, once. Materials of phases
                // A, A, B, B on an item of phase A leave just B. The search covers only the filled
                // part of the array, and once four extra phases are held further ones are dropped.
                if (p != item.phase && std::find(seen, seen + count, p) == seen + count && count < 4)
                    seen[count++] = p;
            }
            if (count > 0)
            {
                // The stored item and the copy are both marked, so the items pushed below carry
                // the flag too.
                out.back().multiPhase = 1;
                item.multiPhase = 1;
            }
            for (u32 k = 0; k < count; ++k)
            {
                out.push_back(item);
                out.back().phase = seen[k];
            }
        }
    }

    using Key = std::tuple<u64, u16, u32>;
    // Reduces items to sorted keys, so two sides that emit in different orders still compare
    // equal. Duplicates are kept, so an item emitted twice on one side shows up as a difference.
    // Only entity, phase and state key take part; a difference in another field goes unnoticed.
    template <class It>
    std::vector<Key> Keys(It begin, It end)
    {
        std::vector<Key> keys;
        for (It at = begin; at != end; ++at)
        {
            const render::RenderItem& item = *at;
            keys.emplace_back(item.entity, item.phase, item.stateKey);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    void Paired(benchmark::State& state, u32 meshes)
    {
        core::JobSystem::Startup(0);
        core::JobSystem* jobs = core::JobSystem::Instance();
        MeshScene scene(meshes);
        render::ExtractWorkers workers(core::DefaultAllocator());
        render::ExtractFrame frame(core::DefaultAllocator());
        std::vector<render::RenderItem> reference;
        // A mesh here has at most two materials, hence at most two items, so the reference never
        // reallocates while it is timed.
        reference.reserve(meshes * 2);

        workers.EnsureWorkers(jobs->ThreadCount());
        render::ExtractMeshes(&scene.scene, frame, workers);
        Reference(scene.scene, reference);
        std::vector<render::RenderItem> ours;
        // The frame lists pointers; copying the items lets Keys read both sides as plain values.
        for (render::RenderItem* item : frame.Items())
            ours.push_back(*item);
        if (Keys(ours.begin(), ours.end()) != Keys(reference.begin(), reference.end()))
        {
            state.SkipWithError("ExtractMeshes and the reference give different items");
            core::JobSystem::Shutdown();
            return;
        }
        std::vector<double> oursNs, referenceNs, ceilingParallelNs, ceilingSerialNs;
        // The ceiling's jobs are as many and as long as ours.
        const bool parallel = meshes >= render::kParallelMeshThreshold;
        benchsupport::ParallelCeiling ceiling;
        if (parallel)
        {
            // Five reference passes before the timed loop, of which the median stands for the
            // serial work the ceiling has to split.
            std::vector<double> calibration;
            for (int i = 0; i < 5; ++i)
                calibration.push_back(TimePass([&] { Reference(scene.scene, reference); }));
            u32 batch = 0;
            ceiling.Calibrate(Median(calibration), render::MeshChunks(meshes, jobs->WorkerCount(), batch));
        }
        // Kinds 0 and 1 are ours and the reference; 2 and 3 are the ceiling's parallel and serial
        // passes, which the serial benchmark leaves out.
        const size_t kinds = parallel ? 4 : 2;
        size_t round = 0;
        for (auto _ : state)
        {
            for (size_t step = 0; step < kinds; ++step)
            {
                // Rotates the starting kind: round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0,
                // so no kind keeps the same place in the order.
                size_t kind = (round + step) % kinds;
                if (kind == 2)
                    ceilingParallelNs.push_back(TimePass([&] { ceiling.Parallel(*jobs); }));
                else if (kind == 3)
                    ceilingSerialNs.push_back(TimePass([&] { ceiling.Serial(); }));
                else if (kind == 0)
                {
                    // The rewind is the frame's start (RenderSubsystem::Begin), not extraction.
                    workers.EnsureWorkers(jobs->ThreadCount());
                    oursNs.push_back(TimePass([&] {
                        render::ExtractMeshes(&scene.scene, frame, workers);
                        benchmark::DoNotOptimize(frame.Items().Data());
                    }));
                }
                else
                    referenceNs.push_back(TimePass([&] {
                        Reference(scene.scene, reference);
                        benchmark::DoNotOptimize(reference.data());
                    }));
            }
            ++round;
        }
        double o = Median(oursNs);
        state.counters["ours_ns"] = o;
        state.counters["reference_ns"] = Median(referenceNs);
        state.counters["ratio"] = Median(referenceNs) / o;
        if (parallel)
        {
            // The speed-up the machine reaches on the calibrated work. If its serial pass takes 8
            // ms and its parallel one 2 ms, the limit is 4, and a ratio of 3 is then 0.75 of the
            // ceiling.
            double limit = Median(ceilingSerialNs) / Median(ceilingParallelNs);
            state.counters["ceiling"] = limit;
            state.counters["of_ceiling"] = Median(referenceNs) / o / limit;
        }
        state.counters["threads"] = jobs->ThreadCount();
        // Items of the last extraction, more than the meshes because of the second phases: 15,000
        // for 10,000 meshes, 383 for 255.
        state.counters["items"] = static_cast<double>(frame.Items().Size());
        // Counts meshes, not items, once for each of the two sides; ceiling passes are not
        // included.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * meshes * 2));
        core::JobSystem::Shutdown();
    }

    void ExtractMeshesParallelPaired(benchmark::State& state) { Paired(state, 10000); }
    void ExtractMeshesSerialPaired(benchmark::State& state) { Paired(state, 255); }
} // namespace

// Real time matters here because the extraction runs on other threads too, whose work the calling
// thread's CPU time would miss.
BENCHMARK(ExtractMeshesParallelPaired)->MinTime(1.0)->UseRealTime();
BENCHMARK(ExtractMeshesSerialPaired)->MinTime(1.0)->UseRealTime();
