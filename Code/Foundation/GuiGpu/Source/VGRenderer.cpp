#include "GuiGpu/VGRenderer.h"

#include "Core/Log.h"
#include "VectorGraphics/VGContext.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace vg
{
    void OrthoProjection(f32 width, f32 height, f32 out[16])
    {
        for (i32 i = 0; i < 16; ++i)
            out[i] = 0.0f;
        out[0] = 2.0f / width;
        out[5] = -2.0f / height;
        out[10] = -0.5f;
        out[12] = -1.0f;
        out[13] = 1.0f;
        out[14] = 0.5f;
        out[15] = 1.0f;
    }

    VGScissor ScissorRect(const core::Rectangle& clip, const core::Rectangle& viewport)
    {
        const f64 x = clip.x, y = clip.y, w = clip.width, h = clip.height;
        const f64 vw = viewport.width, vh = viewport.height;
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(vw) ||
            !std::isfinite(vh) || !std::isfinite(static_cast<f64>(viewport.x)) || !std::isfinite(static_cast<f64>(viewport.y)))
            return VGScissor();
        // Viewports past the range of a pixel coordinate have no whole pixels to give.
        constexpr f64 kLimit = 16777216.0;
        if (vw <= 0.0 || vh <= 0.0 || vw > kLimit || vh > kLimit || std::fabs(viewport.x) > kLimit ||
            std::fabs(viewport.y) > kLimit)
            return VGScissor();
        // A viewport that begins left of or above the target (a game larger than its window, seen
        // at its middle) has no pixels before the target's edge: a scissor never starts there.
        const f64 before = std::floor(static_cast<f64>(viewport.x)) < 0.0 ? -std::floor(static_cast<f64>(viewport.x)) : 0.0;
        const f64 above = std::floor(static_cast<f64>(viewport.y)) < 0.0 ? -std::floor(static_cast<f64>(viewport.y)) : 0.0;
        f64 left = std::ceil(std::min(std::max(x, before), vw));
        f64 top = std::ceil(std::min(std::max(y, above), vh));
        f64 right = std::floor(std::max(std::min(vw, x + w), 0.0));
        f64 bottom = std::floor(std::max(std::min(vh, y + h), 0.0));
        VGScissor s;
        s.x = static_cast<i32>(std::floor(viewport.x) + left);
        s.y = static_cast<i32>(std::floor(viewport.y) + top);
        s.width = right > left ? static_cast<u32>(right - left) : 0u;
        s.height = bottom > top ? static_cast<u32>(bottom - top) : 0u;
        return s;
    }

    namespace
    {
        // How far back (in planned batches) a batch looks for one to fold into.
        constexpr usize kMergeWindow = 64;
        // How many spans of the list's last plan a replay looks past for its own (spans gone).
        constexpr usize kKeptLookahead = 16;
    } // namespace

    VGRenderer::VGRenderer(core::Allocator* allocator)
        : m_allocator(allocator != nullptr ? allocator : core::DefaultAllocator())
    {
    }

    VGRenderer::~VGRenderer() { ReleaseGpuObjects(); }

    core::ErrorCode VGRenderer::Init(rhi::Device* device, const VGShaderSet& shaders, rhi::TextureFormat colorFormat,
                                     u32 framesInFlight, VGMsaaConfig config)
    {
        const core::ErrorCode failed = core::ErrorCode::Unknown;
        if (device == nullptr || framesInFlight == 0 || !shaders.HasBaseProgram())
            return failed;
        m_device = device;
        m_queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        m_shaders = shaders;
        m_colorFormat = colorFormat;
        m_framesInFlight = framesInFlight;
        m_sampleCount = config.sampleCount == 0 ? 1 : config.sampleCount;
        m_stencilFormat = config.stencilFormat;
        m_outputFlag = config.outputFlag;

        // Samplers: Clamp, Repeat, Mirror.
        const rhi::AddressMode modes[3] = {rhi::AddressMode::ClampToEdge, rhi::AddressMode::Repeat,
                                           rhi::AddressMode::MirrorRepeat};
        for (u32 i = 0; i < 3; ++i)
        {
            rhi::SamplerDesc sampler;
            sampler.minFilter = sampler.magFilter = sampler.mipmapFilter = rhi::FilterMode::Linear;
            sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = modes[i];
            sampler.maxLod = 1000.0f;
            sampler.maxAnisotropy = 1;
            if (device->CreateSampler(sampler, &m_samplers[i]) != rhi::ErrorCode::Ok || m_samplers[i] == nullptr)
                return failed;
        }

        const u32 stages = rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment;
        rhi::BindGroupLayoutEntry entries[3] = {
            rhi::BindGroupLayoutEntry::UniformBuffer(0, stages),
            rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::View2D),
            rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
        entries[0].hasDynamicOffset = true;
        rhi::BindGroupLayoutDesc layoutDesc;
        layoutDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, 3);
        layoutDesc.label = "VGRenderer bind group layout";
        if (device->CreateBindGroupLayout(layoutDesc, &m_bindGroupLayout) != rhi::ErrorCode::Ok || m_bindGroupLayout == nullptr)
            return failed;
        rhi::PipelineLayoutDesc pipelineLayout;
        pipelineLayout.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&m_bindGroupLayout, 1);
        pipelineLayout.label = "VGRenderer pipeline layout";
        if (device->CreatePipelineLayout(pipelineLayout, &m_pipelineLayout) != rhi::ErrorCode::Ok || m_pipelineLayout == nullptr)
            return failed;

        auto make = [&](VGPipelineKind kind) {
            rhi::RenderPipeline*& slot = m_base[static_cast<u32>(kind)];
            slot = CreatePipeline(kind, VGBlendMode::Normal, false);
            return slot != nullptr;
        };
        if (!make(VGPipelineKind::Fill))
            return failed;
        const struct
        {
            VGPipelineKind kind;
            bool present;
        } optional[] = {
            {VGPipelineKind::DistanceField, shaders[kDistanceFieldFragment] != nullptr},
            {VGPipelineKind::RadialGradient, shaders[kRadialFragment] != nullptr},
            {VGPipelineKind::ConicGradient, shaders[kConicFragment] != nullptr},
            {VGPipelineKind::Shadow, shaders[kShadowFragment] != nullptr},
            {VGPipelineKind::Box, shaders.HasBoxProgram()},
            {VGPipelineKind::Layer, shaders.HasLayerProgram()},
        };
        for (const auto& entry : optional)
            if (entry.present && !make(entry.kind))
                return failed;
        if (shaders[kBlurVertex] != nullptr && shaders[kBlurFragment] != nullptr)
        {
            m_blur = CreateBlurPipeline();
            if (m_blur == nullptr)
                return failed;
        }
        if (m_stencilFormat != 0)
        {
            m_fillPipelines[0] = CreateStencilPipeline(1, false);
            if (m_fillPipelines[0] == nullptr)
                return failed;
            m_fillPipelines[1] = CreateStencilPipeline(2, false);
            if (m_fillPipelines[1] == nullptr || !make(VGPipelineKind::FillCover))
                return failed;
            m_coverPipelines[0] = m_base[static_cast<u32>(VGPipelineKind::FillCover)];
            if (shaders[kRadialFragment] != nullptr && !make(VGPipelineKind::RadialCover))
                return failed;
            if (shaders[kConicFragment] != nullptr && !make(VGPipelineKind::ConicCover))
                return failed;
            m_clipFromCoverage = CreateStencilPipeline(4, false);
            if (m_clipFromCoverage == nullptr)
                return failed;
            m_replace = CreateStencilPipeline(5, false);
            if (m_replace == nullptr)
                return failed;
        }

        for (u32 slot = 0; slot < framesInFlight; ++slot)
        {
            rhi::Buffer* vertex = nullptr;
            rhi::Buffer* index = nullptr;
            if (!CreateFrameBuffers(slot, m_vertexCapacity, &vertex, &index))
                return failed;
            m_vertexBuffers.PushBack(vertex);
            m_indexBuffers.PushBack(index);
            m_slotCapacity.PushBack(m_vertexCapacity);
            rhi::BufferDesc uniform;
            uniform.size = u64(kUniformSlotSize) * kUniformSlots;
            uniform.usage = rhi::BufferUsage::Uniform;
            uniform.memory = rhi::MemoryUsage::CpuToGpu;
            rhi::Buffer* buffer = nullptr;
            if (device->CreateBuffer(uniform, &buffer) != rhi::ErrorCode::Ok || buffer == nullptr)
                return failed;
            m_uniformBuffers.PushBack(buffer);
        }
        m_vertexCursor.Resize(framesInFlight, u64(0));
        m_indexCursor.Resize(framesInFlight, u64(0));
        m_slotCursor.Resize(framesInFlight, 0u);
        m_boxAccounts.Clear();
        m_boxAccounts.Resize(framesInFlight);
        m_keptPlans.Clear();
        m_keptPlans.Resize(kKeptPlans);
        m_keptUsed.Clear();
        m_keptUsed.Resize(kKeptPlans, u64(0));
        m_initialized = true;
        return core::ErrorCode::Ok;
    }

    bool VGRenderer::CreateFrameBuffers(u32, u32 capacity, rhi::Buffer** vertex, rhi::Buffer** index)
    {
        rhi::BufferDesc desc;
        desc.size = u64(capacity) * sizeof(VGVertex);
        desc.usage = rhi::BufferUsage::Vertex;
        desc.memory = rhi::MemoryUsage::CpuToGpu;
        if (m_device->CreateBuffer(desc, vertex) != rhi::ErrorCode::Ok || *vertex == nullptr)
        {
            *vertex = nullptr;
            return false;
        }
        desc.size = u64(capacity) * 12;
        desc.usage = rhi::BufferUsage::Index;
        if (m_device->CreateBuffer(desc, index) != rhi::ErrorCode::Ok || *index == nullptr)
        {
            m_device->DestroyBuffer(vertex);
            *index = nullptr;
            return false;
        }
        return true;
    }

    void VGRenderer::BeginFrame(u32 slot)
    {
        // 1. Age the retired texture holders, last first.
        for (usize i = m_retired.Size(); i-- > 0;)
        {
            if (--m_retired[i].framesLeft <= 0)
            {
                ReleaseCachedTexture(m_retired[i].holder);
                FreeHolder(m_retired[i].holder);
                m_retired.RemoveAt(i);
            }
        }
        if (!m_initialized || slot >= m_framesInFlight)
            return;
        m_vertexCursor[slot] = 0;
        m_indexCursor[slot] = 0;
        m_slotCursor[slot] = 0;
        if (m_slotCapacity[slot] < m_vertexCapacity)
        {
            rhi::Buffer* vertex = nullptr;
            rhi::Buffer* index = nullptr;
            if (CreateFrameBuffers(slot, m_vertexCapacity, &vertex, &index))
            {
                // The GPU finished this slot's previous frame before BeginFrame, so the old buffers go now.
                m_device->DestroyBuffer(&m_vertexBuffers[slot]);
                m_device->DestroyBuffer(&m_indexBuffers[slot]);
                m_vertexBuffers[slot] = vertex;
                m_indexBuffers[slot] = index;
                m_slotCapacity[slot] = m_vertexCapacity;
                // A new buffer holds nothing of the old one's.
                m_boxAccounts[slot] = BoxAccount();
            }
        }
        m_frameBatches.Clear();
        m_frameImages.Clear();
        m_layerPlacements.Clear();
        AgeLayerTargets(slot);
    }

    void VGRenderer::WarnUniformSlotsFull()
    {
        if (m_slotsWarned)
            return;
        m_slotsWarned = true;
        core::Log(core::LogLevel::Warning, "VG", "uniform slots full ({} per frame), dropping surfaces and layers this frame",
                  kUniformSlots);
    }

    void VGRenderer::GrowCapacity(u64 vertexEnd, u64 indexEnd)
    {
        u64 needed = std::max(vertexEnd / sizeof(VGVertex) + 1, (indexEnd / 4 + 2) / 3);
        if (needed > kVertexCeiling)
        {
            m_passedCeiling = true;
            if (!m_ceilingWarned)
            {
                m_ceilingWarned = true;
                core::Log(core::LogLevel::Warning, "VG",
                          "UI draw list needs {} vertices, past the {} ceiling - the surface will not fully render this frame",
                          needed, kVertexCeiling);
            }
            return;
        }
        while (m_vertexCapacity < needed && m_vertexCapacity < kVertexCeiling)
            m_vertexCapacity = std::min<u32>(m_vertexCapacity * 2, kVertexCeiling);
    }

    void VGRenderer::WriteBuffer(rhi::Buffer* buffer, u64 offset, const void* bytes, u64 size)
    {
        if (buffer == nullptr || size == 0)
            return;
        // The callers checked the range; this keeps a wrong one from writing past the mapping.
        if (offset > buffer->size() || size > buffer->size() - offset)
            return;
        void* mapped = buffer->Map();
        if (mapped == nullptr)
            return;
        std::memcpy(static_cast<u8*>(mapped) + offset, bytes, size);
        buffer->Unmap();
    }

    VGSurfaceDraw VGRenderer::Prepare(const VGContext& list, u32 slot, u32 width, u32 height)
    {
        VGSurfaceDraw result;
        m_passedCeiling = false;
        for (const assets::ImageBuffer* stale : list.retiredImages)
            RetireImageTexture(stale);
        if (!m_initialized || slot >= m_framesInFlight || width == 0 || height == 0)
            return result;
        if (list.batches.IsEmpty() || (list.BoxCount() == 0 && (list.vertices.IsEmpty() || list.indices.IsEmpty())))
            return result;
        if (m_slotCursor[slot] >= kUniformSlots)
        {
            WarnUniformSlotsFull();
            return result;
        }
        const u64 vertexBytes = u64(list.vertices.Size()) * sizeof(VGVertex);
        const u64 boxBytes = u64(list.BoxCount()) * sizeof(VGBoxVertex);
        const u64 indexBytes = u64(list.indices.Size()) * 4;
        const u64 vertexStart = m_vertexCursor[slot];
        const u64 indexStart = m_indexCursor[slot];
        const u64 vertexEnd = vertexStart + vertexBytes + boxBytes;
        // The box records lie first: their region begins where the slot's cursor is, wherever the
        // count of vertices goes, so that records a frame replays unchanged land where they lay.
        const u64 boxStart = vertexStart;
        const u64 listVertexStart = vertexStart + boxBytes;
        const u64 indexEnd = indexStart + indexBytes;
        if (vertexEnd > u64(m_slotCapacity[slot]) * sizeof(VGVertex) || indexEnd > u64(m_slotCapacity[slot]) * 12)
        {
            GrowCapacity(vertexEnd, indexEnd);
            return result;
        }
        const u32 uniformSlot = m_slotCursor[slot];
        const u32 firstBatch = static_cast<u32>(m_frameBatches.Size());
        const u32 firstImage = static_cast<u32>(m_frameImages.Size());
        const u32 firstLayer = static_cast<u32>(m_layerPlacements.Size());

        // The renderer rewrites composite texture coordinates in its copies of those vertices,
        // never in the list, and writes them over the list's in the buffer.
        m_scratch.Clear();
        m_patched.Clear();
        m_patchAt.Clear();
        m_patchFailed = false;
        const u32 nextSlot = PlaceLayers(list, firstLayer, uniformSlot + 1, width, height);
        // Without the room for the copies there is nothing right to upload.
        if (m_patchFailed)
        {
            m_layerPlacements.Resize(firstLayer);
            return result;
        }
        WriteVertices(list, slot, listVertexStart);

        for (const assets::ImageBuffer* image : list.images)
            m_frameImages.PushBack(image);
        // Bind groups first: a batch folds into another only when its own group exists.
        for (usize i = firstImage; i < m_frameImages.Size(); ++i)
            EnsureImageBindGroup(static_cast<i64>(i), slot, 0);
        m_keptIndex = KeptPlanFor(list);
        if (PlanMerges(list, slot, firstImage, static_cast<i32>(firstLayer), width, height))
            WriteMergedStreams(list, slot, indexStart, boxStart);
        else
        {
            WriteBoxes(list, slot, boxStart);
            WriteBuffer(m_indexBuffers[slot], indexStart, list.indices.Data(), indexBytes);
            for (VGBatch batch : list.batches)
            {
                i32 image = static_cast<i32>(batch.textureSlot);
                if (image >= 0)
                    batch.textureSlot = static_cast<u32>(image) + firstImage;
                if (batch.layer >= 0)
                    batch.layer += static_cast<i32>(firstLayer);
                if (batch.blurLayer >= 0)
                    batch.blurLayer += static_cast<i32>(firstLayer);
                m_frameBatches.PushBack(batch);
            }
        }

        VGFrameUniforms uniforms;
        OrthoProjection(static_cast<f32>(width), static_cast<f32>(height), uniforms.projection);
        uniforms.distanceFieldRange = list.distanceRange;
        uniforms.atlasWidth = list.atlasWidth;
        uniforms.atlasHeight = list.atlasHeight;
        uniforms.outputFlag = m_outputFlag == 1 ? 1.0f : 0.0f;
        WriteBuffer(m_uniformBuffers[slot], u64(uniformSlot) * kUniformSlotSize, &uniforms, sizeof(uniforms));
        WriteLayerUniforms(list, slot, firstLayer);

        m_vertexCursor[slot] = vertexEnd;
        m_indexCursor[slot] = indexEnd;
        m_slotCursor[slot] = nextSlot;

        result.vertexOffset = listVertexStart;
        result.boxOffset = boxStart;
        result.indexOffset = indexStart;
        result.uniformOffset = uniformSlot * kUniformSlotSize;
        result.firstBatch = firstBatch;
        result.batchCount = static_cast<u32>(m_frameBatches.Size()) - firstBatch;
        result.firstLayer = firstLayer;
        result.layerCount = static_cast<u32>(m_layerPlacements.Size()) - firstLayer;
        result.valid = true;
        return result;
    }

    usize VGRenderer::KeptPlanFor(const VGContext& list)
    {
        const core::Array<VGReplayMark>& marks = list.replays;
        if (marks.IsEmpty() || m_keptPlans.IsEmpty() || m_keptUsed.Size() != m_keptPlans.Size())
            return ~usize(0);
        // Planning matches a plan's spans in order, looking a few spans ahead: a plan helps when
        // one of its first spans is one of the list's first replays.
        auto holds = [&marks](const KeptPlan& plan) {
            const usize spans = std::min(plan.spans.Size(), kKeptLookahead);
            const usize replays = std::min(marks.Size(), kKeptLookahead);
            if (spans == 0)
                return false;
            for (usize k = 0; k < replays; ++k)
                if (marks[k].store.Get() == plan.spans[0].store.Get())
                    return true;
            for (usize k = 1; k < spans; ++k)
                if (plan.spans[k].store.Get() == marks[0].store.Get())
                    return true;
            return false;
        };
        usize pick = ~usize(0);
        usize oldest = 0;
        for (usize i = 0; i < m_keptPlans.Size(); ++i)
        {
            if (holds(m_keptPlans[i]))
            {
                pick = i;
                break;
            }
            if (m_keptUsed[i] < m_keptUsed[oldest])
                oldest = i;
        }
        if (pick == ~usize(0))
            pick = oldest;
        m_keptUsed[pick] = ++m_keptClock;
        return pick;
    }

    void VGRenderer::CellRange(const MergeBounds& rect, u32* x0, u32* y0, u32* x1, u32* y1) const
    {
        // Clamped as floats first: rectangles may lie past the target, or far past it.
        // A product, not a quotient: any rounding keeps the cells in order, and the filing and the
        // search place a rectangle alike.
        auto cell = [](f32 at, f32 perPixel, u32 cells) {
            const f32 c = std::min(std::max(at * perPixel, 0.0f), static_cast<f32>(cells - 1));
            return static_cast<u32>(c);
        };
        *x0 = cell(rect.x0, m_cellsPerPixelX, m_cellsX);
        *x1 = cell(rect.x1, m_cellsPerPixelX, m_cellsX);
        *y0 = cell(rect.y0, m_cellsPerPixelY, m_cellsY);
        *y1 = cell(rect.y1, m_cellsPerPixelY, m_cellsY);
    }

    void VGRenderer::PlacePatches()
    {
        m_patchCells.Resize(m_patches.Size());
        for (usize p = 0; p < m_patches.Size(); ++p)
        {
            CellSpan& cells = m_patchCells[p];
            CellRange(m_patches[p], &cells.x0, &cells.y0, &cells.x1, &cells.y1);
        }
    }

    bool VGRenderer::CoveredAfter(i64 planned) const
    {
        if (m_latestUnknown > planned)
            return true;
        for (usize p = 0; p < m_patches.Size(); ++p)
        {
            const MergeBounds& patch = m_patches[p];
            const CellSpan& cells = m_patchCells[p];
            for (u32 y = cells.y0; y <= cells.y1; ++y)
                for (u32 x = cells.x0; x <= cells.x1; ++x)
                    for (u32 e = m_cellHeads[usize(y) * m_cellsX + x]; e != ~0u; e = m_cellEntries[e].next)
                    {
                        const MergeCellEntry& entry = m_cellEntries[e];
                        // Nothing further down the cell was planned after `planned`.
                        if (i64(entry.chainMax) <= planned)
                            break;
                        if (i64(entry.planned) > planned && patch.x0 < entry.rect.x1 && entry.rect.x0 < patch.x1 &&
                            patch.y0 < entry.rect.y1 && entry.rect.y0 < patch.y1)
                            return true;
                    }
        }
        return false;
    }

    void VGRenderer::FilePatches(u32 planned)
    {
        for (usize p = 0; p < m_patches.Size(); ++p)
        {
            const MergeBounds& patch = m_patches[p];
            const CellSpan& cells = m_patchCells[p];
            for (u32 y = cells.y0; y <= cells.y1; ++y)
                for (u32 x = cells.x0; x <= cells.x1; ++x)
                {
                    u32& head = m_cellHeads[usize(y) * m_cellsX + x];
                    MergeCellEntry entry;
                    entry.rect = patch;
                    entry.planned = planned;
                    entry.next = head;
                    entry.chainMax = head == ~0u ? planned : std::max(planned, m_cellEntries[head].chainMax);
                    head = static_cast<u32>(m_cellEntries.Size());
                    m_cellEntries.PushBack(entry);
                }
        }
    }

    usize VGRenderer::EarliestUncovered(usize into, i64 lastBarrier, const VGBatch& batch) const
    {
        // The batches of the state before `into` within the window and after the barrier, latest
        // first. A batch nothing planned after it covers has none after it that does (what is
        // planned after a later one is planned after it too), so those that may take the batch
        // are the first of the list: the search halves it.
        u32 candidates[kMergeWindow];
        usize count = 0;
        const usize last = m_planned.Size();
        for (usize k = into; k-- > 0 && i64(k) > lastBarrier && last - k <= kMergeWindow && count < kMergeWindow;)
            if (SameBatchState(m_planned[k].batch, batch))
                candidates[count++] = static_cast<u32>(k);
        // The first `low` candidates may take it; from `high` on none may.
        usize low = 0, high = count;
        while (low < high)
        {
            const usize mid = low + (high - low) / 2;
            if (CoveredAfter(static_cast<i64>(candidates[mid])))
                high = mid;
            else
                low = mid + 1;
        }
        return low == 0 ? into : candidates[low - 1];
    }

    bool VGRenderer::PlanMerges(const VGContext& list, u32 slot, u32 firstImage, i32 firstLayer, u32 width, u32 height)
    {
        m_planned.Clear();
        m_runs.Clear();
        // A grid of cells of 64 pixels or more (at most 64 a side) files the planned rectangles.
        // A cell holds a widget or a few: with smaller ones a panel's rectangle is filed under
        // dozens of cells every frame (the filing is most of the memory planning touches), with
        // larger ones each cell's list grows long for the search.
        m_cellsX = std::min<u32>(64u, (width + 63u) / 64u);
        m_cellsY = std::min<u32>(64u, (height + 63u) / 64u);
        m_cellsX = std::max<u32>(m_cellsX, 1u);
        m_cellsY = std::max<u32>(m_cellsY, 1u);
        m_cellsPerPixelX = static_cast<f32>(m_cellsX) / static_cast<f32>(width);
        m_cellsPerPixelY = static_cast<f32>(m_cellsY) / static_cast<f32>(height);
        m_cellHeads.Clear();
        m_cellHeads.Resize(usize(m_cellsX) * m_cellsY, ~0u);
        m_cellEntries.Clear();
        m_latestUnknown = -1;
        i64 lastBarrier = -1;
        const usize vertexCount = list.vertices.Size();
        const usize boxCount = list.BoxCount();
        const usize indexCount = list.indices.Size();
        const f32 inf = std::numeric_limits<f32>::infinity();
        // Primitives closer than this join one rectangle; a batch keeps at most kPatches of them.
        constexpr f32 kJoin = 4.0f;
        constexpr usize kPatches = 64;
        bool folded = false;
        u64 boxTotal = 0, indexTotal = 0;
        i64 lastImage = -1;
        u32 lastWrap = 0;
        bool lastGroup = false;
        // The rectangles of a batch a replay added depend only on the replayed records: they are
        // kept under the recording's store and taken again when the list's last Prepare replayed the
        // same recording and the batch covers the same records of it.
        KeptPlan& building = m_keptBuilding;
        building.spans.Clear();
        building.batches.Clear();
        building.patches.Clear();
        const KeptPlan* last = m_keptIndex < m_keptPlans.Size() ? &m_keptPlans[m_keptIndex] : nullptr;
        const core::Array<VGReplayMark>& marks = list.replays;
        usize mark = 0;
        usize entered = ~usize(0);
        usize lastCursor = 0;
        const KeptSpan* matched = nullptr;
        u32 buildingFirst = 0;
        u32 batchIndex = 0;
        for (VGBatch batch : list.batches)
        {
            const u32 j = batchIndex++;
            const bool box = batch.shaderKind == kPaintBox;
            // The replay that added this batch, if any.
            while (mark < marks.Size() && marks[mark].firstBatch + marks[mark].batchCount <= j)
                ++mark;
            KeptBatch* keep = nullptr;
            const KeptBatch* kept = nullptr;
            if (mark < marks.Size() && marks[mark].firstBatch <= j)
            {
                const VGReplayMark& m = marks[mark];
                if (mark != entered)
                {
                    entered = mark;
                    // The same replay in the list's last plan: spans come in the same order, some
                    // gone and some new between them.
                    matched = nullptr;
                    if (last != nullptr)
                        for (usize k = lastCursor; k < last->spans.Size() && k < lastCursor + kKeptLookahead; ++k)
                            if (last->spans[k].store.Get() == m.store.Get() && last->spans[k].batchCount == m.batchCount)
                            {
                                matched = &last->spans[k];
                                lastCursor = k + 1;
                                break;
                            }
                    KeptSpan span;
                    span.store = m.store;
                    span.firstBatch = buildingFirst = static_cast<u32>(building.batches.Size());
                    span.batchCount = m.batchCount;
                    building.spans.PushBack(std::move(span));
                    building.batches.Resize(building.batches.Size() + m.batchCount);
                }
                // Only a batch within the replay's own records is the recording's (a batch before
                // the replay may have taken pending indices, one after it may have grown).
                const u32 base = box ? m.boxBase : m.indexBase;
                const u32 extent = box ? m.boxCount : m.indexCount;
                if (batch.first >= base && u64(batch.first - base) + batch.count <= extent &&
                    buildingFirst + (j - m.firstBatch) < building.batches.Size())
                {
                    keep = &building.batches[buildingFirst + (j - m.firstBatch)];
                    keep->first = batch.first - base;
                    keep->count = batch.count;
                    keep->box = box ? 1 : 0;
                    if (matched != nullptr)
                    {
                        const KeptBatch& was = last->batches[matched->firstBatch + (j - m.firstBatch)];
                        if (was.state != 0 && was.first == keep->first && was.count == keep->count && was.box == keep->box)
                            kept = &was;
                    }
                }
            }
            // Batches reaching past their stream, or sharing ranges so that the runs would not fit
            // it, are left for the plain path to draw as they always were.
            if (u64(batch.first) + batch.count > (box ? boxCount : indexCount))
                return false;
            u64& total = box ? boxTotal : indexTotal;
            total += batch.count;
            if (total > (box ? boxCount : indexCount))
                return false;
            i32 image = static_cast<i32>(batch.textureSlot);
            if (image >= 0)
                batch.textureSlot = static_cast<u32>(image) + firstImage;
            if (batch.layer >= 0)
                batch.layer += firstLayer;
            if (batch.blurLayer >= 0)
                batch.blurLayer += firstLayer;
            // Plain: drawn in the main pass with no stencil, mask or layer state, and with its own
            // bind group (without one it would draw with whatever group came before it).
            bool plain = batch.pass == kStencilNone && batch.clipMode <= 1 && batch.layer < 0 && batch.blurLayer < 0 &&
                         batch.shaderKind != kPaintLayer;
            if (plain)
            {
                const i64 wanted = image < 0 ? 0 : i64(batch.textureSlot);
                const u32 wrap = batch.paintFlag <= 2 ? batch.paintFlag : 0u;
                if (wanted != lastImage || wrap != lastWrap)
                {
                    lastImage = wanted;
                    lastWrap = wrap;
                    lastGroup = ImageBindGroup(wanted, slot, wrap) != nullptr;
                }
                plain = lastGroup;
            }
            if (plain && batch.count == 0)
            {
                folded = true; // draws nothing wherever it goes
                continue;
            }
            // Conservative device rectangles of the primitives (three vertices each), one pixel
            // wider on each side for the rasteriser's rounding; a vertex that is not finite or not
            // there covers everything.
            m_patches.Clear();
            bool known = plain;
            if (plain && kept != nullptr)
            {
                known = kept->state == 1;
                if (known)
                    m_patches.AppendCopies(last->patches.Data() + kept->firstPatch, kept->patchCount);
                ++m_batchesKept;
            }
            else if (plain)
            {
                MergeBounds current;
                bool open = false;
                MergeBounds tri;
                u32 corners = 0;
                u32 seen = 0;
                // A whole primitive's rectangle joins the open patch when near it.
                auto closeTriangle = [&]() {
                    corners = 0;
                    const bool near = open && tri.x0 <= current.x1 + kJoin && current.x0 - kJoin <= tri.x1 &&
                                      tri.y0 <= current.y1 + kJoin && current.y0 - kJoin <= tri.y1;
                    if (near || (open && m_patches.Size() + 1 >= kPatches))
                    {
                        current.x0 = std::min(current.x0, tri.x0);
                        current.y0 = std::min(current.y0, tri.y0);
                        current.x1 = std::max(current.x1, tri.x1);
                        current.y1 = std::max(current.y1, tri.y1);
                        return;
                    }
                    if (open)
                        m_patches.PushBack(current);
                    current = tri;
                    open = true;
                };
                auto add = [&](Float2 p) {
                    if (!std::isfinite(p.x) || !std::isfinite(p.y))
                    {
                        known = false;
                        return;
                    }
                    if (corners == 0)
                        tri = MergeBounds{p.x, p.y, p.x, p.y};
                    tri.x0 = std::min(tri.x0, p.x);
                    tri.y0 = std::min(tri.y0, p.y);
                    tri.x1 = std::max(tri.x1, p.x);
                    tri.y1 = std::max(tri.y1, p.y);
                    const bool lastPoint = ++seen == batch.count;
                    if (++corners < 3 && !lastPoint)
                        return;
                    closeTriangle();
                };
                if (box)
                    list.ForBoxRuns(batch.first, batch.count,
                                    [&](const VGBoxVertex* run, u32 n, const VGTriangleBounds* triangles) {
                                        u32 k = 0;
                                        // Records kept with their triangles' bounds are not read again.
                                        if (triangles != nullptr && corners == 0)
                                            for (; k + 3 <= n && known; k += 3)
                                            {
                                                const VGTriangleBounds& t = triangles[k / 3];
                                                if (std::isnan(t.x0))
                                                {
                                                    known = false;
                                                    break;
                                                }
                                                tri = MergeBounds{t.x0, t.y0, t.x1, t.y1};
                                                seen += 3;
                                                closeTriangle();
                                            }
                                        for (; k < n && known; ++k)
                                            add(run[k].position);
                                    });
                else
                {
                    // The batch lies inside the index stream (checked above) and each index is
                    // checked against the vertices here.
                    const u32* indices = list.indices.Data() + batch.first;
                    const VGVertex* vertices = list.vertices.Data();
                    for (u32 i = 0; i < batch.count && known; ++i)
                    {
                        const u32 v = indices[i];
                        if (v >= vertexCount)
                        {
                            known = false;
                            break;
                        }
                        add(vertices[v].position);
                    }
                }
                if (open)
                    m_patches.PushBack(current);
            }
            if (plain && keep != nullptr)
            {
                keep->state = known ? 1 : 2;
                keep->firstPatch = static_cast<u32>(building.patches.Size());
                keep->patchCount = known ? static_cast<u32>(m_patches.Size()) : 0u;
                if (known)
                    building.patches.AppendCopies(m_patches.Data(), m_patches.Size());
            }
            MergeBounds bounds;
            if (known && !m_patches.IsEmpty())
            {
                bounds = m_patches[0];
                for (MergeBounds& patch : m_patches)
                {
                    patch.x0 -= 1.0f;
                    patch.y0 -= 1.0f;
                    patch.x1 += 1.0f;
                    patch.y1 += 1.0f;
                    bounds.x0 = std::min(bounds.x0, patch.x0);
                    bounds.y0 = std::min(bounds.y0, patch.y0);
                    bounds.x1 = std::max(bounds.x1, patch.x1);
                    bounds.y1 = std::max(bounds.y1, patch.y1);
                }
                // A rectangle clip that holds every pixel the batch can touch changes nothing, and
                // the batch shares state with unclipped ones.
                const Rectangle& clip = batch.clipRect;
                if (batch.clipMode == 1 && clip.width > 0.0f && clip.height > 0.0f && std::isfinite(clip.x) &&
                    std::isfinite(clip.y) && std::isfinite(clip.x + clip.width) && std::isfinite(clip.y + clip.height) &&
                    bounds.x0 >= std::ceil(clip.x) && bounds.y0 >= std::ceil(clip.y) &&
                    bounds.x1 <= std::floor(clip.x + clip.width) && bounds.y1 <= std::floor(clip.y + clip.height))
                {
                    batch.clipMode = 0;
                    batch.clipRect = Rectangle();
                    batch.clipWithMasks = 0;
                }
            }
            else
            {
                bounds = MergeBounds{-inf, -inf, inf, inf};
                m_patches.Clear();
                m_patches.PushBack(bounds);
            }
            if (plain && known)
                PlacePatches();
            const u32 run = static_cast<u32>(m_runs.Size());
            MergeRun added;
            added.first = batch.first;
            added.count = batch.count;
            m_runs.PushBack(added);
            if (plain)
            {
                // Fold into the last planned batch of the same state after the last barrier and
                // within the window when no batch planned after it covers a pixel of this one (one
                // of unknown bounds folds only into the last batch), then into the earliest such
                // batch before it that nothing planned after it covers either. The search for a
                // cover comes second and stops at the first: most batches have no batch to fold
                // into, or one with few batches after it.
                usize into = ~usize(0);
                const usize last = m_planned.Size();
                for (usize k = last; k-- > 0 && i64(k) > lastBarrier && last - k <= kMergeWindow;)
                    if (SameBatchState(m_planned[k].batch, batch))
                    {
                        into = k;
                        break;
                    }
                if (into != ~usize(0) && (known ? CoveredAfter(static_cast<i64>(into)) : into + 1 != last))
                    into = ~usize(0);
                // Drawn as early as it may be, the batch lies under nothing a later batch would fold
                // past: a screen drawn panel by panel (a background, then its widgets) folds the next
                // panel's background into the first one's, not into a fill drawn over the first
                // panel's widgets, where it would keep the next panel's widgets from folding. The
                // batches that may take it are the latest ones of its state.
                if (into != ~usize(0) && known)
                    into = EarliestUncovered(into, lastBarrier, batch);
                if (into != ~usize(0))
                {
                    PlannedBatch& target = m_planned[into];
                    m_runs[target.tail].next = run;
                    target.tail = run;
                    target.batch.count += batch.count;
                    if (known)
                        FilePatches(static_cast<u32>(into));
                    else
                        m_latestUnknown = std::max<i64>(m_latestUnknown, static_cast<i64>(into));
                    folded = true;
                    continue;
                }
            }
            PlannedBatch planned;
            planned.batch = batch;
            planned.head = planned.tail = run;
            planned.plain = plain;
            const u32 index = static_cast<u32>(m_planned.Size());
            if (!plain)
                lastBarrier = index;
            else if (known)
                FilePatches(index);
            else
                m_latestUnknown = index;
            m_planned.PushBack(planned);
        }
        if (m_keptIndex < m_keptPlans.Size())
        {
            std::swap(m_keptPlans[m_keptIndex], building);
            building.spans.Clear(); // the stores the slot's older plan held
        }
        return folded;
    }

    void VGRenderer::WriteVertices(const VGContext& list, u32 slot, u64 offset)
    {
        rhi::Buffer* buffer = m_vertexBuffers[slot];
        const u64 size = u64(list.vertices.Size()) * sizeof(VGVertex);
        if (buffer == nullptr || size == 0 || offset > buffer->size() || size > buffer->size() - offset)
            return;
        u8* mapped = static_cast<u8*>(buffer->Map());
        if (mapped == nullptr)
            return;
        std::memcpy(mapped + offset, list.vertices.Data(), size);
        for (usize i = 0; i < m_patched.Size(); ++i)
            std::memcpy(mapped + offset + u64(m_patched[i]) * sizeof(VGVertex), &m_scratch[i], sizeof(VGVertex));
        buffer->Unmap();
    }

    void VGRenderer::WriteBoxes(const VGContext& list, u32 slot, u64 offset)
    {
        rhi::Buffer* buffer = m_vertexBuffers[slot];
        const u64 size = u64(list.BoxCount()) * sizeof(VGBoxVertex);
        // The account is made even without records: the list's vertices went over the region.
        const bool fits = buffer != nullptr && size != 0 && offset <= buffer->size() && size <= buffer->size() - offset;
        void* mapped = fits ? buffer->Map() : nullptr;
        BeginBoxAccount(slot, offset, list.boxPieces.Size());
        if (mapped != nullptr)
        {
            WriteBoxRecords(list, 0, list.BoxCount(), 0, reinterpret_cast<VGBoxVertex*>(static_cast<u8*>(mapped) + offset));
            buffer->Unmap();
        }
        EndBoxAccount(list, slot, mapped != nullptr);
    }

    void VGRenderer::BeginBoxAccount(u32 slot, u64 start, usize runs)
    {
        m_boxSlot = slot;
        BoxAccount& account = m_boxAccounts[slot];
        std::swap(m_heldBoxes, account);
        // Only a region that began at the same byte holds its runs at the same positions (the
        // Prepares of a frame write consecutive ranges, each wholly before the next).
        if (m_heldBoxes.start != start)
            m_heldBoxes.runs.Clear();
        m_heldCursor = 0;
        // Room for every run noted (a piece within a run or a run within a piece), written in place.
        account.runs.Resize(runs);
        m_notedRuns = 0;
        account.stores.Clear();
        account.start = start;
    }

    void VGRenderer::EndBoxAccount(const VGContext& list, u32 slot, bool written)
    {
        BoxAccount& account = m_boxAccounts[slot];
        account.runs.Resize(std::min(m_notedRuns, account.runs.Size()));
        if (!written)
        {
            account.runs.Clear();
            account.start = ~u64(0);
        }
        if (!account.runs.IsEmpty())
        {
            account.stores.Reserve(list.heldStores.Size());
            for (const core::Ref<VGRecordStore>& store : list.heldStores)
                account.stores.PushBack(store);
            // Without every store held, no run may be trusted later.
            if (account.stores.Size() != list.heldStores.Size())
            {
                account.runs.Clear();
                account.start = ~u64(0);
            }
        }
        // The records of the stores held until now are written or left where they were.
        m_heldBoxes.runs.Clear();
        m_heldBoxes.stores.Clear();
        m_heldBoxes.start = ~u64(0);
    }

    void VGRenderer::WriteBoxRecords(const VGContext& list, u32 first, u32 count, u32 at, VGBoxVertex* region)
    {
        BoxAccount& account = m_boxAccounts[m_boxSlot];
        const core::Array<HeldBoxRun>& held = m_heldBoxes.runs;
        list.ForBoxSources(first, count, [&](const VGBoxVertex* run, u32 n, const VGTriangleBounds*, bool kept) {
            if (!kept)
            {
                std::memcpy(static_cast<void*>(region + at), run, usize(n) * sizeof(VGBoxVertex));
                at += n;
                return;
            }
            HeldBoxRun noted;
            noted.at = at;
            noted.count = n;
            noted.data = run;
            if (m_notedRuns < account.runs.Size())
                account.runs.Data()[m_notedRuns] = noted;
            else
                account.runs.PushBack(noted); // a run left out is only written again
            ++m_notedRuns;
            // Parts of the run the region holds already (the same records of a store held since
            // they were written) stay; the rest is copied.
            u32 k = 0;
            while (k < n)
            {
                const u32 position = at + k;
                while (m_heldCursor < held.Size() && held[m_heldCursor].at + held[m_heldCursor].count <= position)
                    ++m_heldCursor;
                u32 take = n - k;
                bool same = false;
                if (m_heldCursor < held.Size())
                {
                    const HeldBoxRun& h = held[m_heldCursor];
                    if (h.at <= position)
                    {
                        take = std::min(take, h.at + h.count - position);
                        same = h.data + (position - h.at) == run + k;
                    }
                    else
                        take = std::min(take, h.at - position);
                }
                if (same)
                    m_boxesKept += take;
                else
                    std::memcpy(static_cast<void*>(region + position), run + k, usize(take) * sizeof(VGBoxVertex));
                k += take;
            }
            at += n;
        });
    }

    void VGRenderer::WriteMergedStreams(const VGContext& list, u32 slot, u64 indexStart, u64 boxStart)
    {
        // Each run is copied once, straight into the mapped buffers, in the planned order.
        rhi::Buffer* indexBuffer = m_indexBuffers[slot];
        rhi::Buffer* boxBuffer = m_vertexBuffers[slot];
        const u64 indexBytes = u64(list.indices.Size()) * 4;
        const u64 boxBytes = u64(list.BoxCount()) * sizeof(VGBoxVertex);
        u8* indices = nullptr;
        u8* boxes = nullptr;
        if (indexBuffer != nullptr && indexBytes != 0 && indexStart <= indexBuffer->size() &&
            indexBytes <= indexBuffer->size() - indexStart)
            indices = static_cast<u8*>(indexBuffer->Map());
        if (boxBuffer != nullptr && boxBytes != 0 && boxStart <= boxBuffer->size() && boxBytes <= boxBuffer->size() - boxStart)
            boxes = static_cast<u8*>(boxBuffer->Map());
        // Only records read from kept stores are noted: a list of its own records notes none.
        BeginBoxAccount(slot, boxStart,
                        boxes == nullptr || list.boxPieces.IsEmpty() ? 0 : m_runs.Size() + list.boxPieces.Size());
        u32 indexCursor = 0;
        u32 boxCursor = 0;
        for (PlannedBatch& planned : m_planned)
        {
            VGBatch batch = planned.batch;
            const bool box = batch.shaderKind == kPaintBox;
            u32& cursor = box ? boxCursor : indexCursor;
            u8* mapped = box ? boxes : indices;
            const usize size = box ? sizeof(VGBoxVertex) : 4;
            const u8* source = reinterpret_cast<const u8*>(list.indices.Data());
            const u64 limit = box ? list.BoxCount() : list.indices.Size();
            batch.first = cursor;
            for (u32 r = planned.head; r != ~0u; r = m_runs[r].next)
            {
                const MergeRun& run = m_runs[r];
                // Planning checked that the runs fit their stream.
                if (u64(cursor) + run.count > limit)
                    break;
                if (mapped != nullptr && run.count != 0)
                {
                    if (box)
                        WriteBoxRecords(list, run.first, run.count, cursor,
                                        reinterpret_cast<VGBoxVertex*>(mapped + boxStart));
                    else
                        std::memcpy(mapped + indexStart + u64(cursor) * size, source + u64(run.first) * size,
                                    u64(run.count) * size);
                }
                cursor += run.count;
            }
            batch.count = cursor - batch.first;
            m_frameBatches.PushBack(batch);
        }
        if (boxes != nullptr)
            boxBuffer->Unmap();
        EndBoxAccount(list, slot, boxes != nullptr);
        if (indices != nullptr)
            indexBuffer->Unmap();
    }

    void VGRenderer::Draw(rhi::RenderPassEncoder* pass, f32 x, f32 y, f32 width, f32 height, u32 slot,
                          const VGSurfaceDraw& draw)
    {
        DrawBatches(pass, slot, draw, -1, core::Rectangle(x, y, width, height), draw.uniformOffset, 0.0f, 0.0f);
    }

    void VGRenderer::DrawBatches(rhi::RenderPassEncoder* pass, u32 slot, const VGSurfaceDraw& draw, i32 owner,
                                 const core::Rectangle& viewport, u32 uniformOffset, f32 originX, f32 originY)
    {
        if (pass == nullptr || !draw.valid || draw.batchCount == 0 || !m_initialized || slot >= m_framesInFlight)
            return;
        const f32 width = viewport.width;
        const f32 height = viewport.height;
        rhi::RenderPipeline* fill = m_base[static_cast<u32>(VGPipelineKind::Fill)];
        pass->setViewport(viewport.x, viewport.y, width, height, 0.0f, 1.0f);
        pass->setPipeline(fill);
        pass->setVertexBuffer(0, m_vertexBuffers[slot], draw.vertexOffset);
        pass->setIndexBuffer(m_indexBuffers[slot], rhi::IndexFormat::Uint32, draw.indexOffset);
        const bool stencil = m_coverPipelines[0] != nullptr || m_clipFromCoverage != nullptr;
        u32 reference = 0;
        if (m_coverPipelines[0] != nullptr)
            pass->setStencilReference(0);
        rhi::RenderPipeline* current = fill;
        i64 currentImage = -2;
        u32 currentWrap = 0;
        // Image 0 (the white image) first, so that a batch whose own image has no group (no pixels,
        // failed upload) never draws with group 0 unbound.
        if (rhi::BindGroup* white = ImageBindGroup(0, slot, 0))
        {
            pass->setBindGroup(0, white, rhi::Span<const u32>(&uniformOffset, 1));
            currentImage = 0;
        }
        bool boxStream = false;
        VGScissor scissor;
        bool scissorSet = false;
        const u32 end = std::min<u32>(draw.firstBatch + draw.batchCount, static_cast<u32>(m_frameBatches.Size()));
        for (u32 b = draw.firstBatch; b < end; ++b)
        {
            const VGBatch& batch = m_frameBatches[b];
            if (batch.count == 0 || batch.layer != owner)
                continue;
            // A composite samples its layer's target (or blurred copy); without one it is skipped.
            rhi::BindGroup* layerGroup = nullptr;
            if (batch.shaderKind == kPaintLayer && batch.blurLayer >= 0)
            {
                if (u32(batch.blurLayer) >= m_layerPlacements.Size())
                    continue;
                const VGLayerPlacement& placement = m_layerPlacements[static_cast<usize>(batch.blurLayer)];
                const i32 target = batch.blurredContent != 0 ? placement.blurredTarget : placement.target;
                if (target < 0 || usize(target) >= m_layerTargets.Size() ||
                    m_layerTargets[static_cast<usize>(target)].bindGroup == nullptr)
                    continue;
                layerGroup = m_layerTargets[static_cast<usize>(target)].bindGroup;
            }
            rhi::RenderPipeline* pipeline = SelectPipeline(batch);
            if (pipeline == nullptr)
                continue;
            const bool pipelineChanged = pipeline != current;
            if (pipelineChanged)
            {
                pass->setPipeline(pipeline);
                current = pipeline;
                currentImage = -2;
            }
            if (stencil)
            {
                u32 wanted = (batch.clipMode == 2 || batch.pass == kStencilClipFromCoverage) ? 0x80u : 0u;
                if (wanted != reference)
                {
                    pass->setStencilReference(wanted);
                    reference = wanted;
                }
            }
            if (layerGroup != nullptr)
            {
                pass->setBindGroup(0, layerGroup, rhi::Span<const u32>(&uniformOffset, 1));
                currentImage = -2;
            }
            else
            {
                i64 image = static_cast<i32>(batch.textureSlot);
                if (image < 0)
                    image = 0;
                const u32 wrap = batch.paintFlag <= 2 ? batch.paintFlag : 0u;
                if (image != currentImage || wrap != currentWrap)
                {
                    if (rhi::BindGroup* group = ImageBindGroup(image, slot, wrap))
                        pass->setBindGroup(0, group, rhi::Span<const u32>(&uniformOffset, 1));
                    currentImage = image;
                    currentWrap = wrap;
                }
            }
            VGScissor s;
            if (batch.clipMode == 1 || (batch.clipMode == 2 && batch.clipWithMasks != 0))
            {
                if (batch.clipRect.width > 0.0f && batch.clipRect.height > 0.0f)
                {
                    core::Rectangle clip = batch.clipRect;
                    clip.x -= originX;
                    clip.y -= originY;
                    s = ScissorRect(clip, viewport);
                }
            }
            else
                s = ScissorRect(core::Rectangle(0.0f, 0.0f, width, height), viewport);
            // The scissor is set again only when it changes (a new pipeline takes it afresh).
            if (!scissorSet || pipelineChanged || s.x != scissor.x || s.y != scissor.y || s.width != scissor.width ||
                s.height != scissor.height)
            {
                pass->setScissor(s.x, s.y, s.width, s.height);
                scissor = s;
                scissorSet = true;
            }
            const bool box = batch.shaderKind == kPaintBox;
            if (box != boxStream)
            {
                pass->setVertexBuffer(0, m_vertexBuffers[slot], box ? draw.boxOffset : draw.vertexOffset);
                boxStream = box;
            }
            if (box)
                pass->draw(batch.count, 1, batch.first, 0);
            else
                pass->drawIndexed(batch.count, 1, batch.first, 0, 0);
        }
    }

    void VGRenderer::ReleaseGpuObjects()
    {
        if (m_device != nullptr)
        {
            for (VGCachedTexture* holder : m_cachedTextures)
            {
                ReleaseCachedTexture(holder);
                FreeHolder(holder);
            }
            for (Retired& retired : m_retired)
            {
                ReleaseCachedTexture(retired.holder);
                FreeHolder(retired.holder);
            }
            m_cachedTextures.Clear();
            m_retired.Clear();
            for (VGLayerTarget& target : m_layerTargets)
                DestroyLayerTarget(target);
            m_layerTargets.Clear();
            for (rhi::Buffer*& buffer : m_vertexBuffers)
                m_device->DestroyBuffer(&buffer);
            for (rhi::Buffer*& buffer : m_indexBuffers)
                m_device->DestroyBuffer(&buffer);
            for (rhi::Buffer*& buffer : m_uniformBuffers)
                m_device->DestroyBuffer(&buffer);
            for (auto& row : m_unclipped)
                for (rhi::RenderPipeline*& p : row)
                    m_device->DestroyRenderPipeline(&p);
            for (auto& row : m_clipped)
                for (rhi::RenderPipeline*& p : row)
                    m_device->DestroyRenderPipeline(&p);
            for (rhi::RenderPipeline*& p : m_clippedFills)
                m_device->DestroyRenderPipeline(&p);
            for (rhi::RenderPipeline*& p : m_fillPipelines)
                m_device->DestroyRenderPipeline(&p);
            for (rhi::RenderPipeline*& p : m_base)
                m_device->DestroyRenderPipeline(&p);
            m_coverPipelines[0] = nullptr;
            m_device->DestroyRenderPipeline(&m_clipFromCoverage);
            m_device->DestroyRenderPipeline(&m_replace);
            m_device->DestroyRenderPipeline(&m_blur);
            m_device->DestroyPipelineLayout(&m_pipelineLayout);
            m_device->DestroyBindGroupLayout(&m_bindGroupLayout);
            for (rhi::Sampler*& sampler : m_samplers)
                m_device->DestroySampler(&sampler);
        }
        m_vertexBuffers.Clear();
        m_indexBuffers.Clear();
        m_uniformBuffers.Clear();
        m_slotCapacity.Clear();
        m_vertexCursor.Clear();
        m_indexCursor.Clear();
        m_slotCursor.Clear();
        m_boxAccounts.Clear();
        m_heldBoxes = BoxAccount();
        m_keptPlans.Clear();
        m_keptUsed.Clear();
        m_keptBuilding = KeptPlan();
        m_frameBatches.Clear();
        m_frameImages.Clear();
        m_layerPlacements.Clear();
        m_initialized = false;
        m_device = nullptr;
        m_queue = nullptr;
    }
} // namespace vg
