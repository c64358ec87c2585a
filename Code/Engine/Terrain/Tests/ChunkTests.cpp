// The chunk grid of a heightfield and the chunk tree's build, query and box classification.

#include "TerrainData/Heightfield.h"
#include "TerrainData/TerrainChunks.h"

#include "Core/Math/Float4x4.h"

#include <gtest/gtest.h>

using namespace terrain;

namespace
{
    // With 129 samples over 128 units the samples lie one unit apart, centred on the origin. The
    // height range 0 to 65535 makes a raw height read back as the same number in world units, so
    // 900 stays 900.
    core::Ref<Heightfield> Field(i32 size)
    {
        return core::MakeRef<Heightfield>(core::DefaultAllocator(), size, core::Float2{128, 128}, 0.0f, 65535.0f);
    }

    // A frustum whose six planes all lie far away facing outward, but for the given one.
    core::Frustum FrustumWith(const core::Plane& plane)
    {
        // A point is outside a plane where dot(normal, p) + d is above 0. The filler planes hold
        // for everything near the origin, so plane 0 alone decides each result.
        core::Frustum frustum{core::Float4x4()};
        for (core::Plane& p : frustum.planes)
            p = core::Plane({0, -1, 0}, -1e6f); // y > -1e6 is inside
        frustum.planes[0] = plane;
        return frustum;
    }

    // Unit boxes in row-major order: chunk (col, row) sits at index row * n + col, so for n = 3
    // column 2 of row 1 is index 5. The tree tests name chunks by this index.
    std::vector<VegetationChunk> Chunks(i32 n)
    {
        std::vector<VegetationChunk> chunks;
        for (i32 r = 0; r < n; ++r)
            for (i32 c = 0; c < n; ++c)
            {
                VegetationChunk chunk;
                chunk.col = c;
                chunk.row = r;
                chunk.bounds = core::AABB({static_cast<f32>(c), 0, static_cast<f32>(r)},
                                          {static_cast<f32>(c + 1), 1, static_cast<f32>(r + 1)});
                chunks.push_back(chunk);
            }
        return chunks;
    }
} // namespace

TEST(TerrainChunks, GridSizes)
{
    // A chunk spans 64 steps and so needs 65 samples, which gives (size - 1) / 64 chunks per side,
    // rounded down. Size 100 gives 99 / 64 = 1 and leaves the samples past 64 in no chunk; size 64
    // gives 63 / 64 = 0.
    struct Case
    {
        i32 size;
        i32 perSide;
        usize chunks;
    };
    const Case cases[] = {{129, 2, 4}, {100, 1, 1}, {65, 1, 1}, {64, 0, 0}, {1, 0, 0}, {0, 0, 0}, {193, 3, 9}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(ChunksPerSide(c.size), c.perSide) << c.size;
        core::Array<VegetationChunk> chunks;
        chunks.PushBack(VegetationChunk()); // emptied first
        BuildVegetationChunks(*Field(c.size), chunks);
        EXPECT_EQ(chunks.Size(), c.chunks) << c.size;
    }
}

TEST(TerrainChunks, ChunkBoundsAndHoleFlags)
{
    core::Ref<Heightfield> field = Field(129);
    field->SetRawHeight(70, 10, 500);  // chunk (1, 0)
    field->SetRawHeight(64, 64, 900);  // the shared corner of all four chunks
    for (i32 z = 64; z <= 128; ++z)
        for (i32 x = 64; x <= 128; ++x)
            field->SetHole(x, z, true); // every sample of chunk (1, 1)
    field->SetHole(5, 5, true);         // one sample of chunk (0, 0)
    core::Array<VegetationChunk> chunks;
    BuildVegetationChunks(*field, chunks);
    ASSERT_EQ(chunks.Size(), 4u);
    // Neighbours share their border samples: chunk (0, 0) covers samples 0 to 64 and chunk (1, 0)
    // covers 64 to 128 in x. Sample (64, 64) thus belongs to all four.
    struct Case
    {
        i32 col, row;
        f32 maxY;
        u8 hasHoles, allHoles;
    };
    // Chunks (1, 0) and (0, 1) share an edge with chunk (1, 1), so its holes reach them.
    const Case cases[] = {{0, 0, 900, 1, 0}, {1, 0, 900, 1, 0}, {0, 1, 900, 1, 0}, {1, 1, 900, 1, 1}};
    for (usize i = 0; i < 4; ++i)
    {
        const VegetationChunk& chunk = chunks[i];
        EXPECT_EQ(chunk.col, cases[i].col);
        EXPECT_EQ(chunk.row, cases[i].row);
        // x0 and z0 are sample indices, 0 or 64 here, while the bounds are in world units.
        EXPECT_EQ(chunk.x0, cases[i].col * 64);
        EXPECT_EQ(chunk.z0, cases[i].row * 64);
        // The 900 at the shared corner outweighs the 500 in chunk (1, 0). Chunk (1, 1) reaches 900
        // too, although that sample is a hole: holes do not take heights out of the bounds.
        EXPECT_EQ(chunk.bounds.max.y, cases[i].maxY) << i;
        EXPECT_EQ(chunk.hasHoles, cases[i].hasHoles) << i;
        EXPECT_EQ(chunk.allHoles, cases[i].allHoles) << i;
    }
    // Sample 0 lies at -64 and sample 64 at 0, as the 128 units are centred on the origin.
    EXPECT_EQ(chunks[0].bounds.min.x, -64.0f);
    EXPECT_EQ(chunks[0].bounds.max.x, 0.0f);
    EXPECT_EQ(chunks[3].bounds.max.z, 64.0f);

    core::Ref<Heightfield> oneHole = Field(65);
    oneHole->SetHole(3, 3, true);
    BuildVegetationChunks(*oneHole, chunks);
    // The four chunks of the first build are gone, because the build replaces the array's content.
    ASSERT_EQ(chunks.Size(), 1u);
    EXPECT_EQ(chunks[0].hasHoles, 1);
    EXPECT_EQ(chunks[0].allHoles, 0);

    // Every sample a hole but one edge row or column in turn: the chunk's edges count.
    struct Edge
    {
        const char* name;
        bool row;
        i32 at;
    };
    // Each edge names one line of samples: z is compared with the index for a row, x for a column.
    const Edge edges[] = {{"last row", true, 64}, {"last column", false, 64}, {"first row", true, 0},
                          {"first column", false, 0}};
    for (const Edge& edge : edges)
    {
        core::Ref<Heightfield> edgeSolid = Field(65);
        // This leaves 65 solid samples on one edge. A scan that stopped at sample 63 would miss
        // the last row or column and wrongly report a chunk made only of holes.
        for (i32 z = 0; z <= 64; ++z)
            for (i32 x = 0; x <= 64; ++x)
                edgeSolid->SetHole(x, z, (edge.row ? z : x) != edge.at);
        BuildVegetationChunks(*edgeSolid, chunks);
        ASSERT_EQ(chunks.Size(), 1u);
        EXPECT_EQ(chunks[0].hasHoles, 1) << edge.name;
        EXPECT_EQ(chunks[0].allHoles, 0) << edge.name;
    }
}

TEST(TerrainChunkTree, Shapes)
{
    TerrainChunkTree tree;
    std::vector<VegetationChunk> one = Chunks(1);
    tree.Build(core::Span<const VegetationChunk>(one.data(), one.size()), 1);
    ASSERT_EQ(tree.Nodes().Size(), 1u);
    // A leaf carries its chunk's index and an inner node carries -1. With a single chunk the root
    // is itself a leaf.
    EXPECT_EQ(tree.Nodes()[0].chunk, 0);

    std::vector<VegetationChunk> two = Chunks(2);
    tree.Build(core::Span<const VegetationChunk>(two.data(), two.size()), 2);
    ASSERT_EQ(tree.Nodes().Size(), 5u);
    const TerrainChunkTreeNode& root = tree.Nodes()[0];
    EXPECT_EQ(root.chunk, -1);
    // One root and four leaves make the five nodes. The children follow row-major order, so child
    // i is the leaf of chunk i.
    ASSERT_EQ(root.childCount, 4u);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(tree.Nodes()[static_cast<usize>(root.children[i])].chunk, static_cast<i32>(i));
    EXPECT_EQ(root.bounds.max.x, 2.0f);
    EXPECT_EQ(root.bounds.max.z, 2.0f);

    std::vector<VegetationChunk> three = Chunks(3);
    tree.Build(core::Span<const VegetationChunk>(three.data(), three.size()), 3);
    // Three splits into 1 and 2 on both axes: the root, its 4 children, and then 2 + 2 + 4 leaves
    // below the three children that hold more than one chunk make 13.
    EXPECT_EQ(tree.Nodes().Size(), 13u);
    // The root's second child covers columns [1, 3) of row 0: it splits only its columns.
    const TerrainChunkTreeNode& second = tree.Nodes()[static_cast<usize>(tree.Nodes()[0].children[1])];
    ASSERT_EQ(second.childCount, 2u);
    EXPECT_EQ(tree.Nodes()[static_cast<usize>(second.children[0])].chunk, 1);
    EXPECT_EQ(tree.Nodes()[static_cast<usize>(second.children[1])].chunk, 2);
    // Slots past childCount hold -1, so a walk over the children must stop at childCount.
    EXPECT_EQ(second.children[2], -1);

    // A short span leaves the tree empty and queries find nothing.
    tree.Build(core::Span<const VegetationChunk>(three.data(), 8), 3);
    // Three per side needs nine chunks and only eight were given. The 13 nodes of the previous
    // build are dropped as well.
    EXPECT_TRUE(tree.Nodes().IsEmpty());
    core::Array<i32> found;
    // The stale 7 shows that Query empties its output even when the tree has no nodes.
    found.PushBack(7);
    tree.Query(FrustumWith(core::Plane({1, 0, 0}, -100)), found);
    EXPECT_TRUE(found.IsEmpty());
    tree.Build(core::Span<const VegetationChunk>(three.data(), three.size()), 0);
    EXPECT_TRUE(tree.Nodes().IsEmpty());
}

TEST(TerrainChunkTree, QueryKeepsBoxesNotWhollyOutside)
{
    std::vector<VegetationChunk> two = Chunks(2);
    TerrainChunkTree tree;
    tree.Build(core::Span<const VegetationChunk>(two.data(), two.size()), 2);
    // The same grid with chunk 0 rising to y = 10: the root's box must reach its top.
    std::vector<VegetationChunk> hill = Chunks(2);
    // If the root's box ended at y = 1, the plane that puts y < 5 outside would reject the root
    // and the hill would never be reached.
    hill[0].bounds.max.y = 10;
    TerrainChunkTree hillTree;
    hillTree.Build(core::Span<const VegetationChunk>(hill.data(), hill.size()), 2);
    // A box is dropped only if even its innermost corner has a distance above 0. For x > 0.5,
    // chunks 1 and 3 start at x = 1, giving 0.5, and go; chunks 0 and 2 start at 0, giving -0.5,
    // and stay. For x > 1 the same chunks 1 and 3 give exactly 0 and stay.
    struct Case
    {
        const char* name;
        const TerrainChunkTree* tree;
        core::Plane plane;
        std::vector<i32> expected;
    };
    const Case cases[] = {
        {"everything inside", &tree, core::Plane({1, 0, 0}, -100), {0, 1, 2, 3}},
        {"x > 1 outside: touching boxes kept", &tree, core::Plane({1, 0, 0}, -1), {0, 1, 2, 3}},
        {"x > 0.5 outside", &tree, core::Plane({1, 0, 0}, -0.5f), {0, 2}},
        {"z < 1.5 outside", &tree, core::Plane({0, 0, -1}, 1.5f), {2, 3}},
        {"everything outside", &tree, core::Plane({0, 1, 0}, 10), {}},
        {"y < 5 outside: only the hill reaches in", &hillTree, core::Plane({0, -1, 0}, 5), {0}},
        {"y > 5 outside: the hill's foot stays", &hillTree, core::Plane({0, 1, 0}, -5), {0, 1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        core::Array<i32> found;
        c.tree->Query(FrustumWith(c.plane), found);
        ASSERT_EQ(found.Size(), c.expected.size()) << c.name;
        // The order counts too: chunks must come out in ascending index here.
        for (usize i = 0; i < found.Size(); ++i)
            EXPECT_EQ(found[i], c.expected[i]) << c.name;
    }
}

TEST(TerrainChunkTree, ClassifyBoxes)
{
    core::AABB box({0, 0, 0}, {1, 1, 1});
    // The smallest and largest distance over the box decide: both above 0 is outside, both below 0
    // is inside, and anything else intersects. For x - 0.5 they are -0.5 and 0.5; for x - 1 they
    // are -1 and 0, and the 0 already makes it intersect. With normal (0, -1, 0) and -2 the
    // largest distance is -2, found at y = 0, so the corner to test depends on the normal's sign.
    struct Case
    {
        const char* name;
        core::Plane plane;
        i32 expected;
    };
    const Case cases[] = {
        {"wholly on the outer side", core::Plane({1, 0, 0}, 2), kBoxOutside},
        {"wholly on the inner side", core::Plane({1, 0, 0}, -2), kBoxInside},
        {"across", core::Plane({1, 0, 0}, -0.5f), kBoxIntersects},
        {"touching from inside", core::Plane({1, 0, 0}, -1), kBoxIntersects},
        {"touching from outside", core::Plane({-1, 0, 0}, 0), kBoxIntersects},
        {"negative normal inside", core::Plane({0, -1, 0}, -2), kBoxInside},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ClassifyBoxPlane(box, c.plane), c.expected) << c.name;
        // With five far planes around it, the frustum answers the same.
        EXPECT_EQ(ClassifyBoxFrustum(box, FrustumWith(c.plane)), c.expected) << c.name;
    }
}
