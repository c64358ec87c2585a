/*
 * Lets tests run the composer's frame logic and read back what it did, with passes whose bodies
 * draw nothing. AllFakes owns one PassFakes and gives its address to each recording pass, so their
 * log lines form a single list in call order. Fill puts the passes where the composer looks for
 * them; when one is declared it adds an empty graph pass, through FakeStep except for the light
 * grid. PacketRenderer stands apart, with an optional log of its own. Textures made for import
 * belong to PassFakes, so the device must outlive it.
 */
#pragma once
// Stand-ins of the composer's collaborators: a scene renderer that turns every item into one
// packet and logs its calls, and recording pass objects for every lighting and post-processing
// slot. Each recording pass declares one pass under its own name (so that golden lists show
// where it runs) and logs what it was called with.

#include "GraphFake.h"
#include "Render/Compose/PassInterfaces.h"
#include "Render/Compose/SceneFrameComposer.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Core/SceneRenderer.h"
#include "Render/Frame/SsrPass.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rendertest
{
    using namespace render;

    // A packet's fake objects: the replays only hand them on.
    inline rhi::RenderPipeline* FakePipeline() { return reinterpret_cast<rhi::RenderPipeline*>(std::uintptr_t(0x1000)); }
    // Like the pipeline above, a made-up address that is not null, so it passes null checks but
    // must never be dereferenced.
    inline rhi::Buffer* FakeBuffer() { return reinterpret_cast<rhi::Buffer*>(std::uintptr_t(0x2000)); }

    // One packet per item, its index count the item's `index` (or 3 when negative).
    class PacketRenderer final : public SceneRenderer
    {
    public:
        // Without a log the renderer stays silent but still collects contexts and runs. The log is
        // borrowed and must outlive the renderer.
        explicit PacketRenderer(std::vector<std::string>* log = nullptr) : m_log(log) {}
        // The span points into the renderer itself and is valid only as long as it lives. Its
        // length must match the array.
        core::Span<const u16> Phases() const override { return core::Span<const u16>(m_phases, 3); }
        // Draw, DrawDepth and DrawPick give the same packets and differ only in the name they log,
        // so a test that must tell them apart needs the log.
        void Draw(const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out) override
        {
            Note("Draw", context, items, out);
        }
        void DrawDepth(const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out) override
        {
            Note("DrawDepth", context, items, out);
        }
        void DrawPick(const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out) override
        {
            Note("DrawPick", context, items, out);
        }
        void Prepare(u32 items, u32 frame) override { Log("Prepare " + std::to_string(items) + " " + std::to_string(frame)); }
        // Logs whether a map was given and not its address, which keeps the lines the same from
        // run to run.
        void SetShadowMap(rhi::TextureView* map, u64) override { Log(std::string("SetShadowMap ") + (map ? "map" : "null")); }
        void SetShadowAtlas(rhi::TextureView* atlas, u64, u32 tiles) override
        {
            // The space after the word separates it from the tile count, as in "SetShadowAtlas
            // atlas 4" or "SetShadowAtlas null 0".
            Log(std::string("SetShadowAtlas ") + (atlas ? "atlas " : "null ") + std::to_string(tiles));
        }
        void SetOption1(i32 v) override { Log("SetOption1 " + std::to_string(v)); }
        void SetOption2(i32 v) override { Log("SetOption2 " + std::to_string(v)); }
        void SetOption3(i32 v) override { Log("SetOption3 " + std::to_string(v)); }
        void SetOption4(i32 v) override { Log("SetOption4 " + std::to_string(v)); }
        // Only the count is logged; the buffer and the data pointer are ignored.
        void SetEnvironment(rhi::Buffer*, const void*, u32 count) override { Log("SetEnvironment " + std::to_string(count)); }
        void SetLights(core::Span<const ShadowView> views, u32) override { Log("SetLights " + std::to_string(views.Size())); }
        void DrawInstanced(core::Span<const ComposerScene* const> scenes, rhi::CommandEncoder*) override
        {
            Log("DrawInstanced " + std::to_string(scenes.Size()));
        }
        void EndFrame() override { Log("EndFrame"); }

        // One copy per call of any of the three draw methods, at the same index as its items in
        // `runs`. Neither list is cleared here, so a test that draws repeatedly must remember the
        // sizes or look at the back.
        std::vector<SceneDrawContext> contexts;
        // Holds the item pointers and not copies, so they may be followed only while the frame
        // that made the items is alive.
        std::vector<std::vector<RenderItem*>> runs;
        // When set, the packets have no index buffer, and a replay skips such packets. The calls
        // are still logged and collected.
        bool noIndexBuffer = false;

    private:
        // The id is read at the time of the call, so SetId must come before the first call whose
        // line matters. A renderer with id 1 that draws two items writes "r1 Draw 2".
        void Log(const std::string& line)
        {
            if (m_log != nullptr)
                m_log->push_back("r" + std::to_string(Id()) + " " + line);
        }
        // Shared body of the three draw methods. It logs and stores the call before it makes
        // packets, so a call with no items still leaves a line, a context and an empty run.
        void Note(const char* slot, const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out)
        {
            Log(std::string(slot) + " " + std::to_string(items.Size()));
            contexts.push_back(context);
            // The span belongs to the caller, so the pointers are copied into a list that outlasts
            // the call.
            runs.push_back(std::vector<RenderItem*>(items.begin(), items.end()));
            for (RenderItem* item : items)
            {
                DrawPacket packet;
                packet.pipeline = FakePipeline();
                packet.indexBuffer = noIndexBuffer ? nullptr : FakeBuffer();
                // A negative index would turn into a huge count when cast: -1 would become
                // 4294967295. Zero is kept, giving a packet with no indices.
                packet.indexCount = item->index >= 0 ? static_cast<u32>(item->index) : 3u;
                out.PushBack(packet);
            }
        }
        u16 m_phases[3] = {kPhaseOpaque, kPhaseMasked, kPhaseTransparent};
        std::vector<std::string>* m_log;
    };

    // What the recording passes share: the call log and the device whose textures they import.
    struct PassFakes
    {
        std::vector<std::string> log;
        // Must be set before the first call of Texture and stay valid until the destructor has
        // run.
        rhi::Device* device = nullptr;
        std::vector<std::pair<rhi::Texture*, rhi::TextureView*>> textures;

        // Destroys each view before the texture it looks at. The device is touched only if a
        // texture was made, so fakes without textures work with a null device.
        ~PassFakes()
        {
            for (auto& t : textures)
            {
                device->DestroyTextureView(&t.second);
                device->DestroyTexture(&t.first);
            }
        }
        // A 2D texture (array) of the device, destroyed with the fakes.
        std::pair<rhi::Texture*, rhi::TextureView*> Texture(rhi::TextureFormat format, u32 size, u32 layers, const char* label)
        {
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(format, size, size, 1, label);
            // Chooses the depth description by the position of the format in the enum, which
            // relies on the depth and stencil formats standing together between these two.
            // Depth32Float takes this branch, RGBA16Float keeps the colour description.
            if (format >= rhi::TextureFormat::Depth16Unorm && format <= rhi::TextureFormat::Stencil8)
                desc = rhi::TextureDesc::DepthTarget2D(format, size, size, 1, label);
            // Set last, because the branch above replaces the whole description and would drop an
            // earlier value.
            desc.arrayLayers = layers;
            rhi::Texture* texture = nullptr;
            rhi::TextureView* view = nullptr;
            // On failure nothing is stored, so the destructor has nothing to free. The callers
            // that cache the pair still see a null texture and try again on their next call.
            if (device->CreateTexture(desc, &texture) != rhi::ErrorCode::Ok)
                return {nullptr, nullptr};
            device->CreateTextureView(texture, rhi::TextureViewDesc{}, &view);
            textures.push_back({texture, view});
            // Returns a copy of the pair, so callers are not affected when the vector grows.
            return textures.back();
        }
    };

    // Declares a pass `name` that reads `input` and writes a new transient texture (or `output`).
    inline RenderGraphResource FakeStep(RenderGraph& graph, const char* name, RenderGraphResource input, u32 width, u32 height,
                                        RenderGraphResource output = RenderGraphResource(), bool clear = false)
    {
        // A valid `output` is drawn into as it is, and the size arguments then play no part. That
        // is why callers with a fixed target may pass 0 for both.
        if (!output.IsValid())
        {
            // A size of 0 is raised to 1, so the graph never gets an empty texture.
            RenderGraphTextureDesc desc(static_cast<u32>(rhi::TextureFormat::RGBA16Float), width > 0 ? width : 1, height > 0 ? height : 1);
            output = graph.CreateTexture(name, desc);
        }
        // The callback captures the function's parameters by reference, so it has to run before
        // FakeStep returns.
        graph.AddPass(name, RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // The read makes this pass depend on whichever pass wrote the input. Passes without an
            // input hand in an invalid resource and declare no read.
            if (input.IsValid())
                b.ReadTexture(input);
            // By default the target's contents are loaded, so a pass that draws over an existing
            // colour, such as sky or decals, depends on what was there before.
            b.SetColorAttachment(0, output, clear ? rhi::LoadOp::Clear : rhi::LoadOp::Load, rhi::StoreOp::Store);
            // Keeps the pass in the graph even when nothing reads its result, so that it still
            // shows in the list of passes.
            b.SetSideEffects();
            b.SetExecute([](rhi::RenderPassEncoder&) {});
        });
        // The caller can feed the result into the next step, which is how a chain of
        // post-processing passes forms.
        return output;
    }

    class FakeClusteredLights final : public ClusteredLights
    {
    public:
        explicit FakeClusteredLights(PassFakes* f) : fakes(f) {}
        void Prepare(u32 frame) override { fakes->log.push_back("lights.Prepare " + std::to_string(frame)); }
        LightGridBindings Declare(RenderGraph& graph, const RenderView&, u32, u32 viewIndex) override
        {
            fakes->log.push_back("lights.Declare " + std::to_string(viewIndex));
            RenderGraphBufferDesc desc{256, 32};
            LightGridBindings bindings;
            bindings.lightBuffer = graph.CreateBuffer("lights.grid", desc);
            graph.AddPass("lights.cluster", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
                // Makes this pass the producer of the buffer it returns. Unlike FakeStep it
                // declares no side effects, so the write is its only link to the rest of the
                // graph.
                b.WriteStorage(bindings.lightBuffer);
                b.SetComputeExecute([](rhi::ComputePassEncoder&) {});
            });
            // Only the light buffer is filled in; the other bindings keep their defaults.
            return bindings;
        }
        PassFakes* fakes;
    };

    class FakeTonemap final : public TonemapPass
    {
    public:
        explicit FakeTonemap(PassFakes* f) : fakes(f) {}
        void Declare(RenderGraph& graph, const TonemapDeclare& args) override
        {
            // The suffixes appear in a fixed order, so a call with both flags set reads "tonemap
            // copy clear".
            fakes->log.push_back(std::string("tonemap") + (args.copyMode ? " copy" : "") + (args.clear ? " clear" : ""));
            calls.push_back(args);
            // The size of 0 is fine because the pass draws into the given output. This is the only
            // fake that passes on a clear flag.
            FakeStep(graph, "tonemap", args.color, 0, 0, args.output, args.clear);
        }
        std::vector<TonemapDeclare> calls;
        PassFakes* fakes;
    };

    // The textures are made on the first request for a view and then kept for every frame index.
    // The import methods only pass on what is there, so AtlasView must be called before
    // ImportAtlas, and CascadeMapView before ImportCascadeMap.
    class FakeShadowResources final : public ShadowResources
    {
    public:
        explicit FakeShadowResources(PassFakes* f) : fakes(f) {}
        u32 TileSize() const override { return tileSize; }
        u32 CascadeResolution() const override { return 256; }
        u32 FramesInFlight() const override { return framesInFlight; }
        rhi::TextureView* AtlasView(u32) override
        {
            // The atlas size is read only here, so a test must choose its settings before the
            // first request.
            if (atlas.first == nullptr)
                atlas = fakes->Texture(rhi::TextureFormat::Depth32Float, AtlasSize(), 2, "shadow.atlas");
            return atlas.second;
        }
        rhi::TextureView* CascadeMapView(u32, u32 views) override
        {
            if (cascades.first == nullptr)
                cascades = fakes->Texture(rhi::TextureFormat::Depth32Float, 256, 4 * views, "shadow.cascades");
            return cascades.second;
        }
        RenderGraphResource ImportAtlas(RenderGraph& graph, u32) override
        {
            return graph.ImportTexture("shadow.atlas", atlas.first, atlas.second);
        }
        RenderGraphResource ImportCascadeMap(RenderGraph& graph, u32) override
        {
            return graph.ImportTexture("shadow.map", cascades.first, cascades.second);
        }
        // With `tileClear` off the composer is told there is no pipeline, which lets a test take
        // that path.
        rhi::RenderPipeline* TileClearPipeline() override { return tileClear ? FakePipeline() : nullptr; }
        // Both generations stay constant, so nothing ever looks recreated from one frame to the
        // next.
        u64 Generation() const override { return 1; }
        u64 AtlasGeneration() const override { return 1; }
        u32 tileSize = 64;
        u32 framesInFlight = 2;
        bool tileClear = true;
        std::pair<rhi::Texture*, rhi::TextureView*> atlas{nullptr, nullptr};
        std::pair<rhi::Texture*, rhi::TextureView*> cascades{nullptr, nullptr};
        PassFakes* fakes;
    };

    class FakeIbl final : public IblPass
    {
    public:
        explicit FakeIbl(PassFakes* f) : fakes(f) {}
        bool Enabled() const override { return enabled; }
        void BuildPipelines(RenderGraph&) override { fakes->log.push_back("ibl.BuildPipelines"); }
        void Prepare(rhi::CommandEncoder*) override { fakes->log.push_back("ibl.Prepare"); }
        const IblEnvironment* Declare(const ExtractFrame& frame, const IblEnvironment*, core::Float3, RenderGraph& graph) override
        {
            // Logged before the early return, so the line appears even for a frame that gets no
            // environment.
            fakes->log.push_back("ibl.Declare");
            // Compares addresses to pick out one frame. The default null matches no frame, and a
            // matching frame gets no "ibl" pass either.
            if (withoutEnvironment == &frame)
                return nullptr;
            // Each environment has its own allocation, so pointers handed out earlier stay valid
            // when the vector grows. All of them live until the fake is destroyed.
            environments.push_back(std::make_unique<IblEnvironment>());
            environments.back()->version = 7;
            // The sky inputs as the lighting pass hands them on.
            const SkyRecord& sky = frame.Sky();
            // Packs mode, rotation, sun size and sun intensity into x, y, z and w in this order,
            // with the mode converted to a float.
            environments.back()->skyParameters =
                core::Float4(static_cast<f32>(sky.skyMode), sky.skyRotation, sky.sunAngularSize, sky.sunIntensity);
            environments.back()->backgroundIntensity = sky.skyBackgroundIntensity;
            // Has no input and draws into a small texture of its own. The result is dropped,
            // because the environment reaches the caller through the returned pointer.
            FakeStep(graph, "ibl", RenderGraphResource(), 8, 8);
            return environments.back().get();
        }
        rhi::TextureView* BrdfView() const override { return nullptr; }
        RenderGraphResource BrdfHandle() const override { return RenderGraphResource(); }
        bool enabled = true;
        const ExtractFrame* withoutEnvironment = nullptr;
        std::vector<std::unique_ptr<IblEnvironment>> environments;
        PassFakes* fakes;
    };

    class FakeProbes final : public ReflectionProbePass
    {
    public:
        explicit FakeProbes(PassFakes* f) : fakes(f) {}
        // Beginning a frame and adding probes change nothing: a test sets `count` and `updates`
        // directly, and they stay until it changes them.
        void BeginFrame() override {}
        void AddProbes(const ExtractFrame&, core::Span<const ProbeRecord>) override {}
        u32 ProbeCount() const override { return count; }
        void RefreshGpuData() override { fakes->log.push_back("probes.Refresh"); }
        rhi::Buffer* ProbeBuffer() const override { return nullptr; }
        const void* ProbeData() const override { return nullptr; }
        void Prepare(rhi::CommandEncoder*) override { fakes->log.push_back("probes.Prepare"); }
        RenderGraphResource ImportCaptured(RenderGraph& graph) override
        {
            if (captured.first == nullptr)
                captured = fakes->Texture(rhi::TextureFormat::RGBA16Float, 16, 6 * (count > 0 ? count : 1), "probes.captured");
            return graph.ImportTexture("probes.captured", captured.first, captured.second);
        }
        RenderGraphResource ImportPrefiltered(RenderGraph& graph) override
        {
            if (prefiltered.first == nullptr)
                prefiltered = fakes->Texture(rhi::TextureFormat::RGBA16Float, 16, 6 * (count > 0 ? count : 1), "probes.prefilter");
            return graph.ImportTexture("probes.prefilter", prefiltered.first, prefiltered.second);
        }
        core::Span<const ProbeUpdate> UpdateList() const override
        {
            // Points into the vector, so the list must not be changed while the span is in use.
            return core::Span<const ProbeUpdate>(updates.data(), updates.size());
        }
        u32 Resolution() const override { return 16; }
        void ProbeRange(const ExtractFrame*, u32& first, u32& n) const override
        {
            // Every frame gets the whole range from 0, whichever frame is asked about.
            first = 0;
            n = count;
        }
        void DeclareBlit(RenderGraph& graph, u32 probe, RenderGraphResource source, RenderGraphResource target) override
        {
            fakes->log.push_back("probes.blit " + std::to_string(probe));
            FakeStep(graph, "probes.blit", source, 16, 16, target);
        }
        bool PrefilterReady() const override { return true; }
        void DeclarePrefilter(RenderGraph& graph, u32 probe, RenderGraphResource target) override
        {
            fakes->log.push_back("probes.prefilter " + std::to_string(probe));
            // The target is both input and output, so the pass comes after whatever wrote the
            // target before.
            FakeStep(graph, "probes.prefilter", target, 16, 16, target);
        }
        // Only logs. The update list is left as it is, so the same probes are offered again in the
        // next frame.
        void MarkCaptured(u32 probe, RenderGraph&, u32) override { fakes->log.push_back("probes.captured " + std::to_string(probe)); }
        u32 count = 0;
        std::vector<ProbeUpdate> updates;
        std::pair<rhi::Texture*, rhi::TextureView*> captured{nullptr, nullptr};
        std::pair<rhi::Texture*, rhi::TextureView*> prefiltered{nullptr, nullptr};
        PassFakes* fakes;
    };

    class FakeSky final : public SkyPass
    {
    public:
        explicit FakeSky(PassFakes* f) : fakes(f) {}
        void Declare(RenderGraph& graph, const SkyDeclare& args) override
        {
            calls.push_back(args);
            fakes->log.push_back("sky " + std::to_string(args.viewIndex));
            // Draws into the given colour and reads nothing, so the size matters only if that
            // colour is invalid.
            FakeStep(graph, "sky", RenderGraphResource(), args.width, args.height, args.color);
        }
        std::vector<SkyDeclare> calls;
        PassFakes* fakes;
    };

    // Leaves no log line, so its run can be seen only in the graph's list of passes. The result is
    // a new texture of the given size.
    class FakeBloom final : public BloomPass
    {
    public:
        explicit FakeBloom(PassFakes* f) : fakes(f) {}
        RenderGraphResource Declare(RenderGraph& graph, RenderGraphResource color, u32 w, u32 h, f32, f32, u32) override
        {
            return FakeStep(graph, "bloom", color, w, h);
        }
        PassFakes* fakes;
    };

    class FakeTaa final : public TaaPass
    {
    public:
        explicit FakeTaa(PassFakes* f) : fakes(f) {}
        RenderGraphResource Declare(RenderGraph& graph, const TaaDeclare& args) override
        {
            return FakeStep(graph, "taa", args.color, args.width, args.height);
        }
        // The slot is logged here, while the SSGI and exposure fakes ignore the same call.
        void InvalidateHistory(u32 slot) override { fakes->log.push_back("taa.Invalidate " + std::to_string(slot)); }
        PassFakes* fakes;
    };

    class FakeAo final : public AoPass
    {
    public:
        explicit FakeAo(PassFakes* f) : fakes(f) {}
        RenderGraphResource Declare(RenderGraph& graph, const AoDeclare& args) override
        {
            return FakeStep(graph, "ao", args.depth, args.width, args.height);
        }
        RenderGraphResource DeclareApply(RenderGraph& graph, RenderGraphResource color, RenderGraphResource ao, u32 w, u32 h, f32) override
        {
            // The occlusion input is deliberately unused, and the cast keeps the compiler quiet
            // about it. The apply pass therefore reads only the colour.
            static_cast<void>(ao);
            return FakeStep(graph, "ao.apply", color, w, h);
        }
        PassFakes* fakes;
    };

    class FakeSsr final : public SsrPass
    {
    public:
        // The base class is the real pass and gets two nulls here, so Declare must do all its work
        // itself and never call the base version.
        explicit FakeSsr(PassFakes* f) : SsrPass(nullptr, nullptr), fakes(f) {}
        RenderGraphResource Declare(RenderGraph& graph, const SsrDeclare& args) override
        {
            return FakeStep(graph, "ssr", args.color, args.width, args.height);
        }
        PassFakes* fakes;
    };

    class FakeSsgi final : public SsgiPass
    {
    public:
        explicit FakeSsgi(PassFakes* f) : fakes(f) {}
        RenderGraphResource Declare(RenderGraph& graph, const SsgiDeclare& args) override
        {
            return FakeStep(graph, "ssgi", args.color, args.width, args.height);
        }
        void InvalidateHistory(u32) override {}
        PassFakes* fakes;
    };

    class FakeResolve final : public MsaaResolvePass
    {
    public:
        explicit FakeResolve(PassFakes* f) : fakes(f) {}
        ResolvedGBuffer Declare(RenderGraph& graph, const ResolvedGBuffer& in, u32 depthFormat, u32 w, u32 h) override
        {
            // Starts as a copy, so every handle except the depth passes through unchanged.
            ResolvedGBuffer out = in;
            RenderGraphTextureDesc desc(depthFormat, w, h);
            out.depth = graph.CreateTexture("msaa.depth", desc);
            FakeStep(graph, "msaa.resolve", in.depth, w, h, RenderGraphResource());
            return out;
        }
        PassFakes* fakes;
    };

    class FakeFxaa final : public FxaaPass
    {
    public:
        explicit FakeFxaa(PassFakes* f) : fakes(f) {}
        void Declare(RenderGraph& graph, const FxaaDeclare& args) override { FakeStep(graph, "fxaa", args.input, 0, 0, args.output); }
        PassFakes* fakes;
    };

    class FakeDebugBlit final : public DebugBlitPass
    {
    public:
        explicit FakeDebugBlit(PassFakes* f) : fakes(f) {}
        void Declare(RenderGraph& graph, const DebugBlitDeclare& args) override
        {
            fakes->log.push_back("debug.blit");
            FakeStep(graph, "debug.blit", args.source, 0, 0, args.target);
        }
        PassFakes* fakes;
    };

    class FakeDecals final : public DecalPass
    {
    public:
        explicit FakeDecals(PassFakes* f) : fakes(f) {}
        void Prepare(u32) override { fakes->log.push_back("decals.Prepare"); }
        void Declare(RenderGraph& graph, RenderGraphResource color, RenderGraphResource, const LightGridBindings&, const ViewConstants&, u32,
                     u32, const ExtractFrame*) override
        {
            // The colour is the output and not an input, so decals go on top of what it holds. The
            // depth and light grid arguments are ignored, and the step itself adds no log line.
            FakeStep(graph, "decals", RenderGraphResource(), 0, 0, color);
        }
        void EndFrame() override { fakes->log.push_back("decals.EndFrame"); }
        PassFakes* fakes;
    };

    class FakeExposure final : public ExposurePass
    {
    public:
        explicit FakeExposure(PassFakes* f) : fakes(f) {}
        RenderGraphResource Declare(RenderGraph& graph, const ExposureDeclare& args) override
        {
            // The result is a single texel, whatever the size of the colour it reads.
            return FakeStep(graph, "exposure", args.color, 1, 1);
        }
        void InvalidateHistory(u32) override {}
        PassFakes* fakes;
    };

    class FakePick final : public PickPass
    {
    public:
        explicit FakePick(PassFakes* f) : fakes(f) {}
        u32 ActiveRequestCount() const override { return key != 0 ? 1 : 0; }
        // A key of 0 means no request. The first test is needed because a view key of 0 would
        // otherwise match the idle state.
        bool HasActiveRequest(u64 viewKey) const override { return key != 0 && viewKey == key; }
        void BeginFrame(u32 frame) override { fakes->log.push_back("pick.BeginFrame " + std::to_string(frame)); }
        void Declare(RenderGraph& graph, u64, const ViewConstants&, u32, u32, u32, u32, PickDrawCallback draw,
                     SceneFrameComposer* composer, const RenderView*) override
        {
            // The callback and its composer are only stored, never called here, so a test can
            // check them or make the call itself.
            callback = draw;
            owner = composer;
            FakeStep(graph, "pick", RenderGraphResource(), 1, 1);
        }
        u64 key = 0;
        PickDrawCallback callback = nullptr;
        SceneFrameComposer* owner = nullptr;
        PassFakes* fakes;
    };

    // Every recording pass, owned together.
    struct AllFakes
    {
        explicit AllFakes(rhi::Device* device) { fakes.device = device; }
        // Declared first, so it is built before the passes that take its address and destroyed
        // after them. Because of those addresses an AllFakes must not be copied or moved.
        PassFakes fakes;
        FakeClusteredLights lights{&fakes};
        FakeTonemap tonemap{&fakes};
        FakeShadowResources shadows{&fakes};
        FakeIbl ibl{&fakes};
        FakeProbes probes{&fakes};
        FakeSky sky{&fakes};
        FakeBloom bloom{&fakes};
        FakeTaa taa{&fakes};
        FakeAo ao{&fakes};
        FakeSsr ssr{&fakes};
        FakeSsgi ssgi{&fakes};
        FakeResolve resolve{&fakes};
        FakeFxaa fxaa{&fakes};
        FakeDebugBlit blit{&fakes};
        FakeDecals decals{&fakes};
        FakeExposure exposure{&fakes};
        FakePick pick{&fakes};

        // The constructor's passes into `args`, the others into `settings`.
        void Fill(FrameComposerArgs& args, ComposerFrameSettings& settings)
        {
            // The slot's enum value is the index into the pass array. The pointers are borrowed,
            // so the fakes must outlive the composer that gets them.
            auto put = [&](RenderObjectSlot slot, RenderPassObject* object) { args.passes[static_cast<u32>(slot)] = object; };
            put(RenderObjectSlot::ClusteredLights, &lights);
            put(RenderObjectSlot::Tonemap, &tonemap);
            put(RenderObjectSlot::ShadowResources, &shadows);
            put(RenderObjectSlot::ImageBasedLighting, &ibl);
            put(RenderObjectSlot::Sky, &sky);
            put(RenderObjectSlot::Bloom, &bloom);
            put(RenderObjectSlot::Taa, &taa);
            put(RenderObjectSlot::Ao, &ao);
            put(RenderObjectSlot::Fxaa, &fxaa);
            put(RenderObjectSlot::AutoExposure, &exposure);
            put(RenderObjectSlot::DebugBlit, &blit);
            // These six have no slot in the array and travel with the frame settings, so a test
            // can take one out for a single frame by setting its pointer to null.
            settings.decals = &decals;
            settings.ssr = &ssr;
            settings.ssgi = &ssgi;
            settings.msaaResolve = &resolve;
            settings.picking = &pick;
            settings.reflectionProbes = &probes;
        }
    };
} // namespace rendertest
