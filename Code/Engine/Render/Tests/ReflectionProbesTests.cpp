#include "PassTestSupport.h"
#include "Core/Log.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/ReflectionProbes.h"
#include "Render/Passes/ShadowMaps.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    class ErrorLines final : public core::LogSink
    {
    public:
        ErrorLines() { core::Logger::Get().AddSink(this); }
        ~ErrorLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            if (level == core::LogLevel::Error)
                lines.push_back(std::string(category.Data(), category.Size()) + ": " + std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    ProbeRecord Probe(u64 id, core::Float3 position, u32 update = 0)
    {
        ProbeRecord probe;
        probe.id = id;
        probe.position = position;
        probe.update = update;
        return probe;
    }

    class ReflectionProbesTest : public PassFixture
    {
    protected:
        void SetUp() override
        {
            PassFixture::SetUp();
            AddProgram("probe_blit_vs");
            AddProgram("probe_copy_vs");
            AddProgram("probe_blit_ps");
            AddProgram("probe_prefilter_ps");
        }
        std::unique_ptr<ReflectionProbes> Make(u32 framesInFlight = 2)
        {
            auto probes = std::make_unique<ReflectionProbes>(device, shaders.get(), framesInFlight);
            EXPECT_EQ(probes->Init(), core::ErrorCode::Ok);
            return probes;
        }
        // A frame that declares the slot's capture (one pass) and marks it, executed on the null
        // device as the frame's submission would record it.
        void Capture(ReflectionProbes& probes, u32 slot)
        {
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            graph.BeginFrame(0);
            const u32 first = graph.PassCount();
            graph.AddPass("probe.face", RenderGraphPassType::Encoder, [](RenderGraphPassBuilder& b) {
                b.SetNeverCull();
                b.SetEncoderExecute([](rhi::CommandEncoder&) {});
            });
            probes.MarkCaptured(slot, graph, first);
            EXPECT_EQ(graph.Execute(NullEncoder()), core::ErrorCode::Ok);
            graph.EndFrame();
        }
        void Add(ReflectionProbes& probes, const ExtractFrame& frame, const std::vector<ProbeRecord>& list)
        {
            probes.AddProbes(frame, core::Span<const ProbeRecord>(list.data(), list.size()));
        }
        ExtractFrame scene{core::DefaultAllocator()};
    };

    TEST_F(ReflectionProbesTest, TheRecordHoldsTheBoxAndTheSlot)
    {
        ProbeRecord probe = Probe(7, core::Float3(1.0f, 2.0f, 3.0f));
        probe.halfExtents = core::Float3(4.0f, 5.0f, 6.0f);
        probe.blendDistance = 0.5f;
        probe.intensity = 2.0f;
        probe.priority = -1;
        probe.parallax = true;
        ProbeGpuRecord record = ReflectionProbes::MakeRecord(probe, 2);
        f32 words[16];
        std::memcpy(words, &record, 64);
        const f32 expected[16] = {1, 2, 3, 2.0f, -3, -3, -3, 0.5f, 5, 7, 9, 2.0f, 5.0f, 4294967295.0f, 1.0f, 0.0f};
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(words[i], expected[i]) << "offset " << 4 * i;
    }

    TEST_F(ReflectionProbesTest, ResolutionIsHeldTo32Through512)
    {
        ReflectionProbes probes(device, shaders.get(), 2);
        EXPECT_EQ(probes.RequestedSize(), 128u);
        const struct
        {
            u32 in, out;
        } rows[] = {{16, 32}, {1000, 512}, {64, 64}};
        for (const auto& row : rows)
        {
            probes.SetSizes(row.in, 0);
            EXPECT_EQ(probes.RequestedSize(), row.out) << row.in;
        }
    }

    TEST_F(ReflectionProbesTest, AFrameHandedTwiceAddsNothing)
    {
        auto probes = Make();
        probes->BeginFrame();
        std::vector<ProbeRecord> list = {Probe(1, {0, 0, 0}), Probe(2, {5, 0, 0})};
        Add(*probes, scene, list);
        Add(*probes, scene, list);
        EXPECT_EQ(probes->ProbeCount(), 2u);
        EXPECT_EQ(probes->UpdateList().Size(), 2u);
        ExtractFrame other(core::DefaultAllocator());
        Add(*probes, other, {Probe(3, {9, 0, 0})});
        u32 first = 9, count = 9;
        probes->ProbeRange(&other, first, count);
        EXPECT_EQ(first, 2u);
        EXPECT_EQ(count, 1u);
        probes->ProbeRange(nullptr, first, count);
        EXPECT_EQ(count, 0u);
        // A probe already waiting for its capture is asked for once, however often it is seen.
        ExtractFrame again(core::DefaultAllocator());
        Add(*probes, again, {Probe(1, {0, 0, 0})});
        EXPECT_EQ(probes->UpdateList().Size(), 3u);
    }

    // Sixteen slots serve every scene of a frame: a 17th probe gets none that frame, and later
    // takes the slot used longest ago (the lower on ties), whose probe loses its cube.
    TEST_F(ReflectionProbesTest, TheSeventeenthProbeWaitsForTheOldestSlot)
    {
        auto probes = Make();
        probes->BeginFrame();
        std::vector<ProbeRecord> first;
        for (u64 id = 1; id <= 16; ++id)
            first.push_back(Probe(id, {static_cast<f32>(id), 0, 0}));
        Add(*probes, scene, first);
        ExtractFrame other(core::DefaultAllocator());
        Add(*probes, other, {Probe(17, {0, 9, 0})});
        EXPECT_EQ(probes->ProbeCount(), 16u);
        EXPECT_EQ(probes->SlotOf(17), -1);

        probes->BeginFrame();
        std::vector<ProbeRecord> later(first.begin() + 2, first.end());
        Add(*probes, scene, later);
        Add(*probes, other, {Probe(17, {0, 9, 0})});
        EXPECT_EQ(probes->SlotOf(17), 0) << "slots 0 and 1 were idle; the lower wins";
        EXPECT_EQ(probes->SlotOf(1), -1);
        EXPECT_EQ(probes->Record(14).slot, 0.0f);
    }

    // Moving a Static probe dirties it again; an unchanged one stays captured; a Realtime probe
    // asks every frame; a new capture counter asks once.
    TEST_F(ReflectionProbesTest, OnlyChangesOfTheBoxOrTheModeAskForACapture)
    {
        auto probes = Make();
        const struct
        {
            const char* name;
            ProbeRecord next;
            bool dirty;
        } rows[] = {
            {"unchanged", Probe(5, {1, 2, 3}), false},
            {"moved", Probe(5, {1, 2, 4}), true},
            {"realtime", Probe(5, {1, 2, 3}, 1), true},
            {"resized",
             [] {
                 ProbeRecord p = Probe(5, {1, 2, 3});
                 p.halfExtents = core::Float3(2, 2, 2);
                 return p;
             }(),
             true},
            {"deeper box",
             [] {
                 ProbeRecord p = Probe(5, {1, 2, 3});
                 p.halfExtents = core::Float3(1, 1, 2);
                 return p;
             }(),
             true},
            {"capture counter",
             [] {
                 ProbeRecord p = Probe(5, {1, 2, 3});
                 p.captureGeneration = 1;
                 return p;
             }(),
             true},
        };
        for (const auto& row : rows)
        {
            probes->BeginFrame();
            Add(*probes, scene, {Probe(5, {1, 2, 3})});
            ASSERT_EQ(probes->UpdateList().Size() <= 1, true);
            u32 slot = static_cast<u32>(probes->SlotOf(5));
            Capture(*probes, slot);
            probes->BeginFrame();
            Add(*probes, scene, {row.next});
            EXPECT_EQ(probes->IsDirty(slot), row.dirty) << row.name;
            EXPECT_EQ(probes->UpdateList().Size(), row.dirty ? 1u : 0u) << row.name;
            Capture(*probes, slot);
        }
        EXPECT_NE(ReflectionProbes::BoxHash(Probe(1, {1, 2, 3})), ReflectionProbes::BoxHash(Probe(1, {1, 2, 4})));
    }

    // A capture counts only once a frame recorded every pass of it: a frame never executed, or
    // one whose draws the device left out (its pipelines still being made), leaves the probe to
    // capture again and not read as captured.
    TEST_F(ReflectionProbesTest, ACaptureNoFrameRecordedWholeIsAskedForAgain)
    {
        const struct
        {
            const char* name;
            bool deferred;
            bool executed;
            bool again;
        } rows[] = {
            {"recorded", false, true, false},
            {"never executed", false, false, true},
            {"draws left out", true, true, true},
        };
        for (const auto& row : rows)
        {
            inner->SetDeferredPipelines(row.deferred);
            auto probes = Make();
            probes->BeginFrame();
            Add(*probes, scene, {Probe(1, {0, 0, 0})});
            const u32 slot = static_cast<u32>(probes->SlotOf(1));
            {
                RenderGraph graph(core::DefaultAllocator(), device, 2);
                graph.BeginFrame(0);
                RenderGraphResource captured = probes->ImportCaptured(graph);
                RenderGraphResource prefiltered = probes->ImportPrefiltered(graph);
                const u32 first = graph.PassCount();
                probes->DeclareBlit(graph, slot, captured, prefiltered);
                probes->DeclarePrefilter(graph, slot, prefiltered);
                ASSERT_EQ(graph.PassCount() - first, 30u) << row.name;
                probes->MarkCaptured(slot, graph, first);
                EXPECT_TRUE(probes->IsCaptured(slot)) << "the capture frame itself reads the probe";
                if (row.executed)
                {
                    EXPECT_EQ(graph.Execute(NullEncoder()), core::ErrorCode::Ok);
                }
                graph.EndFrame();
            }
            inner->SetDeferredPipelines(false);
            probes->BeginFrame();
            Add(*probes, scene, {Probe(1, {0, 0, 0})});
            EXPECT_EQ(probes->IsDirty(slot), row.again) << row.name;
            EXPECT_EQ(probes->UpdateList().Size(), row.again ? 1u : 0u) << row.name;
            EXPECT_EQ(probes->IsCaptured(slot), !row.again) << row.name;
            EXPECT_EQ(probes->Record(0).captured, row.again ? 0.0f : 1.0f) << row.name;
        }
    }

    // Arrays remade at a new size and pipelines rebuilt by a shader reload may still be in use by
    // the frames in flight: with a destroy queue they wait there, and nothing waits for the device.
    TEST_F(ReflectionProbesTest, ReplacedArraysAndPipelinesWaitInTheDestroyQueue)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        auto probes = Make();
        probes->SetDestroyQueue(&queue);
        probes->BeginFrame();
        Add(*probes, scene, {Probe(1, {0, 0, 0})});
        {
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            graph.BeginFrame(0);
            RenderGraphResource captured = probes->ImportCaptured(graph);
            RenderGraphResource prefiltered = probes->ImportPrefiltered(graph);
            probes->DeclareBlit(graph, 0, captured, prefiltered);
            probes->DeclarePrefilter(graph, 0, prefiltered);
            graph.EndFrame();
        }
        auto destroyed = [&] {
            return recorder.Count("Device::DestroyTexture") + recorder.Count("Device::DestroyTextureView") +
                   recorder.Count("Device::DestroyBindGroup") + recorder.Count("Device::DestroyRenderPipeline") +
                   recorder.Count("Device::WaitIdle");
        };
        const int before = destroyed();
        probes->SetResolution(256);
        probes->BeginFrame();
        EXPECT_EQ(probes->ArraySize(), 256u);
        // Six face groups and views, the probe's group and view, two array views and two arrays.
        EXPECT_EQ(queue.Size(), 18u);
        shaders->Invalidate("probe_blit_ps");
        probes->BeginFrame();
        EXPECT_EQ(queue.Size(), 20u);
        EXPECT_EQ(destroyed(), before);
        queue.Flush();
        // Without a queue both doors wait for the device before destroying.
        probes->SetDestroyQueue(nullptr);
        const int waits = recorder.Count("Device::WaitIdle");
        probes->SetResolution(64);
        probes->BeginFrame();
        shaders->Invalidate("probe_prefilter_ps");
        probes->BeginFrame();
        EXPECT_EQ(recorder.Count("Device::WaitIdle"), waits + 2);
    }

    TEST_F(ReflectionProbesTest, AFailedRemakeFallsBackToTheOldSizeAndCapturesAgain)
    {
        ErrorLines errors;
        auto probes = Make();
        probes->BeginFrame();
        Add(*probes, scene, {Probe(1, {0, 0, 0})});
        Capture(*probes, 0);
        probes->SetResolution(1000);
        recorder.Push("Device::CreateTexture", rhi::ErrorCode::Unknown);
        probes->BeginFrame();
        ASSERT_EQ(errors.lines.size(), 1u);
        EXPECT_EQ(errors.lines[0], "Render: reflection probes: the arrays did not remake at 512; back to 128");
        EXPECT_EQ(probes->RequestedSize(), 128u);
        EXPECT_EQ(probes->ArraySize(), 128u);
        EXPECT_FALSE(probes->IsCaptured(0));
        Add(*probes, scene, {Probe(1, {0, 0, 0})});
        EXPECT_EQ(probes->UpdateList().Size(), 1u);

        // When even the old size fails there is nothing to import: the imports say so and the
        // first barrier records nothing.
        probes->SetResolution(256);
        recorder.Push("Device::CreateTexture", rhi::ErrorCode::Unknown);
        recorder.Push("Device::CreateTexture", rhi::ErrorCode::Unknown);
        probes->BeginFrame();
        EXPECT_EQ(probes->ArraySize(), 0u);
        EXPECT_EQ(probes->PrefilteredView(), nullptr);
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(0);
        EXPECT_FALSE(probes->ImportCaptured(graph).IsValid());
        EXPECT_FALSE(probes->ImportPrefiltered(graph).IsValid());
        LogEncoder encoder(&recorder);
        probes->Prepare(&encoder);
        EXPECT_TRUE(encoder.log.empty());
        graph.EndFrame();
    }

    // Which shader pack the probes run with: the face copy prefers its own vertex stage, which
    // hands over no uv, and copies through the filter's full-screen triangle when the pack lacks
    // it (the copy reads no uv), so a pack of the three filter programs still fills the probes.
    // Without the filter's vertex stage there is no filter, and the pass is not made.
    class ReflectionProbesPackTest : public PassFixture
    {
    };

    TEST_F(ReflectionProbesPackTest, TheFaceCopyRunsWithTheVertexStageThePackHas)
    {
        struct Case
        {
            const char* what;
            std::vector<const char*> programs;
            const char* copyVertex; // null: Init fails
        };
        const Case cases[] = {
            {"every program", {"probe_blit_vs", "probe_copy_vs", "probe_blit_ps", "probe_prefilter_ps"}, "probe_copy_vs"},
            {"the three filter programs", {"probe_blit_vs", "probe_blit_ps", "probe_prefilter_ps"}, "probe_blit_vs"},
            {"no filter vertex stage", {"probe_copy_vs", "probe_blit_ps", "probe_prefilter_ps"}, nullptr},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            shaders = std::make_unique<shaders::ShaderSystem>(&compiler, device);
            for (const char* program : c.programs)
                AddProgram(program);
            recorder.pipelines.clear();
            ReflectionProbes probes(device, shaders.get(), 2);
            const core::ErrorCode made = probes.Init();
            if (c.copyVertex == nullptr)
            {
                EXPECT_NE(made, core::ErrorCode::Ok);
                continue;
            }
            ASSERT_EQ(made, core::ErrorCode::Ok);
            const RecordedPipeline* copy = nullptr;
            for (const RecordedPipeline& pipeline : recorder.pipelines)
                if (pipeline.label == "probes.blit")
                    copy = &pipeline;
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->desc.vertex.module, shaders->GetShaderModule(c.copyVertex, 0, 0));
            // The six faces of a slot are copied into the filtered array.
            probes.BeginFrame();
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            graph.BeginFrame(0);
            RenderGraphResource captured = probes.ImportCaptured(graph);
            RenderGraphResource prefiltered = probes.ImportPrefiltered(graph);
            probes.DeclareBlit(graph, 0, captured, prefiltered);
            EXPECT_EQ(graph.PassCount(), 6u);
            graph.EndFrame();
            // A reload of the stage the copy runs rebuilds the copy with the reloaded module.
            shaders->Invalidate(c.copyVertex);
            recorder.pipelines.clear();
            probes.BeginFrame();
            copy = nullptr;
            for (const RecordedPipeline& pipeline : recorder.pipelines)
                if (pipeline.label == "probes.blit")
                    copy = &pipeline;
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->desc.vertex.module, shaders->GetShaderModule(c.copyVertex, 0, 0));
        }
    }

    // Slot 3's cube is layers 18 to 23: six blit passes into mip 0, then 24 prefilter passes
    // that read mip 0 of those layers; mip 3 is filtered for roughness 0.75.
    TEST_F(ReflectionProbesTest, TheFilterPassesOfSlotThree)
    {
        auto probes = Make();
        // The blit layout samples one layer of a 2D array, the prefilter's a cube array.
        ASSERT_GE(recorder.layouts.size(), 2u);
        EXPECT_EQ(recorder.layouts[recorder.layouts.size() - 2].at(0).viewDimension, rhi::TextureViewDimension::View2DArray);
        EXPECT_EQ(recorder.layouts.back().at(0).viewDimension, rhi::TextureViewDimension::ViewCubeArray);
        probes->SetResolution(32);
        probes->BeginFrame();
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(0);
        RenderGraphResource captured = probes->ImportCaptured(graph);
        RenderGraphResource prefiltered = probes->ImportPrefiltered(graph);
        recorder.bindGroups.clear();
        probes->DeclareBlit(graph, 3, captured, prefiltered);
        ASSERT_TRUE(probes->PrefilterReady());
        probes->DeclarePrefilter(graph, 3, prefiltered);
        ASSERT_EQ(graph.PassCount(), 30u);
        // Each blit samples its one captured layer; the prefilter samples mip 0 of the slot's cube.
        ASSERT_EQ(recorder.bindGroups.size(), 7u);
        struct Sampled
        {
            rhi::TextureViewDimension dimension;
            u32 baseLayer, layers, mips;
        };
        for (u32 i = 0; i < 7; ++i)
        {
            const rhi::TextureViewDesc& view = recorder.bindGroups[i][0].textureView->desc;
            const Sampled want = i < 6 ? Sampled{rhi::TextureViewDimension::View2DArray, 18 + i, 1, 1}
                                       : Sampled{rhi::TextureViewDimension::ViewCubeArray, 18, 6, 1};
            EXPECT_EQ(view.dimension, want.dimension) << i;
            EXPECT_EQ((std::vector<u32>{view.baseArrayLayer, view.arrayLayerCount, view.baseMipLevel, view.mipLevelCount}),
                      (std::vector<u32>{want.baseLayer, want.layers, 0, want.mips}))
                << i;
        }
        for (u32 i = 6; i < 30; ++i)
        {
            const RenderGraphPass& pass = *graph.PassAt(i);
            bool read = false;
            for (const RenderGraphUsage& usage : pass.usages)
                if (usage.access == RenderGraphAccess::ReadTexture)
                {
                    read = true;
                    EXPECT_EQ((std::vector<u32>{usage.range.baseMip, usage.range.mipCount, usage.range.baseLayer, usage.range.layerCount}),
                              (std::vector<u32>{0, 1, 18, 6}))
                        << i;
                }
            EXPECT_TRUE(read) << i;
        }
        for (u32 i = 0; i < 30; ++i)
        {
            const RenderGraphPass& pass = *graph.PassAt(i);
            u32 face = i % 6;
            u32 mip = i < 6 ? 0 : 1 + (i - 6) / 6;
            EXPECT_EQ(core::StringView(pass.name), core::StringView(i < 6 ? "probes.blit" : "probes.prefilter"));
            EXPECT_EQ(pass.colorAttachments[0].range.baseLayer, 18u + face);
            EXPECT_EQ(pass.colorAttachments[0].range.baseMip, mip);
            EXPECT_EQ(pass.viewportWidth, mip == 0 ? 32u : 32u >> mip);
        }
        RecRenderPass encoder(&recorder);
        recorder.pushConstants.clear();
        for (u32 i = 6; i < 30; ++i)
            graph.PassAt(i)->execute(encoder);
        ASSERT_EQ(recorder.pushConstants.size(), 24u);
        const std::vector<u8>& mip3face5 = recorder.pushConstants[6 * 2 + 5];
        ASSERT_EQ(mip3face5.size(), 16u);
        ProbePrefilterConstants constants;
        std::memcpy(&constants, mip3face5.data(), 16);
        EXPECT_EQ(constants.face, 5u);
        EXPECT_EQ(constants.roughness, 0.75f);
        graph.EndFrame();
    }

    // The capture frame's forward passes run after its capture passes: marking the slot captured
    // rewrites the frame's own record as captured, so that frame already shows the probe (it used
    // to show the environment alone for one frame, then the probe the next).
    TEST_F(ReflectionProbesTest, TheCaptureFrameItselfReadsTheProbeAsCaptured)
    {
        auto probes = Make(2);
        rhi::Buffer* meta = probes->ProbeBuffer();
        ASSERT_NE(meta, nullptr);
        probes->BeginFrame();
        Add(*probes, scene, {Probe(1, {0, 0, 0})});
        probes->RefreshGpuData();
        u64 offset = probes->ProbeBufferOffset();
        u32 slot = static_cast<u32>(probes->SlotOf(1));
        auto uploaded = [&] {
            f32 captured = -1.0f;
            const u8* bytes = static_cast<const u8*>(meta->Map());
            std::memcpy(&captured, bytes + offset + offsetof(ProbeGpuRecord, captured), 4);
            meta->Unmap();
            return captured;
        };
        EXPECT_EQ(uploaded(), 0.0f);
        Capture(*probes, slot);
        EXPECT_EQ(static_cast<const ProbeGpuRecord*>(probes->ProbeData())[0].captured, 1.0f);
        EXPECT_EQ(uploaded(), 1.0f);
        EXPECT_EQ(probes->ProbeBufferOffset(), offset) << "the frame's own region";
    }

    // Each frame in flight has its own region of "probes.meta": a frame's upload leaves the
    // region the GPU may still be reading untouched.
    TEST_F(ReflectionProbesTest, EachFrameInFlightWritesItsOwnRegion)
    {
        auto probes = Make(2);
        rhi::Buffer* meta = probes->ProbeBuffer();
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(meta->size(), 2 * ReflectionProbes::kRegionBytes);
        std::vector<u64> offsets;
        std::vector<f32> x = {1.0f, 2.0f, 3.0f};
        for (f32 position : x)
        {
            probes->BeginFrame();
            Add(*probes, scene, {Probe(1, {position, 0, 0})});
            probes->RefreshGpuData();
            offsets.push_back(probes->ProbeBufferOffset());
        }
        EXPECT_EQ(offsets, (std::vector<u64>{1024, 0, 1024}));
        const u8* bytes = static_cast<const u8*>(meta->Map());
        ASSERT_NE(bytes, nullptr);
        f32 first, second;
        std::memcpy(&second, bytes + 0, 4);
        std::memcpy(&first, bytes + 1024, 4);
        meta->Unmap();
        EXPECT_EQ(second, 2.0f) << "the second frame's region";
        EXPECT_EQ(first, 3.0f) << "the third frame reused the first frame's region";
    }

    TEST_F(ReflectionProbesTest, TheLightingCreatorsFillTheProbeSlot)
    {
        RenderCreators creators;
        AddLightingCreators(creators);
        PassCreator creator = creators.passes[static_cast<u32>(RenderObjectSlot::ReflectionProbes)];
        ASSERT_NE(creator, nullptr);
        RenderObjectArgs args;
        args.device = device;
        args.shaders = shaders.get();
        core::UniquePtr<RenderPassObject> object = creator(core::DefaultAllocator(), args);
        EXPECT_NE(PassAs<ReflectionProbePass>(object.Get()), nullptr);
    }
} // namespace
