/*
 * Creates render pipelines on first request and hands the same one out again while its shader
 * revision is unchanged. GetPipeline searches the entries by key, layout and colour format
 * override, and calls CreatePipeline for a new combination or a changed shader. A replaced
 * pipeline moves to the retired list, where Tick counts it down and then destroys it. The cache
 * owns its pipelines, so callers hold borrowed pointers.
 */
#include "Materials/MeshPipelineCache.h"

#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "Shaders/ShaderSystem.h"

namespace materials
{
    namespace
    {
        // The factor set of a blend mode on colour target 0; false for no blending.
        bool BlendOf(u8 mode, rhi::ColorTargetState& target)
        {
            using F = rhi::BlendFactor;
            F colorSrc, colorDst, alphaSrc, alphaDst;
            // The result is source times its factor plus destination times its factor. In mode 2 a
            // source alpha of 0.25 gives 0.25 of the new colour plus 0.75 of the old; mode 3 adds
            // both in full, mode 4 multiplies them, and mode 5 expects colour already multiplied
            // by alpha. Other modes leave the target untouched.
            switch (mode)
            {
            case 2: colorSrc = F::SrcAlpha, colorDst = F::OneMinusSrcAlpha, alphaSrc = F::One, alphaDst = F::OneMinusSrcAlpha; break;
            case 3: colorSrc = colorDst = alphaSrc = alphaDst = F::One; break;
            case 4: colorSrc = alphaSrc = F::Dst, colorDst = alphaDst = F::Zero; break;
            case 5: colorSrc = alphaSrc = F::One, colorDst = alphaDst = F::OneMinusSrcAlpha; break;
            default: return false;
            }
            target.blendEnable = true;
            target.srcColorFactor = colorSrc;
            target.dstColorFactor = colorDst;
            target.colorOperation = rhi::BlendOperation::Add;
            target.srcAlphaFactor = alphaSrc;
            target.dstAlphaFactor = alphaDst;
            target.alphaOperation = rhi::BlendOperation::Add;
            return true;
        }

        rhi::CullMode CullOf(u8 code)
        {
            return code == 1 ? rhi::CullMode::Back : code == 2 ? rhi::CullMode::Front : rhi::CullMode::None;
        }

        // The key as stored, with its shader view on the entry's own name.
        PipelineKey StoredKey(const PipelineKey& key, const core::WideString& name)
        {
            // The entry's own key carries an empty shader view, so the name has to be put back
            // before Equals can match it against a request.
            PipelineKey stored = key;
            stored.shader = name.View();
            return stored;
        }
    } // namespace

    MeshPipelineCache::MeshPipelineCache(shaders::ShaderSystem* shaders, rhi::Device* device, u32 framesInFlight)
        : m_shaders(shaders), m_device(device), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight)
    {
    }

    // Destroying pipelines goes through m_device, so the device must outlive the cache.
    MeshPipelineCache::~MeshPipelineCache() { Reset(); }

    // A failed creation is cached as well: the entry keeps null and returns it until the shader's
    // revision changes, so a broken shader is not rebuilt on each request.
    rhi::RenderPipeline* MeshPipelineCache::GetPipeline(const PipelineKey& key, rhi::PipelineLayout* layout,
                                                        u32 colorFormatOverride)
    {
        // This number just picks a bucket. Different requests may share it, which is why each
        // bucket is a list and the loop below compares layout, override and the full key.
        u64 cacheKey = key.Hash() * 961 + reinterpret_cast<u64>(layout) * 31 + colorFormatOverride;
        u64 revision = m_shaders != nullptr ? m_shaders->Revision(key.shader) : 0;
        core::Array<core::UniquePtr<Entry>>* list = m_entries.Find(cacheKey);
        if (list != nullptr)
        {
            for (core::UniquePtr<Entry>& entry : *list)
            {
                if (entry->layout != layout || entry->colorFormatOverride != colorFormatOverride ||
                    !StoredKey(entry->key, entry->shaderName).Equals(key))
                    continue;
                if (entry->revision == revision)
                    return entry->pipeline;
                // Frames already submitted may still use the old pipeline, so it is queued for
                // Tick instead of being destroyed here.
                if (entry->pipeline != nullptr)
                    m_retired.PushBack(Retired{entry->pipeline, m_framesInFlight});
                entry->pipeline = CreatePipeline(key, layout, colorFormatOverride);
                entry->revision = revision;
                return entry->pipeline;
            }
        }
        else
        {
            // The new bucket stays empty until the entry is pushed below. CreatePipeline does not
            // touch m_entries, so the list pointer remains usable across that call.
            list = m_entries.Insert(cacheKey, core::Array<core::UniquePtr<Entry>>());
        }
        core::UniquePtr<Entry> entry = core::MakeUnique<Entry>(core::DefaultAllocator());
        entry->shaderName = key.shader;
        entry->key = key;
        // The caller's characters may be gone by the next lookup, so the stored key drops its view
        // and shaderName keeps the name.
        entry->key.shader = core::StringView();
        entry->layout = layout;
        entry->colorFormatOverride = colorFormatOverride;
        entry->pipeline = CreatePipeline(key, layout, colorFormatOverride);
        entry->revision = revision;
        // Read the pointer before the move below empties the entry.
        rhi::RenderPipeline* pipeline = entry->pipeline;
        list->PushBack(std::move(entry));
        ++m_entryCount;
        return pipeline;
    }

    rhi::RenderPipeline* MeshPipelineCache::CreatePipeline(const PipelineKey& key, rhi::PipelineLayout* layout,
                                                           u32 colorFormatOverride)
    {
        // Counts attempts, including those that end in null.
        ++m_creationCount;
        if (m_shaders == nullptr || m_device == nullptr)
            return nullptr;
        rhi::RenderPipelineDesc desc;
        desc.layout = layout;
        desc.vertex.module = m_shaders->GetShaderModule(key.shader, 0, key.variantFlags);
        desc.vertex.stage = 0;
        if (desc.vertex.module == nullptr)
            return nullptr;

        rhi::VertexBufferLayout buffers[3];
        usize bufferCount = 0;
        // Buffer slots are filled without gaps, so the instance stream's slot depends on the
        // layout. Layout 5 with instancing uses slot 0 for the mesh, 1 for the skin and 2 for
        // instances; layout 4 with instancing puts instances in slot 1.
        if (key.vertexLayout != 0)
        {
            buffers[bufferCount++] = VertexBufferLayoutFor(key.vertexLayout);
            if (key.vertexLayout == 5)
                buffers[bufferCount++] = SkinStreamLayout();
        }
        if (key.instanced != 0)
            buffers[bufferCount++] = InstanceStreamLayout();
        desc.vertexBuffers = core::Span<const rhi::VertexBufferLayout>(buffers, bufferCount);

        // Declared outside the branch because the descriptor holds just a span over it, which must
        // stay valid until CreateRenderPipeline runs.
        rhi::ColorTargetState targets[PipelineKey::kMaxColorTargets];
        if (key.depthOnly == 0)
        {
            desc.hasFragment = true;
            desc.fragment.module = m_shaders->GetShaderModule(key.shader, 1, key.variantFlags);
            desc.fragment.stage = 1;
            if (desc.fragment.module == nullptr)
                return nullptr;
            u32 count = key.ColorTargetCount();
            for (u32 i = 0; i < count; ++i)
            {
                rhi::ColorTargetState& target = targets[i];
                // An override of 0 means none. Any other value replaces the format of target 0,
                // while further targets keep the key's formats.
                target.format = static_cast<rhi::TextureFormat>(i == 0 && colorFormatOverride != 0 ? colorFormatOverride
                                                                                                   : key.colorFormats[i]);
                if (i == 0)
                    BlendOf(key.blendMode, target);
                // Further targets are bound but masked off unless the key opts in: with a write
                // mask of 0xF and writeMaskAllTargets at 0, three targets get 0xF, 0 and 0.
                target.writeMask = i == 0 || key.writeMaskAllTargets != 0 ? key.writeMask : 0;
            }
            desc.colorTargets = core::Span<const rhi::ColorTargetState>(targets, count);
        }

        // The key stores plain numbers that are cast to rhi enums here and for formats and depth
        // compare, so renumbering those enums changes what existing keys mean.
        desc.topology = static_cast<rhi::PrimitiveTopology>(key.topology);
        desc.frontFace = key.frontFace == 0 ? rhi::FrontFace::CounterClockwise : rhi::FrontFace::Clockwise;
        desc.fillMode = key.polygonMode == 0 ? rhi::FillMode::Solid : rhi::FillMode::Wireframe;
        desc.cullMode = CullOf(key.cullMode);
        desc.depthClip = true;
        // Mode 0 sets up no depth state, 1 tests and writes, 2 tests without writing, and 3
        // enables writing without the test.
        if (key.depthMode != 0)
        {
            desc.hasDepthStencil = true;
            rhi::DepthStencilState& depth = desc.depthStencil;
            depth.format = static_cast<rhi::TextureFormat>(key.depthFormat);
            depth.depthTestEnable = key.depthMode == 1 || key.depthMode == 2;
            depth.depthWriteEnable = key.depthMode == 1 || key.depthMode == 3;
            depth.depthCompare = static_cast<rhi::CompareFunction>(key.depthCompare);
            depth.stencilEnable = false;
            depth.stencilReadMask = 0xFF;
            depth.stencilWriteMask = 0xFF;
            depth.stencilFront.compare = rhi::CompareFunction::Always;
            depth.stencilBack.compare = rhi::CompareFunction::Always;
            depth.depthBias = key.depthBias;
            depth.depthBiasSlopeScale = key.depthBiasSlope;
            depth.depthBiasClamp = 0.0f;
        }
        desc.sampleCount = key.sampleCount;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.alphaToCoverage = false;
        desc.cache = nullptr;
        desc.label = key.shader;
        rhi::RenderPipeline* pipeline = nullptr;
        if (m_device->CreateRenderPipeline(desc, &pipeline) != core::ErrorCode::Ok)
            return nullptr;
        return pipeline;
    }

    // With two frames in flight, the first Tick lowers a retired pipeline's counter from 2 to 1
    // and the second destroys it. The wait is counted in calls, so it matches frames if this runs
    // once per frame.
    void MeshPipelineCache::Tick()
    {
        usize i = 0;
        while (i < m_retired.Size())
        {
            if (m_retired[i].ticksLeft > 1)
            {
                --m_retired[i].ticksLeft;
                ++i;
                continue;
            }
            if (m_retired[i].pipeline != nullptr && m_device != nullptr)
                m_device->DestroyRenderPipeline(&m_retired[i].pipeline);
            // The last element may now sit at index i, so i is not advanced and that element is
            // handled next.
            m_retired.RemoveAtSwap(i);
        }
    }

    // Destroys the live pipelines at once, without the retired queue, so the GPU must be finished
    // with them. Retired pipelines are left for Tick or DestroyRetired.
    void MeshPipelineCache::Clear()
    {
        for (auto& list : m_entries)
        {
            for (core::UniquePtr<Entry>& entry : list.value)
            {
                if (entry->pipeline != nullptr && m_device != nullptr)
                    m_device->DestroyRenderPipeline(&entry->pipeline);
            }
        }
        m_entries.Clear();
        m_entryCount = 0;
    }

    // Ignores the remaining tick counts, so no frame in flight may still use these pipelines.
    void MeshPipelineCache::DestroyRetired()
    {
        for (Retired& retired : m_retired)
        {
            if (retired.pipeline != nullptr && m_device != nullptr)
                m_device->DestroyRenderPipeline(&retired.pipeline);
        }
        m_retired.Clear();
    }

    void MeshPipelineCache::Reset()
    {
        Clear();
        DestroyRetired();
        m_entries = core::HashMap<u64, core::Array<core::UniquePtr<Entry>>>();
        m_retired = core::Array<Retired>();
    }
} // namespace materials
