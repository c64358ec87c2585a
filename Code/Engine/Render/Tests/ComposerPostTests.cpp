// The scene frame composer with the real post-processing passes (from AddPostProcessCreators) and
// the tone mapping in their slots, on the recording device: the passes a view with every effect
// declares, in the composer's order, that the graph runs them all, and that the scene's values reach
// the constants each pass pushes.
#include "PassTestSupport.h"
#include "Render/Compose/SceneFrameComposer.h"
#include "Render/Core/RenderSubsystem.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Extract/CameraExtract.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Render/Frame/SsrPass.h"
#include "Render/Passes/PostProcessCreators.h"
#include "Render/Passes/TaaPass.h"
#include "Render/Passes/FxaaPass.h"
#include "Render/Passes/BloomPass.h"
#include "Render/Passes/ToneMappingPass.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    // Builds the pass objects once per test and lends them to the composer. `objects` owns them,
    // while `args` and `settings` hold only raw pointers to them. A test makes its own
    // SceneFrameComposer from `args`, calls Frame for each frame it wants, reads the pass names
    // and the recorder's log, then ticks the queue.
    class ComposerPostTest : public PassFixture
    {
    protected:
        void SetUp() override
        {
            PassFixture::SetUp();
            for (const char* name : {"tonemap", "exposure_measure", "bloom_ds", "bloom_us", "msaa_resolve", "taa", "fxaa", "debug_blit",
                                     "ao_gtao", "ao_ssao", "ao_blur", "ao_apply", "ssr", "ssr_resolve", "ssgi", "ssgi_down",
                                     "ssgi_blur", "ssgi_resolve"})
                AddProgram(name);
            // The queue's 2 is the same frames-in-flight count that the pass objects and the
            // composer get below; change all of them together.
            queue.Init(device, 2);
            RenderCreators creators;
            AddPostProcessCreators(creators);
            // Set after AddPostProcessCreators, so this entry is the one the loop below reads
            // whatever that call left in the slot.
            creators.passes[static_cast<u32>(RenderObjectSlot::Tonemap)] = &CreatePassObject<ToneMappingPass>;
            RenderObjectArgs objectArgs;
            objectArgs.device = device;
            objectArgs.shaders = shaders.get();
            objectArgs.framesInFlight = 2;
            // A slot without a creator is skipped, so its entry in `objects` stays null and the
            // composer is given no object for it.
            for (u32 i = 0; i < kRenderObjectSlots; ++i)
                if (creators.passes[i] != nullptr)
                {
                    objects[i] = creators.passes[i](core::DefaultAllocator(), objectArgs);
                    // A fatal failure here ends only SetUp; GoogleTest then skips the test body
                    // but still runs TearDown. The streamed index tells which slot failed.
                    ASSERT_EQ(objects[i]->Init(), core::ErrorCode::Ok) << i;
                    objects[i]->SetDestroyQueue(&queue);
                    args.passes[i] = objects[i].Get();
                }
            args.device = device;
            args.framesInFlight = 2;
            // These three are also handed over through the frame settings, which Frame passes to
            // Configure each time. They are borrowed pointers, valid until TearDown resets
            // `objects`.
            settings.ssr = objects[static_cast<u32>(RenderObjectSlot::Ssr)].Get();
            settings.ssgi = objects[static_cast<u32>(RenderObjectSlot::Ssgi)].Get();
            settings.msaaResolve = objects[static_cast<u32>(RenderObjectSlot::MsaaResolve)].Get();
            // The size and format have to agree with what Frame puts in the ComposerView and with
            // the camera's 320/240 aspect. The number of bloom passes expected further down
            // follows from this size too.
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, 320, 240, 1, "target");
            ASSERT_EQ(device->CreateTexture(desc, &texture), rhi::ErrorCode::Ok);
            ASSERT_EQ(device->CreateTextureView(texture, rhi::TextureViewDesc{}, &view), rhi::ErrorCode::Ok);
            camera.view = core::Float4x4::LookAt({0, 1, 4}, {0, 0, 0}, {0, 1, 0});
            camera.projection = core::Float4x4::Perspective(1.0f, 320.0f / 240.0f, 0.1f, 100.0f);
        }
        void TearDown() override
        {
            device->DestroyTextureView(&view);
            device->DestroyTexture(&texture);
            // The passes hold a pointer to the queue, so they go first. The flush then destroys
            // whatever their release left in it, while the device of PassFixture still exists.
            for (core::UniquePtr<RenderPassObject>& object : objects)
                object.Reset();
            queue.Flush();
            PassFixture::TearDown();
        }
        // Composes one view into the target and returns the names of the graph's passes in order.
        // `frameIndex` is the frame-in-flight slot, 0 or 1, so callers with a running counter take
        // it modulo 2. The recorder is not cleared and the queue is not ticked here: a test clears
        // the logs it is about to read beforehand and ticks afterwards.
        std::vector<std::string> Frame(SceneFrameComposer& composer, const RenderViewDesc& desc, u32 frameIndex)
        {
            LogEncoder encoder(&recorder);
            composer.Configure(settings);
            composer.BeginFrame(&encoder, frameIndex);
            ComposerView input;
            input.frame = &frame;
            input.camera = &camera;
            input.desc = &desc;
            input.target = view;
            input.format = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
            input.width = 320;
            input.height = 240;
            composer.AddView(input);
            composer.Compose();
            std::vector<std::string> names;
            // The pass list is read after Compose and before the next BeginFrame. Names are copied
            // into strings, so the result does not depend on the graph's later frames.
            for (u32 i = 0; i < composer.Graph().PassCount(); ++i)
            {
                core::StringView name(composer.Graph().PassAt(i)->name);
                names.emplace_back(name.Data(), name.Size());
            }
            return names;
        }

        // Declared before `objects`: members are destroyed in reverse order, so the queue outlives
        // any pass object still pointing to it.
        DeferredDestroyQueue queue;
        core::UniquePtr<RenderPassObject> objects[kRenderObjectSlots];
        FrameComposerArgs args;
        ComposerFrameSettings settings;
        CameraView camera;
        // Left without any items, which is why the geometry passes are declared but draw nothing.
        ExtractFrame frame{core::DefaultAllocator()};
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
    };

    // The scene's exposure in EV reaches the tone map as its first pushed value, 2^EV.
    TEST_F(ComposerPostTest, TheScenesExposureIsTheToneMapsScale)
    {
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        // Whole EVs give exact powers of two, 2^2 = 4 and 2^-1 = 0.5, so the floats can be
        // compared without a tolerance.
        const std::pair<f32, f32> rows[] = {{0.0f, 1.0f}, {2.0f, 4.0f}, {-1.0f, 0.5f}};
        for (auto [ev, scale] : rows)
        {
            PostProcessSettings scene;
            scene.exposureEV = ev;
            RenderViewDesc desc;
            // The conversion comes before the switches below, so that they have the last word on
            // which effects run.
            ViewPostSettingsFromPostProcess(desc.post, scene);
            // With FXAA on, the tone map would be neither the last pass nor the last push, and the
            // lookup through back() would read another block.
            desc.post.taaEnabled = desc.post.fxaaEnabled = desc.post.bloomEnabled = false;
            desc.post.ssrEnabled = desc.post.ssgiEnabled = desc.post.autoExposure = false;
            desc.post.aoMode = 0;
            desc.post.msaaSamples = 1;
            // Cleared for each row, or an earlier row's push could pass for this one's.
            recorder.pushConstants.clear();
            ASSERT_EQ(Frame(composer, desc, 0).back(), "tonemap");
            // The tone map is the frame's last pass and so its last push.
            ASSERT_FALSE(recorder.pushConstants.empty());
            const std::vector<u8>& pushed = recorder.pushConstants.back();
            // The size check shows that the block is the tone map's and that it holds enough bytes
            // for the copy below.
            ASSERT_EQ(pushed.size(), sizeof(TonemapConstants));
            f32 first = 0.0f;
            std::memcpy(&first, pushed.data(), sizeof(first));
            EXPECT_EQ(first, scale) << "EV " << ev;
            queue.Tick();
        }
    }

    TEST_F(ComposerPostTest, EveryEffectInTheComposersOrder)
    {
        RenderViewDesc desc;
        desc.post.taaEnabled = true;
        desc.post.msaaSamples = 4;
        desc.post.ssrEnabled = desc.post.ssgiEnabled = desc.post.autoExposure = true;
        desc.post.aoMode = 1;
        // Bloom is not switched on here because it is on by default; the second half of the test
        // has to turn it off. Five levels make five down passes but four up passes, one for each
        // step between neighbouring levels.
        desc.post.bloomTierValue = 7;
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        const std::vector<std::string> expected{
            "depth.prepass", "forward",      "msaa.colorResolve", "msaa.resolve", "ssgi.down",  "ssgi.trace", "ssgi.blur",
            "ssgi.resolve",  "ssgi.denoise1", "ssgi.denoise2",    "ssgi.denoise3", "ssgi.denoise4", "ssgi.composite", "ssr.trace",
            "ssr.resolve",   "ao.gen",       "ao.blur",           "ao.blur",      "ao.apply",   "taa",        "transparent",
            // 320 x 240 gives five levels, 160 x 120 down to 10 x 7.
            "bloom.down",    "bloom.down",   "bloom.down",        "bloom.down",   "bloom.down", "bloom.up",   "bloom.up",
            "bloom.up",      "bloom.up",     "exposure.measure",  "tonemap"};
        int draws = 0;
        // The slots run 0, 1, 0, so the third frame reuses the first one's. The list has to be the
        // same in the first frame, when no earlier frame exists, as in the later ones.
        for (u32 frameIndex = 0; frameIndex < 3; ++frameIndex)
        {
            // Erasing the entry restarts the count. Otherwise the second frame would report 56
            // draws instead of 28.
            recorder.calls.erase("Pass::draw");
            recorder.passDraws.clear();
            EXPECT_EQ(Frame(composer, desc, frameIndex % 2), expected) << frameIndex;
            // Every post-processing pass and the tone map draw once; the geometry passes have no items
            // and the colour resolve is the attachment's own.
            draws = recorder.Count("Pass::draw");
            // 32 passes less four: "depth.prepass", "forward", "transparent" and
            // "msaa.colorResolve" leave 28 draws.
            EXPECT_EQ(draws, static_cast<int>(expected.size()) - 4) << frameIndex;
            // Each of those draws is the one full-screen triangle a shader pack's vertex programs
            // make from the vertex index: three vertices, one instance, both counted from 0.
            ASSERT_EQ(recorder.passDraws.size(), static_cast<usize>(draws)) << frameIndex;
            for (usize i = 0; i < recorder.passDraws.size(); ++i)
                EXPECT_EQ(recorder.passDraws[i], (std::array<u32, 4>{3, 1, 0, 0})) << frameIndex << ", draw " << i;
            queue.Tick();
        }

        // FXAA without TAA, one sample: the tone map writes "post.ldr" and FXAA the target.
        desc.post.taaEnabled = false;
        // One sample removes both "msaa.colorResolve" and "msaa.resolve" from the list.
        desc.post.msaaSamples = 1;
        desc.post.ssrEnabled = desc.post.ssgiEnabled = desc.post.autoExposure = false;
        desc.post.aoMode = 0;
        desc.post.bloomEnabled = false;
        desc.post.fxaaEnabled = true;
        // The loop ended on slot 0, so this frame takes slot 1 and keeps the alternation.
        EXPECT_EQ(Frame(composer, desc, 1),
                  (std::vector<std::string>{"depth.prepass", "forward", "transparent", "tonemap", "fxaa"}));
    }

    // The scene's TAA, bloom and FXAA values reach the constants each pass pushes: the first
    // 48-byte push is TAA's, the first 32-byte one the first bloom level's, the last 80-byte one
    // the tone map's and the 40-byte one FXAA's.
    TEST_F(ComposerPostTest, TheScenesTaaBloomAndFxaaValuesReachTheirPasses)
    {
        RenderViewDesc desc;
        desc.post.taaEnabled = true;
        desc.post.msaaSamples = 1;
        desc.post.ssrEnabled = desc.post.ssgiEnabled = desc.post.autoExposure = false;
        desc.post.aoMode = 0;
        desc.post.taaBlendFactor = 0.8f;
        desc.post.taaVarianceGamma = 1.5f;
        desc.post.bloomThreshold = 1.5f;
        desc.post.bloomKnee = 0.3f;
        desc.post.bloomIntensity = 0.6f;
        desc.post.fxaaSubpixel = 0.4f;
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        // Finds a push by its byte size alone, the first or the last of that size, or null if
        // there is none. This works only while the blocks looked up differ in size from the others
        // pushed in the frame. The pointer leads into the recorder's vector, so it is good only
        // until the next clear or push.
        auto pushOf = [&](usize size, bool last) -> const std::vector<u8>* {
            const std::vector<u8>* found = nullptr;
            for (const std::vector<u8>& push : recorder.pushConstants)
                if (push.size() == size && (found == nullptr || last))
                    found = &push;
            return found;
        };
        recorder.pushConstants.clear();
        Frame(composer, desc, 0);
        const std::vector<u8>* taa = pushOf(sizeof(post::TaaConstants), false);
        // Later bloom levels push blocks of the same size, so the first one is asked for;
        // `firstPass` below confirms the choice.
        const std::vector<u8>* bloom = pushOf(sizeof(post::BloomConstants), false);
        const std::vector<u8>* tone = pushOf(sizeof(TonemapConstants), true);
        ASSERT_TRUE(taa != nullptr && bloom != nullptr && tone != nullptr);
        post::TaaConstants t;
        std::memcpy(&t, taa->data(), sizeof(t));
        // Exact comparison holds because the value is passed on unchanged; any scaling on the way
        // would need a tolerance.
        EXPECT_EQ(t.blendFactor, 0.8f);
        EXPECT_EQ(t.varianceGamma, 1.5f);
        post::BloomConstants b;
        std::memcpy(&b, bloom->data(), sizeof(b));
        EXPECT_EQ(b.firstPass, 1u);
        EXPECT_EQ(b.threshold, 1.5f);
        EXPECT_EQ(b.knee, 0.3f);
        TonemapConstants c;
        std::memcpy(&c, tone->data(), sizeof(c));
        // The intensity is checked in the tone map's block, not in a bloom level's, since that is
        // where it is pushed.
        EXPECT_EQ(c.bloomIntensity, 0.6f);
        queue.Tick();

        desc.post.taaEnabled = false;
        desc.post.fxaaEnabled = true;
        // This invalidates `taa`, `bloom` and `tone`; their contents were copied into `t`, `b` and
        // `c` before.
        recorder.pushConstants.clear();
        Frame(composer, desc, 1);
        const std::vector<u8>* fxaa = pushOf(sizeof(post::FxaaConstants), false);
        ASSERT_NE(fxaa, nullptr);
        post::FxaaConstants f;
        std::memcpy(&f, fxaa->data(), sizeof(f));
        EXPECT_EQ(f.subpixel, 0.4f);
        queue.Tick();
    }

    // The view's SSR intensity replaces the block's, and its tier lowers the step limit (never raises
    // it; a tier of 0 counts as 1).
    TEST_F(ComposerPostTest, TheSsrTierLowersTheStepLimit)
    {
        struct Case
        {
            u8 tier;
            f32 intensity;
            i32 steps;
        } cases[] = {{32, 0.5f, 32}, {0, 1.0f, 1}, {200, 0.25f, 96}};
        // The expected steps are the tier held between 1 and the block's own limit of 96: 32 stays
        // 32, 0 becomes 1 and 200 becomes 96. One composer serves all the cases, so a limit kept
        // from the tier 0 case would show up in the last one.
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        u32 frameIndex = 0;
        for (const Case& c : cases)
        {
            // A new description for each case, so no setting carries over. Bloom keeps its
            // default, which does no harm as the trace block is found by size.
            RenderViewDesc desc;
            desc.post.msaaSamples = 1;
            desc.post.taaEnabled = desc.post.ssgiEnabled = desc.post.autoExposure = false;
            desc.post.aoMode = 0;
            desc.post.ssrEnabled = true;
            desc.post.ssrTierValue = c.tier;
            desc.post.ssrIntensity = c.intensity;
            recorder.pushConstants.clear();
            Frame(composer, desc, frameIndex++ % 2);
            const std::vector<u8>* trace = nullptr;
            for (const std::vector<u8>& push : recorder.pushConstants)
                if (push.size() == sizeof(SsrTraceConstants) && trace == nullptr)
                    trace = &push;
            // The tier is a u8, which a stream would print as a character, hence the conversion to
            // int.
            ASSERT_NE(trace, nullptr) << int(c.tier);
            SsrTraceConstants t;
            std::memcpy(&t, trace->data(), sizeof(t));
            EXPECT_EQ(t.stepCount, c.steps) << int(c.tier);
            // The intensity arrives as given whatever the tier: the case with tier 0 still pushes
            // 1.0.
            EXPECT_EQ(t.intensity, c.intensity) << int(c.tier);
            queue.Tick();
        }
    }
} // namespace
