// A whole scene frame on the CPU Vulkan driver (lavapipe, validation off, 1280x720), ours and a
// reference alternating within one benchmark (the machine's speed drifts, so frames that alternate
// share its spells); counters give each side's median frame (recorded, submitted and waited for)
// and "ratio", the reference's over ours as on every paired row (above 1 when ours is faster; at
// least 0.67 wanted):
// Per-pass GPU times come from GpuPassProfiler (the graph's own for ours, one around the
// reference's two passes) through the frame profiler, as medians in milliseconds.
// - SceneFramePaired: 1,000 crates (one cube mesh, two materials) under a directional light. Ours
//   is the frame the composer declares for them: MeshRenderer's uploads and packets, a depth
//   prepass, the forward pass into the HDR colour and its four G-buffer targets and the tone
//   mapping, all through the render graph. The reference draws the same packets with the same
//   programs in two plain render passes begun by hand (the forward pass, then the tone mapping),
//   with no graph and no prepass; its forward pass keeps the targets the pipelines write.

#include "CrateFrameBench.h"
namespace
{
    void SceneFramePaired(benchmark::State& state)
    {
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        Bench bench;
        if (!bench.Open(&dataRoot))
        {
            state.SkipWithError("no Vulkan device or no shader compiler");
            return;
        }
        {
            rendertest::MeshRendering meshes(bench.device, bench.host.System());
            MeshRenderer& renderer = meshes.renderer;
            ToneMappingPass tonemap(bench.device, bench.host.System(), 2);
            if (meshes.Init() != core::ErrorCode::Ok || tonemap.Init() != core::ErrorCode::Ok)
            {
                state.SkipWithError("the mesh renderer or the tone mapping did not start");
                return;
            }

            // The crates: a 40 x 25 grid on the ground, two materials in a checkerboard.
            assets::StaticMesh cube;
            rendertest::MakeCube(cube);
            CrateMaterials materials;
            std::vector<RenderItem> crates(kCrates);
            std::vector<RenderItem*> list(kCrates);
            PlaceCrates(cube, materials, crates, list);
            SortByMaterial(list);
            core::Span<RenderItem* const> items(list.data(), list.size());

            LightRecord sun = rendertest::Sun(3.0f);
            core::Float3 eye(0.0f, 18.0f, 14.0f);
            core::Float4x4 view = core::Float4x4::LookAt(eye, {0.0f, 0.0f, -18.0f}, {0.0f, 1.0f, 0.0f});
            core::Float4x4 projection =
                core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 200.0f);
            SceneDrawContext context = rendertest::ForwardContext(view, projection, eye, core::Float3(0.08f, 0.08f, 0.1f),
                                                                  core::Span<const LightRecord>(&sun, 1),
                                                                  static_cast<u32>(rhi::TextureFormat::RGBA16Float));
            SceneDrawContext prepassContext = context;
            prepassContext.passFlag = 1;

            RenderGraph graph(core::DefaultAllocator(), bench.device, 2);
            core::Profiler& profiler = core::Profiler::Get();
            profiler.Arm();
            GpuPassProfiler referenceTimer(core::DefaultAllocator());
            bool referenceTimed = referenceTimer.Init(bench.device, 2) == core::ErrorCode::Ok;
            const u32 referenceForward = profiler.RegisterScopeName("reference.forward");
            const u32 referenceTonemap = profiler.RegisterScopeName("reference.tonemap");
            std::vector<double> oursNs, referenceNs;
            u32 frame = 0;
            size_t round = 0;
            usize forwardPackets = 0;
            const f32 black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            const f32 sky[4] = {0.25f, 0.35f, 0.55f, 1.0f};
            for (auto _ : state)
            {
                for (size_t step = 0; step < 2; ++step)
                {
                    bool ours = (round + step) % 2 == 0;
                    Clock::time_point start = Clock::now();
                    profiler.BeginFrame();
                    renderer.Prepare(kCrates, frame);
                    rhi::CommandEncoder* encoder = bench.Begin();
                    renderer.UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&items, 1), encoder);
                    core::Array<DrawPacket> depth, forward;
                    renderer.Draw(context, items, forward);
                    forwardPackets = forward.Size();
                    if (ours)
                    {
                        renderer.DrawDepth(prepassContext, items, depth);
                        graph.BeginFrame(frame);
                        graph.SetReferenceSize(kWidth, kHeight);
                        rendertest::ForwardTargets targets = rendertest::CreateForwardTargets(graph, kWidth, kHeight);
                        RenderGraphResource out = graph.ImportTexture("view.output", bench.output, bench.outputView,
                                                                      u32(rhi::ResourceState::RenderTarget), std::nullopt);
                        rendertest::AddForwardPasses(graph, targets, depth, forward, sky);
                        tonemap.DeclareArgs(graph, rendertest::ToneMapInto(targets.color, out, kWidth, kHeight, frame));
                        graph.Execute(encoder);
                        renderer.EndFrame();
                        bench.Run(encoder);
                        graph.EndFrame();
                    }
                    else
                    {
                        // 1. The forward pass.
                        for (u32 i = 0; i < kTargets; ++i)
                            bench.Barrier(encoder, bench.targets[i], u32(rhi::ResourceState::Undefined),
                                          u32(rhi::ResourceState::RenderTarget));
                        bench.Barrier(encoder, bench.depth, u32(rhi::ResourceState::Undefined), u32(rhi::ResourceState::DepthWrite));
                        bool timed = referenceTimed && referenceTimer.BeginFrame(encoder, frame);
                        rhi::RenderPassDesc pass;
                        pass.colorAttachmentCount = kTargets;
                        for (u32 i = 0; i < kTargets; ++i)
                        {
                            pass.colorAttachments[i].view = bench.targetViews[i];
                            pass.colorAttachments[i].loadOp = rhi::LoadOp::Clear;
                            pass.colorAttachments[i].storeOp = rhi::StoreOp::Store;
                            for (u32 c = 0; c < 4; ++c)
                                pass.colorAttachments[i].clearColor[c] = i == 0 ? sky[c] : black[c];
                        }
                        pass.hasDepthStencil = true;
                        pass.depthView = bench.depthView;
                        pass.depthLoadOp = rhi::LoadOp::Clear;
                        pass.depthStoreOp = rhi::StoreOp::Store;
                        pass.clearDepth = 0.0f;
                        pass.label = "reference.forward";
                        if (timed)
                            referenceTimer.BeginPass(encoder, referenceForward);
                        rhi::RenderPassEncoder* rp = encoder->beginRenderPass(pass);
                        rp->setViewport(0, 0, kWidth, kHeight, 0.0f, 1.0f);
                        rp->setScissor(0, 0, kWidth, kHeight);
                        ReplayDrawPackets(*rp, forward.AsSpan());
                        rp->End();
                        if (timed)
                            referenceTimer.EndPass(encoder);
                        // 2. The tone mapping.
                        bench.Barrier(encoder, bench.targets[0], u32(rhi::ResourceState::RenderTarget),
                                      u32(rhi::ResourceState::ShaderRead));
                        bench.Barrier(encoder, bench.output, u32(rhi::ResourceState::Undefined), u32(rhi::ResourceState::RenderTarget));
                        rhi::RenderPassDesc tonePass;
                        tonePass.colorAttachmentCount = 1;
                        tonePass.colorAttachments[0].view = bench.outputView;
                        tonePass.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
                        tonePass.colorAttachments[0].storeOp = rhi::StoreOp::Store;
                        tonePass.label = "reference.tonemap";
                        TonemapArgs tone;
                        tone.outputFormat = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
                        tone.width = kWidth;
                        tone.height = kHeight;
                        tone.frameCounter = frame;
                        TonemapConstants constants = tonemap.MakeConstants(tone);
                        rhi::TextureView* views[5] = {bench.targetViews[0], bench.targetViews[0], bench.targetViews[0],
                                                      bench.targetViews[0], bench.targetViews[0]};
                        const u64 identities[5] = {1, 1, 1, 1, 1};
                        rhi::RenderPipeline* pipeline = tonemap.GetPipeline(tone.outputFormat);
                        // The other half of the slots, so that ours and the reference keep their groups.
                        rhi::BindGroup* group = tonemap.GetBindGroup(tonemap.BindGroupSlot(false, 7, frame), views, identities);
                        if (timed)
                            referenceTimer.BeginPass(encoder, referenceTonemap);
                        rp = encoder->beginRenderPass(tonePass);
                        rp->setViewport(0, 0, kWidth, kHeight, 0.0f, 1.0f);
                        rp->setScissor(0, 0, kWidth, kHeight);
                        if (pipeline != nullptr && group != nullptr)
                        {
                            rp->setPipeline(pipeline);
                            rp->setBindGroup(0, group, {});
                            rp->setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(TonemapConstants), &constants);
                            rp->draw(3, 1, 0, 0);
                        }
                        rp->End();
                        if (timed)
                        {
                            referenceTimer.EndPass(encoder);
                            referenceTimer.EndFrame(encoder);
                        }
                        renderer.EndFrame();
                        bench.Run(encoder);
                    }
                    profiler.EndFrame();
                    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
                    (ours ? oursNs : referenceNs).push_back(ns);
                    frame ^= 1u;
                }
                ++round;
            }
            double o = Median(oursNs), r = Median(referenceNs);
            state.counters["ours_ms"] = o / 1e6;
            state.counters["reference_ms"] = r / 1e6;
            state.counters["ratio"] = o > 0.0 ? r / o : 0.0;
            state.counters["forward_packets"] = static_cast<double>(forwardPackets);
            // The passes' GPU times, gathered from the frames the profiler still holds.
            SetPassTimeCounters(state, profiler);
            profiler.Disarm();
            bench.device->WaitIdle();
            referenceTimer.Shutdown();
            tonemap.Release();
        }
        bench.host.Shutdown();
    }
} // namespace

BENCHMARK(SceneFramePaired)->MinTime(5.0)->UseRealTime()->Unit(benchmark::kMillisecond);
