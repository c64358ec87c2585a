/*
 * Records render, compute, copy and blit work into WebGPU encoders through a table of function
 * pointers. A command pool owns command encoders and bundle encoders, and a command encoder lends
 * out one reusable render pass and one reusable compute pass. Push constants are emulated: passes
 * and bundles collect the bytes in a shadow, and a draw or dispatch first uploads them as a small
 * uniform bind group if they changed. The native command encoder is opened by the first recorded
 * command and closed by finish, after which recording may start again. Release must run before
 * deletion, since it gives the native handles back.
 */
#include "WebGpuCommands.h"

#include "WebGpuDevice.h"
#include "WebGpuResources.h"

#include <algorithm>
#include <cstring>

namespace rhi::webgpu
{
    namespace
    {
        // A null pointer with WGPU_STRLEN is how webgpu.h spells "no label", as distinct from a
        // label of length zero.
        WGPUStringView NoLabel() { return WGPUStringView{nullptr, WGPU_STRLEN}; }
        WGPUIndexFormat ToWGPUIndexFormat(IndexFormat format)
        {
            return format == IndexFormat::Uint16 ? WGPUIndexFormat_Uint16 : WGPUIndexFormat_Uint32;
        }
        // The null check lets callers pass a null buffer through as a null native handle. The cast
        // is unchecked, so the buffer must have been made by this backend.
        WGPUBuffer HandleOf(Buffer* buffer) { return buffer != nullptr ? static_cast<WebGpuBuffer*>(buffer)->handle : nullptr; }
        WGPUBindGroup HandleOf(BindGroup* group) { return group != nullptr ? static_cast<WebGpuBindGroup*>(group)->handle : nullptr; }
    } // namespace

    // --- push-constant shadow ---

    void PushConstantShadow::Reset(const WebGpuProcs* procs, WGPUDevice device)
    {
        // Has to come before m_procs is replaced, because the old handles are released through the
        // old table. On the first call both lists are empty, so m_procs is not used.
        ReleaseAll();
        m_procs = procs;
        m_device = device;
        size = 0;
        std::memset(data, 0, sizeof(data));
    }

    // Points the shadow at the group slot and layout of the newly bound pipeline. The layout is
    // borrowed: no reference is added here and ReleaseAll does not release it, so it has to stay
    // alive until the next Flush.
    void PushConstantShadow::TakePipeline(const PushConstantGroup& group)
    {
        groupIndex = group.groupIndex;
        m_layout = group.layout;
        // The size only grows until the next Reset, so the uploaded buffer covers the pipeline's
        // whole block even when fewer bytes were written. With 20 bytes written and a block of 48,
        // it becomes 48.
        size = std::max(size, group.size);
        // A new pipeline may use another slot or layout, so the group is built and bound again
        // even if no byte changed.
        if (groupIndex >= 0)
            dirty = 1;
    }

    // Returns false when the current pipeline has no push-constant group, or when none has been
    // set since Reset. Nothing is stored then, and the caller tries native immediates instead. Set
    // the pipeline before writing its constants.
    bool PushConstantShadow::Write(u32 offset, u32 bytes, const void* source)
    {
        if (groupIndex < 0)
            return false;
        // A write that would pass the block's end is dropped whole; the shadow is re-sent all the same.
        if (source != nullptr && offset <= kPushConstantBytes && bytes <= kPushConstantBytes - offset)
        {
            std::memcpy(data + offset, source, bytes);
            size = std::max(size, offset + bytes);
        }
        dirty = 1;
        return true;
    }

    // Builds a new uniform buffer and bind group from the shadow and returns the group for the
    // caller to bind at groupIndex. Null means there is nothing to bind: no push-constant group,
    // no change since the last flush, or a failed creation. The returned group stays owned by the
    // shadow, so callers must not release it.
    WGPUBindGroup PushConstantShadow::Flush()
    {
        if (groupIndex < 0 || dirty == 0 || m_layout == nullptr || m_device == nullptr)
            return nullptr;
        // Rounds up to a multiple of 16 and caps the result at the block size. For example, 20
        // gives (20 + 15) & ~15 = 32, 16 stays 16, and 0 becomes 16 because a uniform binding
        // cannot be empty.
        u32 upload = size == 0 ? 16 : std::min<u32>((size + 15) & ~15u, kPushConstantBytes);
        WGPUBufferDescriptor bufferDesc{};
        bufferDesc.label = NoLabel();
        bufferDesc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
        bufferDesc.size = upload;
        // Each flush needs its own buffer. Queue writes take effect before the command buffer that
        // is submitted later, so with one shared buffer all draws of the pass would see the last
        // values written.
        WGPUBuffer buffer = m_procs->wgpuDeviceCreateBuffer(m_device, &bufferDesc);
        // The dirty flag is still set on this path, so the next draw or dispatch tries again.
        if (buffer == nullptr)
            return nullptr;
        WGPUQueue queue = m_procs->wgpuDeviceGetQueue(m_device);
        m_procs->wgpuQueueWriteBuffer(queue, buffer, 0, data, upload);
        // wgpuDeviceGetQueue hands back a new reference, which has to be returned here or each
        // flush would leak one.
        m_procs->wgpuQueueRelease(queue);
        WGPUBindGroupEntry entry{};
        entry.binding = 0;
        entry.buffer = buffer;
        entry.size = upload;
        WGPUBindGroupDescriptor groupDesc{};
        groupDesc.label = NoLabel();
        groupDesc.layout = m_layout;
        groupDesc.entryCount = 1;
        groupDesc.entries = &entry;
        WGPUBindGroup group = m_procs->wgpuDeviceCreateBindGroup(m_device, &groupDesc);
        if (group == nullptr)
        {
            // The buffer is not yet in the list that ReleaseAll walks, so it has to be released by
            // hand.
            m_procs->wgpuBufferRelease(buffer);
            return nullptr;
        }
        // Buffer and group are kept until ReleaseAll. The dirty flag is cleared only once both
        // exist.
        buffers.PushBack(buffer);
        groups.PushBack(group);
        dirty = 0;
        return group;
    }

    // Drops the references held by the shadow and unhooks it from its pipeline, but leaves the
    // bytes and size alone, which Reset clears. Commands already recorded keep their own
    // references to the groups, so this may run before the work is submitted. A second call finds
    // empty lists and does nothing harmful.
    void PushConstantShadow::ReleaseAll()
    {
        for (WGPUBindGroup group : groups)
            m_procs->wgpuBindGroupRelease(group);
        for (WGPUBuffer buffer : buffers)
            m_procs->wgpuBufferRelease(buffer);
        groups.Clear();
        buffers.Clear();
        m_layout = nullptr;
        dirty = 0;
        groupIndex = -1;
    }

    // Cuts the rectangle down to the attachment, since WebGPU rejects a scissor that reaches
    // outside it. With x = -10, width = 50 and an attachment 100 wide, the span -10..40 becomes x
    // = 0, width = 40.
    void ClampScissor(i32 x, i32 y, u32 width, u32 height, u32 attachmentWidth, u32 attachmentHeight, u32 out[4])
    {
        // A size of zero means that beginRenderPass could not tell how large the attachment is, so
        // the rectangle goes out unclamped.
        if (attachmentWidth == 0 || attachmentHeight == 0)
        {
            out[0] = static_cast<u32>(x);
            out[1] = static_cast<u32>(y);
            out[2] = width;
            out[3] = height;
            return;
        }
        i64 x0 = std::max<i64>(x, 0), y0 = std::max<i64>(y, 0);
        // The sum is formed in 64 bits, because x plus a very large width, such as one meaning
        // "everything", would overflow 32 bits.
        i64 x1 = std::min<i64>(i64(x) + i64(width), attachmentWidth);
        i64 y1 = std::min<i64>(i64(y) + i64(height), attachmentHeight);
        if (x1 > x0 && y1 > y0)
        {
            out[0] = static_cast<u32>(x0);
            out[1] = static_cast<u32>(y0);
            out[2] = static_cast<u32>(x1 - x0);
            out[3] = static_cast<u32>(y1 - y0);
            return;
        }
        // No overlap gives an empty rectangle at the origin, which is valid and lets no pixel
        // through.
        out[0] = out[1] = out[2] = out[3] = 0;
    }

    // --- render pass ---

    void WebGpuRenderPassEncoder::Begin(const WebGpuProcs* procs, WGPUDevice device, WGPURenderPassEncoder pass, u32 width,
                                        u32 height, DeviceStatistics* statistics)
    {
        m_procs = procs;
        handle = pass;
        attachmentWidth = width;
        attachmentHeight = height;
        shadow.Reset(procs, device);
        m_statistics = statistics;
    }

    void WebGpuRenderPassEncoder::setPipeline(RenderPipeline* pipeline)
    {
        WebGpuRenderPipeline* own = static_cast<WebGpuRenderPipeline*>(pipeline);
        m_procs->wgpuRenderPassEncoderSetPipeline(handle, own->handle);
        // Must follow each pipeline bind, so that the next draw binds the push-constant group in
        // the slot this pipeline expects.
        shadow.TakePipeline(own->pushConstants);
        AddStatistic(m_statistics, &DeviceStatistics::pipelineBinds, 1);
    }

    // The slot that the current pipeline uses for push constants is taken: a group set there is
    // replaced at the next draw that flushes, or else hides the constants until the shadow becomes
    // dirty again.
    void WebGpuRenderPassEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        m_procs->wgpuRenderPassEncoderSetBindGroup(handle, index, HandleOf(group), dynamicOffsets.Size(), dynamicOffsets.Data());
        AddStatistic(m_statistics, &DeviceStatistics::bindGroupBinds, 1);
    }

    // The first argument is ignored. The bytes go to the shadow if the pipeline has a
    // push-constant group, otherwise to native immediates; where the library offers no such
    // function, the write has no effect.
    void WebGpuRenderPassEncoder::setPushConstants(u32, u32 offset, u32 size, const void* data)
    {
        if (!shadow.Write(offset, size, data) && m_procs->wgpuRenderPassEncoderSetImmediates != nullptr)
            m_procs->wgpuRenderPassEncoderSetImmediates(handle, offset, data, size);
    }

    // Called by each draw method before its native draw. Several writes between two draws
    // therefore cost one upload, and a draw without new writes costs none.
    void WebGpuRenderPassEncoder::FlushPushConstants()
    {
        if (WGPUBindGroup group = shadow.Flush())
            m_procs->wgpuRenderPassEncoderSetBindGroup(handle, static_cast<u32>(shadow.groupIndex), group, 0, nullptr);
    }

    void WebGpuRenderPassEncoder::setVertexBuffer(u32 slot, Buffer* buffer, u64 offset)
    {
        // WGPU_WHOLE_SIZE binds everything from offset to the end of the buffer.
        m_procs->wgpuRenderPassEncoderSetVertexBuffer(handle, slot, HandleOf(buffer), offset, WGPU_WHOLE_SIZE);
    }

    void WebGpuRenderPassEncoder::setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset)
    {
        m_procs->wgpuRenderPassEncoderSetIndexBuffer(handle, HandleOf(buffer), ToWGPUIndexFormat(format), offset,
                                                     WGPU_WHOLE_SIZE);
    }

    void WebGpuRenderPassEncoder::draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance)
    {
        FlushPushConstants();
        m_procs->wgpuRenderPassEncoderDraw(handle, vertexCount, instanceCount, firstVertex, firstInstance);
        AddStatistic(m_statistics, &DeviceStatistics::draws, 1);
    }

    void WebGpuRenderPassEncoder::drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset,
                                              u32 firstInstance)
    {
        FlushPushConstants();
        m_procs->wgpuRenderPassEncoderDrawIndexed(handle, indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
        AddStatistic(m_statistics, &DeviceStatistics::draws, 1);
    }

    // Expands a multi-draw into single indirect draws, one for each argument record. With offset
    // 64 and stride 20, the third record is read at 64 + 2 * 20 = 104. One flush covers the whole
    // batch, as constants cannot change inside it, and a drawCount of zero records no draw.
    void WebGpuRenderPassEncoder::drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        FlushPushConstants();
        // The index is widened before the multiplication, so large draw counts do not wrap the
        // byte offset at 32 bits.
        for (u32 i = 0; i < drawCount; ++i)
            m_procs->wgpuRenderPassEncoderDrawIndirect(handle, HandleOf(buffer), offset + u64(i) * stride);
        AddStatistic(m_statistics, &DeviceStatistics::draws, drawCount);
    }

    void WebGpuRenderPassEncoder::drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        FlushPushConstants();
        for (u32 i = 0; i < drawCount; ++i)
            m_procs->wgpuRenderPassEncoderDrawIndexedIndirect(handle, HandleOf(buffer), offset + u64(i) * stride);
        AddStatistic(m_statistics, &DeviceStatistics::draws, drawCount);
    }

    void WebGpuRenderPassEncoder::setViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth)
    {
        m_procs->wgpuRenderPassEncoderSetViewport(handle, x, y, width, height, minDepth, maxDepth);
    }

    void WebGpuRenderPassEncoder::setScissor(i32 x, i32 y, u32 width, u32 height)
    {
        u32 rect[4];
        ClampScissor(x, y, width, height, attachmentWidth, attachmentHeight, rect);
        m_procs->wgpuRenderPassEncoderSetScissorRect(handle, rect[0], rect[1], rect[2], rect[3]);
    }

    void WebGpuRenderPassEncoder::setBlendConstants(f32 r, f32 g, f32 b, f32 a)
    {
        WGPUColor color{r, g, b, a};
        m_procs->wgpuRenderPassEncoderSetBlendConstant(handle, &color);
    }

    void WebGpuRenderPassEncoder::setStencilReference(u32 reference)
    {
        m_procs->wgpuRenderPassEncoderSetStencilReference(handle, reference);
    }

    // Replays bundles in the given order, gathering up to kHandleBatch handles per native call and
    // skipping null entries. WebGPU clears the pass's pipeline, bind groups and vertex buffers
    // after executing bundles, so a later direct draw has to set them again; setPipeline then also
    // marks the push constants for sending.
    void WebGpuRenderPassEncoder::executeBundles(Span<RenderBundle* const> bundles)
    {
        WGPURenderBundle batch[kHandleBatch] = {};
        u32 count = 0;
        for (RenderBundle* bundle : bundles)
        {
            WebGpuRenderBundle* own = static_cast<WebGpuRenderBundle*>(bundle);
            if (own == nullptr)
                continue;
            if (own->setsViewport)
            {
                // Bundles inherit the pass's viewport and scissor: the ones it was recorded for are set first.
                if (count > 0)
                    m_procs->wgpuRenderPassEncoderExecuteBundles(handle, count, batch);
                count = 0;
                // This viewport and scissor stay in force after the bundle, so later bundles
                // without their own, and later direct draws, inherit them.
                setViewport(static_cast<f32>(own->viewportX), static_cast<f32>(own->viewportY),
                            static_cast<f32>(own->viewportWidth), static_cast<f32>(own->viewportHeight), 0.0f, 1.0f);
                setScissor(own->viewportX, own->viewportY, own->viewportWidth, own->viewportHeight);
            }
            // Flushing happens before the store, so batch[count] stays within the array. With room
            // for N handles, the handle numbered N + 1 triggers the call and then goes into entry
            // 0.
            if (count == kHandleBatch)
            {
                m_procs->wgpuRenderPassEncoderExecuteBundles(handle, count, batch);
                count = 0;
            }
            batch[count++] = own->handle;
            // The counts were collected while the bundle was recorded and are added per execution,
            // so a bundle that runs twice counts twice.
            AddStatistic(m_statistics, &DeviceStatistics::draws, static_cast<i64>(own->draws));
            AddStatistic(m_statistics, &DeviceStatistics::pipelineBinds, static_cast<i64>(own->pipelineBinds));
            AddStatistic(m_statistics, &DeviceStatistics::bindGroupBinds, static_cast<i64>(own->bindGroupBinds));
        }
        if (count > 0)
            m_procs->wgpuRenderPassEncoderExecuteBundles(handle, count, batch);
    }

    // The query set argument is ignored: WebGPU fixes the set when the pass begins, from
    // desc.occlusionQuerySet, and index refers to that one.
    void WebGpuRenderPassEncoder::beginOcclusionQuery(QuerySet*, u32 index)
    {
        m_procs->wgpuRenderPassEncoderBeginOcclusionQuery(handle, index);
    }

    void WebGpuRenderPassEncoder::endOcclusionQuery(QuerySet*, u32) { m_procs->wgpuRenderPassEncoderEndOcclusionQuery(handle); }

    void WebGpuRenderPassEncoder::End()
    {
        // Makes a second End harmless, as the handle is cleared below.
        if (handle == nullptr)
            return;
        m_procs->wgpuRenderPassEncoderEnd(handle);
        // The native pass has its own references to the bound groups, so the shadow's can go as
        // soon as the pass is ended.
        shadow.ReleaseAll();
        m_procs->wgpuRenderPassEncoderRelease(handle);
        handle = nullptr;
    }

    // --- compute pass ---

    void WebGpuComputePassEncoder::Begin(const WebGpuProcs* procs, WGPUDevice device, WGPUComputePassEncoder pass,
                                         DeviceStatistics* statistics)
    {
        m_procs = procs;
        handle = pass;
        shadow.Reset(procs, device);
        m_statistics = statistics;
    }

    void WebGpuComputePassEncoder::setPipeline(ComputePipeline* pipeline)
    {
        WebGpuComputePipeline* own = static_cast<WebGpuComputePipeline*>(pipeline);
        m_procs->wgpuComputePassEncoderSetPipeline(handle, own->handle);
        shadow.TakePipeline(own->pushConstants);
        AddStatistic(m_statistics, &DeviceStatistics::pipelineBinds, 1);
    }

    void WebGpuComputePassEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        m_procs->wgpuComputePassEncoderSetBindGroup(handle, index, HandleOf(group), dynamicOffsets.Size(), dynamicOffsets.Data());
        AddStatistic(m_statistics, &DeviceStatistics::bindGroupBinds, 1);
    }

    // Same routing as in the render pass: shadow first, native immediates if the pipeline has no
    // push-constant group.
    void WebGpuComputePassEncoder::setPushConstants(u32, u32 offset, u32 size, const void* data)
    {
        if (!shadow.Write(offset, size, data) && m_procs->wgpuComputePassEncoderSetImmediates != nullptr)
            m_procs->wgpuComputePassEncoderSetImmediates(handle, offset, data, size);
    }

    void WebGpuComputePassEncoder::FlushPushConstants()
    {
        if (WGPUBindGroup group = shadow.Flush())
            m_procs->wgpuComputePassEncoderSetBindGroup(handle, static_cast<u32>(shadow.groupIndex), group, 0, nullptr);
    }

    // Constants written since the last dispatch are bound first, so the order is setPipeline,
    // setPushConstants, dispatch. The statistic counts calls, not workgroups.
    void WebGpuComputePassEncoder::dispatch(u32 x, u32 y, u32 z)
    {
        FlushPushConstants();
        m_procs->wgpuComputePassEncoderDispatchWorkgroups(handle, x, y, z);
        AddStatistic(m_statistics, &DeviceStatistics::dispatches, 1);
    }

    void WebGpuComputePassEncoder::dispatchIndirect(Buffer* buffer, u64 offset)
    {
        FlushPushConstants();
        m_procs->wgpuComputePassEncoderDispatchWorkgroupsIndirect(handle, HandleOf(buffer), offset);
        AddStatistic(m_statistics, &DeviceStatistics::dispatches, 1);
    }

    // Must be called before the command encoder records anything else or is finished, since WebGPU
    // locks the parent encoder while a pass is open.
    void WebGpuComputePassEncoder::End()
    {
        if (handle == nullptr)
            return;
        m_procs->wgpuComputePassEncoderEnd(handle);
        shadow.ReleaseAll();
        m_procs->wgpuComputePassEncoderRelease(handle);
        handle = nullptr;
    }

    // --- render bundles ---

    bool WebGpuRenderBundleEncoder::Init(const WebGpuProcs* procs, WGPUDevice device, core::Allocator* allocator,
                                         const RenderBundleEncoderDesc& desc)
    {
        m_procs = procs;
        m_allocator = allocator;
        shadow.Reset(procs, device);
        WGPUTextureFormat formats[kMaxColorAttachments] = {};
        // Colour formats past kMaxColorAttachments are dropped, which keeps the loop inside the
        // local array.
        u32 count = std::min<u32>(desc.colorFormatCount, kMaxColorAttachments);
        for (u32 i = 0; i < count; ++i)
            formats[i] = ToWGPUTextureFormat(desc.colorFormats[i]);
        WGPURenderBundleEncoderDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        descriptor.colorFormatCount = count;
        descriptor.colorFormats = formats;
        descriptor.depthStencilFormat = ToWGPUTextureFormat(desc.depthStencilFormat);
        descriptor.sampleCount = desc.sampleCount;
        descriptor.depthReadOnly = desc.depthReadOnly ? 1 : 0;
        descriptor.stencilReadOnly = desc.stencilReadOnly ? 1 : 0;
        // WebGPU bundles cannot record a viewport or scissor. The rectangle is carried along
        // instead: finish copies it to the bundle and executeBundles applies it to the pass.
        setsViewport = desc.SetsViewport();
        viewportX = desc.viewportX;
        viewportY = desc.viewportY;
        viewportWidth = desc.viewportWidth;
        viewportHeight = desc.viewportHeight;
        handle = procs->wgpuDeviceCreateRenderBundleEncoder(device, &descriptor);
        return handle != nullptr;
    }

    void WebGpuRenderBundleEncoder::setPipeline(RenderPipeline* pipeline)
    {
        WebGpuRenderPipeline* own = static_cast<WebGpuRenderPipeline*>(pipeline);
        m_procs->wgpuRenderBundleEncoderSetPipeline(handle, own->handle);
        shadow.TakePipeline(own->pushConstants);
        // Bundle encoders count in their own fields rather than in the device statistics, since
        // recording alone draws nothing. The totals are reported when the bundle is executed.
        ++pipelineBinds;
    }

    void WebGpuRenderBundleEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        m_procs->wgpuRenderBundleEncoderSetBindGroup(handle, index, HandleOf(group), dynamicOffsets.Size(),
                                                     dynamicOffsets.Data());
        ++bindGroupBinds;
    }

    void WebGpuRenderBundleEncoder::setPushConstants(u32, u32 offset, u32 size, const void* data)
    {
        if (!shadow.Write(offset, size, data) && m_procs->wgpuRenderBundleEncoderSetImmediates != nullptr)
            m_procs->wgpuRenderBundleEncoderSetImmediates(handle, offset, data, size);
    }

    // The groups bound here are kept by the shadow until Release, not until finish.
    void WebGpuRenderBundleEncoder::FlushPushConstants()
    {
        if (WGPUBindGroup group = shadow.Flush())
            m_procs->wgpuRenderBundleEncoderSetBindGroup(handle, static_cast<u32>(shadow.groupIndex), group, 0, nullptr);
    }

    void WebGpuRenderBundleEncoder::setVertexBuffer(u32 slot, Buffer* buffer, u64 offset)
    {
        m_procs->wgpuRenderBundleEncoderSetVertexBuffer(handle, slot, HandleOf(buffer), offset, WGPU_WHOLE_SIZE);
    }

    void WebGpuRenderBundleEncoder::setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset)
    {
        m_procs->wgpuRenderBundleEncoderSetIndexBuffer(handle, HandleOf(buffer), ToWGPUIndexFormat(format), offset,
                                                       WGPU_WHOLE_SIZE);
    }

    void WebGpuRenderBundleEncoder::draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance)
    {
        FlushPushConstants();
        m_procs->wgpuRenderBundleEncoderDraw(handle, vertexCount, instanceCount, firstVertex, firstInstance);
        ++draws;
    }

    void WebGpuRenderBundleEncoder::drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset,
                                                u32 firstInstance)
    {
        FlushPushConstants();
        m_procs->wgpuRenderBundleEncoderDrawIndexed(handle, indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
        ++draws;
    }

    // Same expansion into single draws as in the render pass; the whole drawCount is added to the
    // bundle's own counter.
    void WebGpuRenderBundleEncoder::drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        FlushPushConstants();
        for (u32 i = 0; i < drawCount; ++i)
            m_procs->wgpuRenderBundleEncoderDrawIndirect(handle, HandleOf(buffer), offset + u64(i) * stride);
        draws += drawCount;
    }

    void WebGpuRenderBundleEncoder::drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        FlushPushConstants();
        for (u32 i = 0; i < drawCount; ++i)
            m_procs->wgpuRenderBundleEncoderDrawIndexedIndirect(handle, HandleOf(buffer), offset + u64(i) * stride);
        draws += drawCount;
    }

    // Closes recording and returns a bundle that stays owned by this encoder. The pointer is valid
    // until Release, so the encoder must outlive each use of the bundle. Returns null if the
    // wrapper cannot be allocated.
    RenderBundle* WebGpuRenderBundleEncoder::finish()
    {
        // The library encoder is gone after the first finish: a second one hands out the same bundle.
        if (handle == nullptr)
            return bundles.IsEmpty() ? nullptr : bundles[0];
        WGPURenderBundleDescriptor descriptor{};
        descriptor.label = NoLabel();
        WGPURenderBundle native = m_procs->wgpuRenderBundleEncoderFinish(handle, &descriptor);
        // The native encoder is spent after its finish, whatever the outcome, so it is released
        // and cleared before anything that may return early.
        m_procs->wgpuRenderBundleEncoderRelease(handle);
        handle = nullptr;
        WebGpuRenderBundle* bundle = NewObject<WebGpuRenderBundle>(m_allocator);
        if (bundle == nullptr)
        {
            // With no wrapper to own it, the native bundle would leak if it were not released
            // here.
            if (native != nullptr)
                m_procs->wgpuRenderBundleRelease(native);
            return nullptr;
        }
        bundle->draws = draws;
        bundle->pipelineBinds = pipelineBinds;
        bundle->bindGroupBinds = bindGroupBinds;
        bundle->procs = m_procs;
        bundle->handle = native;
        bundle->setsViewport = setsViewport;
        bundle->viewportX = viewportX;
        bundle->viewportY = viewportY;
        bundle->viewportWidth = viewportWidth;
        bundle->viewportHeight = viewportHeight;
        bundles.PushBack(bundle);
        return bundle;
    }

    // Frees the native encoder if finish was not called, then each bundle that was handed out,
    // which leaves callers' bundle pointers dangling. Fields are cleared on the way, so a repeated
    // call does nothing more.
    void WebGpuRenderBundleEncoder::Release()
    {
        if (handle != nullptr)
            m_procs->wgpuRenderBundleEncoderRelease(handle);
        handle = nullptr;
        for (WebGpuRenderBundle* bundle : bundles)
        {
            if (bundle->handle != nullptr)
                m_procs->wgpuRenderBundleRelease(bundle->handle);
            DeleteObject(m_allocator, bundle);
        }
        bundles.Clear();
        if (m_procs != nullptr)
            shadow.ReleaseAll();
    }

    // Shared by the command encoder and the command pool. The caller takes ownership and must end
    // it with DestroyBundleEncoder and the same allocator. Null means that either the allocation
    // or the native creation failed, with nothing left behind.
    WebGpuRenderBundleEncoder* CreateBundleEncoder(const WebGpuProcs* procs, WGPUDevice device, core::Allocator* allocator,
                                                   const RenderBundleEncoderDesc& desc)
    {
        WebGpuRenderBundleEncoder* encoder = NewObject<WebGpuRenderBundleEncoder>(allocator);
        if (encoder == nullptr)
            return nullptr;
        if (!encoder->Init(procs, device, allocator, desc))
        {
            DestroyBundleEncoder(allocator, encoder);
            return nullptr;
        }
        return encoder;
    }

    void DestroyBundleEncoder(core::Allocator* allocator, WebGpuRenderBundleEncoder* encoder)
    {
        if (encoder == nullptr)
            return;
        encoder->Release();
        DeleteObject(allocator, encoder);
    }

    // --- the blit pipeline ---

    namespace
    {
        // A full-screen triangle sampling mip 0 of the source with linear filtering; the target's top
        // row reads the source's top row.
        constexpr char kBlitShader[] = R"(@group(0) @binding(0) var sourceTexture: texture_2d<f32>;
@group(0) @binding(1) var sourceSampler: sampler;
struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) coordinate: vec2<f32>,
};
@vertex fn vertexMain(@builtin(vertex_index) i: u32) -> VertexOutput {
    let a = f32((i << 1u) & 2u);
    let b = f32(i & 2u);
    var out: VertexOutput;
    out.position = vec4<f32>(2.0 * a - 1.0, 2.0 * b - 1.0, 0.0, 1.0);
    out.coordinate = vec2<f32>(a, 1.0 - b);
    return out;
}
@fragment fn fragmentMain(in: VertexOutput) -> @location(0) vec4<f32> {
    return textureSampleLevel(sourceTexture, sourceSampler, in.coordinate, 0.0);
}
)";
    } // namespace

    // Builds on first use the parts that do not depend on the target format: shader, sampler and
    // both layouts. A non-null m_shader marks the work as done.
    void WebGpuBlitter::EnsureShared()
    {
        if (m_shader != nullptr || m_procs == nullptr)
            return;
        WGPUShaderSourceWGSL wgsl{};
        wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
        // The length leaves out the terminating zero of the literal, which is not part of the WGSL
        // source.
        wgsl.code = WGPUStringView{kBlitShader, sizeof(kBlitShader) - 1};
        WGPUShaderModuleDescriptor module{};
        module.nextInChain = &wgsl.chain;
        module.label = NoLabel();
        m_shader = m_procs->wgpuDeviceCreateShaderModule(m_device, &module);

        WGPUSamplerDescriptor sampler{};
        sampler.label = NoLabel();
        sampler.magFilter = WGPUFilterMode_Linear;
        sampler.minFilter = WGPUFilterMode_Linear;
        // The descriptor starts zeroed, so values whose useful setting is not zero have to be
        // given. A maximum LOD of zero would pin sampling to the first level, and WebGPU rejects
        // an anisotropy below 1.
        sampler.lodMaxClamp = 32.0f;
        sampler.maxAnisotropy = 1;
        m_sampler = m_procs->wgpuDeviceCreateSampler(m_device, &sampler);

        WGPUBindGroupLayoutEntry entries[2] = {};
        entries[0].binding = 0;
        entries[0].visibility = WGPUShaderStage_Fragment;
        // Texture type and sampler type have to agree with the shader: linear filtering needs a
        // filterable float texture and a filtering sampler.
        entries[0].texture.sampleType = WGPUTextureSampleType_Float;
        entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
        entries[1].binding = 1;
        entries[1].visibility = WGPUShaderStage_Fragment;
        entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
        WGPUBindGroupLayoutDescriptor group{};
        group.label = NoLabel();
        group.entryCount = 2;
        group.entries = entries;
        m_groupLayout = m_procs->wgpuDeviceCreateBindGroupLayout(m_device, &group);

        WGPUPipelineLayoutDescriptor layout{};
        layout.label = NoLabel();
        layout.bindGroupLayoutCount = 1;
        layout.bindGroupLayouts = &m_groupLayout;
        m_pipelineLayout = m_procs->wgpuDeviceCreatePipelineLayout(m_device, &layout);
    }

    // Finds the pipeline for a target format, creating it on first request. WebGPU ties a pipeline
    // to its colour format, so the cache is keyed by format alone and searched in sequence.
    // Failures return null and are not cached, so a later call tries again. The cache owns the
    // result.
    WGPURenderPipeline WebGpuBlitter::PipelineFor(WGPUTextureFormat format)
    {
        if (format == WGPUTextureFormat_Undefined)
            return nullptr;
        for (const CachedPipeline& cached : m_pipelines)
            if (cached.format == format)
                return cached.pipeline;
        EnsureShared();
        if (m_shader == nullptr)
            return nullptr;
        WGPUColorTargetState target{};
        target.format = format;
        target.writeMask = 0xF;
        WGPUFragmentState fragment{};
        fragment.module = m_shader;
        // The length is given by hand and must be kept in step with the name: fragmentMain has 12
        // characters, vertexMain below has 10.
        fragment.entryPoint = WGPUStringView{"fragmentMain", 12};
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPURenderPipelineDescriptor descriptor{};
        descriptor.label = NoLabel();
        descriptor.layout = m_pipelineLayout;
        descriptor.vertex.module = m_shader;
        descriptor.vertex.entryPoint = WGPUStringView{"vertexMain", 10};
        descriptor.multisample.count = 1;
        // All sample bits are set; the zero left by the cleared descriptor would mask out every
        // pixel.
        descriptor.multisample.mask = ~u32(0);
        descriptor.fragment = &fragment;
        WGPURenderPipeline pipeline = m_procs->wgpuDeviceCreateRenderPipeline(m_device, &descriptor);
        if (pipeline == nullptr)
            return nullptr;
        m_pipelines.PushBack(CachedPipeline{format, pipeline});
        return pipeline;
    }

    // Draws the source view over the whole destination view in a render pass of its own, so no
    // other pass may be open on the encoder. The format must be that of the destination. Returns
    // false, with nothing recorded, if there is no pipeline for it. Both views remain the caller's
    // to release.
    bool WebGpuBlitter::Blit(WGPUCommandEncoder encoder, WGPUTextureView source, WGPUTextureView destination,
                             WGPUTextureFormat format)
    {
        WGPURenderPipeline pipeline = PipelineFor(format);
        if (pipeline == nullptr)
            return false;
        WGPUBindGroupEntry entries[2] = {};
        entries[0].binding = 0;
        entries[0].textureView = source;
        entries[1].binding = 1;
        entries[1].sampler = m_sampler;
        WGPUBindGroupDescriptor group{};
        group.label = NoLabel();
        group.layout = m_groupLayout;
        group.entryCount = 2;
        group.entries = entries;
        WGPUBindGroup bindGroup = m_procs->wgpuDeviceCreateBindGroup(m_device, &group);
        WGPURenderPassColorAttachment color{};
        color.view = destination;
        // Needed for 2D targets: a zero from the cleared struct would count as a slice index,
        // which WebGPU accepts only with 3D views.
        color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        // The old contents are not needed, as the triangle covers the whole target.
        color.loadOp = WGPULoadOp_Clear;
        color.storeOp = WGPUStoreOp_Store;
        WGPURenderPassDescriptor pass{};
        pass.label = NoLabel();
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &color;
        WGPURenderPassEncoder passEncoder = m_procs->wgpuCommandEncoderBeginRenderPass(encoder, &pass);
        m_procs->wgpuRenderPassEncoderSetPipeline(passEncoder, pipeline);
        m_procs->wgpuRenderPassEncoderSetBindGroup(passEncoder, 0, bindGroup, 0, nullptr);
        // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), a triangle that contains the
        // whole clip square. Their coordinates (0, 1), (2, 1) and (0, -1) run from 0 to 1 across
        // the visible part, so no vertex buffer is needed.
        m_procs->wgpuRenderPassEncoderDraw(passEncoder, 3, 1, 0, 0);
        m_procs->wgpuRenderPassEncoderEnd(passEncoder);
        m_procs->wgpuRenderPassEncoderRelease(passEncoder);
        // The group can go at once, because the recorded pass keeps what it uses alive.
        if (bindGroup != nullptr)
            m_procs->wgpuBindGroupRelease(bindGroup);
        return true;
    }

    // Gives back the cached pipelines and the shared objects. Clearing m_shader at the end also
    // lets EnsureShared build everything anew if the blitter is used again.
    void WebGpuBlitter::Release()
    {
        if (m_procs == nullptr)
            return;
        for (const CachedPipeline& cached : m_pipelines)
            m_procs->wgpuRenderPipelineRelease(cached.pipeline);
        m_pipelines.Clear();
        if (m_pipelineLayout != nullptr)
            m_procs->wgpuPipelineLayoutRelease(m_pipelineLayout);
        if (m_groupLayout != nullptr)
            m_procs->wgpuBindGroupLayoutRelease(m_groupLayout);
        if (m_sampler != nullptr)
            m_procs->wgpuSamplerRelease(m_sampler);
        if (m_shader != nullptr)
            m_procs->wgpuShaderModuleRelease(m_shader);
        m_pipelineLayout = nullptr;
        m_groupLayout = nullptr;
        m_sampler = nullptr;
        m_shader = nullptr;
    }

    // --- command encoder ---

    WebGpuCommandEncoder::WebGpuCommandEncoder(const WebGpuProcs* procs, WGPUDevice device, core::Allocator* allocator,
                                               WebGpuBlitter* blitter, DeviceStatistics* statistics)
        : m_procs(procs), m_device(device), m_allocator(allocator), m_blitter(blitter), m_statistics(statistics)
    {
        // No native command encoder is opened here; that waits for Ensure. The two shadows get
        // their function table now, before any pass has begun.
        commandBuffer.procs = procs;
        renderPass.shadow.Reset(procs, device);
        computePass.shadow.Reset(procs, device);
    }

    // Opens the native encoder if none is open. Each recording method calls it first, which is
    // also what makes the object reusable: finish clears the handle and the next command opens a
    // new one.
    void WebGpuCommandEncoder::Ensure()
    {
        if (handle != nullptr)
            return;
        WGPUCommandEncoderDescriptor descriptor{};
        descriptor.label = NoLabel();
        handle = m_procs->wgpuDeviceCreateCommandEncoder(m_device, &descriptor);
    }

    // Makes a 2D view of exactly one mip level and one array layer, the shape that a render target
    // and the blit shader's texture_2d need. The caller must release the view, and the texture
    // must not be null.
    WGPUTextureView WebGpuCommandEncoder::SingleView(WebGpuTexture* texture, u32 mip, u32 layer)
    {
        WGPUTextureViewDescriptor descriptor{};
        descriptor.label = NoLabel();
        descriptor.format = ToWGPUTextureFormat(texture->desc.format);
        descriptor.dimension = WGPUTextureViewDimension_2D;
        descriptor.baseMipLevel = mip;
        descriptor.mipLevelCount = 1;
        descriptor.baseArrayLayer = layer;
        descriptor.arrayLayerCount = 1;
        descriptor.aspect = WGPUTextureAspect_All;
        return m_procs->wgpuTextureCreateView(texture->handle, &descriptor);
    }

    // Translates the description, opens the native pass and returns the encoder's one render pass
    // object. Only one render pass can be in use at a time, and the returned pointer stays owned
    // by this encoder.
    RenderPassEncoder* WebGpuCommandEncoder::beginRenderPass(const RenderPassDesc& desc)
    {
        Ensure();
        WGPURenderPassColorAttachment colors[kMaxColorAttachments] = {};
        u32 colorCount = static_cast<u32>(std::min<u64>(desc.colorAttachmentCount, kMaxColorAttachments));
        for (u32 i = 0; i < colorCount; ++i)
        {
            const ColorAttachment& from = desc.colorAttachments[i];
            WGPURenderPassColorAttachment& to = colors[i];
            // A null view is passed on as an empty attachment slot, so the slots after it keep
            // their index.
            to.view = from.view != nullptr ? static_cast<WebGpuTextureView*>(from.view)->handle : nullptr;
            to.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
            to.resolveTarget = from.resolveTarget != nullptr ? static_cast<WebGpuTextureView*>(from.resolveTarget)->handle
                                                             : nullptr;
            // The value 0 selects Load and any other value Clear; for storing, 0 selects Store and
            // any other value Discard. The depth and stencil operations below follow the same
            // rule.
            to.loadOp = static_cast<u32>(from.loadOp) == 0 ? WGPULoadOp_Load : WGPULoadOp_Clear;
            to.storeOp = static_cast<u32>(from.storeOp) == 0 ? WGPUStoreOp_Store : WGPUStoreOp_Discard;
            to.clearValue = WGPUColor{from.clearColor[0], from.clearColor[1], from.clearColor[2], from.clearColor[3]};
        }
        WGPURenderPassDepthStencilAttachment depth{};
        const TextureView* depthView = desc.hasDepthStencil ? desc.depthView : nullptr;
        if (desc.hasDepthStencil)
        {
            depth.view = depthView != nullptr ? static_cast<const WebGpuTextureView*>(depthView)->handle : nullptr;
            depth.depthClearValue = desc.clearDepth;
            // WebGPU requires load and store operations to be left undefined for a read-only
            // aspect, so they are filled in only on the writable branch.
            if (desc.depthReadOnly)
                depth.depthReadOnly = 1;
            else
            {
                depth.depthLoadOp = static_cast<u32>(desc.depthLoadOp) == 0 ? WGPULoadOp_Load : WGPULoadOp_Clear;
                depth.depthStoreOp = static_cast<u32>(desc.depthStoreOp) == 0 ? WGPUStoreOp_Store : WGPUStoreOp_Discard;
            }
            TextureFormat format = TextureFormat::Undefined;
            if (depthView != nullptr)
            {
                format = depthView->desc.format;
                // A view without a format of its own takes that of its texture. Without this
                // fallback, a combined depth-stencil texture would be treated as having no
                // stencil.
                if (format == TextureFormat::Undefined && depthView->texture != nullptr)
                    format = depthView->texture->desc.format;
            }
            // Stencil operations only for formats that have stencil: the library refuses them otherwise.
            if (HasStencil(format))
            {
                if (desc.stencilReadOnly)
                    depth.stencilReadOnly = 1;
                else
                {
                    depth.stencilLoadOp = static_cast<u32>(desc.stencilLoadOp) == 0 ? WGPULoadOp_Load : WGPULoadOp_Clear;
                    depth.stencilStoreOp = static_cast<u32>(desc.stencilStoreOp) == 0 ? WGPUStoreOp_Store : WGPUStoreOp_Discard;
                    depth.stencilClearValue = desc.clearStencil;
                }
            }
        }
        // Declared outside the condition below because the descriptor points at it, and it must
        // still exist when the pass is begun.
        WGPUPassTimestampWrites timestamps{};
        WGPURenderPassDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        descriptor.colorAttachmentCount = colorCount;
        descriptor.colorAttachments = colors;
        descriptor.depthStencilAttachment = desc.hasDepthStencil ? &depth : nullptr;
        descriptor.occlusionQuerySet =
            desc.occlusionQuerySet != nullptr ? static_cast<WebGpuQuerySet*>(desc.occlusionQuerySet)->handle : nullptr;
        if (desc.timestampQuerySet != nullptr)
        {
            timestamps.querySet = static_cast<WebGpuQuerySet*>(desc.timestampQuerySet)->handle;
            timestamps.beginningOfPassWriteIndex = desc.timestampBeginIndex;
            timestamps.endOfPassWriteIndex = desc.timestampEndIndex;
            descriptor.timestampWrites = &timestamps;
        }
        WGPURenderPassEncoder pass = m_procs->wgpuCommandEncoderBeginRenderPass(handle, &descriptor);

        // The first colour attachment sets the size for scissor clamping, or the depth view if
        // there is no colour. If that view is missing, the size stays 0 and scissors are not
        // clamped.
        const TextureView* sized = colorCount > 0 ? desc.colorAttachments[0].view : depthView;
        u32 width = 0, height = 0;
        if (sized != nullptr && sized->texture != nullptr)
        {
            u32 mip = sized->desc.baseMipLevel;
            // Size of the attached mip: 1000 wide at mip 3 gives 125, and 5 wide at mip 3 gives 0,
            // raised to 1. Shifting a 32-bit value by 32 or more is undefined in C++, hence the
            // separate case.
            width = mip >= 32 ? 1 : std::max<u32>(sized->texture->desc.width >> mip, 1);
            height = mip >= 32 ? 1 : std::max<u32>(sized->texture->desc.height >> mip, 1);
        }
        renderPass.Begin(m_procs, m_device, pass, width, height, m_statistics);
        AddStatistic(m_statistics, &DeviceStatistics::renderPasses, 1);
        return &renderPass;
    }

    // Returns the encoder's one compute pass object, so the previous compute pass must be ended
    // before this is called again.
    ComputePassEncoder* WebGpuCommandEncoder::beginComputePass(ComputePassDesc desc)
    {
        Ensure();
        WGPUComputePassDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        WGPUComputePassEncoder pass = m_procs->wgpuCommandEncoderBeginComputePass(handle, &descriptor);
        computePass.Begin(m_procs, m_device, pass, m_statistics);
        AddStatistic(m_statistics, &DeviceStatistics::computePasses, 1);
        return &computePass;
    }

    // The new encoder belongs to this command encoder and dies in its Release along with its
    // bundles. Bundles that must live longer should come from the pool's method of the same name.
    RenderBundleEncoder* WebGpuCommandEncoder::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
    {
        WebGpuRenderBundleEncoder* encoder = CreateBundleEncoder(m_procs, m_device, m_allocator, desc);
        if (encoder != nullptr)
            bundleEncoders.PushBack(encoder);
        return encoder;
    }

    void WebGpuCommandEncoder::copyBufferToBuffer(Buffer* src, u64 srcOffset, Buffer* dst, u64 dstOffset, u64 size)
    {
        Ensure();
        m_procs->wgpuCommandEncoderCopyBufferToBuffer(handle, HandleOf(src), srcOffset, HandleOf(dst), dstOffset, size);
    }

    namespace
    {
        // Fills both sides of a buffer-texture copy for either direction, as the region describes
        // the same buffer layout and texture box both ways. The row pitch is passed on unchanged,
        // and WebGPU wants it to be a multiple of 256 for copies of more than one row. The texture
        // must not be null.
        void CopySides(Buffer* buffer, Texture* texture, const BufferTextureCopy& region, WGPUTexelCopyBufferInfo& bufferSide,
                       WGPUTexelCopyTextureInfo& textureSide, WGPUExtent3D& extent)
        {
            bufferSide.layout.offset = region.bufferOffset;
            bufferSide.layout.bytesPerRow = region.bytesPerRow;
            bufferSide.layout.rowsPerImage = region.rowsPerImage;
            bufferSide.buffer = HandleOf(buffer);
            textureSide.texture = static_cast<WebGpuTexture*>(texture)->handle;
            textureSide.mipLevel = region.mipLevel;
            textureSide.origin.x = static_cast<u32>(region.originX);
            textureSide.origin.y = static_cast<u32>(region.originY);
            // WebGPU uses origin.z both for the depth slice and for the array layer. A nonzero
            // originZ wins: originZ 0 with layer 5 gives 5, while originZ 2 with layer 5 gives 2.
            textureSide.origin.z = region.originZ != 0 ? static_cast<u32>(region.originZ) : region.arrayLayer;
            extent = WGPUExtent3D{region.width, region.height, CopyDepth(region.depth)};
        }
    } // namespace

    void WebGpuCommandEncoder::copyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopy& region)
    {
        Ensure();
        WGPUTexelCopyBufferInfo bufferSide{};
        WGPUTexelCopyTextureInfo textureSide{};
        WGPUExtent3D extent{};
        CopySides(src, dst, region, bufferSide, textureSide, extent);
        m_procs->wgpuCommandEncoderCopyBufferToTexture(handle, &bufferSide, &textureSide, &extent);
    }

    void WebGpuCommandEncoder::copyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopy& region)
    {
        Ensure();
        WGPUTexelCopyBufferInfo bufferSide{};
        WGPUTexelCopyTextureInfo textureSide{};
        WGPUExtent3D extent{};
        // The buffer is the destination here, yet it still goes first, because CopySides orders
        // its arguments by kind and not by direction.
        CopySides(dst, src, region, bufferSide, textureSide, extent);
        m_procs->wgpuCommandEncoderCopyTextureToBuffer(handle, &textureSide, &bufferSide, &extent);
    }

    // Copies from the top left corner of one mip to the top left corner of another: the x and y
    // origins stay zero, and z carries the layer.
    void WebGpuCommandEncoder::copyTextureToTexture(Texture* src, Texture* dst, const TextureCopy& region)
    {
        Ensure();
        WGPUTexelCopyTextureInfo from{};
        from.texture = static_cast<WebGpuTexture*>(src)->handle;
        from.mipLevel = region.srcMip;
        from.origin.z = region.srcLayer;
        WGPUTexelCopyTextureInfo to{};
        to.texture = static_cast<WebGpuTexture*>(dst)->handle;
        to.mipLevel = region.dstMip;
        to.origin.z = region.dstLayer;
        WGPUExtent3D extent{region.width, region.height, CopyDepth(region.depth)};
        m_procs->wgpuCommandEncoderCopyTextureToTexture(handle, &from, &to, &extent);
    }

    // Takes the cheap path of a plain copy if size and format match, and otherwise draws a scaled,
    // converted image from mip 0 and layer 0. A null texture makes it do nothing. The two paths
    // need different texture usages: copy source and destination, or sampling and render
    // attachment.
    void WebGpuCommandEncoder::blit(Texture* src, Texture* dst)
    {
        WebGpuTexture* from = static_cast<WebGpuTexture*>(src);
        WebGpuTexture* to = static_cast<WebGpuTexture*>(dst);
        if (from == nullptr || to == nullptr)
            return;
        if (from->desc.width == to->desc.width && from->desc.height == to->desc.height && from->desc.format == to->desc.format)
        {
            TextureCopy region;
            region.width = from->desc.width;
            region.height = from->desc.height;
            region.depth = 1;
            copyTextureToTexture(src, dst, region);
            return;
        }
        Ensure();
        WGPUTextureView source = SingleView(from, 0, 0);
        WGPUTextureView destination = SingleView(to, 0, 0);
        m_blitter->Blit(handle, source, destination, ToWGPUTextureFormat(to->desc.format));
        // The views were needed only for recording; the encoder holds on to what its commands use.
        if (source != nullptr)
            m_procs->wgpuTextureViewRelease(source);
        if (destination != nullptr)
            m_procs->wgpuTextureViewRelease(destination);
    }

    // Fills each mip from the one above it by a linear blit, layer by layer. It does nothing for
    // null or non-2D textures, for those with fewer than two levels, and for formats that cannot
    // be rendered to. A texture with 4 levels and 6 layers takes 3 * 6 = 18 blits.
    void WebGpuCommandEncoder::generateMipmaps(Texture* texture)
    {
        WebGpuTexture* own = static_cast<WebGpuTexture*>(texture);
        if (own == nullptr || own->desc.mipLevels < 2 || own->desc.dimension != TextureDimension::Dim2D ||
            !IsColorRenderable(own->desc.format))
            return;
        Ensure();
        WGPUTextureFormat format = ToWGPUTextureFormat(own->desc.format);
        u32 layers = std::max<u32>(own->desc.arrayLayers, 1);
        for (u32 layer = 0; layer < layers; ++layer)
            for (u32 mip = 1; mip < own->desc.mipLevels; ++mip)
            {
                WGPUTextureView source = SingleView(own, mip - 1, layer);
                WGPUTextureView destination = SingleView(own, mip, layer);
                m_blitter->Blit(handle, source, destination, format);
                if (source != nullptr)
                    m_procs->wgpuTextureViewRelease(source);
                if (destination != nullptr)
                    m_procs->wgpuTextureViewRelease(destination);
            }
    }

    // Resolves a multisampled texture by a pass without draws: WebGPU writes the resolve target
    // when the pass ends. It covers mip 0 and layer 0, and does nothing if either texture is null.
    void WebGpuCommandEncoder::resolveTexture(Texture* src, Texture* dst)
    {
        if (src == nullptr || dst == nullptr)
            return;
        Ensure();
        WGPUTextureView source = SingleView(static_cast<WebGpuTexture*>(src), 0, 0);
        WGPUTextureView destination = SingleView(static_cast<WebGpuTexture*>(dst), 0, 0);
        WGPURenderPassColorAttachment color{};
        color.view = source;
        color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        color.resolveTarget = destination;
        // Load brings in the samples to be resolved. Discard then drops them, so the contents of
        // src must not be relied on afterwards.
        color.loadOp = WGPULoadOp_Load;
        color.storeOp = WGPUStoreOp_Discard;
        WGPURenderPassDescriptor descriptor{};
        descriptor.label = NoLabel();
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &color;
        WGPURenderPassEncoder pass = m_procs->wgpuCommandEncoderBeginRenderPass(handle, &descriptor);
        m_procs->wgpuRenderPassEncoderEnd(pass);
        m_procs->wgpuRenderPassEncoderRelease(pass);
        if (source != nullptr)
            m_procs->wgpuTextureViewRelease(source);
        if (destination != nullptr)
            m_procs->wgpuTextureViewRelease(destination);
    }

    void WebGpuCommandEncoder::writeTimestamp(QuerySet* querySet, u32 index)
    {
        Ensure();
        m_procs->wgpuCommandEncoderWriteTimestamp(handle, static_cast<WebGpuQuerySet*>(querySet)->handle, index);
    }

    // Resolves into an internal buffer first and copies from there. The destination thus needs
    // only copy usage, and dstOffset escapes the 256-byte alignment that WebGPU demands of a
    // resolve offset.
    void WebGpuCommandEncoder::resolveQuerySet(QuerySet* querySet, u32 first, u32 count, Buffer* dst, u64 dstOffset)
    {
        Ensure();
        // Each query result is a 64-bit value, so 4 queries take 32 bytes.
        u64 bytes = u64(count) * 8;
        // The buffer is kept and grows on demand: after 4 queries a request for 2 reuses its 32
        // bytes, while one for 10 replaces it with 80. Reuse within one recording works because
        // each resolve is followed at once by its copy, and commands run in order.
        if (resolveBuffer == nullptr || resolveBufferSize < bytes)
        {
            if (resolveBuffer != nullptr)
                m_procs->wgpuBufferRelease(resolveBuffer);
            WGPUBufferDescriptor descriptor{};
            descriptor.label = NoLabel();
            descriptor.usage = WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc;
            descriptor.size = bytes;
            resolveBuffer = m_procs->wgpuDeviceCreateBuffer(m_device, &descriptor);
            resolveBufferSize = resolveBuffer != nullptr ? bytes : 0;
            if (resolveBuffer == nullptr)
                return;
        }
        m_procs->wgpuCommandEncoderResolveQuerySet(handle, static_cast<WebGpuQuerySet*>(querySet)->handle, first, count,
                                                   resolveBuffer, 0);
        m_procs->wgpuCommandEncoderCopyBufferToBuffer(handle, resolveBuffer, 0, HandleOf(dst), dstOffset, bytes);
    }

    // The four colour values are ignored, as WebGPU debug groups carry only text. Each begin needs
    // its endDebugLabel before finish, because WebGPU rejects a command buffer with unbalanced
    // groups.
    void WebGpuCommandEncoder::beginDebugLabel(StringView text, f32, f32, f32, f32)
    {
        Ensure();
        m_procs->wgpuCommandEncoderPushDebugGroup(handle, WGPUStringView{text.Data(), text.Size()});
    }

    void WebGpuCommandEncoder::endDebugLabel()
    {
        Ensure();
        m_procs->wgpuCommandEncoderPopDebugGroup(handle);
    }

    void WebGpuCommandEncoder::insertDebugLabel(StringView text, f32, f32, f32, f32)
    {
        Ensure();
        m_procs->wgpuCommandEncoderInsertDebugMarker(handle, WGPUStringView{text.Data(), text.Size()});
    }

    // Closes the recording and returns the encoder's one command buffer object. Ensure runs first,
    // so an encoder with no commands still yields an empty command buffer. Passes must be ended
    // beforehand.
    CommandBuffer* WebGpuCommandEncoder::finish()
    {
        Ensure();
        WGPUCommandBufferDescriptor descriptor{};
        descriptor.label = NoLabel();
        WGPUCommandBuffer finished = m_procs->wgpuCommandEncoderFinish(handle, &descriptor);
        m_procs->wgpuCommandEncoderRelease(handle);
        handle = nullptr;
        // The object is reused, so a second finish releases the earlier native buffer and replaces
        // it. Submit the result before finishing again.
        if (commandBuffer.handle != nullptr)
            m_procs->wgpuCommandBufferRelease(commandBuffer.handle);
        commandBuffer.handle = finished;
        return &commandBuffer;
    }

    // Gives back all native objects and destroys the bundle encoders made here, so bundles from
    // them are invalid afterwards. An unfinished recording is thrown away. It does not delete the
    // object itself; the pool does that.
    void WebGpuCommandEncoder::Release()
    {
        if (handle != nullptr)
            m_procs->wgpuCommandEncoderRelease(handle);
        handle = nullptr;
        if (commandBuffer.handle != nullptr)
            m_procs->wgpuCommandBufferRelease(commandBuffer.handle);
        commandBuffer.handle = nullptr;
        if (resolveBuffer != nullptr)
            m_procs->wgpuBufferRelease(resolveBuffer);
        // A null buffer is enough to make resolveQuerySet create a new one, whatever size is still
        // noted.
        resolveBuffer = nullptr;
        for (WebGpuRenderBundleEncoder* encoder : bundleEncoders)
            DestroyBundleEncoder(m_allocator, encoder);
        bundleEncoders.Clear();
        renderPass.shadow.ReleaseAll();
        computePass.shadow.ReleaseAll();
    }

    // --- command pool ---

    ErrorCode WebGpuCommandPool::createCommandEncoder(CommandEncoder** out)
    {
        *out = nullptr;
        // The allocator appears twice: the first creates this object, the second is handed to the
        // constructor for the bundle encoders it will make.
        WebGpuCommandEncoder* encoder = NewObject<WebGpuCommandEncoder>(m_allocator, m_procs, m_device, m_allocator, m_blitter,
                                                                        statistics);
        if (encoder == nullptr)
            return ErrorCode::OutOfMemory;
        // The pool keeps its own pointer, so an encoder that is not destroyed by hand is freed in
        // Release.
        encoders.PushBack(encoder);
        *out = encoder;
        return ErrorCode::Ok;
    }

    // Frees one encoder early and sets the caller's pointer to null, so a second call with it does
    // nothing. The encoder must come from this pool, as it is deleted with the pool's allocator.
    void WebGpuCommandPool::destroyCommandEncoder(CommandEncoder** encoder)
    {
        if (*encoder == nullptr)
            return;
        WebGpuCommandEncoder* own = static_cast<WebGpuCommandEncoder*>(*encoder);
        for (usize i = 0; i < encoders.Size(); ++i)
            if (encoders[i] == own)
            {
                // Taking it off the list keeps Release from deleting it a second time. The last
                // entry moves into the gap, so the order of the list is not kept.
                encoders.RemoveAtSwap(i);
                break;
            }
        own->Release();
        DeleteObject(m_allocator, own);
        *encoder = nullptr;
    }

    // Bundle encoders made here are owned by the pool and live until its Release, independent of
    // any command encoder.
    RenderBundleEncoder* WebGpuCommandPool::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
    {
        WebGpuRenderBundleEncoder* encoder = CreateBundleEncoder(m_procs, m_device, m_allocator, desc);
        if (encoder != nullptr)
            bundleEncoders.PushBack(encoder);
        return encoder;
    }

    // Destroys what the pool still owns, so pointers to its encoders, passes, command buffers and
    // bundles are invalid afterwards. Both lists end up empty, and a repeated call finds nothing
    // to do.
    void WebGpuCommandPool::Release()
    {
        for (WebGpuCommandEncoder* encoder : encoders)
        {
            encoder->Release();
            DeleteObject(m_allocator, encoder);
        }
        encoders.Clear();
        for (WebGpuRenderBundleEncoder* encoder : bundleEncoders)
            DestroyBundleEncoder(m_allocator, encoder);
        bundleEncoders.Clear();
    }
} // namespace rhi::webgpu
