// The post-processing passes over the recording device: what each declares into the graph (passes,
// attachments, reads), the bytes of its push constants when the graph runs, its histories and its
// bind-group and pipeline caches.
#include "Core/Log.h"
#include "PassTestSupport.h"
#include "Render/Frame/SsrPass.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/AoPass.h"
#include "Render/Passes/BloomPass.h"
#include "Render/Passes/ExposurePass.h"
#include "Render/Passes/FxaaPass.h"
#include "Render/Passes/MsaaResolvePass.h"
#include "Render/Passes/PostProcessCreators.h"
#include "Render/Passes/SsgiPass.h"
#include "Render/Passes/TaaPass.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    // Graph texture descriptions hold their format as a plain u32, so the enum value is cast once
    // here. It is the default format of SceneColor and the one the bloom levels are checked
    // against.
    constexpr u32 kHdr = static_cast<u32>(rhi::TextureFormat::RGBA16Float);

    // Lists the passes in the order they were declared, the scene passes first. Tests compare the
    // whole list, so a pass that is extra, left out or out of place fails the comparison. The
    // names are copied into strings, so the list does not depend on the graph that gave it.
    std::vector<std::string> PassNames(const RenderGraph& graph)
    {
        std::vector<std::string> names;
        for (u32 i = 0; i < graph.PassCount(); ++i)
        {
            core::StringView name(graph.PassAt(i)->name);
            names.emplace_back(name.Data(), name.Size());
        }
        return names;
    }

    // Gives null for an invalid handle instead of resolving it. A caller that dereferences the
    // result must know the handle is valid first, as the bloom test does by looking only when it
    // expects at least one level.
    const RenderGraphResourceRecord* Record(const RenderGraph& graph, RenderGraphResource handle)
    {
        return handle.IsValid() ? graph.ResolveResource(handle) : nullptr;
    }

    // Turns one recorded push-constant block back into the struct it was made from. A size
    // mismatch is reported by the expectation, but the function goes on, so the copy takes the
    // smaller of the two sizes and cannot run past either one. T has to be trivially copyable for
    // this to be meaningful.
    template <class T>
    T Bytes(const std::vector<u8>& bytes)
    {
        T value;
        EXPECT_EQ(bytes.size(), sizeof(T));
        std::memcpy(&value, bytes.data(), sizeof(T) < bytes.size() ? sizeof(T) : bytes.size());
        return value;
    }

    // Every log line with its level.
    class LevelSink final : public core::LogSink
    {
    public:
        // The sink adds itself to the global logger for as long as it lives and takes itself out
        // in the destructor. Tests create it after Init, so messages from setting a pass up are
        // not among the collected lines, and as a local it is gone before the next test starts.
        LevelSink() { core::Logger::Get().AddSink(this); }
        ~LevelSink() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Joins category and message as "category: message", which is why the warnings
            // expected below begin with "Render: ". The views are copied into strings, so the
            // lines can be read after the logging call has returned.
            lines.push_back({level, std::string(category.Data(), category.Size()) + ": " + std::string(message.Data(), message.Size())});
        }
        std::vector<std::pair<core::LogLevel, std::string>> lines;
    };

    // Adds to the shared pass fixture a way to give a graph its inputs. The pass tests that follow
    // build on it, either directly or through a fixture of their own that adds a one-frame helper.
    class PostPassTest : public PassFixture
    {
    protected:
        // A scene colour written by a pass of its own, so the graph has something to read.
        RenderGraphResource SceneColor(RenderGraph& graph, u32 width, u32 height, const char* name = "forward.hdr", u32 samples = 1,
                                       u32 format = kHdr)
        {
            RenderGraphTextureDesc desc(format, width, height);
            desc.sampleCount = samples;
            RenderGraphResource color = graph.CreateTexture(name, desc);
            // A depth texture has to be bound as the depth attachment, not as a colour one, so the
            // format decides which call the pass makes. The comparison is with Depth32Float alone;
            // another depth format takes the colour branch.
            bool depth = format == static_cast<u32>(rhi::TextureFormat::Depth32Float);
            // Each call adds one more pass named "scene". Tests that look only at the passes under
            // test drop as many leading names as they made inputs: two for the occlusion, five for
            // the reflections and the global illumination.
            graph.AddPass("scene", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                if (depth)
                    b.SetDepthAttachment(color, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
                else
                    b.SetColorAttachment(0, color, rhi::LoadOp::Clear, rhi::StoreOp::Store);
                // The body is empty, so the scene passes push no constants and draw nothing.
                // Whatever the recorder notes as a push or a draw while the graph runs therefore
                // comes from the pass being tested or from the test's own probe.
                b.SetExecute([](rhi::RenderPassEncoder&) {});
            });
            return color;
        }
    };

    // --- bloom ---

    TEST_F(PostPassTest, BloomLevelsFollowTheSizeAndTheTier)
    {
        // The programs have to be known before Init, which builds the pipelines from them.
        // BloomInitFailsWithoutItsPrograms shows what Init answers when one of the two is missing.
        AddProgram("bloom_ds");
        AddProgram("bloom_us");
        post::BloomPass bloom(device, shaders.get());
        ASSERT_EQ(bloom.Init(), core::ErrorCode::Ok);
        struct Case
        {
            u32 width, height, levels;
            std::vector<std::pair<u32, u32>> sizes;
        };
        // Each level halves the one before, rounding down: 1080 gives 540, 270, 135, 67, 33, 16,
        // 8. The level count is an upper bound: 640x360 stops after six levels at 10x5 whether 7
        // or 9 are asked for, since 5x2 is not made. A count of 0 acts as 1. A 4x4 input still
        // gets its 2x2 level, but a side of 3 gives no level at all.
        const Case cases[] = {
            {1920, 1080, 7, {{960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}, {30, 16}, {15, 8}}},
            {640, 360, 7, {{320, 180}, {160, 90}, {80, 45}, {40, 22}, {20, 11}, {10, 5}}},
            {640, 360, 9, {{320, 180}, {160, 90}, {80, 45}, {40, 22}, {20, 11}, {10, 5}}},
            {640, 360, 4, {{320, 180}, {160, 90}, {80, 45}, {40, 22}}},
            {640, 360, 0, {{320, 180}}},
            {640, 360, 1, {{320, 180}}},
            // Portrait: the width is what stops the chain.
            {360, 640, 7, {{180, 320}, {90, 160}, {45, 80}, {22, 40}, {11, 20}, {5, 10}}},
            {4, 4, 7, {{2, 2}}},
            {3, 1000, 7, {}},
            {1000, 3, 7, {}},
        };
        // The pass is shared by the cases, so each one also checks that nothing is left over from
        // the size before. The graph is new each time, so its resource list holds the levels of
        // this case alone.
        for (const Case& c : cases)
        {
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            graph.BeginFrame(0);
            RenderGraphResource color = SceneColor(graph, c.width, c.height);
            RenderGraphResource result = bloom.Declare(graph, color, c.width, c.height, 1.0f, 0.6f, c.levels);
            std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " levels " + std::to_string(c.levels);
            std::vector<std::pair<u32, u32>> sizes;
            for (const RenderGraphResourceRecord* r : graph.Resources())
                if (r != nullptr && r->name == core::StringView("bloom.mip"))
                {
                    sizes.emplace_back(r->desc.width, r->desc.height);
                    EXPECT_EQ(r->desc.format, kHdr);
                }
            EXPECT_EQ(sizes, c.sizes) << label;
            // An input too small for even one level gives an invalid handle, and no bloom pass is
            // declared. Callers have to check the handle before they read from it.
            EXPECT_EQ(result.IsValid(), !c.sizes.empty()) << label;
            std::vector<std::string> expected{"scene"};
            // A chain of n levels needs n passes down and n - 1 passes up, because the smallest
            // level has nothing below it to take in. Six levels give six "bloom.down" followed by
            // five "bloom.up"; a single level gives one pass down and none up.
            for (usize i = 0; i < c.sizes.size(); ++i)
                expected.push_back("bloom.down");
            for (usize i = 1; i < c.sizes.size(); ++i)
                expected.push_back("bloom.up");
            EXPECT_EQ(PassNames(graph), expected) << label;
            if (!c.sizes.empty())
            {
                // The way up ends at the first level, so the result is half the input's size and
                // not the full size: 960 wide for an input of 1920.
                EXPECT_EQ(Record(graph, result)->desc.width, c.sizes[0].first) << label;
            }
            graph.EndFrame();
        }
    }

    TEST_F(PostPassTest, BloomConstantsAndAttachments)
    {
        AddProgram("bloom_ds");
        AddProgram("bloom_us");
        post::BloomPass bloom(device, shaders.get());
        ASSERT_EQ(bloom.Init(), core::ErrorCode::Ok);
        // Init builds both pipelines at once, the downsample first, which is what the two indices
        // below rely on. The downsample replaces what its target holds, so it does not blend. The
        // upsample adds to a level that is already filled, hence blending with factors of One.
        ASSERT_EQ(recorder.pipelines.size(), 2u);
        EXPECT_EQ(recorder.pipelines[0].label, "bloom_ds");
        EXPECT_FALSE(recorder.pipelines[0].colorTargets[0].blendEnable);
        EXPECT_EQ(recorder.pipelines[1].label, "bloom_us");
        EXPECT_TRUE(recorder.pipelines[1].colorTargets[0].blendEnable);
        EXPECT_EQ(recorder.pipelines[1].colorTargets[0].srcColorFactor, rhi::BlendFactor::One);
        EXPECT_EQ(recorder.pipelines[1].colorTargets[0].dstAlphaFactor, rhi::BlendFactor::One);

        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        RenderGraphResource color = SceneColor(graph, 640, 360);
        // With two levels the pass order is scene, down, down, up, so index 1 is the first
        // downsample and index 3 the single upsample. Threshold and knee are given values other
        // than the 1.0 and 0.5 that the upsample is expected to push, so the two sources can be
        // told apart.
        ASSERT_TRUE(bloom.Declare(graph, color, 640, 360, 1.5f, 0.25f, 2).IsValid());
        const RenderGraphPass* down = graph.PassAt(1);
        const RenderGraphPass* up = graph.PassAt(3);
        ASSERT_EQ(down->colorAttachments.Size(), 1u);
        // A downsample covers its whole target, so the old contents need not be loaded. The
        // upsample blends onto what the way down left in that level, and without Load that part of
        // the bloom would be lost.
        EXPECT_EQ(down->colorAttachments[0].loadOp, rhi::LoadOp::DontCare);
        EXPECT_EQ(up->colorAttachments[0].loadOp, rhi::LoadOp::Load);
        // Empties the record just before the graph runs, so index 0 is the first push of this
        // execution: two for the way down, then one for the way up.
        recorder.pushConstants.clear();
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        graph.EndFrame();
        ASSERT_EQ(recorder.pushConstants.size(), 3u);
        post::BloomConstants first = Bytes<post::BloomConstants>(recorder.pushConstants[0]);
        // The texel size is that of the texture being read, not of the target. The first pass
        // reads the 640x360 input, the second the 320x180 level, and the upsample the 160x90
        // level.
        EXPECT_EQ(first.texelSize[0], 1.0f / 640.0f);
        EXPECT_EQ(first.texelSize[1], 1.0f / 360.0f);
        EXPECT_EQ(first.threshold, 1.5f);
        EXPECT_EQ(first.knee, 0.25f);
        // Only the first downsample is marked as such; the second one pushes 0. That first push
        // also carries the threshold and knee given to Declare, while the upsample pushes 1.0 and
        // 0.5 whatever the caller chose.
        EXPECT_EQ(first.firstPass, 1u);
        post::BloomConstants second = Bytes<post::BloomConstants>(recorder.pushConstants[1]);
        EXPECT_EQ(second.texelSize[0], 1.0f / 320.0f);
        EXPECT_EQ(second.firstPass, 0u);
        post::BloomConstants upConstants = Bytes<post::BloomConstants>(recorder.pushConstants[2]);
        EXPECT_EQ(upConstants.texelSize[0], 1.0f / 160.0f);
        EXPECT_EQ(upConstants.texelSize[1], 1.0f / 90.0f);
        EXPECT_EQ(upConstants.threshold, 1.0f);
        EXPECT_EQ(upConstants.knee, 0.5f);
        // The three reserved words are joined with a bitwise OR, so a stray value in any one of
        // them makes the result non-zero and fails the check.
        EXPECT_EQ(upConstants.reserved[0] | upConstants.reserved[1] | upConstants.reserved[2], 0u);
        // One bind group per source: the input and the two levels.
        EXPECT_EQ(bloom.BindGroupCount(), 3u);
    }

    TEST_F(PostPassTest, BloomReloadRetiresBothPipelinesThroughTheQueue)
    {
        AddProgram("bloom_ds");
        AddProgram("bloom_us");
        // The queue is a local declared before the pass, so it is destroyed after it, and the
        // pointer the pass is given stays good for the pass's whole life. The other tests that
        // hand out a queue keep the same order.
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::BloomPass bloom(device, shaders.get());
        ASSERT_EQ(bloom.Init(), core::ErrorCode::Ok);
        bloom.SetDestroyQueue(&queue);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(0);
        RenderGraphResource color = SceneColor(graph, 64, 64);
        // The first Declare uses the pipelines from Init. The later calls in the same frame are
        // what notice a reload: Invalidate marks the program, and the next Declare builds the new
        // pipelines and hands the old ones over. Nothing has to be executed for this.
        ASSERT_TRUE(bloom.Declare(graph, color, 64, 64, 1.0f, 0.5f, 3).IsValid());
        // A reload of either program rebuilds both pipelines.
        for (const char* program : {"bloom_us", "bloom_ds"})
        {
            SCOPED_TRACE(program);
            // The count is taken anew for each program, because the first round really destroys
            // two pipelines in the end. The expectations in the second round are relative to that
            // number.
            const int destroyed = recorder.Count("Device::DestroyRenderPipeline");
            shaders->Invalidate(program);
            ASSERT_TRUE(bloom.Declare(graph, color, 64, 64, 1.0f, 0.5f, 3).IsValid());
            // Frames in flight may still draw with the old pipelines.
            EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), destroyed);
            EXPECT_EQ(queue.Size(), 2u);
            // Ticking the queue as many times as its delay lets the two old pipelines reach the
            // device. It also leaves the queue empty, so the second program can again expect
            // exactly two entries.
            for (int i = 0; i < queue.Delay(); ++i)
                queue.Tick();
            EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), destroyed + 2);
        }
        graph.EndFrame();
    }

    // Only one of the two programs is registered. Init has to report the failure itself, in
    // contrast to the exposure pass, which answers Ok without a shader system and then declares
    // nothing.
    TEST_F(PostPassTest, BloomInitFailsWithoutItsPrograms)
    {
        AddProgram("bloom_ds");
        post::BloomPass bloom(device, shaders.get());
        EXPECT_NE(bloom.Init(), core::ErrorCode::Ok);
    }

    // --- auto exposure ---

    struct ExposureFrame
    {
        post::ExposureResult result;
        post::ExposureConstants constants;
        // Both textures stay null for a frame that declared nothing or was not executed. In that
        // case the constants were not filled from a push either, so tests look only at frames that
        // ran.
        rhi::Texture* previous = nullptr;
        rhi::Texture* current = nullptr;
    };

    class ExposureTest : public PostPassTest
    {
    protected:
        // One frame; `execute` off declares it and records nothing, as a frame never submitted.
        ExposureFrame Frame(post::ExposurePass& pass, u32 slot, u32 counter, f32 time = 1.0f / 60.0f, f32 speed = 2.0f, u64 owner = 1,
                            bool execute = true)
        {
            // The graph is made anew for every frame, and still the exposure carries on from one
            // call to the next. The two history textures belong to the pass, not to the graph.
            RenderGraph graph(core::DefaultAllocator(), device, 3);
            LogEncoder encoder(&recorder);
            graph.BeginFrame(counter % 3);
            RenderGraphResource color = SceneColor(graph, 64, 32);
            ExposureFrame frame;
            frame.result = pass.DeclareMeasure(graph, color, slot, counter, core::Float2(0.5f, 1.0f), core::Float2(0.25f, 0.0f), time, speed,
                                               owner);
            if (frame.result.handle.IsValid() && execute)
            {
                // The textures are looked up by the names under which the pass brings them into
                // the graph, while the frame is still open. Which of the two is "prev" and which
                // is "cur" is what the alternation tests compare with the pass's own history.
                frame.previous = graph.ResolveResource(graph.FindResource("exposure.prev"))->texture;
                frame.current = graph.ResolveResource(graph.FindResource("exposure.cur"))->texture;
                recorder.pushConstants.clear();
                EXPECT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
                // The measure is the one pass here that pushes constants, so more or fewer than
                // one push is an error. The test for emptiness afterwards is needed because an
                // EXPECT does not stop the function, and back() on an empty list is undefined.
                EXPECT_EQ(recorder.pushConstants.size(), 1u);
                if (!recorder.pushConstants.empty())
                    frame.constants = Bytes<post::ExposureConstants>(recorder.pushConstants.back());
            }
            graph.EndFrame();
            return frame;
        }
    };

    TEST_F(ExposureTest, HistoriesAlternateAndStartInvalid)
    {
        AddProgram("exposure_measure");
        post::ExposurePass pass(device, shaders.get(), 2);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        ExposureFrame first = Frame(pass, 0, 0);
        ASSERT_TRUE(first.result.handle.IsValid());
        EXPECT_EQ(pass.History(0).generation, 2u);
        const post::ExposureHistory& history = pass.History(0);
        // The first frame writes texture 0 and reads texture 1, and the next frame swaps them. A
        // frame thus reads what the last one wrote and does not read the texture it is writing.
        EXPECT_EQ(first.previous, history.textures[1]);
        EXPECT_EQ(first.current, history.textures[0]);
        EXPECT_EQ(first.result.view, history.views[0]);
        // The identity is the generation plus the index of the texture written: with generation 2
        // it is 2 for the first frame and 3 for the second. It changes whenever the view behind
        // the result changes, even though both belong to the same history.
        EXPECT_EQ(first.result.identity, history.generation + 0);
        // Nothing has been written to texture 1 yet, so the first frame must not adapt from it.
        // The flag goes to the shader as a float.
        EXPECT_EQ(first.constants.historyValid, 0.0f);
        EXPECT_EQ(first.constants.uvScale[0], 0.5f);
        EXPECT_EQ(first.constants.uvOffset[0], 0.25f);
        // The adaptation is frame time times speed: 1/60 times 2 is about 0.033. It is compared
        // with a tolerance because the product may round differently from the constant written
        // here.
        EXPECT_FLOAT_EQ(first.constants.adaptation, 2.0f / 60.0f);
        EXPECT_EQ(first.constants.reserved[0], 0.0f);

        ExposureFrame second = Frame(pass, 0, 1);
        EXPECT_EQ(second.previous, history.textures[0]);
        EXPECT_EQ(second.current, history.textures[1]);
        EXPECT_EQ(second.result.identity, history.generation + 1);
        EXPECT_EQ(second.constants.historyValid, 1.0f);
        // The generation is the same as after the first frame, so the second frame used the
        // existing textures and did not make new ones.
        EXPECT_EQ(pass.History(0).generation, 2u);
    }

    // The adapted value a frame did not record (never executed, or its measure left out) is no
    // value to adapt from: the next frame starts afresh, and the one after adapts again.
    TEST_F(ExposureTest, AValueTheLastFrameDidNotRecordIsNotAdaptedFrom)
    {
        AddProgram("exposure_measure");
        post::ExposurePass pass(device, shaders.get(), 2);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        // Frame 0 fills the history and frame 1 adapts from it. Frame 2 is declared but does not
        // run, so the texture it should have written holds no value of that frame. Frame 3 would
        // read just that texture and so pushes 0; it does run, and frame 4 can adapt again.
        Frame(pass, 0, 0);
        EXPECT_EQ(Frame(pass, 0, 1).constants.historyValid, 1.0f);
        Frame(pass, 0, 2, 1.0f / 60.0f, 2.0f, 1, false);
        EXPECT_EQ(Frame(pass, 0, 3).constants.historyValid, 0.0f);
        EXPECT_EQ(Frame(pass, 0, 4).constants.historyValid, 1.0f);
    }

    TEST_F(ExposureTest, AdaptationOwnerAndSlots)
    {
        AddProgram("exposure_measure");
        post::ExposurePass pass(device, shaders.get(), 3);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        // Negative frame time or speed does not adapt backwards.
        EXPECT_EQ(Frame(pass, 0, 0, -1.0f, 2.0f).constants.adaptation, 0.0f);
        // Here the time is positive and the speed negative, so the product would be -0.3; it is
        // held at 0. The frame after it still finds its history valid, so an adaptation of 0 does
        // not drop the history.
        EXPECT_EQ(Frame(pass, 0, 1, 0.1f, -3.0f).constants.adaptation, 0.0f);
        EXPECT_EQ(Frame(pass, 0, 2, 0.1f, 2.0f).constants.historyValid, 1.0f);
        // A new owner starts afresh for one frame.
        EXPECT_EQ(Frame(pass, 0, 3, 0.1f, 2.0f, 7).constants.historyValid, 0.0f);
        EXPECT_EQ(Frame(pass, 0, 4, 0.1f, 2.0f, 7).constants.historyValid, 1.0f);
        // Slot 9 is slot 1; a reset of slot 9 changes nothing.
        Frame(pass, 1, 5);
        pass.InvalidateHistory(9);
        ExposureFrame nine = Frame(pass, 9, 6);
        EXPECT_EQ(nine.constants.historyValid, 1.0f);
        // Slot 1 was first used with counter 5, yet it wrote texture 0, which is the previous one
        // now. The swap follows the slot's own frames and not whether the counter is odd or even,
        // so views can start at any counter.
        EXPECT_EQ(nine.previous, pass.History(1).textures[0]);
        pass.InvalidateHistory(1);
        EXPECT_EQ(Frame(pass, 1, 7).constants.historyValid, 0.0f);
        // With three frames in flight slot 2 takes bind-group slots 6, 7 and 8.
        std::vector<u32> slots;
        // The bind-group slot is the view slot times the frames in flight, plus the counter modulo
        // the frames in flight: 2 * 3 + 0, 1, 2 and then 0 again. A bind group is thus written
        // again only after three frames, when the frame that used it is over.
        for (u32 counter = 0; counter < 4; ++counter)
        {
            Frame(pass, 2, counter);
            slots.push_back(pass.LastBindGroupSlot());
        }
        EXPECT_EQ(slots, (std::vector<u32>{6, 7, 8, 6}));
    }

    TEST_F(ExposureTest, DeclaresOneMeasureIntoTheCurrentTexture)
    {
        AddProgram("exposure_measure");
        post::ExposurePass pass(device, shaders.get(), 2);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(0);
        RenderGraphResource color = SceneColor(graph, 64, 32);
        ExposureDeclare args;
        args.color = color;
        // This is the general entry point that takes a struct and returns just the graph handle;
        // the tests above call DeclareMeasure, which also returns the view and its identity. Only
        // the colour is filled in, so the other arguments keep their defaults.
        RenderGraphResource result = pass.Declare(graph, args);
        ASSERT_TRUE(result.IsValid());
        EXPECT_EQ(PassNames(graph), (std::vector<std::string>{"scene", "exposure.measure"}));
        const RenderGraphPass* measure = graph.PassAt(1);
        ASSERT_EQ(measure->colorAttachments.Size(), 1u);
        EXPECT_EQ(measure->colorAttachments[0].loadOp, rhi::LoadOp::Clear);
        // No pass in this graph reads the result, so a measure that could be culled might be
        // dropped as useless. The next frame needs the value it writes, and the pass therefore has
        // to be kept whether it is read or not.
        EXPECT_TRUE(measure->neverCull);
        ASSERT_FALSE(recorder.pipelines.empty());
        EXPECT_EQ(recorder.pipelines.back().label, "exposure.measure");
        EXPECT_EQ(recorder.pipelines.back().colorTargets[0].format, rhi::TextureFormat::R16Float);
        graph.EndFrame();

        // Without its program the pass declares nothing.
        post::ExposurePass missing(device, nullptr, 2);
        // Init answers Ok without a shader system. The missing pipeline shows up in Declare, which
        // returns an invalid handle, so callers must check the result even when Init went well.
        ASSERT_EQ(missing.Init(), core::ErrorCode::Ok);
        RenderGraph other(core::DefaultAllocator(), device, 2);
        other.BeginFrame(0);
        EXPECT_FALSE(missing.Declare(other, args).IsValid());
        other.EndFrame();
    }

    TEST_F(ExposureTest, ReloadRetiresThePipelineThroughTheQueue)
    {
        AddProgram("exposure_measure");
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::ExposurePass pass(device, shaders.get(), 2);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        // Asking for the pipeline is what notices a reload: after Invalidate the second call
        // builds a new one and puts the old one in the queue. The device sees no destroy until the
        // queue lets go of it.
        rhi::RenderPipeline* old = pass.GetPipeline();
        ASSERT_NE(old, nullptr);
        shaders->Invalidate("exposure_measure");
        ASSERT_NE(pass.GetPipeline(), nullptr);
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        EXPECT_EQ(queue.Size(), 1u);
        queue.Flush();
    }

    // --- MSAA resolve ---

    class MsaaResolveTest : public PostPassTest
    {
    protected:
        // Builds the five inputs with four samples each, and each gets its own scene pass, so the
        // resolve is the sixth pass in the graph. The depth format is a parameter because the
        // resolve's pipeline depends on it.
        ResolvedGBuffer Multisampled(RenderGraph& graph, u32 width, u32 height, u32 depthFormat)
        {
            using F = rhi::TextureFormat;
            ResolvedGBuffer in;
            in.depth = SceneColor(graph, width, height, "forward.depth", 4, depthFormat);
            in.normal = SceneColor(graph, width, height, "forward.normal", 4, static_cast<u32>(F::RG16Float));
            in.velocity = SceneColor(graph, width, height, "forward.velocity", 4, static_cast<u32>(F::RG16Float));
            in.material = SceneColor(graph, width, height, "forward.material", 4, static_cast<u32>(F::RG8Unorm));
            in.albedo = SceneColor(graph, width, height, "forward.albedo", 4, static_cast<u32>(F::RGBA8Unorm));
            return in;
        }
        static constexpr u32 kDepth = static_cast<u32>(rhi::TextureFormat::Depth32Float);
    };

    TEST_F(MsaaResolveTest, DeclaresFiveResolvedTargets)
    {
        AddProgram("msaa_resolve");
        post::MsaaResolvePass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        ASSERT_FALSE(recorder.layouts.empty());
        // A multisampled texture is read sample by sample and cannot go through a filtering
        // sampler, so each entry must be declared multisampled and unfilterable. The layout has
        // five entries, one for each input.
        for (const rhi::BindGroupLayoutEntry& entry : recorder.layouts.back())
        {
            EXPECT_TRUE(entry.multisampled);
            EXPECT_EQ(entry.sampleType, rhi::TextureSampleType::UnfilterableFloat);
        }
        EXPECT_EQ(recorder.layouts.back().size(), 5u);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        ResolvedGBuffer in = Multisampled(graph, 32, 16, kDepth);
        ResolvedGBuffer out = pass.Declare(graph, in, kDepth, 32, 16);
        const struct
        {
            RenderGraphResource handle;
            const char* name;
            rhi::TextureFormat format;
        } expected[] = {{out.normal, "msaa.resolvedNormal", rhi::TextureFormat::RG16Float},
                        {out.velocity, "msaa.resolvedVelocity", rhi::TextureFormat::RG16Float},
                        {out.material, "msaa.resolvedMaterial", rhi::TextureFormat::RG8Unorm},
                        {out.albedo, "msaa.resolvedAlbedo", rhi::TextureFormat::RGBA8Unorm},
                        {out.depth, "msaa.resolvedDepth", rhi::TextureFormat::Depth32Float}};
        // Each output has to keep the format of its input, at one sample per pixel and at the size
        // given to Declare. The handle is checked for a record first, since the lines after it
        // dereference the result.
        for (const auto& e : expected)
        {
            const RenderGraphResourceRecord* r = Record(graph, e.handle);
            ASSERT_NE(r, nullptr) << e.name;
            EXPECT_EQ(r->name, core::StringView(e.name));
            EXPECT_EQ(r->desc.format, static_cast<u32>(e.format)) << e.name;
            EXPECT_EQ(r->desc.sampleCount, 1u);
            EXPECT_EQ(r->desc.width, 32u);
        }
        const RenderGraphPass* resolve = graph.PassAt(graph.PassCount() - 1);
        EXPECT_EQ(core::StringView(resolve->name), core::StringView("msaa.resolve"));
        // Four of the five results are colour attachments, in the order normal, velocity,
        // material, albedo; the depth goes out as the depth attachment. That is why target 2 of
        // the pipeline is checked for the material's RG8Unorm.
        ASSERT_EQ(resolve->colorAttachments.Size(), 4u);
        EXPECT_EQ(resolve->colorAttachments[0].loadOp, rhi::LoadOp::DontCare);
        const RecordedPipeline& pipeline = recorder.pipelines.back();
        EXPECT_EQ(pipeline.label, "msaa_resolve");
        ASSERT_EQ(pipeline.colorTargets.size(), 4u);
        EXPECT_EQ(pipeline.colorTargets[2].format, rhi::TextureFormat::RG8Unorm);
        EXPECT_TRUE(pipeline.desc.hasDepthStencil);
        // The resolved depth is written through the depth test. With the comparison at Always and
        // writing on, each pixel drawn stores its value whatever the target held before; with any
        // other comparison some pixels could keep old contents.
        EXPECT_EQ(pipeline.desc.depthStencil.depthCompare, rhi::CompareFunction::Always);
        EXPECT_TRUE(pipeline.desc.depthStencil.depthWriteEnable);
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        EXPECT_EQ(recorder.Count("Pass::draw"), 1);
        graph.EndFrame();

        RenderGraph empty(core::DefaultAllocator(), device, 2);
        empty.BeginFrame(1);
        // A width of zero gives back invalid handles. The check is made on the depth, and the
        // inputs are the ones of the graph above, so this case must end before it uses them.
        EXPECT_FALSE(pass.Declare(empty, in, kDepth, 0, 16).depth.IsValid());
        empty.EndFrame();
    }

    TEST_F(MsaaResolveTest, DepthFormatChangeOrReloadRebuildsOnceAndViewsKeepTheirBindGroups)
    {
        AddProgram("msaa_resolve");
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::MsaaResolvePass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        const u32 d24 = static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8);
        // The last frame follows a reload of the program at the same depth format.
        const u32 formats[] = {kDepth, kDepth, d24, d24, d24};
        std::vector<int> builds;
        std::vector<usize> groups;
        // One graph serves all five frames, so its pooled textures come back from frame to frame.
        // The bind groups are kept per depth texture, and only with the same textures again can
        // the count stay at two in the second frame.
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        for (u32 frame = 0; frame < 5; ++frame)
        {
            if (frame == 4)
                shaders->Invalidate("msaa_resolve");
            LogEncoder encoder(&recorder);
            graph.BeginFrame(frame % 2);
            // Two views of different sizes: two multisampled depth textures.
            ResolvedGBuffer a = Multisampled(graph, 32, 16, formats[frame]);
            pass.Declare(graph, a, formats[frame], 32, 16);
            // The other width makes sure that this view gets a depth texture of its own. If the
            // pass kept a single bind group, the two views would replace each other's in every
            // frame.
            ResolvedGBuffer b = Multisampled(graph, 48, 16, formats[frame]);
            pass.Declare(graph, b, formats[frame], 48, 16);
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
            builds.push_back(recorder.Count("Device::CreateRenderPipeline"));
            groups.push_back(pass.BindGroupCount());
        }
        EXPECT_EQ(builds, (std::vector<int>{1, 1, 2, 2, 3}));
        // Two views, two bind groups; the views' new depth textures add their own entries.
        EXPECT_EQ(groups[0], 2u);
        EXPECT_EQ(groups[1], 2u);
        // The replaced pipeline went through the queue, not straight to the device.
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        queue.Flush();
    }

    TEST_F(MsaaResolveTest, AnotherTextureBehindTheSameDepthReplacesOnlyThatEntryThroughTheQueue)
    {
        AddProgram("msaa_resolve");
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::MsaaResolvePass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        // With one frame in flight the second round gets the same pooled depth texture back. The
        // bind group is found by that depth, so the second round meets the existing entry and
        // finds a different normal texture in it.
        RenderGraph graph(core::DefaultAllocator(), device, 1);
        const rhi::TextureFormat normals[] = {rhi::TextureFormat::RG16Float, rhi::TextureFormat::RGBA16Float};
        std::vector<usize> queued;
        for (rhi::TextureFormat normalFormat : normals)
        {
            LogEncoder encoder(&recorder);
            graph.BeginFrame(0);
            ResolvedGBuffer in = Multisampled(graph, 32, 16, kDepth);
            // The same pooled depth, another normal texture.
            in.normal = SceneColor(graph, 32, 16, "forward.normal2", 4, static_cast<u32>(normalFormat));
            pass.Declare(graph, in, kDepth, 32, 16);
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
            queued.push_back(queue.Size());
        }
        EXPECT_EQ(pass.BindGroupCount(), 1u);
        // The first round makes the entry and retires nothing; the second replaces it and queues
        // one old bind group. The cache still holds one entry, and the device destroys the old
        // group only when the queue is flushed.
        EXPECT_EQ(queued, (std::vector<usize>{0, 1}));
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), 0);
        queue.Flush();
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), 1);
    }

    TEST_F(PostPassTest, CreatorsFillTheirSlots)
    {
        // The table starts without creators and the call fills one entry per slot it knows. Each
        // creator has to give an object that reports the very slot it was stored under, which
        // catches two entries being swapped. No program is registered here, so creating the
        // objects must not depend on one.
        RenderCreators creators;
        AddPostProcessCreators(creators);
        for (RenderObjectSlot slot : {RenderObjectSlot::AutoExposure, RenderObjectSlot::Bloom, RenderObjectSlot::MsaaResolve,
                                      RenderObjectSlot::Ao, RenderObjectSlot::Ssr, RenderObjectSlot::Ssgi,
                                      RenderObjectSlot::Taa, RenderObjectSlot::Fxaa, RenderObjectSlot::DebugBlit})
        {
            PassCreator creator = creators.passes[static_cast<u32>(slot)];
            ASSERT_NE(creator, nullptr);
            RenderObjectArgs args;
            args.device = device;
            args.shaders = shaders.get();
            core::UniquePtr<RenderPassObject> object = creator(core::DefaultAllocator(), args);
            ASSERT_NE(object.Get(), nullptr);
            EXPECT_EQ(object->Kind(), slot);
        }
        // Tonemapping is not among the passes this call provides, so its slot must stay empty and
        // not be filled by mistake.
        EXPECT_EQ(creators.passes[static_cast<u32>(RenderObjectSlot::Tonemap)], nullptr);
    }

    // --- TAA ---

    struct TaaFrame
    {
        RenderGraphResource result;
        post::TaaConstants constants;
        rhi::Texture* previous = nullptr;
        rhi::Texture* current = nullptr;
        // Set when Declare returned something other than the colour it was given. Getting the
        // input back is how the pass says that it declared nothing, so the rest of the chain can
        // go on with the same handle.
        bool declared = false;
    };

    class TaaTest : public PostPassTest
    {
    protected:
        // One frame; `execute` off declares it and records nothing, as a frame never submitted.
        TaaFrame Frame(post::TaaPass& pass, u32 slot, u32 width, u32 height, f32 near = 0.1f, f32 far = 100.0f, bool execute = true)
        {
            // One graph is kept for the whole test, unlike in the exposure helper. The counter
            // goes up for every call, also for a frame that is not executed or not declared, and
            // picks one of the two frames in flight.
            RenderGraph& graph = *graphStore;
            LogEncoder encoder(&recorder);
            graph.BeginFrame(counter++ % 2);
            RenderGraphResource color = SceneColor(graph, width, height);
            RenderGraphResource velocity = SceneColor(graph, width, height, "forward.velocity", 1, static_cast<u32>(rhi::TextureFormat::RG16Float));
            RenderGraphResource depth = SceneColor(graph, width, height, "forward.depth", 1, static_cast<u32>(rhi::TextureFormat::Depth32Float));
            TaaDeclare args;
            args.color = color;
            args.velocity = velocity;
            args.depth = depth;
            args.historySlot = slot;
            args.width = width;
            args.height = height;
            args.nearPlane = near;
            args.farPlane = far;
            TaaFrame frame;
            frame.result = pass.Declare(graph, args);
            // The handle is compared with the input and not tested for validity, because a pass
            // that does nothing still returns a valid handle: the scene colour itself.
            frame.declared = !(frame.result == color);
            if (frame.declared)
            {
                frame.previous = graph.ResolveResource(graph.FindResource("taa.histPrev"))->texture;
                frame.current = graph.ResolveResource(graph.FindResource("taa.histCur"))->texture;
                // The record is emptied even when the frame is not executed. Otherwise the
                // constants of an earlier frame would still be there and would be taken for those
                // of this one.
                recorder.pushConstants.clear();
                if (execute)
                {
                    EXPECT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
                }
                if (!recorder.pushConstants.empty())
                    frame.constants = Bytes<post::TaaConstants>(recorder.pushConstants.back());
            }
            graph.EndFrame();
            return frame;
        }
        void SetUp() override
        {
            PostPassTest::SetUp();
            AddProgram("taa");
            graphStore = std::make_unique<RenderGraph>(core::DefaultAllocator(), device, 2);
        }
        void TearDown() override
        {
            // The graph was made with the fixture's device, so it has to go before the base class
            // takes that device down. SetUp has the opposite order for the same reason.
            graphStore.reset();
            PostPassTest::TearDown();
        }
        std::unique_ptr<RenderGraph> graphStore;
        u32 counter = 0;
    };

    // A history the last frame did not record holds nothing to blend with: the next frame
    // resolves without it, and the one after blends again.
    TEST_F(TaaTest, AHistoryTheLastFrameDidNotRecordIsNotBlended)
    {
        post::TaaPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        // The first frame fills the history, the second blends with it. The third is declared but
        // not run, so the texture the fourth would read was not written; the fourth resolves
        // without it and pushes 0. As it does run, the fifth blends again.
        Frame(pass, 0, 64, 64);
        EXPECT_EQ(Frame(pass, 0, 64, 64).constants.historyValid, 1.0f);
        Frame(pass, 0, 64, 64, 0.1f, 100.0f, false);
        EXPECT_EQ(Frame(pass, 0, 64, 64).constants.historyValid, 0.0f);
        EXPECT_EQ(Frame(pass, 0, 64, 64).constants.historyValid, 1.0f);
    }

    TEST_F(TaaTest, HistoriesSwapResizeAndPlanes)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::TaaPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        TaaFrame first = Frame(pass, 0, 1280, 720);
        ASSERT_TRUE(first.declared);
        EXPECT_EQ(first.previous, pass.History(0).textures[1]);
        EXPECT_EQ(first.current, pass.History(0).textures[0]);
        EXPECT_EQ(first.constants.historyValid, 0.0f);
        EXPECT_EQ(first.constants.texelSize[0], 1.0f / 1280.0f);
        // The helper sets none of these values, so they are the pass's defaults. They are written
        // out here so that a changed default is noticed, since it would change how every image is
        // blended.
        EXPECT_EQ(first.constants.blendFactor, 0.97f);
        EXPECT_EQ(first.constants.varianceGamma, 1.25f);
        EXPECT_EQ(first.constants.tuning, 0.03125f);
        EXPECT_EQ(first.constants.farPlane, 100.0f);
        EXPECT_EQ(first.constants.orthographic, 0u);
        TaaFrame second = Frame(pass, 0, 1280, 720);
        EXPECT_EQ(second.previous, pass.History(0).textures[0]);
        EXPECT_EQ(second.constants.historyValid, 1.0f);
        // A resize makes both textures again and starts over for one frame.
        rhi::Texture* old = pass.History(0).textures[0];
        TaaFrame resized = Frame(pass, 0, 1920, 1080);
        EXPECT_NE(pass.History(0).textures[0], old);
        EXPECT_EQ(pass.History(0).width, 1920u);
        EXPECT_EQ(resized.constants.historyValid, 0.0f);
        EXPECT_EQ(Frame(pass, 0, 1920, 1080).constants.historyValid, 1.0f);
        // A change of the height alone makes them again too.
        old = pass.History(0).textures[0];
        // Width and height are compared separately: 1920x1080 to 1920x1200 leaves the width as it
        // was and must still make new textures. A history of another size would not line up with
        // the image.
        EXPECT_EQ(Frame(pass, 0, 1920, 1200).constants.historyValid, 0.0f);
        EXPECT_NE(pass.History(0).textures[0], old);
        EXPECT_EQ(pass.History(0).height, 1200u);
        EXPECT_EQ(Frame(pass, 0, 1920, 1200).constants.historyValid, 1.0f);
        // An infinite projection (no far plane) gives 1000.
        EXPECT_EQ(Frame(pass, 0, 1920, 1200, 0.1f, 0.0f).constants.farPlane, 1000.0f);
        // A reset slot runs one frame without history; slot 8 and a zero size declare nothing.
        pass.InvalidateHistory(0);
        EXPECT_EQ(Frame(pass, 0, 1920, 1200).constants.historyValid, 0.0f);
        // A slot past the last one is refused and the input comes back. The exposure pass treats
        // such a number differently: there slot 9 is taken as slot 1.
        EXPECT_FALSE(Frame(pass, 8, 64, 64).declared);
        EXPECT_FALSE(Frame(pass, 1, 0, 64).declared);
        queue.Flush();
    }

    TEST_F(TaaTest, ReloadRetiresThePipelineAndDeclaresTwoTargets)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::TaaPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        // Init has built one pipeline so far, so the last one recorded is the one for the resolve.
        // It is looked at here, before the reload below adds a second.
        const RecordedPipeline& recorded = recorder.pipelines.back();
        EXPECT_EQ(recorded.label, "taa");
        // The resolve writes two images in one draw, so its pipeline has two colour targets, the
        // second of them in RGBA16Float.
        ASSERT_EQ(recorded.colorTargets.size(), 2u);
        EXPECT_EQ(recorded.colorTargets[1].format, rhi::TextureFormat::RGBA16Float);
        ASSERT_TRUE(Frame(pass, 0, 64, 32).declared);
        shaders->Invalidate("taa");
        ASSERT_TRUE(Frame(pass, 0, 64, 32).declared);
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        // One pipeline comes from Init and one from the reload. The queue is only asked for at
        // least one entry, because other objects may be retired along with the pipeline.
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 2);
        EXPECT_GE(queue.Size(), 1u);
        queue.Flush();
    }

    // --- FXAA and debug blit ---

    TEST_F(PostPassTest, FxaaConstantsSlotsAndTarget)
    {
        AddProgram("fxaa");
        post::FxaaPass pass(device, shaders.get(), 2);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        using F = rhi::TextureFormat;
        struct Case
        {
            F format;
            f32 linear;
        };
        // An sRGB target encodes on write and a float target holds linear values, so both need
        // linear output and set the flag. Plain BGRA8Unorm stores what it is given, so the flag is
        // 0.
        for (const Case& c : {Case{F::BGRA8Unorm, 0.0f}, Case{F::BGRA8UnormSrgb, 1.0f}, Case{F::RGBA16Float, 1.0f}})
        {
            FxaaDeclare args;
            args.format = static_cast<u32>(c.format);
            args.texelSize = core::Float2(1.0f / 640.0f, 1.0f / 360.0f);
            EXPECT_EQ(pass.MakeConstants(args).linearTarget, c.linear) << static_cast<u32>(c.format);
        }
        // With two frames in flight view 3 takes slots 6 and 7.
        EXPECT_EQ(post::ScreenPassSlot(2, 0, 3), 6u);
        EXPECT_EQ(post::ScreenPassSlot(2, 1, 3), 7u);
        EXPECT_EQ(post::ScreenPassSlot(2, 2, 11), 6u);
        // Views 4 to 7 have slots of their own: two views of one frame never share a bind group.
        EXPECT_EQ(post::ScreenPassSlot(2, 1, 4), 9u);
        // View 7 in the last of four frames gives 7 * 4 + 3 = 31. With eight views and four frames
        // that is the highest slot there can be, so a table for this case needs 32 entries.
        EXPECT_EQ(post::ScreenPassSlot(4, 3, 7), 31u);

        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        RenderGraphResource ldr = SceneColor(graph, 640, 360, "post.ldr", 1, static_cast<u32>(F::BGRA8Unorm));
        RenderGraphTextureDesc outDesc(static_cast<u32>(F::BGRA8Unorm), 640, 360);
        RenderGraphResource out = graph.CreateTexture("output", outDesc);
        FxaaDeclare args;
        args.input = ldr;
        args.output = out;
        args.clear = true;
        args.format = static_cast<u32>(F::BGRA8Unorm);
        args.width = 640;
        args.height = 360;
        // The graph's own frame is 0 here, while the pass is told frame 1. The slot 7 expected
        // below, 3 * 2 + 1, shows that the pass goes by its arguments and not by the graph.
        args.frameIndex = 1;
        args.viewIndex = 3;
        args.texelSize = core::Float2(1.0f / 640.0f, 1.0f / 360.0f);
        args.viewportScale = core::Float2(0.5f, 1.0f);
        args.subpixel = 0.5f;
        pass.Declare(graph, args);
        EXPECT_EQ(pass.LastSlot(), 7u);
        EXPECT_EQ(PassNames(graph), (std::vector<std::string>{"scene", "fxaa"}));
        // The load operation follows the clear flag given above. The debug blit further down keeps
        // what its target holds instead.
        EXPECT_EQ(graph.PassAt(1)->colorAttachments[0].loadOp, rhi::LoadOp::Clear);
        recorder.pushConstants.clear();
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        graph.EndFrame();
        ASSERT_EQ(recorder.pushConstants.size(), 1u);
        post::FxaaConstants c = Bytes<post::FxaaConstants>(recorder.pushConstants[0]);
        EXPECT_EQ(c.rcpFrame[0], 1.0f / 640.0f);
        EXPECT_EQ(c.uvScale[0], 0.5f);
        EXPECT_EQ(c.subpixel, 0.5f);
        // The two thresholds were not given, so these are the pass's own defaults. The sub-pixel
        // amount and the viewport scale come from the arguments, the scale under the name uvScale.
        EXPECT_EQ(c.edgeThreshold, 0.166f);
        EXPECT_EQ(c.edgeThresholdMin, 0.0312f);
        EXPECT_EQ(c.linearTarget, 0.0f);
        EXPECT_EQ(recorder.pipelines.back().label, "fxaa");
    }

    TEST_F(PostPassTest, DebugBlitModesAndReload)
    {
        AddProgram("debug_blit");
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::DebugBlitPass pass(device, shaders.get(), 2);
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        ASSERT_FALSE(recorder.layouts.empty());
        ASSERT_EQ(recorder.layouts.back().size(), 1u);
        // The source may be a depth texture, which cannot be filtered, so the only binding is
        // declared unfilterable. It is also the sole entry of the layout, so no sampler is bound.
        EXPECT_EQ(recorder.layouts.back()[0].sampleType, rhi::TextureSampleType::UnfilterableFloat);

        DebugBlitDeclare args;
        args.sourceWidth = 320.0f;
        args.sourceHeight = 180.0f;
        // Without a lens the blit falls back to mode 0, a range that ends at 1 and a far plane of
        // 1000. The source size is passed on as it is.
        post::DebugBlitConstants c = pass.MakeConstants(args);
        EXPECT_EQ(c.mode, 0u);
        EXPECT_EQ(c.range[1], 1.0f);
        EXPECT_EQ(c.nearFar[1], 1000.0f);
        EXPECT_EQ(c.sourceSize[0], 320.0f);
        ViewNameAndLens lens;
        // In binary 10 is 1010, and its low three bits are 010, so the mode is 2. The arguments
        // keep a pointer to the lens, so each later change to it shows in the next call of
        // MakeConstants.
        lens.valueD = 10; // only the low three bits count
        lens.valueB = 0.25f;
        args.nameAndLens = &lens;
        args.isDepth = true;
        // For a depth source the mode has 16 added to the 2 from the lens. Once valueE is 0 the 16
        // is gone although isDepth is still set, so both have a say in it.
        EXPECT_EQ(pass.MakeConstants(args).mode, 16u + 2u);
        EXPECT_EQ(pass.MakeConstants(args).range[0], 0.25f);
        lens.valueE = 0;
        EXPECT_EQ(pass.MakeConstants(args).mode, 2u);

        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        // The program is invalidated at the end of both frames. The first reload is picked up by
        // the second frame's Declare, which retires one pipeline. No Declare follows the second,
        // so the queue ends with one entry and not two.
        for (u32 frame = 0; frame < 2; ++frame)
        {
            graph.BeginFrame(frame);
            RenderGraphResource depth = SceneColor(graph, 320, 180, "forward.depth", 1, static_cast<u32>(rhi::TextureFormat::Depth32Float));
            RenderGraphTextureDesc outDesc(static_cast<u32>(rhi::TextureFormat::BGRA8Unorm), 320, 180);
            args.source = depth;
            args.target = graph.CreateTexture("output", outDesc);
            args.format = static_cast<u32>(rhi::TextureFormat::BGRA8Unorm);
            args.width = 320;
            args.height = 180;
            args.frameIndex = frame;
            pass.Declare(graph, args);
            // The blit loads its target and so draws over what is there. Index 1 is the blit,
            // since the depth source took one scene pass.
            EXPECT_EQ(graph.PassAt(1)->colorAttachments[0].loadOp, rhi::LoadOp::Load);
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
            shaders->Invalidate("debug_blit");
        }
        EXPECT_EQ(recorder.Count("Pass::draw"), 2);
        EXPECT_EQ(recorder.pipelines.back().label, "debug.blit");
        // The pipeline replaced by the reload waits for the frames in flight.
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        EXPECT_EQ(queue.Size(), 1u);
        queue.Flush();
    }

    // --- ambient occlusion ---

    class AoTest : public PostPassTest
    {
    protected:
        void SetUp() override
        {
            PostPassTest::SetUp();
            for (const char* name : {"ao_gtao", "ao_ssao", "ao_blur", "ao_apply"})
                AddProgram(name);
        }
        // Makes two inputs, so a graph filled through this helper starts with two scene passes.
        // The projection's aspect of 2 fits the default 64x32, and the inverse is computed from
        // the same matrix so that the two agree.
        AoDeclare Args(RenderGraph& graph, u32 width = 64, u32 height = 32, rhi::TextureFormat normalFormat = rhi::TextureFormat::RG16Float)
        {
            AoDeclare args;
            args.depth = SceneColor(graph, width, height, "forward.depth", 1, static_cast<u32>(rhi::TextureFormat::Depth32Float));
            args.normal = SceneColor(graph, width, height, "forward.normal", 1, static_cast<u32>(normalFormat));
            args.width = width;
            args.height = height;
            args.projection = core::Float4x4::Perspective(1.0f, 2.0f, 0.1f, 100.0f);
            args.inverseProjection = core::Float4x4::Inverse(args.projection);
            return args;
        }
    };

    TEST_F(AoTest, PassesFollowModeSizeAndDebugMode)
    {
        post::AoPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        // Init builds four pipelines. The first writes the occlusion into a single 8-bit channel;
        // the last is the apply, which draws into the scene colour and therefore has its format.
        ASSERT_EQ(recorder.pipelines.size(), 4u);
        EXPECT_EQ(recorder.pipelines[0].colorTargets[0].format, rhi::TextureFormat::R8Unorm);
        EXPECT_EQ(recorder.pipelines[3].colorTargets[0].format, rhi::TextureFormat::RGBA16Float);
        struct Case
        {
            u32 mode, width, debug;
            std::vector<std::string> passes;
        };
        // Mode 0 turns the occlusion off, and so does a width of zero. Modes 1 and 2 both give one
        // generation and two blurs. Debug mode 1 changes nothing in the pass list, while 2 stops
        // after the generation so that the unblurred result can be looked at.
        const Case cases[] = {
            {0, 64, 0, {}},
            {1, 0, 0, {}},
            {1, 64, 0, {"ao.gen", "ao.blur", "ao.blur"}},
            {2, 64, 1, {"ao.gen", "ao.blur", "ao.blur"}},
            {1, 64, 2, {"ao.gen"}},
        };
        for (const Case& c : cases)
        {
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            graph.BeginFrame(0);
            // The input textures are made 64 wide even in the case with width 0, because only the
            // size given to the pass is meant to be zero. The width in the arguments is
            // overwritten on the next line.
            AoDeclare args = Args(graph, c.width == 0 ? 64 : c.width);
            args.width = c.width;
            args.mode = c.mode;
            args.debugMode = c.debug;
            RenderGraphResource result = pass.Declare(graph, args);
            std::vector<std::string> names = PassNames(graph);
            names.erase(names.begin(), names.begin() + 2);
            EXPECT_EQ(names, c.passes) << c.mode << " " << c.width << " " << c.debug;
            EXPECT_EQ(result.IsValid(), !c.passes.empty());
            if (result.IsValid())
            {
                // From debug mode 2 on the result is the raw texture of the generation; below that
                // it is the one the blurs end in.
                EXPECT_EQ(Record(graph, result)->name, core::StringView(c.debug >= 2 ? "ao.raw" : "ao.ao"));
            }
            RenderGraphResource color = SceneColor(graph, 64, 32);
            // The apply is given a width of zero here, so it has to return the colour unchanged in
            // each case, with a valid occlusion handle or an invalid one.
            EXPECT_TRUE(pass.DeclareApply(graph, color, result, 0, 32, 0.6f) == color);
            graph.EndFrame();
        }
    }

    TEST_F(AoTest, ConstantsClampCountsAndFollowTheProjection)
    {
        AoDeclare args;
        args.width = 64;
        args.height = 32;
        args.projection = core::Float4x4::Perspective(1.0f, 2.0f, 0.1f, 100.0f);
        args.frameIndex = 70;
        struct Case
        {
            u32 ssao, directions, steps;
            u32 wantSsao, wantDirections, wantSteps;
        };
        // The counts are held in ranges of 1 to 16 samples, 1 to 8 directions and 1 to 16 steps: 0
        // is raised to 1, and 20, 9 and 17 are cut to 16, 8 and 16. The last case lies inside the
        // ranges and comes through unchanged, which also shows that the three tiers are not mixed
        // up.
        for (const Case& c : {Case{0, 0, 0, 1, 1, 1}, Case{20, 9, 17, 16, 8, 16}, Case{12, 2, 6, 12, 2, 6}})
        {
            args.tiers[0] = c.ssao;
            args.tiers[1] = c.directions;
            args.tiers[2] = c.steps;
            EXPECT_EQ(post::MakeSsaoConstants(args).sampleCount, c.wantSsao);
            EXPECT_EQ(post::MakeGtaoConstants(args).directionCount, c.wantDirections);
            EXPECT_EQ(post::MakeGtaoConstants(args).stepCount, c.wantSteps);
        }
        post::GtaoConstants g = post::MakeGtaoConstants(args);
        // The frame index is cut to its low six bits, so it repeats every 64 frames: 70 becomes 6.
        EXPECT_EQ(g.frameIndex, 70u & 63u);
        EXPECT_EQ(g.orthographic, 0u);
        EXPECT_EQ(g.projScaleY, args.projection(1, 1));
        EXPECT_EQ(g.texelSize[0], 1.0f / 64.0f);
        post::SsaoConstants s = post::MakeSsaoConstants(args);
        // For a perspective matrix the offset is read from the third row. For an orthographic one,
        // below, it is the negated translation in the fourth row: 0.25 gives -0.25 and -0.5 gives
        // 0.5.
        EXPECT_EQ(s.projOffset[0], args.projection(2, 0));
        EXPECT_EQ(s.bias, 0.05f);
        core::Float4x4 ortho = core::Float4x4::Identity();
        ortho(3, 0) = 0.25f;
        ortho(3, 1) = -0.5f;
        args.projection = ortho;
        EXPECT_EQ(post::MakeGtaoConstants(args).orthographic, 1u);
        s = post::MakeSsaoConstants(args);
        EXPECT_EQ(s.orthographic, 1u);
        EXPECT_EQ(s.projOffset[0], -0.25f);
        EXPECT_EQ(s.projOffset[1], 0.5f);
    }

    // What the executed passes push: only mode 1 runs the GTAO program, every other mode the SSAO one;
    // the two blurs run across then down; the apply carries the strength.
    TEST_F(AoTest, ExecutedPassesPushTheirProgramsConstants)
    {
        post::AoPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        LogEncoder encoder(&recorder);
        struct Case
        {
            u32 mode;
            usize wantGenBytes;
        };
        u32 frame = 0;
        // Mode 3 is there to show that an unlisted mode falls to the SSAO program and not to
        // nothing. The size of the first push is checked against the struct expected for that mode
        // before the bytes are read as that struct.
        for (const Case& c : {Case{1, sizeof(post::GtaoConstants)}, Case{2, sizeof(post::SsaoConstants)}, Case{3, sizeof(post::SsaoConstants)}})
        {
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            graph.BeginFrame(0);
            AoDeclare args = Args(graph);
            args.mode = c.mode;
            args.radius = 1.25f;
            args.intensity = 2.5f;
            args.frameIndex = frame++;
            RenderGraphResource ao = pass.Declare(graph, args);
            ASSERT_TRUE(ao.IsValid());
            RenderGraphResource color = SceneColor(graph, 64, 32);
            pass.DeclareApply(graph, color, ao, 64, 32, 0.35f);
            // A last reader notes the views the AO passes were given while they are alive.
            rhi::TextureView* seen[4] = {};
            // The execute callback runs later, inside Execute, so it takes the graph's address and
            // the handles by value. The seen array is taken by reference, which works because
            // Execute is called in the same round of the loop.
            RenderGraph* graphPtr = &graph;
            graph.AddPass("probe", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                // Reading all four textures in the last pass keeps them in use until then, so
                // their views can still be asked for. The probe writes nothing, and without
                // SetNeverCull it could be dropped.
                for (RenderGraphResource read : {args.depth, args.normal, color, ao})
                    b.ReadTexture(read);
                b.SetNeverCull();
                b.SetExecute([&seen, graphPtr, args, color, ao](rhi::RenderPassEncoder&) {
                    const RenderGraphResource reads[4] = {args.depth, args.normal, color, ao};
                    for (u32 i = 0; i < 4; ++i)
                        seen[i] = graphPtr->ViewOf(reads[i]);
                });
            });
            recorder.pushConstants.clear();
            recorder.bindGroups.clear();
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            // The pass lives on through the three cases and may find its earlier bind groups
            // again, so a later case need not make four. Only the first, which is mode 1, is
            // certain to make them all.
            if (c.mode == 1)
            {
                // A fresh pass makes its four groups in pass order: (depth, normal), two blurs, (colour, AO).
                ASSERT_EQ(recorder.bindGroups.size(), 4u);
                const std::vector<rhi::TextureView*> gen = {recorder.bindGroups[0][0].textureView, recorder.bindGroups[0][1].textureView};
                const std::vector<rhi::TextureView*> apply = {recorder.bindGroups[3][0].textureView, recorder.bindGroups[3][1].textureView};
                EXPECT_EQ(gen, (std::vector<rhi::TextureView*>{seen[0], seen[1]}));
                EXPECT_EQ(apply, (std::vector<rhi::TextureView*>{seen[2], seen[3]}));
            }
            graph.EndFrame();
            // Four pushes in pass order: generation, blur across, blur down, apply. The probe
            // pushes nothing, and so do the scene passes.
            ASSERT_EQ(recorder.pushConstants.size(), 4u) << c.mode;
            const std::vector<u8>& gen = recorder.pushConstants[0];
            ASSERT_EQ(gen.size(), c.wantGenBytes) << c.mode;
            if (c.mode == 1)
            {
                post::GtaoConstants g = Bytes<post::GtaoConstants>(gen);
                EXPECT_EQ(g.radius, 1.25f);
                EXPECT_EQ(g.intensity, 2.5f);
            }
            else
            {
                post::SsaoConstants s = Bytes<post::SsaoConstants>(gen);
                EXPECT_EQ(s.radius, 1.25f) << c.mode;
                EXPECT_EQ(s.intensity, 2.5f) << c.mode;
            }
            post::AoBlurConstants across = Bytes<post::AoBlurConstants>(recorder.pushConstants[1]);
            post::AoBlurConstants down = Bytes<post::AoBlurConstants>(recorder.pushConstants[2]);
            // The first blur steps along x and the second along y. Comparing the four numbers
            // together also fails if the two passes have changed places.
            EXPECT_EQ((std::vector<f32>{across.direction[0], across.direction[1], down.direction[0], down.direction[1]}),
                      (std::vector<f32>{1.0f, 0.0f, 0.0f, 1.0f}));
            EXPECT_EQ(across.texelSize[1], 1.0f / 32.0f);
            EXPECT_EQ(down.depthSharpness, 120.0f);
            post::AoApplyConstants apply = Bytes<post::AoApplyConstants>(recorder.pushConstants[3]);
            EXPECT_EQ(apply.strength, 0.35f);
            EXPECT_EQ(apply.deviceFlag, 0.0f);
        }
    }

    TEST_F(AoTest, ReplacedBindGroupDiesAtTheFourthNewFrameIndex)
    {
        post::AoPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        // The same pooled depth with another normal texture: the generation's group is replaced.
        const rhi::TextureFormat normals[] = {rhi::TextureFormat::RG16Float, rhi::TextureFormat::RGBA16Float};
        // Both frames use the same sizes, so the depth comes from the pool again, while the second
        // frame's normal has another format. The bind group found by the depth no longer fits and
        // is retired. No destroy queue is set here; the pass keeps the retired groups in a list of
        // its own.
        for (u32 frame = 0; frame < 2; ++frame)
        {
            graph.BeginFrame(frame % 2);
            AoDeclare args = Args(graph, 64, 32, normals[frame]);
            args.frameIndex = frame;
            RenderGraphResource ao = pass.Declare(graph, args);
            RenderGraphResource color = SceneColor(graph, 64, 32);
            pass.DeclareApply(graph, color, ao, 64, 32, 0.6f);
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
        }
        usize retired = pass.RetiredCount();
        ASSERT_GT(retired, 0u);
        int destroyed = recorder.Count("Device::DestroyBindGroup");
        // The same index twice ticks once.
        pass.RetireBindGroups(1);
        std::vector<usize> left;
        // The last frame had index 1, so the call before the loop does not age anything. Indices
        // 2, 3 and 4 are new but keep the groups, and index 5, the fourth new one, destroys them.
        // Each index is given twice to show that several calls in one frame count once; otherwise
        // the groups would be gone at index 3.
        for (u32 frame = 2; frame <= 5; ++frame)
        {
            pass.RetireBindGroups(frame);
            pass.RetireBindGroups(frame);
            left.push_back(pass.RetiredCount());
        }
        EXPECT_EQ(left, (std::vector<usize>{retired, retired, retired, 0}));
        EXPECT_EQ(recorder.Count("Device::DestroyBindGroup"), destroyed + static_cast<int>(retired));
    }

    // A reload of any one of the four programs rebuilds the four pipelines; the old ones wait for
    // the frames in flight.
    TEST_F(AoTest, AReloadOfAnyOfItsProgramsRebuildsThePipelines)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::AoPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(0);
        AoDeclare args = Args(graph);
        ASSERT_TRUE(pass.Declare(graph, args).IsValid());
        ASSERT_EQ(queue.Size(), 0u);
        // All the declarations fall in one frame that is never executed. Each program is
        // invalidated alone, and each time all four pipelines are replaced, not just the one that
        // uses it. The flush empties the queue, so the next round counts from zero.
        for (const char* program : {"ao_gtao", "ao_ssao", "ao_blur", "ao_apply"})
        {
            shaders->Invalidate(program);
            EXPECT_TRUE(pass.Declare(graph, args).IsValid()) << program;
            EXPECT_EQ(queue.Size(), 4u) << program;
            queue.Flush();
        }
        graph.EndFrame();
    }

    TEST_F(AoTest, FailedReloadTurnsTheOcclusionOffSilently)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::AoPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        // The sink starts after Init, so it hears only what the failed reload and the repair have
        // to say, and here that is nothing.
        LevelSink sink;
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(0);
        AoDeclare args = Args(graph);
        ASSERT_TRUE(pass.Declare(graph, args).IsValid());
        // A broken program: the four pipelines are rebuilt, one fails, the pass declares nothing.
        shaders->RegisterSource("ao_blur", 1, "FAIL", "main", std::nullopt);
        shaders->Invalidate("ao_blur");
        // The count before and after must be equal: a pass that cannot draw may not leave a
        // generation without its blurs in the graph.
        u32 passes = graph.PassCount();
        EXPECT_FALSE(pass.Declare(graph, args).IsValid());
        EXPECT_EQ(graph.PassCount(), passes);
        // The pipelines it replaced wait for the frames in flight.
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        // The four old pipelines are retired even though one of the new ones could not be built.
        // The pass does not go on with the old set, which is why it stays off until the program is
        // repaired.
        EXPECT_EQ(queue.Size(), 4u);
        shaders->RegisterSource("ao_blur", 1, "// ps", "main", std::nullopt);
        shaders->Invalidate("ao_blur");
        EXPECT_TRUE(pass.Declare(graph, args).IsValid());
        graph.EndFrame();
        // Unlike SSR and SSGI, the occlusion says nothing either way.
        EXPECT_TRUE(sink.lines.empty());
        queue.Flush();
    }

    // --- screen-space reflections ---

    class SsrTest : public PostPassTest
    {
    protected:
        void SetUp() override
        {
            PostPassTest::SetUp();
            AddProgram("ssr");
            AddProgram("ssr_resolve");
            graph = std::make_unique<RenderGraph>(core::DefaultAllocator(), device, 2);
        }
        void TearDown() override
        {
            graph.reset();
            PostPassTest::TearDown();
        }
        struct Frame
        {
            bool declared = false;
            rhi::Texture* previous = nullptr;
            rhi::Texture* current = nullptr;
            SsrTraceConstants trace;
            SsrResolveConstants resolve;
            std::vector<std::string> passes;
        };
        // One frame; `execute` off declares it and records nothing, as a frame never submitted.
        Frame Run(SsrPass& pass, SsrDeclare args, u32 frameIndex, bool execute = true)
        {
            LogEncoder encoder(&recorder);
            graph->BeginFrame(frameIndex % 2);
            // The inputs are made again for every frame, since handles belong to the frame that
            // declared them. The arguments are taken by value, so the caller's copy keeps just its
            // settings and can be used for the next frame.
            args.color = SceneColor(*graph, 64, 32);
            args.depth = SceneColor(*graph, 64, 32, "forward.depth", 1, static_cast<u32>(rhi::TextureFormat::Depth32Float));
            args.normal = SceneColor(*graph, 64, 32, "forward.normal", 1, static_cast<u32>(rhi::TextureFormat::RG16Float));
            args.material = SceneColor(*graph, 64, 32, "forward.material", 1, static_cast<u32>(rhi::TextureFormat::RG8Unorm));
            args.velocity = SceneColor(*graph, 64, 32, "forward.velocity", 1, static_cast<u32>(rhi::TextureFormat::RG16Float));
            args.frameNumber = static_cast<i32>(frameIndex);
            Frame frame;
            RenderGraphResource result = pass.Declare(*graph, args);
            frame.declared = !(result == args.color);
            std::vector<std::string> names = PassNames(*graph);
            // Drops the five scene passes made above, so the list holds only what the reflections
            // declared and is empty when they declared nothing.
            frame.passes.assign(names.begin() + 5, names.end());
            if (frame.declared && execute)
            {
                frame.previous = graph->ResolveResource(graph->FindResource("ssr.histPrev"))->texture;
                frame.current = graph->ResolveResource(graph->FindResource("ssr.histCur"))->texture;
                recorder.pushConstants.clear();
                EXPECT_EQ(graph->Execute(&encoder), core::ErrorCode::Ok);
                // The trace pushes first and the resolve second. The count is tested once more
                // before the two are read, because the expectation does not stop the function.
                EXPECT_EQ(recorder.pushConstants.size(), 2u);
                if (recorder.pushConstants.size() == 2)
                {
                    frame.trace = Bytes<SsrTraceConstants>(recorder.pushConstants[0]);
                    frame.resolve = Bytes<SsrResolveConstants>(recorder.pushConstants[1]);
                }
            }
            graph->EndFrame();
            return frame;
        }
        SsrDeclare Args(u32 width = 64, u32 height = 32)
        {
            SsrDeclare args;
            args.width = width;
            args.height = height;
            args.viewportWidth = width;
            args.viewportHeight = height;
            args.projection = core::Float4x4::Perspective(1.0f, 2.0f, 0.1f, 100.0f);
            args.inverseProjection = core::Float4x4::Inverse(args.projection);
            return args;
        }
        std::unique_ptr<RenderGraph> graph;
    };

    // A history whose trace and resolve the last frame did not record is not blended with.
    TEST_F(SsrTest, AHistoryTheLastFrameDidNotRecordIsNotBlended)
    {
        SsrPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        SsrDeclare args = Args();
        // Frame 0 fills the history and frame 1 uses it. Frame 2 only declares, so neither the
        // trace nor the resolve wrote what frame 3 would read, and frame 3 starts without history.
        // It runs itself, so frame 4 has one again.
        Run(pass, args, 0);
        EXPECT_EQ(Run(pass, args, 1).resolve.historyValid, 1.0f);
        Run(pass, args, 2, false);
        EXPECT_EQ(Run(pass, args, 3).resolve.historyValid, 0.0f);
        EXPECT_EQ(Run(pass, args, 4).resolve.historyValid, 1.0f);
    }

    TEST_F(SsrTest, HistoriesAlternateAndConstantsAreClamped)
    {
        SsrPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        SsrDeclare args = Args();
        // These settings lie below what the shader may be given. The step limit of 0 is raised to
        // 1, the stride of 0 to 0.0001, and the roughness cut of -2 to 0, so the march takes at
        // least one step and moves on.
        args.settings.stepLimit = 0;
        args.settings.values[1] = 0.0f;
        args.settings.values[3] = -2.0f;
        args.settings.intensity = 0.7f;
        Frame first = Run(pass, args, 0);
        ASSERT_TRUE(first.declared);
        EXPECT_EQ(first.passes, (std::vector<std::string>{"ssr.trace", "ssr.resolve"}));
        EXPECT_EQ(first.trace.stepCount, 1);
        EXPECT_EQ(first.trace.stride, 0.0001f);
        EXPECT_EQ(first.trace.roughnessCut, 0.0f);
        EXPECT_EQ(first.trace.intensity, 0.7f);
        EXPECT_EQ(first.trace.deviceSign, -1.0f);
        EXPECT_EQ(first.trace.projectionScale[1], args.projection(1, 1));
        EXPECT_EQ(first.resolve.historyValid, 0.0f);
        EXPECT_EQ(first.resolve.texelSize[0], 1.0f / 64.0f);
        // The weight, the blur radius and the temporal switch were not set by the test, so these
        // are defaults. The texel size comes from the 64x32 in the arguments.
        EXPECT_EQ(first.resolve.historyWeight, 0.88f);
        EXPECT_EQ(first.resolve.temporal, 1u);
        EXPECT_EQ(first.resolve.blurRadius, 6.0f);
        Frame second = Run(pass, args, 1);
        EXPECT_NE(first.previous, first.current) << "a frame reads one history and writes the other";
        // Last frame's current history is this frame's previous one.
        EXPECT_EQ(second.previous, first.current);
        EXPECT_EQ(second.current, first.previous);
        EXPECT_EQ(second.resolve.historyValid, 1.0f);
        pass.InvalidateHistory(0);
        EXPECT_EQ(Run(pass, args, 2).resolve.historyValid, 0.0f);
        // Zero size and slot 8 return the input and declare nothing.
        Frame empty = Run(pass, Args(0, 32), 3);
        EXPECT_FALSE(empty.declared);
        EXPECT_TRUE(empty.passes.empty());
        args.historySlot = 8;
        EXPECT_FALSE(Run(pass, args, 4).declared);
    }

    // The constants carry the view's rectangle as fractions of the target, the target's texel
    // size and the projection's offset (its third row for a perspective, minus its translation
    // for an orthographic one); the resolve group binds reflection, previous history, velocity
    // and scene colour in that order.
    TEST_F(SsrTest, ConstantsFollowTheViewRectangleProjectionAndSettings)
    {
        SsrPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        core::Float4x4 orthographic = core::Float4x4::Identity();
        orthographic(3, 0) = 0.5f;
        orthographic(3, 1) = -0.25f;
        core::Float4x4 perspective = core::Float4x4::Perspective(1.0f, 2.0f, 0.1f, 100.0f);
        // The third row is given an offset of its own, one that differs in size and sign between x
        // and y, so a swapped or negated component is noticed.
        perspective(2, 0) = 0.125f;
        perspective(2, 1) = -0.0625f;
        const struct
        {
            const char* name;
            u32 width, height;
            i32 x, y;
            u32 w, h;
            core::Float4x4 projection;
            u8 temporal;
            f32 rect[4];
            // The rectangle is the view's origin and size divided by the target's: 16/64, 8/32,
            // 32/64 and 16/32 give 0.25, 0.25, 0.5, 0.5. The row with the taller target gets the
            // same fractions from other numbers, which fails if width and height change places.
            // The orthographic translation of 0.5 and -0.25 comes out negated.
            f32 offset[2];
        } rows[] = {
            {"perspective corner", 64, 32, 16, 8, 32, 16, perspective, 1, {0.25f, 0.25f, 0.5f, 0.5f}, {0.125f, -0.0625f}},
            {"orthographic whole", 48, 32, 0, 0, 48, 32, orthographic, 0, {0.0f, 0.0f, 1.0f, 1.0f}, {-0.5f, 0.25f}},
            {"taller target", 32, 64, 8, 16, 16, 32, perspective, 1, {0.25f, 0.25f, 0.5f, 0.5f}, {0.125f, -0.0625f}},
            {"only the height changes", 32, 16, 0, 0, 32, 16, perspective, 1, {0.0f, 0.0f, 1.0f, 1.0f}, {0.125f, -0.0625f}},
        };
        u32 frameIndex = 0;
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.name);
            SsrDeclare args = Args(row.width, row.height);
            args.x = row.x;
            args.y = row.y;
            args.viewportWidth = row.w;
            args.viewportHeight = row.h;
            args.projection = row.projection;
            args.inverseProjection = core::Float4x4::Inverse(row.projection);
            args.settings.temporal = row.temporal;
            // The helper's input textures stay at 64x32 for all rows, while the sizes in the
            // arguments change. The constants are thus shown to follow the arguments and not the
            // textures.
            Frame frame = Run(pass, args, frameIndex++);
            ASSERT_TRUE(frame.declared);
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ(frame.trace.viewRect[i], row.rect[i]) << i;
                EXPECT_EQ(frame.resolve.viewRect[i], row.rect[i]) << i;
            }
            EXPECT_EQ(frame.trace.projectionOffset[0], row.offset[0]);
            EXPECT_EQ(frame.trace.projectionOffset[1], row.offset[1]);
            EXPECT_EQ(frame.resolve.texelSize[0], 1.0f / static_cast<f32>(row.width));
            EXPECT_EQ(frame.resolve.texelSize[1], 1.0f / static_cast<f32>(row.height));
            EXPECT_EQ(frame.resolve.temporal, row.temporal != 0 ? 1u : 0u);
            // Every row differs in size from the one before it. The last two rows are both 32 wide
            // and differ only in height, so a history compared by width alone would wrongly be
            // kept.
            EXPECT_EQ(frame.resolve.historyValid, 0.0f) << "each row is a new size: a new history";
            // The resolve runs after the trace, so its bind group is the last one made. Inputs are
            // told apart by format: RG16Float for the velocity in third place and RGBA16Float for
            // the scene colour in fourth.
            const std::vector<rhi::BindGroupEntry>& resolve = recorder.bindGroups.back();
            ASSERT_EQ(resolve.size(), 6u);
            EXPECT_EQ(resolve[2].textureView->texture->desc.format, rhi::TextureFormat::RG16Float) << "velocity third";
            EXPECT_EQ(resolve[3].textureView->texture->desc.format, rhi::TextureFormat::RGBA16Float) << "scene colour last";
        }
    }

    TEST_F(SsrTest, BrokenReloadWarnsOnceAndARepairedOneTurnsThePassBackOn)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        SsrPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        LevelSink sink;
        const std::string warning = "Render: SSR pipelines failed to rebuild after shader reload - the pass is OFF (shader/binary mismatch? "
                                    "restart with a rebuilt editor)";
        ASSERT_TRUE(Run(pass, Args(), 0).declared);
        shaders->RegisterSource("ssr", 1, "FAIL", "main", std::nullopt);
        shaders->Invalidate("ssr");
        // Two frames in a row fail, but only one line is logged. The warning belongs to the failed
        // rebuild and is not repeated for every frame in which the pass stays off.
        EXPECT_FALSE(Run(pass, Args(), 1).declared);
        EXPECT_FALSE(Run(pass, Args(), 2).declared);
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0].first, core::LogLevel::Warning);
        EXPECT_EQ(sink.lines[0].second, warning);
        // The pipelines it replaced wait for the frames in flight.
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        shaders->RegisterSource("ssr", 1, "// ps", "main", std::nullopt);
        shaders->Invalidate("ssr");
        // The repaired source turns the pass on again without a restart. Nothing is logged for it,
        // so the line count stays at one.
        EXPECT_TRUE(Run(pass, Args(), 3).declared);
        EXPECT_EQ(sink.lines.size(), 1u);
        queue.Flush();
    }

    // A reload of either program rebuilds the pipelines; the old ones wait for the frames in flight.
    TEST_F(SsrTest, AReloadOfEitherProgramRebuildsThePipelines)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        SsrPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        u32 frame = 0;
        ASSERT_TRUE(Run(pass, Args(), frame++).declared);
        // Whatever the first frame has queued is flushed, so the numbers noted below come from the
        // reloads alone. Both programs must retire equally many objects, which shows that either
        // one replaces the whole set.
        queue.Flush();
        std::vector<usize> retired;
        for (const char* program : {"ssr", "ssr_resolve"})
        {
            shaders->Invalidate(program);
            EXPECT_TRUE(Run(pass, Args(), frame++).declared) << program;
            retired.push_back(queue.Size());
            queue.Flush();
        }
        EXPECT_GT(retired[0], 0u);
        // The exact number is left open, since a reload may retire more than pipelines. What
        // counts is that both programs lead to the same amount and that it is not zero.
        EXPECT_EQ(retired[1], retired[0]);
    }

    TEST_F(SsrTest, RetiredBindGroupsAgeOncePerFrameIndex)
    {
        SsrPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        ASSERT_TRUE(Run(pass, Args(), 0).declared);
        // Another size: new transient textures behind the same pooled views or new ones; at least
        // the history resolve group is replaced.
        ASSERT_TRUE(Run(pass, Args(32, 32), 1).declared);
        ASSERT_TRUE(Run(pass, Args(64, 32), 2).declared);
        usize retired = pass.RetiredBindGroupCount();
        ASSERT_GT(retired, 0u);
        // Index 2 was the last frame's own, so this call does not age the groups. The loop then
        // gives five new indices, 3 to 7, after which none may be left. No destroy queue is set,
        // so the pass's own list does the waiting.
        pass.RetireBindGroups(2);
        EXPECT_EQ(pass.RetiredBindGroupCount(), retired);
        for (u32 frame = 3; frame < 8; ++frame)
            pass.RetireBindGroups(frame);
        EXPECT_EQ(pass.RetiredBindGroupCount(), 0u);
    }

    // --- screen-space global illumination ---

    class SsgiTest : public PostPassTest
    {
    protected:
        void SetUp() override
        {
            PostPassTest::SetUp();
            for (const char* name : {"ssgi", "ssgi_down", "ssgi_blur", "ssgi_resolve"})
                AddProgram(name);
            graph = std::make_unique<RenderGraph>(core::DefaultAllocator(), device, 2);
        }
        void TearDown() override
        {
            graph.reset();
            PostPassTest::TearDown();
        }
        SsgiDeclare Args(u32 width = 64, u32 height = 32)
        {
            SsgiDeclare args;
            args.width = args.viewportWidth = width;
            args.height = args.viewportHeight = height;
            args.projection = core::Float4x4::Perspective(1.0f, 2.0f, 0.1f, 100.0f);
            args.inverseProjection = core::Float4x4::Inverse(args.projection);
            return args;
        }
        struct Frame
        {
            bool declared = false;
            std::vector<std::string> passes;
            // The sizes of all textures named "ssgi.scene.quarter" in the frame. A list and not a
            // single size, so that a missing or a second one shows up in the comparison.
            std::vector<std::pair<u32, u32>> quarter;
            std::vector<std::vector<u8>> pushes;
            rhi::Texture* previous = nullptr;
            rhi::Texture* current = nullptr;
            // The states the two histories had when they came into the graph, noted before it ran.
            u32 previousState = 0, currentState = 0;
            // Every bind group the frame made, and the view of each named texture while it was alive.
            std::vector<std::vector<rhi::BindGroupEntry>> groups;
            std::map<std::string, rhi::TextureView*> views;
            // Gives the textures of one bind group in binding order and leaves out buffers and
            // samplers. A group number that does not exist throws from at(), so the test fails
            // instead of reading past the end.
            std::vector<rhi::TextureView*> Textures(usize group) const
            {
                std::vector<rhi::TextureView*> out;
                for (const rhi::BindGroupEntry& entry : groups.at(group))
                    if (entry.textureView != nullptr)
                        out.push_back(entry.textureView);
                return out;
            }
            // The expected counterpart of Textures. A name that was not in the graph throws from
            // at(), so a wrongly spelt or undeclared texture cannot pass as a null view.
            std::vector<rhi::TextureView*> Views(std::initializer_list<const char*> names) const
            {
                std::vector<rhi::TextureView*> out;
                for (const char* name : names)
                    out.push_back(views.at(name));
                return out;
            }
        };
        // A last pass that reads the named textures, so that their views can be noted while alive.
        void Probe(std::map<std::string, rhi::TextureView*>& views)
        {
            static const char* const kNames[] = {"forward.hdr", "forward.depth", "forward.normal", "forward.velocity", "forward.albedo",
                                                 "ssgi.scene.quarter", "ssgi.raw", "ssgi.filtered", "ssgi.histPrev", "ssgi.histCur",
                                                 "ssgi.accum", "ssgi.denoise1", "ssgi.denoise2"};
            std::vector<std::pair<std::string, RenderGraphResource>> reads;
            // Not every frame has all of these: the accumulation and denoise textures exist only
            // when denoising runs. Names that are not found are skipped, and so get no entry in
            // the map.
            for (const char* name : kNames)
                if (RenderGraphResource found = graph->FindResource(name); found.IsValid())
                    reads.emplace_back(name, found);
            RenderGraph* graphPtr = graph.get();
            graph->AddPass("probe", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                for (const auto& read : reads)
                    b.ReadTexture(read.second);
                b.SetNeverCull();
                // The callback runs inside Execute, after this function has returned, so the list
                // of reads and the graph's address are copied into it. The map is only referred to
                // and must live until then; Run passes a member of the frame it is filling.
                b.SetExecute([&views, graphPtr, reads](rhi::RenderPassEncoder&) {
                    for (const auto& read : reads)
                        views[read.first] = graphPtr->ViewOf(read.second);
                });
            });
        }
        // One frame; `execute` off declares it and records nothing, as a frame never submitted.
        Frame Run(post::SsgiPass& pass, SsgiDeclare args, u32 frame, bool execute = true)
        {
            LogEncoder encoder(&recorder);
            graph->BeginFrame(frame % 2);
            // A zero size is meant for the pass alone, so the input textures are made 8 wide or
            // high in its place. The arguments keep the zero.
            u32 w = args.width == 0 ? 8 : args.width, h = args.height == 0 ? 8 : args.height;
            args.color = SceneColor(*graph, w, h);
            args.depth = SceneColor(*graph, w, h, "forward.depth", 1, static_cast<u32>(rhi::TextureFormat::Depth32Float));
            args.normal = SceneColor(*graph, w, h, "forward.normal", 1, static_cast<u32>(rhi::TextureFormat::RG16Float));
            args.velocity = SceneColor(*graph, w, h, "forward.velocity", 1, static_cast<u32>(rhi::TextureFormat::RG16Float));
            args.albedo = SceneColor(*graph, w, h, "forward.albedo", 1, static_cast<u32>(rhi::TextureFormat::RGBA8Unorm));
            args.frameCounter = frame;
            Frame out;
            RenderGraphResource result = pass.Declare(*graph, args);
            out.declared = !(result == args.color);
            std::vector<std::string> names = PassNames(*graph);
            out.passes.assign(names.begin() + 5, names.end());
            for (const RenderGraphResourceRecord* r : graph->Resources())
                if (r != nullptr && r->name == core::StringView("ssgi.scene.quarter"))
                    out.quarter.emplace_back(r->desc.width, r->desc.height);
            if (out.declared && execute)
            {
                const RenderGraphResourceRecord* previous = graph->ResolveResource(graph->FindResource("ssgi.histPrev"));
                const RenderGraphResourceRecord* current = graph->ResolveResource(graph->FindResource("ssgi.histCur"));
                out.previous = previous->texture;
                out.current = current->texture;
                out.previousState = previous->state;
                out.currentState = current->state;
                // The probe is added after the pass names were taken, so it does not show up in
                // the expected lists. It has to come after Declare to find the pass's own
                // textures.
                Probe(out.views);
                recorder.pushConstants.clear();
                recorder.bindGroups.clear();
                EXPECT_EQ(graph->Execute(&encoder), core::ErrorCode::Ok);
                // The pushes and groups are copied into the frame because the recorder is emptied
                // on the next run, while tests compare frames with each other.
                out.pushes = recorder.pushConstants;
                out.groups = recorder.bindGroups;
            }
            graph->EndFrame();
            return out;
        }
        std::unique_ptr<RenderGraph> graph;
    };

    TEST_F(SsgiTest, TraceStageSizesAndClampedConstants)
    {
        post::SsgiPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        EXPECT_NE(pass.DummySh(), nullptr);
        // The trace works on a quarter of each side, rounded down but at least 1: 3 gives 0, which
        // is raised to 1, while 32 gives 8 and 8 gives 2.
        EXPECT_EQ(Run(pass, Args(3, 32), 0).quarter, (std::vector<std::pair<u32, u32>>{{1, 8}}));
        EXPECT_EQ(Run(pass, Args(8, 32), 1).quarter, (std::vector<std::pair<u32, u32>>{{2, 8}}));
        SsgiDeclare slot8 = Args();
        slot8.historySlot = 8;
        Frame none = Run(pass, slot8, 2);
        EXPECT_FALSE(none.declared);
        EXPECT_TRUE(none.passes.empty());
        EXPECT_FALSE(Run(pass, Args(0, 32), 3).declared);

        struct Case
        {
            i32 rays, wantRays;
        };
        // The ray count is held between 1 and 4, so 0 becomes 1 and 7 becomes 4. The values
        // between are passed on.
        for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{7, 4}})
        {
            SsgiDeclare args = Args();
            args.parameters.tier = c.rays;
            EXPECT_EQ(post::MakeSsgiTraceConstants(args).rayCount, c.wantRays) << c.rays;
        }
        SsgiDeclare args = Args();
        args.parameters.steps = 0;
        // Each parameter gets its own lower limit: 0.05 is raised to 0.1, and the zeros become
        // 0.01, 0.001 and, for the blur, 0.001. The limits differ, so a parameter that landed in
        // the wrong field is noticed.
        args.parameters.values[1] = 0.05f;
        args.parameters.values[2] = 0.0f;
        args.parameters.values[3] = 0.0f;
        args.parameters.more[2] = 0.0f;
        post::SsgiTraceConstants trace = post::MakeSsgiTraceConstants(args);
        EXPECT_EQ(trace.stepCount, 1);
        EXPECT_EQ(trace.traceParamA, 0.1f);
        EXPECT_EQ(trace.traceParamB, 0.01f);
        EXPECT_EQ(trace.traceParamC, 0.001f);
        EXPECT_EQ(trace.yFlip, -1.0f);
        EXPECT_EQ(post::MakeSsgiBlurConstants(args, 2.0f).blurParam, 0.001f);
        // A negative intensity is cut to 0, which turns the light off and does not take it away
        // from the scene.
        args.parameters.values[0] = -1.0f;
        EXPECT_EQ(post::MakeSsgiResolveConstants(args, false, false).intensity, 0.0f);
    }

    // Each pass binds its inputs in its layout's order, with the nearest or the linear sampler its
    // program samples with.
    TEST_F(SsgiTest, PassesBindTheirInputsInLayoutOrder)
    {
        post::SsgiPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        SsgiDeclare args = Args();
        // Two denoise iterations give a chain in which each kind of pass appears, and a final
        // texture, "ssgi.denoise2", that differs from the one the first blur reads.
        args.parameters.last = 2;
        Frame f = Run(pass, args, 0);
        ASSERT_TRUE(f.declared);
        // down, trace, blur, resolve, two denoise blurs, composite.
        ASSERT_EQ(f.groups.size(), 7u);
        EXPECT_EQ(f.Textures(0), f.Views({"forward.hdr"}));
        EXPECT_EQ(f.Textures(1), f.Views({"ssgi.scene.quarter", "forward.depth", "forward.normal"}));
        EXPECT_EQ(f.Textures(2), f.Views({"ssgi.raw", "forward.depth"}));
        // The resolve and the composite use the same layout with different inputs. The resolve
        // takes the filtered trace and the previous history; the composite takes the last denoised
        // image and the history written in this very frame.
        EXPECT_EQ(f.Textures(3), f.Views({"ssgi.filtered", "ssgi.histPrev", "forward.velocity", "forward.hdr", "forward.albedo",
                                          "forward.normal"}));
        EXPECT_EQ(f.Textures(4), f.Views({"ssgi.accum", "forward.depth"}));
        EXPECT_EQ(f.Textures(5), f.Views({"ssgi.denoise1", "forward.depth"}));
        EXPECT_EQ(f.Textures(6), f.Views({"ssgi.denoise2", "ssgi.histCur", "forward.velocity", "forward.hdr", "forward.albedo",
                                          "forward.normal"}));
        // The resolve's group has six textures, then the environment buffer at 6 and the samplers
        // at 7 and 8. No environment was given, and as the layout still needs a buffer there, the
        // pass binds its own.
        EXPECT_EQ(f.groups[3][6].buffer, pass.DummySh());
        // Samplers: the trace has nearest then linear; the down copy filters, the blurs do not.
        rhi::Sampler* nearest = f.groups[1][3].sampler;
        rhi::Sampler* linear = f.groups[1][4].sampler;
        // If both samplers were the same object, the comparison below would hold whatever the
        // passes had bound, so the test stops here in that case.
        ASSERT_NE(nearest, linear);
        EXPECT_EQ((std::vector<rhi::Sampler*>{f.groups[0][1].sampler, f.groups[2][2].sampler, f.groups[3][7].sampler, f.groups[3][8].sampler}),
                  (std::vector<rhi::Sampler*>{linear, nearest, nearest, linear}));
    }

    // The viewport rectangle is the view's rectangle over the render size; an orthographic projection
    // sends its negated translation as the trace's offset.
    TEST_F(SsgiTest, ConstantsCarryTheViewportTheProjectionAndTheFrame)
    {
        SsgiDeclare args = Args(64, 32);
        args.x = 8;
        args.y = 4;
        args.viewportWidth = 32;
        args.viewportHeight = 16;
        args.frameCounter = 77;
        // Origin and size over the render size: 8/64, 4/32, 32/64 and 16/32. All three kinds of
        // constants must carry the same rectangle, or the stages would sample different parts of
        // the targets.
        const std::vector<f32> rect = {0.125f, 0.125f, 0.5f, 0.5f};
        post::SsgiTraceConstants trace = post::MakeSsgiTraceConstants(args);
        post::SsgiBlurConstants blur = post::MakeSsgiBlurConstants(args, 4.0f);
        post::SsgiResolveConstants resolve = post::MakeSsgiResolveConstants(args, true, false);
        // The parameter is a reference to an array of exactly four floats, so the length is
        // checked when compiling and the array does not decay to a pointer.
        auto asVector = [](const f32 (&v)[4]) { return std::vector<f32>(v, v + 4); };
        EXPECT_EQ(asVector(trace.viewportRect), rect);
        EXPECT_EQ(asVector(blur.viewportRect), rect);
        EXPECT_EQ(asVector(resolve.viewportRect), rect);
        EXPECT_EQ(trace.frameNumber, 77u);
        EXPECT_EQ(trace.projOffset[0], args.projection(2, 0));
        EXPECT_EQ(trace.projScaleX, args.projection(0, 0));
        core::Float4x4 ortho = core::Float4x4::Identity();
        ortho(3, 0) = 0.25f;
        ortho(3, 1) = -0.5f;
        args.projection = ortho;
        trace = post::MakeSsgiTraceConstants(args);
        EXPECT_EQ(trace.projOffset[0], -0.25f);
        EXPECT_EQ(trace.projOffset[1], 0.5f);
    }

    TEST_F(SsgiTest, DenoiseIterationsHistoryAndEnvironment)
    {
        post::SsgiPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        SsgiDeclare args = Args();
        // Six iterations are asked for and four are made, as the pass list below shows, so four is
        // the upper limit.
        args.parameters.last = 6;
        Frame first = Run(pass, args, 0);
        ASSERT_TRUE(first.declared);
        EXPECT_EQ(first.passes, (std::vector<std::string>{"ssgi.down", "ssgi.trace", "ssgi.blur", "ssgi.resolve", "ssgi.denoise1",
                                                          "ssgi.denoise2", "ssgi.denoise3", "ssgi.denoise4", "ssgi.composite"}));
        // Push order: down, trace, blur, resolve, four denoise blurs, composite.
        ASSERT_EQ(first.pushes.size(), 9u);
        std::vector<f32> steps;
        // The denoise blurs are pushes 4 to 7. The step width doubles from 1 to 8, so a few passes
        // with the same small kernel reach far.
        for (u32 i = 4; i < 8; ++i)
            steps.push_back(Bytes<post::SsgiBlurConstants>(first.pushes[i]).stepWidth);
        EXPECT_EQ(steps, (std::vector<f32>{1.0f, 2.0f, 4.0f, 8.0f}));
        post::SsgiResolveConstants resolve = Bytes<post::SsgiResolveConstants>(first.pushes[3]);
        EXPECT_EQ(resolve.historyValid, 0.0f);
        EXPECT_EQ(resolve.denoiseActive, 1u);
        EXPECT_EQ(resolve.environmentScale, 0.0f);
        // The composite uses the resolve's struct again, with the temporal part and the denoise
        // flag off. The history was already blended in the resolve and must not be blended in a
        // second time.
        post::SsgiResolveConstants composite = Bytes<post::SsgiResolveConstants>(first.pushes[8]);
        EXPECT_EQ(composite.temporal, 0u);
        EXPECT_EQ(composite.denoiseActive, 0u);
        // Without an environment the fallback buffer is bound.
        bool dummy = false;
        for (const std::vector<rhi::BindGroupEntry>& group : recorder.bindGroups)
            for (const rhi::BindGroupEntry& entry : group)
                dummy = dummy || entry.buffer == pass.DummySh();
        EXPECT_TRUE(dummy);

        Frame second = Run(pass, args, 1);
        EXPECT_EQ(second.previous, first.current);
        EXPECT_EQ(Bytes<post::SsgiResolveConstants>(second.pushes[3]).historyValid, 1.0f);
        // Slot 9 does not exist and the call has to be ignored; it must not wrap round and reset
        // another slot. Slot 0 keeps its history, as the next frame shows.
        pass.InvalidateHistory(9);
        EXPECT_EQ(Bytes<post::SsgiResolveConstants>(Run(pass, args, 2).pushes[3]).historyValid, 1.0f);

        // No denoising: the resolve writes the scene itself.
        struct Case
        {
            i32 iterations, skip;
            u8 temporal;
        };
        // Three ways to end without denoising: no iterations, the skip switch, and the temporal
        // part turned off even though four iterations are asked for. In each the chain stops at
        // the resolve and the texture for the accumulated light is not declared.
        for (const Case& c : {Case{0, 0, 1}, Case{4, 1, 1}, Case{4, 0, 0}})
        {
            args.parameters.last = c.iterations;
            args.parameters.zero = c.skip;
            args.parameters.flag = c.temporal;
            Frame plain = Run(pass, args, 3);
            EXPECT_EQ(plain.passes, (std::vector<std::string>{"ssgi.down", "ssgi.trace", "ssgi.blur", "ssgi.resolve"}));
            EXPECT_FALSE(graph->FindResource("ssgi.accum").IsValid());
        }
    }

    // The two history textures swap roles each frame, each import starting in the state the last
    // frame left it in; a resize makes new ones without history and the old ones wait for the frames
    // in flight instead of the device.
    TEST_F(SsgiTest, HistoriesSwapStatesAndAResizeRetiresThroughTheQueue)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::SsgiPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        constexpr u32 kRead = rhi::ResourceState::ShaderRead, kTarget = rhi::ResourceState::RenderTarget;
        struct Step
        {
            u32 height;
            u32 wantPreviousState, wantCurrentState;
            f32 wantValid;
            bool newTextures;
        };
        // The first frame finds both textures new, in state 0 and without history. From then on
        // the previous one was written last frame and comes in as a render target, and the current
        // one was read and comes in as a shader resource. The change to 48 in height starts this
        // over, and the frame after it is back in the normal rhythm.
        const Step steps[] = {{32, 0, 0, 0.0f, true}, {32, kTarget, kRead, 1.0f, false}, {32, kTarget, kRead, 1.0f, false},
                              {48, 0, 0, 0.0f, true}, {48, kTarget, kRead, 1.0f, false}};
        Frame last;
        u32 frame = 0;
        for (const Step& step : steps)
        {
            Frame f = Run(pass, Args(64, step.height), frame);
            ASSERT_TRUE(f.declared);
            EXPECT_EQ((std::vector<u32>{f.previousState, f.currentState}), (std::vector<u32>{step.wantPreviousState, step.wantCurrentState}))
                << frame;
            EXPECT_EQ(Bytes<post::SsgiResolveConstants>(f.pushes[3]).historyValid, step.wantValid) << frame;
            // Without a resize the two textures must be last frame's with their roles exchanged.
            // After a resize they must not be any that could still be in use; the very first frame
            // has nothing to be compared with.
            if (!step.newTextures)
            {
                EXPECT_EQ((std::vector<rhi::Texture*>{f.previous, f.current}), (std::vector<rhi::Texture*>{last.current, last.previous}))
                    << frame;
            }
            else if (frame != 0)
            {
                EXPECT_TRUE(f.previous != last.current && f.previous != last.previous && f.current != last.current) << frame;
            }
            last = f;
            ++frame;
        }
        // A resize may neither stall the device nor destroy a texture a frame in flight could
        // still be reading. The four queued entries all come from the single resize in the table.
        EXPECT_EQ(recorder.Count("Device::WaitIdle"), 0);
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), 0);
        EXPECT_EQ(queue.Size(), 4u);
        queue.Flush();
    }

    // The resolve's constants: its parameters, the camera's rotation rows and the environment's
    // light, which goes out as 0 without a harmonics buffer.
    TEST_F(SsgiTest, ResolveConstantsCarryParametersCameraAndEnvironment)
    {
        SsgiDeclare args = Args();
        args.parameters.more[0] = 0.9f;
        args.parameters.more[1] = 0.3f;
        args.parameters.more[3] = 20.0f;
        core::Float4x4 toWorld = core::Float4x4::Identity();
        f32 value = 1.0f;
        // Numbers the matrix 1 to 16 row by row, so every element is different and a transposed or
        // shifted copy shows at once. The expected constants are the first three values of the
        // first three rows, each padded with a 0; the fourth row is left out.
        for (u32 row = 0; row < 4; ++row)
            for (u32 col = 0; col < 4; ++col)
                toWorld(row, col) = value++;
        args.environment.inverseView = toWorld;
        args.environment.ambientColor = core::Float3(0.1f, 0.2f, 0.3f);
        args.environment.diffuseIntensity = 0.75f;
        post::SsgiResolveConstants c = post::MakeSsgiResolveConstants(args, true, true);
        EXPECT_EQ((std::vector<f32>{c.resolveParamA, c.resolveParamB, c.resolveParamC}), (std::vector<f32>{0.9f, 0.3f, 20.0f}));
        EXPECT_EQ(std::vector<f32>(c.cameraToWorld, c.cameraToWorld + 12),
                  (std::vector<f32>{1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0}));
        EXPECT_EQ((std::vector<f32>{c.environmentColor[0], c.environmentColor[1], c.environmentColor[2]}),
                  (std::vector<f32>{0.1f, 0.2f, 0.3f}));
        // The intensity is set to 0.75, yet 0 goes out because there is no buffer with the light
        // to scale. Once a buffer is given, the same intensity is passed on.
        EXPECT_EQ(c.environmentScale, 0.0f);
        // Only whether there is a buffer counts here; nothing reads it.
        rhi::Buffer* sh = reinterpret_cast<rhi::Buffer*>(&value);
        args.environment.shBuffer = sh;
        EXPECT_EQ(post::MakeSsgiResolveConstants(args, true, true).environmentScale, 0.75f);
    }

    // A history whose chain the last frame did not record is not accumulated onto.
    TEST_F(SsgiTest, AHistoryTheLastFrameDidNotRecordIsNotAccumulatedOnto)
    {
        post::SsgiPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        SsgiDeclare args = Args();
        // Runs a whole frame and reads the flag from push 3, the resolve, after down, trace and
        // blur. Every call therefore moves the history on by one frame, and the order of the calls
        // is part of the test.
        auto valid = [&](u32 frame) { return Bytes<post::SsgiResolveConstants>(Run(pass, args, frame).pushes[3]).historyValid; };
        Run(pass, args, 0);
        EXPECT_EQ(valid(1), 1.0f);
        // This frame is declared and not run, and its pushes stay empty, so the flag is not asked
        // for here. The frame after it finds nothing to build on, and the one after that does.
        Run(pass, args, 2, false);
        EXPECT_EQ(valid(3), 0.0f);
        EXPECT_EQ(valid(4), 1.0f);
    }

    // A reload of any one of the four programs rebuilds the pipelines; the old ones wait for the
    // frames in flight.
    TEST_F(SsgiTest, AReloadOfAnyOfItsProgramsRebuildsThePipelines)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::SsgiPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        u32 frame = 0;
        ASSERT_TRUE(Run(pass, Args(), frame++).declared);
        // Empties the queue after the first good frame, so the numbers collected below belong to
        // the reloads only. The flush in the loop does the same between two programs.
        queue.Flush();
        std::vector<usize> retired;
        for (const char* program : {"ssgi", "ssgi_down", "ssgi_blur", "ssgi_resolve"})
        {
            shaders->Invalidate(program);
            EXPECT_TRUE(Run(pass, Args(), frame++).declared) << program;
            retired.push_back(queue.Size());
            queue.Flush();
        }
        EXPECT_GT(retired[0], 0u);
        // All four programs must retire the same number of objects, whatever the number is. A
        // program that replaced only its own pipeline would give a different count.
        EXPECT_EQ(retired, std::vector<usize>(4, retired[0]));
    }

    TEST_F(SsgiTest, BrokenReloadWarnsOnce)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        post::SsgiPass pass(device, shaders.get());
        ASSERT_EQ(pass.Init(), core::ErrorCode::Ok);
        pass.SetDestroyQueue(&queue);
        LevelSink sink;
        // The program is broken after Init and before the first frame, so the pass has working
        // pipelines that it has not yet used. The first Declare finds the reload, fails to build
        // and returns the input.
        shaders->RegisterSource("ssgi_blur", 1, "FAIL", "main", std::nullopt);
        shaders->Invalidate("ssgi_blur");
        EXPECT_FALSE(Run(pass, Args(), 0).declared);
        EXPECT_FALSE(Run(pass, Args(), 1).declared);
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0].first, core::LogLevel::Warning);
        EXPECT_EQ(sink.lines[0].second, "Render: SSGI pipelines failed to rebuild after shader reload - the pass is OFF (shader/binary "
                                        "mismatch? restart with a rebuilt editor)");
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        shaders->RegisterSource("ssgi_blur", 1, "// ps", "main", std::nullopt);
        shaders->Invalidate("ssgi_blur");
        EXPECT_TRUE(Run(pass, Args(), 2).declared);
        // Still one line: neither the second failed frame nor the repair adds to the log.
        EXPECT_EQ(sink.lines.size(), 1u);
        queue.Flush();
    }
} // namespace
