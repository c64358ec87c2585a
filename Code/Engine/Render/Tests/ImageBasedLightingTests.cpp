/*
 * Tests how a scene's sky becomes the maps that light it. Declare looks up the scene's
 * environment, adds capture passes to the graph when the sky, sun, source or resolution changed,
 * and otherwise only imports the maps. The fixture's Frame helper runs the required order of
 * BeginFrame, BuildPipelines, Declare, Execute and EndFrame and returns the number of passes,
 * which is how most tests tell a capture from a kept one. Sources set by the tests are uploaded by
 * Prepare. Further tests follow replaced objects into a DeferredDestroyQueue or a device wait, and
 * reload, invalidate or remove shader programs.
 */
#include "PassTestSupport.h"
#include "Render/Components/RenderEnums.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/ImageBasedLighting.h"
#include "Render/Passes/ShadowMaps.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    // 6 environment faces, 4 further mips x 6 faces = 24, one SH pass, and 5 prefiltered mips x 6
    // faces = 30. The BRDF table's single pass is not included, so a first frame has 62.
    constexpr u32 kCapturePasses = 61;
    // The sun direction of any frame that does not name another. Keeping it equal between frames
    // matters, since a new direction alone causes a capture.
    const core::Float3 kDown(0.0f, -1.0f, 0.0f);

    class ImageBasedLightingTest : public PassFixture
    {
    protected:
        void SetUp() override
        {
            PassFixture::SetUp();
            // These eight and ibl_sh below make nine programs. Init fails when one is missing.
            for (const char* program : {"ibl_fs", "ibl_procenv", "ibl_analytic", "ibl_equirect", "ibl_cubemap", "ibl_downsample",
                                        "ibl_prefilter", "ibl_brdf"})
                AddProgram(program);
            shaders->RegisterSource("ibl_sh", 2, "// cs", "main", std::nullopt);
            graph = std::make_unique<RenderGraph>(core::DefaultAllocator(), device, 2);
            // Environments are found by scene id, so the two frames need different ones to count
            // as two scenes.
            sceneA.SetSceneId(1);
            sceneB.SetSceneId(2);
        }
        void TearDown() override
        {
            // The graph was built on the device, so it has to go before the base class tears the
            // device down.
            graph.reset();
            PassFixture::TearDown();
        }
        // One frame: the per-frame step, then a Declare per listed frame, then the frame recorded
        // on the null device (unless `execute` is off); the passes declared.
        u32 Frame(ImageBasedLighting& ibl, std::vector<const ExtractFrame*> frames, core::Float3 sun = kDown,
                  std::vector<const IblEnvironment*>* out = nullptr, bool execute = true)
        {
            // The index keeps rising over all calls of a test, also where a test begins a frame by
            // hand, so no frame number is used twice.
            graph->BeginFrame(frameIndex++);
            // Reloaded programs are picked up here, ahead of any Declare, so that a capture in
            // this frame already uses the new pipelines.
            ibl.BuildPipelines(*graph);
            for (const ExtractFrame* frame : frames)
            {
                const IblEnvironment* env = ibl.Declare(*frame, nullptr, sun, *graph);
                if (out != nullptr)
                    out->push_back(env);
            }
            u32 passes = graph->PassCount();
            lastPasses.clear();
            // The names are copied as text, because the pass objects belong to the graph's frame
            // and are not to be read after EndFrame.
            for (u32 i = 0; i < passes; ++i)
                {
                core::StringView name(graph->PassAt(i)->name);
                lastPasses.emplace_back(name.Data(), name.Size());
            }
            if (execute)
            {
                EXPECT_EQ(graph->Execute(NullEncoder()), core::ErrorCode::Ok);
            }
            // Runs in either case. With execute off this gives a frame that was declared and never
            // recorded, which must not count as a finished capture.
            graph->EndFrame();
            return passes;
        }
        // A scene's own sky: a 4 x 4 half-float texture and its 2D view on the null device.
        void MakeSkyTexture(rhi::Texture** texture, rhi::TextureView** view)
        {
            // The caller owns both objects and destroys the view before the texture. A failed
            // ASSERT in here only leaves this helper, so callers wrap it in
            // ASSERT_NO_FATAL_FAILURE to stop as well.
            rhi::TextureDesc desc;
            desc.dimension = rhi::TextureDimension::Dim2D;
            desc.format = rhi::TextureFormat::RGBA16Float;
            desc.width = desc.height = desc.depth = 4;
            desc.arrayLayers = 1;
            desc.mipLevels = 1;
            desc.sampleCount = 1;
            desc.usage = rhi::TextureUsage::Sampled;
            ASSERT_EQ(device->CreateTexture(desc, texture), core::ErrorCode::Ok);
            rhi::TextureViewDesc viewDesc;
            viewDesc.format = desc.format;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            viewDesc.mipLevelCount = 1;
            viewDesc.arrayLayerCount = 1;
            ASSERT_EQ(device->CreateTextureView(*texture, viewDesc, view), core::ErrorCode::Ok);
        }
        u32 CountPasses(const char* name) const
        {
            // Looks only at the latest Frame, which refills lastPasses; frames begun by hand do
            // not touch that list.
            u32 n = 0;
            for (const std::string& pass : lastPasses)
                n += pass == name ? 1u : 0u;
            return n;
        }
        std::unique_ptr<RenderGraph> graph;
        ExtractFrame sceneA{core::DefaultAllocator()};
        ExtractFrame sceneB{core::DefaultAllocator()};
        std::vector<std::string> lastPasses;
        u32 frameIndex = 0;
    };

    TEST_F(ImageBasedLightingTest, FaceConstantsAreEightyBytesInTheirOrder)
    {
        SkyRecord sky;
        sky.skyMode = static_cast<u32>(SkyMode::Analytic);
        sky.skyIntensity = 2.0f;
        sky.sunAngularSize = 0.75f;
        sky.skyHorizon = core::Float3(0.1f, 0.2f, 0.3f);
        sky.sunIntensity = 5.0f;
        sky.skyZenith = core::Float3(0.4f, 0.5f, 0.6f);
        sky.skyRotation = 1.5f;
        sky.skyGround = core::Float3(0.7f, 0.8f, 0.9f);
        sky.turbidity = 4.0f;
        IblFaceConstants c = ImageBasedLighting::MakeFaceConstants(3, sky, core::Float3(0.0f, -0.6f, 0.8f));
        u8 bytes[80];
        // The bytes are compared rather than the members, because the shader reads this block by
        // offset and a reordered member would otherwise go unnoticed.
        std::memcpy(bytes, &c, 80);
        auto word = [&](u32 offset) {
            u32 w;
            std::memcpy(&w, bytes + offset, 4);
            return w;
        };
        auto real = [&](u32 offset) {
            f32 f;
            std::memcpy(&f, bytes + offset, 4);
            return f;
        };
        // The first words are integers: the face, the sky mode (Analytic is 1) and a zero.
        EXPECT_EQ(word(0), 3u);
        EXPECT_EQ(word(4), 1u);
        EXPECT_EQ(word(8), 0u);
        // From offset 16 on, each vector of three floats is followed by one scalar that fills its
        // 16-byte row. The horizon color takes 32 to 43 and sunIntensity 44, the zenith color 48
        // to 59 and skyRotation 60. Offsets 36, 52, 56 and 68 are middle components and not
        // listed.
        const struct
        {
            u32 offset;
            f32 value;
        } rows[] = {{12, 2.0f}, {16, 0.0f}, {20, -0.6f}, {24, 0.8f}, {28, 0.75f}, {32, 0.1f}, {40, 0.3f}, {44, 5.0f},
                    {48, 0.4f}, {60, 1.5f}, {64, 0.7f}, {72, 0.9f}, {76, 4.0f}};
        for (const auto& row : rows)
            EXPECT_EQ(real(row.offset), row.value) << "offset " << row.offset;
        // Checked when compiling: the filter constants have the same size as the face constants.
        static_assert(sizeof(IblFilterConstants) == 80);
    }

    TEST_F(ImageBasedLightingTest, ResolutionIsHeldTo32Through1024)
    {
        ImageBasedLighting ibl(device, shaders.get());
        // The size before anyone sets one. Neither this nor the clamping needs Init.
        EXPECT_EQ(ibl.Resolution(), 256u);
        const struct
        {
            u32 in, out;
        } rows[] = {{16, 32}, {4096, 1024}, {128, 128}, {32, 32}, {1024, 1024}};
        // 16 is raised to 32 and 4096 lowered to 1024. The limits themselves and a value between
        // them pass unchanged.
        for (const auto& row : rows)
        {
            ibl.SetSizes(row.in, 0);
            EXPECT_EQ(ibl.Resolution(), row.out) << row.in;
        }
    }

    // Two views of one scene share its environment, captured once; another scene gets the next id.
    TEST_F(ImageBasedLightingTest, ViewsOfASceneShareOneCaptureAndASecondSceneGetsTheNextId)
    {
        ImageBasedLighting ibl(device, shaders.get());
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        std::vector<const IblEnvironment*> envs;
        // Two Declares of the same scene in one frame. The second finds the capture already
        // declared and adds nothing, and both return the same pointer.
        EXPECT_EQ(Frame(ibl, {&sceneA, &sceneA}, kDown, &envs), 1u + kCapturePasses) << "the BRDF table and one capture";
        ASSERT_EQ(envs.size(), 2u);
        ASSERT_NE(envs[0], nullptr);
        EXPECT_EQ(envs[0], envs[1]);
        EXPECT_EQ(CountPasses("ibl.brdf"), 1u);
        EXPECT_EQ(CountPasses("ibl.env.face"), 6u);
        EXPECT_EQ(CountPasses("ibl.env.mip"), 24u);
        EXPECT_EQ(CountPasses("ibl.sh"), 1u);
        EXPECT_EQ(CountPasses("ibl.prefilter"), 30u);
        EXPECT_EQ(ibl.EnvironmentId(sceneA), 1u);

        ExtractFrame sceneC(core::DefaultAllocator());
        sceneC.SetSceneId(3);
        // Ids follow the order in which scenes are first declared. The BRDF table was finished in
        // the first frame and is not drawn again.
        EXPECT_EQ(Frame(ibl, {&sceneA, &sceneB, &sceneC}), 2 * kCapturePasses) << "two new scenes, the first unchanged";
        EXPECT_EQ(ibl.EnvironmentId(sceneB), 2u);
        EXPECT_EQ(ibl.EnvironmentId(sceneC), 3u);
        EXPECT_EQ(ibl.EnvironmentCount(), 3u);
    }

    // The capture and the BRDF table are done only once a frame recorded every pass of them: a
    // frame never executed, or one whose draws the device left out while it was still making
    // the pipelines (the loading screen's drawing out of sight), leaves both to declare again.
    TEST_F(ImageBasedLightingTest, ACaptureNoFrameRecordedWholeIsDeclaredAgain)
    {
        const struct
        {
            const char* name;
            bool deferred;
            bool executed;
            u32 next;
        } rows[] = {
            {"recorded", false, true, 0u},
            {"never executed", false, false, 1u + kCapturePasses},
            {"draws left out", true, true, 1u + kCapturePasses},
        };
        for (const auto& row : rows)
        {
            // Set before the lighting object exists, so that its pipelines are the ones being
            // deferred.
            inner->SetDeferredPipelines(row.deferred);
            ImageBasedLighting ibl(device, shaders.get());
            ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
            std::vector<const IblEnvironment*> envs;
            EXPECT_EQ(Frame(ibl, {&sceneA}, kDown, &envs, row.executed), 1u + kCapturePasses) << row.name;
            ASSERT_NE(envs[0], nullptr);
            // The version is copied now, because envs[0] points at the live environment and a new
            // capture changes the value behind it.
            const u64 firstVersion = envs[0]->version;
            // The device made its pipelines between the frames.
            inner->SetDeferredPipelines(false);
            envs.clear();
            EXPECT_EQ(Frame(ibl, {&sceneA}, kDown, &envs), row.next) << row.name;
            // An environment kept as it was also keeps its version, so the version can tell a user
            // of the maps whether they were captured anew.
            EXPECT_EQ(envs[0]->version != firstVersion, row.next != 0) << row.name << ": a new capture is a new version";
            EXPECT_EQ(Frame(ibl, {&sceneA}), 0u) << row.name << ": recorded once, kept";
        }
    }

    // An unchanged frame declares no capture pass yet imports the three maps of each scene and
    // the BRDF table.
    TEST_F(ImageBasedLightingTest, AnUnchangedFrameDeclaresNothingButKeepsTheImports)
    {
        ImageBasedLighting ibl(device, shaders.get());
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        Frame(ibl, {&sceneA, &sceneB});
        // The frame is driven by hand here, since handles and resource records have to be read
        // before EndFrame.
        graph->BeginFrame(frameIndex++);
        ibl.BuildPipelines(*graph);
        const IblEnvironment* a = ibl.Declare(sceneA, nullptr, kDown, *graph);
        const IblEnvironment* b = ibl.Declare(sceneB, nullptr, kDown, *graph);
        EXPECT_EQ(graph->PassCount(), 0u);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        for (const IblEnvironment* env : {a, b})
        {
            EXPECT_TRUE(env->environmentHandle.IsValid());
            EXPECT_TRUE(env->prefilteredHandle.IsValid());
            EXPECT_TRUE(env->shHandle.IsValid());
            const RenderGraphResourceRecord& record = *graph->Resources()[env->prefilteredHandle.index];
            EXPECT_EQ(record.state, static_cast<u32>(rhi::ResourceState::ShaderRead)) << "the maps are kept from the capture";
        }
        EXPECT_TRUE(ibl.BrdfHandle().IsValid());
        // Two scenes with three maps each and the one shared BRDF table: 2 x 3 + 1 = 7. No other
        // resource is left in a frame without passes.
        EXPECT_EQ(graph->Resources().Size(), 7u);
        EXPECT_NE(a->version, 0u);
        graph->EndFrame();
    }

    // Which changes of a scene's sky capture it again.
    TEST_F(ImageBasedLightingTest, OnlyTheFieldsACaptureDependsOnRecapture)
    {
        // Rows marked false change the record without a new capture. sunAngularSize is one of them
        // even though it is part of the face constants.
        const struct
        {
            const char* name;
            std::function<void(SkyRecord&)> change;
            bool recaptures;
        } rows[] = {
            {"skyBackgroundIntensity", [](SkyRecord& s) { s.skyBackgroundIntensity = 3.0f; }, false},
            {"sunAngularSize", [](SkyRecord& s) { s.sunAngularSize = 4.0f; }, false},
            {"diffuse intensity", [](SkyRecord& s) { s.iblDiffuseIntensity = 0.5f; }, false},
            {"skyIntensity", [](SkyRecord& s) { s.skyIntensity = 2.0f; }, true},
            {"skyRotation", [](SkyRecord& s) { s.skyRotation = 0.5f; }, true},
            {"skyHorizon", [](SkyRecord& s) { s.skyHorizon.x = 0.9f; }, true},
            {"skyZenith", [](SkyRecord& s) { s.skyZenith.y = 0.9f; }, true},
            {"skyGround", [](SkyRecord& s) { s.skyGround.z = 0.9f; }, true},
            {"sunIntensity", [](SkyRecord& s) { s.sunIntensity = 7.0f; }, true},
            {"turbidity", [](SkyRecord& s) { s.turbidity = 8.0f; }, true},
            {"skyMode", [](SkyRecord& s) { s.skyMode = static_cast<u32>(SkyMode::Color); }, true},
            {"NaN intensity", [](SkyRecord& s) { s.skyIntensity = std::numeric_limits<f32>::quiet_NaN(); }, true},
        };
        for (const auto& row : rows)
        {
            // A new object for each row, so that its first frame does the BRDF table and the first
            // capture. Whatever the second frame declares is then due to the changed field alone.
            ImageBasedLighting ibl(device, shaders.get());
            ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
            ExtractFrame frame(core::DefaultAllocator());
            frame.SetSceneId(9);
            Frame(ibl, {&frame});
            // A copy of the frame's own record is changed, so the one field is the only difference
            // between the two frames.
            SkyRecord sky = frame.Sky();
            row.change(sky);
            frame.SetSky(sky);
            EXPECT_EQ(Frame(ibl, {&frame}), row.recaptures ? kCapturePasses : 0u) << row.name;
        }
        ImageBasedLighting ibl(device, shaders.get());
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        Frame(ibl, {&sceneA});
        // The sun direction reaches Declare as an argument and not through the sky record, yet it
        // is part of what a capture depends on. Repeating the same direction gives no passes.
        EXPECT_EQ(Frame(ibl, {&sceneA}, core::Float3(0.0f, -0.8f, 0.6f)), kCapturePasses) << "a new sun direction";
        EXPECT_EQ(Frame(ibl, {&sceneA}, core::Float3(0.0f, -0.8f, 0.6f)), 0u);
    }

    // A new global source recaptures only the scenes that draw from one.
    TEST_F(ImageBasedLightingTest, ANewGlobalSourceRecapturesOnlyTexturedModes)
    {
        ImageBasedLighting ibl(device, shaders.get());
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        ExtractFrame equirect(core::DefaultAllocator()), cube(core::DefaultAllocator()), procedural(core::DefaultAllocator());
        equirect.SetSceneId(11);
        cube.SetSceneId(12);
        procedural.SetSceneId(13);
        SkyRecord sky;
        sky.skyMode = static_cast<u32>(SkyMode::HDREquirect);
        equirect.SetSky(sky);
        sky.skyMode = static_cast<u32>(SkyMode::Cubemap);
        cube.SetSky(sky);
        Frame(ibl, {&equirect, &cube, &procedural});
        EXPECT_EQ(ibl.LastFaceProgram(), std::string("ibl_procenv")) << "a textured mode without any source";
        // 4 x 2 texels of 16 bytes each, 128 bytes, is the exact size the equirect source needs.
        std::vector<u8> texels(4 * 2 * 16, 0);
        u64 generation = ibl.SourceGeneration();
        ASSERT_TRUE(ibl.SetSkyEquirectSource(4, 2, core::Span<const u8>(texels.data(), texels.size())));
        EXPECT_EQ(ibl.SourceGeneration(), generation + 1);
        // Only an equirect source was set, but the cubemap scene is captured again too: both
        // textured modes follow the same source generation. The procedural scene stays as it was.
        EXPECT_EQ(Frame(ibl, {&equirect, &cube, &procedural}), 2 * kCapturePasses);
        EXPECT_EQ(CountPasses("ibl.env.face"), 12u);
        EXPECT_EQ(Frame(ibl, {&equirect, &cube, &procedural}), 0u);

        // The upload: one copy between two barriers, once.
        LogEncoder encoder(&recorder);
        // Setting a source only keeps the texels ready; the copy is recorded when Prepare supplies
        // an encoder. The first call takes the pending upload, so the second has nothing to do.
        ibl.Prepare(&encoder);
        ibl.Prepare(&encoder);
        int copies = 0;
        for (const std::string& line : encoder.log)
            copies += line == "copyBufferToTexture" ? 1 : 0;
        EXPECT_EQ(copies, 1);
    }

    // The SH pass reads the environment through its whole cube view (every mip and face), the view
    // the rest of the frame samples, beside the SH buffer it writes.
    TEST_F(ImageBasedLightingTest, TheShPassReadsTheWholeEnvironmentCube)
    {
        ImageBasedLighting ibl(device, shaders.get());
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        // Groups recorded earlier, by Init for example, are skipped by starting the search at this
        // index.
        const usize before = recorder.bindGroups.size();
        std::vector<const IblEnvironment*> envs;
        ASSERT_EQ(Frame(ibl, {&sceneA}, kDown, &envs), 1u + kCapturePasses);
        ASSERT_EQ(envs.size(), 1u);
        const IblEnvironment* env = envs[0];
        ASSERT_NE(env, nullptr);
        ASSERT_NE(env->shBuffer, nullptr);
        // Pointers into recorder.bindGroups, valid because no further group is recorded before
        // they are read.
        std::vector<const std::vector<rhi::BindGroupEntry>*> shGroups;
        for (usize i = before; i < recorder.bindGroups.size(); ++i)
            for (const rhi::BindGroupEntry& entry : recorder.bindGroups[i])
                if (entry.buffer == env->shBuffer)
                    shGroups.push_back(&recorder.bindGroups[i]);
        // The SH buffer must be bound in exactly one group of this frame, the one of the pass that
        // writes it. Its entry 0 is the texture being read.
        ASSERT_EQ(shGroups.size(), 1u);
        const rhi::TextureView* read = (*shGroups[0])[0].textureView;
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read, env->environmentView);
        EXPECT_EQ(read->texture, env->environment);
        EXPECT_EQ(read->desc.dimension, rhi::TextureViewDimension::ViewCube);
        EXPECT_EQ(read->desc.baseMipLevel, 0u);
        EXPECT_EQ(read->desc.mipLevelCount, env->environment->desc.mipLevels);
        EXPECT_EQ(read->desc.arrayLayerCount, ImageBasedLighting::kFaces);
    }

    // An equirect source is one copy of W x 16-byte rows; a cube source six, face f from
    // f x N x N x 4 bytes into layer f, rows of N x 4 bytes.
    // The workgroups of a compute pass run by hand.
    class DispatchCount final : public rhi::ComputePassEncoder
    {
    public:
        void setPipeline(rhi::ComputePipeline*) override {}
        void setBindGroup(u32, rhi::BindGroup*, rhi::Span<const u32>) override {}
        void setPushConstants(u32, u32, u32, const void*) override {}
        void dispatch(u32 x, u32 y, u32 z) override { groups.push_back({x, y, z}); }
        void dispatchIndirect(rhi::Buffer*, u64) override {}
        void memoryBarrier() override {}
        void writeTimestamp(rhi::QuerySet*, u32) override {}
        void End() override {}
        std::vector<std::vector<u32>> groups;
    };

    // A capture derives its maps in order: mips 1 to 4 of the environment, each face read from
    // the mip above with roughness 0; one SH workgroup; the prefiltered mips with roughness
    // mip x 0.25. Each pass writes one face of one mip at that mip's size.
    TEST_F(ImageBasedLightingTest, TheDerivedPassesFilterMipByMipWithTheirRoughness)
    {
        ImageBasedLighting ibl(device, shaders.get());
        // With 64 the prefiltered mips are 64, 32, 16, 8 and 4 wide, while the environment still
        // starts at 256. Setting it before Init avoids remaking the map later.
        ibl.SetResolution(64);
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        // This frame gets the BRDF table out of the way, so the next one consists of the 61
        // capture passes alone.
        ASSERT_EQ(Frame(ibl, {&sceneA}), 1u + kCapturePasses);
        graph->BeginFrame(frameIndex++);
        ibl.BuildPipelines(*graph);
        SkyRecord sky;
        // Any field that forces a capture would do; the frame is then declared by hand to reach
        // its passes.
        sky.skyIntensity = 2.0f;
        sceneA.SetSky(sky);
        ASSERT_NE(ibl.Declare(sceneA, nullptr, kDown, *graph), nullptr);
        ASSERT_EQ(graph->PassCount(), kCapturePasses);
        struct Seen
        {
            std::string name;
            u32 mip, layer, width;
            u32 readMip;
            std::vector<u8> constants;
        };
        std::vector<Seen> seen;
        u32 shDispatches = 0;
        for (u32 i = 0; i < graph->PassCount(); ++i)
        {
            const RenderGraphPass& pass = *graph->PassAt(i);
            std::string name(core::StringView(pass.name).Data(), core::StringView(pass.name).Size());
            if (name == "ibl.sh")
            {
                // The callbacks are called directly with recording encoders, and the graph itself
                // is not executed in this frame.
                DispatchCount compute;
                pass.computeExecute(compute);
                ASSERT_EQ(compute.groups.size(), 1u);
                EXPECT_EQ(compute.groups[0], (std::vector<u32>{1, 1, 1}));
                ++shDispatches;
                continue;
            }
            if (name != "ibl.env.mip" && name != "ibl.prefilter")
                continue;
            ASSERT_EQ(pass.colorAttachments.Size(), 1u);
            // 99 is no valid mip, so a pass that declares no texture read is caught by the
            // comparison further down.
            u32 readMip = 99;
            for (const RenderGraphUsage& usage : pass.usages)
                if (usage.access == RenderGraphAccess::ReadTexture)
                    readMip = usage.range.baseMip;
            // Each filter pass must set its push constants exactly once; back() is then the block
            // of this pass.
            const usize before = recorder.pushConstants.size();
            RecRenderPass encoder(&recorder);
            pass.execute(encoder);
            ASSERT_EQ(recorder.pushConstants.size(), before + 1);
            const SubresourceRange& range = pass.colorAttachments[0].range;
            seen.push_back(Seen{name, range.baseMip, range.baseLayer, pass.viewportWidth, readMip, recorder.pushConstants.back()});
        }
        EXPECT_EQ(shDispatches, 1u);
        // 24 environment mips followed by 30 prefiltered ones. The six full-size faces and the SH
        // pass were skipped above.
        ASSERT_EQ(seen.size(), 54u);
        for (usize i = 0; i < seen.size(); ++i)
        {
            const Seen& pass = seen[i];
            const bool mipChain = i < 24;
            // The position in the list gives mip and face. Entry 13 is mip 1 + 13 / 6 = 3, face 1,
            // and 256 >> 3 = 32 wide. Entry 40 is prefiltered mip (40 - 24) / 6 = 2, face 4, 16
            // wide with roughness 0.5. The face needs no offset, because 24 is a multiple of 6.
            const u32 mip = mipChain ? 1 + static_cast<u32>(i) / 6 : static_cast<u32>(i - 24) / 6;
            const u32 face = static_cast<u32>(i) % 6;
            SCOPED_TRACE(pass.name + " mip " + std::to_string(mip) + " face " + std::to_string(face));
            EXPECT_EQ(pass.name, mipChain ? "ibl.env.mip" : "ibl.prefilter");
            EXPECT_EQ(pass.mip, mip);
            EXPECT_EQ(pass.layer, face);
            EXPECT_EQ(pass.width, mipChain ? 256u >> mip : 64u >> mip);
            if (mipChain)
            {
                EXPECT_EQ(pass.readMip, mip - 1);
            }
            ASSERT_EQ(pass.constants.size(), sizeof(IblFilterConstants));
            // The recorder keeps raw bytes, so they are copied into the struct instead of being
            // read through a cast pointer.
            IblFilterConstants constants;
            std::memcpy(&constants, pass.constants.data(), sizeof(constants));
            EXPECT_EQ(constants.face, face);
            EXPECT_EQ(constants.zero, 0u);
            EXPECT_EQ(constants.roughness, mipChain ? 0.0f : 0.25f * static_cast<f32>(mip));
            EXPECT_EQ(constants.one, 1.0f);
        }
        graph->EndFrame();
    }

    TEST_F(ImageBasedLightingTest, SourceUploadsCopyEveryRowAndFaceFromItsOffset)
    {
        ImageBasedLighting ibl(device, shaders.get());
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        // 360 bytes are enough for either source: the equirect one takes 5 x 3 x 16 = 240 and the
        // cube 3 x 3 x 24 = 216.
        const std::vector<u8> bytes(5 * 3 * 24, 0);
        ASSERT_TRUE(ibl.SetSkyEquirectSource(5, 3, core::Span<const u8>(bytes.data(), 5 * 3 * 16)));
        ASSERT_TRUE(ibl.SetSkyCubeSource(3, core::Span<const u8>(bytes.data(), 3 * 3 * 24)));
        LogEncoder encoder(&recorder);
        ibl.Prepare(&encoder);
        // One Prepare uploads both pending sources, one equirect copy first and then six cube
        // faces.
        ASSERT_EQ(encoder.textureCopies.size(), 7u);
        const rhi::BufferTextureCopy& equirect = encoder.textureCopies[0];
        EXPECT_EQ(equirect.bufferOffset, 0u);
        // Five texels of 16 bytes make a row of 80, without padding.
        EXPECT_EQ(equirect.bytesPerRow, 80u);
        EXPECT_EQ(equirect.rowsPerImage, 3u);
        EXPECT_EQ(equirect.width, 5u);
        EXPECT_EQ(equirect.height, 3u);
        for (u32 face = 0; face < 6; ++face)
        {
            const rhi::BufferTextureCopy& copy = encoder.textureCopies[1 + face];
            // A face is 3 x 3 x 4 = 36 bytes, so face 2 starts at byte 72 and goes to layer 2,
            // with rows of 3 x 4 = 12 bytes.
            EXPECT_EQ(copy.bufferOffset, face * 36u) << "face " << face;
            EXPECT_EQ(copy.bytesPerRow, 12u) << "face " << face;
            EXPECT_EQ(copy.rowsPerImage, 3u) << "face " << face;
            EXPECT_EQ(copy.arrayLayer, face) << "face " << face;
            EXPECT_EQ(copy.width, 3u) << "face " << face;
        }
    }

    // A scene's own sky texture wins over the global source of its mode.
    TEST_F(ImageBasedLightingTest, ASceneSkyTextureComesBeforeTheGlobalSource)
    {
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        ASSERT_NO_FATAL_FAILURE(MakeSkyTexture(&texture, &view));
        {
            // The inner block ends the lighting object before the sky texture and view it was
            // given are destroyed.
            ImageBasedLighting ibl(device, shaders.get());
            ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
            std::vector<u8> bytes(2 * 2 * 16, 0);
            ASSERT_TRUE(ibl.SetSkyEquirectSource(2, 2, core::Span<const u8>(bytes.data(), bytes.size())));
            SkyRecord sky;
            sky.skyMode = static_cast<u32>(SkyMode::HDREquirect);
            sky.skyTexture = view;
            sky.skyTextureId = 9;
            sceneA.SetSky(sky);
            // The frame is declared but not recorded, so the capture and the BRDF table both
            // remain open for the next one.
            EXPECT_EQ(Frame(ibl, {&sceneA}, kDown, nullptr, false), 1u + kCapturePasses) << "with the BRDF table";
            EXPECT_EQ(ibl.LastFaceProgram(), std::string("ibl_equirect"));
            EXPECT_EQ(ibl.LastFaceSource(), std::string("scene"));
            sky.skyTexture = nullptr;
            sky.skyTextureId = 0;
            sceneA.SetSky(sky);
            // Only a lower bound, because the table's pass may be declared along with the capture
            // after the unrecorded frame above.
            EXPECT_GE(Frame(ibl, {&sceneA}, kDown, nullptr, false), kCapturePasses);
            EXPECT_EQ(ibl.LastFaceSource(), std::string("global")) << "without its own texture the scene takes the global one";
            ibl.ReleaseAll();
        }
        device->DestroyTextureView(&view);
        device->DestroyTexture(&texture);
    }

    TEST_F(ImageBasedLightingTest, SourcesWithTooFewBytesAreIgnored)
    {
        ImageBasedLighting ibl(device, shaders.get());
        std::vector<u8> bytes(8 * 4 * 16, 0);
        // The size is right, and the source is refused only because Init has not run.
        EXPECT_FALSE(ibl.SetSkyEquirectSource(8, 4, core::Span<const u8>(bytes.data(), bytes.size()))) << "not ready";
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        u64 generation = ibl.SourceGeneration();
        // 8 x 4 x 16 = 512 bytes are required, and 511 are one too few. A width of 0 is refused
        // too, although the bytes would cover it. Neither attempt may raise the generation, or
        // textured scenes would be captured again for nothing.
        EXPECT_FALSE(ibl.SetSkyEquirectSource(8, 4, core::Span<const u8>(bytes.data(), bytes.size() - 1)));
        EXPECT_FALSE(ibl.SetSkyEquirectSource(0, 4, core::Span<const u8>(bytes.data(), bytes.size())));
        EXPECT_EQ(ibl.SourceGeneration(), generation);
        EXPECT_TRUE(ibl.SetSkyEquirectSource(8, 4, core::Span<const u8>(bytes.data(), bytes.size())));
        // Six faces of 2 x 2 texels with 4 bytes each: 96 bytes.
        std::vector<u8> faces(2 * 2 * 24, 0);
        EXPECT_FALSE(ibl.SetSkyCubeSource(2, core::Span<const u8>(faces.data(), faces.size() - 1)));
        EXPECT_TRUE(ibl.SetSkyCubeSource(2, core::Span<const u8>(faces.data(), faces.size())));
        // Only the two accepted sources count, one step for each.
        EXPECT_EQ(ibl.SourceGeneration(), generation + 2);
    }

    // 600 idle frames keep an environment; at 601 it is released, and the scene's next Declare
    // makes a new one with a new id and captures it again.
    TEST_F(ImageBasedLightingTest, AnEnvironmentIdleForMoreThan600FramesIsReleased)
    {
        ImageBasedLighting ibl(device, shaders.get());
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        Frame(ibl, {&sceneA, &sceneB});
        // Scene B is declared every time and so stays in use, while scene A ages by one with each
        // frame.
        for (u32 i = 0; i < 600; ++i)
            Frame(ibl, {&sceneB});
        EXPECT_EQ(ibl.EnvironmentCount(), 2u) << "last used 600 frames ago";
        EXPECT_EQ(ibl.EnvironmentId(sceneA), 1u);
        Frame(ibl, {&sceneB});
        EXPECT_EQ(ibl.EnvironmentCount(), 1u) << "last used 601 frames ago";
        EXPECT_EQ(ibl.EnvironmentId(sceneA), 0u);
        // The new capture comes without the BRDF pass, as that table is shared by all scenes and
        // was not released.
        EXPECT_EQ(Frame(ibl, {&sceneA}), kCapturePasses);
        // Ids are not handed out again: 1 became free, yet the scene gets 3.
        EXPECT_EQ(ibl.EnvironmentId(sceneA), 3u);
    }

    // A new resolution remakes the prefiltered map at the next Declare (through the queue) and
    // captures again; its mips follow the new size.
    TEST_F(ImageBasedLightingTest, ANewResolutionRemakesThePrefilteredMapAndRecaptures)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        ImageBasedLighting ibl(device, shaders.get());
        ibl.SetDestroyQueue(&queue);
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        Frame(ibl, {&sceneA});
        // 16 is held to 32, so the map shrinks from 256 to 32.
        ibl.SetResolution(16);
        // Counted before the next Declare, which is where the old map is replaced.
        int destroyed = recorder.Count("Device::DestroyTexture");
        std::vector<const IblEnvironment*> envs;
        graph->BeginFrame(frameIndex++);
        ibl.BuildPipelines(*graph);
        const IblEnvironment* env = ibl.Declare(sceneA, nullptr, kDown, *graph);
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(graph->PassCount(), kCapturePasses);
        EXPECT_EQ(env->prefiltered->desc.width, 32u);
        std::vector<u32> widths;
        for (u32 i = 0; i < graph->PassCount(); ++i)
        {
            const RenderGraphPass& pass = *graph->PassAt(i);
            // Layer 0 alone gives one width per mip instead of the same width six times.
            if (core::StringView(pass.name) == core::StringView("ibl.prefilter") && pass.colorAttachments[0].range.baseLayer == 0)
                widths.push_back(pass.viewportWidth);
        }
        EXPECT_EQ(widths, (std::vector<u32>{32, 16, 8, 4, 2}));
        graph->EndFrame();
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyed) << "the old map waits for the frames in flight";
        queue.Flush();
        // Just the prefiltered map is replaced. The environment cube does not depend on the
        // resolution and stays.
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyed + 1);
    }

    // After a reload rebuilt the pipelines every environment is released through the queue and
    // captured again; the textured programs are not rebuilt until a source is set, so a capture
    // in between draws the procedural sky instead of binding a missing pipeline.
    TEST_F(ImageBasedLightingTest, AReloadReleasesEnvironmentsThroughTheQueueAndNeverBindsAMissingPipeline)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        ImageBasedLighting ibl(device, shaders.get());
        ibl.SetDestroyQueue(&queue);
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        SkyRecord sky;
        sky.skyMode = static_cast<u32>(SkyMode::HDREquirect);
        sceneA.SetSky(sky);
        std::vector<u8> bytes(2 * 2 * 16, 0);
        ASSERT_TRUE(ibl.SetSkyEquirectSource(2, 2, core::Span<const u8>(bytes.data(), bytes.size())));
        Frame(ibl, {&sceneA});
        EXPECT_EQ(ibl.LastFaceProgram(), std::string("ibl_equirect"));

        // Invalidate only marks the program; the rebuild happens in BuildPipelines of the
        // following frame. The source texture is still set at that point, but the equirect
        // pipeline is not there to draw it.
        shaders->Invalidate("ibl_prefilter");
        int destroyedTextures = recorder.Count("Device::DestroyTexture");
        EXPECT_EQ(Frame(ibl, {&sceneA}), 1u + kCapturePasses) << "the BRDF table and the scene again";
        EXPECT_TRUE(ibl.Enabled());
        // The released environment is replaced by a new one, hence the next id.
        EXPECT_EQ(ibl.EnvironmentId(sceneA), 2u);
        EXPECT_EQ(ibl.LastFaceProgram(), std::string("ibl_procenv")) << "the equirect pipeline waits for the next source";
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyedTextures) << "frames in flight may sample the old maps";
        queue.Flush();
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyedTextures + 2) << "the environment and its prefiltered map";

        // Setting a source, even with the same bytes, rebuilds its pipeline and raises the
        // generation, which captures the scene again with the equirect program.
        ASSERT_TRUE(ibl.SetSkyEquirectSource(2, 2, core::Span<const u8>(bytes.data(), bytes.size())));
        EXPECT_EQ(Frame(ibl, {&sceneA}), kCapturePasses);
        EXPECT_EQ(ibl.LastFaceProgram(), std::string("ibl_equirect"));
        ibl.ReleaseAll();
        queue.Flush();
    }

    // Each door that replaces objects a frame in flight may still use (a reload's rebuild, a new
    // global source over an old one, a new sky texture over the old custom group) hands them to
    // the queue; without one it waits for the device to be idle before destroying them.
    TEST_F(ImageBasedLightingTest, ReplacedObjectsWaitInTheQueueOrForTheDevice)
    {
        rhi::Texture* skyTexture = nullptr;
        rhi::TextureView* skyView = nullptr;
        ASSERT_NO_FATAL_FAILURE(MakeSkyTexture(&skyTexture, &skyView));
        // 2 x 2 x 24 = 96 bytes are exactly a cube source, and more than the 64 an equirect source
        // needs. Extra bytes are accepted, so one span serves both.
        const std::vector<u8> bytes(2 * 2 * 24, 0);
        const core::Span<const u8> span(bytes.data(), bytes.size());
        // The ways in which something still in use gets replaced. Each is tried with and without a
        // queue.
        enum Door
        {
            kReload,
            kEquirectSource,
            kCubeSource,
            kSkyTexture,
        };
        const struct
        {
            const char* name;
            Door door;
        } doors[] = {{"reload", kReload}, {"equirect source", kEquirectSource}, {"cube source", kCubeSource}, {"sky texture", kSkyTexture}};
        for (const auto& row : doors)
            for (bool queued : {true, false})
            {
                SCOPED_TRACE(std::string(row.name) + (queued ? ", queue" : ", no queue"));
                // Declared ahead of ibl, so that it is destroyed after the object holding a
                // pointer to it.
                DeferredDestroyQueue queue;
                queue.Init(device, 2);
                ImageBasedLighting ibl(device, shaders.get());
                ibl.SetDestroyQueue(queued ? &queue : nullptr);
                ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
                SkyRecord sky;
                sky.skyMode = static_cast<u32>(SkyMode::HDREquirect);
                sky.skyTexture = skyView;
                sky.skyTextureId = 5;
                sceneA.SetSky(sky);
                // Both sources and the scene's own texture are in place before the replacement, so
                // that each of the four cases has an old object to give up.
                ASSERT_TRUE(ibl.SetSkyEquirectSource(2, 2, span));
                ASSERT_TRUE(ibl.SetSkyCubeSource(2, span));
                Frame(ibl, {&sceneA});
                // Both numbers are taken after the setup, which may wait or queue on its own. Only
                // what the replacement adds is compared.
                const int waits = recorder.Count("Device::WaitIdle");
                const usize waiting = queue.Size();
                switch (row.door)
                {
                case kReload:
                    shaders->Invalidate("ibl_prefilter");
                    Frame(ibl, {&sceneA}, kDown, nullptr, false);
                    break;
                case kEquirectSource:
                    ASSERT_TRUE(ibl.SetSkyEquirectSource(2, 2, span));
                    break;
                case kCubeSource:
                    ASSERT_TRUE(ibl.SetSkyCubeSource(2, span));
                    break;
                case kSkyTexture:
                    // The view stays the same and just the id changes. The id is what marks the
                    // texture as a new one.
                    sky.skyTextureId = 6;
                    sceneA.SetSky(sky);
                    Frame(ibl, {&sceneA}, kDown, nullptr, false);
                    break;
                }
                // Exactly one of the two happens: with a queue it grows and the device is not
                // waited for, without one the device goes idle and the queue stays as it was.
                EXPECT_EQ(recorder.Count("Device::WaitIdle") > waits, !queued);
                EXPECT_EQ(queue.Size() > waiting, queued);
                // Both run in each round while the sky view is alive; it is destroyed only after
                // the last one.
                ibl.ReleaseAll();
                queue.Flush();
            }
        device->DestroyTextureView(&skyView);
        device->DestroyTexture(&skyTexture);
    }

    // A reload whose rebuild fails turns image-based lighting off: no environment is declared.
    // A reload of any one of the nine programs rebuilds the pipelines and captures the scene again.
    TEST_F(ImageBasedLightingTest, AReloadOfAnyOfItsProgramsCapturesAgain)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        ImageBasedLighting ibl(device, shaders.get());
        ibl.SetDestroyQueue(&queue);
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        Frame(ibl, {&sceneA});
        // Shows that the captures counted in the loop come from the invalidated program and not
        // from a scene that would be captured anyway.
        ASSERT_EQ(Frame(ibl, {&sceneA}), 0u) << "an unchanged scene is not captured again";
        for (const char* program : {"ibl_fs", "ibl_procenv", "ibl_analytic", "ibl_equirect", "ibl_cubemap", "ibl_downsample",
                                    "ibl_prefilter", "ibl_brdf", "ibl_sh"})
        {
            shaders->Invalidate(program);
            EXPECT_EQ(Frame(ibl, {&sceneA}), 1u + kCapturePasses) << program << ": the BRDF table and the scene again";
            // Empties the queue after each round, so the maps released by nine reloads do not pile
            // up.
            queue.Flush();
        }
        ibl.ReleaseAll();
        queue.Flush();
    }

    TEST_F(ImageBasedLightingTest, AReloadThatFailsToRebuildTurnsThePassOff)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        ImageBasedLighting ibl(device, shaders.get());
        ibl.SetDestroyQueue(&queue);
        ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
        // Both frames append to this list, so back() is the result of the latest Declare.
        std::vector<const IblEnvironment*> envs;
        Frame(ibl, {&sceneA}, kDown, &envs);
        ASSERT_NE(envs.back(), nullptr);
        // Replaces the working source under the same name with one that does not build. Invalidate
        // then makes the next frame try it.
        shaders->RegisterSource("ibl_prefilter", 1, "FAIL", "main", std::nullopt);
        shaders->Invalidate("ibl_prefilter");
        // Not even the BRDF table is declared, and Declare answers null, which callers have to
        // expect at any frame after a reload.
        EXPECT_EQ(Frame(ibl, {&sceneA}, kDown, &envs), 0u);
        EXPECT_FALSE(ibl.Enabled());
        EXPECT_EQ(envs.back(), nullptr);
        ibl.ReleaseAll();
        queue.Flush();
    }

    TEST_F(ImageBasedLightingTest, AMissingProgramFailsInitAndTheLightingCreatorsFillTheSlot)
    {
        {
            // One of the nine programs is gone, which is enough for Init to fail. Declare must
            // then return null, and it does so here without a frame having been begun on the
            // graph.
            shaders->ForgetSources("ibl_sh");
            ImageBasedLighting ibl(device, shaders.get());
            EXPECT_NE(ibl.Init(), core::ErrorCode::Ok);
            EXPECT_FALSE(ibl.Enabled());
            EXPECT_EQ(ibl.Declare(sceneA, nullptr, kDown, *graph), nullptr);
        }
        RenderCreators creators;
        AddLightingCreators(creators);
        // The creators are indexed by slot, and AddLightingCreators is expected to fill this one.
        PassCreator creator = creators.passes[static_cast<u32>(RenderObjectSlot::ImageBasedLighting)];
        ASSERT_NE(creator, nullptr);
        RenderObjectArgs args;
        // Device and shaders are the only arguments this creator is given. ibl_sh is still
        // forgotten, so an object is returned even though its programs are incomplete.
        args.device = device;
        args.shaders = shaders.get();
        core::UniquePtr<RenderPassObject> object = creator(core::DefaultAllocator(), args);
        // PassAs gives null for an object of another type, so this also checks that the slot holds
        // the right kind of pass.
        EXPECT_NE(PassAs<IblPass>(object.Get()), nullptr);
    }
} // namespace
