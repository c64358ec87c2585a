#pragma once
// The heightfield's grid of chunks of 64 x 64 quads, shared by terrain drawing and vegetation, and
// the bounding-box tree over it that finds the chunks inside a view frustum.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/AABB.h"
#include "Core/Math/Frustum.h"
#include "Core/Math/Plane.h"

namespace terrain
{
    class Heightfield;

    inline constexpr i32 kChunkQuads = 64;

    // One chunk: samples x0..x0 + 64 by z0..z0 + 64 (shared edges included).
    struct VegetationChunk
    {
        i32 col = 0;
        i32 row = 0;
        i32 x0 = 0;
        i32 z0 = 0;
        // Terrain-local; Y from the chunk's height range.
        core::AABB bounds;
        u8 hasHoles = 0;
        // Every one of the chunk's samples is a hole.
        u8 allHoles = 0;
    };

    // 0 below 2 samples, else (size - 1) / 64.
    i32 ChunksPerSide(i32 size);
    // Empties out and appends the chunks row after row (index row * n + col).
    void BuildVegetationChunks(const Heightfield& field, core::Array<VegetationChunk>& out);

    struct TerrainChunkTreeNode
    {
        core::AABB bounds = core::AABB::Empty();
        // The chunk of a leaf; -1 for an inner node.
        i32 chunk = -1;
        u32 childCount = 0;
        i32 children[4] = {-1, -1, -1, -1};
    };

    // Box relation to a plane or frustum (planes face outward): outside, inside, intersecting.
    inline constexpr i32 kBoxOutside = 0;
    inline constexpr i32 kBoxInside = 1;
    inline constexpr i32 kBoxIntersects = 2;
    i32 ClassifyBoxPlane(const core::AABB& box, const core::Plane& plane);
    i32 ClassifyBoxFrustum(const core::AABB& box, const core::Frustum& frustum);

    // Halves the chunk grid along both axes down to single chunks; node 0 is the root and children
    // come after their parent. It refers to the chunk list and must not outlive it.
    class TerrainChunkTree
    {
    public:
        // Builds over the first n x n chunks; stays empty when n <= 0 or the span is shorter.
        void Build(core::Span<const VegetationChunk> chunks, i32 chunksPerSide);
        // The chunks whose boxes are not wholly outside a plane, depth first.
        void Query(const core::Frustum& frustum, core::Array<i32>& out) const;
        core::Span<const TerrainChunkTreeNode> Nodes() const { return m_nodes.AsSpan(); }
        i32 ChunksPerSide() const { return m_chunksPerSide; }

    private:
        i32 BuildNode(i32 x0, i32 x1, i32 z0, i32 z1);
        void QueryNode(i32 node, const core::Frustum& frustum, core::Array<i32>& out) const;

        core::Array<TerrainChunkTreeNode> m_nodes;
        core::Span<const VegetationChunk> m_chunks;
        i32 m_chunksPerSide = 0;
    };
} // namespace terrain
