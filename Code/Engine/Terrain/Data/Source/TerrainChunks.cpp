/*
 * Cuts a square heightfield into square chunks and finds those that a frustum may see. The chunks
 * are listed row by row, and the tree depends on that order to turn a column and row into a chunk
 * index. Building the tree works from the leaves up, so each inner box encloses the boxes below
 * it. A query starts at node 0 and drops a whole branch once its box lies beyond one plane. After
 * the chunks change, the tree must be built again, since its nodes hold copies of the bounds.
 */
#include "TerrainData/TerrainChunks.h"

#include "TerrainData/Heightfield.h"

namespace terrain
{
    // A side of size samples has size - 1 quads, so 4 * kChunkQuads + 1 samples make 4 chunks. The
    // division leaves out quads that don't fill a last chunk.
    i32 ChunksPerSide(i32 size) { return size < 2 ? 0 : (size - 1) / kChunkQuads; }

    void BuildVegetationChunks(const Heightfield& field, core::Array<VegetationChunk>& out)
    {
        out.Clear();
        i32 n = ChunksPerSide(field.Size());
        for (i32 row = 0; row < n; ++row)
        {
            for (i32 col = 0; col < n; ++col)
            {
                VegetationChunk chunk;
                chunk.col = col;
                chunk.row = row;
                chunk.x0 = col * kChunkQuads;
                chunk.z0 = row * kChunkQuads;
                // The end sample is included and shared: the x1 of one chunk is the x0 of the
                // next, so neighbours meet without a gap.
                i32 x1 = chunk.x0 + kChunkQuads;
                i32 z1 = chunk.z0 + kChunkQuads;
                core::Float2 lo = field.GridToLocal(static_cast<f32>(chunk.x0), static_cast<f32>(chunk.z0));
                core::Float2 hi = field.GridToLocal(static_cast<f32>(x1), static_cast<f32>(z1));
                f32 minY = 0.0f;
                f32 maxY = 0.0f;
                field.HeightRange(chunk.x0, chunk.z0, x1, z1, minY, maxY);
                // GridToLocal gives a 2D point, so its y supplies the z of the box.
                chunk.bounds = core::AABB({lo.x, minY, lo.y}, {hi.x, maxY, hi.y});
                chunk.hasHoles = field.AnyHoleIn(chunk.x0, chunk.z0, x1, z1) ? 1 : 0;
                // The full scan runs only if there is some hole, and both loops stop at the first
                // solid sample. Border samples count too. A chunk without holes keeps the default
                // of allHoles.
                if (chunk.hasHoles != 0)
                {
                    bool all = true;
                    for (i32 z = chunk.z0; z <= z1 && all; ++z)
                        for (i32 x = chunk.x0; x <= x1 && all; ++x)
                            all = field.IsHole(x, z);
                    chunk.allHoles = all ? 1 : 0;
                }
                out.PushBack(chunk);
            }
        }
    }

    namespace
    {
        // The smallest signed distance of the box, taken at the corner that lies furthest against
        // the normal. With normal (1, 0, 0), d = -5 and a box from x = 2 to 8, it is 2 - 5 = -3,
        // while FarthestDistance gives 8 - 5 = 3.
        f32 NearestDistance(const core::AABB& box, const core::Plane& plane)
        {
            f32 cx = plane.normal.x >= 0.0f ? box.min.x : box.max.x;
            f32 cy = plane.normal.y >= 0.0f ? box.min.y : box.max.y;
            f32 cz = plane.normal.z >= 0.0f ? box.min.z : box.max.z;
            return plane.normal.x * cx + plane.normal.y * cy + plane.normal.z * cz + plane.d;
        }

        f32 FarthestDistance(const core::AABB& box, const core::Plane& plane)
        {
            f32 cx = plane.normal.x >= 0.0f ? box.max.x : box.min.x;
            f32 cy = plane.normal.y >= 0.0f ? box.max.y : box.min.y;
            f32 cz = plane.normal.z >= 0.0f ? box.max.z : box.min.z;
            return plane.normal.x * cx + plane.normal.y * cy + plane.normal.z * cz + plane.d;
        }

        // Only ever grows the target, so the box it starts with counts towards the result.
        void Merge(core::AABB& into, const core::AABB& box)
        {
            into.min.x = box.min.x < into.min.x ? box.min.x : into.min.x;
            into.min.y = box.min.y < into.min.y ? box.min.y : into.min.y;
            into.min.z = box.min.z < into.min.z ? box.min.z : into.min.z;
            into.max.x = box.max.x > into.max.x ? box.max.x : into.max.x;
            into.max.y = box.max.y > into.max.y ? box.max.y : into.max.y;
            into.max.z = box.max.z > into.max.z ? box.max.z : into.max.z;
        }
    } // namespace

    // The positive side of a plane is outside, so frustum normals have to point outwards. A box
    // that just touches the plane has distance 0 and counts as intersecting.
    i32 ClassifyBoxPlane(const core::AABB& box, const core::Plane& plane)
    {
        if (NearestDistance(box, plane) > 0.0f)
            return kBoxOutside;
        return FarthestDistance(box, plane) < 0.0f ? kBoxInside : kBoxIntersects;
    }

    // One plane with the box fully beyond it settles the matter, while inside needs the agreement
    // of all planes. As planes are tested one at a time, a box near a frustum corner can be
    // reported as intersecting though it lies outside.
    i32 ClassifyBoxFrustum(const core::AABB& box, const core::Frustum& frustum)
    {
        bool intersects = false;
        for (const core::Plane& plane : frustum.planes)
        {
            i32 result = ClassifyBoxPlane(box, plane);
            if (result == kBoxOutside)
                return kBoxOutside;
            intersects = intersects || result == kBoxIntersects;
        }
        return intersects ? kBoxIntersects : kBoxInside;
    }

    void TerrainChunkTree::Build(core::Span<const VegetationChunk> chunks, i32 chunksPerSide)
    {
        m_nodes.Clear();
        m_chunks = chunks;
        m_chunksPerSide = chunksPerSide;
        // Too few chunks for the square leave the tree empty, and queries then find nothing. The
        // sign is tested first, so the conversion to u64 is exact and the product cannot overflow
        // an i32.
        if (chunksPerSide <= 0 || static_cast<u64>(chunks.Size()) < static_cast<u64>(chunksPerSide) * chunksPerSide)
            return;
        BuildNode(0, chunksPerSide, 0, chunksPerSide);
    }

    // The depth is log2 of the chunks per side, so the recursion stays shallow.
    i32 TerrainChunkTree::BuildNode(i32 x0, i32 x1, i32 z0, i32 z1)
    {
        // The node takes its slot before its children do, which puts the root at 0. An index is
        // kept, not a reference, because the recursion appends to m_nodes and may move it.
        i32 index = static_cast<i32>(m_nodes.Size());
        m_nodes.PushBack(TerrainChunkTreeNode());
        if (x1 - x0 == 1 && z1 - z0 == 1)
        {
            i32 chunk = x0 + z0 * m_chunksPerSide;
            m_nodes[static_cast<usize>(index)].chunk = chunk;
            m_nodes[static_cast<usize>(index)].bounds = m_chunks[static_cast<usize>(chunk)].bounds;
            return index;
        }
        // An axis is halved only if it spans two chunks or more; otherwise its single range is x0
        // to x1. With 3 chunks per side the columns split into 0..1 and 1..3, and the rows
        // likewise, so one child is 1 x 2 and gets two children, not four.
        i32 columns[3] = {x0, x1, x1};
        i32 columnRanges = 1;
        if (x1 - x0 >= 2)
        {
            columns[1] = (x0 + x1) / 2;
            columnRanges = 2;
        }
        i32 rows[3] = {z0, z1, z1};
        i32 rowRanges = 1;
        if (z1 - z0 >= 2)
        {
            rows[1] = (z0 + z1) / 2;
            rowRanges = 2;
        }
        for (i32 r = 0; r < rowRanges; ++r)
        {
            for (i32 c = 0; c < columnRanges; ++c)
            {
                i32 child = BuildNode(columns[c], columns[c + 1], rows[r], rows[r + 1]);
                // Fetched anew after each child, since a reference taken before the call could
                // dangle.
                TerrainChunkTreeNode& node = m_nodes[static_cast<usize>(index)];
                node.children[node.childCount++] = child;
                Merge(node.bounds, m_nodes[static_cast<usize>(child)].bounds);
            }
        }
        return index;
    }

    // Replaces the contents of out with indices into the chunks given to Build, in tree order and
    // not row by row.
    void TerrainChunkTree::Query(const core::Frustum& frustum, core::Array<i32>& out) const
    {
        out.Clear();
        if (!m_nodes.IsEmpty())
            QueryNode(0, frustum, out);
    }

    void TerrainChunkTree::QueryNode(i32 index, const core::Frustum& frustum, core::Array<i32>& out) const
    {
        const TerrainChunkTreeNode& node = m_nodes[static_cast<usize>(index)];
        for (const core::Plane& plane : frustum.planes)
        {
            if (NearestDistance(node.bounds, plane) > 0.0f)
                return;
        }
        // Inner nodes have at least two children, so none marks a leaf.
        if (node.childCount == 0)
        {
            out.PushBack(node.chunk);
            return;
        }
        for (u32 i = 0; i < node.childCount; ++i)
            QueryNode(node.children[i], frustum, out);
    }
} // namespace terrain
