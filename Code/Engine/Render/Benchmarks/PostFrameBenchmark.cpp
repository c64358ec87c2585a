// One frame of a lit scene (a cube, a sphere and a floor under a sun, the mesh renderer's forward
// pass) at 1280 x 720 on the CPU Vulkan driver (lavapipe, validation off), recorded, submitted and
// waited for, with and without post-processing; the two kinds of frame alternate within one
// benchmark (the machine's speed drifts, so frames that alternate share its spells). Counters give
// each side's median frame and "cost" (post over plain: a cost-of-feature figure, not a peer), with the frame profiler disarmed:
// - PostFrameCost: bloom, GTAO and TAA against the plain frame (forward pass and tone map).
// - PostFrameAllCost: the same with SSR and SSGI as well.
//   Both then run 16 more pairs with the profiler armed: each pass's GPU time in the post frames
//   (GpuPassProfiler through the frame profiler, passes of one name added up per frame, median
//   over the frames) as <name>_gpu_ms, and the cost of those pairs as armed_cost.
// - PostFramePerPass: the plain frame, then each effect alone; each effect's counter is its median
//   frame minus the plain one's.

#include "CrateFrameBench.h"
#include "Render/Frame/RenderView.h"
#include "Render/Frame/SsrPass.h"
#include "Render/Passes/AoPass.h"
#include "Render/Passes/BloomPass.h"
#include "Render/Passes/SsgiPass.h"
#include "Render/Passes/TaaPass.h"

#include <memory>

namespace
{
    using rendertest::MakeCube;
    using rendertest::MakeSphere;
    using rendertest::ToneMapInto;
    using rendertest::Translation;

    // Armed pairs after the timed ones, for the per-pass GPU times.
    constexpr u32 kProfiledPairs = 16;

    enum Effect : u32
    {
        kBloom = 1,
        kAo = 2,
        kTaa = 4,
        kSsr = 8,
        kSsgi = 16,
    };

    // The shared device, queue and shader host, the passes and the scene, all released at the end.
    struct PostBench : Bench
    {
        std::unique_ptr<materials::MeshPipelineCache> pipelines;
        std::unique_ptr<materials::MaterialGpuCache> materialCache;
        std::unique_ptr<MeshRenderer> renderer;
        std::unique_ptr<ToneMappingPass> tonemap;
        std::unique_ptr<post::BloomPass> bloom;
        std::unique_ptr<post::AoPass> ao;
        std::unique_ptr<post::TaaPass> taa;
        std::unique_ptr<SsrPass> ssr;
        std::unique_ptr<post::SsgiPass> ssgi;
        std::unique_ptr<RenderGraph> graph;
        assets::StaticMesh cube, sphere;
        core::Ref<materials::Material> red, white, grey;
        RenderItem cubeItem, sphereItem, floorItem;
        RenderItem* list[3] = {&cubeItem, &sphereItem, &floorItem};
        LightRecord sun;
        u32 frame = 0;

        bool Open(core::FileSystem* dataRoot)
        {
            if (!Bench::Open(dataRoot))
                return false;
            pipelines = std::make_unique<materials::MeshPipelineCache>(host.System(), device, 2);
            materialCache = std::make_unique<materials::MaterialGpuCache>();
            if (materialCache->Init(device, 2) != 0)
                return false;
            RenderObjectArgs args;
            args.device = device;
            args.shaders = host.System();
            args.framesInFlight = 2;
            args.meshStore = pipelines.get();
            args.materialCache = materialCache.get();
            renderer = std::make_unique<MeshRenderer>(core::DefaultAllocator(), args);
            tonemap = std::make_unique<ToneMappingPass>(args);
            bloom = std::make_unique<post::BloomPass>(args);
            ao = std::make_unique<post::AoPass>(args);
            taa = std::make_unique<post::TaaPass>(args);
            ssr = std::make_unique<SsrPass>(args);
            ssgi = std::make_unique<post::SsgiPass>(args);
            for (RenderPassObject* pass : std::initializer_list<RenderPassObject*>{renderer.get(), tonemap.get(), bloom.get(), ao.get(),
                                                                                   taa.get(), ssr.get(), ssgi.get()})
                if (pass->Init() != core::ErrorCode::Ok)
                    return false;
            graph = std::make_unique<RenderGraph>(core::DefaultAllocator(), device, 2);

            MakeCube(cube);
            MakeSphere(sphere, 16, 24);
            red = materials::BuildPbrTemplate("red", core::Color(0.8f, 0.2f, 0.15f, 1.0f), 0.0f, 0.6f, "forward");
            white = materials::BuildPbrTemplate("white", core::Color(0.95f, 0.95f, 0.95f, 1.0f), 0.0f, 0.2f, "forward");
            grey = materials::BuildPbrTemplate("grey", core::Color(0.5f, 0.5f, 0.5f, 1.0f), 0.0f, 0.3f, "forward");
            cubeItem.mesh = &cube;
            cubeItem.material = red.Get();
            cubeItem.entity = 7;
            cubeItem.transform = Translation(-0.9f, 0.0f, 0.0f);
            sphereItem.mesh = &sphere;
            sphereItem.material = white.Get();
            sphereItem.entity = 9;
            sphereItem.transform = Translation(0.9f, 0.0f, 0.0f);
            floorItem.mesh = &cube;
            floorItem.material = grey.Get();
            floorItem.entity = 11;
            floorItem.transform = Translation(0.0f, -0.65f, -0.5f);
            floorItem.transform.m[0] = 8.0f;
            floorItem.transform.m[5] = 0.1f;
            floorItem.transform.m[10] = 6.0f;
            sun.direction = core::Float3::Normalized(core::Float3(-0.6f, -1.0f, -0.5f));
            sun.intensity = 12.0f;

            return true;
        }

        // Records, submits and waits for one frame with the given effects; its wall time in milliseconds.
        double Frame(u32 effects)
        {
            Clock::time_point start = Clock::now();
            core::Profiler::Get().BeginFrame();
            core::Span<RenderItem* const> items(list, 3);
            core::Float4x4 view = core::Float4x4::LookAt({0.0f, 1.2f, 4.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
            core::Float4x4 projection = core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / kHeight, 0.1f, 100.0f);
            core::Float4x4 jittered = projection;
            if ((effects & kTaa) != 0)
            {
                u32 n = frame % 8 + 1;
                f32 hx = 0.0f, hy = 0.0f, scale = 0.5f;
                for (u32 i = n; i > 0; i /= 2, scale *= 0.5f)
                    hx += static_cast<f32>(i % 2) * scale;
                scale = 1.0f / 3.0f;
                for (u32 i = n; i > 0; i /= 3, scale /= 3.0f)
                    hy += static_cast<f32>(i % 3) * scale;
                RenderView::JitterProjection(jittered, (hx - 0.5f) * 2.0f / kWidth, (hy - 0.5f) * 2.0f / kHeight);
            }
            SceneDrawContext context;
            context.viewMatrix = view;
            context.viewProjection = core::Float4x4::Mul(view, jittered);
            context.previousViewProjection = context.viewProjection;
            context.cameraPosition = core::Float3(0.0f, 1.2f, 4.0f);
            context.ambientColor = core::Float3(0.08f, 0.08f, 0.1f);
            context.lights = core::Span<const LightRecord>(&sun, 1);
            context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);

            u32 slot = frame % 2;
            graph->BeginFrame(slot);
            graph->SetReferenceSize(kWidth, kHeight);
            renderer->Prepare(3, slot);
            rhi::CommandEncoder* encoder = Begin();
            renderer->UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&items, 1), encoder);
            core::Array<DrawPacket> depth, forward;
            SceneDrawContext prepass = context;
            prepass.passFlag = 1;
            renderer->DrawDepth(prepass, items, depth);
            renderer->Draw(context, items, forward);
            auto target = [&](const char* name, rhi::TextureFormat format) {
                RenderGraphTextureDesc desc(static_cast<u32>(format), kWidth, kHeight);
                return graph->CreateTexture(name, desc);
            };
            RenderGraphResource hdr = target("forward.hdr", rhi::TextureFormat::RGBA16Float);
            RenderGraphResource normal = target("forward.normal", rhi::TextureFormat::RG16Float);
            RenderGraphResource velocity = target("forward.velocity", rhi::TextureFormat::RG16Float);
            RenderGraphResource material = target("forward.material", rhi::TextureFormat::RG8Unorm);
            RenderGraphResource albedo = target("forward.albedo", rhi::TextureFormat::RGBA8Unorm);
            RenderGraphResource depthTarget = target("forward.depth", rhi::TextureFormat::Depth32Float);
            RenderGraphResource out =
                graph->ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::RenderTarget), std::nullopt);
            graph->AddPass("prepass", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                b.SetDepthAttachment(depthTarget, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
                b.SetExecute([&depth](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, depth.AsSpan()); });
            });
            graph->AddPass("forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                b.SetColorAttachment(0, hdr, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.05f, 0.07f, 0.12f, 1.0f});
                b.SetColorAttachment(1, normal, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                b.SetColorAttachment(2, velocity, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                b.SetColorAttachment(3, material, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                b.SetColorAttachment(4, albedo, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                b.SetDepthAttachment(depthTarget, rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f);
                b.SetExecute([&forward](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, forward.AsSpan()); });
            });
            RenderGraphResource color = hdr;
            core::Float4x4 inverse = core::Float4x4::Inverse(projection);
            if ((effects & kSsgi) != 0)
            {
                SsgiDeclare args;
                args.color = color;
                args.depth = depthTarget;
                args.normal = normal;
                args.velocity = velocity;
                args.albedo = albedo;
                args.width = args.viewportWidth = kWidth;
                args.height = args.viewportHeight = kHeight;
                args.projection = projection;
                args.inverseProjection = inverse;
                args.parameters.tier = 2;
                args.frameCounter = frame;
                color = ssgi->Declare(*graph, args);
            }
            if ((effects & kSsr) != 0)
            {
                SsrDeclare args;
                args.color = color;
                args.depth = depthTarget;
                args.normal = normal;
                args.material = material;
                args.velocity = velocity;
                args.width = args.viewportWidth = kWidth;
                args.height = args.viewportHeight = kHeight;
                args.projection = projection;
                args.inverseProjection = inverse;
                args.frameNumber = static_cast<i32>(frame);
                color = ssr->Declare(*graph, args);
            }
            if ((effects & kAo) != 0)
            {
                AoDeclare args;
                args.depth = depthTarget;
                args.normal = normal;
                args.width = kWidth;
                args.height = kHeight;
                args.projection = projection;
                args.inverseProjection = inverse;
                args.frameIndex = frame;
                args.mode = 1;
                RenderGraphResource term = ao->Declare(*graph, args);
                color = ao->DeclareApply(*graph, color, term, kWidth, kHeight, 0.6f);
            }
            if ((effects & kTaa) != 0)
            {
                TaaDeclare args;
                args.color = color;
                args.velocity = velocity;
                args.depth = depthTarget;
                args.width = kWidth;
                args.height = kHeight;
                args.nearPlane = 0.1f;
                args.farPlane = 100.0f;
                color = taa->Declare(*graph, args);
            }
            RenderGraphResource glow;
            if ((effects & kBloom) != 0)
                glow = bloom->Declare(*graph, color, kWidth, kHeight, 1.0f, 0.5f, 7);
            TonemapArgs tone = ToneMapInto(color, out, kWidth, kHeight, frame);
            tone.bloom = glow.IsValid() ? glow : color;
            tone.bloomIntensity = glow.IsValid() ? 0.05f : 0.0f;
            tonemap->DeclareArgs(*graph, tone);
            graph->Execute(encoder);
            renderer->EndFrame();
            Run(encoder);
            graph->EndFrame();
            core::Profiler::Get().EndFrame();
            ++frame;
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }

        ~PostBench()
        {
            if (device == nullptr)
                return;
            device->WaitIdle();
            graph.reset();
            ssgi.reset();
            ssr.reset();
            taa.reset();
            ao.reset();
            bloom.reset();
            tonemap.reset();
            renderer.reset();
            materialCache.reset();
            pipelines.reset();
            host.Shutdown();
        }
    };

    void Paired(benchmark::State& state, u32 effects)
    {
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        PostBench bench;
        if (!bench.Open(&dataRoot))
        {
            state.SkipWithError("no Vulkan device or no shader compiler");
            return;
        }
        // Warm up: pipelines, bind groups, histories and pooled textures of both kinds of frame.
        for (u32 i = 0; i < 4; ++i)
        {
            bench.Frame(0);
            bench.Frame(effects);
        }
        // The ratio is taken with the profiler disarmed, as the player runs. Armed, GpuPassProfiler's
        // timestamps and statistics queries around every pass make lavapipe flush several times per
        // pass, each flush a round of its rasterizer threads: that roughly doubles the thread
        // wake-ups of the post frame (about 20 passes) but adds little to the plain one (three).
        std::vector<double> plain, post;
        for (auto _ : state)
        {
            plain.push_back(bench.Frame(0));
            post.push_back(bench.Frame(effects));
        }
        double p = Median(plain), q = Median(post);
        state.counters["plain_ms"] = p;
        state.counters["post_ms"] = q;
        state.counters["cost"] = p > 0.0 ? q / p : 0.0;
        // Then pairs with the profiler armed, for the per-pass GPU times and the ratio as measured
        // under the profiler. The first armed pair creates and calibrates the GPU profiler.
        core::Profiler& profiler = core::Profiler::Get();
        profiler.Arm();
        bench.Frame(0);
        bench.Frame(effects);
        std::vector<double> armedPlain, armedPost;
        for (u32 i = 0; i < kProfiledPairs; ++i)
        {
            armedPlain.push_back(bench.Frame(0));
            armedPost.push_back(bench.Frame(effects));
        }
        double ap = Median(armedPlain);
        state.counters["armed_cost"] = ap > 0.0 ? Median(armedPost) / ap : 0.0;
        // The post frames are those with a "taa" pass; a plain frame has none.
        std::map<std::string, std::vector<double>> passTimes;
        for (u64 number = profiler.OldestFrameNumber(); number <= profiler.LatestFrameNumber(); ++number)
        {
            const core::FrameRecord* record = profiler.Frame(number);
            if (record == nullptr)
                continue;
            std::map<std::string, double> sums;
            for (const core::GpuScope& scope : record->gpuScopes)
            {
                core::StringView name = profiler.ScopeName(scope.scopeId);
                if (scope.end > scope.start)
                    sums[std::string(name.Data(), name.Size())] += core::TicksToMs(scope.end - scope.start, profiler.TicksPerSecond());
            }
            if (sums.count("taa") != 0)
                for (const auto& entry : sums)
                    passTimes[entry.first].push_back(entry.second);
        }
        for (const auto& entry : passTimes)
            state.counters[entry.first + "_gpu_ms"] = Median(entry.second);
        profiler.Disarm();
    }

    void PostFrameCost(benchmark::State& state) { Paired(state, kBloom | kAo | kTaa); }
    void PostFrameAllCost(benchmark::State& state) { Paired(state, kBloom | kAo | kTaa | kSsr | kSsgi); }

    void PostFramePerPass(benchmark::State& state)
    {
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        PostBench bench;
        if (!bench.Open(&dataRoot))
        {
            state.SkipWithError("no Vulkan device or no shader compiler");
            return;
        }
        const u32 kinds[6] = {0, kBloom, kAo, kTaa, kSsr, kSsgi};
        const char* names[6] = {"plain_ms", "bloom_ms", "gtao_ms", "taa_ms", "ssr_ms", "ssgi_ms"};
        for (u32 kind : kinds)
            bench.Frame(kind);
        std::vector<double> times[6];
        for (auto _ : state)
            for (u32 i = 0; i < 6; ++i)
                times[i].push_back(bench.Frame(kinds[i]));
        double plain = Median(times[0]);
        state.counters[names[0]] = plain;
        for (u32 i = 1; i < 6; ++i)
            state.counters[names[i]] = Median(times[i]) - plain;
    }
} // namespace

BENCHMARK(PostFrameCost)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PostFrameAllCost)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PostFramePerPass)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);
