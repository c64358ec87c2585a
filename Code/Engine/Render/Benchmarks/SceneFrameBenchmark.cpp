// A whole scene frame on the CPU Vulkan driver (lavapipe, validation off, 1280x720), ours and a
// reference alternating within one benchmark (the machine's speed drifts, so frames that alternate
// share its spells); counters give each side's median frame (recorded, submitted and waited for)
// and the ratio (ours over the reference's, at most 1.5 wanted):
// Per-pass GPU times come from GpuPassProfiler (the graph's own for ours, one around the
// reference's two passes) through the frame profiler, as medians in milliseconds.
// - SceneFramePaired: 1,000 crates (one cube mesh, two materials) under a directional light. Ours
//   is the frame the composer declares for them: MeshRenderer's uploads and packets, a depth
//   prepass, the forward pass into the HDR colour and its four G-buffer targets and the tone
//   mapping, all through the render graph. The reference draws the same packets with the same
//   programs in two plain render passes begun by hand (the forward pass, then the tone mapping),
//   with no graph and no prepass; its forward pass keeps the targets the pipelines write.

#include "Assets/StaticMesh.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Math/Color.h"
#include "Core/Profiler/Profiler.h"
#include "Materials/Material.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialTemplates.h"
#include "Materials/MeshPipelineCache.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Render/Passes/ToneMappingPass.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystemHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    using namespace render;

    constexpr u32 kWidth = 1280;
    constexpr u32 kHeight = 720;
    constexpr u32 kCrates = 1000;
    constexpr u32 kTargets = 5;
    const rhi::TextureFormat kTargetFormats[kTargets] = {rhi::TextureFormat::RGBA16Float, rhi::TextureFormat::RG16Float,
                                                         rhi::TextureFormat::RG16Float, rhi::TextureFormat::RG8Unorm,
                                                         rhi::TextureFormat::RGBA8Unorm};

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    void AddQuad(assets::StaticMesh& mesh, core::Float3 normal, core::Float3 u, core::Float3 v)
    {
        u32 base = mesh.VertexCount();
        const f32 corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners)
        {
            assets::MeshVertex vertex;
            vertex.position = core::Float3(0.5f * (normal.x + u.x * c[0] + v.x * c[1]), 0.5f * (normal.y + u.y * c[0] + v.y * c[1]),
                                           0.5f * (normal.z + u.z * c[0] + v.z * c[1]));
            vertex.normal = normal;
            vertex.uv = core::Float2((c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f);
            mesh.m_vertices.PushBack(vertex);
        }
        const u32 order[6] = {0, 1, 2, 0, 2, 3};
        u32 at = mesh.m_indices.Count();
        mesh.m_indices.Resize(at + 6);
        for (u32 i = 0; i < 6; ++i)
            mesh.m_indices.Set(at + i, base + order[i]);
    }

    // The device and its queue, the shader host with the engine's programs, and the frame's targets.
    struct Bench
    {
        core::UniquePtr<rhi::GraphicsDevice> graphics;
        shaders::ShaderSystemHost host{core::DefaultAllocator()};
        rhi::Device* device = nullptr;
        rhi::Queue* queue = nullptr;
        rhi::CommandPool* pool = nullptr;
        rhi::Fence* fence = nullptr;
        u64 fenceValue = 0;
        rhi::Texture* output = nullptr;
        rhi::TextureView* outputView = nullptr;
        rhi::Texture* targets[kTargets] = {};
        rhi::TextureView* targetViews[kTargets] = {};
        rhi::Texture* depth = nullptr;
        rhi::TextureView* depthView = nullptr;

        bool Open(core::FileSystem* dataRoot)
        {
            rhi::GraphicsDeviceOptions options;
            options.validation = false;
            rhi::Backend* backend = nullptr;
            if (!rhi::CreateBackendOfKind(rhi::BackendKind::Vulkan, options, &backend) || backend == nullptr)
                return false;
            auto result = rhi::GraphicsDevice::FromBackend(backend, 2, rhi::DeviceLimits{});
            if (!result)
                return false;
            graphics = std::move(result.Value());
            device = graphics->device();
            queue = graphics->queue();
            if (device->createCommandPool(rhi::QueueType::Graphics, &pool) != rhi::ErrorCode::Ok ||
                device->createFence(0, &fence) != rhi::ErrorCode::Ok)
                return false;
            if (!host.Init(device, dataRoot, shaders::ShaderHostMode::Development))
                return false;
            if (!MakeTarget(rhi::TextureFormat::RGBA8Unorm, rhi::TextureUsage::RenderTarget, output, outputView))
                return false;
            for (u32 i = 0; i < kTargets; ++i)
                if (!MakeTarget(kTargetFormats[i], rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled, targets[i],
                                targetViews[i]))
                    return false;
            return MakeTarget(rhi::TextureFormat::Depth32Float, rhi::TextureUsage::DepthStencil, depth, depthView);
        }
        bool MakeTarget(rhi::TextureFormat format, u32 usage, rhi::Texture*& texture, rhi::TextureView*& view)
        {
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(format, kWidth, kHeight, 1, "bench.target");
            desc.usage = usage;
            if (device->CreateTexture(desc, &texture) != rhi::ErrorCode::Ok)
                return false;
            rhi::TextureViewDesc viewDesc;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            return device->CreateTextureView(texture, viewDesc, &view) == rhi::ErrorCode::Ok;
        }
        rhi::CommandEncoder* Begin()
        {
            rhi::CommandEncoder* encoder = nullptr;
            pool->createCommandEncoder(&encoder);
            return encoder;
        }
        // Submits the frame and waits for it.
        void Run(rhi::CommandEncoder*& encoder)
        {
            rhi::CommandBuffer* buffer = encoder->finish();
            queue->submit(rhi::Span<rhi::CommandBuffer* const>(&buffer, 1), fence, ++fenceValue);
            fence->wait(fenceValue, ~u64(0));
            pool->destroyCommandEncoder(&encoder);
            pool->Reset();
        }
        void Barrier(rhi::CommandEncoder* encoder, rhi::Texture* texture, u32 before, u32 after)
        {
            rhi::TextureBarrier barrier;
            barrier.texture = texture;
            barrier.before = before;
            barrier.after = after;
            rhi::BarrierDesc desc;
            desc.textures = core::Span<const rhi::TextureBarrier>(&barrier, 1);
            encoder->barrier(desc);
        }
        ~Bench()
        {
            if (device == nullptr)
                return;
            device->WaitIdle();
            auto destroy = [this](rhi::Texture*& texture, rhi::TextureView*& view) {
                if (view != nullptr)
                    device->DestroyTextureView(&view);
                if (texture != nullptr)
                    device->DestroyTexture(&texture);
            };
            destroy(output, outputView);
            destroy(depth, depthView);
            for (u32 i = 0; i < kTargets; ++i)
                destroy(targets[i], targetViews[i]);
            if (pool != nullptr)
                device->destroyCommandPool(&pool);
            if (fence != nullptr)
                device->destroyFence(&fence);
        }
    };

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
            materials::MeshPipelineCache pipelines(bench.host.System(), bench.device, 2);
            materials::MaterialGpuCache materialCache;
            materialCache.Init(bench.device, 2);
            RenderObjectArgs args;
            args.device = bench.device;
            args.shaders = bench.host.System();
            args.framesInFlight = 2;
            args.meshStore = &pipelines;
            args.materialCache = &materialCache;
            MeshRenderer renderer(core::DefaultAllocator(), args);
            ToneMappingPass tonemap(bench.device, bench.host.System(), 2);
            if (renderer.Init() != core::ErrorCode::Ok || tonemap.Init() != core::ErrorCode::Ok)
            {
                state.SkipWithError("the mesh renderer or the tone mapping did not start");
                return;
            }

            // The crates: a 40 x 25 grid on the ground, two materials in a checkerboard.
            assets::StaticMesh cube;
            AddQuad(cube, {1, 0, 0}, {0, 0, -1}, {0, 1, 0});
            AddQuad(cube, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0});
            AddQuad(cube, {0, 1, 0}, {1, 0, 0}, {0, 0, -1});
            AddQuad(cube, {0, -1, 0}, {1, 0, 0}, {0, 0, 1});
            AddQuad(cube, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});
            AddQuad(cube, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0});
            core::Ref<materials::Material> wood =
                materials::BuildPbrTemplate("wood", core::Color(0.6f, 0.45f, 0.3f, 1.0f), 0.0f, 0.7f, "forward");
            core::Ref<materials::Material> metal =
                materials::BuildPbrTemplate("metal", core::Color(0.5f, 0.55f, 0.6f, 1.0f), 0.8f, 0.3f, "forward");
            std::vector<RenderItem> crates(kCrates);
            std::vector<RenderItem*> list(kCrates);
            for (u32 i = 0; i < kCrates; ++i)
            {
                RenderItem& item = crates[i];
                u32 column = i % 40, row = i / 40;
                item.mesh = &cube;
                item.material = (column + row) % 2 == 0 ? wood.Get() : metal.Get();
                item.entity = i + 1;
                item.transform = core::Float4x4::Identity();
                item.transform.m[12] = (static_cast<f32>(column) - 19.5f) * 1.6f;
                item.transform.m[13] = 0.5f;
                item.transform.m[14] = -static_cast<f32>(row) * 1.6f;
                list[i] = &item;
            }
            // A view's draw list comes sorted by its keys: the crates of one material follow each other.
            std::stable_sort(list.begin(), list.end(),
                             [](const RenderItem* a, const RenderItem* b) { return a->material->Id() < b->material->Id(); });
            core::Span<RenderItem* const> items(list.data(), list.size());

            LightRecord sun;
            sun.direction = core::Float3::Normalized(core::Float3(-0.6f, -1.0f, -0.5f));
            sun.intensity = 3.0f;
            sun.type = 0.0f;
            SceneDrawContext context;
            core::Float3 eye(0.0f, 18.0f, 14.0f);
            core::Float4x4 view = core::Float4x4::LookAt(eye, {0.0f, 0.0f, -18.0f}, {0.0f, 1.0f, 0.0f});
            core::Float4x4 projection =
                core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 200.0f);
            context.viewMatrix = view;
            context.viewProjection = core::Float4x4::Mul(view, projection);
            context.previousViewProjection = context.viewProjection;
            context.cameraPosition = eye;
            context.ambientColor = core::Float3(0.08f, 0.08f, 0.1f);
            context.lights = core::Span<const LightRecord>(&sun, 1);
            context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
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
                        RenderGraphResource targets[kTargets];
                        const char* names[kTargets] = {"forward.hdr", "forward.normal", "forward.velocity", "forward.material",
                                                       "forward.albedo"};
                        for (u32 i = 0; i < kTargets; ++i)
                        {
                            RenderGraphTextureDesc desc(static_cast<u32>(kTargetFormats[i]), kWidth, kHeight);
                            desc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled;
                            targets[i] = graph.CreateTexture(names[i], desc);
                        }
                        RenderGraphTextureDesc depthDesc(static_cast<u32>(rhi::TextureFormat::Depth32Float), kWidth, kHeight);
                        depthDesc.usage = rhi::TextureUsage::DepthStencil;
                        RenderGraphResource depthTarget = graph.CreateTexture("forward.depth", depthDesc);
                        RenderGraphResource out = graph.ImportTexture("view.output", bench.output, bench.outputView,
                                                                      u32(rhi::ResourceState::RenderTarget), std::nullopt);
                        graph.AddPass("prepass", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                            b.SetDepthAttachment(depthTarget, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
                            b.SetExecute([&depth](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, depth.AsSpan()); });
                        });
                        graph.AddPass("forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                            b.SetColorAttachment(0, targets[0], rhi::LoadOp::Clear, rhi::StoreOp::Store, sky);
                            for (u32 i = 1; i < kTargets; ++i)
                                b.SetColorAttachment(i, targets[i], rhi::LoadOp::Clear, rhi::StoreOp::Store, black);
                            b.SetDepthAttachment(depthTarget, rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f);
                            b.SetExecute([&forward](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, forward.AsSpan()); });
                        });
                        TonemapArgs tone;
                        tone.scene = targets[0];
                        tone.target = out;
                        tone.clear = true;
                        tone.outputFormat = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
                        tone.width = kWidth;
                        tone.height = kHeight;
                        tone.frameCounter = frame;
                        tonemap.DeclareArgs(graph, tone);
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
            state.counters["ours_over_reference"] = r > 0.0 ? o / r : 0.0;
            state.counters["forward_packets"] = static_cast<double>(forwardPackets);
            // The passes' GPU times, gathered from the frames the profiler still holds.
            std::map<std::string, std::vector<double>> passTimes;
            for (u64 number = profiler.OldestFrameNumber(); number <= profiler.LatestFrameNumber(); ++number)
                if (const core::FrameRecord* record = profiler.Frame(number))
                    for (const core::GpuScope& scope : record->gpuScopes)
                    {
                        core::StringView name = profiler.ScopeName(scope.scopeId);
                        if (scope.end > scope.start)
                            passTimes[std::string(name.Data(), name.Size())].push_back(
                                core::TicksToMs(scope.end - scope.start, profiler.TicksPerSecond()));
                    }
            for (const auto& entry : passTimes)
                state.counters[entry.first + "_gpu_ms"] = Median(entry.second);
            profiler.Disarm();
            bench.device->WaitIdle();
            referenceTimer.Shutdown();
            tonemap.Release();
        }
        bench.host.Shutdown();
    }
} // namespace

BENCHMARK(SceneFramePaired)->MinTime(5.0)->UseRealTime()->Unit(benchmark::kMillisecond);
