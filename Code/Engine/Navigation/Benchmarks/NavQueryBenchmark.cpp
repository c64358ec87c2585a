// 1,000 seeded point pairs on a mesh of 4 x 4 tiles with obstacles: NavQuery::FindPath against the
// same Detour calls (nearest polygons, path, straight path) into stack arrays with the same filter,
// extents and limits. NavQueryPathsAgree checks once that both give the same corner counts.

#include "Navigation/NavBake.h"
#include "Navigation/NavMesh.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr int kPairs = 1000;

    // Appends its own four vertices and the triangles (a, b, c) and (a, c, d), sharing nothing
    // with earlier quads. Corner order sets the facing: the floor's order below gives a normal
    // towards +Y, and reversing it would turn the floor downwards.
    void Quad(core::Array<core::Float3>& v, core::Array<u32>& i, core::Float3 a, core::Float3 b, core::Float3 c, core::Float3 d)
    {
        // Taken before the pushes, so the indices point at this quad's corners: the second quad
        // gets base 4 and indices 4, 5, 6, 4, 6, 7.
        const u32 base = static_cast<u32>(v.Size());
        for (core::Float3 p : {a, b, c, d})
            v.PushBack(p);
        for (u32 k : {0u, 1u, 2u, 0u, 2u, 3u})
            i.PushBack(base + k);
    }

    // A top and four outward-facing sides from y = 0 to 2. The underside is left open, since it
    // would lie on the floor.
    void Block(core::Array<core::Float3>& v, core::Array<u32>& i, f32 x0, f32 z0, f32 x1, f32 z1)
    {
        const f32 h = 2.0f;
        Quad(v, i, {x0, h, z0}, {x0, h, z1}, {x1, h, z1}, {x1, h, z0});
        Quad(v, i, {x0, 0, z0}, {x0, h, z0}, {x1, h, z0}, {x1, 0, z0});
        Quad(v, i, {x1, 0, z1}, {x1, h, z1}, {x0, h, z1}, {x0, 0, z1});
        Quad(v, i, {x0, 0, z1}, {x0, h, z1}, {x0, h, z0}, {x0, 0, z0});
        Quad(v, i, {x1, 0, z0}, {x1, h, z0}, {x1, h, z1}, {x1, 0, z1});
    }

    struct World
    {
        navigation::NavMeshHolder holder;
        std::vector<core::Float3> starts;
        std::vector<core::Float3> ends;

        World()
        {
            // 36 x 36 units: 4 x 4 tiles of 9.6; a 4 x 4 grid of blocks between open lanes.
            core::Array<core::Float3> v;
            core::Array<u32> i;
            Quad(v, i, {0, 0, 0}, {0, 0, 36}, {36, 0, 36}, {36, 0, 0});
            for (int bz = 0; bz < 4; ++bz)
            {
                // Blocks cover 4 to 8, 12 to 16, 20 to 24 and 28 to 32 on both axes, which leaves
                // lanes 4 wide between them and along the edges.
                for (int bx = 0; bx < 4; ++bx)
                    Block(v, i, 4.0f + 8.0f * bx, 4.0f + 8.0f * bz, 8.0f + 8.0f * bx, 8.0f + 8.0f * bz);
            }
            core::Array<u8> blob;
            navigation::NavMeshBakeSettings settings;
            // The load runs after a successful bake; either failure aborts, as the benchmarks
            // would otherwise time queries on an empty mesh.
            if (navigation::BakeTiledNavMesh(v.AsSpan(), i.AsSpan(), settings, blob) != core::ErrorCode::Ok ||
                holder.LoadBlob(blob.AsSpan()) != core::ErrorCode::Ok)
            {
                std::fprintf(stderr, "NavQueryBenchmark: the mesh did not bake\n");
                std::abort();
            }
            u32 seed = 12345;
            // A linear congruential generator that relies on u32 wraparound. Dropping the weak low
            // 8 bits leaves 24, which a float holds exactly, so results lie in [0, 36). The first
            // draw has seed 87628868, then 342300 / 2^24 * 36, about 0.73.
            auto next = [&seed] {
                seed = seed * 1664525u + 1013904223u;
                return static_cast<f32>(seed >> 8) / static_cast<f32>(1u << 24) * 36.0f;
            };
            for (int k = 0; k < kPairs; ++k)
            {
                // Points are not filtered against the blocks, so some start inside one and depend
                // on the nearest-polygon search.
                starts.push_back(core::Float3(next(), 0.0f, next()));
                ends.push_back(core::Float3(next(), 0.0f, next()));
            }
        }
    };

    World& TheWorld()
    {
        // Built on the first call and then shared, so every benchmark sees the same mesh and
        // pairs; callers fetch it before their timed loop to keep the bake out of the measurement.
        static World world;
        return world;
    }

    // Detour directly, as NavQuery does it.
    struct RawQuery
    {
        dtNavMeshQuery* query = dtAllocNavMeshQuery();
        dtQueryFilter filter;
        explicit RawQuery(const dtNavMesh* mesh) { query->init(mesh, 2048); }
        ~RawQuery() { dtFreeNavMeshQuery(query); }

        // Returns the corner count, or -1 when any step fails. `corners` must have room for 256
        // points of three floats.
        int FindPath(core::Float3 start, core::Float3 end, float* corners)
        {
            // Half sizes of the search box: a point at x = 10 looks from 8 to 12.
            const float extents[3] = {2.0f, 4.0f, 2.0f};
            const float s[3] = {start.x, start.y, start.z};
            const float e[3] = {end.x, end.y, end.z};
            dtPolyRef startPoly = 0;
            dtPolyRef endPoly = 0;
            float startPoint[3];
            float endPoint[3];
            // Detour reports success with a zero reference when the box holds no polygon, so both
            // the status and the reference are tested.
            if (dtStatusFailed(query->findNearestPoly(s, extents, &filter, &startPoly, startPoint)) || startPoly == 0 ||
                dtStatusFailed(query->findNearestPoly(e, extents, &filter, &endPoly, endPoint)) || endPoly == 0)
                return -1;
            dtPolyRef polys[256];
            int polyCount = 0;
            // A partial path, ending at the polygon closest to an unreachable goal, still counts
            // as success here.
            if (dtStatusFailed(query->findPath(startPoly, endPoly, startPoint, endPoint, &filter, polys, &polyCount, 256)) ||
                polyCount <= 0)
                return -1;
            int cornerCount = 0;
            if (dtStatusFailed(query->findStraightPath(startPoint, endPoint, polys, polyCount, corners, nullptr, nullptr,
                                                       &cornerCount, 256, 0)))
                return -1;
            return cornerCount;
        }
    };

    void BM_NavQueryFindPath(benchmark::State& state)
    {
        World& world = TheWorld();
        navigation::NavQuery query(core::DefaultAllocator(), world.holder);
        navigation::NavMeshPath path;
        for (auto _ : state)
        {
            for (int k = 0; k < kPairs; ++k)
            {
                // The status is dropped, so pairs without a path are timed like the rest.
                static_cast<void>(query.FindPath(world.starts[k], world.ends[k], path));
                benchmark::DoNotOptimize(path.points.Size());
            }
        }
        state.SetItemsProcessed(state.iterations() * kPairs);
    }
    BENCHMARK(BM_NavQueryFindPath)->Unit(benchmark::kMillisecond);

    void BM_DetourFindPath(benchmark::State& state)
    {
        World& world = TheWorld();
        RawQuery raw(world.holder.NavMesh());
        float corners[256 * 3];
        for (auto _ : state)
        {
            for (int k = 0; k < kPairs; ++k)
                benchmark::DoNotOptimize(raw.FindPath(world.starts[k], world.ends[k], corners));
        }
        state.SetItemsProcessed(state.iterations() * kPairs);
    }
    BENCHMARK(BM_DetourFindPath)->Unit(benchmark::kMillisecond);

    void BM_NavQueryPathsAgree(benchmark::State& state)
    {
        World& world = TheWorld();
        navigation::NavQuery query(core::DefaultAllocator(), world.holder);
        RawQuery raw(world.holder.NavMesh());
        navigation::NavMeshPath path;
        float corners[256 * 3];
        int found = 0;
        for (int k = 0; k < kPairs; ++k)
        {
            const bool ok = query.FindPath(world.starts[k], world.ends[k], path) == core::ErrorCode::Ok;
            const int expected = raw.FindPath(world.starts[k], world.ends[k], corners);
            // A failed query maps to -1 to match the raw result, so both sides must also fail on
            // the same pairs.
            if ((ok ? static_cast<int>(path.points.Size()) : -1) != expected)
            {
                state.SkipWithError("NavQuery and Detour disagree");
                return;
            }
            found += ok ? 1 : 0;
        }
        // The comparison is already done; this loop just gives the library its one iteration, and
        // its time means nothing.
        for (auto _ : state)
            benchmark::DoNotOptimize(found);
        state.counters["found"] = found;
    }
    BENCHMARK(BM_NavQueryPathsAgree)->Iterations(1);
} // namespace

BENCHMARK_MAIN();
