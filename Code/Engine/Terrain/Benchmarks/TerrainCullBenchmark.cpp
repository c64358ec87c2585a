// The terrain renderer's chunk selection over 4,096 chunk records (64 a side, varied heights) for
// eight views: TerrainRenderer::SelectChunks (the chunk tree's walk, then the level of detail of
// every chunk found) against a plain loop that tests every chunk box against the six planes and
// applies the same level-of-detail rule. The two alternate within one benchmark (the machine's
// speed drifts, so alternating passes share its spells); the selections are checked equal once;
// counters give each side's median pass over the eight views and the ratio (reference over ours).

#include "Core/Math/Frustum.h"
#include "Terrain/TerrainRenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
    using namespace terrain;
    using Clock = std::chrono::steady_clock;

    // 64 chunks a side give the 4,096 records, and at 32 metres each the terrain is 2,048 metres
    // across.
    constexpr i32 kSide = 64;
    constexpr f32 kChunkMetres = 32.0f;
    constexpr u32 kViews = 8;

    // Runs the pass once and returns nanoseconds. A steady clock cannot step backwards, so a
    // duration is never negative.
    template <class F>
    double TimePass(F&& pass)
    {
        Clock::time_point start = Clock::now();
        pass();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }

    // Takes a copy because sorting would disturb the caller's list. For an even count it returns
    // the upper of the two middle values: 1, 2, 3, 4 gives 3.
    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    struct View
    {
        core::Float4x4 view;
        core::Float4x4 projection;
        core::Float4x4 viewProjection;
    };

    // The item points into the chunk array and the tree held beside it. Neither may change after
    // construction, and a copy of this struct would still point into the original.
    struct Terrain
    {
        Terrain()
        {
            // Centres the terrain on the origin: columns start at -1024 and the last one ends at
            // 1024.
            const f32 half = kSide * kChunkMetres * 0.5f;
            for (i32 row = 0; row < kSide; ++row)
                for (i32 col = 0; col < kSide; ++col)
                {
                    VegetationChunk chunk;
                    chunk.col = col;
                    chunk.row = row;
                    chunk.x0 = col * kChunkQuads;
                    chunk.z0 = row * kChunkQuads;
                    f32 x = col * kChunkMetres - half, z = row * kChunkMetres - half;
                    // Base heights stay within 40 either side of zero and boxes are 5 to 35 tall,
                    // so the vertical extent matters to the plane tests as well.
                    f32 base = 40.0f * std::sin(col * 0.21f) * std::cos(row * 0.17f);
                    f32 rise = 5.0f + 30.0f * std::fabs(std::sin(col * 0.5f + row * 0.3f));
                    chunk.bounds = core::AABB({x, base, z}, {x + kChunkMetres, base + rise, z + kChunkMetres});
                    chunks.PushBack(chunk);
                }
            // Built after the last push, when the array no longer moves. The records lie row by
            // row, so chunk (col, row) is at row * 64 + col.
            tree.Build(chunks.AsSpan(), kSide);
            item.chunks = chunks.Data();
            item.chunkCount = static_cast<u32>(chunks.Size());
            item.nodes = tree.Nodes().Data();
            item.nodeCount = static_cast<u32>(tree.Nodes().Size());
            for (u32 i = 0; i < kTerrainLodThresholds; ++i)
                item.lodThresholds[i] = kTerrainLodThresholdValues[i];
            item.lodThresholdCount = 7;
            // A fixed path of eight views over the terrain, looking in different directions.
            for (u32 v = 0; v < kViews; ++v)
            {
                // Steps of 45 degrees take the eye once round a circle of radius 300, at heights
                // from 60 to 200. Each view looks down at a ground point 100 metres away, in a
                // direction turned by 2 radians from the eye's own angle.
                f32 angle = 0.785398f * static_cast<f32>(v);
                core::Float3 eye(std::cos(angle) * 300.0f, 60.0f + 20.0f * v, std::sin(angle) * 300.0f);
                core::Float3 target(eye.x + std::cos(angle + 2.0f) * 100.0f, 0.0f, eye.z + std::sin(angle + 2.0f) * 100.0f);
                View view;
                view.view = core::Float4x4::LookAt(eye, target, {0, 1, 0});
                view.projection = core::Float4x4::Perspective(1.1f, 16.0f / 9.0f, 0.5f, 2000.0f);
                // Vectors are rows here, so the view comes first and the projection second; the
                // item's world matrix is later put before both.
                view.viewProjection = core::Float4x4::Mul(view.view, view.projection);
                views.push_back(view);
            }
        }
        core::Array<VegetationChunk> chunks;
        TerrainChunkTree tree;
        TerrainRenderItem item;
        std::vector<View> views;
    };

    // Every chunk box against the six planes (nearest corner), then the same level-of-detail rule.
    void SelectReference(const TerrainRenderItem& item, const core::Frustum& frustum, const View& view,
                         std::vector<TerrainRenderer::Selected>& out)
    {
        out.clear();
        for (u32 c = 0; c < item.chunkCount; ++c)
        {
            const core::AABB& box = item.chunks[c].bounds;
            bool outside = false;
            for (const core::Plane& plane : frustum.planes)
            {
                // A positive value lies outside the plane. The chosen corner has the smallest
                // value of all eight: if even that one is outside, the whole box is. A box near a
                // frustum corner may pass without being visible, which is allowed as long as both
                // sides agree.
                core::Float3 n = plane.normal;
                core::Float3 near(n.x >= 0 ? box.min.x : box.max.x, n.y >= 0 ? box.min.y : box.max.y,
                                  n.z >= 0 ? box.min.z : box.max.z);
                if (n.x * near.x + n.y * near.y + n.z * near.z + plane.d > 0.0f)
                {
                    outside = true;
                    break;
                }
            }
            if (outside)
                continue;
            core::Float3 centre = box.Center();
            // The level follows the apparent size: the box's extent scaled by the projection and
            // divided by its distance along the view.
            f32 metric = view.projection(1, 1) * core::Float3::Length(box.Extents());
            const core::Float4x4& w = item.world;
            core::Float3 p(centre.x * w(0, 0) + centre.y * w(1, 0) + centre.z * w(2, 0) + w(3, 0),
                           centre.x * w(0, 1) + centre.y * w(1, 1) + centre.z * w(2, 1) + w(3, 1),
                           centre.x * w(0, 2) + centre.y * w(1, 2) + centre.z * w(2, 2) + w(3, 2));
            // The camera looks along negative z in view space, so the sign is turned to make depth
            // positive in front of it.
            f32 depth = -(p.x * view.view(0, 2) + p.y * view.view(1, 2) + p.z * view.view(2, 2) + view.view(3, 2));
            // The floor keeps the division valid for a chunk whose centre is beside or behind the
            // eye; its metric becomes very large and it gets the finest level.
            metric /= depth > 0.001f ? depth : 0.001f;
            u32 lod = 0;
            // Level j is taken while the metric is below threshold j, and the first threshold that
            // is not above it ends the search. Threshold 0 is not read: a metric at or above
            // threshold 1 keeps level 0, and seven thresholds give levels 0 to 6.
            for (u32 j = 1; j < item.lodThresholdCount && metric < item.lodThresholds[j]; ++j)
                lod = j;
            out.push_back({c, lod});
        }
    }

    // The tree walk need not report chunks in index order, so both lists are copied and sorted by
    // chunk before they are compared pair by pair.
    bool SameSelection(core::Span<const TerrainRenderer::Selected> ours, std::vector<TerrainRenderer::Selected> reference)
    {
        std::vector<TerrainRenderer::Selected> sorted(ours.begin(), ours.end());
        auto byChunk = [](const TerrainRenderer::Selected& a, const TerrainRenderer::Selected& b) { return a.chunk < b.chunk; };
        std::sort(sorted.begin(), sorted.end(), byChunk);
        std::sort(reference.begin(), reference.end(), byChunk);
        if (sorted.size() != reference.size())
            return false;
        for (size_t i = 0; i < sorted.size(); ++i)
            if (sorted[i].chunk != reference[i].chunk || sorted[i].lod != reference[i].lod)
                return false;
        return true;
    }

    void TerrainCullPaired(benchmark::State& state)
    {
        Terrain terrain;
        TerrainRenderer renderer(nullptr, nullptr, 1);
        // The planes are built from world, view and projection together, which puts them in the
        // terrain's own space: the chunk boxes can be tested without being transformed. Building
        // them here also keeps that cost out of both timings.
        std::vector<core::Frustum> frusta;
        for (const View& view : terrain.views)
            frusta.emplace_back(core::Float4x4::Mul(terrain.item.world, view.viewProjection));
        std::vector<TerrainRenderer::Selected> referenceList;
        double selected = 0;
        // The comparison comes before the timed loop, so it costs neither side any measured time.
        // A ratio between different selections would mean nothing, hence the early exit.
        for (u32 v = 0; v < kViews; ++v)
        {
            renderer.SelectChunks(terrain.item, frusta[v], terrain.views[v].view, terrain.views[v].projection, true);
            SelectReference(terrain.item, frusta[v], terrain.views[v], referenceList);
            if (!SameSelection(renderer.Selection(), referenceList))
            {
                state.SkipWithError("the tree walk and the reference select different chunks or levels");
                return;
            }
            selected += static_cast<double>(referenceList.size());
        }
        std::vector<double> ours, reference;
        size_t round = 0;
        for (auto _ : state)
        {
            for (size_t step = 0; step < 2; ++step)
            {
                // Even rounds run the renderer first and odd rounds the reference, so neither side
                // always benefits from following the other.
                if ((round + step) % 2 == 0)
                    ours.push_back(TimePass([&] {
                        for (u32 v = 0; v < kViews; ++v)
                        {
                            renderer.SelectChunks(terrain.item, frusta[v], terrain.views[v].view, terrain.views[v].projection, true);
                            // Marks the result as used, so the compiler cannot drop the work that
                            // produced it; the reference pass does the same.
                            benchmark::DoNotOptimize(renderer.Selection().Data());
                        }
                    }));
                else
                    reference.push_back(TimePass([&] {
                        for (u32 v = 0; v < kViews; ++v)
                        {
                            SelectReference(terrain.item, frusta[v], terrain.views[v], referenceList);
                            benchmark::DoNotOptimize(referenceList.data());
                        }
                    }));
            }
            ++round;
        }
        double oursNs = Median(ours);
        state.counters["ours_ns"] = oursNs;
        state.counters["reference_ns"] = Median(reference);
        // Above 1 the tree walk is faster than the plain loop. Each round adds one time to both
        // lists, so neither median comes from an empty one.
        state.counters["ratio"] = Median(reference) / oursNs;
        // The total comes from the check pass over the eight views, so this is the average number
        // of visible chunks.
        state.counters["selected_per_view"] = selected / kViews;
        // An item is one view selected by one side, not a chunk: eight views times two sides for
        // each round.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kViews * 2));
    }
} // namespace

// At least a second of rounds, so that the medians rest on many passes.
BENCHMARK(TerrainCullPaired)->MinTime(1.0);
