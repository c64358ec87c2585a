#pragma once
// ReflectionProbes: the reflection probes of the rendered scenes. Sixteen slots map probes (by
// their stable id) to cubes of two cube arrays: "probes.captured" (the six faces the composer
// renders from a probe's centre) and "probes.prefilter" (mip 0 a copy of the capture, mips 1 to 4
// filtered for growing roughness), which the forward program samples through the 64-byte records
// of "probes.meta". A probe asks for a capture when it takes a slot, moves or resizes, when its
// capture counter changes, when the arrays are remade, when a frame did not record its whole
// capture, and every frame when it is Realtime; the composer captures one request a frame. "probes.meta" holds one region per frame in flight and a
// frame writes only its own, so the GPU may still read the previous one. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Render/Compose/PassInterfaces.h"

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class Device;
    class PipelineLayout;
    class RenderPipeline;
    class Sampler;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;
    struct ProbeRecord;

    // The GPU record of a probe in "probes.meta" (64 bytes, all 32-bit floats).
    struct ProbeGpuRecord
    {
        f32 position[3] = {};
        f32 intensity = 1.0f;
        f32 boxMin[3] = {};
        f32 blendDistance = 1.0f;
        f32 boxMax[3] = {};
        // The probe's cube in both arrays: layers slot x 6 to slot x 6 + 5.
        f32 slot = 0.0f;
        f32 mipCount = 5.0f;
        // The priority's 32 bits read as an unsigned value.
        f32 priority = 0.0f;
        f32 parallax = 0.0f;
        // 1 once the slot's cube holds a capture; the forward program skips the others.
        f32 captured = 0.0f;
    };
    static_assert(sizeof(ProbeGpuRecord) == 64);

    // The push constants of "probe_prefilter_ps" (16 bytes).
    struct ProbePrefilterConstants
    {
        u32 face = 0;
        f32 roughness = 0.0f;
        u32 zero[2] = {};
    };
    static_assert(sizeof(ProbePrefilterConstants) == 16);

    class ReflectionProbes final : public ReflectionProbePass
    {
    public:
        static constexpr u32 kSlots = 16;
        static constexpr u32 kFaces = 6;
        static constexpr u32 kLayers = kSlots * kFaces;
        static constexpr u32 kMips = 5;
        static constexpr u32 kMinSize = 32;
        static constexpr u32 kMaxSize = 512;
        static constexpr u32 kMaxFramesInFlight = 4;
        static constexpr u64 kRegionBytes = kSlots * sizeof(ProbeGpuRecord);

        explicit ReflectionProbes(const RenderObjectArgs& args);
        ReflectionProbes(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        ~ReflectionProbes() override;
        ReflectionProbes(const ReflectionProbes&) = delete;
        ReflectionProbes& operator=(const ReflectionProbes&) = delete;

        // The arrays, the record buffer, the sampler and both pipelines.
        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        void SetSizes(u32 first, u32 second) override;
        void SetResolution(u32 size);

        void BeginFrame() override;
        void AddProbes(const ExtractFrame& frame, core::Span<const ProbeRecord> probes) override;
        u32 ProbeCount() const override { return m_recordCount; }
        void RefreshGpuData() override;
        rhi::Buffer* ProbeBuffer() const override { return m_meta; }
        const void* ProbeData() const override { return m_records; }
        rhi::TextureView* PrefilteredView() const override { return m_prefilteredView; }
        u64 ProbeBufferOffset() const override { return m_regionOffset; }
        void Prepare(rhi::CommandEncoder* encoder) override;
        RenderGraphResource ImportCaptured(RenderGraph& graph) override;
        RenderGraphResource ImportPrefiltered(RenderGraph& graph) override;
        core::Span<const ProbeUpdate> UpdateList() const override { return m_requests.AsSpan(); }
        u32 Resolution() const override { return m_arraySize != 0 ? m_arraySize : m_requestedSize; }
        void ProbeRange(const ExtractFrame* frame, u32& first, u32& count) const override;
        void DeclareBlit(RenderGraph& graph, u32 slot, RenderGraphResource captured, RenderGraphResource prefiltered) override;
        bool PrefilterReady() const override { return m_prefilterPipeline != nullptr; }
        void DeclarePrefilter(RenderGraph& graph, u32 slot, RenderGraphResource prefiltered) override;
        void MarkCaptured(u32 slot, RenderGraph& graph, u32 firstPass) override;

        // Inspection.
        u32 RequestedSize() const { return m_requestedSize; }
        u32 ArraySize() const { return m_arraySize; }
        const ProbeGpuRecord& Record(u32 index) const { return m_records[index]; }
        bool IsDirty(u32 slot) const { return slot < kSlots && m_slots[slot].dirty; }
        bool IsCaptured(u32 slot) const { return slot < kSlots && m_slots[slot].captured; }
        // The slot of a probe id, -1 when it has none.
        i32 SlotOf(u64 id) const;
        static u64 BoxHash(const ProbeRecord& probe);
        static ProbeGpuRecord MakeRecord(const ProbeRecord& probe, u32 slot);
        void ReleaseAll();

    private:
        struct Slot
        {
            u64 key = 0;
            u64 hash = 0;
            // The slot holds a whole capture: the last try was recorded (or is this frame's).
            bool captured = false;
            bool dirty = false;
            OnceWork capture;
            u32 captureCount = 0;
            u64 lastUsed = 0;
        };
        struct FrameRange
        {
            const ExtractFrame* frame = nullptr;
            u32 first = 0;
            u32 count = 0;
        };

        bool CreateArrays();
        void ReleaseArrays();
        bool BuildPipeline(bool prefilter);
        rhi::BindGroup* BlitBindGroup(u32 slot, u32 face);
        rhi::BindGroup* PrefilterBindGroup(u32 slot);
        i32 AcquireSlot(u64 key);
        u64 RevisionSum() const;
        template <class T>
        void Retire(T*& object);

        DeferredDestroyQueue* m_destroyQueue = nullptr;
        u32 m_requestedSize = 128;
        u32 m_arraySize = 0;
        rhi::Device* m_device = nullptr;
        shaders::ShaderSystem* m_shaders = nullptr;
        u32 m_framesInFlight = 1;
        rhi::BindGroupLayout* m_blitLayout = nullptr;
        rhi::PipelineLayout* m_blitPipelineLayout = nullptr;
        rhi::RenderPipeline* m_blitPipeline = nullptr;
        rhi::TextureView* m_layerViews[kLayers] = {};
        rhi::BindGroup* m_layerGroups[kLayers] = {};
        rhi::BindGroupLayout* m_prefilterLayout = nullptr;
        rhi::PipelineLayout* m_prefilterPipelineLayout = nullptr;
        u64 m_shaderRevision = 0;
        rhi::RenderPipeline* m_prefilterPipeline = nullptr;
        rhi::TextureView* m_probeViews[kSlots] = {};
        rhi::BindGroup* m_probeGroups[kSlots] = {};
        rhi::Texture* m_captured = nullptr;
        rhi::TextureView* m_capturedView = nullptr;
        u32 m_capturedState = 0;
        // This frame's records went up already: a capture marked later writes them again.
        bool m_uploaded = false;
        bool m_transitioned = false;
        rhi::Texture* m_prefiltered = nullptr;
        rhi::TextureView* m_prefilteredView = nullptr;
        u32 m_prefilteredState = 0;
        rhi::Buffer* m_meta = nullptr;
        rhi::Sampler* m_sampler = nullptr;
        core::Array<ProbeUpdate> m_requests;
        core::Array<FrameRange> m_frames;
        core::HashMap<u64, u32> m_slotMap;
        u32 m_slotsAssigned = 0;
        u64 m_frameNumber = 0;
        u64 m_regionOffset = 0;
        Slot m_slots[kSlots];
        ProbeGpuRecord m_records[kSlots];
        u32 m_recordCount = 0;
    };

    // The reflection probe pass's creator.
    core::UniquePtr<RenderPassObject> CreateReflectionProbes(core::Allocator* allocator, const RenderObjectArgs& args);
} // namespace render
