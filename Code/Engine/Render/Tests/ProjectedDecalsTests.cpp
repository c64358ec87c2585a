/*
 * Tests the projected decal pass on a recording device: the byte layout of its uniforms, the limit
 * of its uniform ring, its blending, and the lifetime of its cached pipelines and bind groups.
 * Most tests create the resources first, then declare decals into a graph frame, and some run the
 * recorded pass by hand to count draws and groups. Replaced objects are not destroyed at once:
 * they go to the pass's own retire list, or to a destroy queue if one was set. Counts taken before
 * a step serve as baselines, since the recorder also sees the setup work.
 */
#include "Core/Log.h"
#include "PassTestSupport.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/ProjectedDecals.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    // Collects warnings for as long as it is in scope. The logger is given a pointer to this
    // object, so the destructor must unregister it before the memory goes away.
    class WarningSink final : public core::LogSink
    {
    public:
        WarningSink() { core::Logger::Get().AddSink(this); }
        ~WarningSink() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView, core::StringView message) override
        {
            if (level == core::LogLevel::Warning)
                warnings.push_back(std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> warnings;
    };

    // Supplies the decal program, two sampled textures, and a colour and a depth target, all 64 by
    // 32. The decal objects are locals of the test bodies, so they are gone before TearDown
    // destroys the views their bind groups refer to.
    class ProjectedDecalsTest : public PassFixture
    {
    protected:
        void SetUp() override
        {
            PassFixture::SetUp();
            AddProgram(ProjectedDecals::kProgram);
            textures.resize(2);
            views.resize(2);
            for (usize i = 0; i < textures.size(); ++i)
                MakeTexture(rhi::TextureFormat::RGBA8Unorm, rhi::TextureUsage::Sampled, textures[i], views[i]);
            MakeTexture(rhi::TextureFormat::RGBA16Float, rhi::TextureUsage::RenderTarget, colorTexture, colorView);
            MakeTexture(rhi::TextureFormat::Depth32Float, rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled, depthTexture,
                        depthView);
        }
        void TearDown() override
        {
            // Views go before the textures they look at, and the base TearDown comes last because
            // these calls still need the device.
            for (usize i = 0; i < textures.size(); ++i)
            {
                device->DestroyTextureView(&views[i]);
                device->DestroyTexture(&textures[i]);
            }
            device->DestroyTextureView(&colorView);
            device->DestroyTexture(&colorTexture);
            device->DestroyTextureView(&depthView);
            device->DestroyTexture(&depthTexture);
            PassFixture::TearDown();
        }
        // The handles come back through reference parameters because ASSERT_EQ can be used only in
        // a function that returns void.
        void MakeTexture(rhi::TextureFormat format, u32 usage, rhi::Texture*& texture, rhi::TextureView*& view)
        {
            rhi::TextureDesc desc;
            desc.dimension = rhi::TextureDimension::Dim2D;
            desc.depth = desc.arrayLayers = desc.mipLevels = desc.sampleCount = 1;
            desc.width = 64;
            desc.height = 32;
            desc.format = format;
            desc.usage = usage;
            ASSERT_EQ(device->CreateTexture(desc, &texture), core::ErrorCode::Ok);
            rhi::TextureViewDesc viewDesc;
            viewDesc.format = format;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            viewDesc.mipLevelCount = viewDesc.arrayLayerCount = 1;
            ASSERT_EQ(device->CreateTextureView(texture, viewDesc, &view), core::ErrorCode::Ok);
        }
        // Fills in just the texture and leaves the other fields at their defaults. A null texture
        // makes a decal that the pass skips.
        DecalRecord Decal(rhi::TextureView* texture)
        {
            DecalRecord decal;
            decal.texture = texture;
            return decal;
        }
        // Declares the decals of one view into a fresh frame of `graph`; the number of "decal" passes.
        u32 DeclareFrame(ProjectedDecals& decals, RenderGraph& graph, const std::vector<DecalRecord>& list, u32 frame)
        {
            graph.BeginFrame(frame);
            decals.BeginFrame(frame);
            RenderGraphResource color = graph.ImportTexture("color", colorTexture, colorView);
            RenderGraphResource depth = graph.ImportTexture("depth", depthTexture, depthView);
            // Taking the difference keeps the result right whatever the graph held before Declare.
            u32 before = graph.PassCount();
            // The last argument is the sample count. The 1920 by 1080 view size is independent of
            // the small targets, as nothing is rasterised here.
            decals.Declare(graph, color, depth, core::Span<const DecalRecord>(list.data(), list.size()), core::Float4x4::Identity(), 1920,
                           1080, 0, 0, 1920, 1080, 1);
            // Closes the decal frame but leaves the graph frame open, so that the caller can still
            // inspect or execute the pass. The caller must then call graph.EndFrame.
            decals.EndFrame();
            return graph.PassCount() - before;
        }

        std::vector<rhi::Texture*> textures;
        std::vector<rhi::TextureView*> views;
        rhi::Texture* colorTexture = nullptr;
        rhi::TextureView* colorView = nullptr;
        rhi::Texture* depthTexture = nullptr;
        rhi::TextureView* depthView = nullptr;
    };

    // Reads four bytes at a byte offset, which must be at most sizeof(DecalUniforms) - 4, that is
    // 236. Copying with memcpy avoids the alignment and aliasing rules that a cast float pointer
    // would have to meet.
    f32 FloatAt(const DecalUniforms& u, u32 offset)
    {
        f32 value = 0.0f;
        std::memcpy(&value, reinterpret_cast<const u8*>(&u) + offset, 4);
        return value;
    }

    TEST(DecalUniformsLayout, TargetSizeFadeAndColourSitAtTheirOffsets)
    {
        DecalRecord decal;
        decal.fadeStart = 0.0f;
        decal.fadeEnd = 1.3f;
        decal.color = core::Float4(0.25f, 0.5f, 0.75f, 0.5f);
        decal.transform = core::Float4x4::Identity();
        // A scale of 2 in x and a translation of 5 in y give an inverse that is easy to predict:
        // 0.5 and -5.
        decal.transform(0, 0) = 2.0f;
        decal.transform(3, 1) = 5.0f;
        DecalUniforms u = ProjectedDecals::MakeUniforms(decal, core::Float4x4::Identity(), 1.0f / 1920.0f, 1.0f / 1080.0f);
        // The uniforms are copied to the GPU as raw bytes, so a change in size or offset must be
        // matched by the shader's own declaration.
        EXPECT_EQ(sizeof(DecalUniforms), 240u);
        // Offset 0 starts the decal transform and 64 its inverse. Matrices are stored row by row:
        // 116 is 64 + 13 * 4, element 13 is row 3, column 1, and holds -5. The colour fills 192 to
        // 207, so 204 is its alpha. The fade angles are stored as cosines in radians: cos(0) = 1
        // at 216 and cos(1.3), about 0.2675, at 220. A tolerance of 0 demands an exact match.
        const struct
        {
            u32 offset;
            f32 value;
            f32 tolerance;
        } rows[] = {
            {208, 1.0f / 1920.0f, 0.0f}, {212, 1.0f / 1080.0f, 0.0f}, {216, 1.0f, 0.0f},  {220, 0.2675f, 1e-4f},
            {224, 1.0f, 0.0f},           {192, 0.25f, 0.0f},          {204, 0.5f, 0.0f},  {0, 2.0f, 0.0f},
            {64, 0.5f, 1e-6f},           {116, -5.0f, 1e-6f},         {128, 1.0f, 0.0f},  {228, 0.0f, 0.0f},
        };
        for (const auto& row : rows)
            EXPECT_NEAR(FloatAt(u, row.offset), row.value, row.tolerance) << row.offset;
    }

    // Of 300 decals with textures in a frame's only view, the ring holds 256: those are drawn and
    // the ring warns once.
    TEST_F(ProjectedDecalsTest, OfThreeHundredDecals256AreDrawnAndTheRingWarnsOnce)
    {
        ProjectedDecals decals(device, shaders.get(), 2);
        ASSERT_TRUE(decals.CreateResources());
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        // All decals share one view, so the ring is the limit being reached here, not the number
        // of textures. 300 - 256 leaves 44 decals undrawn.
        std::vector<DecalRecord> list(300, Decal(views[0]));
        // Created after the resources, so that it hears just the warnings from declaring and
        // drawing.
        WarningSink sink;
        ASSERT_EQ(DeclareFrame(decals, graph, list, 0), 1u);
        const RenderGraphPass* pass = graph.PassAt(graph.PassCount() - 1);
        EXPECT_TRUE(pass->name == core::StringView("decal"));
        EXPECT_TRUE(pass->neverCull);
        LogEncoder encoder(&recorder);
        int draws = recorder.Count("Pass::draw");
        // Runs the pass callback directly with a logging encoder. This must happen before
        // EndFrame, while the graph still holds the pass.
        pass->execute(encoder.pass);
        EXPECT_EQ(recorder.Count("Pass::draw"), draws + 256);
        EXPECT_EQ(sink.warnings.size(), 1u);
        graph.EndFrame();
        // The next frame warns no more.
        DeclareFrame(decals, graph, list, 1);
        graph.EndFrame();
        EXPECT_EQ(sink.warnings.size(), 1u);
    }

    TEST_F(ProjectedDecalsTest, NoPassWithoutDecalsThatHaveTextures)
    {
        ProjectedDecals decals(device, shaders.get(), 1);
        ASSERT_TRUE(decals.CreateResources());
        RenderGraph graph(core::DefaultAllocator(), device, 1);
        // Two ways of having nothing to draw: an empty list, and a list of two decals whose
        // textures are null. Neither may leave an empty pass in the graph.
        const std::vector<std::vector<DecalRecord>> rows = {{}, {Decal(nullptr), Decal(nullptr)}};
        u32 frame = 0;
        for (const auto& list : rows)
        {
            EXPECT_EQ(DeclareFrame(decals, graph, list, frame++), 0u) << list.size();
            graph.EndFrame();
        }
    }

    // Decals blend over the lit colour and keep an opaque surface opaque: colour by the source
    // alpha, alpha as source plus destination x (1 - source alpha); the colour is loaded, not cleared.
    TEST_F(ProjectedDecalsTest, ThePassBlendsOverTheLoadedColour)
    {
        ProjectedDecals decals(device, shaders.get(), 1);
        ASSERT_TRUE(decals.CreateResources());
        // CreateResources has already built a pipeline, before any view is declared.
        ASSERT_FALSE(recorder.pipelines.empty());
        const rhi::ColorTargetState& target = recorder.pipelines.back().colorTargets.at(0);
        EXPECT_EQ(target.format, rhi::TextureFormat::RGBA16Float);
        EXPECT_TRUE(target.blendEnable);
        using F = rhi::BlendFactor;
        // The order is source colour, destination colour, source alpha, destination alpha. With a
        // source alpha of 0.5 over an opaque target the alpha becomes 0.5 + 1 * (1 - 0.5) = 1, so
        // the target stays opaque.
        EXPECT_EQ((std::vector<F>{target.srcColorFactor, target.dstColorFactor, target.srcAlphaFactor, target.dstAlphaFactor}),
                  (std::vector<F>{F::SrcAlpha, F::OneMinusSrcAlpha, F::One, F::OneMinusSrcAlpha}));
        EXPECT_EQ(target.writeMask, rhi::ColorWriteMask::All);
        RenderGraph graph(core::DefaultAllocator(), device, 1);
        ASSERT_EQ(DeclareFrame(decals, graph, {Decal(views[0])}, 0), 1u);
        const RenderGraphPass* pass = graph.PassAt(graph.PassCount() - 1);
        ASSERT_EQ(pass->colorAttachments.Size(), 1u);
        // Clearing would discard the lit scene that the decals are meant to blend with.
        EXPECT_EQ(pass->colorAttachments[0].loadOp, rhi::LoadOp::Load);
        graph.EndFrame();
    }

    // Each cached object is remade when what it was made for changes: the depth group for another
    // allocation behind the same view, a texture group for a new view at a freed view's address
    // (another id), the pipeline for another sample count; the old ones wait on the retire list.
    TEST_F(ProjectedDecalsTest, CachedObjectsAreRemadeWhenWhatTheyWereMadeForChanges)
    {
        ProjectedDecals decals(device, shaders.get(), 1);
        ASSERT_TRUE(decals.CreateResources());
        // The second argument identifies the allocation behind the view. The same pair returns the
        // cached group, and a changed number remakes it even though the view pointer is equal.
        rhi::BindGroup* depth = decals.DepthBindGroup(depthView, 1);
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(decals.DepthBindGroup(depthView, 1), depth);
        EXPECT_NE(decals.DepthBindGroup(depthView, 2), nullptr);
        EXPECT_EQ(decals.RetiredCount(), 1u);

        rhi::BindGroup* texture = decals.TextureBindGroup(views[0]);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(decals.TextureBindGroup(views[0]), texture);
        const int groups = recorder.Count("Device::CreateBindGroup");
        // Imitates a freed view whose address was reused: the pointer stays the same and the id
        // differs. A cache keyed on the pointer alone would return a group that refers to the old
        // view.
        views[0]->id = rhi::TextureView::NextId();
        EXPECT_NE(decals.TextureBindGroup(views[0]), nullptr);
        EXPECT_EQ(recorder.Count("Device::CreateBindGroup"), groups + 1);
        EXPECT_EQ(decals.RetiredCount(), 2u);
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), 0);

        RenderGraph graph(core::DefaultAllocator(), device, 1);
        graph.BeginFrame(0);
        decals.BeginFrame(0);
        RenderGraphResource color = graph.ImportTexture("color", colorTexture, colorView);
        RenderGraphResource depthHandle = graph.ImportTexture("depth", depthTexture, depthView);
        const DecalRecord list[1] = {Decal(views[1])};
        // Four samples instead of the one used at creation, so Declare has to replace the
        // pipeline. It becomes the third retired object, after the depth group and the texture
        // group.
        decals.Declare(graph, color, depthHandle, core::Span<const DecalRecord>(list, 1), core::Float4x4::Identity(), 64, 32, 0, 0, 64, 32, 4);
        decals.EndFrame();
        graph.EndFrame();
        EXPECT_EQ(recorder.pipelines.back().desc.sampleCount, 4u);
        EXPECT_EQ(decals.RetiredCount(), 3u);
    }

    TEST_F(ProjectedDecalsTest, ATextureUsedByManyDecalsGetsOneGroup)
    {
        ProjectedDecals decals(device, shaders.get(), 1);
        ASSERT_TRUE(decals.CreateResources());
        RenderGraph graph(core::DefaultAllocator(), device, 1);
        std::vector<DecalRecord> list = {Decal(views[0]), Decal(views[1]), Decal(views[0]), Decal(views[0])};
        ASSERT_EQ(DeclareFrame(decals, graph, list, 0), 1u);
        // Taken after declaring, so the difference below counts the groups made while the pass
        // executes.
        int groups = recorder.Count("Device::CreateBindGroup");
        LogEncoder encoder(&recorder);
        graph.PassAt(graph.PassCount() - 1)->execute(encoder.pass);
        // The depth group and one group per texture.
        EXPECT_EQ(recorder.Count("Device::CreateBindGroup"), groups + 3);
        // Sharing a group does not merge decals: four decals still give four draws.
        EXPECT_EQ(recorder.Count("Pass::draw"), 4);
        graph.EndFrame();
    }

    // When the ring's buffer is replaced the uniform group over the old one waits in the queue,
    // since frames in flight may still bind it.
    TEST_F(ProjectedDecalsTest, TheUniformGroupRetiresThroughTheQueueWhenTheRingIsReplaced)
    {
        // Must outlive the decals, which keep a pointer to it, and is therefore declared first.
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        ProjectedDecals decals(device, shaders.get(), 2);
        decals.SetDestroyQueue(&queue);
        ASSERT_TRUE(decals.CreateResources());
        decals.BeginFrame(0);
        rhi::BindGroup* first = decals.UniformBindGroup();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(decals.UniformBindGroup(), first);
        // The ring starts with room for 256 decals, so asking for 512 forces a new buffer. The
        // cached uniform group still refers to the old buffer and has to be remade at the next
        // request.
        ASSERT_TRUE(decals.Ring().EnsureCapacity(512));
        int destroyed = recorder.Count("Device::DestroyBindGroup");
        rhi::BindGroup* second = decals.UniformBindGroup();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyed) << "not destroyed at once";
        // Flush destroys what is waiting without letting further frames pass, which shows that the
        // old group was in the queue and not lost.
        queue.Flush();
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyed + 1);
        decals.EndFrame();
    }

    // A reload of "decal" builds a new pipeline at the next declaration; the old one dies at the
    // third change of frame slot.
    TEST_F(ProjectedDecalsTest, AReloadRetiresTheOldPipelineForThreeFrames)
    {
        ProjectedDecals decals(device, shaders.get(), 3);
        ASSERT_TRUE(decals.CreateResources());
        rhi::RenderPipeline* old = decals.CurrentPipeline();
        ASSERT_NE(old, nullptr);
        RenderGraph graph(core::DefaultAllocator(), device, 3);
        std::vector<DecalRecord> list = {Decal(views[0])};
        // Marks the program as changed. The pipeline is swapped inside the Declare call that
        // follows, not here.
        shaders->Invalidate(ProjectedDecals::kProgram);
        DeclareFrame(decals, graph, list, 0);
        graph.EndFrame();
        EXPECT_NE(decals.CurrentPipeline(), old);
        EXPECT_EQ(decals.RetiredCount(), 1u);
        // The pipeline was retired during frame 0, so beginning frame 0 again is no change of
        // slot. Frames 1, 2 and 3 are the first, second and third changes, and the destroy count
        // goes from 0 to 1 at the last of them.
        const struct
        {
            u32 frame;
            int destroyed;
        } rows[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}};
        for (const auto& row : rows)
        {
            decals.BeginFrame(row.frame);
            decals.EndFrame();
            EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), row.destroyed) << row.frame;
        }
    }

    TEST_F(ProjectedDecalsTest, CreationFailsWithoutTheProgram)
    {
        // Takes back the program that SetUp added. CreateResources then reports failure, unlike
        // the sky pass, whose Init succeeds without its program.
        shaders->ForgetSources(ProjectedDecals::kProgram);
        ProjectedDecals decals(device, shaders.get(), 1);
        EXPECT_FALSE(decals.CreateResources());
    }

    TEST_F(ProjectedDecalsTest, TheCreatorFillsTheDecalSlot)
    {
        RenderCreators creators;
        AddDecalCreator(creators);
        RenderObjectArgs args;
        args.device = device;
        args.shaders = shaders.get();
        core::UniquePtr<RenderPassObject> object =
            creators.passes[static_cast<u32>(RenderObjectSlot::Decals)](core::DefaultAllocator(), args);
        // The cast yields null for an object of another type, so this checks that the slot makes a
        // DecalPass and not just something.
        ASSERT_NE(PassAs<DecalPass>(object.Get()), nullptr);
        EXPECT_EQ(object->Init(), core::ErrorCode::Ok);
    }
} // namespace
