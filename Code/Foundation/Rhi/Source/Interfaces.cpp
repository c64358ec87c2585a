/*
 * Gives the interface classes the answers they have for optional features and a few thin
 * convenience calls. Creating a mesh pipeline, acceleration structure or ray tracing pipeline
 * reports NotSupported, and the related queries answer null, zero or the single-sample case. The
 * one-resource barriers wrap their arguments in a description and go through the general barrier()
 * call.
 */
#include "Rhi/Interfaces.h"

#include <atomic>

namespace rhi
{
    AdapterInfo Adapter::info()
    {
        AdapterInfo result;
        getInfo(result);
        return result;
    }

    u32 Device::MaxSampleCount() { return 1; }
    // Agrees with MaxSampleCount(): counts 0 and 1 pass, 2 and above do not.
    bool Device::SupportsSampleCount(u32 count) { return count < 2; }

    ErrorCode Device::CreateMeshPipeline(const MeshPipelineDesc&, MeshPipeline** out)
    {
        // Clearing the handle leaves a caller with null instead of a stale pointer. A null `out`
        // is accepted.
        if (out != nullptr)
            *out = nullptr;
        return ErrorCode::NotSupported;
    }
    void Device::DestroyMeshPipeline(MeshPipeline**) {}

    ErrorCode Device::CreateAccelStruct(const AccelStructDesc&, AccelStruct** out)
    {
        if (out != nullptr)
            *out = nullptr;
        return ErrorCode::NotSupported;
    }
    void Device::DestroyAccelStruct(AccelStruct**) {}

    ErrorCode Device::CreateRayTracingPipeline(const RayTracingPipelineDesc&, RayTracingPipeline** out)
    {
        if (out != nullptr)
            *out = nullptr;
        return ErrorCode::NotSupported;
    }
    void Device::DestroyRayTracingPipeline(RayTracingPipeline**) {}

    ErrorCode Device::GetShaderGroupHandles(RayTracingPipeline*, u32, u32, Span<u8>) { return ErrorCode::NotSupported; }

    void Device::SetDeferredPipelines(bool) {}
    u32 Device::PendingPipelines() { return 0; }

    RayTracingCommands* CommandEncoder::rayTracing() { return nullptr; }
    u64 CommandEncoder::leftOutDraws() { return 0; }

    void CommandEncoder::bufferBarrier(Buffer* buffer, u32 before, u32 after)
    {
        BufferBarrier one;
        one.buffer = buffer;
        one.before = before;
        one.after = after;
        BarrierDesc desc;
        // The span points at the local `one`, so the description is valid only while barrier()
        // runs.
        desc.buffers = Span<const BufferBarrier>(&one, 1);
        barrier(desc);
    }

    void CommandEncoder::textureBarrier(Texture* texture, u32 before, u32 after)
    {
        TextureBarrier one;
        one.texture = texture;
        one.before = before;
        one.after = after;
        BarrierDesc desc;
        desc.textures = Span<const TextureBarrier>(&one, 1);
        barrier(desc);
    }

    MeshCommands* RenderPassEncoder::meshCommands() { return nullptr; }

    void Buffer::FlushRange(u64, u64) {}

    u64 TextureView::NextId()
    {
        static std::atomic<u64> s_counter{0};
        // fetch_add returns the old value, so the first id is 1. Relaxed order is enough because
        // only uniqueness matters and no other data is published through the counter.
        return s_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
} // namespace rhi
