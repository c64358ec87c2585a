// The sample-like scene's frame with its lighting against the same frame without it, on the CPU
// Vulkan driver (lavapipe, validation off, 1280x720), alternating within one benchmark (the
// machine's speed drifts, so frames that alternate share its spells); counters give each side's
// median frame (recorded, submitted and waited for), the ratio (lit over plain, at most 1.5
// wanted) and per-pass GPU times from GpuPassProfiler through the frame profiler:
// - LightingFramePaired: 1,000 crates (one cube mesh, two materials) on a ground slab under a sun.
//   The lit frame draws the sun's four shadow cascades into ShadowMaps' cascade map, the depth
//   prepass, the forward pass sampling the cascades and the image-based lighting (the sky's
//   environment, captured once before the timed frames, then imported), the sky drawn from it and
//   the tone mapping, all through the render graph; the plain frame is the same without the
//   cascades, the environment and the sky.

#include "CrateFrameBench.h"
#include "Render/Compose/PassHelpers.h"
#include "Render/Compose/ShadowSetup.h"
#include "Render/Passes/EnvironmentSky.h"
#include "Render/Passes/ImageBasedLighting.h"
#include "Render/Passes/ShadowMaps.h"

namespace
{
    void LightingFramePaired(benchmark::State& state)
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
            EnvironmentSky sky(bench.device, bench.host.System(), 2);
            ShadowMaps maps(bench.device, 2);
            maps.SetSizes(1024, 512);
            ImageBasedLighting ibl(bench.device, bench.host.System());
            if (renderer.Init() != core::ErrorCode::Ok || tonemap.Init() != core::ErrorCode::Ok || sky.Init() != core::ErrorCode::Ok ||
                ibl.Init() != core::ErrorCode::Ok)
            {
                state.SkipWithError("the mesh renderer, the tone mapping, the sky or the image-based lighting did not start");
                return;
            }

            // The crates: a 40 x 25 grid on a ground slab, two materials, sorted as a view's list is.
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
            std::vector<RenderItem> crates(kCrates + 1);
            std::vector<RenderItem*> list(kCrates + 1);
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
            RenderItem& ground = crates[kCrates];
            ground.mesh = &cube;
            ground.material = wood.Get();
            ground.entity = kCrates + 1;
            ground.transform = core::Float4x4::Identity();
            ground.transform.m[0] = 70.0f;
            ground.transform.m[5] = 0.2f;
            ground.transform.m[10] = 50.0f;
            ground.transform.m[13] = -0.1f;
            ground.transform.m[14] = -19.0f;
            list[kCrates] = &ground;
            std::stable_sort(list.begin(), list.end(),
                             [](const RenderItem* a, const RenderItem* b) { return a->material->Id() < b->material->Id(); });
            core::Span<RenderItem* const> items(list.data(), list.size());

            LightRecord sun;
            sun.direction = core::Float3::Normalized(core::Float3(-0.6f, -1.0f, -0.5f));
            sun.intensity = 3.0f;
            sun.type = 0.0f;
            ViewConstants constants;
            constants.position = core::Float3(0.0f, 18.0f, 14.0f);
            constants.view = core::Float4x4::LookAt(constants.position, {0.0f, 0.0f, -18.0f}, {0.0f, 1.0f, 0.0f});
            constants.projection =
                core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 200.0f);
            constants.far = 200.0f;
            CascadeSet cascades = ComputeCascades(constants, sun.direction, 0.1f + 60.0f, maps.CascadeResolution(), 0.5f);
            SceneDrawContext context;
            context.viewMatrix = constants.view;
            context.viewProjection = core::Float4x4::Mul(constants.view, constants.projection);
            context.previousViewProjection = context.viewProjection;
            context.cameraPosition = constants.position;
            context.ambientColor = core::Float3(0.08f, 0.08f, 0.1f);
            context.lights = core::Span<const LightRecord>(&sun, 1);
            context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
            SceneDrawContext litContext = context;
            litContext.cascades = cascades;

            RenderGraph graph(core::DefaultAllocator(), bench.device, 2);
            // The scene's environment is captured (with the BRDF table) before the timed frames.
            ExtractFrame scene(core::DefaultAllocator());
            scene.SetSceneId(1);
            {
                rhi::CommandEncoder* encoder = bench.Begin();
                graph.BeginFrame(0);
                ibl.Prepare(encoder);
                ibl.BuildPipelines(graph);
                const IblEnvironment* env = ibl.Declare(scene, nullptr, sun.direction, graph);
                graph.Execute(encoder);
                bench.Run(encoder);
                graph.EndFrame();
                if (env == nullptr)
                {
                    state.SkipWithError("the environment was not captured");
                    return;
                }
                litContext.environment.shBuffer = env->shBuffer;
                litContext.environment.prefiltered = env->prefilteredView;
                litContext.environment.brdf = ibl.BrdfView();
                litContext.environment.maxPrefilteredLevel = ibl.MaxPrefilteredLevel();
                litContext.environment.version = env->version;
                litContext.environment.present = true;
            }
            core::Profiler& profiler = core::Profiler::Get();
            profiler.Arm();
            std::vector<double> litNs, plainNs;
            u32 frame = 0;
            size_t round = 0;
            const f32 black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            const f32 clear[4] = {0.25f, 0.35f, 0.55f, 1.0f};
            for (auto _ : state)
            {
                for (size_t step = 0; step < 2; ++step)
                {
                    bool lit = (round + step) % 2 == 0;
                    Clock::time_point start = Clock::now();
                    profiler.BeginFrame();
                    // Both bind a cascade map; only the lit frame's constants name cascades.
                    rhi::TextureView* cascadeMap = maps.CascadeMapView(frame, 1);
                    renderer.SetShadowMap(cascadeMap, maps.Generation());
                    renderer.Prepare(kCrates + 1, frame);
                    rhi::CommandEncoder* encoder = bench.Begin();
                    renderer.UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&items, 1), encoder);
                    core::Array<DrawPacket> casters[CascadeSet::kCascades];
                    core::Array<DrawPacket> depth, forward;
                    const SceneDrawContext& drawContext = lit ? litContext : context;
                    SceneDrawContext prepass = drawContext;
                    prepass.passFlag = 1;
                    renderer.DrawDepth(prepass, items, depth);
                    renderer.Draw(drawContext, items, forward);
                    graph.BeginFrame(frame);
                    graph.SetReferenceSize(kWidth, kHeight);
                    RenderGraphResource cascadeHandle;
                    const IblEnvironment* environment = nullptr;
                    if (lit)
                    {
                        ibl.BuildPipelines(graph);
                        environment = ibl.Declare(scene, nullptr, sun.direction, graph);
                        cascadeHandle = maps.ImportCascadeMap(graph, frame);
                        for (u32 j = 0; j < CascadeSet::kCascades; ++j)
                        {
                            SceneDrawContext shadow;
                            shadow.viewProjection = cascades.viewProjection[j];
                            shadow.depthFormat = maps.DepthFormat();
                            shadow.frameIndex = frame;
                            renderer.DrawDepth(shadow, items, casters[j]);
                            ShadowCascadePassSetup setup;
                            setup.cascadeMap = cascadeHandle;
                            setup.resolution = maps.CascadeResolution();
                            setup.cascadeLayer = j;
                            setup.cascadeIndex = j;
                            setup.context = &casters[j];
                            setup.draw = [](rhi::RenderPassEncoder& pass, const ShadowCascadePassSetup& s) {
                                ReplayDrawPackets(pass, static_cast<core::Array<DrawPacket>*>(s.context)->AsSpan());
                            };
                            AddShadowCascadePass(graph, "shadow.cascade", setup);
                        }
                    }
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
                        b.SetColorAttachment(0, targets[0], rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
                        for (u32 i = 1; i < kTargets; ++i)
                            b.SetColorAttachment(i, targets[i], rhi::LoadOp::Clear, rhi::StoreOp::Store, black);
                        b.SetDepthAttachment(depthTarget, rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f);
                        if (cascadeHandle.IsValid())
                            b.ReadTexture(cascadeHandle);
                        if (environment != nullptr)
                        {
                            b.ReadTexture(environment->prefilteredHandle);
                            b.ReadBuffer(environment->shHandle);
                            b.ReadTexture(ibl.BrdfHandle());
                        }
                        b.SetExecute([&forward](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, forward.AsSpan()); });
                    });
                    if (lit)
                    {
                        SkyDeclare skyArgs;
                        skyArgs.color = targets[0];
                        skyArgs.velocity = targets[2];
                        skyArgs.depth = depthTarget;
                        skyArgs.colorFormat = static_cast<u32>(kTargetFormats[0]);
                        skyArgs.depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
                        skyArgs.inverseViewProjection = core::Float4x4::Inverse(context.viewProjection);
                        skyArgs.previousViewProjection = context.viewProjection;
                        skyArgs.cameraPosition = constants.position;
                        skyArgs.sunDirection = sun.direction;
                        skyArgs.width = kWidth;
                        skyArgs.height = kHeight;
                        skyArgs.frameIndex = frame;
                        skyArgs.environment = environment;
                        sky.Declare(graph, skyArgs);
                    }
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
                    profiler.EndFrame();
                    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
                    (lit ? litNs : plainNs).push_back(ns);
                    frame ^= 1u;
                }
                ++round;
            }
            double l = Median(litNs), p = Median(plainNs);
            state.counters["lit_ms"] = l / 1e6;
            state.counters["plain_ms"] = p / 1e6;
            state.counters["lit_over_plain"] = p > 0.0 ? l / p : 0.0;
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
            tonemap.Release();
            sky.Release();
            maps.Release();
            ibl.ReleaseAll();
        }
        bench.host.Shutdown();
    }
} // namespace

BENCHMARK(LightingFramePaired)->MinTime(5.0)->UseRealTime()->Unit(benchmark::kMillisecond);
