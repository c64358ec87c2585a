/*
 * Runs EnvironmentSky inside real render graphs on a recording device and checks the pass it
 * declares, the uniform slot it writes and the GPU objects it makes, keeps and destroys. The
 * fixture owns one environment cube; Args builds a frame's declaration from it, and RunFrame takes
 * that through BeginFrame, Declare, Execute and EndFrame in this order. Results come from the slot
 * buffers and from the recorder, whose counts add up over a whole test, so some tests compare
 * against an earlier count. A test has to register the "sky" program with AddProgram before a
 * frame can declare the pass.
 */
#include "PassTestSupport.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/EnvironmentSky.h"

#include <cstring>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    // The graph's texture descriptions and SkyDeclare take formats as plain numbers, hence the
    // casts.
    constexpr u32 kHdr = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
    constexpr u32 kDepth = static_cast<u32>(rhi::TextureFormat::Depth32Float);

    // A sky over a 64 x 32 view whose scene has an environment cube.
    class EnvironmentSkyTest : public PassFixture
    {
    protected:
        void SetUp() override
        {
            PassFixture::SetUp();
            rhi::TextureDesc desc;
            desc.width = desc.height = 16;
            desc.depth = 1;
            // Six layers, one per cube face; the cube view below has to cover all of them.
            desc.arrayLayers = 6;
            desc.mipLevels = 1;
            desc.sampleCount = 1;
            desc.format = rhi::TextureFormat::RGBA16Float;
            desc.dimension = rhi::TextureDimension::Dim2D;
            desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget;
            // A fatal failure here makes GoogleTest skip the test body, though TearDown still
            // runs.
            ASSERT_EQ(device->CreateTexture(desc, &cube), core::ErrorCode::Ok);
            rhi::TextureViewDesc viewDesc;
            viewDesc.format = rhi::TextureFormat::RGBA16Float;
            viewDesc.dimension = rhi::TextureViewDimension::ViewCube;
            viewDesc.mipLevelCount = 1;
            viewDesc.arrayLayerCount = 6;
            ASSERT_EQ(device->CreateTextureView(cube, viewDesc, &cubeView), core::ErrorCode::Ok);
            environment.environment = cube;
            environment.environmentView = cubeView;
            // The version marks the content of the cube. A test raises it to stand for a new
            // capture while both pointers stay the same.
            environment.version = 1;
        }
        void TearDown() override
        {
            // The view goes before the texture it looks into, and both go before the base class
            // tears down, since this still needs the device.
            device->DestroyTextureView(&cubeView);
            device->DestroyTexture(&cube);
            PassFixture::TearDown();
        }

        // The declaration of one frame; `environment` null leaves the scene without one.
        SkyDeclare Args(RenderGraph& graph, u32 frame, u32 viewIndex, const IblEnvironment* env)
        {
            // Each call creates its own three targets in the graph, so a frame that declares
            // several views calls this once per view.
            RenderGraphTextureDesc colorDesc(kHdr, 64, 32);
            colorDesc.usage = rhi::TextureUsage::RenderTarget;
            RenderGraphTextureDesc velocityDesc(static_cast<u32>(rhi::TextureFormat::RG16Float), 64, 32);
            velocityDesc.usage = rhi::TextureUsage::RenderTarget;
            RenderGraphTextureDesc depthDesc(kDepth, 64, 32);
            depthDesc.usage = rhi::TextureUsage::DepthStencil;
            SkyDeclare args;
            args.color = graph.CreateTexture("forward.hdr", colorDesc);
            args.velocity = graph.CreateTexture("forward.velocity", velocityDesc);
            args.depth = graph.CreateTexture("forward.depth", depthDesc);
            args.colorFormat = kHdr;
            args.depthFormat = kDepth;
            args.width = 64;
            args.height = 32;
            args.frameIndex = frame;
            args.viewIndex = viewIndex;
            if (env != nullptr)
            {
                // The copy is a member because the declaration keeps a pointer to it, and a local
                // would be gone on return. The next call overwrites it, so a declaration has to be
                // passed to Declare before Args runs again.
                imported = *env;
                imported.environmentHandle = graph.ImportTexture("ibl.env", env->environment, env->environmentView);
                args.environment = &imported;
            }
            return args;
        }

        // Declares and runs one frame; answers the number of sky passes.
        u32 RunFrame(EnvironmentSky& sky, u32 framesInFlight, u32 frame, u32 viewIndex, f32 marker = 1.0f)
        {
            // The graph lives for one frame only. What lasts from frame to frame is held by the
            // sky, which is what the tests look at.
            RenderGraph graph(core::DefaultAllocator(), device, static_cast<i32>(framesInFlight));
            LogEncoder encoder(&recorder);
            // The graph gets the index within the frames in flight, while the declaration keeps
            // the running number: frame 3 of 3 in flight begins as 0 but is declared as 3.
            graph.BeginFrame(frame % framesInFlight);
            SkyDeclare args = Args(graph, frame, viewIndex, &environment);
            // The marker travels through the uniforms, so reading a slot back tells which frame
            // wrote it last.
            args.backgroundIntensity = marker;
            sky.Declare(graph, args);
            u32 passes = graph.PassCount();
            // Not an ASSERT, because those can only be used in functions that return void.
            EXPECT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
            return passes;
        }

        // Copies the uniforms out before unmapping, so the result does not depend on the mapping.
        // The buffer must not be null; a slot that was never written has none.
        static SkyUniforms Read(rhi::Buffer* buffer)
        {
            SkyUniforms u;
            std::memcpy(&u, buffer->Map(), sizeof(u));
            buffer->Unmap();
            return u;
        }

        rhi::Texture* cube = nullptr;
        rhi::TextureView* cubeView = nullptr;
        // Refers to cube and cubeView without owning them; TearDown destroys those through the
        // members above.
        IblEnvironment environment;
        IblEnvironment imported;
    };

    TEST_F(EnvironmentSkyTest, EachFrameInFlightOfAViewWritesItsOwnSlot)
    {
        struct Case
        {
            const char* name;
            u32 framesInFlight;
            u32 viewIndex;
            // Entry f is the slot that frame f must write; the length of the list is also the
            // number of frames to run.
            std::vector<u32> slots;
        };
        // The slot is (view & 15) x frames in flight + frame % frames in flight. View 1 with 3
        // frames gives 3, 4, 5 and then 3 again; view 15 with 4 gives 60 to 63; view 17 keeps its
        // low bits, 1, and with 2 frames gives 2 and 3.
        const Case cases[] = {
            {"view 1 of 3 frames", 3, 1, {3, 4, 5, 3}},
            {"probe face 2 (view 12)", 3, 12, {36, 37, 38}},
            {"view 15 of 4 frames, the last slots", 4, 15, {60, 61, 62, 63}},
            {"a view index past 15 shares the slots of its low bits", 2, 17, {2, 3}},
        };
        AddProgram("sky");
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            EnvironmentSky sky(device, shaders.get(), c.framesInFlight);
            ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
            // Earlier rows have already made buffers on the same recorder, so only the difference
            // from here belongs to this row.
            int buffersBefore = recorder.Count("Device::CreateBuffer");
            for (u32 frame = 0; frame < c.slots.size(); ++frame)
            {
                // Markers start at 1, so a zeroed buffer cannot pass for frame 0. Each one is
                // checked right after its frame, because a later frame may reuse the slot, as
                // frame 3 does in the first row.
                ASSERT_EQ(RunFrame(sky, c.framesInFlight, frame, c.viewIndex, static_cast<f32>(frame + 1)), 1u);
                rhi::Buffer* buffer = sky.SlotBuffer(c.slots[frame]);
                ASSERT_NE(buffer, nullptr) << "frame " << frame;
                EXPECT_EQ(Read(buffer).backgroundIntensity, static_cast<f32>(frame + 1)) << "frame " << frame;
            }
            // Counts every slot in the table, so a write to a slot that the row does not list
            // shows up as well. The first row runs 4 frames on 3 slots and must end with 3
            // buffers.
            u32 used = 0;
            for (u32 slot = 0; slot < EnvironmentSky::kSlots; ++slot)
                used += sky.SlotBuffer(slot) != nullptr ? 1u : 0u;
            EXPECT_EQ(used, std::min<u32>(static_cast<u32>(c.slots.size()), c.framesInFlight));
            EXPECT_EQ(recorder.Count("Device::CreateBuffer") - buffersBefore, static_cast<int>(used)) << "a slot's buffer is made once";
        }
    }

    TEST_F(EnvironmentSkyTest, ASlotPastTheTableIsDeclaredButDrawsNothing)
    {
        AddProgram("sky");
        // Five frames in flight: view 15 lands on slots 75 to 79.
        EnvironmentSky sky(device, shaders.get(), 5);
        ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
        // 15 x 5 + 0 = 75 is beyond the last slot. The pass still goes into the graph, but running
        // it must neither make a buffer nor draw.
        EXPECT_EQ(RunFrame(sky, 5, 0, 15), 1u);
        EXPECT_EQ(recorder.Count("Pass::draw"), 0);
        EXPECT_EQ(recorder.Count("Device::CreateBuffer"), 0);
        // The same sky with view 3 lands on slot 15 and draws, so the skipped view has not left it
        // unusable.
        EXPECT_EQ(RunFrame(sky, 5, 0, 3), 1u);
        EXPECT_EQ(recorder.Count("Pass::draw"), 1);
    }

    TEST_F(EnvironmentSkyTest, NothingIsDeclaredWithoutWhatTheSkyNeeds)
    {
        // Each flag grants one thing the sky depends on, and each row withholds at least one.
        struct Case
        {
            const char* name;
            bool program;
            bool environment;
            bool view;
            bool velocity;
        };
        // In the first row no environment is passed at all, so its view flag has no effect.
        const Case cases[] = {
            {"no environment", true, false, false, true},
            {"an environment without its cube view", true, true, false, true},
            {"no program", false, true, true, true},
            {"no velocity target", true, true, true, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // Programs stay registered in a shader system, so the "no program" row would find
            // "sky" from the rows before it without a new one. The sky is created after this line
            // and gone at the end of the iteration, so it does not outlive the system it points
            // to.
            shaders = std::make_unique<shaders::ShaderSystem>(&compiler, device);
            if (c.program)
                AddProgram("sky");
            EnvironmentSky sky(device, shaders.get(), 2);
            ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
            // A copy, so that dropping the view does not affect the fixture's environment or the
            // next rows.
            IblEnvironment env = environment;
            if (!c.view)
                env.environmentView = nullptr;
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            graph.BeginFrame(0);
            SkyDeclare args = Args(graph, 0, 0, c.environment ? &env : nullptr);
            // A default-constructed handle stands for a missing target.
            if (!c.velocity)
                args.velocity = RenderGraphResource();
            sky.Declare(graph, args);
            // The count is taken without executing the graph: the sky has to decide at declaration
            // time, not while drawing.
            EXPECT_EQ(graph.PassCount(), 0u);
            graph.EndFrame();
        }
    }

    TEST_F(EnvironmentSkyTest, ThePassDrawsOverTheBackgroundIntoColourAndVelocity)
    {
        AddProgram("sky");
        EnvironmentSky sky(device, shaders.get(), 2);
        ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        SkyDeclare args = Args(graph, 0, 0, &environment);
        // The view starts 4 pixels in and is 60 wide, which still fits the target of 64. Values
        // other than 0 and 64 show that the viewport comes from the declaration and not from the
        // texture size.
        args.x = 4;
        args.width = 60;
        sky.Declare(graph, args);
        ASSERT_EQ(graph.PassCount(), 1u);
        const RenderGraphPass* pass = graph.PassAt(0);
        core::StringView name(pass->name);
        // Built from data and size, because a string view does not promise a terminator.
        EXPECT_EQ(std::string(name.Data(), name.Size()), "sky");
        bool readsCube = false;
        // Searches the usages rather than indexing them, so the pass may list others in any order.
        // The read has to be declared for the graph to know that this pass depends on the cube.
        for (const RenderGraphUsage& usage : pass->usages)
            readsCube = readsCube || (usage.resource == imported.environmentHandle && usage.access == RenderGraphAccess::ReadTexture);
        EXPECT_TRUE(readsCube);
        ASSERT_EQ(pass->colorAttachments.Size(), 2u);
        EXPECT_EQ(pass->colorAttachments[0].texture, args.color);
        // Load keeps what earlier passes drew. A clear here would wipe the scene's colour, and in
        // the velocity target below its motion.
        EXPECT_EQ(pass->colorAttachments[0].loadOp, rhi::LoadOp::Load);
        EXPECT_EQ(pass->colorAttachments[1].texture, args.velocity);
        EXPECT_EQ(pass->colorAttachments[1].loadOp, rhi::LoadOp::Load);
        // The depth is only tested, which must agree with the pipeline: it has depth writes off,
        // as checked further down.
        EXPECT_TRUE(pass->depth.readOnly);
        EXPECT_EQ(pass->depth.depthLoadOp, rhi::LoadOp::Load);
        EXPECT_TRUE(pass->neverCull);
        EXPECT_EQ(pass->viewportX, 4u);
        EXPECT_EQ(pass->viewportWidth, 60u);
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        graph.EndFrame();

        // One group of the slot's 208 bytes, the environment cube and the sampler.
        ASSERT_EQ(recorder.layouts.size(), 1u);
        const std::vector<rhi::BindGroupLayoutEntry>& layout = recorder.layouts[0];
        ASSERT_EQ(layout.size(), 3u);
        EXPECT_EQ(layout[0].type, rhi::BindingType::UniformBuffer);
        EXPECT_EQ(layout[0].visibility, rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment);
        EXPECT_EQ(layout[1].viewDimension, rhi::TextureViewDimension::ViewCube);
        EXPECT_EQ(layout[2].type, rhi::BindingType::Sampler);
        ASSERT_EQ(recorder.bindGroups.size(), 1u);
        // Frame 0 of view 0 uses slot 0, so the group has to point at that slot's buffer and cover
        // the whole uniform block.
        EXPECT_EQ(recorder.bindGroups[0][0].buffer, sky.SlotBuffer(0));
        EXPECT_EQ(recorder.bindGroups[0][0].size, sizeof(SkyUniforms));
        EXPECT_EQ(recorder.bindGroups[0][1].textureView, cubeView);
        EXPECT_NE(recorder.bindGroups[0][2].sampler, nullptr);

        ASSERT_EQ(recorder.pipelines.size(), 1u);
        const RecordedPipeline& pipeline = recorder.pipelines[0];
        ASSERT_EQ(pipeline.colorTargets.size(), 2u);
        EXPECT_EQ(pipeline.colorTargets[0].format, rhi::TextureFormat::RGBA16Float);
        EXPECT_EQ(pipeline.colorTargets[1].format, rhi::TextureFormat::RG16Float);
        EXPECT_EQ(pipeline.desc.cullMode, rhi::CullMode::None);
        EXPECT_FALSE(pipeline.desc.depthStencil.depthWriteEnable);
        // Equal depth has to pass as well, not only greater.
        EXPECT_EQ(pipeline.desc.depthStencil.depthCompare, rhi::CompareFunction::GreaterEqual);
        EXPECT_EQ(recorder.Count("Pass::setBindGroup"), 1);
        EXPECT_EQ(recorder.Count("Pass::draw"), 1);
    }

    TEST_F(EnvironmentSkyTest, TheUniformsReachTheSlotBufferByteForByte)
    {
        AddProgram("sky");
        EnvironmentSky sky(device, shaders.get(), 2);
        ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        // Frame 1 of view 0 with two frames in flight writes slot 1, which is the one read back
        // below.
        graph.BeginFrame(1);
        SkyDeclare args = Args(graph, 1, 0, &environment);
        args.inverseViewProjection = core::Float4x4::Identity();
        // Elements 12 to 14 hold the translation. It equals the camera position set below, and the
        // expected motion matrix carries none of it: its diagonal is 2, 2, 0.5, 1 and the rest is
        // zero.
        args.inverseViewProjection.m[12] = 1.0f;
        args.inverseViewProjection.m[13] = 2.0f;
        args.inverseViewProjection.m[14] = 3.0f;
        args.previousViewProjection = core::Float4x4::Identity();
        args.previousViewProjection.m[0] = 2.0f;
        args.previousViewProjection.m[5] = 2.0f;
        args.previousViewProjection.m[10] = 0.5f;
        args.cameraPosition = core::Float3(1.0f, 2.0f, 3.0f);
        args.backgroundIntensity = 0.5f;
        args.sunAngularSize = 0.5f;
        args.sunIntensity = 4.0f;
        // The inputs set here are exact in binary, so their bit patterns can be compared without a
        // tolerance.
        args.jitter = core::Float2(0.25f, -0.25f);
        args.previousJitter = core::Float2(0.125f, -0.5f);
        sky.Declare(graph, args);
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        graph.EndFrame();
        ASSERT_NE(sky.SlotBuffer(1), nullptr);

        // Two matrices of 16 words and five rows of 4 make 52 words, or 208 bytes. Floats appear
        // as their bit patterns, so 0x3f800000 is 1.0, while the disc entry is the integer 1. The
        // test does not set the sun direction, disc, edge and limb, so those words also pin the
        // values used when a caller leaves them alone.
        const u32 golden[52] = {
            0x3f800000, 0, 0, 0, 0, 0x3f800000, 0, 0, 0, 0, 0x3f800000, 0, 0x3f800000, 0x40000000, 0x40400000, 0x3f800000, // inverse
            0x40000000, 0, 0, 0, 0, 0x40000000, 0, 0, 0, 0, 0x3f000000, 0, 0, 0, 0, 0x3f800000,                             // motion
            0x3f800000, 0x40000000, 0x40400000, 0x3f000000, // camera, background
            0, 0xbf800000, 0, 0x3f000000,                   // sun direction, angular size
            1, 0x3f7ae148, 0x3f6b851f, 0x40800000,          // disc, edge, limb, sun intensity
            0x3e800000, 0xbe800000, 0x3e000000, 0xbf000000, // jitters
            0x3f800000, 0, 0, 0};                           // y sign, reserved
        u32 words[52];
        std::memcpy(words, sky.SlotBuffer(1)->Map(), sizeof(words));
        // Compares bits rather than floats, so -0.0 in place of 0.0 fails too. The message gives
        // the byte offset: byte 128 is word 32, the camera's x.
        for (u32 i = 0; i < 52; ++i)
            EXPECT_EQ(words[i], golden[i]) << "byte " << 4 * i;
    }

    TEST_F(EnvironmentSkyTest, TheGroupIsMadeAgainOnlyForAnotherEnvironment)
    {
        AddProgram("sky");
        // With one frame in flight every frame of view 0 lands on slot 0, so its buffer and bind
        // group should simply be used again.
        EnvironmentSky sky(device, shaders.get(), 1);
        ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
        RunFrame(sky, 1, 0, 0);
        RunFrame(sky, 1, 1, 0);
        EXPECT_EQ(recorder.Count("Device::CreateBindGroup"), 1);
        // A new capture of the scene's environment.
        environment.version = 2;
        // Only the version has changed; the cube and its view are the same pointers. A check on
        // pointers alone would keep the old group.
        RunFrame(sky, 1, 2, 0);
        EXPECT_EQ(recorder.Count("Device::CreateBindGroup"), 2);
        // No destroy queue is set in this test, so the replaced group is destroyed by the time the
        // frame ends. The slot's buffer is kept.
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), 1);
        EXPECT_EQ(recorder.Count("Device::CreateBuffer"), 1);
    }

    TEST_F(EnvironmentSkyTest, EachSampleCountKeepsItsPipelineAndAReloadRetiresThroughTheQueue)
    {
        AddProgram("sky");
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        // Declared after the queue and therefore destroyed before it, so the queue still exists
        // for whatever the sky hands over.
        EnvironmentSky sky(device, shaders.get(), 2);
        sky.SetDestroyQueue(&queue);
        ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
        rhi::RenderPipeline* single = sky.GetPipeline(kHdr, kDepth, 1);
        ASSERT_NE(single, nullptr);
        EXPECT_EQ(sky.GetPipeline(kHdr, kDepth, 0), single) << "0 samples are 1";
        rhi::RenderPipeline* multi = sky.GetPipeline(kHdr, kDepth, 4);
        ASSERT_NE(multi, nullptr);
        EXPECT_NE(multi, single);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 2);
        EXPECT_EQ(recorder.pipelines.back().desc.sampleCount, 4u);
        // Asking for 4 samples in between must not have pushed out the first pipeline, or a frame
        // that mixes both would rebuild them each time.
        EXPECT_EQ(sky.GetPipeline(kHdr, kDepth, 1), single) << "the single-sampled one is still there";
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 2);
        EXPECT_EQ(queue.Size(), 0u);

        // A reload of "sky" rebuilds a key in place; the one it replaces waits for its frames.
        shaders->Invalidate("sky");
        // Only the key asked for is rebuilt, which brings the count from 2 to 3. The old pipeline
        // moves to the queue, because frames in flight may still use it.
        EXPECT_NE(sky.GetPipeline(kHdr, kDepth, 4), nullptr);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 3);
        EXPECT_EQ(queue.Size(), 1u);
        // The first Delay() - 1 ticks must leave the old pipeline alive; the one after the loop
        // destroys it.
        for (i32 tick = 1; tick < queue.Delay(); ++tick)
        {
            queue.Tick();
            EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0) << "tick " << tick;
        }
        queue.Tick();
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 1);

        // Five keys: the fifth replaces one of the four through the queue.
        const u32 depths[] = {kDepth, static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8)};
        // Two sample counts and two depth formats fill all four places.
        for (u32 samples : {1u, 4u})
            for (u32 depthFormat : depths)
                sky.GetPipeline(kHdr, depthFormat, samples);
        // Taken after the loop, because the loop itself makes pipelines, such as those for the
        // second depth format.
        const int made = recorder.Count("Device::CreateRenderPipeline");
        const usize retired = queue.Size();
        // A sample count of 8 is the fifth key: exactly one pipeline is made and exactly one is
        // retired.
        EXPECT_NE(sky.GetPipeline(kHdr, kDepth, 8), nullptr);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), made + 1);
        EXPECT_EQ(queue.Size(), retired + 1);
        queue.Flush();
    }

    // A Realtime probe captures its faces single-sampled while the camera's view draws at 4x in
    // the same frame: once both pipelines exist, the frames after make none.
    TEST_F(EnvironmentSkyTest, AProbeAndAMultisampledViewInOneFrameMakeNoPipelineAfterTheFirstFrames)
    {
        AddProgram("sky");
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        EnvironmentSky sky(device, shaders.get(), 2);
        sky.SetDestroyQueue(&queue);
        ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
        // Taken as frame 3 begins, after each of the two frames in flight has run once.
        int madeBeforeFrameThree = 0;
        for (u32 frame = 1; frame <= 10; ++frame)
        {
            if (frame == 3)
                madeBeforeFrameThree = recorder.Count("Device::CreateRenderPipeline");
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            LogEncoder encoder(&recorder);
            graph.BeginFrame(frame % 2);
            // Faces use views 8 to 13 and the camera uses view 0, so with two frames in flight no
            // two of them share a uniform slot in a frame.
            for (u32 face = 0; face < 6; ++face)
            {
                SkyDeclare probe = Args(graph, frame, 8 + face, &environment);
                probe.sampleCount = 1;
                sky.Declare(graph, probe);
            }
            SkyDeclare view = Args(graph, frame, 0, &environment);
            view.sampleCount = 4;
            sky.Declare(graph, view);
            EXPECT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
            // One tick per frame, as in a running frame loop, so anything retired would age while
            // the frames go on.
            queue.Tick();
        }
        // One pipeline per sample count: the six faces share the single-sampled one.
        EXPECT_EQ(madeBeforeFrameThree, 2);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), madeBeforeFrameThree) << "frames 3 to 10 made sky pipelines";
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        queue.Flush();
    }

    TEST_F(EnvironmentSkyTest, ReleaseDestroysEverythingThePassMade)
    {
        AddProgram("sky");
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        {
            EnvironmentSky sky(device, shaders.get(), 2);
            sky.SetDestroyQueue(&queue);
            ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
            // Views 0, 1 and 12 with two frames in flight use slots 0 to 3, 24 and 25. The third
            // frame comes back to the first slot of each view, hence the 6 buffers expected at the
            // end.
            for (u32 frame = 0; frame < 3; ++frame)
                for (u32 view : {0u, 1u, 12u})
                    RunFrame(sky, 2, frame, view);
            sky.GetPipeline(kHdr, kDepth, 4);
            sky.Release();
            // A second call must find nothing left; otherwise more objects would be destroyed than
            // were made.
            sky.Release();
        }
        // Released objects may still be waiting in the queue, so it has to be emptied before the
        // counts can match.
        queue.Flush();
        // Textures and their views are left out because the fixture's cube is still alive at this
        // point.
        for (const char* kind : {"Buffer", "BindGroup", "Sampler", "BindGroupLayout", "PipelineLayout", "RenderPipeline"})
            EXPECT_EQ(recorder.Count(std::string("Device::Create") + kind), recorder.Count(std::string("Device::Destroy") + kind)) << kind;
        EXPECT_EQ(recorder.Count("Device::CreateBuffer"), 6);
    }
} // namespace
