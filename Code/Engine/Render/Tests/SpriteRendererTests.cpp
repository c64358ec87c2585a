/*
 * Checks how the sprite renderer turns a list of sprites into draw packets, by reading the packets
 * and a recorder of device calls instead of rendered pixels. The fixture supplies two sampled
 * textures and a scene context, and DrawFrame runs the frame cycle: Prepare with the sprite count,
 * then Draw, then EndFrame. Packets show the batching, offsets and bind groups, while the recorder
 * shows pipeline state and destroy calls. Two tests swap resources between or within frames and
 * check that the old ones go to the destroy queue and are not destroyed on the spot.
 */
#include "PassTestSupport.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Extract/SpriteExtract.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Passes/SpriteRenderer.h"

#include <cstring>

using namespace render;
using namespace rendertest;

namespace
{
    class SpriteRendererTest : public PassFixture
    {
    protected:
        // The base SetUp runs first because the steps after it use the device and the program
        // store. A failed ASSERT leaves this function early, but GoogleTest still runs TearDown,
        // so the texture and view arrays start out as null pointers.
        void SetUp() override
        {
            PassFixture::SetUp();
            AddProgram(SpriteRenderer::kProgram);
            for (int i = 0; i < 2; ++i)
            {
                rhi::TextureDesc desc;
                desc.dimension = rhi::TextureDimension::Dim2D;
                desc.depth = desc.arrayLayers = desc.mipLevels = desc.sampleCount = 1;
                desc.width = desc.height = 4;
                desc.format = rhi::TextureFormat::RGBA8Unorm;
                desc.usage = rhi::TextureUsage::Sampled;
                ASSERT_EQ(device->CreateTexture(desc, &textures[i]), core::ErrorCode::Ok);
                rhi::TextureViewDesc viewDesc;
                viewDesc.format = desc.format;
                viewDesc.dimension = rhi::TextureViewDimension::View2D;
            viewDesc.mipLevelCount = viewDesc.arrayLayerCount = 1;
                ASSERT_EQ(device->CreateTextureView(textures[i], viewDesc, &views[i]), core::ErrorCode::Ok);
            }
            // The context keeps formats as plain u32 values, hence the casts.
            context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
            context.depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
            context.viewProjection = core::Float4x4::Perspective(1.0f, 1.5f, 0.1f, 100.0f);
            context.viewMatrix = core::Float4x4::LookAt(core::Float3(0.0f, 1.0f, 4.0f), core::Float3(), core::Float3(0.0f, 1.0f, 0.0f));
        }
        void TearDown() override
        {
            // Views go before the textures they look into, and the base TearDown comes last
            // because these calls still need the device.
            for (int i = 0; i < 2; ++i)
            {
                device->DestroyTextureView(&views[i]);
                device->DestroyTexture(&textures[i]);
            }
            PassFixture::TearDown();
        }

        // Builds a sprite that differs from a default item only in texture view and blend mode,
        // the two properties that decide where a batch ends. The index must be 0 or 1.
        SpriteItem Sprite(int texture, bool additive = false)
        {
            SpriteItem item;
            item.texture = views[texture];
            item.additive = additive;
            return item;
        }

        // Draws the sprites in one frame and returns the packets.
        core::Array<DrawPacket> DrawFrame(SpriteRenderer& sprites, std::vector<SpriteItem>& items, u32 frame)
        {
            std::vector<RenderItem*> list;
            // The list holds pointers into items, so the vector must not grow or be freed before
            // Draw returns. Draw takes RenderItem pointers, so the sprite pointers are cast to
            // that type.
            for (SpriteItem& item : items)
                list.push_back(reinterpret_cast<RenderItem*>(&item));
            core::Array<DrawPacket> out;
            // Prepare gets the sprite count of the whole frame before the first Draw. Callers that
            // draw several frames with one renderer pass a rising frame number.
            sprites.Prepare(static_cast<u32>(items.size()), frame);
            sprites.Draw(context, core::Span<RenderItem* const>(list.data(), list.size()), out);
            sprites.EndFrame();
            return out;
        }

        rhi::Texture* textures[2] = {};
        rhi::TextureView* views[2] = {};
        SceneDrawContext context;
    };

    // Only neighbours are merged. A B A stays three draws although two sprites share a texture,
    // because joining them would change the order in which blended sprites land on the target.
    TEST_F(SpriteRendererTest, RunsOfOneTextureAndBlendModeShareADraw)
    {
        SpriteRenderer sprites(device, shaders.get(), 2);
        ASSERT_TRUE(sprites.CreateResources());
        const struct
        {
            const char* name;
            std::vector<std::pair<int, bool>> sprites;
            // Expected instance count of each packet, in draw order; the length of the list is
            // also the expected number of packets.
            std::vector<u32> instances;
        } rows[] = {
            {"A A B", {{0, false}, {0, false}, {1, false}}, {2, 1}},
            {"A B A", {{0, false}, {1, false}, {0, false}}, {1, 1, 1}},
            {"A, A additive", {{0, false}, {0, true}}, {1, 1}},
            {"A A A", {{0, false}, {0, false}, {0, false}}, {3}},
        };
        // One renderer serves all rows, so the frame number keeps rising across them and a row
        // also runs on whatever state the row before it left.
        u32 frame = 0;
        for (const auto& row : rows)
        {
            std::vector<SpriteItem> items;
            for (auto [texture, additive] : row.sprites)
                items.push_back(Sprite(texture, additive));
            core::Array<DrawPacket> out = DrawFrame(sprites, items, frame++);
            // This has to be an ASSERT: the next line reads out[0], which must not happen when no
            // packet came back.
            ASSERT_EQ(out.Size(), row.instances.size()) << row.name;
            // The first packet's offset is the starting point, so the check does not depend on
            // where in the ring a frame begins.
            u64 offset = out[0].vertexOffsets[0];
            for (usize i = 0; i < out.Size(); ++i)
            {
                EXPECT_EQ(out[i].instanceCount, row.instances[i]) << row.name;
                // Six indices per instance are what the two triangles of a quad take; the instance
                // count alone changes with the run length.
                EXPECT_EQ(out[i].indexCount, 6u);
                EXPECT_EQ(out[i].indexFormat, static_cast<u32>(rhi::IndexFormat::Uint16));
                EXPECT_TRUE(out[i].hasDynamicOffset0);
                EXPECT_EQ(out[i].dynamicOffset0, out[0].dynamicOffset0) << "one view block per view";
                EXPECT_EQ(out[i].vertexOffsets[0], offset) << "runs follow each other in the instance ring";
                // For "A A B" the first packet holds two instances, so with a 96-byte record the
                // second packet must start 192 bytes after the first.
                offset += u64(row.instances[i]) * sizeof(SpriteInstance);
            }
        }
    }

    TEST_F(SpriteRendererTest, RecordsCarryTheViewAndEachSprite)
    {
        core::Float4x4 vp = context.viewProjection;
        SpriteViewConstants view = SpriteRenderer::MakeViewConstants(vp, context.viewMatrix);
        // 64 bytes are the sixteen floats of a matrix. A byte comparison also proves that the
        // matrix is copied as it is, without a transpose.
        EXPECT_EQ(std::memcmp(view.viewProjection, vp.m, 64), 0);
        EXPECT_EQ(std::memcmp(view.view, context.viewMatrix.m, 64), 0);

        SpriteItem item = Sprite(0);
        item.boundsCenter = core::Float3(1.0f, 2.0f, 3.0f);
        item.size = core::Float2(4.0f, 5.0f);
        item.orientation = 3;
        item.tint = core::Float4(0.5f, 0.25f, 0.125f, 0.75f);
        item.uvRect = core::Float4(0.5f, 0.0f, 0.5f, 1.0f);
        item.right = core::Float3(0.0f, 0.0f, 1.0f);
        item.up = core::Float3(1.0f, 0.0f, 0.0f);
        SpriteInstance s = SpriteRenderer::MakeInstance(item);
        // The record is 24 floats, 96 bytes: centre (3), size (2), orientation as a float, two
        // zeros, tint (4), uvRect (4), then right and up, each filled to four floats with a zero.
        // The byte comparison covers the filler as well, so it has to be written as zero and not
        // left unset. A change to this order must be matched by whatever reads the instance
        // buffer.
        const f32 expected[24] = {1, 2, 3, 4, 5, 3, 0, 0, 0.5f, 0.25f, 0.125f, 0.75f, 0.5f, 0, 0.5f, 1, 0, 0, 1, 0, 1, 0, 0, 0};
        EXPECT_EQ(std::memcmp(&s, expected, sizeof(expected)), 0);
    }

    // A reload of "sprite" rebuilds the pipeline at the next draw; the old one waits in the queue
    // while frames in flight may still draw with it.
    TEST_F(SpriteRendererTest, ReplacedPipelinesRetireThroughTheQueue)
    {
        // Declared before the renderer, so it is destroyed after it; the renderer holds a pointer
        // to this queue.
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        SpriteRenderer sprites(device, shaders.get(), 2);
        sprites.SetDestroyQueue(&queue);
        ASSERT_TRUE(sprites.CreateResources());
        std::vector<SpriteItem> items = {Sprite(0)};
        core::Array<DrawPacket> first = DrawFrame(sprites, items, 0);
        ASSERT_EQ(first.Size(), 1u);
        // The pipeline is looked up after the first draw, and back() is the one created last.
        EXPECT_EQ(recorder.pipelines.back().label, "sprite.alpha");
        // Sprites are tested against scene depth but leave it unchanged, so one sprite cannot hide
        // a later one through the depth buffer. GreaterEqual lets a fragment pass when its depth
        // value is at least the stored one.
        EXPECT_FALSE(recorder.pipelines.back().desc.depthStencil.depthWriteEnable);
        EXPECT_EQ(recorder.pipelines.back().desc.depthStencil.depthCompare, rhi::CompareFunction::GreaterEqual);
        ASSERT_EQ(recorder.pipelines.back().vertexBuffers.size(), 1u);
        // The stride equals the 24-float record, and stepping per instance means all vertices of
        // one sprite read the same record.
        EXPECT_EQ(recorder.pipelines.back().vertexBuffers[0].stride, 96u);
        EXPECT_EQ(recorder.pipelines.back().vertexBuffers[0].stepMode, rhi::VertexStepMode::Instance);

        shaders->Invalidate(SpriteRenderer::kProgram);
        core::Array<DrawPacket> second = DrawFrame(sprites, items, 1);
        ASSERT_EQ(second.Size(), 1u);
        // The old pipeline still exists at this point, so its address cannot have been reused and
        // differing pointers really mean a new object.
        EXPECT_NE(second[0].pipeline, first[0].pipeline);
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        // Flush empties the queue without waiting for frames to pass, which brings the count from
        // zero to the one replaced pipeline.
        queue.Flush();
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 1);
    }

    // Both modes scale the source colour by its alpha; they differ in what is kept of the target.
    // With a source alpha of 0.25, alpha mode keeps 0.75 of the target colour and additive mode
    // keeps all of it. For the alpha channel the source factor is One, so a target alpha of 0.5
    // becomes 0.25 + 0.5 * 0.75 = 0.625 in alpha mode and 0.75 in additive mode.
    TEST_F(SpriteRendererTest, AlphaAndAdditiveSpritesBlendAsTheirModeSays)
    {
        const struct
        {
            bool additive;
            const char* label;
            rhi::BlendFactor dstColor;
            rhi::BlendFactor dstAlpha;
        } rows[] = {
            {false, "sprite.alpha", rhi::BlendFactor::OneMinusSrcAlpha, rhi::BlendFactor::OneMinusSrcAlpha},
            {true, "sprite.additive", rhi::BlendFactor::One, rhi::BlendFactor::One},
        };
        SpriteRenderer sprites(device, shaders.get(), 1);
        ASSERT_TRUE(sprites.CreateResources());
        u32 frame = 0;
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.label);
            std::vector<SpriteItem> items = {Sprite(0, row.additive)};
            ASSERT_EQ(DrawFrame(sprites, items, frame++).Size(), 1u);
            // Each row is the first draw in its mode, so the pipeline it needs was created last.
            const auto& pipeline = recorder.pipelines.back();
            EXPECT_EQ(pipeline.label, row.label);
            ASSERT_EQ(pipeline.colorTargets.size(), 1u);
            const rhi::ColorTargetState& target = pipeline.colorTargets[0];
            EXPECT_TRUE(target.blendEnable);
            EXPECT_EQ(target.srcColorFactor, rhi::BlendFactor::SrcAlpha);
            EXPECT_EQ(target.dstColorFactor, row.dstColor);
            EXPECT_EQ(target.srcAlphaFactor, rhi::BlendFactor::One);
            EXPECT_EQ(target.dstAlphaFactor, row.dstAlpha);
        }
    }

    // Groups replaced while frames may be in flight go to the destroy queue: the view group when
    // the view ring grows (nine view blocks in a frame of a ring made for eight), and a texture
    // group when a new view turns up at the address of a freed one (a new view id).
    TEST_F(SpriteRendererTest, ReplacedGroupsRetireThroughTheQueue)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        SpriteRenderer sprites(device, shaders.get(), 2);
        sprites.SetDestroyQueue(&queue);
        ASSERT_TRUE(sprites.CreateResources());
        SpriteItem item = Sprite(0);
        RenderItem* list[1] = {reinterpret_cast<RenderItem*>(&item)};
        core::Span<RenderItem* const> one(list, 1);
        sprites.Prepare(9, 0);
        core::Array<DrawPacket> first;
        for (int view = 0; view < 9; ++view)
        {
            // Changing the x translation makes each block differ, so the renderer cannot reuse one
            // block for several of these draws.
            context.viewMatrix.m[12] = static_cast<f32>(view); // nine different view blocks
            sprites.Draw(context, one, first);
        }
        sprites.EndFrame();
        ASSERT_FALSE(first.IsEmpty());
        // Both counts are taken after the first frame has ended, so the checks below measure only
        // what the second frame retires.
        const int destroyed = recorder.Count("Device::DestroyBindGroup");
        const usize queued = queue.Size();
        sprites.Prepare(1, 1);
        core::Array<DrawPacket> second;
        sprites.Draw(context, one, second);
        ASSERT_EQ(second.Size(), 1u);
        EXPECT_NE(second[0].bindGroup0, first[0].bindGroup0) << "the grown ring has a new buffer";
        rhi::BindGroup* texture = second[0].bindGroup1;
        const u64 id = views[0]->id;
        // Giving the view a new id in place imitates a freed view whose address was reused. A
        // cache keyed by address alone would return the old group here.
        views[0]->id = rhi::TextureView::NextId();
        sprites.Draw(context, one, second);
        sprites.EndFrame();
        // The real id goes back before any ASSERT can leave the test, so TearDown destroys the
        // view in its original state.
        views[0]->id = id;
        // Draw appends to the array it is given, so the second call's packet is at index 1.
        ASSERT_EQ(second.Size(), 2u);
        EXPECT_NE(second[1].bindGroup1, texture);
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyed);
        EXPECT_EQ(queue.Size() - queued, 3u) << "the old view buffer, its group and the old texture group";
        // The renderer lets go of the queue before the queue is emptied, while the device is still
        // there to destroy the entries.
        sprites.SetDestroyQueue(nullptr);
        queue.Flush();
    }

    // CreateResources succeeds without the program, and a draw then yields no packets instead of
    // failing. Once the program is added the same renderer recovers at the next frame; its two
    // sprites use different textures, hence two packets.
    TEST_F(SpriteRendererTest, NothingIsDrawnWhileTheProgramIsMissing)
    {
        shaders->ForgetSources(SpriteRenderer::kProgram);
        SpriteRenderer sprites(device, shaders.get(), 1);
        ASSERT_TRUE(sprites.CreateResources());
        std::vector<SpriteItem> items = {Sprite(0), Sprite(1)};
        EXPECT_EQ(DrawFrame(sprites, items, 0).Size(), 0u);
        AddProgram(SpriteRenderer::kProgram);
        EXPECT_EQ(DrawFrame(sprites, items, 1).Size(), 2u);
    }

    // The group is cached by view: asking twice returns the same pointer, another view gets its
    // own group, and a null view gives null.
    TEST_F(SpriteRendererTest, OneTextureGroupPerView)
    {
        SpriteRenderer sprites(device, shaders.get(), 1);
        ASSERT_TRUE(sprites.CreateResources());
        rhi::BindGroup* a = sprites.TextureGroup(views[0]);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(sprites.TextureGroup(views[0]), a);
        EXPECT_NE(sprites.TextureGroup(views[1]), a);
        EXPECT_EQ(sprites.TextureGroup(nullptr), nullptr);
    }

    TEST_F(SpriteRendererTest, TheCreatorFillsTheSpriteSlotWithATransparentRenderer)
    {
        RenderCreators creators;
        AddSpriteRendererCreator(creators);
        RenderObjectArgs args;
        args.device = device;
        args.shaders = shaders.get();
        // The creator table is indexed by slot number, and the returned UniquePtr owns the object.
        // The SceneRenderer pointer taken from it below is only borrowed and must not outlive it.
        core::UniquePtr<RenderPassObject> object =
            creators.passes[static_cast<u32>(RenderObjectSlot::SpriteRenderer)](core::DefaultAllocator(), args);
        ASSERT_NE(object.Get(), nullptr);
        EXPECT_EQ(object->Init(), core::ErrorCode::Ok);
        SceneRenderer* renderer = object->AsSceneRenderer();
        ASSERT_NE(renderer, nullptr);
        // The size is asserted first because the next line reads element 0. The renderer takes
        // part in a single phase, index 2.
        ASSERT_EQ(renderer->Phases().Size(), 1u);
        EXPECT_EQ(renderer->Phases()[0], 2u);
    }
} // namespace
