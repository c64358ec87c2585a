/*
 * Records GPU work into Direct3D 12 command lists. A pool owns one command allocator and a
 * descriptor staging; each command encoder it makes opens a list on that allocator and hands out
 * its own render and compute pass objects, which record into the same list through a shared
 * recording context. Bind groups set before a pipeline are held back and bound once a pipeline
 * supplies the root layout. Finishing closes the list and gives the resulting command buffer to
 * the pool, which keeps it until reset. Bundles follow the same path on a list and allocator of
 * their own, and their draw and bind counts reach the statistics when a pass executes them.
 */
#include "DxEncoders.h"

#include "DxBindings.h"
#include "DxBlit.h"
#include "DxDevice.h"
#include "DxFormat.h"
#include "DxPipelines.h"
#include "DxResources.h"
#include "Rhi/Messages.h"

namespace rhi::dx12
{
    namespace
    {
        // A null `statistics` turns counting off, which is how bundle recording avoids adding to
        // the device totals. The counter is chosen by member pointer, so one helper serves draws,
        // dispatches, passes and binds.
        void Count(DeviceStatistics* statistics, u64 DeviceStatistics::*counter, u64 amount)
        {
            if (statistics != nullptr)
                DxDevice::AddStatistic(statistics->*counter, i64(amount));
        }

        // Zero initialisation leaves the barrier flags at none, so the whole transition happens at
        // this point in the list. `before` has to equal the state the subresource is really in
        // when the list runs, since Direct3D takes it on trust.
        D3D12_RESOURCE_BARRIER Transition(ID3D12Resource* resource, u32 subresource, u32 before, u32 after)
        {
            D3D12_RESOURCE_BARRIER barrier{};
            barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
            barrier.Transition.pResource = resource;
            barrier.Transition.Subresource = subresource;
            barrier.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(before);
            barrier.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(after);
            return barrier;
        }

        // A null set gives a null heap, and the query methods use that as their test for recording
        // nothing.
        ID3D12QueryHeap* HeapOf(QuerySet* set) { return set != nullptr ? static_cast<DxQuerySet*>(set)->Heap() : nullptr; }

        // A description with zero mip levels counts as one. The subresource index `layer * mips +
        // mip` depends on this, because a factor of zero would make each layer land on the same
        // index.
        u32 MipCount(const Texture* texture) { return texture->desc.mipLevels == 0 ? 1 : texture->desc.mipLevels; }

        constexpr u32 kShaderResource = 0xC0;

        // The list's newer interface for one command (ID3D12GraphicsCommandList4 or 6), released by the
        // holder; null when the list does not offer it.
        DxComPtr<IUnknown> NewerList(ID3D12GraphicsCommandList* list, const IID& iid)
        {
            DxComPtr<IUnknown> newer;
            if (FAILED(list->QueryInterface(iid, newer.PutVoid())))
                newer.Reset();
            return newer;
        }

        // A null buffer gives address 0 whatever the offset is, so an optional input such as a
        // geometry transform reads as absent instead of as a small bogus address.
        u64 AddressOf(Buffer* buffer, u64 offset)
        {
            return buffer != nullptr ? static_cast<DxBuffer*>(buffer)->GpuAddress() + offset : 0;
        }

        // Only the opaque and single-any-hit bits have a Direct3D meaning.
        constexpr u32 kGeometryFlags = 3;
    } // namespace

    // Translates the backend-neutral state bits one by one and ORs the results, so a combined
    // request stays combined. Several inputs can share an output: VertexBuffer | UniformBuffer
    // yields the single vertex-and-constant-buffer bit. No bits give 0, which is Direct3D's common
    // state. The format matters just for ShaderRead, and buffer barriers pass Undefined.
    u32 DxResourceState(u32 states, TextureFormat format)
    {
        const u32 depth = u32(format);
        const bool depthFormat = depth >= u32(TextureFormat::Depth16Unorm) && depth <= u32(TextureFormat::Depth32FloatStencil8);
        u32 out = 0;
        if (states & ResourceState::VertexBuffer)
            out |= D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
        if (states & ResourceState::IndexBuffer)
            out |= D3D12_RESOURCE_STATE_INDEX_BUFFER;
        if (states & ResourceState::UniformBuffer)
            out |= D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
        if (states & ResourceState::ShaderRead)
            out |= depthFormat ? u32(D3D12_RESOURCE_STATE_DEPTH_READ) : kShaderResource;
        if (states & ResourceState::Storage)
            out |= D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
        if (states & ResourceState::RenderTarget)
            out |= D3D12_RESOURCE_STATE_RENDER_TARGET;
        if (states & ResourceState::DepthWrite)
            out |= D3D12_RESOURCE_STATE_DEPTH_WRITE;
        if (states & ResourceState::DepthRead)
            out |= D3D12_RESOURCE_STATE_DEPTH_READ;
        if (states & ResourceState::IndirectArgument)
            out |= D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT;
        if (states & ResourceState::CopySrc)
            out |= D3D12_RESOURCE_STATE_COPY_SOURCE;
        if (states & ResourceState::CopyDst)
            out |= D3D12_RESOURCE_STATE_COPY_DEST;
        if (states & ResourceState::AccelStructRead)
            out |= 0x400000u;
        if (states & ResourceState::AccelStructWrite)
            out |= D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
        return out;
    }

    // --- bind groups ---

    void DxPendingGroups::Keep(u32 index, DxBindGroup* group, Span<const u32> offsets)
    {
        // An index beyond the table is dropped silently. A second call for the same index replaces
        // the earlier group and its offsets.
        if (index >= kGroups)
            return;
        Pending& pending = groups[index];
        pending.group = group;
        // The offsets are copied, at most `kOffsets` of them, because the span points to the
        // caller's memory, which may be gone by the time Apply runs. The group itself is held by
        // plain pointer and must live until then.
        pending.offsetCount = u32(offsets.Size() < kOffsets ? offsets.Size() : kOffsets);
        for (u32 i = 0; i < pending.offsetCount; ++i)
            pending.offsets[i] = offsets[i];
        any = true;
    }

    // Run this after the pipeline's root signature is set on the list: binding writes root
    // arguments, and those belong to the signature in force. Groups go out in rising index order
    // and are then forgotten, so a later pipeline change does not bind them again.
    void DxPendingGroups::Apply(const DxRecordingContext& context, bool graphics, DxPipelineLayout* layout)
    {
        if (!any)
            return;
        for (u32 index = 0; index < kGroups; ++index)
        {
            const Pending& pending = groups[index];
            if (pending.group != nullptr)
                BindGroupTo(context, graphics, layout, index, pending.group,
                            Span<const u32>(pending.offsets, pending.offsetCount));
        }
        Clear();
    }

    void DxPendingGroups::Clear()
    {
        // `any` spares the walk over the table in the common case where groups are set after the
        // pipeline.
        if (!any)
            return;
        for (Pending& pending : groups)
            pending = Pending{};
        any = false;
    }

    // Turns one bind group into root arguments in three steps: a table for its views, a table for
    // its samplers, and one root descriptor for each matching binding of the layout. The same code
    // serves the graphics and compute sides, which Direct3D keeps as separate sets of root
    // arguments, so `graphics` must agree with the root signature that was set.
    void BindGroupTo(const DxRecordingContext& context, bool graphics, DxPipelineLayout* layout, u32 index,
                     DxBindGroup* group, Span<const u32> dynamicOffsets)
    {
        if (group == nullptr || layout == nullptr)
            return;
        ID3D12GraphicsCommandList* list = context.list;
        auto* groupLayout = static_cast<DxBindGroupLayout*>(group->layout());
        if (groupLayout == nullptr)
            return;
        const i32 viewRoot = layout->ViewTableRootIndex(index);
        // The view table is written only when the group holds a range, its layout has view
        // descriptors, the pipeline layout has a table for this index and a staging is present. A
        // negative start or root index means there is none.
        if (group->ViewRangeStart() >= 0 && groupLayout->ViewDescriptorCount() != 0 && viewRoot >= 0 &&
            context.staging != nullptr)
        {
            // The group's start index is a position in the CPU-side heap. Stage gives back the
            // position in the shader-visible heap, and the GPU handle must be made from that one.
            // When it returns `kNothing` the table is left unset.
            const u32 staged = context.staging->Stage(u32(group->ViewRangeStart()), groupLayout->ViewDescriptorCount());
            if (staged != DxDescriptorStaging::kNothing)
            {
                const D3D12_GPU_DESCRIPTOR_HANDLE handle = context.viewHeap->GpuHandleAt(staged);
                if (graphics)
                    list->SetGraphicsRootDescriptorTable(u32(viewRoot), handle);
                else
                    list->SetComputeRootDescriptorTable(u32(viewRoot), handle);
            }
        }
        const i32 samplerRoot = layout->SamplerTableRootIndex(index);
        if (group->SamplerRangeStart() >= 0 && groupLayout->SamplerDescriptorCount() != 0 && samplerRoot >= 0)
        {
            // Samplers skip the staging: the group's range already indexes the shader-visible
            // sampler heap, so its start becomes the handle directly.
            const D3D12_GPU_DESCRIPTOR_HANDLE handle = context.samplerHeap->GpuHandleAt(u32(group->SamplerRangeStart()));
            if (graphics)
                list->SetGraphicsRootDescriptorTable(u32(samplerRoot), handle);
            else
                list->SetComputeRootDescriptorTable(u32(samplerRoot), handle);
        }
        Span<const u64> addresses = group->RootDescriptorAddresses();
        // `d` counts the root descriptors of this group alone, in the layout's order, and pairs
        // them with the dynamic offsets. With addresses 0x1000 and 0x2000 and the single offset
        // 256, the first is bound at 0x1100 and the second stays at 0x2000. Callers must therefore
        // list offsets in the layout's root descriptor order.
        usize d = 0;
        for (const DxRootDescriptorBinding& binding : layout->RootDescriptors())
        {
            // Bindings of other groups are skipped before `d` advances, so they do not use up an
            // offset. The size test keeps a layout that has more root descriptors than the group
            // from reading past its addresses.
            if (binding.group != index || binding.index >= addresses.Size())
                continue;
            u64 address = addresses[binding.index];
            if (d < dynamicOffsets.Size())
                address += dynamicOffsets[d];
            ++d;
            switch (binding.parameterType)
            {
            case D3D12_ROOT_PARAMETER_TYPE_CBV:
                graphics ? list->SetGraphicsRootConstantBufferView(binding.rootIndex, address)
                         : list->SetComputeRootConstantBufferView(binding.rootIndex, address);
                break;
            case D3D12_ROOT_PARAMETER_TYPE_SRV:
                graphics ? list->SetGraphicsRootShaderResourceView(binding.rootIndex, address)
                         : list->SetComputeRootShaderResourceView(binding.rootIndex, address);
                break;
            case D3D12_ROOT_PARAMETER_TYPE_UAV:
                graphics ? list->SetGraphicsRootUnorderedAccessView(binding.rootIndex, address)
                         : list->SetComputeRootUnorderedAccessView(binding.rootIndex, address);
                break;
            default:
                break;
            }
        }
    }

    // --- render pass ---

    void DxRenderPassEncoder::Begin(const RenderPassDesc& desc)
    {
        // The description is kept because End reads the closing timestamp and the resolve targets
        // from it. The attachment array it refers to must therefore stay valid until the pass
        // ends, if the description holds it by reference.
        m_pass = desc;
        m_pipeline = nullptr;
        m_meshPipeline = nullptr;
        m_pending.Clear();
    }

    // Makes a graphics pipeline current and catches up on what was set before it. The order
    // matters: the root signature has to be on the list before pending groups are applied. Groups
    // bound under an earlier pipeline are not bound again here, only those still pending.
    void DxRenderPassEncoder::setPipeline(RenderPipeline* pipeline)
    {
        Count(m_context.statistics, &DeviceStatistics::pipelineBinds, 1);
        if (pipeline == nullptr)
            return;
        m_pipeline = static_cast<DxRenderPipeline*>(pipeline);
        m_meshPipeline = nullptr;
        ID3D12GraphicsCommandList* list = m_context.list;
        list->SetPipelineState(m_pipeline->PipelineState());
        list->SetGraphicsRootSignature(m_pipeline->Layout()->RootSignature());
        list->IASetPrimitiveTopology(m_pipeline->Topology());
        // Direct3D keeps the vertex stride in the buffer view, while here it comes from the
        // pipeline. A buffer set before any pipeline was recorded with stride 0, so each slot in
        // use is given this pipeline's stride and bound again. A zero address marks a slot that
        // was never filled.
        for (u32 slot = 0; slot < m_vertexBufferCount; ++slot)
            if (m_vertexBuffers[slot].BufferLocation != 0)
            {
                m_vertexBuffers[slot].StrideInBytes = m_pipeline->VertexStride(slot);
                list->IASetVertexBuffers(slot, 1, &m_vertexBuffers[slot]);
            }
        m_pending.Apply(m_context, true, m_pipeline->Layout());
    }

    // At most one of the two pipeline pointers is set, since each setter clears the other. The
    // result is null with no pipeline, and also for a mesh pipeline that has no layout.
    DxPipelineLayout* DxRenderPassEncoder::BoundLayout() const
    {
        if (m_pipeline != nullptr)
            return m_pipeline->Layout();
        return m_meshPipeline != nullptr ? m_meshPipeline->Layout() : nullptr;
    }

    void DxRenderPassEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        Count(m_context.statistics, &DeviceStatistics::bindGroupBinds, 1);
        if (group == nullptr)
            return;
        DxPipelineLayout* layout = BoundLayout();
        // The test is on the pipelines and not on `layout`, to tell two cases apart: without a
        // pipeline the group waits for one, while a mesh pipeline without a layout can never take
        // it, so the group is dropped.
        if (m_pipeline == nullptr && m_meshPipeline == nullptr)
        {
            m_pending.Keep(index, static_cast<DxBindGroup*>(group), dynamicOffsets);
            return;
        }
        if (layout != nullptr)
            BindGroupTo(m_context, true, layout, index, static_cast<DxBindGroup*>(group), dynamicOffsets);
    }

    // Offsets and sizes arrive in bytes, but Direct3D counts 32-bit constants: offset 8 and size
    // 20 become five constants starting at constant 2. Both should be multiples of 4, as the
    // division discards a remainder. The stage mask goes unused because the layout has a single
    // root index for the constants. Unlike bind groups, constants set before a pipeline are not
    // kept.
    void DxRenderPassEncoder::setPushConstants(u32, u32 offset, u32 size, const void* data)
    {
        DxPipelineLayout* layout = BoundLayout();
        if (layout == nullptr || data == nullptr)
            return;
        const i32 root = layout->PushConstantRootIndex();
        if (root >= 0)
            m_context.list->SetGraphicsRoot32BitConstants(u32(root), size / 4, data, offset / 4);
    }

    void DxRenderPassEncoder::setVertexBuffer(u32 slot, Buffer* buffer, u64 offset)
    {
        // Eight is the number of slots accepted here; a higher slot or a null buffer leaves the
        // earlier binding in place.
        if (buffer == nullptr || slot >= 8)
            return;
        auto* dx = static_cast<DxBuffer*>(buffer);
        D3D12_VERTEX_BUFFER_VIEW& view = m_vertexBuffers[slot];
        view.BufferLocation = dx->GpuAddress() + offset;
        // The view runs from the offset to the end of the buffer: a buffer of 1024 bytes at offset
        // 256 gives 768. An offset at or past the end gives 0 instead of a wrapped, huge size.
        view.SizeInBytes = u32(buffer->desc.size > offset ? buffer->desc.size - offset : 0);
        // Without a graphics pipeline the stride is unknown and recorded as 0; setPipeline later
        // fills it in and binds the slot again.
        view.StrideInBytes = m_pipeline != nullptr ? m_pipeline->VertexStride(slot) : 0;
        // This is the highest slot used plus one, not a tally: setting slot 3 alone makes it 4,
        // and setPipeline then passes over the empty slots 0 to 2.
        if (m_vertexBufferCount < slot + 1)
            m_vertexBufferCount = slot + 1;
        m_context.list->IASetVertexBuffers(slot, 1, &view);
    }

    void DxRenderPassEncoder::setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset)
    {
        if (buffer == nullptr)
            return;
        D3D12_INDEX_BUFFER_VIEW view{};
        view.BufferLocation = static_cast<DxBuffer*>(buffer)->GpuAddress() + offset;
        // As with vertex buffers, the view covers what remains after the offset, and 0 when
        // nothing does.
        view.SizeInBytes = u32(buffer->desc.size > offset ? buffer->desc.size - offset : 0);
        view.Format = format == IndexFormat::Uint32 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT;
        m_context.list->IASetIndexBuffer(&view);
    }

    void DxRenderPassEncoder::AddDraws(u64 count) { Count(m_context.statistics, &DeviceStatistics::draws, count); }

    void DxRenderPassEncoder::draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance)
    {
        AddDraws(1);
        m_context.list->DrawInstanced(vertexCount, instanceCount, firstVertex, firstInstance);
    }

    void DxRenderPassEncoder::drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset,
                                          u32 firstInstance)
    {
        AddDraws(1);
        m_context.list->DrawIndexedInstanced(indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
    }

    // Each draw becomes its own ExecuteIndirect with a count of 1, because a command signature has
    // a fixed stride while the caller may space the records freely. With offset 64, stride 16 and
    // three draws, the records are read at 64, 80 and 96. The product is taken in 64 bits so that
    // large counts do not wrap. A null signature or buffer records nothing.
    void DxRenderPassEncoder::Indirect(ID3D12CommandSignature* signature, Buffer* buffer, u64 offset, u32 drawCount,
                                       u32 stride)
    {
        if (buffer == nullptr || signature == nullptr)
            return;
        for (u32 i = 0; i < drawCount; ++i)
            m_context.list->ExecuteIndirect(signature, 1, static_cast<DxBuffer*>(buffer)->Resource(),
                                            offset + u64(i) * stride, nullptr, 0);
    }

    void DxRenderPassEncoder::drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        AddDraws(drawCount);
        // A stride of 0 means tightly packed records, 16 bytes for the four 32-bit arguments of a
        // plain draw.
        Indirect(m_context.drawSignature, buffer, offset, drawCount, stride != 0 ? stride : 16);
    }

    void DxRenderPassEncoder::drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        AddDraws(drawCount);
        // Packed indexed records take 20 bytes, one 32-bit argument more than a plain draw.
        Indirect(m_context.drawIndexedSignature, buffer, offset, drawCount, stride != 0 ? stride : 20);
    }

    void DxRenderPassEncoder::setViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth)
    {
        const D3D12_VIEWPORT viewport{x, y, width, height, minDepth, maxDepth};
        m_context.list->RSSetViewports(1, &viewport);
    }

    void DxRenderPassEncoder::setScissor(i32 x, i32 y, u32 width, u32 height)
    {
        // Direct3D wants edges rather than a size, so x = -8 with width 100 becomes left -8 and
        // right 92. Adding in 64 bits keeps the signed origin and the unsigned extent from mixing
        // in one 32-bit sum.
        const D3D12_RECT rect{x, y, LONG(i64(x) + width), LONG(i64(y) + height)};
        m_context.list->RSSetScissorRects(1, &rect);
    }

    void DxRenderPassEncoder::setBlendConstants(f32 r, f32 g, f32 b, f32 a)
    {
        const f32 factor[4] = {r, g, b, a};
        m_context.list->OMSetBlendFactor(factor);
    }

    void DxRenderPassEncoder::setStencilReference(u32 reference) { m_context.list->OMSetStencilRef(reference); }

    // Replays finished bundles in order; null entries are skipped. The bundle's root signature and
    // pipeline are set on the pass's own list first, and the counts gathered during its recording
    // are added here. A bundle executed twice is thus counted twice, while one that is recorded
    // but never executed adds nothing.
    void DxRenderPassEncoder::executeBundles(Span<RenderBundle* const> bundles)
    {
        ID3D12GraphicsCommandList* list = m_context.list;
        for (RenderBundle* bundle : bundles)
        {
            if (bundle == nullptr)
                continue;
            auto* dx = static_cast<DxRenderBundle*>(bundle);
            if (dx->rootSignature != nullptr)
                list->SetGraphicsRootSignature(dx->rootSignature);
            if (dx->pipelineState != nullptr)
                list->SetPipelineState(dx->pipelineState);
            // Bundles inherit the viewport from the pass: one recorded for its own area gets it set here.
            if (dx->setsViewport)
            {
                list->RSSetViewports(1, &dx->viewport);
                list->RSSetScissorRects(1, &dx->scissor);
            }
            list->ExecuteBundle(dx->list.Get());
            Count(m_context.statistics, &DeviceStatistics::draws, dx->drawCalls);
            Count(m_context.statistics, &DeviceStatistics::pipelineBinds, dx->pipelineBinds);
            Count(m_context.statistics, &DeviceStatistics::bindGroupBinds, dx->bindGroupBinds);
        }
    }

    void DxRenderPassEncoder::writeTimestamp(QuerySet* querySet, u32 index)
    {
        // Direct3D 12 timestamp queries have no begin; EndQuery alone writes the value.
        if (ID3D12QueryHeap* heap = HeapOf(querySet))
            m_context.list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, index);
    }

    void DxRenderPassEncoder::beginOcclusionQuery(QuerySet* querySet, u32 index)
    {
        if (ID3D12QueryHeap* heap = HeapOf(querySet))
            m_context.list->BeginQuery(heap, D3D12_QUERY_TYPE_OCCLUSION, index);
    }

    void DxRenderPassEncoder::endOcclusionQuery(QuerySet* querySet, u32 index)
    {
        if (ID3D12QueryHeap* heap = HeapOf(querySet))
            m_context.list->EndQuery(heap, D3D12_QUERY_TYPE_OCCLUSION, index);
    }

    // Closes the pass: writes the end timestamp, resolves the multisampled attachments that name a
    // target, and forgets the pipeline and pending groups so that nothing leaks into the next
    // pass. The timestamp is recorded ahead of the resolves, so they are not part of the measured
    // interval.
    void DxRenderPassEncoder::End()
    {
        ID3D12GraphicsCommandList* list = m_context.list;
        if (ID3D12QueryHeap* heap = HeapOf(m_pass.timestampQuerySet))
            list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, m_pass.timestampEndIndex);
        const u64 count = m_pass.colorAttachmentCount < kMaxColorAttachments ? m_pass.colorAttachmentCount
                                                                             : kMaxColorAttachments;
        for (u64 i = 0; i < count; ++i)
        {
            const ColorAttachment& attachment = m_pass.colorAttachments[i];
            if (attachment.view == nullptr || attachment.resolveTarget == nullptr)
                continue;
            auto* source = static_cast<DxTextureView*>(attachment.view);
            auto* target = static_cast<DxTextureView*>(attachment.resolveTarget);
            // The view's own format wins, as a view may reinterpret the texture; an undefined one
            // falls back to the format of the texture.
            TextureFormat format = source->desc.format != TextureFormat::Undefined ? source->desc.format
                                                                                   : source->Texture()->desc.format;
            ID3D12Resource* from = source->Texture()->Resource();
            ID3D12Resource* to = target->Texture()->Resource();
            // Source and target are both expected in the render-target state when the pass ends.
            // They move to the resolve states and straight back, so the states recorded on the
            // texture objects stay true without being updated. The resolve itself touches
            // subresource 0 of each.
            D3D12_RESOURCE_BARRIER before[2] = {
                Transition(from, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RENDER_TARGET,
                           D3D12_RESOURCE_STATE_RESOLVE_SOURCE),
                Transition(to, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RENDER_TARGET,
                           D3D12_RESOURCE_STATE_RESOLVE_DEST)};
            list->ResourceBarrier(2, before);
            list->ResolveSubresource(to, 0, from, 0, ToDxgiFormat(format));
            D3D12_RESOURCE_BARRIER after[2] = {
                Transition(from, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RESOLVE_SOURCE,
                           D3D12_RESOURCE_STATE_RENDER_TARGET),
                Transition(to, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RESOLVE_DEST,
                           D3D12_RESOURCE_STATE_RENDER_TARGET)};
            list->ResourceBarrier(2, after);
        }
        m_pipeline = nullptr;
        m_meshPipeline = nullptr;
        m_pending.Clear();
    }

    // The mesh counterpart of setPipeline. There are no vertex buffers or topology to refresh,
    // since mesh pipelines do not use the input assembler. Without a layout no root signature is
    // set and pending groups stay pending.
    void DxRenderPassEncoder::setMeshPipeline(MeshPipeline* pipeline)
    {
        Count(m_context.statistics, &DeviceStatistics::pipelineBinds, 1);
        if (pipeline == nullptr)
            return;
        m_meshPipeline = static_cast<DxMeshPipeline*>(pipeline);
        m_pipeline = nullptr;
        m_context.list->SetPipelineState(m_meshPipeline->PipelineState());
        if (m_meshPipeline->Layout() != nullptr)
        {
            m_context.list->SetGraphicsRootSignature(m_meshPipeline->Layout()->RootSignature());
            m_pending.Apply(m_context, true, m_meshPipeline->Layout());
        }
    }

    void DxRenderPassEncoder::drawMeshTasks(u32 x, u32 y, u32 z)
    {
        AddDraws(1);
        DxComPtr<IUnknown> list6 = NewerList(m_context.list, kIidGraphicsCommandList6);
        // DispatchMesh is called through a numbered slot of the interface's method table, which is
        // why the interface itself is passed as the first argument. The slot number and the
        // function type must match the real interface. On a list without this interface nothing is
        // recorded, though the draw has already been counted.
        if (list6)
            DxSlot<DxDispatchMeshFn>(list6.Get(), kSlotList6DispatchMesh)(list6.Get(), x, y, z);
    }

    void DxRenderPassEncoder::drawMeshTasksIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        AddDraws(drawCount);
        Indirect(m_context.meshSignature, buffer, offset, drawCount, stride != 0 ? stride : 12);
    }
    void DxRenderPassEncoder::drawMeshTasksIndirectCount(Buffer* buffer, u64 offset, Buffer* countBuffer, u64 countOffset,
                                                         u32 maxDrawCount, u32)
    {
        // The real number of draws is known only to the GPU, which reads it from `countBuffer`, so
        // the statistics take the upper bound.
        AddDraws(maxDrawCount);
        if (buffer == nullptr || countBuffer == nullptr || m_context.meshSignature == nullptr)
            return;
        // A single call covers all the draws here: the GPU runs the smaller of `maxDrawCount` and
        // the value at `countOffset`. Records advance by the stride built into the signature.
        m_context.list->ExecuteIndirect(m_context.meshSignature, maxDrawCount, static_cast<DxBuffer*>(buffer)->Resource(),
                                        offset, static_cast<DxBuffer*>(countBuffer)->Resource(), countOffset);
    }

    // --- compute pass ---

    void DxComputePassEncoder::Begin()
    {
        // The compute pass object is reused for each compute pass of the encoder, so state from
        // the previous one is dropped first.
        m_pipeline = nullptr;
        m_pending.Clear();
    }

    // Same order as on the graphics side: pipeline state, then the root signature, then the groups
    // that were waiting for it. The compute root signature is separate from the graphics one, so
    // render pass bindings are not disturbed.
    void DxComputePassEncoder::setPipeline(ComputePipeline* pipeline)
    {
        Count(m_context.statistics, &DeviceStatistics::pipelineBinds, 1);
        if (pipeline == nullptr)
            return;
        m_pipeline = static_cast<DxComputePipeline*>(pipeline);
        m_context.list->SetPipelineState(m_pipeline->PipelineState());
        m_context.list->SetComputeRootSignature(m_pipeline->Layout()->RootSignature());
        m_pending.Apply(m_context, false, m_pipeline->Layout());
    }

    void DxComputePassEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        Count(m_context.statistics, &DeviceStatistics::bindGroupBinds, 1);
        if (group == nullptr)
            return;
        // The root indices for a group come from the pipeline's layout, so a group that arrives
        // first has to wait for setPipeline.
        if (m_pipeline == nullptr)
        {
            m_pending.Keep(index, static_cast<DxBindGroup*>(group), dynamicOffsets);
            return;
        }
        BindGroupTo(m_context, false, m_pipeline->Layout(), index, static_cast<DxBindGroup*>(group), dynamicOffsets);
    }

    void DxComputePassEncoder::setPushConstants(u32, u32 offset, u32 size, const void* data)
    {
        if (m_pipeline == nullptr || data == nullptr)
            return;
        // A negative index means the layout declares no push constants, and the call does nothing.
        // Bytes turn into 32-bit units as in the render pass.
        const i32 root = m_pipeline->Layout()->PushConstantRootIndex();
        if (root >= 0)
            m_context.list->SetComputeRoot32BitConstants(u32(root), size / 4, data, offset / 4);
    }

    void DxComputePassEncoder::dispatch(u32 x, u32 y, u32 z)
    {
        Count(m_context.statistics, &DeviceStatistics::dispatches, 1);
        m_context.list->Dispatch(x, y, z);
    }

    void DxComputePassEncoder::dispatchIndirect(Buffer* buffer, u64 offset)
    {
        Count(m_context.statistics, &DeviceStatistics::dispatches, 1);
        if (buffer == nullptr || m_context.dispatchSignature == nullptr)
            return;
        m_context.list->ExecuteIndirect(m_context.dispatchSignature, 1, static_cast<DxBuffer*>(buffer)->Resource(), offset,
                                        nullptr, 0);
    }

    void DxComputePassEncoder::memoryBarrier()
    {
        // The resource is left null, which Direct3D reads as a barrier on every unordered access:
        // writes of earlier dispatches finish before later ones start.
        D3D12_RESOURCE_BARRIER barrier{};
        barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
        m_context.list->ResourceBarrier(1, &barrier);
    }

    void DxComputePassEncoder::writeTimestamp(QuerySet* querySet, u32 index)
    {
        if (ID3D12QueryHeap* heap = HeapOf(querySet))
            m_context.list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, index);
    }

    void DxComputePassEncoder::End()
    {
        m_pipeline = nullptr;
        m_pending.Clear();
    }

    // --- render bundles ---

    ErrorCode DxRenderBundleEncoder::Init(ID3D12Device* device, const DxRecordingContext& context,
                                          const RenderBundleEncoderDesc& desc)
    {
        // A bundle gets an allocator of its own, as Direct3D ties an allocator to one list type. A
        // failure can leave the allocator made but no list; the pool then calls Release before
        // deleting the encoder.
        if (FAILED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_BUNDLE, IID_ID3D12CommandAllocator,
                                                  m_allocator.PutVoid())) ||
            FAILED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_BUNDLE, m_allocator.Get(), nullptr,
                                             IID_ID3D12GraphicsCommandList, m_list.PutVoid())))
            return ErrorCode::Unknown;
        m_desc = desc;
        // These must be the same heaps the executing list has bound, because Direct3D does not let
        // a bundle switch to others. Both sides take them from the device's shader-visible heaps,
        // which keeps this true.
        ID3D12DescriptorHeap* heaps[2] = {context.viewHeap->heap(), context.samplerHeap->heap()};
        m_list->SetDescriptorHeaps(2, heaps);
        // The inner render pass encoder does the actual recording, aimed at the bundle's list. Its
        // statistics are null so that draws are not counted now and again at execution. The
        // staging is still the pool's, so descriptors staged for a bundle last only until the pool
        // is reset.
        DxRecordingContext inner = context;
        inner.list = m_list.Get();
        inner.statistics = nullptr;
        m_inner.Construct(inner);
        // An empty pass description gives the inner encoder a clean start. Its End is not called
        // for a bundle, so no timestamp or resolve is recorded.
        m_inner.Begin(RenderPassDesc{});
        return ErrorCode::Ok;
    }

    void DxRenderBundleEncoder::Release()
    {
        // Both the finished bundle and the encoder hold references to the same list and allocator,
        // so both must let go before the objects are freed. Lists go before the allocator whose
        // memory they record into.
        m_bundle.list.Reset();
        m_bundle.allocator.Reset();
        m_list.Reset();
        m_allocator.Reset();
    }

    void DxRenderBundleEncoder::setPipeline(RenderPipeline* pipeline)
    {
        // The bundle keeps its own tally, since the inner encoder has no statistics to write to.
        // The three counts are copied into the bundle by finish.
        ++m_pipelineBinds;
        m_inner.setPipeline(pipeline);
    }

    void DxRenderBundleEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        ++m_bindGroupBinds;
        m_inner.setBindGroup(index, group, dynamicOffsets);
    }

    void DxRenderBundleEncoder::setPushConstants(u32 stages, u32 offset, u32 size, const void* data)
    {
        m_inner.setPushConstants(stages, offset, size, data);
    }

    void DxRenderBundleEncoder::setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) { m_inner.setVertexBuffer(slot, buffer, offset); }

    void DxRenderBundleEncoder::setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset)
    {
        m_inner.setIndexBuffer(buffer, format, offset);
    }

    void DxRenderBundleEncoder::draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance)
    {
        ++m_drawCalls;
        m_inner.draw(vertexCount, instanceCount, firstVertex, firstInstance);
    }

    void DxRenderBundleEncoder::drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset,
                                            u32 firstInstance)
    {
        ++m_drawCalls;
        m_inner.drawIndexed(indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
    }

    void DxRenderBundleEncoder::drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        // An indirect call counts as `drawCount` draws, the same as in a render pass.
        m_drawCalls += drawCount;
        m_inner.drawIndirect(buffer, offset, drawCount, stride);
    }

    void DxRenderBundleEncoder::drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        m_drawCalls += drawCount;
        m_inner.drawIndexedIndirect(buffer, offset, drawCount, stride);
    }

    // Closes the list and fills in what executeBundles needs. A second call returns the same
    // bundle without closing the list again. The result points into this encoder, so it lives
    // until the pool is reset or released and must not be freed by the caller.
    RenderBundle* DxRenderBundleEncoder::finish()
    {
        if (m_finished)
            return &m_bundle;
        m_finished = true;
        m_list->Close();
        m_bundle.list = m_list;
        m_bundle.allocator = m_allocator;
        // The last graphics pipeline set in the bundle supplies the root signature and pipeline
        // state that the pass sets on its own list before executing it. With none set, both keep
        // their initial values.
        if (DxRenderPipeline* pipeline = m_inner.Pipeline())
        {
            m_bundle.rootSignature = pipeline->Layout()->RootSignature();
            m_bundle.pipelineState = pipeline->PipelineState();
        }
        // A bundle cannot record a viewport or scissor itself, so the area is stored here and
        // applied by the executing pass. A viewport at x = 10 with width 200 gives a scissor from
        // 10 to 210, and the depth range is 0 to 1.
        if (m_desc.SetsViewport())
        {
            m_bundle.setsViewport = true;
            m_bundle.viewport = {f32(m_desc.viewportX), f32(m_desc.viewportY), f32(m_desc.viewportWidth),
                                 f32(m_desc.viewportHeight), 0.0f, 1.0f};
            m_bundle.scissor = {m_desc.viewportX, m_desc.viewportY, LONG(i64(m_desc.viewportX) + m_desc.viewportWidth),
                                LONG(i64(m_desc.viewportY) + m_desc.viewportHeight)};
        }
        m_bundle.drawCalls = m_drawCalls;
        m_bundle.pipelineBinds = m_pipelineBinds;
        m_bundle.bindGroupBinds = m_bindGroupBinds;
        return &m_bundle;
    }

    // --- command encoder ---

    DxCommandEncoder::DxCommandEncoder(DxDevice* device, DxCommandPool* pool, DxComPtr<ID3D12GraphicsCommandList> list)
        : m_device(device), m_pool(pool), m_list(static_cast<DxComPtr<ID3D12GraphicsCommandList>&&>(list))
    {
        // The context is made with statistics on, unlike the one for bundles. It must exist before
        // the two pass encoders, which are constructed from it.
        m_context = pool->Context(m_list.Get(), true);
        m_renderPass.Construct(m_context);
        m_computePass.Construct(m_context);
    }

    // Binds the two shader-visible heaps once per list, on first need. Copy commands never get
    // here, which matters for transfer pools, because copy lists do not accept descriptor heaps.
    // Code that sets descriptor tables has to call this first.
    void DxCommandEncoder::EnsureHeapsBound()
    {
        if (m_heapsBound)
            return;
        ID3D12DescriptorHeap* heaps[2] = {m_device->gpuViewHeap.heap(), m_device->gpuSamplerHeap.heap()};
        m_list->SetDescriptorHeaps(2, heaps);
        m_heapsBound = true;
    }

    // Binds the attachments, performs the requested clears and returns the encoder's single render
    // pass object, so one pass must end before the next begins. No barrier is recorded: the
    // attachments must already be in their render-target and depth states. The start timestamp
    // precedes the clears, so the clears are part of the measured time.
    RenderPassEncoder* DxCommandEncoder::beginRenderPass(const RenderPassDesc& desc)
    {
        EnsureHeapsBound();
        if (ID3D12QueryHeap* heap = HeapOf(desc.timestampQuerySet))
            m_list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, desc.timestampBeginIndex);
        D3D12_CPU_DESCRIPTOR_HANDLE targets[kMaxColorAttachments] = {};
        u32 targetCount = 0;
        const u64 count = desc.colorAttachmentCount < kMaxColorAttachments ? desc.colorAttachmentCount : kMaxColorAttachments;
        for (u64 i = 0; i < count; ++i)
        {
            const ColorAttachment& attachment = desc.colorAttachments[i];
            if (attachment.view == nullptr)
                continue;
            const D3D12_CPU_DESCRIPTOR_HANDLE rtv = static_cast<DxTextureView*>(attachment.view)->Rtv();
            if (rtv.ptr == 0)
                continue; // its pool was full: the view records nothing
            targets[targetCount++] = rtv;
            if (attachment.loadOp == LoadOp::Clear)
                m_list->ClearRenderTargetView(rtv, attachment.clearColor, 0, nullptr);
        }
        // A zero handle stands for no depth attachment, whether none was asked for or the view has
        // no descriptor; it is then neither bound nor cleared.
        D3D12_CPU_DESCRIPTOR_HANDLE depth{};
        if (desc.hasDepthStencil && desc.depthView != nullptr)
            depth = static_cast<DxTextureView*>(desc.depthView)->Dsv();
        m_list->OMSetRenderTargets(targetCount, targetCount != 0 ? targets : nullptr, FALSE,
                                   depth.ptr != 0 ? &depth : nullptr);
        if (depth.ptr != 0)
        {
            // Depth and stencil load operations are independent, so their flags are gathered into
            // a single clear. When neither asks for a clear, no call is made and the contents are
            // kept.
            u32 flags = 0;
            if (desc.depthLoadOp == LoadOp::Clear)
                flags |= D3D12_CLEAR_FLAG_DEPTH;
            if (desc.stencilLoadOp == LoadOp::Clear)
                flags |= D3D12_CLEAR_FLAG_STENCIL;
            if (flags != 0)
                m_list->ClearDepthStencilView(depth, static_cast<D3D12_CLEAR_FLAGS>(flags), desc.clearDepth,
                                              u8(desc.clearStencil), 0, nullptr);
        }
        m_renderPass.Begin(desc);
        Count(m_context.statistics, &DeviceStatistics::renderPasses, 1);
        return &m_renderPass;
    }

    ComputePassEncoder* DxCommandEncoder::beginComputePass(ComputePassDesc)
    {
        EnsureHeapsBound();
        m_computePass.Begin();
        Count(m_context.statistics, &DeviceStatistics::computePasses, 1);
        return &m_computePass;
    }

    RenderBundleEncoder* DxCommandEncoder::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
    {
        return m_pool->createRenderBundleEncoder(desc);
    }

    // Collects the requested transitions and submits them in one ResourceBarrier call. Buffers
    // trust the `before` state given by the caller, while textures ignore it and start from the
    // state recorded on the texture, separately for each mip and layer where they differ.
    void DxCommandEncoder::barrier(const BarrierDesc& desc)
    {
        struct PendingBarrier
        {
            ID3D12Resource* resource;
            u32 subresource;
            u32 before;
            u32 after;
        };
        core::Array<D3D12_RESOURCE_BARRIER> barriers;
        for (const BufferBarrier& entry : desc.buffers)
        {
            if (entry.buffer == nullptr)
                continue;
            const u32 before = DxResourceState(entry.before, TextureFormat::Undefined);
            const u32 after = DxResourceState(entry.after, TextureFormat::Undefined);
            // Different neutral states can map to the same Direct3D state, for instance
            // VertexBuffer and UniformBuffer, and Direct3D rejects a transition whose two states
            // are equal.
            if (before == after)
                continue;
            auto* buffer = static_cast<DxBuffer*>(entry.buffer);
            barriers.PushBack(Transition(buffer->Resource(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, before, after));
            buffer->SetState(after);
        }
        core::Array<PendingBarrier> pending;
        // Folds repeated transitions of the same subresource into one, keeping the first `before`
        // and the last `after`. Copy destination to shader read, then shader read to copy source,
        // becomes copy destination to copy source. This works because the texture's recorded state
        // is updated after each entry, so a later entry starts where the earlier one ended.
        auto merge = [&pending](ID3D12Resource* resource, u32 subresource, u32 before, u32 after) {
            for (PendingBarrier& entry : pending)
                if (entry.resource == resource && entry.subresource == subresource)
                {
                    entry.after = after;
                    return;
                }
            pending.PushBack(PendingBarrier{resource, subresource, before, after});
        };
        for (const TextureBarrier& entry : desc.textures)
        {
            if (entry.texture == nullptr)
                continue;
            auto* texture = static_cast<DxTexture*>(entry.texture);
            const u32 target = DxResourceState(entry.after, texture->desc.format);
            // When the request covers the whole texture and its subresources share one state, a
            // single barrier on all of them is enough. A count of all ones means the rest of the
            // range.
            if (entry.mipCount == ~u32(0) && entry.layerCount == ~u32(0) && texture->IsStateUniform())
            {
                if (texture->WholeState() != target)
                    merge(texture->Resource(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, texture->WholeState(), target);
                texture->SetWholeState(target);
                continue;
            }
            const u32 mips = MipCount(texture);
            const u32 layers = texture->LayerCount();
            // Clamps the range to the levels that exist: with 5 mips, base 2 and count 4, the sum
            // 6 is over the limit and the end becomes 5. The sum is taken in 64 bits so that a
            // large count cannot wrap round and pass the test. Layers are handled alike.
            const u32 mipEnd = entry.mipCount == ~u32(0) || u64(entry.baseMip) + entry.mipCount > mips
                                   ? mips
                                   : entry.baseMip + entry.mipCount;
            const u32 layerEnd = entry.layerCount == ~u32(0) || u64(entry.baseLayer) + entry.layerCount > layers
                                     ? layers
                                     : entry.baseLayer + entry.layerCount;
            for (u32 layer = entry.baseLayer; layer < layerEnd; ++layer)
                for (u32 mip = entry.baseMip; mip < mipEnd; ++mip)
                {
                    const u32 current = texture->StateOf(mip, layer);
                    // Direct3D numbers subresources mip first within each layer: with 5 mips,
                    // layer 2 and mip 3 have the index 2 * 5 + 3 = 13. Subresources already in the
                    // target state need no barrier.
                    if (current != target)
                        merge(texture->Resource(), layer * mips + mip, current, target);
                }
            texture->SetRangeState(entry.baseMip, entry.mipCount, entry.baseLayer, entry.layerCount, target);
        }
        // Merging can bring a subresource back to where it began, for example from A to B and then
        // to A again. Such an entry has equal states and is left out.
        for (const PendingBarrier& entry : pending)
            if (entry.before != entry.after)
                barriers.PushBack(Transition(entry.resource, entry.subresource, entry.before, entry.after));
        // Each memory barrier becomes an unordered-access barrier with no resource, which covers
        // them all. The contents of the entry are not looked at.
        for (usize i = 0; i < desc.memory.Size(); ++i)
        {
            D3D12_RESOURCE_BARRIER uav{};
            uav.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
            barriers.PushBack(uav);
        }
        // Direct3D expects at least one barrier per call, so a request in which nothing changes
        // records nothing.
        if (!barriers.IsEmpty())
            m_list->ResourceBarrier(u32(barriers.Size()), barriers.Data());
    }

    void DxCommandEncoder::copyBufferToBuffer(Buffer* src, u64 srcOffset, Buffer* dst, u64 dstOffset, u64 size)
    {
        if (src == nullptr || dst == nullptr)
            return;
        // Direct3D takes the destination first, the reverse of this method's parameter order. No
        // barrier is recorded, so buffer states are the caller's concern.
        m_list->CopyBufferRegion(static_cast<DxBuffer*>(dst)->Resource(), dstOffset, static_cast<DxBuffer*>(src)->Resource(),
                                 srcOffset, size);
    }

    void DxCommandEncoder::copyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopy& region)
    {
        if (src == nullptr || dst == nullptr)
            return;
        D3D12_TEXTURE_COPY_LOCATION target{};
        target.pResource = static_cast<DxTexture*>(dst)->Resource();
        target.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        // The target is one mip of one layer, addressed by its flat index; the buffer side is
        // described as a placed footprint, an image laid out at `bufferOffset` with `bytesPerRow`
        // between rows. Direct3D requires that pitch to be a multiple of 256.
        target.SubresourceIndex = region.arrayLayer * MipCount(dst) + region.mipLevel;
        D3D12_TEXTURE_COPY_LOCATION source{};
        source.pResource = static_cast<DxBuffer*>(src)->Resource();
        source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        source.PlacedFootprint.Offset = region.bufferOffset;
        source.PlacedFootprint.Footprint = {ToDxgiFormat(dst->desc.format), region.width, region.height,
                                            CopyDepth(region.depth), region.bytesPerRow};
        // The state must be settled before the copy is recorded, and only for the subresource
        // written, so that the other mips and layers can stay in use.
        RequireSubresourceState(m_list.Get(), static_cast<DxTexture*>(dst), region.mipLevel, region.arrayLayer,
                                D3D12_RESOURCE_STATE_COPY_DEST);
        // The region's origin applies to the texture. The source box is null because the footprint
        // already has exactly the size to copy.
        m_list->CopyTextureRegion(&target, u32(region.originX), u32(region.originY), u32(region.originZ), &source, nullptr);
    }

    void DxCommandEncoder::copyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopy& region)
    {
        if (src == nullptr || dst == nullptr)
            return;
        const u32 depth = CopyDepth(region.depth);
        D3D12_TEXTURE_COPY_LOCATION source{};
        source.pResource = static_cast<DxTexture*>(src)->Resource();
        source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        source.SubresourceIndex = region.arrayLayer * MipCount(src) + region.mipLevel;
        D3D12_TEXTURE_COPY_LOCATION target{};
        target.pResource = static_cast<DxBuffer*>(dst)->Resource();
        target.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        target.PlacedFootprint.Offset = region.bufferOffset;
        target.PlacedFootprint.Footprint = {ToDxgiFormat(src->desc.format), region.width, region.height, depth,
                                            region.bytesPerRow};
        // Here the origin belongs to the source, so it goes into a box whose far edges are
        // exclusive: origin 16 and width 64 cover 16 to 80. The destination starts at 0, 0, 0,
        // because `bufferOffset` already places the footprint in the buffer.
        const D3D12_BOX box{u32(region.originX), u32(region.originY), u32(region.originZ),
                            u32(region.originX) + region.width, u32(region.originY) + region.height,
                            u32(region.originZ) + depth};
        RequireSubresourceState(m_list.Get(), static_cast<DxTexture*>(src), region.mipLevel, region.arrayLayer,
                                D3D12_RESOURCE_STATE_COPY_SOURCE);
        m_list->CopyTextureRegion(&target, 0, 0, 0, &source, &box);
    }

    void DxCommandEncoder::copyTextureToTexture(Texture* src, Texture* dst, const TextureCopy& region)
    {
        if (src == nullptr || dst == nullptr)
            return;
        D3D12_TEXTURE_COPY_LOCATION source{};
        source.pResource = static_cast<DxTexture*>(src)->Resource();
        source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        source.SubresourceIndex = region.srcLayer * MipCount(src) + region.srcMip;
        D3D12_TEXTURE_COPY_LOCATION target{};
        target.pResource = static_cast<DxTexture*>(dst)->Resource();
        target.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        target.SubresourceIndex = region.dstLayer * MipCount(dst) + region.dstMip;
        // The box starts at the corner of the source mip and the copy lands at the corner of the
        // target mip, so a region sets only the size, not an origin.
        const D3D12_BOX box{0, 0, 0, region.width, region.height, CopyDepth(region.depth)};
        // Each side is brought to its copy state by subresource, which lets a copy go between two
        // mips of one texture: the source mip and the target mip can hold different states at the
        // same time.
        RequireSubresourceState(m_list.Get(), static_cast<DxTexture*>(src), region.srcMip, region.srcLayer,
                                D3D12_RESOURCE_STATE_COPY_SOURCE);
        RequireSubresourceState(m_list.Get(), static_cast<DxTexture*>(dst), region.dstMip, region.dstLayer,
                                D3D12_RESOURCE_STATE_COPY_DEST);
        m_list->CopyTextureRegion(&target, 0, 0, 0, &source, &box);
    }

    void DxCommandEncoder::blit(Texture* src, Texture* dst)
    {
        if (src == nullptr || dst == nullptr)
            return;
        auto* from = static_cast<DxTexture*>(src);
        auto* to = static_cast<DxTexture*>(dst);
        // Callers hand over a copy source and a copy destination; their recorded states stay as they are.
        D3D12_RESOURCE_BARRIER there[2] = {
            Transition(from->Resource(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_SOURCE,
                       kShaderResource),
            Transition(to->Resource(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST,
                       D3D12_RESOURCE_STATE_RENDER_TARGET)};
        m_list->ResourceBarrier(2, there);
        EnsureHeapsBound();
        // Draws mip 0 of the source over the full size of the destination's mip 0, scaling as
        // needed. The heaps are bound first because the draw reads the source through a
        // descriptor, staged by the pool's staging.
        DxBlit(*m_device, m_list.Get(), &m_pool->Staging(), from, 0, to, 0, dst->desc.width, dst->desc.height,
               ToDxgiFormat(dst->desc.format));
        D3D12_RESOURCE_BARRIER back[2] = {
            Transition(from->Resource(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, kShaderResource,
                       D3D12_RESOURCE_STATE_COPY_SOURCE),
            Transition(to->Resource(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_RENDER_TARGET,
                       D3D12_RESOURCE_STATE_COPY_DEST)};
        m_list->ResourceBarrier(2, back);
    }

    // Builds the chain downwards, drawing each mip from the one above it, so mip 0 must already
    // hold its image. A texture with a single level returns at once. States are read and tracked
    // for layer 0, where the subresource index equals the mip number.
    void DxCommandEncoder::generateMipmaps(Texture* texture)
    {
        if (texture == nullptr || MipCount(texture) <= 1)
            return;
        auto* dx = static_cast<DxTexture*>(texture);
        const DXGI_FORMAT format = ToDxgiFormat(texture->desc.format);
        EnsureHeapsBound();
        for (u32 mip = 1; mip < MipCount(texture); ++mip)
        {
            // Each level halves the size but never falls below one texel: a width of 5 gives 2,
            // then 1, and then 1 again where the shift would yield 0.
            const u32 width = texture->desc.width >> mip != 0 ? texture->desc.width >> mip : 1;
            const u32 height = texture->desc.height >> mip != 0 ? texture->desc.height >> mip : 1;
            // The level written in the previous round is still a render target and becomes
            // readable here. The recorded state is updated along with each barrier, so that the
            // next round and later commands start from the true state.
            if (dx->StateOf(mip - 1, 0) != kShaderResource)
            {
                D3D12_RESOURCE_BARRIER barrier = Transition(dx->Resource(), mip - 1, dx->StateOf(mip - 1, 0), kShaderResource);
                m_list->ResourceBarrier(1, &barrier);
                dx->SetRangeState(mip - 1, 1, 0, 1, kShaderResource);
            }
            if (dx->StateOf(mip, 0) != D3D12_RESOURCE_STATE_RENDER_TARGET)
            {
                D3D12_RESOURCE_BARRIER barrier =
                    Transition(dx->Resource(), mip, dx->StateOf(mip, 0), D3D12_RESOURCE_STATE_RENDER_TARGET);
                m_list->ResourceBarrier(1, &barrier);
                dx->SetRangeState(mip, 1, 0, 1, D3D12_RESOURCE_STATE_RENDER_TARGET);
            }
            DxBlit(*m_device, m_list.Get(), &m_pool->Staging(), dx, mip - 1, dx, mip, width, height, format);
        }
        // After the loop the last mip is a render target while those before it are shader
        // resources. This brings the whole texture back to one uniform state, so a later
        // whole-texture barrier can use the short path.
        TransitionTexture(m_list.Get(), dx, D3D12_RESOURCE_STATE_COMMON);
    }

    // Resolves subresource 0 of a multisampled texture into subresource 0 of another. Both
    // textures end in the common state whatever state they came in with, so callers need a barrier
    // before the next use that the common state does not cover.
    void DxCommandEncoder::resolveTexture(Texture* src, Texture* dst)
    {
        if (src == nullptr || dst == nullptr)
            return;
        auto* from = static_cast<DxTexture*>(src);
        auto* to = static_cast<DxTexture*>(dst);
        TransitionTexture(m_list.Get(), from, D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
        TransitionTexture(m_list.Get(), to, D3D12_RESOURCE_STATE_RESOLVE_DEST);
        m_list->ResolveSubresource(to->Resource(), 0, from->Resource(), 0, ToDxgiFormat(dst->desc.format));
        TransitionTexture(m_list.Get(), from, D3D12_RESOURCE_STATE_COMMON);
        TransitionTexture(m_list.Get(), to, D3D12_RESOURCE_STATE_COMMON);
    }

    // Direct3D 12 query heaps need no reset before their entries are written again, so there is
    // nothing to record.
    void DxCommandEncoder::resetQuerySet(QuerySet*, u32, u32) {}

    void DxCommandEncoder::writeTimestamp(QuerySet* querySet, u32 index)
    {
        if (ID3D12QueryHeap* heap = HeapOf(querySet))
            m_list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, index);
    }

    void DxCommandEncoder::beginPipelineStatisticsQuery(QuerySet* querySet, u32 index)
    {
        if (ID3D12QueryHeap* heap = HeapOf(querySet))
            m_list->BeginQuery(heap, D3D12_QUERY_TYPE_PIPELINE_STATISTICS, index);
    }

    void DxCommandEncoder::endPipelineStatisticsQuery(QuerySet* querySet, u32 index)
    {
        if (ID3D12QueryHeap* heap = HeapOf(querySet))
            m_list->EndQuery(heap, D3D12_QUERY_TYPE_PIPELINE_STATISTICS, index);
    }

    void DxCommandEncoder::resolveQuerySet(QuerySet* querySet, u32 first, u32 count, Buffer* dst, u64 dstOffset)
    {
        ID3D12QueryHeap* heap = HeapOf(querySet);
        if (heap == nullptr || dst == nullptr)
            return;
        // Copies the raw results into the buffer on the GPU's timeline, so the CPU can read them
        // only after the list has executed. The query type comes from the set and must match the
        // one used when the queries were written.
        m_list->ResolveQueryData(heap, QueryTypeOf(querySet->type), first, count, static_cast<DxBuffer*>(dst)->Resource(),
                                 dstOffset);
    }

    void DxCommandEncoder::beginDebugLabel(StringView, f32, f32, f32, f32) {}
    void DxCommandEncoder::endDebugLabel() {}
    void DxCommandEncoder::insertDebugLabel(StringView, f32, f32, f32, f32) {}

    // Closes the list and wraps it in a command buffer, which the pool takes over. A second call
    // returns null, as does a failed allocation. The pool hears of the buffer through Finished,
    // which also takes this encoder off its count of open recordings.
    CommandBuffer* DxCommandEncoder::finish()
    {
        if (m_finished || !m_list)
            return nullptr;
        m_finished = true;
        m_list->Close();
        DxCommandBuffer* buffer = DxNew<DxCommandBuffer>(m_device->allocator);
        if (buffer == nullptr)
            return nullptr;
        // The buffer takes its own reference to the list, so the encoder can be destroyed before
        // the buffer is submitted.
        buffer->owned = m_list;
        buffer->list = m_list.Get();
        m_pool->Finished(buffer);
        return buffer;
    }

    // Records the build of a bottom-level structure from triangle and box geometry, triangles
    // first, so a geometry's index counts the triangles and then continues through the boxes.
    // Nothing is recorded without a target, a scratch buffer or a list that offers ray tracing. No
    // barrier follows the build, so the caller must place one before the result is used or the
    // scratch memory is reused.
    void DxCommandEncoder::buildBLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset,
                                     Span<const BlasTriangles> triangles, Span<const BlasAabbs> aabbs)
    {
        if (dst == nullptr || scratch == nullptr)
            return;
        DxComPtr<IUnknown> list4 = NewerList(m_list.Get(), kIidGraphicsCommandList4);
        if (!list4)
            return;
        core::Array<D3D12_RAYTRACING_GEOMETRY_DESC> geometries;
        geometries.Reserve(triangles.Size() + aabbs.Size());
        for (const BlasTriangles& source : triangles)
        {
            D3D12_RAYTRACING_GEOMETRY_DESC geometry{};
            geometry.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
            geometry.Flags = source.flags & kGeometryFlags;
            D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC& out = geometry.Triangles;
            // Fields of a missing buffer stay zero, as the description was cleared; without an
            // index buffer this means non-indexed triangles.
            if (source.vertexBuffer != nullptr)
            {
                out.VertexBuffer.StartAddress = AddressOf(source.vertexBuffer, source.vertexOffset);
                out.VertexBuffer.StrideInBytes = source.vertexStride;
                out.VertexCount = source.vertexCount;
                out.VertexFormat = VertexFormatOf(source.vertexFormat);
            }
            if (source.indexBuffer != nullptr)
            {
                out.IndexBuffer = AddressOf(source.indexBuffer, source.indexOffset);
                out.IndexCount = source.indexCount;
                out.IndexFormat = source.indexFormat == IndexFormat::Uint16 ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_R32_UINT;
            }
            // A null transform buffer yields address 0, which Direct3D takes as no transform.
            out.Transform3x4 = AddressOf(source.transformBuffer, source.transformOffset);
            geometries.PushBack(geometry);
        }
        for (const BlasAabbs& source : aabbs)
        {
            D3D12_RAYTRACING_GEOMETRY_DESC geometry{};
            geometry.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS;
            geometry.Flags = source.flags & kGeometryFlags;
            if (source.buffer != nullptr)
            {
                geometry.AABBs.AABBs.StartAddress = AddressOf(source.buffer, source.offset);
                geometry.AABBs.AABBs.StrideInBytes = source.stride;
                geometry.AABBs.AABBCount = source.count;
            }
            geometries.PushBack(geometry);
        }
        D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
        build.DestAccelerationStructureData = dst->deviceAddress();
        build.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
        build.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE;
        build.Inputs.NumDescs = UINT(geometries.Size());
        build.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
        // The description points at the local array instead of copying it, so the array must stay
        // alive and unchanged until the build call below has returned.
        build.Inputs.pGeometryDescs = geometries.Data();
        build.ScratchAccelerationStructureData = AddressOf(scratch, scratchOffset);
        DxSlot<DxBuildAccelerationStructureFn>(list4.Get(), kSlotList4BuildRaytracingAccelerationStructure)(
            list4.Get(), &build, 0, nullptr);
    }

    // Builds a top-level structure over `instanceCount` instance records. Unlike the bottom-level
    // geometry, these are read from a GPU buffer when the list executes, so their contents must be
    // in place by then, and the bottom-level structures they refer to must already be built.
    void DxCommandEncoder::buildTLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset, Buffer* instances,
                                     u64 instancesOffset, u32 instanceCount)
    {
        if (dst == nullptr || scratch == nullptr || instances == nullptr)
            return;
        DxComPtr<IUnknown> list4 = NewerList(m_list.Get(), kIidGraphicsCommandList4);
        if (!list4)
            return;
        D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
        build.DestAccelerationStructureData = dst->deviceAddress();
        build.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
        build.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE;
        build.Inputs.NumDescs = instanceCount;
        build.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
        build.Inputs.InstanceDescs = AddressOf(instances, instancesOffset);
        build.ScratchAccelerationStructureData = AddressOf(scratch, scratchOffset);
        DxSlot<DxBuildAccelerationStructureFn>(list4.Get(), kSlotList4BuildRaytracingAccelerationStructure)(
            list4.Get(), &build, 0, nullptr);
    }

    // Ray tracing is recorded on the command encoder itself and not in a pass. A null pipeline
    // unsets the current one, after which bind groups are held back again until the next pipeline.
    void DxCommandEncoder::setRayTracingPipeline(RayTracingPipeline* pipeline)
    {
        Count(m_context.statistics, &DeviceStatistics::pipelineBinds, 1);
        m_rayTracingPipeline = static_cast<DxRayTracingPipeline*>(pipeline);
        if (m_rayTracingPipeline == nullptr)
            return;
        EnsureHeapsBound();
        DxComPtr<IUnknown> list4 = NewerList(m_list.Get(), kIidGraphicsCommandList4);
        // A ray tracing pipeline is a state object and not an ordinary pipeline state, so it needs
        // the newer list interface.
        if (list4)
            DxSlot<DxSetPipelineState1Fn>(list4.Get(), kSlotList4SetPipelineState1)(list4.Get(),
                                                                                    m_rayTracingPipeline->StateObject());
        DxPipelineLayout* layout = m_rayTracingPipeline->Layout();
        if (layout == nullptr)
            return;
        // Rays use the compute side of the list, hence the compute root signature and `false` for
        // graphics. Pending groups follow once the signature is set.
        m_list->SetComputeRootSignature(layout->RootSignature());
        m_pending.Apply(m_context, false, layout);
    }

    void DxCommandEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        Count(m_context.statistics, &DeviceStatistics::bindGroupBinds, 1);
        if (group == nullptr)
            return;
        // As in the passes, a group set before the pipeline waits for its layout. A pipeline
        // without a layout has no place for groups, and they are ignored.
        if (m_rayTracingPipeline == nullptr)
        {
            m_pending.Keep(index, static_cast<DxBindGroup*>(group), dynamicOffsets);
            return;
        }
        if (m_rayTracingPipeline->Layout() != nullptr)
            BindGroupTo(m_context, false, m_rayTracingPipeline->Layout(), index, static_cast<DxBindGroup*>(group),
                        dynamicOffsets);
    }

    void DxCommandEncoder::setPushConstants(u32, u32 offset, u32 size, const void* data)
    {
        // Constants need a pipeline with a layout; set earlier, they are dropped and not kept.
        if (m_rayTracingPipeline == nullptr || m_rayTracingPipeline->Layout() == nullptr || data == nullptr)
            return;
        const i32 root = m_rayTracingPipeline->Layout()->PushConstantRootIndex();
        if (root >= 0)
            m_list->SetComputeRoot32BitConstants(u32(root), size / 4, data, offset / 4);
    }

    // Launches width x height x depth rays with the pipeline set by setRayTracingPipeline, so that
    // call has to come first. The dispatch is counted even if the list has no ray tracing
    // interface and nothing is recorded.
    void DxCommandEncoder::traceRays(Buffer* rayGenTable, u64 rayGenOffset, u64 rayGenStride, Buffer* missTable,
                                     u64 missOffset, u64 missStride, Buffer* hitTable, u64 hitOffset, u64 hitStride,
                                     u32 width, u32 height, u32 depth)
    {
        Count(m_context.statistics, &DeviceStatistics::dispatches, 1);
        DxComPtr<IUnknown> list4 = NewerList(m_list.Get(), kIidGraphicsCommandList4);
        if (!list4)
            return;
        // The miss and hit-group tables each cover exactly one record.
        D3D12_DISPATCH_RAYS_DESC rays{};
        // The ray generation entry is a single record with a size and no stride, so the given
        // stride serves as its size. A null table leaves a zero address and size, which Direct3D
        // reads as an absent table.
        if (rayGenTable != nullptr)
            rays.RayGenerationShaderRecord = {AddressOf(rayGenTable, rayGenOffset), rayGenStride};
        if (missTable != nullptr)
            rays.MissShaderTable = {AddressOf(missTable, missOffset), missStride, missStride};
        if (hitTable != nullptr)
            rays.HitGroupTable = {AddressOf(hitTable, hitOffset), hitStride, hitStride};
        rays.Width = width;
        rays.Height = height;
        rays.Depth = depth;
        DxSlot<DxDispatchRaysFn>(list4.Get(), kSlotList4DispatchRays)(list4.Get(), &rays);
    }

    // --- pool ---

    ErrorCode DxCommandPool::Init(DxDevice* device, QueueType queueType)
    {
        m_device = device;
        // Queue types other than compute and transfer get a direct list, the one kind that can
        // also draw. The type has to fit the queue the lists are submitted to, and the allocator
        // and the lists must share it.
        m_listType = queueType == QueueType::Compute    ? D3D12_COMMAND_LIST_TYPE_COMPUTE
                     : queueType == QueueType::Transfer ? D3D12_COMMAND_LIST_TYPE_COPY
                                                        : D3D12_COMMAND_LIST_TYPE_DIRECT;
        if (FAILED(device->device->CreateCommandAllocator(m_listType, IID_ID3D12CommandAllocator, m_allocator.PutVoid())))
            return ErrorCode::Unknown;
        // The staging works from the device's CPU heap towards its shader-visible heap. It is set
        // up only once the allocator exists, so a failed Init leaves it untouched.
        m_staging.Init(&device->cpuViewHeap, &device->gpuViewHeap, device->device.Get(), &device->viewChanges);
        return ErrorCode::Ok;
    }

    // Gathers raw pointers to what recording needs. The context owns nothing, so the pool and the
    // device must outlive the encoders that use it. A null signature, as on a device without mesh
    // shaders, makes the matching indirect draw record nothing.
    DxRecordingContext DxCommandPool::Context(ID3D12GraphicsCommandList* list, bool withStatistics)
    {
        DxRecordingContext context;
        context.list = list;
        context.staging = &m_staging;
        context.viewHeap = &m_device->gpuViewHeap;
        context.samplerHeap = &m_device->gpuSamplerHeap;
        context.drawSignature = m_device->drawSignature.Get();
        context.drawIndexedSignature = m_device->drawIndexedSignature.Get();
        context.meshSignature = m_device->meshSignature.Get();
        context.dispatchSignature = m_device->dispatchSignature.Get();
        context.statistics = withStatistics ? &m_device->statistics : nullptr;
        return context;
    }

    ErrorCode DxCommandPool::createCommandEncoder(CommandEncoder** out)
    {
        *out = nullptr;
        DxComPtr<ID3D12GraphicsCommandList> list;
        // A new list starts out open for recording. The pool's lists share one allocator, and
        // Direct3D allows just one of them to record at a time, so an encoder must be finished
        // before the next is created.
        if (FAILED(m_device->device->CreateCommandList(0, m_listType, m_allocator.Get(), nullptr,
                                                       IID_ID3D12GraphicsCommandList, list.PutVoid())) ||
            !list)
            return ErrorCode::Unknown;
        DxCommandEncoder* encoder = DxNew<DxCommandEncoder>(m_device->allocator, m_device, this, list);
        if (encoder == nullptr)
            return ErrorCode::OutOfMemory;
        // Counted only after the encoder exists, so a failed creation does not show up as an open
        // recording in Reset.
        ++m_recordingEncoders;
        *out = encoder;
        return ErrorCode::Ok;
    }

    // Deletes the encoder and clears the caller's pointer, so a repeated call is harmless. A
    // command buffer finished from it stays usable, because it holds its own reference to the list
    // and belongs to the pool.
    void DxCommandPool::destroyCommandEncoder(CommandEncoder** encoder)
    {
        if (encoder == nullptr || *encoder == nullptr)
            return;
        DeleteObject(m_device->allocator, static_cast<DxCommandEncoder*>(*encoder));
        *encoder = nullptr;
    }

    // Called by the encoder when it finishes. From here on the pool owns the buffer and deletes it
    // in ReleaseRecorded. The zero test keeps the unsigned count from wrapping.
    void DxCommandPool::Finished(DxCommandBuffer* buffer)
    {
        if (m_recordingEncoders != 0)
            --m_recordingEncoders;
        m_finished.PushBack(buffer);
    }

    RenderBundleEncoder* DxCommandPool::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
    {
        DxRenderBundleEncoder* encoder = DxNew<DxRenderBundleEncoder>(m_device->allocator);
        if (encoder == nullptr)
            return nullptr;
        // The context is made with a null list, as the bundle encoder creates its own and fills it
        // in, and without statistics, as the executing pass does the counting.
        if (encoder->Init(m_device->device.Get(), Context(nullptr, false), desc) != ErrorCode::Ok)
        {
            encoder->Release();
            DeleteObject(m_device->allocator, encoder);
            return nullptr;
        }
        // The pool owns the encoder and, through it, the finished bundle. Both stay valid until
        // Reset or Release, even after the command encoder that asked for them is gone.
        m_bundleEncoders.PushBack(encoder);
        return encoder;
    }

    // Frees the command buffers and bundle encoders made since the last reset. Pointers to them
    // held by callers are invalid afterwards. A bundle encoder drops its lists and allocator
    // before it is deleted.
    void DxCommandPool::ReleaseRecorded()
    {
        for (DxCommandBuffer* buffer : m_finished)
            DeleteObject(m_device->allocator, buffer);
        m_finished.Clear();
        for (DxRenderBundleEncoder* encoder : m_bundleEncoders)
        {
            encoder->Release();
            DeleteObject(m_device->allocator, encoder);
        }
        m_bundleEncoders.Clear();
    }

    // Makes the pool ready to record again. The GPU must have finished with its command buffers,
    // since Direct3D does not allow an allocator to be reset while its commands are still running.
    // An encoder that is still open is reported but does not stop the reset.
    void DxCommandPool::Reset()
    {
        if (m_recordingEncoders != 0)
            RhiLogError("DxCommandPool::Reset: %d encoder(s) still recording (Finish not called); "
                        "ID3D12CommandAllocator::Reset will fail",
                        int(m_recordingEncoders));
        // The lists go first, then the staged descriptors they used, and last the allocator memory
        // they were recorded in.
        ReleaseRecorded();
        m_staging.Reset();
        if (m_allocator)
            m_allocator->Reset();
    }

    // Final teardown, in the same order as Reset, but the allocator is let go instead of being
    // reused. The wait for the GPU applies here too.
    void DxCommandPool::Release()
    {
        ReleaseRecorded();
        m_staging.Release();
        m_allocator.Reset();
    }
} // namespace rhi::dx12
