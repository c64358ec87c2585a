// The sample-like scene's frame with its lighting against the same frame without it, on the CPU
// Vulkan driver (lavapipe, validation off, 1280x720), alternating within one benchmark (the
// machine's speed drifts, so frames that alternate share its spells); counters give each side's
// median frame (recorded, submitted and waited for), "cost" (lit over plain: a cost-of-feature
// figure, not a peer; at most 1.5 wanted) and per-pass GPU times from GpuPassProfiler through the
// frame profiler:
// - LightingFrameCost: 1,000 crates (one cube mesh, two materials) on a ground slab under a sun.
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
    void LightingFrameCost(benchmark::State& state)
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
            EnvironmentSky sky(bench.device, bench.host.System(), 2);
            ShadowMaps maps(bench.device, 2);
            maps.SetSizes(1024, 512);
            ImageBasedLighting ibl(bench.device, bench.host.System());
            if (meshes.Init() != core::ErrorCode::Ok || tonemap.Init() != core::ErrorCode::Ok || sky.Init() != core::ErrorCode::Ok ||
                ibl.Init() != core::ErrorCode::Ok)
            {
                state.SkipWithError("the mesh renderer, the tone mapping, the sky or the image-based lighting did not start");
                return;
            }

            // The crates: a 40 x 25 grid on a ground slab, two materials, sorted as a view's list is.
            assets::StaticMesh cube;
            rendertest::MakeCube(cube);
            CrateMaterials materials;
            std::vector<RenderItem> crates(kCrates + 1);
            std::vector<RenderItem*> list(kCrates + 1);
            PlaceCrates(cube, materials, crates, list);
            RenderItem& ground = crates[kCrates];
            ground.mesh = &cube;
            ground.material = materials.wood.Get();
            ground.entity = kCrates + 1;
            ground.transform = rendertest::Placed(0.0f, -0.1f, -19.0f, 70.0f, 0.2f, 50.0f);
            list[kCrates] = &ground;
            SortByMaterial(list);
            core::Span<RenderItem* const> items(list.data(), list.size());

            LightRecord sun = rendertest::Sun(3.0f);
            ViewConstants constants;
            constants.position = core::Float3(0.0f, 18.0f, 14.0f);
            constants.view = core::Float4x4::LookAt(constants.position, {0.0f, 0.0f, -18.0f}, {0.0f, 1.0f, 0.0f});
            constants.projection =
                core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 200.0f);
            constants.far = 200.0f;
            CascadeSet cascades = ComputeCascades(constants, sun.direction, 0.1f + 60.0f, maps.CascadeResolution(), 0.5f);
            SceneDrawContext context =
                rendertest::ForwardContext(constants.view, constants.projection, constants.position, core::Float3(0.08f, 0.08f, 0.1f),
                                           core::Span<const LightRecord>(&sun, 1), static_cast<u32>(rhi::TextureFormat::RGBA16Float));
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
                rendertest::BindEnvironment(litContext, ibl, *env);
            }
            core::Profiler& profiler = core::Profiler::Get();
            profiler.Arm();
            std::vector<double> litNs, plainNs;
            u32 frame = 0;
            size_t round = 0;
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
                        rendertest::DrawCascadeCasters(renderer, maps, cascades, frame, items, casters);
                        rendertest::AddCascadePasses(graph, maps, cascadeHandle, casters);
                    }
                    rendertest::ForwardTargets targets = rendertest::CreateForwardTargets(graph, kWidth, kHeight);
                    RenderGraphResource out = graph.ImportTexture("view.output", bench.output, bench.outputView,
                                                                  u32(rhi::ResourceState::RenderTarget), std::nullopt);
                    rendertest::AddForwardPasses(graph, targets, depth, forward, clear, [&](RenderGraphPassBuilder& b) {
                        if (cascadeHandle.IsValid())
                            b.ReadTexture(cascadeHandle);
                        if (environment != nullptr)
                        {
                            b.ReadTexture(environment->prefilteredHandle);
                            b.ReadBuffer(environment->shHandle);
                            b.ReadTexture(ibl.BrdfHandle());
                        }
                    });
                    if (lit)
                        sky.Declare(graph, rendertest::SkyBehind(targets, context, constants.position, sun.direction, environment, kWidth,
                                                                 kHeight, frame));
                    tonemap.DeclareArgs(graph, rendertest::ToneMapInto(targets.color, out, kWidth, kHeight, frame));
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
            state.counters["cost"] = p > 0.0 ? l / p : 0.0;
            SetPassTimeCounters(state, profiler);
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

BENCHMARK(LightingFrameCost)->MinTime(5.0)->UseRealTime()->Unit(benchmark::kMillisecond);
