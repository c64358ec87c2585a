/*
 * Tests a mesh on its way from stored source to runtime object and back: vertex layouts,
 * serialization, building with malformed input, normals and tangents, skinned bounds and loading
 * through the factories. FillQuad, AddVertex and AddWeights write raw records into a source's
 * blobs, so expected blob sizes are multiples of the 52-byte vertex and the 24-byte weight record.
 * Tests on the MeshTest fixture have the geometry types registered first, while the maths tests
 * fill a StaticMesh directly. ReferenceNormalsAndTangents repeats the tangent-space maths in plain
 * steps, and the library's result must equal it bit for bit.
 */
#include "AssetsTestSupport.h"

#include "Assets/MeshFactory.h"
#include "Assets/MeshSource.h"
#include "Assets/StaticMesh.h"
#include "Core/Math/Float4x4.h"
#include "Core/Threading/TaskPool.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Rhi/PipelineTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    using assets::MeshVertex;
    using assets::SkinnedMesh;
    using assets::SkinnedMeshSource;
    using assets::SkinWeights;
    using assets::StaticMesh;
    using assets::StaticMeshSource;
    using core::Float3;

    // Appends one vertex as raw bytes, the form in which a source stores them. Normal, colour and
    // tangent keep the defaults of MeshVertex.
    void AddVertex(StaticMeshSource& source, Float3 position, core::Float2 uv = {})
    {
        MeshVertex v;
        v.position = position;
        v.uv = uv;
        // The old size is where the new record goes, so it has to be read before the blob grows.
        usize at = source.vertexBlob.Size();
        source.vertexBlob.Resize(at + sizeof(MeshVertex));
        std::memcpy(source.vertexBlob.Data() + at, &v, sizeof(v));
    }

    // Appends the weights of one vertex. The first weight is 1 by default, so the vertex follows
    // the given joint alone. Call it once for every vertex: a source whose weight records do not
    // match its vertices is refused when serialized.
    void AddWeights(SkinnedMeshSource& source, u16 joint)
    {
        SkinWeights w;
        w.joints[0] = joint;
        usize at = source.skinningBlob.Size();
        source.skinningBlob.Resize(at + sizeof(SkinWeights));
        std::memcpy(source.skinningBlob.Data() + at, &w, sizeof(w));
    }

    // A quad of two triangles, three submeshes over its six indices.
    void FillQuad(StaticMeshSource& source)
    {
        // A unit square in the plane z = 0 with uv equal to xy. Its four vertices take 4 x 52 =
        // 208 bytes.
        source.name = core::WideString("quad");
        AddVertex(source, {0, 0, 0}, {0, 0});
        AddVertex(source, {1, 0, 0}, {1, 0});
        AddVertex(source, {1, 1, 0}, {1, 1});
        AddVertex(source, {0, 1, 0}, {0, 1});
        for (u32 i : {0u, 1u, 2u, 0u, 2u, 3u})
            source.indexData.PushBack(i);
        // With the counts below this gives the ranges (0, 3), (3, 3) and (0, 6): the first
        // triangle, the second, and both together. Submeshes may overlap.
        for (i32 s : {0, 3, 0})
            source.subStart.PushBack(s);
        for (i32 c : {3, 3, 6})
            source.subCount.PushBack(c);
        // One material and one primitive for three submeshes: the other two have no entry, which
        // lets the build tests check that they fall back to 0.
        source.subMaterial.PushBack(7);
        source.subPrim.PushBack(4);
    }

    class MeshTest : public ::testing::Test
    {
    protected:
        void SetUp() override { assets::RegisterGeometryTypes(); }
    };

    TEST_F(MeshTest, VertexRecordDefaultsAndLayouts)
    {
        MeshVertex v;
        EXPECT_EQ(v.normal.y, 1.0f);
        EXPECT_EQ(v.color, 0xFFFFFFFFu);
        EXPECT_EQ(v.tangent.x, 1.0f);
        EXPECT_EQ(v.bitangentSign, 1.0f);
        // Position, normal and uv take 12 + 12 + 8 = 32 bytes, and the packed colour 4 more, so
        // the tangent starts at 36. The layouts repeat these offsets.
        EXPECT_EQ(offsetof(MeshVertex, color), 32u);
        EXPECT_EQ(offsetof(MeshVertex, tangent), 36u);
        SkinWeights w;
        EXPECT_EQ(w.weights[0], 1.0f);
        // The 16-bit joints fill the first 8 bytes, which the skin layout hands to the shader as
        // two u32 values.
        EXPECT_EQ(offsetof(SkinWeights, weights), 8u);

        // Indexed by layout code. Codes 0 and 6 lie outside the known range 1 to 5 and give an
        // empty layout with stride 0.
        const u32 strides[] = {0, 12, 36, 32, 52, 52, 0};
        const usize counts[] = {0, 1, 3, 3, 5, 5, 0};
        for (u32 code = 0; code < 7; ++code)
        {
            rhi::VertexBufferLayout layout = assets::VertexLayoutOf(code);
            EXPECT_EQ(layout.stride, strides[code]) << code;
            EXPECT_EQ(layout.attributes.Size(), counts[code]) << code;
        }
        rhi::VertexBufferLayout full = assets::VertexLayoutOf(4);
        EXPECT_EQ(full.attributes[3].format, rhi::VertexFormat::Unorm8x4);
        EXPECT_EQ(full.attributes[4].offset, 36u);
        rhi::VertexBufferLayout skin = assets::SkinVertexLayout();
        EXPECT_EQ(skin.stride, 24u);
        EXPECT_EQ(skin.attributes[0].shaderLocation, 6u);
        EXPECT_EQ(skin.attributes[1].offset, 8u);
        rhi::VertexBufferLayout instance = assets::InstanceVertexLayout();
        EXPECT_EQ(instance.stride, 16u);
        EXPECT_EQ(instance.stepMode, rhi::VertexStepMode::Instance);
        EXPECT_EQ(instance.attributes[0].shaderLocation, 5u);
        EXPECT_EQ(instance.attributes[0].format, rhi::VertexFormat::Uint32x4);
    }

    TEST_F(MeshTest, EveryVertexLayoutAttribute)
    {
        // What a vertex shader reads at each location: a wrong format or offset draws garbage.
        using rhi::VertexFormat;
        struct Attribute { u32 location; VertexFormat format; u64 offset; };
        // One expected layout; the name goes into the failure trace, since the checks below are
        // shared by all rows.
        struct Row { const char* name; rhi::VertexBufferLayout layout; u32 stride; rhi::VertexStepMode step;
                     std::vector<Attribute> attributes; };
        // Codes 4 and 5 share this list because a skinned mesh keeps its vertices in the same
        // record. Its weights come from a buffer of their own at locations 6 and 7, and location 5
        // is left to the instance data, so the streams can be bound together.
        const std::vector<Attribute> meshVertex = {{0, VertexFormat::Float32x3, 0},  {1, VertexFormat::Float32x3, 12},
                                                   {2, VertexFormat::Float32x2, 24}, {3, VertexFormat::Unorm8x4, 32},
                                                   {4, VertexFormat::Float32x4, 36}};
        const Row rows[] = {
            {"position", assets::VertexLayoutOf(1), 12, rhi::VertexStepMode::Vertex, {{0, VertexFormat::Float32x3, 0}}},
            {"position, uv, colour", assets::VertexLayoutOf(2), 36, rhi::VertexStepMode::Vertex,
             {{0, VertexFormat::Float32x3, 0}, {1, VertexFormat::Float32x2, 12}, {2, VertexFormat::Float32x4, 20}}},
            {"position, normal, uv", assets::VertexLayoutOf(3), 32, rhi::VertexStepMode::Vertex,
             {{0, VertexFormat::Float32x3, 0}, {1, VertexFormat::Float32x3, 12}, {2, VertexFormat::Float32x2, 24}}},
            {"mesh vertex", assets::VertexLayoutOf(4), 52, rhi::VertexStepMode::Vertex, meshVertex},
            {"skinned mesh vertex", assets::VertexLayoutOf(5), 52, rhi::VertexStepMode::Vertex, meshVertex},
            {"skin weights", assets::SkinVertexLayout(), 24, rhi::VertexStepMode::Vertex,
             {{6, VertexFormat::Uint32x2, 0}, {7, VertexFormat::Float32x4, 8}}},
            {"instance", assets::InstanceVertexLayout(), 16, rhi::VertexStepMode::Instance,
             {{5, VertexFormat::Uint32x4, 0}}},
        };
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.layout.stride, row.stride);
            EXPECT_EQ(row.layout.stepMode, row.step);
            // Must stop the test on a mismatch, as the loop below indexes both lists by the same
            // counter.
            ASSERT_EQ(row.layout.attributes.Size(), row.attributes.size());
            for (usize i = 0; i < row.attributes.size(); ++i)
            {
                EXPECT_EQ(row.layout.attributes[i].shaderLocation, row.attributes[i].location) << i;
                EXPECT_EQ(row.layout.attributes[i].format, row.attributes[i].format) << i;
                EXPECT_EQ(row.layout.attributes[i].offset, row.attributes[i].offset) << i;
            }
        }
        // Vertices are stored and copied as raw bytes, so the record sizes have to equal the
        // strides above; a new field or padding in either struct would shift every vertex after
        // the first.
        EXPECT_EQ(sizeof(MeshVertex), 52u);
        EXPECT_EQ(sizeof(SkinWeights), 24u);
    }

    TEST_F(MeshTest, DocumentKeysComeInTheirStoredOrder)
    {
        SkinnedMeshSource source;
        // The fields shared with a static mesh come first and the two skinning keys last.
        EXPECT_EQ(assetstest::FirstKeyOutOfOrder(source, {"name", "vertexBlob", "indexData", "subStart", "subCount",
                                                          "subMaterial", "subPrim", "lodCount", "lodStart",
                                                          "lodIndexCount", "lodCoverage", "skinningBlob",
                                                          "skeletonIndex"}),
                  "");
    }

    TEST_F(MeshTest, SourcesRoundTripThroughBothSerializers)
    {
        for (const core::SerializerFactory& factory : {assetstest::XmlFactory(), assetstest::BinaryFactory()})
        {
            // The skinned source carries the static fields too, so one round trip covers both.
            SkinnedMeshSource in;
            FillQuad(in);
            for (u16 j = 0; j < 4; ++j)
                AddWeights(in, j);
            in.skeletonIndex = 3;
            in.lodCount = 2;
            // Entries for the one level beyond level 0: three submeshes, hence three starts and
            // three counts. Level 0 uses subStart and subCount instead.
            for (i32 v : {0, 0, 0})
                in.lodStart.PushBack(v);
            for (i32 v : {3, 3, 3})
                in.lodIndexCount.PushBack(v);
            // Coverage, unlike the start and count lists, has an entry for level 0 as well, so two
            // levels need two values.
            in.lodCoverage.PushBack(1.0f);
            in.lodCoverage.PushBack(0.25f);
            SkinnedMeshSource out;
            ASSERT_EQ(assetstest::RoundTrip(in, out, factory), core::ErrorCode::Ok);
            EXPECT_EQ(out.name, in.name);
            EXPECT_EQ(out.vertexBlob.Size(), 208u);
            EXPECT_EQ(std::memcmp(out.vertexBlob.Data(), in.vertexBlob.Data(), 208), 0);
            ASSERT_EQ(out.indexData.Size(), 6u);
            EXPECT_EQ(out.indexData[5], 3u);
            ASSERT_EQ(out.subCount.Size(), 3u);
            EXPECT_EQ(out.subCount[2], 6);
            EXPECT_EQ(out.subMaterial.Size(), 1u);
            EXPECT_EQ(out.subPrim[0], 4);
            EXPECT_EQ(out.lodCount, 2u);
            EXPECT_EQ(out.lodIndexCount.Size(), 3u);
            ASSERT_EQ(out.lodCoverage.Size(), 2u);
            EXPECT_EQ(out.lodCoverage[1], 0.25f);
            // Four weight records of 24 bytes, one for each of the four vertices.
            EXPECT_EQ(out.skinningBlob.Size(), 96u);
            EXPECT_EQ(out.skeletonIndex, 3);

            SkinnedMeshSource defaults;
            SkinnedMeshSource readDefaults;
            // Both start at 9, so the defaults read back must have come from reading and not from
            // what the object already held.
            readDefaults.skeletonIndex = 9;
            readDefaults.lodCount = 9;
            ASSERT_EQ(assetstest::RoundTrip(defaults, readDefaults, factory), core::ErrorCode::Ok);
            EXPECT_EQ(readDefaults.skeletonIndex, -1);
            EXPECT_EQ(readDefaults.lodCount, 1u);
            EXPECT_TRUE(readDefaults.vertexBlob.IsEmpty());
        }
    }

    TEST_F(MeshTest, SkinningBlobMustMatchTheWholeVertices)
    {
        struct Row { usize vertexBytes; usize skinBytes; core::ErrorCode expected; };
        // 104 bytes are two vertices and 48 bytes are two weight records. 110 is also two whole
        // vertices, its 6 spare bytes being ignored, so 48 still fits. 47 is one byte short, and
        // 72 holds three records for two vertices.
        const Row rows[] = {{104, 48, core::ErrorCode::Ok},
                            {110, 48, core::ErrorCode::Ok},
                            {104, 47, core::ErrorCode::InvalidArgument},
                            {104, 72, core::ErrorCode::InvalidArgument}};
        for (const core::SerializerFactory& factory : {assetstest::XmlFactory(), assetstest::BinaryFactory()})
            for (const Row& row : rows)
            {
                SkinnedMeshSource in;
                in.vertexBlob.Resize(row.vertexBytes);
                in.skinningBlob.Resize(row.skinBytes);
                SkinnedMeshSource out;
                EXPECT_EQ(assetstest::RoundTrip(in, out, factory), row.expected) << row.vertexBytes << " " << row.skinBytes;
            }
    }

    TEST_F(MeshTest, MissingLodCountKeepsOneLevel)
    {
        // A document with a name and nothing else: the missing key has to leave the source at one
        // level, not zero.
        const char* text = "<?xml version=\"1.0\"?><root><name>m</name></root>";
        core::MemoryStream stream;
        stream.Write(text, std::strlen(text));
        // Writing leaves the stream at its end, so it is rewound for the reader to find the text.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = assetstest::XmlFactory()(stream, core::SerializeMode::Read);
        ASSERT_TRUE(reader && reader->serializer != nullptr);
        StaticMeshSource source;
        source.Serialize(*reader->serializer);
        EXPECT_EQ(source.lodCount, 1u);
    }

    TEST_F(MeshTest, BuildReadsWholeVerticesAndCountsTriangles)
    {
        // 110 = 2 x 52 + 6, and the part of a third vertex is dropped, so both sizes give the same
        // mesh.
        for (usize bytes : {usize(104), usize(110)})
        {
            StaticMeshSource source;
            source.vertexBlob.Resize(bytes);
            StaticMesh mesh;
            assets::BuildStaticMesh(source, mesh);
            EXPECT_EQ(mesh.VertexCount(), 2u);
            EXPECT_EQ(mesh.VertexBytes(), 104u);
        }
        StaticMeshSource source;
        // With no indices the vertices themselves are the corners, taken in threes: 7 / 3 gives 2
        // triangles, and the seventh vertex is left over.
        for (u32 i = 0; i < 7; ++i)
            AddVertex(source, {static_cast<f32>(i), 0, 0});
        StaticMesh mesh;
        assets::BuildStaticMesh(source, mesh);
        EXPECT_EQ(mesh.IndexCount(), 0u);
        EXPECT_EQ(mesh.TriangleCount(), 2u);
        // Vertex 6 belongs to no triangle, yet the bounds include it.
        EXPECT_EQ(mesh.Bounds().max.x, 6.0f);

        StaticMesh empty;
        // Building from an empty source gives bounds collapsed to the origin, whereas Clear leaves
        // bounds that are not valid, as SkinnedBoundsAndToSource checks.
        assets::BuildStaticMesh(StaticMeshSource(), empty);
        EXPECT_EQ(empty.Bounds().min.x, 0.0f);
        EXPECT_EQ(empty.Bounds().max.x, 0.0f);
        EXPECT_EQ(empty.VertexData(), nullptr);
    }

    TEST_F(MeshTest, SubmeshesAndLevels)
    {
        StaticMeshSource source;
        FillQuad(source);
        source.lodCount = 2;
        // Level 1 gets the ranges (0, 3), (3, 3) and (0, 3). The lists hold (lodCount - 1) x
        // submeshes entries, here 1 x 3, ordered level by level.
        for (i32 v : {0, 3, 0})
            source.lodStart.PushBack(v);
        for (i32 v : {3, 3, 3})
            source.lodIndexCount.PushBack(v);
        source.lodCoverage.PushBack(1.0f);
        source.lodCoverage.PushBack(0.5f);
        StaticMesh mesh;
        assets::BuildStaticMesh(source, mesh);
        ASSERT_EQ(mesh.SubmeshesForLod(0).Size(), 3u);
        EXPECT_EQ(mesh.SubmeshesForLod(0)[0].material, 7);
        EXPECT_EQ(mesh.SubmeshesForLod(0)[0].primitive, 4);
        // The source has a single material, so the second submesh falls back to 0.
        EXPECT_EQ(mesh.SubmeshesForLod(0)[1].material, 0);
        EXPECT_EQ(mesh.LodCount(), 2);
        // The third submesh covers 6 indices at level 0 and 3 at level 1, which tells the two
        // levels apart.
        EXPECT_EQ(mesh.SubmeshesForLod(1)[2].count, 3);
        EXPECT_EQ(mesh.SubmeshesForLod(1)[0].material, 7);
        // Each level entry takes the material and primitive of its own submesh.
        EXPECT_EQ(mesh.SubmeshesForLod(1)[1].material, 0);
        EXPECT_EQ(mesh.SubmeshesForLod(1)[1].primitive, 0);
        EXPECT_EQ(mesh.SubmeshesForLod(1)[1].start, 3);

        // One level entry past the indices drops every level.
        source.lodIndexCount[2] = 7;
        // The last entry now covers 0 to 7 while there are only 6 indices. The build still
        // succeeds, but with level 0 alone.
        StaticMesh dropped;
        assets::BuildStaticMesh(source, dropped);
        EXPECT_EQ(dropped.LodCount(), 1);
        // Level 1 no longer exists, so the request is answered with level 0, whose third submesh
        // has 6 indices.
        EXPECT_EQ(dropped.SubmeshesForLod(1)[2].count, 6);
        // So does a coverage list of the wrong length.
        source.lodIndexCount[2] = 3;
        // The count is back at 3, so the third coverage value, one more than the two levels, is
        // the only thing wrong here.
        source.lodCoverage.PushBack(0.1f);
        StaticMesh badCoverage;
        assets::BuildStaticMesh(source, badCoverage);
        EXPECT_EQ(badCoverage.LodCount(), 1);

        // Three levels: a level past the last answers the last.
        source.lodCount = 3;
        // Three more entries make 2 x 3 = 6, and the three coverage values now match the level
        // count, so the source is valid again.
        for (i32 v : {0, 0, 0})
            source.lodStart.PushBack(v);
        for (i32 v : {1, 2, 3})
            source.lodIndexCount.PushBack(v);
        StaticMesh three;
        assets::BuildStaticMesh(source, three);
        ASSERT_EQ(three.LodCount(), 3);
        // Level 7 is clamped to level 2, whose entries begin at (2 - 1) x 3 = 3 in the lists;
        // entry 3 has count 1 and entry 4 has count 2.
        EXPECT_EQ(three.SubmeshesForLod(7)[0].count, 1);
        EXPECT_EQ(three.SubmeshesForLod(2)[1].count, 2);
    }

    TEST_F(MeshTest, MalformedSubmeshesAreDropped)
    {
        StaticMeshSource source;
        FillQuad(source);
        source.subStart.Clear();
        source.subCount.Clear();
        // Out of range: a negative start, a range past the six indices, a negative count. The last
        // start has no count, which counts as 0.
        for (i32 v : {0, -1, 4, 2, 3, 5})
            source.subStart.PushBack(v);
        for (i32 v : {3, 3, 3, -2, 3})
            source.subCount.PushBack(v);
        // The pairs are (0, 3), (-1, 3), (4, 3), (2, -2), (3, 3) and (5, 0). The third ends at 7,
        // past the 6 indices. The first and the last two remain, and they close up, so positions
        // in the mesh no longer equal positions in the source.
        StaticMesh mesh;
        assets::BuildStaticMesh(source, mesh);
        ASSERT_EQ(mesh.SubmeshesForLod(0).Size(), 3u);
        EXPECT_EQ(mesh.SubmeshesForLod(0)[0].material, 7);
        EXPECT_EQ(mesh.SubmeshesForLod(0)[1].start, 3);
        EXPECT_EQ(mesh.SubmeshesForLod(0)[2].start, 5);
        EXPECT_EQ(mesh.SubmeshesForLod(0)[2].count, 0);
    }

    TEST_F(MeshTest, IndexData)
    {
        assets::MeshIndexData indices;
        // The width is chosen before Resize, while there are no indices stored yet.
        indices.SetIs32Bit(false);
        // Resize fixes the number of indices, and appending then fills them from the front. The
        // triangle takes 0 to 2 and the 4 takes slot 3.
        indices.Resize(4);
        indices.AppendTriangle(1, 0x12345, 3);
        indices.Append(4);
        // All four slots are taken, so this value is dropped rather than growing the data.
        indices.Append(5);
        // In 16-bit form only the low 16 bits of 0x12345 are kept.
        EXPECT_EQ(indices.Get(1), 0x2345u);
        EXPECT_EQ(indices.Get(3), 4u);
        // Reading past the end answers 0. The size below is 4 indices x 2 bytes.
        EXPECT_EQ(indices.Get(4), 0u);
        EXPECT_EQ(indices.ByteSize(), 8u);
        indices.Clear();
        EXPECT_EQ(indices.Data(), nullptr);
    }

    TEST_F(MeshTest, SkinnedBoundsAndToSource)
    {
        SkinnedMeshSource source;
        FillQuad(source);
        for (u32 i = 0; i < 4; ++i)
            AddWeights(source, 5);
        source.skeletonIndex = 2;
        SkinnedMesh mesh;
        assets::BuildSkinnedMesh(source, mesh);
        // The list reaches up to the highest joint in use: joint 5 makes six entries. Joints 0 to
        // 4 move no vertex, so their boxes stay invalid and have no part in the result.
        ASSERT_EQ(mesh.BoneBounds().Size(), 6u);
        for (u32 j = 0; j < 5; ++j)
            EXPECT_FALSE(mesh.BoneBounds()[j].IsValid());
        EXPECT_TRUE(mesh.BoneBounds()[5].IsValid());

        core::Float4x4 matrices[6];
        for (core::Float4x4& m : matrices)
        {
            m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
            // Elements 12 to 14 hold the translation, so the matrices are stored column by column.
            // This one moves the quad's x range 0 to 1 over to 10 to 11.
            m.m[12] = 10.0f;
        }
        // A recognisable box, to show that a refused call leaves its output untouched.
        core::AABB out(Float3(7, 7, 7), Float3(8, 8, 8));
        // Five matrices cannot serve six joint boxes, so the call fails, although only joint 5 has
        // any vertices.
        EXPECT_FALSE(mesh.ComputeSkinnedBounds(core::Span<const core::Float4x4>(matrices, 5), out));
        EXPECT_EQ(out.min.x, 7.0f);
        EXPECT_TRUE(mesh.ComputeSkinnedBounds(core::Span<const core::Float4x4>(matrices, 6), out));
        EXPECT_EQ(out.min.x, 10.0f);
        EXPECT_EQ(out.max.x, 11.0f);
        EXPECT_EQ(out.max.y, 1.0f);

        // A joint matrix that shears, scales and moves on every axis: the box is the transformed
        // centre plus the extents through the absolute 3 x 3 part.
        core::Float4x4 sheared[6] = {};
        for (core::Float4x4& m : sheared)
        {
            m.m[0] = 1.0f; m.m[1] = 1.0f;  // column 0
            m.m[4] = -2.0f;                // column 1
            m.m[10] = 3.0f;                // column 2
            m.m[12] = 10.0f; m.m[13] = 20.0f; m.m[14] = 30.0f; m.m[15] = 1.0f;
        }
        ASSERT_TRUE(mesh.ComputeSkinnedBounds(core::Span<const core::Float4x4>(sheared, 6), out));
        // The quad has centre (0.5, 0.5, 0) and extents (0.5, 0.5, 0). In x the centre becomes 0.5
        // - 1 + 10 = 9.5 and the extent 0.5 x 1 + 0.5 x 2 = 1.5, giving 8 to 11. In y the row is x
        // + 20, giving 20 to 21. The box is flat in z, so z is just the translation 30.
        EXPECT_EQ(out.min.x, 8.0f);
        EXPECT_EQ(out.max.x, 11.0f);
        EXPECT_EQ(out.min.y, 20.0f);
        EXPECT_EQ(out.max.y, 21.0f);
        EXPECT_EQ(out.min.z, 30.0f);
        EXPECT_EQ(out.max.z, 30.0f);

        SkinnedMeshSource back;
        assets::ToSource(mesh, back);
        EXPECT_EQ(back.skinningBlob.Size(), 96u);
        EXPECT_EQ(back.skeletonIndex, 2);
        // The mesh holds a material for each submesh, so three are written back where the first
        // source had one.
        EXPECT_EQ(back.subMaterial.Size(), 3u);
        EXPECT_EQ(back.lodCount, 1u);
        EXPECT_EQ(back.indexData.Size(), 6u);

        const u64 id = mesh.Id();
        // Raised before Clear, so that the 1 found at the end shows Clear neither resets the
        // revision nor raises it.
        mesh.BumpRevision();
        mesh.Clear();
        EXPECT_EQ(mesh.SkeletonIndex(), -1);
        EXPECT_EQ(mesh.VertexCount(), 0u);
        EXPECT_EQ(mesh.SkinWeightsPointer(), nullptr);
        // A cleared mesh bounds nothing, and stays the same mesh to the caches keyed by it.
        EXPECT_FALSE(mesh.Bounds().IsValid());
        EXPECT_TRUE(mesh.BoneBounds().IsEmpty());
        EXPECT_TRUE(mesh.SubmeshesForLod(0).IsEmpty());
        EXPECT_EQ(mesh.LodCount(), 1);
        EXPECT_EQ(mesh.IndexCount(), 0u);
        EXPECT_EQ(mesh.Id(), id);
        EXPECT_EQ(mesh.Revision(), 1);
    }

    TEST_F(MeshTest, IdsIncreaseByOne)
    {
        StaticMesh a;
        SkinnedMesh b;
        // Static and skinned meshes draw from one counter, so ids are unique across both kinds.
        // The check needs the two to be constructed one right after the other.
        EXPECT_EQ(b.Id(), a.Id() + 1);
        EXPECT_EQ(a.Revision(), 0);
        a.BumpRevision();
        EXPECT_EQ(a.Revision(), 1);
    }

    // ---- normals and tangents

    StaticMesh Triangles(std::initializer_list<Float3> positions, std::initializer_list<core::Float2> uvs,
                         std::initializer_list<u32> indices)
    {
        // Puts vertices and indices straight into the mesh, without a source or a build, so the
        // normals stay at their default (0, 1, 0) until ComputeNormals is called.
        StaticMesh mesh;
        auto uv = uvs.begin();
        for (Float3 p : positions)
        {
            MeshVertex v;
            v.position = p;
            // The uv list may be shorter than the positions, even empty; the remaining vertices
            // keep the default uv.
            if (uv != uvs.end())
                v.uv = *uv++;
            mesh.m_vertices.PushBack(v);
        }
        // Has to come before the loop, since Append only fills slots that Resize has made.
        mesh.m_indices.Resize(static_cast<u32>(indices.size()));
        for (u32 i : indices)
            mesh.m_indices.Append(i);
        return mesh;
    }

    TEST(MeshNormals, AreaWeightedAndUnusedVerticesPointUp)
    {
        StaticMesh mesh = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {}, {0, 1, 2});
        // No triangle uses vertex 3. Its preset normal has to be replaced by up, not kept.
        mesh.m_vertices[3].normal = {1, 0, 0};
        mesh.ComputeNormals();
        EXPECT_EQ(mesh.m_vertices[0].normal.z, 1.0f);
        EXPECT_EQ(mesh.m_vertices[3].normal.y, 1.0f);
        EXPECT_EQ(mesh.m_vertices[3].normal.x, 0.0f);
    }

    TEST(MeshNormals, TrianglesNamingMissingVerticesAreSkipped)
    {
        // The second triangle names vertex 3 of a mesh with vertices 0 to 2. It is skipped whole,
        // and the first triangle still gives its normal and tangent.
        StaticMesh mesh = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2, 0, 1, 3});
        mesh.ComputeNormals();
        mesh.GenerateTangents();
        EXPECT_EQ(mesh.m_vertices[0].normal.z, 1.0f);
        EXPECT_EQ(mesh.m_vertices[0].tangent.x, 1.0f);

        MeshVertex vertices[3];
        const u32 indices[] = {0, 1, 99};
        assets::GenerateTangents(core::Span<MeshVertex>(vertices, 3), core::Span<const u32>(indices, 3));
        // Nothing accumulated: the perpendicular of (0, 1, 0).
        EXPECT_EQ(vertices[0].tangent.z, -1.0f);
    }

    TEST(MeshTangents, EdgeCases)
    {
        // uv corners on one line: nothing accumulates, normal (0, 0, 1) gives (-1, 0, 0).
        StaticMesh flat = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 1}, {2, 2}}, {0, 1, 2});
        // The uv edges are (1, 1) and (2, 2), so the determinant is 1 x 2 - 2 x 1 = 0. Normals go
        // first, because the tangents are built from them.
        flat.ComputeNormals();
        flat.GenerateTangents();
        EXPECT_EQ(flat.m_vertices[0].tangent.x, -1.0f);
        EXPECT_EQ(flat.m_vertices[0].tangent.y, 0.0f);
        // A normal of (0, 0.71, 0.71) is still crossed with the up axis (|y| below 0.9): (-1, 0, 0).
        StaticMesh tilted = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, -1}}, {{0, 0}, {1, 1}, {2, 2}}, {0, 1, 2});
        // The edges (1, 0, 0) and (0, 1, -1) have the cross product (0, 1, 1), which normalizes to
        // about (0, 0.71, 0.71).
        tilted.ComputeNormals();
        tilted.GenerateTangents();
        EXPECT_NEAR(tilted.m_vertices[0].normal.y, 0.70710677f, 1e-6f);
        EXPECT_NEAR(tilted.m_vertices[0].tangent.x, -1.0f, 1e-6f);
        EXPECT_NEAR(tilted.m_vertices[0].tangent.y, 0.0f, 1e-6f);
        EXPECT_NEAR(tilted.m_vertices[0].tangent.z, 0.0f, 1e-6f);

        // Tangent sum parallel to the normal (0, 1, 0): cross((0, 1, 0), (1, 0, 0)) = (0, 0, -1).
        StaticMesh parallel = Triangles({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2});
        // ComputeNormals is left out on purpose of the case: it would turn the normal to (1, 0,
        // 0), and the tangent sum (0, 1, 0) would no longer be parallel to it.
        parallel.GenerateTangents();
        EXPECT_EQ(parallel.m_vertices[0].tangent.z, -1.0f);

        // A mirrored uv island flips the bitangent sign.
        StaticMesh plain = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2});
        // Here u = 1 - x, so the determinant is -1 and the tangent becomes (-1, 0, 0), while the
        // bitangent stays (0, 1, 0). Normal (0, 0, 1) cross tangent is (0, -1, 0), which points
        // against the bitangent, hence the sign -1.
        StaticMesh mirrored = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 0}, {0, 0}, {1, 1}}, {0, 1, 2});
        for (StaticMesh* mesh : {&plain, &mirrored})
        {
            mesh->ComputeNormals();
            mesh->GenerateTangents();
        }
        EXPECT_EQ(plain.m_vertices[1].bitangentSign, 1.0f);
        EXPECT_EQ(plain.m_vertices[1].tangent.x, 1.0f);
        EXPECT_EQ(mirrored.m_vertices[1].bitangentSign, -1.0f);
        EXPECT_EQ(mirrored.m_vertices[1].tangent.x, -1.0f);
    }

    // The smooth normals and tangents written step by step as the documented sums, one Float3
    // operation at a time, over every triangle (with a corner past the vertex count skipped).
    void ReferenceNormalsAndTangents(std::vector<MeshVertex>& vs, const std::vector<u32>& corners)
    {
        // The sums build on default Float3 values, which have to be zero. The same goes for the
        // tangent and bitangent of a triangle without usable uvs.
        std::vector<Float3> normals(vs.size()), tangents(vs.size()), bitangents(vs.size());
        // Crosses with the up axis unless the normal is nearly along it, where that product would
        // shrink towards zero; then the x axis is used. For (0, 1, 0) this gives (0, 0, -1).
        auto perpendicular = [](Float3 n) {
            Float3 v = std::fabs(n.y) < 0.9f ? Float3::Cross(n, {0, 1, 0}) : Float3::Cross(n, {1, 0, 0});
            return Float3::LengthSquared(v) <= 1e-4f ? Float3(1, 0, 0) : Float3::Normalized(v);
        };
        // One or two corners left over at the end form no triangle and are ignored.
        for (usize t = 0; t + 2 < corners.size(); t += 3)
        {
            u32 c[3] = {corners[t], corners[t + 1], corners[t + 2]};
            if (c[0] >= vs.size() || c[1] >= vs.size() || c[2] >= vs.size())
                continue;
            const MeshVertex &v0 = vs[c[0]], &v1 = vs[c[1]], &v2 = vs[c[2]];
            Float3 e1 = Float3::Sub(v1.position, v0.position), e2 = Float3::Sub(v2.position, v0.position);
            // Left unnormalized: its length is twice the triangle's area, so larger triangles
            // weigh more in the vertex normal.
            Float3 face = Float3::Cross(e1, e2);
            f32 du1 = v1.uv.x - v0.uv.x, dv1 = v1.uv.y - v0.uv.y, du2 = v2.uv.x - v0.uv.x, dv2 = v2.uv.y - v0.uv.y;
            f32 det = du1 * dv2 - du2 * dv1;
            Float3 tangent, bitangent;
            // A determinant near zero means the uvs span no area, and dividing by it would blow
            // up. Such a triangle still adds to the normals.
            if (std::fabs(det) > 1e-4f)
            {
                f32 r = 1.0f / det;
                // The scale by r comes last. Regrouping these operations could change the
                // rounding, and the comparison is on exact bits.
                tangent = Float3::Mul(Float3::Sub(Float3::Mul(e1, dv2), Float3::Mul(e2, dv1)), r);
                bitangent = Float3::Mul(Float3::Sub(Float3::Mul(e2, du1), Float3::Mul(e1, du2)), r);
            }
            for (u32 k : c)
            {
                normals[k] = Float3::Add(normals[k], face);
                tangents[k] = Float3::Add(tangents[k], tangent);
                bitangents[k] = Float3::Add(bitangents[k], bitangent);
            }
        }
        for (usize i = 0; i < vs.size(); ++i)
        {
            Float3 n = Float3::LengthSquared(normals[i]) > 1e-4f ? Float3::Normalized(normals[i]) : Float3(0, 1, 0);
            Float3 tangent = perpendicular(n);
            // Removes the part of the tangent sum that lies along the normal, leaving a vector at
            // right angles to it.
            Float3 orthogonal = Float3::Sub(tangents[i], Float3::Mul(n, Float3::Dot(n, tangents[i])));
            // Both lengths matter: the sum can be long and still run along the normal, which
            // leaves almost nothing to normalize. In either case the perpendicular stays.
            if (Float3::LengthSquared(tangents[i]) > 1e-4f && Float3::LengthSquared(orthogonal) > 1e-4f)
                tangent = Float3::Normalized(orthogonal);
            vs[i].normal = n;
            vs[i].tangent = tangent;
            // Tells whether normal cross tangent points with or against the summed bitangent. A
            // dot product of exactly 0, as with no usable uvs, gives +1.
            vs[i].bitangentSign = Float3::Dot(Float3::Cross(n, tangent), bitangents[i]) < 0.0f ? -1.0f : 1.0f;
        }
    }

    TEST(MeshNormalsAndTangents, EqualTheDocumentedSumsBitForBit)
    {
        // Random positions and uvs (some uvs shared, so some triangles have none usable), corners
        // partly past the vertex count, over 32-bit, 16-bit and absent index data and the span form.
        u32 state = 12345;
        // The fixed start value makes every run produce the same numbers, so a failure can be
        // repeated. The u32 arithmetic wraps on overflow, which is well defined.
        auto next = [&state] { return state = state * 1664525u + 1013904223u; };
        // The shift leaves 24 bits, so the signed value is not negative and the remainder lies in
        // 0 to 4000. That maps to -2.0 to 2.0 in steps of 0.001; a remainder of 500 gives -1.5.
        auto coordinate = [&] { return static_cast<f32>(static_cast<i32>(next() >> 8) % 4001 - 2000) / 1000.0f; };
        // Form 0 uses 32-bit indices, 1 uses 16-bit, 2 has none, and 3 is 32-bit with tangents
        // made through the span function.
        for (int form = 0; form < 4; ++form)
        {
            std::vector<MeshVertex> expected(300);
            // Without index data the corners are the vertices in order.
            std::vector<u32> corners(form == 2 ? 300 : 3 * 500 + 2);
            for (MeshVertex& v : expected)
            {
                v.position = {coordinate(), coordinate(), coordinate()};
                // About a quarter of the vertices share one uv; a triangle with two of them has a
                // zero determinant.
                v.uv = next() % 4 == 0 ? core::Float2{0.5f, 0.5f} : core::Float2{coordinate(), coordinate()};
            }
            // Values run to 309 with 300 vertices, so some triangles name a missing vertex. The 3
            // x 500 + 2 corners also leave two over at the end.
            for (u32& c : corners)
                c = form == 2 ? static_cast<u32>(&c - corners.data()) : next() % 310;
            StaticMesh mesh;
            for (const MeshVertex& v : expected)
                mesh.m_vertices.PushBack(v);
            mesh.m_indices.SetIs32Bit(form != 1);
            if (form != 2)
            {
                mesh.m_indices.Resize(static_cast<u32>(corners.size()));
                for (u32 c : corners)
                    mesh.m_indices.Append(c);
            }
            // Must run before the tangents, which are made perpendicular to these normals.
            mesh.ComputeNormals();
            if (form == 3)
                assets::GenerateTangents(mesh.m_vertices.AsSpan(), core::Span<const u32>(corners.data(), corners.size()));
            else
                mesh.GenerateTangents();
            ReferenceNormalsAndTangents(expected, corners);
            // Compares the whole records, so positions, uvs and colours must be unchanged too. The
            // fields add up to 52 bytes with no padding between them, so no undefined bytes are
            // compared.
            ASSERT_EQ(std::memcmp(mesh.m_vertices.Data(), expected.data(), expected.size() * sizeof(MeshVertex)), 0)
                << "form " << form;
        }
    }

    TEST(MeshColors, PackColor)
    {
        // Red is the lowest byte and alpha the highest. 1.5 is clamped to 255, -1 to 0, and 0.5 x
        // 255 = 127.5 is cut to 127, or 0x7F.
        EXPECT_EQ(assets::PackColor({1.5f, 0.5f, -1.0f, 1.0f}), 0xFF007FFFu);
        // A channel that is not a number packs as 0, so only green's 0xFF is set.
        EXPECT_EQ(assets::PackColor({__builtin_nanf(""), 1.0f, 0.0f, 0.0f}), 0x0000FF00u);
    }

    // ---- factories

    TEST_F(MeshTest, FactoriesLoadSynchronouslyAndAsynchronously)
    {
        for (u32 workers : {0u, 4u})
        {
            assetstest::AssetFolderFixture folder;
            StaticMeshSource staticSource;
            FillQuad(staticSource);
            SkinnedMeshSource skinnedSource;
            FillQuad(skinnedSource);
            for (u32 i = 0; i < 4; ++i)
                AddWeights(skinnedSource, 1);
            core::AssetEntry* staticEntry = folder.Add("static", staticSource);
            core::AssetEntry* skinnedEntry = folder.Add("skinned", skinnedSource);
            ASSERT_NE(staticEntry, nullptr);
            ASSERT_NE(skinnedEntry, nullptr);

            assets::StaticMeshFactory staticFactory(core::DefaultAllocator());
            assets::SkinnedMeshFactory skinnedFactory(core::DefaultAllocator());
            core::TaskPool pool(core::DefaultAllocator(), workers);
            // With 0 workers the manager gets no pool, which covers loading without worker
            // threads. It keeps plain pointers to the pool and the factories, so they are declared
            // before it and outlive it.
            resource::ResourceManager manager(core::DefaultAllocator(), &folder.Catalog(), workers != 0 ? &pool : nullptr);
            manager.AddFactory(&staticFactory);
            manager.AddFactory(&skinnedFactory);

            core::Ref<resource::ResourceHandle> first = manager.LoadAsync(*core::TypeInfoOf<StaticMesh>(), staticEntry->Guid());
            core::Ref<resource::ResourceHandle> second = manager.LoadAsync(*core::TypeInfoOf<SkinnedMesh>(), skinnedEntry->Guid());
            // Waits for both requests; before this the handles may not have an instance yet.
            manager.FlushAll();
            auto* loaded = core::Cast<StaticMesh>(first->Instance());
            ASSERT_NE(loaded, nullptr) << workers;
            EXPECT_EQ(loaded->VertexCount(), 4u);
            EXPECT_EQ(loaded->SubmeshesForLod(0).Size(), 3u);
            auto* skinned = core::Cast<SkinnedMesh>(second->Instance());
            ASSERT_NE(skinned, nullptr);
            // Joint 1 is the highest in use, so the boxes of joints 0 and 1 are kept.
            EXPECT_EQ(skinned->BoneBounds().Size(), 2u);

            // A skinned source asked for as a static mesh is a SkinnedMesh; a static one is no skinned mesh.
            EXPECT_TRUE(core::IsA<SkinnedMesh>(assets::LoadMesh(core::DefaultAllocator(), *skinnedEntry).Get()));
            EXPECT_EQ(assets::LoadSkinnedMesh(core::DefaultAllocator(), *staticEntry).Get(), nullptr);
        }
    }
} // namespace
