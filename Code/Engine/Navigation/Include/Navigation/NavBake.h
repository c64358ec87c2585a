#pragma once
// The tiled bake: a zone's triangles (in the zone's local space) into the zone navmesh blob, one
// Recast build per square tile, optionally on a temporary worker pool; and the single-tile forms
// for ReplaceBlobTile and NavMeshHolder::ReplaceTile. Nothing is logged; only codes are returned.
// A grid of more than 256 tiles is refused (the blob could not load).

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/AABB.h"
#include "Core/Math/Vector.h"
#include "Core/Result.h"
#include "Navigation/NavMesh.h"

namespace navigation
{
    struct NavMeshBakeSettings
    {
        f32 cellSize = 0.3f;
        f32 cellHeight = 0.2f;
        f32 agentRadius = 0.6f;
        f32 agentHeight = 2.0f;
        f32 agentMaxClimb = 0.9f;
        f32 agentMaxSlopeDegrees = 45.0f;
        // Tile edge in cells; 0 makes the bake fail.
        u32 tileSize = 32;
        bool parallel = false;
        // Clips the geometry's bounds when valid.
        core::AABB bounds = core::AABB::Empty();
    };

    // One bake's grid: tile (x, y) covers bmin + (x, y) * tileWorldSize on x and z.
    struct NavMeshTiling
    {
        core::Float3 bmin;
        core::Float3 bmax;
        f32 tileWorldSize = 0.0f;
        i32 tilesX = 0;
        i32 tilesZ = 0;
    };

    // A bake's capture: contour edges as point pairs, and walkable voxel tops.
    struct NavMeshBakeDebug
    {
        core::Array<core::Float3> segments;
        core::Array<core::Float3> points;
    };

    // The Recast cell counts the settings give (exposed for tests).
    struct NavRecastCells
    {
        i32 walkableHeight = 0;
        i32 walkableClimb = 0;
        i32 walkableRadius = 0;
        i32 borderSize = 0;
        i32 maxEdgeLen = 0;
    };
    NavRecastCells ComputeRecastCells(const NavMeshBakeSettings& settings);

    bool ComputeNavMeshTiling(core::Span<const core::Float3> vertices, const NavMeshBakeSettings& settings,
                              NavMeshTiling& tiling);
    core::ErrorCode BakeTiledNavMesh(core::Span<const core::Float3> vertices, core::Span<const u32> indices,
                                     const NavMeshBakeSettings& settings, core::Array<u8>& blob,
                                     NavMeshBakeDebug* capture = nullptr);
    core::ErrorCode BakeNavMeshTile(core::Span<const core::Float3> vertices, core::Span<const u32> indices,
                                    const NavMeshBakeSettings& settings, i32 x, i32 y, core::Array<u8>& tileData);
    core::ErrorCode RebakeNavMeshTile(core::Span<const core::Float3> vertices, core::Span<const u32> indices,
                                      const NavMeshBakeSettings& settings, const NavMeshGrid& grid, i32 x, i32 y,
                                      core::Array<u8>& tileData);
    core::ErrorCode BuildNavMeshTile(core::Span<const core::Float3> vertices, core::Span<const u32> indices,
                                     const NavMeshBakeSettings& settings, const NavMeshTiling& tiling, i32 x, i32 y,
                                     core::Array<u8>& tileData, NavMeshBakeDebug* capture);
} // namespace navigation
