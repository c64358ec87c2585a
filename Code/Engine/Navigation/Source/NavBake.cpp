// The tiled bake over Recast and Detour.

#include "Navigation/NavBake.h"

#include "Core/Profiler/Profiler.h"
#include "Core/Threading/JobSystem.h"

#include <DetourAlloc.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include <cmath>
#include <cstring>

namespace navigation
{
    namespace
    {
        // Turns triangles into a tiled Detour mesh, stored as one blob: a header, then a record
        // for each tile that has polygons. BakeTiledNavMesh lays out the grid, builds the tiles
        // independently, in parallel if asked, and joins them in index order, so thread timing
        // does not affect the result. BuildNavMeshTile configures Recast for one tile and
        // RunRecastPipeline does the work. BakeNavMeshTile and RebakeNavMeshTile use the same
        // builder for a single tile. NotFound stands for a tile with nothing walkable, which does
        // not fail a whole bake.
        constexpr f32 kEpsilon = 0.0001f;
        // Counts for each tile by itself, as every tile fills its own capture.
        constexpr u32 kMaxCapturePoints = 60000;

        // Checks only the shape of the input. Whether each index points at a vertex is tested in
        // BuildNavMeshTile.
        bool GeometryUsable(core::Span<const core::Float3> vertices, core::Span<const u32> indices)
        {
            return !vertices.IsEmpty() && !indices.IsEmpty() && indices.Size() % 3 == 0;
        }

        void AppendAll(core::Array<core::Float3>& to, const core::Array<core::Float3>& from)
        {
            for (const core::Float3& p : from)
                to.PushBack(p);
        }

        // memcpy allows any alignment in the byte buffer. The bytes are written in the machine's
        // own order, so a reader has to use the same one.
        void PutU32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
        void PutF32(u8* p, f32 v) { std::memcpy(p, &v, 4); }

        // What one tile's build allocates; freed in reverse on every path.
        struct RecastObjects
        {
            rcHeightfield* heightfield = nullptr;
            rcCompactHeightfield* compact = nullptr;
            rcContourSet* contours = nullptr;
            rcPolyMesh* polyMesh = nullptr;
            rcPolyMeshDetail* detail = nullptr;

            // A stage that fails returns early and leaves the later pointers null, which the
            // Recast free functions accept.
            ~RecastObjects()
            {
                rcFreePolyMeshDetail(detail);
                rcFreePolyMesh(polyMesh);
                rcFreeContourSet(contours);
                rcFreeCompactHeightfield(compact);
                rcFreeHeightField(heightfield);
            }
        };

        // Records what the bake saw, for the debug view: the tops of walkable spans, then the
        // contour outlines. The heightfield and the contours must both exist. The field includes
        // the tile's border, so points of neighbouring tiles overlap there.
        void Capture(const rcConfig& config, const RecastObjects& objects, NavMeshBakeDebug& capture)
        {
            const rcHeightfield& hf = *objects.heightfield;
            u32 points = 0;
            // Takes every second cell along both axes, about a quarter of the columns, which is
            // enough for a picture.
            for (int z = 0; z < hf.height && points < kMaxCapturePoints; z += 2)
            {
                for (int x = 0; x < hf.width; x += 2)
                {
                    if (points >= kMaxCapturePoints)
                        break;
                    // A column holds a list of spans, one for each solid layer, so floors above
                    // one another all appear. The limit is tested per column, so the last one may
                    // run slightly past it.
                    for (const rcSpan* span = hf.spans[x + z * hf.width]; span != nullptr; span = span->next)
                    {
                        // Area 0 is Recast's mark for a span that can't be walked on.
                        if (span->area == 0)
                            continue;
                        // Converts cells to world units, with half a cell added to reach the
                        // column's centre: at a cell size of 0.25, x = 4 lies 1.125 from the
                        // field's corner.
                        capture.points.PushBack(core::Float3((f32(x) + 0.5f) * config.cs + config.bmin[0],
                                                             f32(span->smax) * config.ch + config.bmin[1],
                                                             (f32(z) + 0.5f) * config.cs + config.bmin[2]));
                        ++points;
                    }
                }
            }
            const rcContourSet& set = *objects.contours;
            for (int c = 0; c < set.nconts; ++c)
            {
                const rcContour& contour = set.conts[c];
                const int n = contour.nverts;
                for (int j = 0; j < n; ++j)
                {
                    // Joins each vertex to the next and the last to the first: four vertices give
                    // 0-1, 1-2, 2-3 and 3-0. Both ends are pushed each time, the pair layout that
                    // DrawNavigationDebug reads.
                    for (int k : {j, (j + 1) % n})
                    {
                        // A contour vertex takes four integers; the first three are its position.
                        const int* v = &contour.verts[k * 4];
                        // Uses the contour set's own corner, not the one in config: Recast has
                        // already taken the border off it.
                        capture.segments.PushBack(core::Float3(f32(v[0]) * set.cs + set.bmin[0],
                                                               f32(v[1]) * set.ch + set.bmin[1],
                                                               f32(v[2]) * set.cs + set.bmin[2]));
                    }
                }
            }
        }

        // Runs Recast's stages in their fixed order, each on the output of the one before, then
        // packs the result for Detour. Returns Internal when a stage fails and NotFound when no
        // polygon remains; tileData is written only on success.
        core::ErrorCode RunRecastPipeline(rcContext& ctx, const rcConfig& config, const NavMeshBakeSettings& settings,
                                          core::Span<const core::Float3> vertices, const core::Array<i32>& indices,
                                          i32 x, i32 y, core::Array<u8>& tileData, NavMeshBakeDebug* capture)
        {
            RecastObjects o;
            // Reads the vertices as a flat run of floats, which holds only while Float3 is exactly
            // three floats without padding.
            const float* verts = reinterpret_cast<const float*>(vertices.Data());
            const int vertexCount = static_cast<int>(vertices.Size());
            const int triangleCount = static_cast<int>(indices.Size() / 3);
            o.heightfield = rcAllocHeightfield();
            if (o.heightfield == nullptr ||
                !rcCreateHeightfield(&ctx, *o.heightfield, config.width, config.height, config.bmin, config.bmax,
                                     config.cs, config.ch))
                return core::ErrorCode::Internal;
            core::Array<u8> areas;
            areas.Resize(static_cast<usize>(triangleCount));
            // Marks just the triangles within the slope limit and leaves the other entries alone,
            // so these have to be zero beforehand to count as unwalkable.
            rcMarkWalkableTriangles(&ctx, config.walkableSlopeAngle, verts, vertexCount, indices.Data(), triangleCount,
                                    areas.Data());
            if (!rcRasterizeTriangles(&ctx, verts, vertexCount, indices.Data(), areas.Data(), triangleCount,
                                      *o.heightfield, config.walkableClimb))
                return core::ErrorCode::Internal;
            // The order of the filters matters. This one makes low obstacles walkable again and
            // would undo part of the ledge filter if it ran after it. All three must finish before
            // the compact field is built from the spans.
            rcFilterLowHangingWalkableObstacles(&ctx, config.walkableClimb, *o.heightfield);
            rcFilterLedgeSpans(&ctx, config.walkableHeight, config.walkableClimb, *o.heightfield);
            rcFilterWalkableLowHeightSpans(&ctx, config.walkableHeight, *o.heightfield);
            o.compact = rcAllocCompactHeightfield();
            if (o.compact == nullptr ||
                !rcBuildCompactHeightfield(&ctx, config.walkableHeight, config.walkableClimb, *o.heightfield, *o.compact))
                return core::ErrorCode::Internal;
            // Pulls the walkable area back from walls and edges by the agent's radius, so that a
            // path can treat the agent as a point. Regions are formed from what remains, so this
            // has to come before them.
            if (!rcErodeWalkableArea(&ctx, config.walkableRadius, *o.compact))
                return core::ErrorCode::Internal;
            // The regions are grown from the distance field, so it is built first; the || keeps
            // that order and stops at a failure.
            if (!rcBuildDistanceField(&ctx, *o.compact) ||
                !rcBuildRegions(&ctx, *o.compact, config.borderSize, config.minRegionArea, config.mergeRegionArea))
                return core::ErrorCode::Internal;
            o.contours = rcAllocContourSet();
            if (o.contours == nullptr || !rcBuildContours(&ctx, *o.compact, config.maxSimplificationError,
                                                          config.maxEdgeLen, *o.contours, RC_CONTOUR_TESS_WALL_EDGES))
                return core::ErrorCode::Internal;
            o.polyMesh = rcAllocPolyMesh();
            if (o.polyMesh == nullptr || !rcBuildPolyMesh(&ctx, *o.contours, config.maxVertsPerPoly, *o.polyMesh))
                return core::ErrorCode::Internal;
            o.detail = rcAllocPolyMeshDetail();
            if (o.detail == nullptr || !rcBuildPolyMeshDetail(&ctx, *o.polyMesh, *o.compact, config.detailSampleDist,
                                                              config.detailSampleMaxError, *o.detail))
                return core::ErrorCode::Internal;
            // Done before the test for polygons, so a tile that ends up empty can still show why
            // in the debug view.
            if (capture != nullptr)
                Capture(config, o, *capture);
            rcPolyMesh& pm = *o.polyMesh;
            if (pm.npolys == 0)
                return core::ErrorCode::NotFound;
            // Recast leaves the polygon flags at zero, and Detour's default filter passes over a
            // polygon that has no flag set. Without this the mesh would load but no query would
            // find it.
            for (int i = 0; i < pm.npolys; ++i)
            {
                if (pm.areas[i] == RC_WALKABLE_AREA)
                    pm.flags[i] = 1;
            }
            dtNavMeshCreateParams params;
            // Clears the fields that are not set below as well, among them the off-mesh
            // connections, of which there are then none.
            std::memset(&params, 0, sizeof(params));
            params.verts = pm.verts;
            params.vertCount = pm.nverts;
            params.polys = pm.polys;
            params.polyFlags = pm.flags;
            params.polyAreas = pm.areas;
            params.polyCount = pm.npolys;
            params.nvp = pm.nvp;
            params.detailMeshes = o.detail->meshes;
            params.detailVerts = o.detail->verts;
            params.detailVertsCount = o.detail->nverts;
            params.detailTris = o.detail->tris;
            params.detailTriCount = o.detail->ntris;
            // Detour takes these in world units, so they come from the settings and not from the
            // cell counts in config, which have been rounded.
            params.walkableHeight = settings.agentHeight;
            params.walkableRadius = settings.agentRadius;
            params.walkableClimb = settings.agentMaxClimb;
            // Detour's tile y is the row of the grid along the world's z axis.
            params.tileX = x;
            params.tileY = y;
            params.tileLayer = 0;
            // The bounds of the polygon mesh no longer contain the border, so the tile covers just
            // its own square and meets its neighbours edge to edge.
            rcVcopy(params.bmin, pm.bmin);
            rcVcopy(params.bmax, pm.bmax);
            params.cs = config.cs;
            params.ch = config.ch;
            params.buildBvTree = true;
            unsigned char* data = nullptr;
            int dataSize = 0;
            if (!dtCreateNavMeshData(&params, &data, &dataSize) || data == nullptr || dataSize <= 0)
            {
                // Detour allocated the buffer, so it has to go back through dtFree, here and after
                // the copy below.
                if (data != nullptr)
                    dtFree(data);
                return core::ErrorCode::Internal;
            }
            tileData.Resize(static_cast<usize>(dataSize));
            std::memcpy(tileData.Data(), data, static_cast<usize>(dataSize));
            dtFree(data);
            return core::ErrorCode::Ok;
        }

        // Everything the tile jobs share, read-only but for each tile's own slots.
        struct BakeContext
        {
            // results, tiles and, if present, captures hold one slot for each tile. A job writes
            // only the slots of its own indices, so no lock is needed. captures is null when no
            // debug data is wanted.
            core::Span<const core::Float3> vertices;
            core::Span<const u32> indices;
            const NavMeshBakeSettings* settings;
            const NavMeshTiling* tiling;
            core::ErrorCode* results;
            core::Array<u8>* tiles;
            NavMeshBakeDebug* captures;
        };

        struct BakeTileJob
        {
            // Borrowed from the stack of BakeTiledNavMesh, which waits for all jobs before it
            // returns.
            BakeContext* context;
            i32 first;
            i32 end;
        };

        void RunTiles(const BakeContext& c, i32 first, i32 end)
        {
            for (i32 i = first; i < end; ++i)
            {
                // Indices run along x first: with three tiles across, index 7 is x = 1, y = 2. The
                // record writer in BakeTiledNavMesh uses the same rule.
                const i32 x = i % c.tiling->tilesX;
                const i32 y = i / c.tiling->tilesX;
                c.results[i] = BuildNavMeshTile(c.vertices, c.indices, *c.settings, *c.tiling, x, y, c.tiles[i],
                                                c.captures != nullptr ? &c.captures[i] : nullptr);
            }
        }

        void RunBakeTileJob(void* data)
        {
            const BakeTileJob& job = *static_cast<BakeTileJob*>(data);
            RunTiles(*job.context, job.first, job.end);
        }

        // The payload is a pointer and two integers, so freeing its memory is enough and no
        // destructor has to run.
        void ReleaseBakeTileJob(void* data, core::Allocator* allocator) { allocator->Free(data); }
    } // namespace

    // Converts the agent's size to whole cells, rounded to the cautious side: height and radius go
    // up, climb goes down, so the mesh never promises more room or a higher step than the settings
    // allow.
    NavRecastCells ComputeRecastCells(const NavMeshBakeSettings& s)
    {
        NavRecastCells cells;
        // kEpsilon absorbs float error when the division should come out whole: 1.8 / 0.2 gives 9
        // even if the quotient lands a hair above it, where a plain ceil would give 10.
        cells.walkableHeight = static_cast<i32>(std::ceil(s.agentHeight / s.cellHeight - kEpsilon));
        cells.walkableClimb = static_cast<i32>(std::floor(s.agentMaxClimb / s.cellHeight + kEpsilon));
        cells.walkableRadius = static_cast<i32>(std::ceil(s.agentRadius / s.cellSize - kEpsilon));
        // A radius of 0.6 with cells of 0.25 is 2.4, so 3 cells and a border of 6. The border lets
        // erosion and region building see the geometry just outside the tile, so that neighbours
        // match along their shared edge.
        cells.borderSize = cells.walkableRadius + 3;
        // Limits wall edges to 12 world units whatever the cell size: 48 cells at 0.25.
        cells.maxEdgeLen = static_cast<i32>(12.0f / s.cellSize);
        return cells;
    }

    // Derives the grid from the extent of all vertices, whether or not a triangle uses them, cut
    // down to the bounds in the settings. When it returns false, tiling may already be partly
    // filled and must not be used.
    bool ComputeNavMeshTiling(core::Span<const core::Float3> vertices, const NavMeshBakeSettings& settings,
                              NavMeshTiling& tiling)
    {
        if (vertices.IsEmpty() || settings.tileSize == 0)
            return false;
        core::Float3 bmin = vertices[0];
        core::Float3 bmax = vertices[0];
        for (const core::Float3& v : vertices)
        {
            // fmin and fmax pass over a NaN operand, so one bad coordinate does not take over the
            // extent. An infinite one does, and fails the test of the quotients below.
            bmin = core::Float3(std::fmin(bmin.x, v.x), std::fmin(bmin.y, v.y), std::fmin(bmin.z, v.z));
            bmax = core::Float3(std::fmax(bmax.x, v.x), std::fmax(bmax.y, v.y), std::fmax(bmax.z, v.z));
        }
        if (settings.bounds.IsValid())
        {
            const core::AABB& b = settings.bounds;
            // Bounds can only shrink the extent, never widen it. If they miss the geometry, a
            // minimum ends up above its maximum and there is nothing to bake.
            bmin = core::Float3(std::fmax(bmin.x, b.min.x), std::fmax(bmin.y, b.min.y), std::fmax(bmin.z, b.min.z));
            bmax = core::Float3(std::fmin(bmax.x, b.max.x), std::fmin(bmax.y, b.max.y), std::fmin(bmax.z, b.max.z));
            if (bmin.x > bmax.x || bmin.y > bmax.y || bmin.z > bmax.z)
                return false;
        }
        tiling.bmin = bmin;
        tiling.bmax = bmax;
        tiling.tileWorldSize = static_cast<f32>(settings.tileSize) * settings.cellSize;
        // Checked before the conversion: a non-finite or huge quotient gives no grid.
        const f32 qx = std::ceil((bmax.x - bmin.x) / tiling.tileWorldSize);
        const f32 qz = std::ceil((bmax.z - bmin.z) / tiling.tileWorldSize);
        // The tests are negated so that NaN fails them too; written as qx >= 1e9f, they would let
        // it through to the integer conversion.
        if (!(qx < 1e9f) || !(qz < 1e9f) || !(tiling.tileWorldSize > 0.0f))
            return false;
        // Rounded up, so the last tile may reach past the geometry: an extent of 40 with tiles of
        // 16 gives 2.5 and so 3 tiles. An extent of zero still gets one tile.
        tiling.tilesX = qx < 1.0f ? 1 : static_cast<i32>(qx);
        tiling.tilesZ = qz < 1.0f ? 1 : static_cast<i32>(qz);
        return true;
    }

    // Builds the tile at column x and row y of a given grid. It receives all the geometry, and
    // Recast leaves out triangles that do not touch the tile's box. tileData is empty after any
    // result other than Ok.
    core::ErrorCode BuildNavMeshTile(core::Span<const core::Float3> vertices, core::Span<const u32> indices,
                                     const NavMeshBakeSettings& settings, const NavMeshTiling& tiling, i32 x, i32 y,
                                     core::Array<u8>& tileData, NavMeshBakeDebug* capture)
    {
        tileData.Clear();
        if (x < 0 || y < 0 || x >= tiling.tilesX || y >= tiling.tilesZ)
            return core::ErrorCode::InvalidArgument;
        core::Array<i32> tris;
        tris.Reserve(indices.Size());
        for (u32 index : indices)
        {
            // Recast follows the indices without checking them, so a single one out of range has
            // to reject the whole input here.
            if (index >= vertices.Size())
                return core::ErrorCode::InvalidArgument;
            tris.PushBack(static_cast<i32>(index));
        }
        const NavRecastCells cells = ComputeRecastCells(settings);
        rcConfig config;
        std::memset(&config, 0, sizeof(config));
        config.cs = settings.cellSize;
        config.ch = settings.cellHeight;
        config.walkableSlopeAngle = settings.agentMaxSlopeDegrees;
        config.walkableHeight = cells.walkableHeight;
        config.walkableClimb = cells.walkableClimb;
        config.walkableRadius = cells.walkableRadius;
        config.borderSize = cells.borderSize;
        config.tileSize = static_cast<int>(settings.tileSize);
        // The border lies on both sides: 64 cells with a border of 6 make a field of 76 by 76.
        config.width = config.tileSize + 2 * config.borderSize;
        config.height = config.width;
        const f32 cx = f32(x) * tiling.tileWorldSize + tiling.bmin.x;
        const f32 cz = f32(y) * tiling.tileWorldSize + tiling.bmin.z;
        const f32 border = f32(config.borderSize) * config.cs;
        // Widens the box by the border in x and z so that it matches the width in cells set above.
        // The vertical range is that of the whole grid, so the tiles of one bake count their
        // heights from the same base.
        config.bmin[0] = cx - border;
        config.bmin[1] = tiling.bmin.y;
        config.bmin[2] = cz - border;
        config.bmax[0] = (cx + tiling.tileWorldSize) + border;
        config.bmax[1] = tiling.bmax.y;
        config.bmax[2] = (cz + tiling.tileWorldSize) + border;
        config.maxEdgeLen = cells.maxEdgeLen;
        config.maxSimplificationError = 1.3f;
        // Both areas are counted in cells, so their real size follows the cell size: at 0.25, 64
        // cells cover 4 square units and 400 cover 25.
        config.minRegionArea = 64;
        config.mergeRegionArea = 400;
        // Detour accepts no more than six vertices in a polygon and refuses to pack a mesh with
        // more.
        config.maxVertsPerPoly = 6;
        // The two detail values are in world units, unlike the edge and region limits, so they are
        // scaled by the cell size and cell height.
        config.detailSampleDist = 6.0f * config.cs;
        config.detailSampleMaxError = 1.0f * config.ch;
        // Passing false turns off Recast's logging and timers. Each tile has a context of its own,
        // so parallel builds share none.
        rcContext ctx(false);
        core::ErrorCode result = RunRecastPipeline(ctx, config, settings, vertices, tris, x, y, tileData, capture);
        if (result != core::ErrorCode::Ok)
            tileData.Clear();
        return result;
    }

    // Returns Ok with the blob filled, NotFound if no tile has polygons, or the error of the first
    // failing tile in index order. The blob is written only after all tiles have been checked, so
    // it stays empty in the other cases. What capture receives is added to what it already holds.
    core::ErrorCode BakeTiledNavMesh(core::Span<const core::Float3> vertices, core::Span<const u32> indices,
                                     const NavMeshBakeSettings& settings, core::Array<u8>& blob, NavMeshBakeDebug* capture)
    {
        core::ProfileScope scope("Navigation.BakeTiled");
        blob.Clear();
        NavMeshTiling tiling;
        if (!GeometryUsable(vertices, indices) || !ComputeNavMeshTiling(vertices, settings, tiling))
            return core::ErrorCode::InvalidArgument;
        // Tile references are 32 bits wide: a mesh of more tiles would not load.
        const i64 count64 = i64(tiling.tilesX) * i64(tiling.tilesZ);
        // The product is taken in 64 bits because it can exceed 32: 50000 by 50000 tiles would
        // overflow before the limit could reject it.
        if (count64 > kNavMaxTiles || tiling.tileWorldSize < kNavMinTileWorldSize)
            return core::ErrorCode::InvalidArgument;
        const i32 count = static_cast<i32>(count64);

        core::Array<core::ErrorCode> results;
        results.Resize(static_cast<usize>(count), core::ErrorCode::NotFound);
        core::Array<core::Array<u8>> tiles;
        tiles.Resize(static_cast<usize>(count));
        core::Array<NavMeshBakeDebug> captures;
        if (capture != nullptr)
            captures.Resize(static_cast<usize>(count));
        // Takes raw pointers into the arrays above, which must therefore not be resized until all
        // tiles are done.
        BakeContext context{vertices, indices, &settings, &tiling, results.Data(), tiles.Data(),
                            capture != nullptr ? captures.Data() : nullptr};

        if (settings.parallel && count > 1)
        {
            core::JobSystem pool(blob.GetAllocator(), 0);
            // Starts at the full number of tiles rather than growing with each job, so it can't
            // reach zero while jobs are still being queued.
            core::JobCounter counter(count);
            for (i32 i = 0; i < count; ++i)
            {
                core::Allocator* allocator = pool.GetAllocator();
                void* memory = allocator->Allocate(sizeof(BakeTileJob), alignof(BakeTileJob));
                if (memory == nullptr)
                {
                    // Run it here instead and count it down as the pool would.
                    RunTiles(context, i, i + 1);
                    counter.m_remaining.fetch_sub(1, std::memory_order_acq_rel);
                    continue;
                }
                BakeTileJob* payload = new (memory) BakeTileJob{&context, i, i + 1};
                core::Job job;
                job.run = &RunBakeTileJob;
                job.release = &ReleaseBakeTileJob;
                job.data = payload;
                job.counter = &counter;
                pool.Enqueue(job);
            }
            // The jobs point into this stack frame, so nothing below may run, and the function may
            // not return, before the last one is done.
            pool.Wait(counter);
        }
        else
        {
            RunTiles(context, 0, count);
        }

        usize total = 0;
        u32 records = 0;
        for (i32 i = 0; i < count; ++i)
        {
            // An empty tile still passes on its capture, but adds neither bytes nor a record.
            if (results[i] == core::ErrorCode::Ok || results[i] == core::ErrorCode::NotFound)
            {
                if (capture != nullptr)
                {
                    AppendAll(capture->segments, captures[i].segments);
                    AppendAll(capture->points, captures[i].points);
                }
                if (results[i] == core::ErrorCode::NotFound)
                    continue;
                total += kNavTileRecordHead + tiles[i].Size();
                ++records;
                continue;
            }
            return results[i];
        }
        if (records == 0)
            return core::ErrorCode::NotFound;
        blob.Resize(kNavBlobHeaderSize + total);
        u8* p = blob.Data();
        PutU32(p, kNavBlobMagic);
        PutU32(p + 4, kNavBlobVersion);
        PutF32(p + 8, settings.agentRadius);
        PutF32(p + 12, settings.agentHeight);
        // The size of everything after this field: the records plus the seven four-byte values
        // from offset 20 to 47, which make 28 bytes.
        PutU32(p + 16, static_cast<u32>(total + 28));
        PutF32(p + 20, tiling.bmin.x);
        PutF32(p + 24, tiling.bmin.y);
        PutF32(p + 28, tiling.bmin.z);
        PutF32(p + 32, tiling.tileWorldSize);
        PutU32(p + 36, static_cast<u32>(tiling.tilesX));
        PutU32(p + 40, static_cast<u32>(tiling.tilesZ));
        PutU32(p + 44, records);
        usize offset = kNavBlobHeaderSize;
        for (i32 i = 0; i < count; ++i)
        {
            // Must pick the same tiles as the counting loop, since the blob was sized from that
            // count and the records are packed without gaps.
            if (results[i] != core::ErrorCode::Ok)
                continue;
            PutU32(p + offset, static_cast<u32>(i % tiling.tilesX));
            PutU32(p + offset + 4, static_cast<u32>(i / tiling.tilesX));
            PutU32(p + offset + 8, static_cast<u32>(tiles[i].Size()));
            std::memcpy(p + offset + kNavTileRecordHead, tiles[i].Data(), tiles[i].Size());
            offset += kNavTileRecordHead + tiles[i].Size();
        }
        return core::ErrorCode::Ok;
    }

    // Works out the grid afresh from the vertices, so it needs the same complete geometry and
    // settings as the full bake. With part of the geometry missing, the origin could shift and the
    // tile would not fit its neighbours.
    core::ErrorCode BakeNavMeshTile(core::Span<const core::Float3> vertices, core::Span<const u32> indices,
                                    const NavMeshBakeSettings& settings, i32 x, i32 y, core::Array<u8>& tileData)
    {
        tileData.Clear();
        NavMeshTiling tiling;
        if (!GeometryUsable(vertices, indices) || !ComputeNavMeshTiling(vertices, settings, tiling))
            return core::ErrorCode::InvalidArgument;
        return BuildNavMeshTile(vertices, indices, settings, tiling, x, y, tileData, nullptr);
    }

    // Takes the grid from an existing mesh instead, so geometry that has grown or shrunk since
    // does not move the tiles. The settings must describe tiles of the same world size:
    // BuildNavMeshTile takes the number of cells from them but the tile's corner from the grid.
    core::ErrorCode RebakeNavMeshTile(core::Span<const core::Float3> vertices, core::Span<const u32> indices,
                                      const NavMeshBakeSettings& settings, const NavMeshGrid& grid, i32 x, i32 y,
                                      core::Array<u8>& tileData)
    {
        tileData.Clear();
        if (!GeometryUsable(vertices, indices) || !(grid.tileWorldSize > 0.0f) || grid.tilesX <= 0 || grid.tilesZ <= 0)
            return core::ErrorCode::InvalidArgument;
        // Only the vertical range is taken from the geometry, as the grid gives the origin and
        // size in x and z. Starting from the first vertex relies on the emptiness check above.
        f32 lowY = vertices[0].y;
        f32 highY = vertices[0].y;
        for (const core::Float3& v : vertices)
        {
            lowY = std::fmin(lowY, v.y);
            highY = std::fmax(highY, v.y);
        }
        NavMeshTiling tiling;
        tiling.bmin = core::Float3(grid.origin.x, lowY, grid.origin.z);
        tiling.bmax = core::Float3(grid.origin.x + f32(grid.tilesX) * grid.tileWorldSize, highY,
                                   grid.origin.z + f32(grid.tilesZ) * grid.tileWorldSize);
        tiling.tileWorldSize = grid.tileWorldSize;
        tiling.tilesX = grid.tilesX;
        tiling.tilesZ = grid.tilesZ;
        return BuildNavMeshTile(vertices, indices, settings, tiling, x, y, tileData, nullptr);
    }
} // namespace navigation
