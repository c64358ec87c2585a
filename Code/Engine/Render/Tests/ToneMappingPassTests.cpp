/*
 * Checks the tone mapping pass from its constants up to a full render graph frame, using a
 * recorder of device and encoder calls in place of an image. Init creates the layout and sampler
 * that bind groups and pipelines rely on, so it comes before either is requested. The pass then
 * keeps two caches: pipelines by target format, and bind groups by slot, views and allocation
 * identities. The tests count creations to tell a cache hit from a miss, and use a destroy queue
 * to follow a replaced pipeline until it is released.
 */
#include "PassTestSupport.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/ToneMappingPass.h"

#include <cstring>

using namespace render;
using namespace rendertest;

namespace
{
    class ToneMappingPassTest : public PassFixture
    {
    protected:
        u32 Format(rhi::TextureFormat f) { return static_cast<u32>(f); }
    };

    // Init needs no shader program, so none is added here. Five fragment textures and one sampler
    // form the layout.
    TEST_F(ToneMappingPassTest, InitMakesLayoutPipelineLayoutAndSampler)
    {
        ToneMappingPass pass(device, shaders.get(), 2);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        ASSERT_FALSE(recorder.layouts.empty());
        const std::vector<rhi::BindGroupLayoutEntry>& entries = recorder.layouts.back();
        ASSERT_EQ(entries.size(), 6u);
        for (u32 i = 0; i < 5; ++i)
        {
            EXPECT_EQ(entries[i].binding, i);
            EXPECT_EQ(entries[i].type, rhi::BindingType::SampledTexture);
            EXPECT_EQ(entries[i].visibility, rhi::ShaderStage::Fragment);
        }
        EXPECT_EQ(entries[5].type, rhi::BindingType::Sampler);
        // Textures and samplers are numbered separately: the sampler has binding 0 although a
        // texture has binding 0 as well.
        EXPECT_EQ(entries[5].binding, 0u);
        EXPECT_EQ(recorder.Count("Device::CreatePipelineLayout"), 1);
        EXPECT_EQ(recorder.Count("Device::CreateSampler"), 1);
        EXPECT_EQ(static_cast<u32>(rhi::TextureFormat::RGBA16Float), Format(rhi::TextureFormat::RGBA16Float));

        ToneMappingPass failing(device, shaders.get(), 2);
        // The scripted result makes the next sampler creation fail, and Init has to report that.
        // It is queued only after the first pass has been set up, and the counts above are read
        // before the second pass adds to them.
        recorder.scripts["Device::CreateSampler"].push_back(Script{core::ErrorCode::OutOfMemory, false});
        EXPECT_NE(failing.Init(), core::ErrorCode::Ok);
    }

    // An sRGB target applies the transfer curve itself when written, so encoding in the shader too
    // would apply it twice. Floating-point colour targets hold linear values and are not encoded
    // either. In this table the shader encodes for the plain Unorm formats and for Depth32Float,
    // which shows that the function picks out the formats to leave alone.
    TEST_F(ToneMappingPassTest, EncodesSrgbOnlyForPlainTargets)
    {
        using F = rhi::TextureFormat;
        struct Case
        {
            F format;
            bool encode;
        };
        const Case cases[] = {{F::RGBA8Unorm, true},      {F::BGRA8Unorm, true},        {F::RGB10A2Unorm, true},
                              {F::RGBA8UnormSrgb, false}, {F::BGRA8UnormSrgb, false},   {F::RGBA16Float, false},
                              {F::RG11B10Ufloat, false},  {F::RGBA32Float, false},      {F::BC7RGBAUnormSrgb, false},
                              {F::ASTC8x8UnormSrgb, false}, {F::Depth32Float, true},
                              {F::R16Float, false},        {F::R32Float, false},          {F::RG16Float, false},
                              {F::RG32Float, false},       {F::BC1RGBAUnormSrgb, false},  {F::BC2RGBAUnormSrgb, false},
                              {F::BC3RGBAUnormSrgb, false}, {F::ASTC4x4UnormSrgb, false}, {F::ASTC5x5UnormSrgb, false},
                              {F::ASTC6x6UnormSrgb, false}, {F::RG8Unorm, true},          {F::R8Unorm, true}};
        // The numeric format is added to the message, since a failure inside the loop would not
        // otherwise tell which row it came from.
        for (const Case& c : cases)
            EXPECT_EQ(TonemapEncodesSrgb(static_cast<u32>(c.format)), c.encode) << static_cast<u32>(c.format);
    }

    TEST_F(ToneMappingPassTest, ConstantsFollowTheView)
    {
        ToneMappingPass pass(device, shaders.get(), 2);
        TonemapArgs args;
        // Giving bloom and ao the same handle as the scene is how a caller says there is no such
        // texture. The bloom intensity is then forced to 0, whatever the arguments ask for.
        args.scene = RenderGraphResource{1, 1};
        args.bloom = args.scene;
        args.ao = args.scene;
        args.outputFormat = Format(rhi::TextureFormat::BGRA8Unorm);
        // The scale is two to the power of the exposure value: 1 gives 2.0 and -1 gives 0.5. Both
        // are exact in binary, so EXPECT_EQ is enough.
        args.exposureScale = ExposureScaleFromEv(1.0f);
        args.bloomIntensity = 0.3f;
        TonemapConstants c = pass.MakeConstants(args);
        EXPECT_EQ(c.exposureScale, 2.0f);
        EXPECT_EQ(ExposureScaleFromEv(-1.0f), 0.5f);
        EXPECT_EQ(c.bloomIntensity, 0.0f); // no bloom texture
        // Mode 1 is what the default arguments give; clearing agx gives 0, and a view copy gives
        // 2.
        EXPECT_EQ(c.operatorMode, 1.0f);
        EXPECT_EQ(c.encodeSrgb, 1.0f);
        EXPECT_EQ(c.autoExposureOn, 0.0f);
        EXPECT_EQ(c.exposureKey, 0.18f);
        // The limits are four stops either way: 1/16 = 0.0625 and 16.
        EXPECT_EQ(c.minExposure, 0.0625f);
        EXPECT_EQ(c.maxExposure, 16.0f);
        EXPECT_EQ(c.deviceFlag, 0.0f);

        args.bloom = RenderGraphResource{2, 1};
        args.agx = false;
        // The address only has to be non-null. There is no view behind it, so MakeConstants must
        // not read through it.
        args.lut.view = reinterpret_cast<rhi::TextureView*>(0x10);
        args.lut.lutSize = 16.0f;
        args.lut.gradingIntensity = 0.5f;
        c = pass.MakeConstants(args);
        EXPECT_EQ(c.bloomIntensity, 0.3f);
        EXPECT_EQ(c.operatorMode, 0.0f);
        EXPECT_EQ(c.lutSize, 16.0f);
        EXPECT_EQ(c.gradingIntensity, 0.5f);
        args.lut.lutSize = 1.0f; // a LUT of height 1 is not used
        EXPECT_EQ(pass.MakeConstants(args).gradingIntensity, 0.0f);

        // A view copy overrides the settings made above: exposure goes back to 1 and the operator
        // becomes mode 2, so the copied values are not brightened or tone mapped. The option
        // number travels as a float.
        args.viewCopy = true;
        args.viewOption = 7;
        c = pass.MakeConstants(args);
        EXPECT_EQ(c.operatorMode, 2.0f);
        EXPECT_EQ(c.exposureScale, 1.0f);
        EXPECT_EQ(c.viewParam, 7.0f);

        // The four results fit twice the second argument plus the third modulo 2, with 16 added
        // when the first is true: 16 + 2 * 2 + 1 = 21, and for false with a counter of 3, 2 * 2 +
        // 1 = 5. The modulo matches the 2 given to the constructor and keeps consecutive frames in
        // different slots.
        EXPECT_EQ(pass.BindGroupSlot(true, 2, 0), 20u);
        EXPECT_EQ(pass.BindGroupSlot(true, 2, 1), 21u);
        EXPECT_EQ(pass.BindGroupSlot(false, 2, 0), 4u);
        EXPECT_EQ(pass.BindGroupSlot(false, 2, 3), 5u);
    }

    TEST_F(ToneMappingPassTest, PipelineCacheKeepsFourFormatsAndReplacesEntryZero)
    {
        AddProgram("tonemap");
        ToneMappingPass pass(device, shaders.get(), 2);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        using F = rhi::TextureFormat;
        // The order matters: entries are filled from 0 upwards, so BGRA8Unorm lands in entry 0 and
        // RGBA16Float in entry 2.
        const F formats[] = {F::BGRA8Unorm, F::RGBA8Unorm, F::RGBA16Float, F::BGRA8UnormSrgb};
        for (F f : formats)
            ASSERT_NE(pass.GetPipeline(Format(f)), nullptr);
        // A repeated request is a cache hit; the creation count on the next line stays at four.
        EXPECT_EQ(pass.GetPipeline(Format(F::RGBA16Float)), pass.PipelineAt(2));
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 4);
        // A fifth format finds the table full and takes over entry 0, while entry 1 keeps its
        // format.
        ASSERT_NE(pass.GetPipeline(Format(F::RGBA8UnormSrgb)), nullptr);
        EXPECT_EQ(pass.PipelineFormat(0), Format(F::RGBA8UnormSrgb));
        EXPECT_EQ(pass.PipelineFormat(1), Format(F::RGBA8Unorm));

        // Bound after the last creation, because another recorded pipeline could move the vector's
        // elements and leave this reference dangling.
        const RecordedPipeline& recorded = recorder.pipelines.back();
        EXPECT_EQ(recorded.label, "tonemap");
        // No vertex buffer, depth or blending: the triangle overwrites the target and its corners
        // do not come from a buffer.
        EXPECT_TRUE(recorded.vertexBuffers.empty());
        ASSERT_EQ(recorded.colorTargets.size(), 1u);
        EXPECT_FALSE(recorded.colorTargets[0].blendEnable);
        EXPECT_EQ(recorded.colorTargets[0].writeMask, 15);
        EXPECT_FALSE(recorded.desc.hasDepthStencil);
        EXPECT_EQ(recorded.desc.topology, rhi::PrimitiveTopology::TriangleList);
    }

    TEST_F(ToneMappingPassTest, ReloadRebuildsInTheSameEntryAndRetiresTheOldPipeline)
    {
        AddProgram("tonemap");
        // Declared before the pass so that it outlives it; the pass keeps a pointer to the queue.
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        ToneMappingPass pass(device, shaders.get(), 2);
        pass.SetDestroyQueue(&queue);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        u32 format = Format(rhi::TextureFormat::BGRA8Unorm);
        // Fills entry 0 first, so the format under test sits in entry 1. A rebuild that wrongly
        // started again at entry 0 would then show.
        ASSERT_NE(pass.GetPipeline(Format(rhi::TextureFormat::RGBA8Unorm)), nullptr);
        rhi::RenderPipeline* old = pass.GetPipeline(format);
        ASSERT_NE(old, nullptr);
        shaders->Invalidate("tonemap");
        rhi::RenderPipeline* rebuilt = pass.GetPipeline(format);
        ASSERT_NE(rebuilt, nullptr);
        EXPECT_EQ(pass.PipelineAt(1), rebuilt);
        // Frames in flight may still draw with the old pipeline: it waits in the queue.
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        EXPECT_EQ(queue.Size(), 1u);
        // The queue releases an entry after Delay() ticks, so this loop runs just long enough for
        // the one pipeline to be destroyed.
        for (int i = 0; i < queue.Delay(); ++i)
            queue.Tick();
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 1);
    }

    // A bind group is kept only while all five views and the allocations behind them stay: a
    // transient texture given another allocation under the same view must not keep the old group.
    TEST_F(ToneMappingPassTest, BindGroupsAreRemadeWhenAnyViewOrAllocationChanges)
    {
        ToneMappingPass pass(device, shaders.get(), 2);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        // Made-up addresses, told apart by value only. Neither the pass nor the recording device
        // may read through them.
        rhi::TextureView* const views[5] = {reinterpret_cast<rhi::TextureView*>(0x10), reinterpret_cast<rhi::TextureView*>(0x20),
                                            reinterpret_cast<rhi::TextureView*>(0x30), reinterpret_cast<rhi::TextureView*>(0x40),
                                            reinterpret_cast<rhi::TextureView*>(0x50)};
        const u64 identities[5] = {1, 2, 3, 4, 5};
        rhi::BindGroup* first = pass.GetBindGroup(0, views, identities);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(pass.GetBindGroup(0, views, identities), first);
        EXPECT_EQ(recorder.Count("Device::CreateBindGroup"), 1);
        int made = 1;
        // Each round makes two calls on slot 0, one with a changed identity and one with a changed
        // view. Either differs from the call just before it, so both must create a group. Five
        // rounds bring the count from 1 to 11, and a view or identity left out of the comparison
        // would show as a missing creation.
        for (u32 changed = 0; changed < 5; ++changed)
        {
            u64 moved[5] = {1, 2, 3, 4, 5};
            moved[changed] = 100 + changed;
            ASSERT_NE(pass.GetBindGroup(0, views, moved), nullptr) << "identity " << changed;
            EXPECT_EQ(recorder.Count("Device::CreateBindGroup"), ++made) << "identity " << changed;
            rhi::TextureView* other[5] = {views[0], views[1], views[2], views[3], views[4]};
            other[changed] = reinterpret_cast<rhi::TextureView*>(0x100 + changed);
            ASSERT_NE(pass.GetBindGroup(0, other, identities), nullptr) << "view " << changed;
            EXPECT_EQ(recorder.Count("Device::CreateBindGroup"), ++made) << "view " << changed;
        }
        // A slot past the table or a missing view gives none.
        EXPECT_EQ(pass.GetBindGroup(ToneMappingPass::kBindGroupSlots, views, identities), nullptr);
        // The gap is in the middle, so a check of the first view alone would not be enough. Slot 1
        // has not been used yet, so no older group could be returned.
        rhi::TextureView* const missing[5] = {views[0], views[1], nullptr, views[3], views[4]};
        EXPECT_EQ(pass.GetBindGroup(1, missing, identities), nullptr);
    }

    TEST_F(ToneMappingPassTest, DeclaresOneFullScreenTriangle)
    {
        AddProgram("tonemap");
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        ToneMappingPass pass(device, shaders.get(), 2);
        pass.SetDestroyQueue(&queue);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);

        for (u32 frame = 0; frame < 2; ++frame)
        {
            // The graph is new in each frame while the pass lives on, so its pipeline and bind
            // groups carry over from one frame to the next.
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            LogEncoder encoder(&recorder);
            graph.BeginFrame(frame);
            RenderGraphTextureDesc hdr(static_cast<u32>(rhi::TextureFormat::RGBA16Float), 64, 32);
            hdr.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled;
            RenderGraphResource scene = graph.CreateTexture("forward.hdr", hdr);
            // An empty pass that clears and stores the scene colour, so the texture has been
            // written before tone mapping samples it.
            graph.AddPass("forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                b.SetColorAttachment(0, scene, rhi::LoadOp::Clear, rhi::StoreOp::Store).SetExecute([](rhi::RenderPassEncoder&) {});
            });
            RenderGraphTextureDesc ldr(Format(rhi::TextureFormat::BGRA8Unorm), 64, 32);
            ldr.usage = rhi::TextureUsage::RenderTarget;
            RenderGraphResource target = graph.CreateTexture("output", ldr);
            // Bloom, ao and the LUT keep their defaults, which leaves the pass to fill those
            // bindings by itself.
            TonemapArgs args;
            args.scene = scene;
            args.target = target;
            args.clear = true;
            args.outputFormat = Format(rhi::TextureFormat::BGRA8Unorm);
            args.width = 64;
            args.height = 32;
            // The counter selects the bind group slot: frames 0 and 1 use different slots, so
            // neither replaces the group of the other.
            args.frameCounter = frame;
            // Declaring only adds the pass to the graph. The draw is recorded when Execute runs,
            // so the order is BeginFrame, DeclareArgs, Execute, EndFrame.
            ASSERT_TRUE(pass.DeclareArgs(graph, args));
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
        }
        EXPECT_EQ(recorder.Count("Pass::draw"), 2);
        EXPECT_EQ(recorder.Count("Pass::setPushConstants"), 2);
        EXPECT_EQ(recorder.Count("Device::CreateBindGroup"), 2); // one per frame slot
        ASSERT_FALSE(recorder.bindGroups.empty());
        // Entries 0 to 4 are the textures and entry 5 is the sampler, in the order of the layout
        // made by Init.
        const std::vector<rhi::BindGroupEntry>& entries = recorder.bindGroups.back();
        ASSERT_EQ(entries.size(), 6u);
        for (u32 i = 1; i < 5; ++i)
            EXPECT_EQ(entries[i].textureView, entries[0].textureView); // the scene colour stands in
        EXPECT_NE(entries[5].sampler, nullptr);
    }

    // Init succeeds without the program; the lack of it shows only when the pass is declared.
    // DeclareArgs then returns false and leaves the graph without a pass, so a caller can tell
    // that nothing will write its target.
    TEST_F(ToneMappingPassTest, MissingProgramDeclaresNothing)
    {
        ToneMappingPass pass(device, shaders.get(), 2);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(0);
        TonemapArgs args;
        args.outputFormat = Format(rhi::TextureFormat::BGRA8Unorm);
        EXPECT_FALSE(pass.DeclareArgs(graph, args));
        EXPECT_EQ(graph.PassCount(), 0u);
    }
} // namespace
