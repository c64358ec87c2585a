/*
 * Adds a chain of full-screen passes to a render graph that shrinks the scene colour to a quarter
 * per side, traces against depth and normals, blurs the result, and merges it with a history kept
 * between frames. Further blurs and a composite pass follow when denoising is on. Init builds the
 * layouts, pipelines, samplers and a placeholder buffer. After that, Declare runs for each view
 * and returns the texture the caller should carry on with. Declare only records passes. Draw runs
 * later, when the graph executes, and finds or creates the bind groups. Replaced GPU objects are
 * kept for some frames because earlier frames may still use them.
 */
#include "Render/Passes/SsgiPass.h"

#include "Core/Log.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/PostHelpers.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystem.h"

#include <cstring>

namespace render::post
{
    namespace
    {
        // Indexed by Program, as is kPushSizes, so the two arrays and the enum must keep the same
        // order. The names also serve as the keys for shader revisions.
        constexpr const char* kNames[4] = {"ssgi", "ssgi_down", "ssgi_blur", "ssgi_resolve"};
        constexpr u32 kPushSizes[4] = {sizeof(SsgiTraceConstants), sizeof(SsgiDownConstants), sizeof(SsgiBlurConstants),
                                       sizeof(SsgiResolveConstants)};
        // The graph textures use this format, and BuildPipeline names the same one for its colour
        // targets. Change both together, since a pipeline has to match the attachments it draws
        // into.
        constexpr u32 kHdr = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
        // Size of the placeholder buffer and also the range Draw binds, so an environment buffer
        // supplied by the caller must hold at least this many bytes.
        constexpr u64 kShBytes = 144;

        // Expresses the viewport as fractions of the whole target. With width 1920, x 480 and
        // viewportWidth 960, rect[0] is 0.25 and rect[2] is 0.5. Width and height must not be
        // zero; Declare returns before reaching this if either is.
        void ViewportRect(const SsgiDeclare& args, f32 (&rect)[4])
        {
            f32 w = static_cast<f32>(args.width), h = static_cast<f32>(args.height);
            rect[0] = static_cast<f32>(args.x) / w;
            rect[1] = static_cast<f32>(args.y) / h;
            rect[2] = static_cast<f32>(args.viewportWidth) / w;
            rect[3] = static_cast<f32>(args.viewportHeight) / h;
        }

        // NaN fails the comparison and gives low, so the result is a usable number even for a
        // broken setting. std::max would depend on the argument order here.
        f32 AtLeast(f32 value, f32 low) { return value > low ? value : low; }
    } // namespace

    SsgiTraceConstants MakeSsgiTraceConstants(const SsgiDeclare& args)
    {
        SsgiTraceConstants c;
        std::memcpy(c.invProjection, args.inverseProjection.m, sizeof(c.invProjection));
        ViewportRect(args, c.viewportRect);
        const core::Float4x4& p = args.projection;
        // A perspective projection has 0 in this element and an orthographic one has 1. The
        // off-centre shift sits in row 2 for perspective and in row 3, with the opposite sign, for
        // orthographic, so the offsets below are picked by this test.
        bool ortho = p(3, 3) != 0.0f;
        c.projOffset[0] = ortho ? -p(3, 0) : p(2, 0);
        c.projOffset[1] = ortho ? -p(3, 1) : p(2, 1);
        c.projScaleX = p(0, 0);
        c.projScaleY = p(1, 1);
        const SsgiParameters& s = args.parameters;
        // These floors keep the values above zero when a setting is zero, negative or NaN.
        c.traceParamC = AtLeast(s.values[3], 0.001f);
        c.traceParamB = AtLeast(s.values[2], 0.01f);
        c.stepCount = s.steps > 1 ? s.steps : 1;
        // Tiers map to one to four rays: 0 and 1 give 1, 3 gives 3, and 7 gives 4.
        c.rayCount = s.tier < 2 ? 1 : (s.tier > 4 ? 4 : s.tier);
        // The device query behind this word answers false on every backend.
        c.yFlip = -1.0f;
        c.frameNumber = args.frameCounter;
        c.traceParamA = AtLeast(s.values[1], 0.1f);
        return c;
    }

    // Shared by the blur right after the trace, which uses a step width of 1, and by the denoise
    // passes, which pass a wider step each time. The other fields are the same for every blur of
    // one view.
    SsgiBlurConstants MakeSsgiBlurConstants(const SsgiDeclare& args, f32 stepWidth)
    {
        SsgiBlurConstants c;
        c.texelSize[0] = 1.0f / static_cast<f32>(args.width);
        c.texelSize[1] = 1.0f / static_cast<f32>(args.height);
        c.blurParam = AtLeast(args.parameters.more[2], 0.001f);
        c.stepWidth = stepWidth;
        std::memcpy(c.invProjection, args.inverseProjection.m, sizeof(c.invProjection));
        ViewportRect(args, c.viewportRect);
        c.yFlip = -1.0f;
        return c;
    }

    // Declare builds this once per view. The composite pass reuses a copy with temporal and
    // denoiseActive cleared, so a new field that must differ between the two draws has to be
    // overridden there too.
    SsgiResolveConstants MakeSsgiResolveConstants(const SsgiDeclare& args, bool historyValid, bool denoiseActive)
    {
        SsgiResolveConstants c;
        ViewportRect(args, c.viewportRect);
        c.texelSize[0] = 1.0f / static_cast<f32>(args.width);
        c.texelSize[1] = 1.0f / static_cast<f32>(args.height);
        const SsgiParameters& s = args.parameters;
        c.resolveParamA = s.more[0];
        c.historyValid = historyValid ? 1.0f : 0.0f;
        c.resolveParamB = s.more[1];
        c.resolveParamC = s.more[3];
        c.temporal = s.flag != 0 ? 1u : 0u;
        // The same setting makes SsgiDenoiseCount return 0, so a set skipDenoise never comes with
        // denoise passes in the graph.
        c.skipDenoise = static_cast<u32>(s.zero);
        c.denoiseActive = denoiseActive ? 1u : 0u;
        // NaN fails the comparison and counts as 0.
        c.intensity = s.values[0] > 0.0f ? s.values[0] : 0.0f;
        // Only the 3x3 rotation part is copied. Each row takes up four floats, so row 1, column 2
        // lands at index 6.
        for (u32 row = 0; row < 3; ++row)
            for (u32 col = 0; col < 3; ++col)
                c.cameraToWorld[row * 4 + col] = args.environment.inverseView(row, col);
        c.environmentColor[0] = args.environment.ambientColor.x;
        c.environmentColor[1] = args.environment.ambientColor.y;
        c.environmentColor[2] = args.environment.ambientColor.z;
        // Without an environment buffer Declare binds the placeholder, and the scale of 0 goes
        // with it.
        c.environmentScale = args.environment.shBuffer != nullptr ? args.environment.diffuseIntensity : 0.0f;
        return c;
    }

    // Number of extra blur passes. A cleared flag or a set zero field turns them off. Otherwise
    // last is capped, so 3 stays 3 and 9 becomes 4. The cap must not exceed the number of entries
    // in kDenoiseNames, which Declare indexes with it.
    u32 SsgiDenoiseCount(const SsgiParameters& parameters)
    {
        if (parameters.flag == 0 || parameters.zero != 0)
            return 0;
        u32 count = static_cast<u32>(parameters.last);
        return count > 4 ? 4 : count;
    }

    SsgiPass::SsgiPass(const RenderObjectArgs& args) : SsgiPass(args.device, args.shaders) {}

    // Stores the pointers and sets up empty containers without touching the GPU; Init has to
    // succeed before Declare can add passes. There are five caches for four programs because the
    // resolve program is drawn with two of them, once for the resolve and once for the composite.
    SsgiPass::SsgiPass(rhi::Device* device, shaders::ShaderSystem* shaders)
        : m_device(device), m_shaders(shaders),
          m_caches{core::HashMap<u64, CachedGroup>(core::DefaultAllocator()), core::HashMap<u64, CachedGroup>(core::DefaultAllocator()),
                   core::HashMap<u64, CachedGroup>(core::DefaultAllocator()), core::HashMap<u64, CachedGroup>(core::DefaultAllocator()),
                   core::HashMap<u64, CachedGroup>(core::DefaultAllocator())},
          m_retired(core::DefaultAllocator())
    {
    }

    SsgiPass::~SsgiPass() { Release(); }

    // Used by Init for the first build and by Declare after a shader reload. The pipeline layout
    // of the program must exist already. On failure the slot is left null, which Declare tests
    // before it adds any pass.
    bool SsgiPass::BuildPipeline(Program program)
    {
        // Frames in flight may still draw with the pipeline being replaced.
        RetirePipeline(m_device, m_destroyQueue, m_pipelines[program]);
        // The resolve program writes the picture and the new history in one draw, so it gets two
        // targets. The others use only the first.
        rhi::ColorTargetState targets[2] = {ColorTarget(rhi::TextureFormat::RGBA16Float), ColorTarget(rhi::TextureFormat::RGBA16Float)};
        m_pipelines[program] =
            CreateFullScreenPipeline(m_device, m_shaders, kNames[program], m_pipelineLayouts[program],
                                     core::Span<const rhi::ColorTargetState>(targets, program == kResolve ? 2 : 1), nullptr, kNames[program]);
        return m_pipelines[program] != nullptr;
    }

    // Creates each layout before the pipeline that needs it. A failure returns at once and leaves
    // what was already made in the members, where Release finds it by its null checks.
    core::ErrorCode SsgiPass::Init()
    {
        if (m_device == nullptr)
            return core::ErrorCode::Unknown;
        // The depth (texture 1) of the trace is read unfiltered.
        if (!CreateLayouts(m_device, 3, 2, kPushSizes[kTrace], "ssgi.traceLayout", &m_layouts[kTrace], &m_pipelineLayouts[kTrace], 1u << 1))
            return core::ErrorCode::Unknown;
        m_sampler = CreateClampSampler(m_device, rhi::FilterMode::Nearest, "ssgi.sampler");
        m_linear = CreateClampSampler(m_device, rhi::FilterMode::Linear, "ssgi.linear");
        if (m_sampler == nullptr || m_linear == nullptr || !BuildPipeline(kTrace))
            return core::ErrorCode::Unknown;
        if (!CreateLayouts(m_device, 1, 1, kPushSizes[kDown], "ssgi.downLayout", &m_layouts[kDown], &m_pipelineLayouts[kDown]) ||
            !BuildPipeline(kDown))
            return core::ErrorCode::Unknown;
        // Texture 1 of the blur is the depth, and the mask marks it as unfiltered just as for the
        // trace.
        if (!CreateLayouts(m_device, 2, 1, kPushSizes[kBlur], "ssgi.blurLayout", &m_layouts[kBlur], &m_pipelineLayouts[kBlur], 1u << 1) ||
            !BuildPipeline(kBlur))
            return core::ErrorCode::Unknown;

        // Written out by hand because this layout also holds a storage buffer. Textures take slots
        // 0 to 5 and the buffer slot 6, while samplers count from 0 on their own. Draw fills its
        // entries in this same order, so a change here needs the same change there.
        rhi::BindGroupLayoutEntry entries[9];
        for (u32 i = 0; i < 6; ++i)
            entries[i] = rhi::BindGroupLayoutEntry::SampledTexture(i, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::View2D);
        entries[6] = rhi::BindGroupLayoutEntry::StorageBuffer(6, rhi::ShaderStage::Fragment, true, 16);
        entries[7] = rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment);
        entries[8] = rhi::BindGroupLayoutEntry::Sampler(1, rhi::ShaderStage::Fragment);
        rhi::BindGroupLayoutDesc layoutDesc;
        layoutDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, 9);
        layoutDesc.label = "ssgi.resolveLayout";
        if (m_device->CreateBindGroupLayout(layoutDesc, &m_layouts[kResolve]) != core::ErrorCode::Ok || m_layouts[kResolve] == nullptr)
            return core::ErrorCode::Unknown;
        rhi::PushConstantRange range{rhi::ShaderStage::Fragment, 0, kPushSizes[kResolve]};
        rhi::PipelineLayoutDesc pipelineDesc;
        pipelineDesc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&m_layouts[kResolve], 1);
        pipelineDesc.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&range, 1);
        pipelineDesc.label = "ssgi.resolveLayout";
        if (m_device->CreatePipelineLayout(pipelineDesc, &m_pipelineLayouts[kResolve]) != core::ErrorCode::Ok ||
            m_pipelineLayouts[kResolve] == nullptr || !BuildPipeline(kResolve))
            return core::ErrorCode::Unknown;

        // The resolve layout always expects a buffer in slot 6. This one fills it when the view
        // has no environment buffer.
        rhi::BufferDesc buffer;
        buffer.size = kShBytes;
        buffer.usage = rhi::BufferUsage::Storage;
        buffer.memory = rhi::MemoryUsage::GpuOnly;
        buffer.label = "ssgi.dummySH";
        if (m_device->CreateBuffer(buffer, &m_dummySh) != core::ErrorCode::Ok || m_dummySh == nullptr)
            return core::ErrorCode::Unknown;
        // Built from these revisions: the first declaration has nothing to rebuild.
        for (const char* name : kNames)
            m_revisionSum += m_shaders->Revision(name);
        return core::ErrorCode::Ok;
    }

    // Destroys everything at once instead of through the destroy queue, so the GPU must have
    // finished with these objects. Bind groups go before the history views and layouts they refer
    // to. Members are tested for null, which lets this run after a partly failed Init.
    void SsgiPass::Release()
    {
        if (m_device == nullptr)
            return;
        for (core::HashMap<u64, CachedGroup>& cache : m_caches)
        {
            // An entry can hold a null group when Draw retired the old one and then failed to
            // create its replacement.
            for (auto& entry : cache)
                if (entry.value.group != nullptr)
                    m_device->DestroyBindGroup(&entry.value.group);
            cache.Clear();
        }
        if (m_dummySh != nullptr)
            m_device->DestroyBuffer(&m_dummySh);
        for (RetiredGroup& retired : m_retired)
            if (retired.group != nullptr)
                m_device->DestroyBindGroup(&retired.group);
        m_retired.Clear();
        for (SsgiHistory& history : m_history)
            ReleaseHistory(history);
        for (rhi::RenderPipeline*& pipeline : m_pipelines)
            if (pipeline != nullptr)
                m_device->DestroyRenderPipeline(&pipeline);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        if (m_linear != nullptr)
            m_device->DestroySampler(&m_linear);
        for (u32 i = 0; i < kPrograms; ++i)
            DestroyLayouts(m_device, m_layouts[i], m_pipelineLayouts[i]);
        // Init adds to this sum instead of assigning it, so a second Init needs it back at zero.
        m_revisionSum = 0;
    }

    // Keeps the textures and only stops the next Declare for this slot from accumulating onto
    // them, for instance after a camera cut. A slot out of range is ignored.
    void SsgiPass::InvalidateHistory(u32 slot)
    {
        if (slot < kHistorySlots)
            m_history[slot].valid = false;
    }

    // Ages the replaced bind groups by one step per frame number. Several views may call Declare
    // in one frame, and without the early return each call would shorten the wait.
    void SsgiPass::RetireBindGroups(u32 frameNumber)
    {
        if (static_cast<i64>(frameNumber) == m_lastFrame)
            return;
        m_lastFrame = frameNumber;
        usize kept = 0;
        for (usize i = 0; i < m_retired.Size(); ++i)
        {
            RetiredGroup entry = m_retired[i];
            // A group enters with 4, drops to 3, 2 and 1 on the next three new frames, and is
            // destroyed on the fourth.
            if (entry.framesLeft < 2)
            {
                m_device->DestroyBindGroup(&entry.group);
                continue;
            }
            --entry.framesLeft;
            // Compacts in place. kept never passes i, so no entry is overwritten before it has
            // been read.
            m_retired[kept++] = entry;
        }
        m_retired.Resize(kept);
    }

    // Each view is given up before the texture it looks into. With deferred set, the destroy queue
    // must exist and takes over the objects, and the members are cleared so that nothing destroys
    // them a second time.
    void SsgiPass::ReleaseHistory(SsgiHistory& history, bool deferred)
    {
        for (u32 i = 0; i < 2; ++i)
        {
            if (history.views[i] != nullptr)
            {
                if (deferred)
                    m_destroyQueue->PushTextureView(history.views[i]);
                else
                    m_device->DestroyTextureView(&history.views[i]);
                history.views[i] = nullptr;
            }
            if (history.textures[i] != nullptr)
            {
                if (deferred)
                    m_destroyQueue->PushTexture(history.textures[i]);
                else
                    m_device->DestroyTexture(&history.textures[i]);
                history.textures[i] = nullptr;
            }
        }
        history.width = history.height = 0;
        history.valid = false;
    }

    // Makes sure the slot has two textures of the given size. A size change drops the accumulated
    // result, since the new pair starts out invalid. Returns false with the slot empty if anything
    // cannot be created.
    bool SsgiPass::EnsureHistory(SsgiHistory& history, u32 width, u32 height)
    {
        if (history.textures[0] != nullptr && history.width == width && history.height == height)
            return true;
        // The old textures may still be read by a frame in flight: they wait for those frames in the
        // destroy queue, or without one for the device.
        bool deferred = history.textures[0] != nullptr && m_destroyQueue != nullptr;
        if (history.textures[0] != nullptr && !deferred)
            m_device->WaitIdle();
        ReleaseHistory(history, deferred);
        for (u32 i = 0; i < 2; ++i)
        {
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA16Float, width, height, 1, "ssgi.history");
            rhi::TextureViewDesc viewDesc;
            viewDesc.format = rhi::TextureFormat::RGBA16Float;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            if (m_device->CreateTexture(desc, &history.textures[i]) != core::ErrorCode::Ok || history.textures[i] == nullptr ||
                m_device->CreateTextureView(history.textures[i], viewDesc, &history.views[i]) != core::ErrorCode::Ok ||
                history.views[i] == nullptr)
            {
                // No frame has used this half-built pair yet, so it can be destroyed directly.
                ReleaseHistory(history);
                return false;
            }
            history.states[i] = 0;
        }
        history.width = width;
        history.height = height;
        history.current = 0;
        history.valid = false;
        return true;
    }

    // Runs while the graph executes, because the views behind graph resources are looked up here.
    // If a view or the bind group is missing it returns without drawing, and the target keeps its
    // clear colour.
    void SsgiPass::Draw(rhi::RenderPassEncoder& pass, RenderGraph& graph, Program program, Cache cache, const DrawInputs& inputs,
                        const void* constants, u32 size)
    {
        rhi::TextureView* views[6] = {};
        u64 key[kKeyWords] = {};
        u32 count = 0;
        // Merges the graph textures with one view that is bound directly. For the resolve,
        // directSlot is 1 and there are five textures: slot 0 takes textures[0], slot 1 the
        // history view, and slot 2 textures[1]. Without a direct view, directSlot must lie beyond
        // the textures, or the lookup yields null and the draw is skipped.
        for (u32 i = 0; i < inputs.textureCount + (inputs.direct != nullptr ? 1u : 0u); ++i)
        {
            rhi::TextureView* view = nullptr;
            u64 id = 0;
            if (i == inputs.directSlot)
                view = inputs.direct;
            else
            {
                u32 source = i > inputs.directSlot ? i - 1 : i;
                view = graph.ViewOf(inputs.textures[source]);
                id = graph.AllocationIdOf(inputs.textures[source]);
            }
            if (view == nullptr)
                return;
            views[count] = view;
            key[count] = reinterpret_cast<u64>(view);
            // A view pointer alone can repeat when memory is reused for another texture. The
            // allocation id in the second half of the key tells the two apart.
            key[6 + count] = id;
            ++count;
        }
        key[12] = reinterpret_cast<u64>(inputs.buffer);
        key[13] = inputs.bufferKey;
        // The history view is preferred as map key because it alternates between two textures.
        // Each then has its own entry, and the swap every frame does not evict the other group.
        u64 mapKey = reinterpret_cast<u64>(inputs.direct != nullptr ? inputs.direct : views[0]);
        core::HashMap<u64, CachedGroup>& map = m_caches[cache];
        CachedGroup* cached = map.Find(mapKey);
        rhi::BindGroup* group = nullptr;
        if (cached != nullptr && cached->group != nullptr && std::memcmp(cached->key, key, sizeof(key)) == 0)
            group = cached->group;
        else
        {
            if (cached != nullptr && cached->group != nullptr)
            {
                // Earlier frames may still be using this group, so it waits in the retired list.
                // Clearing the pointer keeps the cache from offering it again if the creation
                // below fails.
                m_retired.PushBack(RetiredGroup{cached->group, 4});
                cached->group = nullptr;
            }
            // Nine is the largest case, the resolve with six textures, one buffer and two
            // samplers.
            rhi::BindGroupEntry entries[9];
            u32 n = 0;
            for (u32 i = 0; i < count; ++i)
                entries[n++] = rhi::BindGroupEntry::FromTextureView(views[i]);
            if (program == kResolve)
                entries[n++] = rhi::BindGroupEntry::FromBuffer(inputs.buffer, 0, kShBytes);
            if (program == kTrace || program == kResolve)
            {
                entries[n++] = rhi::BindGroupEntry::FromSampler(m_sampler);
                entries[n++] = rhi::BindGroupEntry::FromSampler(m_linear);
            }
            else
                entries[n++] = rhi::BindGroupEntry::FromSampler(program == kDown ? m_linear : m_sampler);
            rhi::BindGroupDesc desc;
            desc.layout = m_layouts[program];
            desc.entries = entries;
            desc.entryCount = n;
            desc.label = "ssgi.bindGroup";
            if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
                return;
            CachedGroup fresh;
            fresh.group = group;
            std::memcpy(fresh.key, key, sizeof(key));
            map.InsertOrAssign(mapKey, fresh);
        }
        // A later Declare in the same frame may have failed to rebuild this pipeline after the
        // pass was recorded.
        if (m_pipelines[program] == nullptr)
            return;
        pass.setPipeline(m_pipelines[program]);
        pass.setBindGroup(0, group, {});
        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, size, constants);
        // Three vertices without a vertex buffer form one triangle that covers the target.
        pass.draw(3, 1, 0, 0);
    }

    void SsgiPass::DeclareBlur(RenderGraph& graph, const char* name, RenderGraphResource input, RenderGraphResource output,
                               RenderGraphResource depth, const SsgiBlurConstants& constants)
    {
        RenderGraph* graphPtr = &graph;
        DrawInputs inputs;
        inputs.textures[0] = input;
        inputs.textures[1] = depth;
        inputs.textureCount = 2;
        graph.AddPass(name, RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            const f32 clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            b.SetColorAttachment(0, output, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            b.ReadTexture(input);
            b.ReadTexture(depth);
            b.SetNeverCull();
            // Copies the inputs and constants, since this runs after DeclareBlur has returned and
            // its locals are gone. The graph is held by pointer and must outlive the execution.
            b.SetExecute([this, graphPtr, inputs, constants](rhi::RenderPassEncoder& pass) {
                Draw(pass, *graphPtr, kBlur, kBlurCache, inputs, &constants, sizeof(constants));
            });
        });
    }

    // Returns args.color unchanged whenever the effect cannot run, so the caller can use the
    // result without checking. The order of the stages matters: each one reads a texture written
    // by the one before.
    RenderGraphResource SsgiPass::Declare(RenderGraph& graph, const SsgiDeclare& args)
    {
        if (args.width == 0 || args.height == 0 || args.historySlot >= kHistorySlots || m_shaders == nullptr)
            return args.color;
        // One sum detects a reload of any of the four shaders. The order of adding does not
        // matter, so it compares directly with the sum taken in Init.
        u64 sum = 0;
        for (const char* name : {"ssgi_resolve", "ssgi_blur", "ssgi_down", "ssgi"})
            sum += m_shaders->Revision(name);
        if (sum != m_revisionSum)
        {
            for (Program program : {kTrace, kDown, kResolve, kBlur})
                BuildPipeline(program);
            // Stored even if a rebuild failed, so the warning appears once per reload and not
            // every frame. The next change of a shader triggers another attempt.
            m_revisionSum = sum;
            for (rhi::RenderPipeline* pipeline : m_pipelines)
                if (pipeline == nullptr)
                {
                    core::Log(core::LogLevel::Warning, "Render",
                              "SSGI pipelines failed to rebuild after shader reload - the pass is OFF (shader/binary mismatch? restart with "
                              "a rebuilt editor)");
                    break;
                }
        }
        for (rhi::RenderPipeline* pipeline : m_pipelines)
            if (pipeline == nullptr)
                return args.color;
        RetireBindGroups(args.frameCounter);

        u32 w = args.width, h = args.height;
        RenderGraph* graphPtr = &graph;
        const f32 clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const u32 firstPass = graph.PassCount();
        // The quarter-size copy of the scene colour.
        RenderGraphTextureDesc quarterDesc(kHdr, w / 4 > 0 ? w / 4 : 1, h / 4 > 0 ? h / 4 : 1);
        // The size is divided as integers with a floor of 1: 1920x1080 becomes 480x270, and a side
        // of 3 pixels becomes 1.
        RenderGraphResource quarter = graph.CreateTexture("ssgi.scene.quarter", quarterDesc);
        SsgiDownConstants down;
        // Texel size of the full-size source being read, not of the quarter target.
        down.texelSize[0] = 1.0f / static_cast<f32>(w);
        down.texelSize[1] = 1.0f / static_cast<f32>(h);
        DrawInputs downInputs;
        downInputs.textures[0] = args.color;
        downInputs.textureCount = 1;
        graph.AddPass("ssgi.down", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, quarter, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            b.ReadTexture(args.color);
            b.SetNeverCull();
            b.SetExecute([this, graphPtr, downInputs, down](rhi::RenderPassEncoder& pass) {
                Draw(pass, *graphPtr, kDown, kDownCache, downInputs, &down, sizeof(down));
            });
        });
        // The trace.
        RenderGraphTextureDesc full(kHdr, w, h);
        RenderGraphResource raw = graph.CreateTexture("ssgi.raw", full);
        SsgiTraceConstants trace = MakeSsgiTraceConstants(args);
        DrawInputs traceInputs;
        traceInputs.textures[0] = quarter;
        traceInputs.textures[1] = args.depth;
        traceInputs.textures[2] = args.normal;
        traceInputs.textureCount = 3;
        graph.AddPass("ssgi.trace", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, raw, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            b.ReadTexture(quarter);
            b.ReadTexture(args.depth);
            b.ReadTexture(args.normal);
            b.SetNeverCull();
            b.SetExecute([this, graphPtr, traceInputs, trace](rhi::RenderPassEncoder& pass) {
                Draw(pass, *graphPtr, kTrace, kTraceCache, traceInputs, &trace, sizeof(trace));
            });
        });
        RenderGraphResource filtered = graph.CreateTexture("ssgi.filtered", full);
        DeclareBlur(graph, "ssgi.blur", raw, filtered, args.depth, MakeSsgiBlurConstants(args, 1.0f));

        // The history stage.
        SsgiHistory& history = m_history[args.historySlot];
        if (!EnsureHistory(history, w, h))
            return args.color;
        // The two textures swap roles on each call: c is written and p holds the previous result.
        // If current is 0, this call writes 0 and reads 1, and the next one writes 1 and reads 0.
        u32 c = history.current, p = 1u - c;
        RenderGraphResource scene = graph.CreateTexture("ssgi.scene", full);
        RenderGraphResource histPrev = graph.ImportTexture("ssgi.histPrev", history.textures[p], history.views[p],
                                                           std::optional<u32>(rhi::ResourceState::ShaderRead),
                                                           std::optional<u32>(history.states[p]));
        // The recorded state is passed to the import and then replaced by the one requested for
        // this graph, so the next Declare starts from it. Keep this after the import, or the graph
        // would be told the wrong starting state.
        history.states[p] = rhi::ResourceState::ShaderRead;
        RenderGraphResource histCur = graph.ImportTexture("ssgi.histCur", history.textures[c], history.views[c],
                                                          std::optional<u32>(rhi::ResourceState::RenderTarget),
                                                          std::optional<u32>(history.states[c]));
        history.states[c] = rhi::ResourceState::RenderTarget;

        bool environment = args.environment.shBuffer != nullptr;
        rhi::Buffer* shBuffer = environment ? args.environment.shBuffer : m_dummySh;
        // Part of the bind group key, so a new environment version leads to a new group even when
        // the buffer pointer stays the same.
        u64 shKey = environment ? args.environment.version : 0;
        RenderGraphResource shHandle = environment ? args.environment.shHandle : RenderGraphResource();
        u32 denoise = SsgiDenoiseCount(args.parameters);
        // A history whose last write was left out (or never executed) holds nothing to accumulate onto.
        SsgiResolveConstants resolve = MakeSsgiResolveConstants(args, history.valid && history.fill.Done(), denoise != 0);
        // With denoising, the resolve writes to an intermediate texture and the composite fills
        // scene later. Otherwise the resolve writes scene itself.
        RenderGraphResource accum = denoise != 0 ? graph.CreateTexture("ssgi.accum", full) : scene;

        DrawInputs resolveInputs;
        resolveInputs.textures[0] = filtered;
        resolveInputs.textures[1] = args.velocity;
        resolveInputs.textures[2] = args.color;
        resolveInputs.textures[3] = args.albedo;
        resolveInputs.textures[4] = args.normal;
        resolveInputs.textureCount = 5;
        // The history view is owned here and bound directly, while the ReadTexture of histPrev
        // below still tells the graph about the access.
        resolveInputs.direct = history.views[p];
        resolveInputs.directSlot = 1;
        resolveInputs.buffer = shBuffer;
        resolveInputs.bufferKey = shKey;
        graph.AddPass("ssgi.resolve", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, accum, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            b.SetColorAttachment(1, histCur, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            b.ReadTexture(filtered);
            b.ReadTexture(histPrev);
            b.ReadTexture(args.velocity);
            b.ReadTexture(args.color);
            b.ReadTexture(args.albedo);
            b.ReadTexture(args.normal);
            if (environment && shHandle.IsValid())
                b.ReadBuffer(shHandle);
            b.SetNeverCull();
            b.SetExecute([this, graphPtr, resolveInputs, resolve](rhi::RenderPassEncoder& pass) {
                Draw(pass, *graphPtr, kResolve, kResolveCache, resolveInputs, &resolve, sizeof(resolve));
            });
        });

        if (denoise != 0)
        {
            static const char* const kDenoiseNames[4] = {"ssgi.denoise1", "ssgi.denoise2", "ssgi.denoise3", "ssgi.denoise4"};
            RenderGraphResource input = accum;
            f32 step = 1.0f;
            // The step doubles each time, so four passes use 1, 2, 4 and 8 and reach far with few
            // samples. Each pass reads the output of the one before.
            for (u32 i = 0; i < denoise; ++i, step *= 2.0f)
            {
                RenderGraphResource output = graph.CreateTexture(kDenoiseNames[i], full);
                DeclareBlur(graph, kDenoiseNames[i], input, output, args.depth, MakeSsgiBlurConstants(args, step));
                input = output;
            }
            // The resolve pipeline has two colour targets, so the composite needs something in the
            // second. It cannot be the history, which this pass reads.
            RenderGraphResource scratch = graph.CreateTexture("ssgi.compositeScratch", full);
            SsgiResolveConstants composite = resolve;
            composite.temporal = 0;
            composite.denoiseActive = 0;
            // Keeps the other textures, the buffer and directSlot. Texture 0 becomes the denoised
            // result, and slot 1 the history the resolve has just written. That view is the direct
            // input of the resolve on the next call, so sharing one cache would make the two draws
            // evict each other's groups.
            DrawInputs compositeInputs = resolveInputs;
            compositeInputs.textures[0] = input;
            compositeInputs.direct = history.views[c];
            graph.AddPass("ssgi.composite", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                b.SetColorAttachment(0, scene, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
                b.SetColorAttachment(1, scratch, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
                b.ReadTexture(input);
                b.ReadTexture(histCur);
                b.ReadTexture(args.velocity);
                b.ReadTexture(args.color);
                b.ReadTexture(args.albedo);
                b.ReadTexture(args.normal);
                if (environment && shHandle.IsValid())
                    b.ReadBuffer(shHandle);
                b.SetNeverCull();
                b.SetExecute([this, graphPtr, compositeInputs, composite](rhi::RenderPassEncoder& pass) {
                    Draw(pass, *graphPtr, kResolve, kCompositeCache, compositeInputs, &composite, sizeof(composite));
                });
            });
        }
        // Tracks the passes added since firstPass. The constants above had to ask Done() about the
        // previous fill before this one begins.
        history.fill.Begin(graph);
        graph.PassesComplete(firstPass, history.fill);
        history.current = p;
        // Set while the passes are only recorded. The next Declare therefore also checks
        // fill.Done() before it trusts the contents.
        history.valid = true;
        return scene;
    }
} // namespace render::post
