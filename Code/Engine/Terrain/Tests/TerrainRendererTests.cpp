// The terrain renderer on the recording device: its static resources and grid, the byte layouts of
// its records, chunk selection and levels of detail, the rings, and the pipeline and bind-group
// caches.
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Frame/RenderView.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Shaders/ShaderPack.h"
#include "Terrain/TerrainRenderer.h"
#include "TerrainGpuTestSupport.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace terrain;
using namespace terraintest;

namespace
{
    // Reads one float of a record at a byte offset. The copy avoids casting a byte pointer to a
    // float pointer, which alignment and aliasing rules do not allow in general. The caller keeps
    // offset + 4 within the record.
    f32 FloatAt(const u8* bytes, u32 offset)
    {
        f32 v = 0;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    }
    // The integer counterpart, for flags, ids and zero checks. A flag of 1 stored as an integer
    // would read as a tiny denormal through FloatAt, so each field must be read with the type it
    // was written with.
    u32 U32At(const u8* bytes, u32 offset)
    {
        u32 v = 0;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    }

    // Level n has q = 64 >> n quads a side, hence 6 q² surface indices, and 12 for each of the 4 q
    // border edges. Level 0 gives 24576 + 12 x 256 = 27648, level 3 gives 384 + 384 = 768, and
    // level 6 gives 6 + 48 = 54.
    TEST(TerrainGrid, IndexCountsFirstIndicesAndSkirtsPerLevel)
    {
        const u32 withSkirts[7] = {27648, 7680, 2304, 768, 288, 120, 54};
        const u32 without[7] = {24576, 6144, 1536, 384, 96, 24, 6};
        core::Array<u32> indices;
        for (u32 lod = 0; lod < 7; ++lod)
        {
            BuildGridIndices(lod, indices);
            EXPECT_EQ(indices.Size(), withSkirts[lod]) << lod;
            EXPECT_EQ(GridInteriorIndexCount(lod), without[lod]) << lod;
            u32 largest = 0;
            for (u32 i : indices)
                largest = i > largest ? i : largest;
            // The levels share one vertex buffer and only skip vertices. It holds 65 x 65 = 4225
            // surface vertices and as many skirt twins, 8450 in all. The far corner 4224 is used
            // at each level, and its twin 4224 + 4225 = 8449 is the highest index.
            EXPECT_EQ(largest, 8449u) << lod;
        }
        // One past the last level. The array still holds the indices of level 6 at this point, so
        // the builder has to clear it and not merely add nothing.
        BuildGridIndices(7, indices);
        EXPECT_TRUE(indices.IsEmpty());
        EXPECT_EQ(GridQuadsPerSide(7), 0u);

        BuildGridIndices(0, indices);
        // Vertices are numbered z * 65 + x, so the first quad has the corners 0 and 1 in the row z
        // = 0, and 65 and 66 in the next.
        const u32 first[6] = {0, 65, 66, 0, 66, 1};
        // A vertex's twin is its own index plus 4225. The edge from 0 to 1 gives two triangles in
        // one winding and the same two in the other, so back-face culling leaves the skirt visible
        // from both sides.
        const u32 skirt[12] = {0, 4225, 4226, 0, 4226, 1, 0, 4226, 4225, 0, 1, 4226};
        for (u32 i = 0; i < 6; ++i)
            EXPECT_EQ(indices[i], first[i]);
        // The skirts start right behind the surface indices, here at 24576. This order lets a draw
        // leave the skirts out just by using a smaller index count.
        for (u32 i = 0; i < 12; ++i)
            EXPECT_EQ(indices[24576 + i], skirt[i]);
        // LOD 6 whole: the quad, then the skirts along z = 0, z = 64, x = 0 and x = 64 to their twins.
        BuildGridIndices(6, indices);
        // At level 6 the step is 64, so the only quad joins the field's corners 0, 64, 4160 = 64 x
        // 65 and 4224. After its 6 indices come 12 for each side.
        const u32 lod6[54] = {0, 4160, 4224, 0, 4224, 64,
                              0, 4225, 4289, 0, 4289, 64, 0, 4289, 4225, 0, 64, 4289,
                              4160, 8385, 8449, 4160, 8449, 4224, 4160, 8449, 8385, 4160, 4224, 8449,
                              0, 4225, 8385, 0, 8385, 4160, 0, 8385, 4225, 0, 4160, 8385,
                              64, 4289, 8449, 64, 8449, 4224, 64, 8449, 4289, 64, 4224, 8449};
        ASSERT_EQ(indices.Size(), 54u);
        for (u32 i = 0; i < 54; ++i)
            EXPECT_EQ(indices[i], lod6[i]) << i;

        core::Array<GridVertex> vertices;
        BuildGridVertices(vertices);
        ASSERT_EQ(vertices.Size(), 8450u);
        // Vertex 66 is at x = 1, z = 1, and u runs from 0 to 1 over the 64 quads.
        EXPECT_EQ(vertices[66].u, 1.0f / 64.0f);
        // Index 4225 is the first twin, that of vertex 0. The skirt value marks it as one to be
        // lowered.
        EXPECT_EQ(vertices[4225].skirt, 1.0f);
    }

    // --- records ---

    TerrainRenderItem FlatItem(const VegetationChunk* chunk)
    {
        TerrainRenderItem item;
        item.world = core::Float4x4::Identity();
        // Element 12 is the x translation, as vectors are rows. It lands at byte 12 x 4 = 48 of
        // the records that begin with the world matrix.
        item.world.m[12] = 5.0f;
        item.minY = -2.0f;
        item.maxY = 8.0f;
        item.heightfieldSize = 65;
        // Generation 4 in the high half and index 0 in the low half. The pick record below is
        // checked against these two.
        item.entity = (u64(4) << 32) | 0u;
        // The item only borrows the chunk, so the caller's chunk must live as long as the item is
        // used.
        item.chunks = chunk;
        return item;
    }

    TEST(TerrainRecords, ViewDepthPickAndChunkBytes)
    {
        // Values differ from field to field where possible, so that a field written to a wrong
        // offset shows. The box is flat in y, which serves the last float of the chunk record
        // further down.
        VegetationChunk chunk;
        chunk.x0 = 64;
        chunk.z0 = 128;
        chunk.bounds = core::AABB({1, 3, 2}, {9, 3, 12});
        TerrainRenderItem item = FlatItem(&chunk);
        render::SceneDrawContext context;
        context.viewProjection.m[0] = 2.0f;
        context.ambientColor = core::Float3(0.1f, 0.2f, 0.3f);

        // Filled with a pattern that is not zero, so that a zero found later was written by the
        // function and is not simply an untouched byte.
        std::vector<u8> view(kTerrainViewBytes, 0xCD);
        WriteTerrainViewConstants(item, context, core::Float3(0, 1, 0), 3.0f, false, view.data());
        EXPECT_EQ(FloatAt(view.data(), 48), 5.0f);
        // The view-projection matrix follows the 64 bytes of the world matrix.
        EXPECT_EQ(FloatAt(view.data(), 64), 2.0f);
        // Bytes 256 to 511 are four matrices of 64 bytes, one per shadow cascade. They must be
        // cleared when the view has no shadows.
        for (u32 o = 256; o < 512; o += 4)
            ASSERT_EQ(U32At(view.data(), o), 0u) << o; // no shadows: no cascades
        // The sun's direction starts at 512, so its y is at 516. In the same way the ambient
        // colour's green is at 548, and the sun's intensity is at 556.
        EXPECT_EQ(FloatAt(view.data(), 516), 1.0f);
        EXPECT_EQ(FloatAt(view.data(), 548), 0.2f);
        EXPECT_EQ(FloatAt(view.data(), 556), 3.0f);
        EXPECT_EQ(FloatAt(view.data(), 592), 0.0f);
        // The value is -1 without shadows and 1 with them, as the shadowed record further down
        // shows. Byte 656 goes from 0 to 1 in the same two records.
        EXPECT_EQ(FloatAt(view.data(), 612), -1.0f);
        EXPECT_EQ(FloatAt(view.data(), 616), 0.25f);
        EXPECT_EQ(FloatAt(view.data(), 624), 0.0f);
        EXPECT_EQ(U32At(view.data(), 628), 0u);
        EXPECT_EQ(FloatAt(view.data(), 632), 1.0f);
        EXPECT_EQ(FloatAt(view.data(), 656), 0.0f);
        // Without TAA no jitter step: the velocity is the plain difference of the two projections.
        EXPECT_EQ(FloatAt(view.data(), 644), 0.0f);
        EXPECT_EQ(FloatAt(view.data(), 648), 0.0f);
        EXPECT_EQ(U32At(view.data(), 652), 0u);
        {
            // The item's own shading values, not the defaults that match them above.
            TerrainRenderItem shaded = FlatItem(&chunk);
            shaded.baseTileScale = 2.5f;
            shaded.heightBlendContrast = 0.75f;
            shaded.paletteLayerCount = 3;
            std::vector<u8> own(kTerrainViewBytes, 0xCD);
            WriteTerrainViewConstants(shaded, context, core::Float3(0, 1, 0), 3.0f, false, own.data());
            EXPECT_EQ(FloatAt(own.data(), 616), 0.75f);
            EXPECT_EQ(FloatAt(own.data(), 624), 3.0f);
            EXPECT_EQ(FloatAt(own.data(), 632), 2.5f);
        }

        // The record holds the current jitter minus the previous one: 0.25 - 0.125 = 0.125 and
        // -0.5 - 0.25 = -0.75. The same vector is written over, so these fields go from zero to
        // their new values.
        context.jitter = core::Float2(0.25f, -0.5f);
        context.previousJitter = core::Float2(0.125f, 0.25f);
        WriteTerrainViewConstants(item, context, core::Float3(0, 1, 0), 3.0f, false, view.data());
        EXPECT_EQ(FloatAt(view.data(), 644), 0.125f);
        EXPECT_EQ(FloatAt(view.data(), 648), -0.75f);
        EXPECT_EQ(U32At(view.data(), 652), 0u);

        context.cascades.valid = true;
        // Marks the second cascade and not the first, so that the matrices' spacing is tested. Its
        // element 5 is at 256 + 64 + 5 x 4 = byte 340.
        context.cascades.viewProjection[1].m[5] = 7.0f;
        context.firstCascadeLayer = 4;
        WriteTerrainViewConstants(item, context, core::Float3(0, 1, 0), 1.0f, true, view.data());
        EXPECT_EQ(FloatAt(view.data(), 256 + 64 + 20), 7.0f);
        // The first cascade layer, given as 4 above, is stored as a float.
        EXPECT_EQ(FloatAt(view.data(), 592), 4.0f);
        EXPECT_EQ(FloatAt(view.data(), 596), 4.0f);
        EXPECT_EQ(FloatAt(view.data(), 600), 0.02f);
        EXPECT_EQ(FloatAt(view.data(), 604), 0.0009f);
        EXPECT_EQ(FloatAt(view.data(), 608), 40.0f);
        EXPECT_EQ(FloatAt(view.data(), 612), 1.0f);
        EXPECT_EQ(FloatAt(view.data(), 656), 1.0f);

        // Written over the full colour record on purpose. The depth passes need only the two
        // matrices, and the rest must be cleared instead of keeping what the earlier record left
        // there.
        WriteTerrainDepthConstants(item, context, view.data());
        EXPECT_EQ(FloatAt(view.data(), 48), 5.0f);
        for (u32 o = 128; o < kTerrainViewBytes; o += 4)
            ASSERT_EQ(U32At(view.data(), o), 0u) << o;

        std::vector<u8> pick(kTerrainPickBytes, 0xCD);
        WriteTerrainPickConstants(item, context, pick.data());
        // The index is stored plus one, so the entity with index 0 does not look like an empty
        // pixel.
        EXPECT_EQ(U32At(pick.data(), 128), 1u); // entity index 0 + 1
        EXPECT_EQ(U32At(pick.data(), 132), 4u);
        // The word after the generation must be written as zero. It would still hold the fill
        // pattern otherwise.
        EXPECT_EQ(U32At(pick.data(), 136), 0u);

        std::vector<u8> bytes(kTerrainChunkBytes, 0xCD);
        WriteTerrainChunkConstants(item, chunk, bytes.data());
        // In order: the box's least x and z (1, 2), its size 9 - 1 = 8 by 12 - 2 = 10, the chunk's
        // first sample (64, 128), two sizes of 64, the item's height range -2 to 8, the
        // heightfield's 65 samples twice, and a last float that depends on the box's height.
        const f32 expected[13] = {1, 2, 8, 10, 64, 128, 64, 64, -2, 8, 65, 65, 1.0f};
        for (u32 i = 0; i < 13; ++i)
            EXPECT_EQ(FloatAt(bytes.data(), 4 * i), expected[i]) << i;
        EXPECT_EQ(U32At(bytes.data(), 52), 0u);
        // The box is now 9 - 3 = 6 high and the last float becomes 3, half of that. With the flat
        // box it was 1 and not 0, so there is a least value.
        chunk.bounds.max.y = 9.0f;
        WriteTerrainChunkConstants(item, chunk, bytes.data());
        EXPECT_EQ(FloatAt(bytes.data(), 48), 3.0f);
    }

    // The view record's material flags tell the shader which inputs are real; the views are only
    // tested for presence here, so any non-null address stands in for one.
    TEST(TerrainRecords, MaterialFlagsFollowTheItemsViews)
    {
        // Static only to have an address that is surely not null. The pointer made from it is
        // compared with null and must not be dereferenced, since no view lives there.
        static u64 stand;
        rhi::TextureView* some = reinterpret_cast<rhi::TextureView*>(&stand);
        VegetationChunk chunk;
        // One row: which views the item has and its layer count, then the four flags the record
        // must hold.
        struct Case
        {
            const char* name;
            bool splat, paletteAlbedo, paletteHeight, paletteMask, baseAlbedo;
            u32 layers;
            u32 heightFlag, splatFlag, albedoFlag, maskFlag;
        };
        // Mostly one input per row, so that a flag tied to the wrong view shows. The two splat
        // rows differ only in the layer count: with no layers the splat flag stays 0 although both
        // views are there.
        const Case cases[] = {
            {"nothing", false, false, false, false, false, 0, 0, 0, 0, 0},
            {"splat and palette", true, true, false, false, false, 2, 0, 1, 0, 0},
            {"splat without layers", true, true, false, false, false, 0, 0, 0, 0, 0},
            {"palette height", false, false, true, false, false, 0, 1, 0, 0, 0},
            {"palette mask", false, false, false, true, false, 0, 0, 0, 0, 1},
            {"base albedo", false, false, false, false, true, 0, 0, 0, 1, 0},
        };
        for (const Case& c : cases)
        {
            TerrainRenderItem item = FlatItem(&chunk);
            // The two splat views go together, as the weights mean nothing without the indices
            // that say which layers they belong to.
            item.splatWeightsView = item.splatIndicesView = c.splat ? some : nullptr;
            item.palette.albedo = c.paletteAlbedo ? some : nullptr;
            item.palette.height = c.paletteHeight ? some : nullptr;
            item.palette.mask = c.paletteMask ? some : nullptr;
            item.baseAlbedoView = c.baseAlbedo ? some : nullptr;
            item.paletteLayerCount = c.layers;
            render::SceneDrawContext context;
            std::vector<u8> view(kTerrainViewBytes, 0xCD);
            WriteTerrainViewConstants(item, context, core::Float3(0, 1, 0), 1.0f, false, view.data());
            EXPECT_EQ(U32At(view.data(), 620), c.heightFlag) << c.name;
            // The layer count is stored as a float, unlike the flags around it, which are
            // integers.
            EXPECT_EQ(FloatAt(view.data(), 624), static_cast<f32>(c.layers)) << c.name;
            EXPECT_EQ(U32At(view.data(), 628), c.splatFlag) << c.name;
            EXPECT_EQ(U32At(view.data(), 636), c.albedoFlag) << c.name;
            EXPECT_EQ(U32At(view.data(), 640), c.maskFlag) << c.name;
        }
    }

    TEST(TerrainRecords, TheSunIsTheFirstDirectionalLightNegated)
    {
        f32 intensity = 0;
        // With no lights at all a default direction is returned. Its y is 0.82 divided by the
        // vector's length, the root of 0.9974, so the default is normalised too.
        core::Float3 fallback = TerrainSunDirection({}, &intensity);
        EXPECT_NEAR(fallback.y, 0.82f / std::sqrt(0.9974f), 1e-6f);
        render::LightRecord lights[3];
        // A light of type 1 is not directional and must be passed over. The other two keep the
        // default type, which counts as directional.
        lights[0].type = 1.0f;
        lights[1].direction = core::Float3(0, -2, 0);
        lights[1].intensity = 3.0f;
        lights[2].direction = core::Float3(4, 0, 0); // a later directional light is not considered
        lights[2].intensity = 9.0f;
        core::Float3 sun = TerrainSunDirection(core::Span<const render::LightRecord>(lights, 3), &intensity);
        // The light points down with length 2. Negated and normalised it becomes (0, 1, 0), the
        // direction towards the sun.
        EXPECT_EQ(sun.x, 0.0f);
        EXPECT_EQ(sun.y, 1.0f);
        EXPECT_EQ(intensity, 3.0f);
        // The first directional light without a direction keeps the default and still ends the walk.
        lights[1].direction = core::Float3(0, 0, 0);
        sun = TerrainSunDirection(core::Span<const render::LightRecord>(lights, 3), &intensity);
        EXPECT_EQ(sun.y, fallback.y);
        // The intensity still comes from light 1. A 9 here would mean that the walk had gone on to
        // the later light.
        EXPECT_EQ(intensity, 3.0f);
    }

    // --- the renderer ---

    class TerrainRendererTest : public GpuFixture
    {
    protected:
        void SetUp() override
        {
            // The base fixture provides the device and the shader system. The three stub programs
            // have to be added before the renderer asks for their modules.
            GpuFixture::SetUp();
            AddProgram("terrain");
            AddProgram("terrain_depth");
            AddProgram("terrain_pick");
            renderer = std::make_unique<TerrainRenderer>(device, shaders.get(), 2);
            // An assertion, because each test draws with these resources and could not go on
            // without them.
            ASSERT_EQ(renderer->CreateStaticResources(), core::ErrorCode::Ok);
            // Set after the static resources exist. From here on, objects that the renderer
            // replaces wait in the fixture's queue, which is what lets the tests count them.
            renderer->SetDestroyQueue(&queue);
            field = FlatField(129);
            // 129 samples give 2 x 2 chunks, and the tree is built over the same two chunks a
            // side. Chunks and tree are shared by the items that Item makes.
            BuildVegetationChunks(*field, chunks);
            tree.Build(chunks.AsSpan(), 2);
            heightView = renderer->DefaultView(TerrainRenderer::kWhite); // any view stands in for the height texture
        }
        void TearDown() override
        {
            // The renderer goes before the base teardown flushes the queue and takes the device
            // down, because its own objects need both.
            renderer.reset();
            GpuFixture::TearDown();
        }
        // Makes a complete item that the renderer will accept. It stays owned by the list, and
        // since each one has its own allocation, earlier pointers remain valid as the list grows.
        // Chunks and nodes are borrowed from the fixture, so a test that edits a chunk changes it
        // for these items as well.
        TerrainRenderItem* Item()
        {
            items.push_back(std::make_unique<TerrainRenderItem>());
            TerrainRenderItem* item = items.back().get();
            // Draw skips items that carry another renderer's id.
            item->rendererId = renderer->Id();
            item->chunks = chunks.Data();
            item->chunkCount = static_cast<u32>(chunks.Size());
            item->nodes = tree.Nodes().Data();
            item->nodeCount = static_cast<u32>(tree.Nodes().Size());
            item->heightView = heightView;
            for (u32 i = 0; i < kTerrainLodThresholds; ++i)
                item->lodThresholds[i] = kTerrainLodThresholdValues[i];
            // As in a real extraction, the array has one place more than the thresholds in use.
            item->lodThresholdCount = 7;
            return item;
        }
        // A context looking down -z at the terrain from above, with or without a render view.
        render::SceneDrawContext Context(bool withView, bool orthographic = false)
        {
            render::ViewConstants constants;
            // The target is 0.1 away from straight below. A view exactly along the up vector would
            // leave LookAt without a sideways axis.
            constants.view = core::Float4x4::LookAt({64, 200, 64}, {64, 0, 63.9f}, {0, 1, 0});
            constants.projection = orthographic ? core::Float4x4::Orthographic(400, 400, 0.1f, 1000.0f)
                                                : core::Float4x4::Perspective(1.2f, 1.0f, 0.1f, 1000.0f);
            // The context only points to this member, so a later call changes the view behind an
            // earlier context. The view is set up even when the context does not get it, and a
            // test may read the projection from it.
            renderView.Setup(nullptr, constants, render::RenderViewDesc(), 0, 0, 64, 64);
            render::SceneDrawContext context;
            // A null view is what makes the renderer give up on choosing levels of detail. Several
            // tests use it to get a known level.
            context.view = withView ? &renderView : nullptr;
            context.viewMatrix = constants.view;
            context.viewProjection = constants.ViewProjection();
            context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
            return context;
        }
        std::vector<TerrainRenderItem*> Draw(const render::SceneDrawContext& context, core::Array<render::DrawPacket>& out,
                                             std::vector<TerrainRenderItem*> list)
        {
            // An array of derived pointers cannot be passed as an array of base pointers, so each
            // one is converted into a second vector. It has to live until Draw returns, since the
            // span only refers to it.
            std::vector<render::RenderItem*> raw(list.begin(), list.end());
            renderer->Draw(context, core::Span<render::RenderItem* const>(raw.data(), raw.size()), out);
            return list;
        }
        std::unique_ptr<TerrainRenderer> renderer;
        core::Ref<Heightfield> field;
        core::Array<VegetationChunk> chunks;
        TerrainChunkTree tree;
        rhi::TextureView* heightView = nullptr;
        render::RenderView renderView;
        std::vector<std::unique_ptr<TerrainRenderItem>> items;
    };

    TEST_F(TerrainRendererTest, StaticResourcesUploadTheDefaultTexels)
    {
        // Created in SetUp: 11 one-texel writes, in table order.
        ASSERT_EQ(recorder.textureWrites.size(), 11u);
        // The writes are in the order of the default texture table, so the number here is the same
        // as the index used with DefaultView: 0 is white, 1 the zero weights, 4 the flat normal, 6
        // the default ORM and 9 the middle height.
        EXPECT_EQ(recorder.textureWrites[0], (std::vector<u8>{255, 255, 255, 255}));
        EXPECT_EQ(recorder.textureWrites[1], (std::vector<u8>{0, 0, 0, 0}));
        // A normal pointing straight out: 128 stands for about 0 in x and y, and 255 for 1 in z.
        EXPECT_EQ(recorder.textureWrites[4], (std::vector<u8>{128, 128, 255, 255}));
        EXPECT_EQ(recorder.textureWrites[6], (std::vector<u8>{255, 255, 0, 255}));
        EXPECT_EQ(recorder.textureWrites[9], (std::vector<u8>{128, 128, 128, 255}));
        for (u32 lod = 0; lod < kTerrainLods; ++lod)
            EXPECT_NE(renderer->LodIndices(lod).indices, nullptr);
        // At level 6 one quad gives 6 indices, and the four skirts add 4 x 12 = 48.
        EXPECT_EQ(renderer->LodIndices(6).countWithSkirts, 54u);
        EXPECT_EQ(renderer->LodIndices(6).countWithoutSkirts, 6u);
        const f32* one = static_cast<const f32*>(renderer->DummyTileScales()->Map());
        // A scale of 1 leaves the tiling unchanged for a terrain that has no palette.
        EXPECT_EQ(*one, 1.0f);
    }

    // What the shaders sample when a terrain lacks a texture, and how: a wrong default or sampler
    // shows as inverted shadows, clamped tiling or a transparent terrain.
    TEST_F(TerrainRendererTest, TheDefaultTexturesAndSamplersAreThoseTheShadersExpect)
    {
        using F = rhi::TextureFormat;
        using D = rhi::TextureViewDimension;
        // One default texture: its index, its debug label, its format and whether shaders see it
        // as a plain texture or as an array.
        struct Row
        {
            u32 index;
            const char* label;
            F format;
            D dimension;
        };
        const Row rows[] = {
            {TerrainRenderer::kWhite, "terrain.white", F::RGBA8Unorm, D::View2D},
            {TerrainRenderer::kZeroWeights, "terrain.zeroWeights", F::RGBA8Unorm, D::View2D},
            {TerrainRenderer::kZeroIndices, "terrain.zeroIndices", F::RGBA8Uint, D::View2D},
            {TerrainRenderer::kWhiteArray, "terrain.whiteArray", F::RGBA8Unorm, D::View2DArray},
            {TerrainRenderer::kFlatNormal, "terrain.flatNormal", F::RGBA8Unorm, D::View2D},
            {TerrainRenderer::kFlatNormalArray, "terrain.flatNormalArray", F::RGBA8Unorm, D::View2DArray},
            {TerrainRenderer::kDefaultOrm, "terrain.defaultOrm", F::RGBA8Unorm, D::View2D},
            {TerrainRenderer::kDefaultOrmArray, "terrain.defaultOrmArray", F::RGBA8Unorm, D::View2DArray},
            {TerrainRenderer::kMidHeight, "terrain.midHeight", F::RGBA8Unorm, D::View2D},
            {TerrainRenderer::kMidHeightArray, "terrain.midHeightArray", F::RGBA8Unorm, D::View2DArray},
            {TerrainRenderer::kOpaqueMaskArray, "terrain.opaqueMaskArray", F::RGBA8Unorm, D::View2DArray},
        };
        // Both the view and the texture behind it are checked. A view of the wrong dimension would
        // not fit the slot in the shader's layout even with the right texel in it.
        for (const Row& row : rows)
        {
            rhi::TextureView* view = renderer->DefaultView(row.index);
            ASSERT_NE(view, nullptr) << row.label;
            EXPECT_EQ(view->desc.format, row.format) << row.label;
            EXPECT_EQ(view->desc.dimension, row.dimension) << row.label;
            ASSERT_NE(view->texture, nullptr) << row.label;
            EXPECT_EQ(view->texture->desc.format, row.format) << row.label;
            // The label is compared by pointer and length, without relying on a terminating zero.
            EXPECT_EQ(std::string(view->texture->desc.label.Data(), view->texture->desc.label.Size()), row.label);
        }
        ASSERT_EQ(recorder.textureWrites.size(), 11u);
        EXPECT_EQ(recorder.textureWrites[2], (std::vector<u8>{0, 0, 0, 0}));           // zero indices
        EXPECT_EQ(recorder.textureWrites[10], (std::vector<u8>{255, 255, 255, 255}));  // opaque mask
        EXPECT_EQ(renderer->DummyShadowView()->desc.dimension, D::View2DArray);
        EXPECT_EQ(renderer->DummyShadowView()->desc.aspect, rhi::TextureAspect::DepthOnly);
        // The dummy shadow map is a depth texture like the real one it stands in for.
        ASSERT_NE(renderer->DummyShadowView()->texture, nullptr);
        EXPECT_EQ(renderer->DummyShadowView()->texture->desc.format, F::Depth32Float);
        EXPECT_EQ(renderer->DummyShadowView()->texture->desc.usage, rhi::TextureUsage::Sampled | rhi::TextureUsage::DepthStencil);

        // The samplers, read from the groups that bind them.
        renderer->Prepare(1, 0);
        // Forgets the groups made so far, so that numbers 0, 1 and 2 below are exactly the three
        // made next, in this order: view, height with holes, and material.
        recorder.bindGroups.clear();
        ASSERT_NE(renderer->GetViewBindGroup(true), nullptr);
        ASSERT_NE(renderer->GetHeightHolesBindGroup(heightView, heightView), nullptr);
        ASSERT_NE(renderer->GetMaterialBindGroup(*Item()), nullptr);
        ASSERT_EQ(recorder.bindGroups.size(), 3u);
        // The sampler sits at entry 2 in the first two groups, and at entry 12, the last of 13, in
        // the material group.
        const rhi::SamplerDesc& shadow = recorder.bindGroups[0][2].sampler->desc;
        const rhi::SamplerDesc& hole = recorder.bindGroups[1][2].sampler->desc;
        const rhi::SamplerDesc& albedo = recorder.bindGroups[2][12].sampler->desc;
        // Shadow lookups compare depths in the sampler. The holes and palette samplers return the
        // texel itself.
        EXPECT_TRUE(shadow.hasCompare);
        EXPECT_EQ(shadow.compare, rhi::CompareFunction::GreaterEqual); // reversed depth
        EXPECT_FALSE(hole.hasCompare);
        EXPECT_FALSE(albedo.hasCompare);
        for (const rhi::SamplerDesc* desc : {&shadow, &hole})
        {
            EXPECT_EQ(desc->addressModeU, rhi::AddressMode::ClampToEdge);
            EXPECT_EQ(desc->mipmapFilter, rhi::FilterMode::Nearest);
        }
        EXPECT_EQ(albedo.addressModeU, rhi::AddressMode::Repeat); // palette tiles repeat
        EXPECT_EQ(albedo.addressModeV, rhi::AddressMode::Repeat);
        EXPECT_EQ(albedo.mipmapFilter, rhi::FilterMode::Linear);
        EXPECT_EQ(albedo.minFilter, rhi::FilterMode::Linear);
        // Higher than the last mip of a real texture, so the sampler does not cut off the
        // palette's mip chain.
        EXPECT_EQ(albedo.maxLod, 1000.0f);
        renderer->EndFrame();
    }

    TEST_F(TerrainRendererTest, NoItemsAppendNothingAndTakeNoSlot)
    {
        // Prepare is told that there are no items, so the rings keep their least sizes, which are
        // checked below.
        renderer->Prepare(0, 0);
        core::Array<render::DrawPacket> out;
        renderer->Draw(Context(true), {}, out);
        renderer->DrawDepth(Context(true), {}, out);
        EXPECT_TRUE(out.IsEmpty());
        renderer->EndFrame();
        EXPECT_EQ(renderer->PeakChunksDrawn(), 0u);
        // Pipelines are made only when something is drawn with them, so an empty frame must not
        // create one.
        EXPECT_EQ(Count("Device::CreateRenderPipeline"), 0);
        // The rings start at their floors: 48 views and 4096 chunks a frame.
        EXPECT_EQ(renderer->ViewRingCapacity(), 48u);
        EXPECT_EQ(renderer->ChunkRingCapacity(), 4096u);
        renderer->Prepare(60, 1); // more items than the floor: one view slot each
        EXPECT_EQ(renderer->ViewRingCapacity(), 60u);
        renderer->EndFrame();
    }

    TEST_F(TerrainRendererTest, TheDummyShadowMapIsMadeReadableOnceInTheRenderersLife)
    {
        rendertest::LogEncoder encoder(&recorder);
        // Called with no packets at all. The barrier belongs to the renderer's own texture and is
        // issued even when there is nothing to draw.
        for (int frame = 0; frame < 3; ++frame)
            renderer->DrawInstanced({}, &encoder);
        // Undefined (0) to depth read-only (0x80 = 128) over every mip and layer, one time only.
        ASSERT_EQ(encoder.log.size(), 1u);
        // Only the beginning is compared, because the subresource range that follows in the
        // brackets is not the point here.
        EXPECT_EQ(encoder.log[0].rfind("barrier T0:0->128[", 0), 0u) << encoder.log[0];
    }

    // Without a view there is nothing to measure the chunks' size on screen with, so the coarsest
    // level is used and no chunk is culled. Both items hold four chunks, and four packets instead
    // of eight show that the foreign one was left out.
    TEST_F(TerrainRendererTest, WithoutARenderViewEveryChunkDrawsAtLodSixAndAnotherRendererIdIsSkipped)
    {
        renderer->Prepare(1, 0);
        core::Array<render::DrawPacket> out;
        TerrainRenderItem* other = Item();
        other->rendererId = static_cast<u16>(renderer->Id() + 1);
        Draw(Context(false), out, {Item(), other});
        ASSERT_EQ(out.Size(), 4u);
        for (const render::DrawPacket& packet : out)
        {
            EXPECT_EQ(packet.indexBuffer, renderer->LodIndices(6).indices);
            EXPECT_EQ(packet.indexCount, 54u);
            EXPECT_EQ(packet.vertexBuffers[0], renderer->GridVertices());
            EXPECT_TRUE(packet.hasDynamicOffset0);
            // The material group. Colour draws carry it, and depth draws leave it null.
            EXPECT_NE(packet.bindGroup3, nullptr);
        }
        // The chunk records lie one slot apart in the ring, so the second packet's offset is
        // exactly one slot.
        EXPECT_EQ(out[1].dynamicOffset1, kTerrainChunkSlot);
        renderer->EndFrame();
        // The peak is counted in chunks and taken over the whole frame.
        EXPECT_EQ(renderer->PeakChunksDrawn(), 4u);
    }

    // One orthographic or perspective case of the level choice: the item's bias and the level that
    // a metric of 0.3 must give.
    struct LodCase
    {
        const char* name;
        f32 lodBias;
        bool orthographic;
        u32 expected;
    };

    // The metric is the chunk's radius times projection(1, 1), divided by depth in perspective and
    // halved for each step of bias. With thresholds 1, 0.25, 0.08 and 0.03, 0.3 is at least 0.25
    // and gives level 0, 0.15 gives level 1 and 0.06 gives level 2. Anything above 1 stays at
    // level 0.
    TEST_F(TerrainRendererTest, LodFollowsTheMetricBiasAndProjection)
    {
        // A chunk whose metric is 0.3 under an identity view and projection[1][1] = 0.3 / radius.
        VegetationChunk chunk;
        // A flat box with half sizes 1, 0 and 1, so its radius is the root of 2. Dividing by it in
        // the projection cancels it and leaves a metric of exactly the chosen number.
        chunk.bounds = core::AABB({-1, 0, -1}, {1, 0, 1});
        f32 radius = std::sqrt(2.0f);
        const LodCase cases[] = {
            {"plain", 0.0f, true, 0},
            {"bias 1 halves 0.3", 1.0f, true, 1},
            {"bias -1", -1.0f, true, 0},
        };
        for (const LodCase& c : cases)
        {
            TerrainRenderItem* item = Item();
            item->chunks = &chunk;
            item->chunkCount = 1;
            // The node is a local of this round. The item keeps pointing to it after the round
            // ends, so it must not be used for another selection.
            TerrainChunkTreeNode node;
            node.bounds = chunk.bounds;
            // Makes the node a leaf for chunk 0. The tree is then this single node, and the
            // chunk's test against the frustum is the node's.
            node.chunk = 0;
            item->nodes = &node;
            item->nodeCount = 1;
            item->lodBias = c.lodBias;
            // An identity matrix has 1 at (3, 3), which is how an orthographic projection is told
            // from a perspective one. No depth division takes place in these cases.
            core::Float4x4 projection = core::Float4x4::Identity();
            projection(1, 1) = 0.3f / radius;
            renderer->SelectChunks(*item, core::Frustum(core::Float4x4::Identity()), core::Float4x4::Identity(), projection, true);
            ASSERT_EQ(renderer->Selection().Size(), 1u) << c.name;
            EXPECT_EQ(renderer->Selection()[0].lod, c.expected) << c.name;
        }
        // Perspective: the metric is divided by the centre's depth, which never goes below 0.001.
        struct DepthCase
        {
            // A metric before the division, the depth of the chunk's centre in front of the
            // camera, and the level that follows.
            const char* name;
            f32 metric, depth;
            u32 expected;
        };
        // 0.3 / 5 = 0.06 lies between 0.03 and 0.08 and gives level 2. At or behind the camera the
        // depth is held at 0.001, so 0.01 / 0.001 = 10 gives level 0. Without the limit there
        // would be a division by zero or a negative metric, and a close chunk would turn coarse.
        const DepthCase depths[] = {
            {"0.3 at depth 5 is 0.06", 0.3f, 5.0f, 2},
            {"0.01 at the camera is 10", 0.01f, 0.0f, 0},
            {"0.01 behind the camera is 10", 0.01f, -3.0f, 0},
        };
        for (const DepthCase& c : depths)
        {
            TerrainRenderItem* item = Item();
            item->chunks = &chunk;
            item->chunkCount = 1;
            TerrainChunkTreeNode node;
            node.bounds = chunk.bounds;
            node.chunk = 0;
            item->nodes = &node;
            item->nodeCount = 1;
            item->world = core::Float4x4::Identity();
            core::Float4x4 projection = core::Float4x4::Identity();
            projection(1, 1) = c.metric / radius;
            // Zero at (3, 3) marks the projection as perspective and turns the division by depth
            // on.
            projection(3, 3) = 0.0f;
            core::Float4x4 view = core::Float4x4::Identity();
            view(3, 2) = -c.depth; // row vectors: the centre lands at z = -depth
            renderer->SelectChunks(*item, core::Frustum(core::Float4x4::Identity()), view, projection, true);
            ASSERT_EQ(renderer->Selection().Size(), 1u) << c.name;
            EXPECT_EQ(renderer->Selection()[0].lod, c.expected) << c.name;
        }
        // Orthographic: the same metric wherever the camera stands.
        TerrainRenderItem* item = Item();
        render::SceneDrawContext near = Context(true, true);
        // Read from the fixture's view, which the call to Context has just set up with the
        // orthographic projection.
        core::Float4x4 projection = renderView.Constants().projection;
        core::Frustum everything(core::Float4x4::Identity());
        // The frustum is built from world times view-projection, so it is in the terrain's own
        // space, where the chunk boxes are.
        renderer->SelectChunks(*item, core::Frustum(core::Float4x4::Mul(item->world, near.viewProjection)), near.viewMatrix,
                               projection, true);
        std::vector<u32> first;
        for (const auto& s : renderer->Selection())
            first.push_back(s.lod);
        // The camera rises from 200 to 900 m. In perspective that would make the chunks much
        // coarser. The frustum of the near view is kept, so the selected chunks are the same and
        // only their levels are compared.
        core::Float4x4 farView = core::Float4x4::LookAt({64, 900, 64}, {64, 0, 63.9f}, {0, 1, 0});
        renderer->SelectChunks(*item, core::Frustum(core::Float4x4::Mul(item->world, near.viewProjection)), farView, projection, true);
        ASSERT_EQ(renderer->Selection().Size(), first.size());
        for (usize i = 0; i < first.size(); ++i)
            EXPECT_EQ(renderer->Selection()[i].lod, first[i]);
        static_cast<void>(everything);
    }

    TEST_F(TerrainRendererTest, AFullChunkRingWarnsOnceThenGrows)
    {
        // Collects the log from here on, to count the warnings at the end.
        rendertest::LineSink sink;
        // 2 x 2 chunks per item: 1,100 items ask for 4,400 chunk slots of a 4,096-slot ring.
        std::vector<TerrainRenderItem*> list;
        for (u32 i = 0; i < 1100; ++i)
            list.push_back(Item());
        // The view ring is sized from the item count, 1100. How many chunks the items will draw is
        // not known yet, so the chunk ring stays at its floor.
        renderer->Prepare(1100, 0);
        EXPECT_EQ(renderer->ChunkRingCapacity(), 4096u);
        core::Array<render::DrawPacket> out;
        Draw(Context(false), out, list);
        // The ring is filled to its last slot, and the remaining 4400 - 4096 = 304 chunks are left
        // out of this frame rather than written past the end.
        EXPECT_EQ(out.Size(), 4096u);
        renderer->EndFrame();
        // The size needed was noted during the first frame, and the ring grows here. It cannot
        // grow in the middle of a frame, because packets already made refer to the old buffer.
        renderer->Prepare(1100, 1);
        out.Clear();
        Draw(Context(false), out, list);
        EXPECT_EQ(out.Size(), 4400u);
        renderer->EndFrame();
        // Grown from 4096 to 8192 and not just to the 4400 slots asked for, so small increases do
        // not force a new buffer in each frame.
        EXPECT_EQ(renderer->ChunkRingCapacity(), 8192u);
        int warnings = 0;
        for (const std::string& line : sink.lines)
            warnings += line == "Terrain: terrain renderer: view or chunk ring full, growing next frame" ? 1 : 0;
        // One warning for the whole overflow and not one for each of the 304 chunks. The second
        // frame fits and adds none.
        EXPECT_EQ(warnings, 1);
    }

    // Every pass of a frame takes one view slot per item: a colour pass and a depth pass over 30
    // items ask for 60 slots of the 48 the ring starts with. The last 12 items of the second pass
    // are dropped once; the next frame's ring holds the frame's peak.
    TEST_F(TerrainRendererTest, AFullViewRingDropsItemsOnceThenHoldsTheFramesPeak)
    {
        std::vector<TerrainRenderItem*> list;
        for (u32 i = 0; i < 30; ++i)
            list.push_back(Item());
        // The same items as base pointers, for the direct call to DrawDepth. The span refers to
        // this vector, so it is kept for both frames.
        std::vector<render::RenderItem*> raw(list.begin(), list.end());
        const core::Span<render::RenderItem* const> span(raw.data(), raw.size());
        usize depthPackets[2] = {};
        for (u32 frame = 0; frame < 2; ++frame)
        {
            // Prepare hears of 30 items and not of the two passes, so in the first frame the 48
            // slots look like enough.
            renderer->Prepare(30, frame);
            core::Array<render::DrawPacket> colour;
            core::Array<render::DrawPacket> depth;
            // The colour pass goes first and gets its 30 slots in both frames. What runs out is
            // the depth pass, with 48 - 30 = 18 slots left.
            Draw(Context(false), colour, list);
            renderer->DrawDepth(Context(false), span, depth);
            EXPECT_EQ(colour.Size(), 120u); // 2 x 2 chunks an item
            depthPackets[frame] = depth.Size();
            renderer->EndFrame();
        }
        // An item without a view slot is dropped with all of its chunks, so the count is a
        // multiple of four: 18 x 4 = 72.
        EXPECT_EQ(depthPackets[0], 18u * 4u);
        EXPECT_EQ(depthPackets[1], 120u);
        // Two passes of 30 items. The ring follows the peak that was asked for, dropped items
        // included, and not only the 48 slots that were filled.
        EXPECT_EQ(renderer->ViewRingCapacity(), 60u);
    }

    // A pipeline is keyed by the revision of the program that its stages come from. After a reload
    // only the pipelines of that program may be rebuilt, and the old ones must be retired and not
    // destroyed.
    TEST_F(TerrainRendererTest, ShaderReloadsRebuildThePipelinesTheirProgramKeys)
    {
        const u32 depth = static_cast<u32>(rhi::TextureFormat::Depth32Float);
        rhi::RenderPipeline* main = renderer->GetMainPipeline(24, false);
        // The two switches are for shadow and for holes. With both off this is the depth prepass.
        rhi::RenderPipeline* prepass = renderer->GetDepthPipeline(depth, false, false);
        rhi::RenderPipeline* shadow = renderer->GetDepthPipeline(depth, true, false);
        rhi::RenderPipeline* shadowHoles = renderer->GetDepthPipeline(depth, true, true);
        ASSERT_TRUE(main && prepass && shadow && shadowHoles);
        EXPECT_EQ(recorder.pipelines.back().label, "terrain.depth.holes");
        // Negative, because depth is reversed: moving a shadow caster away from the light means a
        // smaller depth.
        EXPECT_EQ(recorder.pipelines.back().desc.depthStencil.depthBias, -50);
        // The holes pipelines run the programs' holes variant (flag 512) in both stages.
        EXPECT_EQ(recorder.pipelines.back().desc.vertex.module, shaders->GetShaderModule("terrain_depth", 0, 512));
        EXPECT_EQ(recorder.pipelines.back().desc.fragment.module, shaders->GetShaderModule("terrain_depth", 1, 512));
        EXPECT_EQ(recorder.pipelines.back().desc.depthStencil.depthBiasSlopeScale, -1.5f);
        // Makes sure that the two comparisons above mean something: if the variants shared one
        // module, a pipeline without the holes code would pass them.
        EXPECT_NE(shaders->GetShaderModule("terrain_depth", 0, 512), shaders->GetShaderModule("terrain_depth", 0, 0));
        int made = Count("Device::CreateRenderPipeline");
        // Asked for again with the same key, the pipeline must come from the cache, with no call
        // to the device.
        EXPECT_EQ(renderer->GetMainPipeline(24, false), main);
        EXPECT_EQ(Count("Device::CreateRenderPipeline"), made);

        // Which of the four pipelines must be rebuilt when the named program is reloaded.
        struct ReloadCase
        {
            const char* program;
            bool main, prepass, shadow, shadowHoles;
        };
        // The prepass follows the colour program and not the depth program, as the second row
        // shows. The colour pass tests against the depths of the prepass, so both need the same
        // vertex positions.
        const ReloadCase cases[] = {{"terrain_depth", false, false, true, true}, {"terrain", true, true, false, false}};
        for (const ReloadCase& c : cases)
        {
            usize retired = queue.Size();
            // Stands in for a reload: only the revision of this program goes up, and the others
            // keep theirs.
            shaders->BumpRevision(shaders::ShaderNameHash(c.program));
            int before = Count("Device::CreateRenderPipeline");
            // The left side of the && asks for the pipeline and the right side then reads the
            // counter, so the order matters. The counter is read anew before each of the other
            // three requests, so that each rebuild is seen by itself.
            bool rebuilt[4] = {renderer->GetMainPipeline(24, false) != nullptr && Count("Device::CreateRenderPipeline") > before,
                               false, false, false};
            int after = Count("Device::CreateRenderPipeline");
            renderer->GetDepthPipeline(depth, false, false);
            rebuilt[1] = Count("Device::CreateRenderPipeline") > after;
            after = Count("Device::CreateRenderPipeline");
            renderer->GetDepthPipeline(depth, true, false);
            rebuilt[2] = Count("Device::CreateRenderPipeline") > after;
            after = Count("Device::CreateRenderPipeline");
            renderer->GetDepthPipeline(depth, true, true);
            rebuilt[3] = Count("Device::CreateRenderPipeline") > after;
            EXPECT_EQ(rebuilt[0], c.main) << c.program;
            EXPECT_EQ(rebuilt[1], c.prepass) << c.program;
            EXPECT_EQ(rebuilt[2], c.shadow) << c.program;
            EXPECT_EQ(rebuilt[3], c.shadowHoles) << c.program;
            // The replaced pipelines retire through the queue, never destroyed in flight.
            EXPECT_EQ(queue.Size() - retired, static_cast<usize>(c.main + c.prepass + c.shadow + c.shadowHoles)) << c.program;
        }
        // The retired pipelines are still waiting in the queue, as nothing has flushed it.
        EXPECT_EQ(Count("Device::DestroyRenderPipeline"), 0);
    }

    // Reversed depth: the colour pass must pass the depths its prepass wrote (greater-or-equal),
    // depth-only passes test greater; shadows alone are biased; every pass culls back faces.
    TEST_F(TerrainRendererTest, PipelineDepthTestsBiasAndCulling)
    {
        // One pass and the fixed pipeline state it must have.
        struct StateCase
        {
            const char* name;
            int pass; // 0 colour, 1 depth, 2 pick
            u8 passFlag;
            rhi::CompareFunction compare;
            i32 bias;
            u32 targets; // the colour pass writes the forward targets, pick one, depth none
            const char* label;
        };
        const StateCase cases[] = {
            {"colour", 0, 0, rhi::CompareFunction::GreaterEqual, 0, 5, "terrain"},
            {"depth prepass", 1, 1, rhi::CompareFunction::Greater, 0, 0, "terrain.depth"},
            {"shadow", 1, 0, rhi::CompareFunction::Greater, -50, 0, "terrain.depth"},
            {"pick", 2, 0, rhi::CompareFunction::Greater, 0, 1, "terrain.pick"},
        };
        // Four items are drawn in one frame, one per case, so eight leaves enough view slots.
        renderer->Prepare(8, 0);
        for (const StateCase& c : cases)
        {
            render::SceneDrawContext context = Context(false);
            // For DrawDepth the flag tells the passes apart: 1 is the prepass and 0 a shadow map.
            // Only the shadow map gets the bias.
            context.passFlag = c.passFlag;
            render::RenderItem* item = Item();
            core::Span<render::RenderItem* const> items(&item, 1);
            core::Array<render::DrawPacket> out;
            usize before = recorder.pipelines.size();
            if (c.pass == 0)
                renderer->Draw(context, items, out);
            else if (c.pass == 1)
                renderer->DrawDepth(context, items, out);
            else
                renderer->DrawPick(context, items, out);
            // Each case must make exactly one new pipeline. This also guarantees that the last
            // recorded one, read below, belongs to this case.
            ASSERT_EQ(recorder.pipelines.size(), before + 1) << c.name;
            const rhi::RenderPipelineDesc& desc = recorder.pipelines.back().desc;
            EXPECT_EQ(desc.depthStencil.depthCompare, c.compare) << c.name;
            EXPECT_EQ(desc.depthStencil.depthBias, c.bias) << c.name;
            // The slope-scaled part goes with the constant bias: either both are set or neither
            // is.
            EXPECT_EQ(desc.depthStencil.depthBiasSlopeScale, c.bias != 0 ? -1.5f : 0.0f) << c.name;
            EXPECT_TRUE(desc.depthStencil.depthWriteEnable) << c.name;
            EXPECT_EQ(desc.cullMode, rhi::CullMode::Back) << c.name;
            EXPECT_EQ(desc.frontFace, rhi::FrontFace::CounterClockwise) << c.name;
            const rhitest::RecordedPipeline& recorded = recorder.pipelines.back();
            EXPECT_EQ(recorded.label, c.label) << c.name;
            ASSERT_EQ(recorded.vertexBuffers.size(), 1u) << c.name;
            EXPECT_EQ(recorded.vertexBuffers[0].stride, 12u) << c.name; // one GridVertex
            // The first target takes the format of the context, and the other four are fixed. The
            // pick case has one target and so is compared only with the first entry, the context's
            // own format.
            const rhi::TextureFormat forward[5] = {static_cast<rhi::TextureFormat>(context.colorFormat),
                                                   rhi::TextureFormat::RG16Float, rhi::TextureFormat::RG16Float,
                                                   rhi::TextureFormat::RG8Unorm, rhi::TextureFormat::RGBA8Unorm};
            // An assertion, since the loop below indexes the recorded targets up to this count.
            ASSERT_EQ(recorded.colorTargets.size(), c.targets) << c.name;
            for (u32 t = 0; t < c.targets; ++t)
            {
                EXPECT_EQ(recorded.colorTargets[t].format, forward[t]) << c.name << " target " << t;
                EXPECT_EQ(recorded.colorTargets[t].writeMask, rhi::ColorWriteMask::All) << c.name << " target " << t;
            }
        }
        renderer->EndFrame();
    }

    // A view drawn with MSAA has a multisampled depth (and colour): its colour and depth-prepass
    // pipelines rasterise with the pass's sample count, while shadow and pick pipelines keep one.
    // Views with and without MSAA in one frame keep their pipelines side by side.
    TEST_F(TerrainRendererTest, PipelinesRasteriseWithThePassSampleCount)
    {
        enum class Pass
        {
            Colour,
            Depth,
            Pick,
        };
        // The sample count of the view, and the count the pipeline must really use in this pass.
        struct SampleCase
        {
            const char* name;
            Pass pass;
            u8 passFlag;
            u32 samples;
            u32 expected;
        };
        // Each row must make a pipeline of its own. The last two keep one sample although the view
        // has four, because shadow maps and the pick target are not the view's multisampled
        // textures.
        const SampleCase cases[] = {
            {"colour 4x", Pass::Colour, 0, 4, 4},          {"colour 1x", Pass::Colour, 0, 1, 1},
            {"depth prepass 4x", Pass::Depth, 1, 4, 4},    {"depth prepass 1x", Pass::Depth, 1, 1, 1},
            {"shadow of a 4x view", Pass::Depth, 0, 4, 1}, {"pick of a 4x view", Pass::Pick, 0, 4, 1},
        };
        // Draws one new item in the case's pass, so that the first pass over the table and the
        // repeat below run the same steps.
        auto draw = [&](const SampleCase& c, core::Array<render::DrawPacket>& out) {
            render::SceneDrawContext context = Context(false);
            context.passFlag = c.passFlag;
            context.sampleCount = c.samples;
            render::RenderItem* item = Item();
            core::Span<render::RenderItem* const> items(&item, 1);
            if (c.pass == Pass::Colour)
                renderer->Draw(context, items, out);
            else if (c.pass == Pass::Depth)
                renderer->DrawDepth(context, items, out);
            else
                renderer->DrawPick(context, items, out);
        };
        renderer->Prepare(8, 0);
        std::vector<rhi::RenderPipeline*> made;
        for (const SampleCase& c : cases)
        {
            usize before = recorder.pipelines.size();
            core::Array<render::DrawPacket> out;
            draw(c, out);
            // The first packet is read next, so an empty result has to end the test here.
            ASSERT_FALSE(out.IsEmpty()) << c.name;
            made.push_back(out[0].pipeline);
            EXPECT_EQ(recorder.pipelines.size(), before + 1) << c.name;
            // If no pipeline was made, the last recorded one belongs to the case before, and
            // comparing its sample count would only mislead.
            if (recorder.pipelines.size() > before)
            {
                EXPECT_EQ(recorder.pipelines.back().desc.sampleCount, c.expected) << c.name;
            }
        }
        // Both colour pipelines are still there: no rebuild, nothing retired.
        usize before = recorder.pipelines.size();
        // The first two rows are the colour pass with four samples and with one. A cache with room
        // for a single colour pipeline would rebuild on each of these draws.
        for (usize i = 0; i < 2; ++i)
        {
            core::Array<render::DrawPacket> out;
            draw(cases[i], out);
            ASSERT_FALSE(out.IsEmpty()) << cases[i].name;
            EXPECT_EQ(out[0].pipeline, made[i]) << cases[i].name;
        }
        EXPECT_EQ(recorder.pipelines.size(), before);
        EXPECT_EQ(queue.Size(), 0u);
        renderer->EndFrame();
    }

    TEST_F(TerrainRendererTest, ViewRingGrowthRebuildsBothViewGroupsThroughTheQueue)
    {
        renderer->Prepare(1, 0);
        rhi::BindGroup* colour = renderer->GetViewBindGroup(true);
        rhi::BindGroup* depth = renderer->GetViewBindGroup(false);
        ASSERT_TRUE(colour && depth);
        // While the ring stays the same, the group comes from the cache.
        EXPECT_EQ(renderer->GetViewBindGroup(true), colour);
        renderer->EndFrame();
        // Counted before the growth, so that only what the larger ring replaces is seen.
        usize retired = queue.Size();
        // Growing means a new buffer. Both view groups bind the old one, so both have to be made
        // again, and the old groups may still be in use by the frame before.
        renderer->Prepare(200, 1); // the view ring grows past its 48 slots
        EXPECT_EQ(renderer->ViewRingCapacity(), 200u);
        rhi::BindGroup* colour2 = renderer->GetViewBindGroup(true);
        rhi::BindGroup* depth2 = renderer->GetViewBindGroup(false);
        EXPECT_TRUE(colour2 && depth2);
        // At least the two groups. The replaced buffer may be in the queue as well, so the number
        // is a lower limit.
        EXPECT_GE(queue.Size() - retired, 2u);
        renderer->EndFrame();
    }

    TEST_F(TerrainRendererTest, ATerrainWithoutPaletteBindsTheDefaults)
    {
        TerrainRenderItem* item = Item();
        recorder.bindGroups.clear();
        ASSERT_NE(renderer->GetMaterialBindGroup(*item), nullptr);
        ASSERT_EQ(recorder.bindGroups.size(), 1u);
        const auto& entries = recorder.bindGroups[0];
        // All 13 entries must be filled, as a bind group cannot leave out a slot of its layout. A
        // texture that the terrain lacks is replaced by a default one.
        ASSERT_EQ(entries.size(), 13u);
        EXPECT_EQ(entries[0].textureView, renderer->DefaultView(TerrainRenderer::kZeroIndices));
        EXPECT_EQ(entries[3].textureView, renderer->DefaultView(TerrainRenderer::kWhiteArray));
        EXPECT_EQ(entries[4].buffer, renderer->DummyTileScales());
        // One float, since the dummy buffer holds a single tile scale.
        EXPECT_EQ(entries[4].size, 4u);
        EXPECT_EQ(entries[11].textureView, renderer->DefaultView(TerrainRenderer::kOpaqueMaskArray));
        // Unchanged inputs: the same group, no device call.
        int calls = Calls();
        EXPECT_NE(renderer->GetMaterialBindGroup(*item), nullptr);
        EXPECT_EQ(Calls(), calls);
    }

    // A cached bind group is reused only while everything it binds is unchanged: the palette's
    // tile scales (by generation), the shadow map's key, and both views of the holes group.
    TEST_F(TerrainRendererTest, BindGroupsAreRebuiltWhenAnythingTheyBindChanges)
    {
        rhi::BufferDesc scalesDesc;
        // Three layers with one 4-byte float each, the same number that is set as the item's layer
        // count below.
        scalesDesc.size = 12;
        scalesDesc.usage = rhi::BufferUsage::StorageRead | rhi::BufferUsage::CopyDst;
        rhi::Buffer* scales = nullptr;
        ASSERT_EQ(device->CreateBuffer(scalesDesc, &scales), core::ErrorCode::Ok);
        TerrainRenderItem* item = Item();
        item->palette.tileScales = scales;
        item->palette.generation = 1;
        item->paletteLayerCount = 3;
        recorder.bindGroups.clear();
        rhi::BindGroup* material = renderer->GetMaterialBindGroup(*item);
        ASSERT_NE(material, nullptr);
        ASSERT_EQ(recorder.bindGroups.size(), 1u);
        EXPECT_EQ(recorder.bindGroups[0][4].buffer, scales);
        EXPECT_EQ(recorder.bindGroups[0][4].size, 12u); // three layers of 4 bytes
        item->palette.generation = 2;                   // rebuilt tile scales
        // The buffer's address is the same as before. Only the generation tells that its contents
        // belong to a new palette.
        EXPECT_NE(renderer->GetMaterialBindGroup(*item), material);

        renderer->Prepare(1, 0);
        rhi::TextureView* shadow = renderer->DummyShadowView();
        // The number is the shadow map's key. The view alone would not do, because a new view can
        // be given the address of the one it replaces.
        renderer->SetShadowMap(shadow, 5);
        rhi::BindGroup* view = renderer->GetViewBindGroup(true);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(renderer->GetViewBindGroup(true), view);
        renderer->SetShadowMap(shadow, 6); // shadow resources re-created at the same address
        EXPECT_NE(renderer->GetViewBindGroup(true), view);

        rhi::TextureView* other = renderer->DefaultView(TerrainRenderer::kMidHeight);
        // The shadow view serves as the holes view here. The cache compares only which views it is
        // given, so a second view that differs from the height view is enough.
        rhi::BindGroup* holes = renderer->GetHeightHolesBindGroup(heightView, shadow);
        ASSERT_NE(holes, nullptr);
        EXPECT_EQ(renderer->GetHeightHolesBindGroup(heightView, shadow), holes);
        EXPECT_NE(renderer->GetHeightHolesBindGroup(other, shadow), holes); // another height texture

        // A height texture replaced by a new view at the same address: the view's id differs, so
        // the group is rebuilt and the old one retires through the queue.
        rhi::BindGroup* height = renderer->GetHeightBindGroup(other);
        ASSERT_NE(height, nullptr);
        EXPECT_EQ(renderer->GetHeightBindGroup(other), height);
        const u64 oldId = other->id;
        const usize queued = queue.Size();
        // Acts out a replacement at the same address by giving the existing view a different id,
        // since a real one could not be made to land there reliably.
        other->id = oldId + 100000;
        EXPECT_NE(renderer->GetHeightBindGroup(other), height);
        EXPECT_EQ(queue.Size(), queued + 1);
        // The view belongs to the renderer's defaults, so its own id is put back before anything
        // else uses it.
        other->id = oldId;
        renderer->EndFrame();
        // The material group that was replaced above still binds the scales buffer and is waiting
        // in the queue. It is released before the buffer is destroyed.
        queue.Flush();
        // The test made this buffer itself, and neither the item nor the renderer owns it.
        device->DestroyBuffer(&scales);
    }

    TEST_F(TerrainRendererTest, PartlyHoledChunksUseTheirRecordsAndAllHoleChunksAreNotDrawn)
    {
        TerrainRenderItem* item = Item();
        // The item reads the fixture's chunks through a pointer, so changes made after the item
        // was created still count. Chunk 0 is all holes and must vanish, chunk 1 is partly holed,
        // and chunks 2 and 3 are whole.
        chunks[0].allHoles = 1;
        chunks[0].hasHoles = 1;
        chunks[1].hasHoles = 1;
        // A record made by hand for chunk 1. The counts 30 and 12 match no level of the shared
        // grid, so a packet that uses the record can be recognised by its number alone.
        HoledChunkIndices record;
        record.chunk = 1;
        // Filled for all levels, so the test does not depend on which one the renderer picks.
        for (u32 lod = 0; lod < kTerrainLods; ++lod)
        {
            record.buffers[lod] = renderer->LodIndices(0).indices;
            record.indexCounts[lod] = 30;
            record.surfaceIndexCounts[lod] = 12;
        }
        item->holedChunks = &record;
        item->holedChunkCount = 1;
        // The height view serves as the holes view too. The group asked for below is therefore the
        // one with the same view twice.
        item->holesView = heightView;
        renderer->Prepare(1, 0);
        core::Array<render::DrawPacket> out;
        Draw(Context(false), out, {item});
        // Four chunks less the one that is all holes.
        ASSERT_EQ(out.Size(), 3u);
        u32 holed = 0;
        for (const render::DrawPacket& packet : out)
            if (packet.indexCount == 30)
            {
                ++holed;
                // Asking for the holes variant of the main pipeline returns the cached one, which
                // must be the very pipeline that the packet uses.
                EXPECT_EQ(packet.pipeline, renderer->GetMainPipeline(static_cast<u32>(rhi::TextureFormat::RGBA16Float), true));
            }
        EXPECT_EQ(holed, 1u);
        out.Clear();
        std::vector<render::RenderItem*> raw{item};
        renderer->DrawDepth(Context(false), core::Span<render::RenderItem* const>(raw.data(), 1), out);
        ASSERT_EQ(out.Size(), 3u);
        // Depth needs no material. With chunk 0 gone, the first packet is that of the holed chunk
        // 1, which the next checks rely on.
        EXPECT_EQ(out[0].bindGroup3, nullptr);
        // The holed chunk draws its depth with the holes pipeline and the height-holes group; the others
        // with the plain pair. Picking shares the rule.
        EXPECT_EQ(out[0].bindGroup2, renderer->GetHeightHolesBindGroup(heightView, heightView));
        EXPECT_EQ(out[1].bindGroup2, renderer->GetHeightBindGroup(heightView));
        EXPECT_NE(out[0].pipeline, out[1].pipeline);
        core::Array<render::DrawPacket> pick;
        renderer->DrawPick(Context(false), core::Span<render::RenderItem* const>(raw.data(), 1), pick);
        ASSERT_EQ(pick.Size(), 3u);
        EXPECT_EQ(pick[0].bindGroup2, out[0].bindGroup2);
        EXPECT_NE(pick[0].pipeline, pick[1].pipeline);
        // Depth draws and colour draws without skirts take only the surface part of every range:
        // the holed chunk's 12 of its 30 indices, the shared grid's LOD 6 surface for the others.
        core::Array<render::DrawPacket> colour;
        // The switch is turned off only after the depth packets were made. They were drawn with
        // skirts allowed and still must hold the surface counts, because depth passes leave skirts
        // out anyway.
        renderer->SetDrawSkirts(false);
        Draw(Context(false), colour, {item});
        for (const core::Array<render::DrawPacket>* packets : {&out, &colour})
        {
            ASSERT_EQ(packets->Size(), 3u);
            // The record's surface count. With skirts the same chunk used 30 indices in the first
            // colour draw.
            EXPECT_EQ((*packets)[0].indexCount, 12u);
            EXPECT_EQ((*packets)[1].indexCount, renderer->LodIndices(6).countWithoutSkirts);
            EXPECT_EQ((*packets)[2].indexCount, renderer->LodIndices(6).countWithoutSkirts);
        }
        renderer->SetDrawSkirts(true);
        renderer->EndFrame();
    }
} // namespace
