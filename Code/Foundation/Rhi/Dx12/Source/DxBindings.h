#pragma once
// Bind group layouts, bind groups and the root signatures of pipeline layouts. A group is up to
// two descriptor tables (views in the CPU view heap; samplers in the CPU and the shader-visible
// sampler heaps) plus one root descriptor per dynamic-offset buffer. A binding's register is its
// binding number and its space its group's index; push constants live in the space after the last group.

#include "Core/Containers/Array.h"
#include "DxCom.h"
#include "DxDescriptorHeaps.h"
#include "DxStaging.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    // Descriptors an unbounded array reserves.
    inline constexpr u32 kUnboundedDescriptors = 16384;

    // Where one layout entry lives.
    struct DxBindingSlot
    {
        u32 binding = 0;
        BindingType type = BindingType::UniformBuffer;
        u32 count = 1;
        u32 offset = 0;
        bool isSampler = false;
        bool isRootDescriptor = false;
        u32 structureStride = 0;
    };

    // The part of a buffer a view covers: size 0 runs to the buffer's end, and no view reaches past it.
    // False when the offset is at or past the end (nothing is written then).
    bool BufferViewRange(u64 bufferSize, u64 offset, u64 size, u64* viewSize);
    // Buffer descriptors of a binding over [offset, offset + size) of a buffer (size already bounded).
    D3D12_CONSTANT_BUFFER_VIEW_DESC BufferCbvDesc(u64 gpuAddress, u64 offset, u64 size);
    D3D12_SHADER_RESOURCE_VIEW_DESC BufferSrvDesc(u64 offset, u64 size, u32 structureStride);
    D3D12_UNORDERED_ACCESS_VIEW_DESC BufferUavDesc(u64 offset, u64 size, u32 structureStride);

    class DxBindGroupLayout final : public BindGroupLayout
    {
    public:
        void Init(const BindGroupLayoutDesc& desc);
        Span<const BindGroupLayoutEntry> entries() override { return {m_entries.Data(), m_entries.Size()}; }

        Span<const DxBindingSlot> Slots() const { return {m_slots.Data(), m_slots.Size()}; }
        u32 ViewDescriptorCount() const { return m_viewCount; }
        u32 SamplerDescriptorCount() const { return m_samplerCount; }
        u32 RootDescriptorCount() const { return m_rootCount; }
        bool HasUnbounded() const { return m_hasUnbounded; }

    private:
        core::Array<BindGroupLayoutEntry> m_entries;
        core::Array<DxBindingSlot> m_slots;
        u32 m_viewCount = 0;
        u32 m_samplerCount = 0;
        u32 m_rootCount = 0;
        bool m_hasUnbounded = false;
    };

    class DxBindGroup final : public BindGroup
    {
    public:
        // Takes the group's ranges and writes its entries; Unknown (ranges returned) when a heap is full.
        ErrorCode Init(ID3D12Device* device, const BindGroupDesc& desc, DxDescriptorRangeAllocator* viewHeap,
                       DxDescriptorRangeAllocator* samplerHeap, DxDescriptorRangeAllocator* shaderSamplerHeap);
        BindGroupLayout* layout() override { return m_layout; }
        // Rewrites single table descriptors; writes past a binding's count or the slot list are ignored.
        void updateBindless(Span<const BindlessWrite> writes) override;
        void Release();
        // Where view updates and the release of the view range are recorded for the pools' stagings.
        void SetChangeLog(DxRangeChangeLog* changes) { m_changes = changes; }

        i32 ViewRangeStart() const { return m_viewStart; }
        i32 SamplerRangeStart() const { return m_shaderSamplerStart; }
        i32 CpuSamplerRangeStart() const { return m_samplerStart; }
        Span<const u64> RootDescriptorAddresses() const { return {m_rootAddresses.Data(), m_rootAddresses.Size()}; }

    private:
        void WriteView(const DxBindingSlot& slot, const BindGroupEntry& entry, u32 element);
        void WriteSampler(const DxBindingSlot& slot, const BindGroupEntry& entry, u32 element);

        ID3D12Device* m_device = nullptr;
        DxBindGroupLayout* m_layout = nullptr;
        DxDescriptorRangeAllocator* m_viewHeap = nullptr;
        DxDescriptorRangeAllocator* m_samplerHeap = nullptr;
        DxDescriptorRangeAllocator* m_shaderSamplerHeap = nullptr;
        u32 m_viewCount = 0;
        u32 m_samplerCount = 0;
        i32 m_viewStart = -1;
        i32 m_samplerStart = -1;
        i32 m_shaderSamplerStart = -1;
        core::Array<u64> m_rootAddresses;
        DxRangeChangeLog* m_changes = nullptr;
    };

    // One root descriptor of a pipeline layout.
    struct DxRootDescriptorBinding
    {
        u32 group = 0;
        u32 index = 0;
        u32 rootIndex = 0;
        D3D12_ROOT_PARAMETER_TYPE parameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
    };

    // The root parameters of a layout, with the ranges their tables point into.
    struct DxRootParameters
    {
        core::Array<D3D12_ROOT_PARAMETER> parameters;
        // One block per table; the parameters point into these.
        core::Array<core::Array<D3D12_DESCRIPTOR_RANGE>> tables;
        core::Array<i32> groupTableRoots;
        core::Array<DxRootDescriptorBinding> rootDescriptors;
        i32 pushConstantRootIndex = -1;
        u32 groupCount = 0;
    };

    // Per group its root descriptors, view table and sampler table, then the push constants; Unknown for a null group.
    ErrorCode BuildRootParameters(const PipelineLayoutDesc& desc, DxRootParameters& out);

    class DxPipelineLayout final : public PipelineLayout
    {
    public:
        // Serialises and creates the root signature; "DxPipelineLayout: <serialiser text>" when it is refused.
        ErrorCode Init(ID3D12Device* device, const PipelineLayoutDesc& desc);
        void Release() { m_rootSignature.Reset(); }

        ID3D12RootSignature* RootSignature() const { return m_rootSignature.Get(); }
        i32 ViewTableRootIndex(u32 group) const;
        i32 SamplerTableRootIndex(u32 group) const;
        Span<const DxRootDescriptorBinding> RootDescriptors() const
        {
            return {m_rootDescriptors.Data(), m_rootDescriptors.Size()};
        }
        i32 PushConstantRootIndex() const { return m_pushConstantRootIndex; }
        u32 GroupCount() const { return m_groupCount; }

    private:
        DxComPtr<ID3D12RootSignature> m_rootSignature;
        core::Array<i32> m_groupTableRoots;
        core::Array<DxRootDescriptorBinding> m_rootDescriptors;
        i32 m_pushConstantRootIndex = -1;
        u32 m_groupCount = 0;
    };
} // namespace rhi::dx12
