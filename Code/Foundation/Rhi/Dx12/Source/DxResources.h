#pragma once
// Buffers, textures, texture views, samplers, shader modules, fences and query sets. Each buffer
// and texture is its own committed resource; views and samplers keep their descriptors in the
// device's CPU-only pools.

#include "Core/Containers/Array.h"
#include "DxCom.h"
#include "DxDescriptorHeaps.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    // The heap of a memory kind: GpuOnly and unknown kinds DEFAULT, CpuToGpu UPLOAD, GpuToCpu READBACK.
    D3D12_HEAP_TYPE HeapTypeOf(MemoryUsage memory);
    // The state a buffer starts in on its heap.
    D3D12_RESOURCE_STATES InitialBufferState(D3D12_HEAP_TYPE heap);
    // The buffer resource description: width rounded up to 256 bytes, unordered access for storage use.
    D3D12_RESOURCE_DESC BufferResourceDesc(const BufferDesc& desc);
    // The format a texture is created in: depth formats typeless, sRGB pairs typeless with an alternate view format.
    DXGI_FORMAT TextureResourceFormat(const TextureDesc& desc);
    // The format shaders read a texture format through (depth formats as their readable colour twin).
    DXGI_FORMAT ShaderReadFormat(TextureFormat format);
    // The texture resource description.
    D3D12_RESOURCE_DESC TextureResourceDesc(const TextureDesc& desc);
    // The clear value and start state: depth usage first, then render targets; false when there is no clear value.
    bool TextureClearValue(const TextureDesc& desc, D3D12_CLEAR_VALUE* clear, D3D12_RESOURCE_STATES* state);
    // The sampler description of a SamplerDesc.
    D3D12_SAMPLER_DESC SamplerDescOf(const SamplerDesc& desc);
    // The query heap type and query type of a QueryType (unknown values as timestamps).
    D3D12_QUERY_HEAP_TYPE QueryHeapTypeOf(QueryType type);
    D3D12_QUERY_TYPE QueryTypeOf(QueryType type);

    class DxBuffer final : public Buffer
    {
    public:
        ErrorCode Init(ID3D12Device* device, const BufferDesc& bufferDesc);
        void* Map() override;
        void Unmap() override;
        void Release();
        ID3D12Resource* Resource() const { return m_resource.Get(); }
        u64 GpuAddress() const;
        void SetState(u32 value) { state = value; }

        u32 state = 0;
        u64 resourceBytes = 0;

    private:
        DxComPtr<ID3D12Resource> m_resource;
        void* m_mapped = nullptr;
    };

    class DxTexture final : public Texture
    {
    public:
        ErrorCode Init(ID3D12Device* device, const TextureDesc& textureDesc);
        // Adopts a swap-chain image: a reference of its own, not owned, state COMMON.
        void WrapImage(ID3D12Resource* image, const TextureDesc& textureDesc);
        void Release();
        ID3D12Resource* Resource() const { return m_resource.Get(); }

        // The layers that have subresources of their own: 1 for a 3D texture, else the array layers (at least 1).
        u32 LayerCount() const;
        u32 WholeState() const { return state; }
        bool IsStateUniform() const { return subresourceStates.IsEmpty(); }
        u32 StateOf(u32 mip, u32 layer) const;
        void SetWholeState(u32 value);
        // Counts of 0xFFFFFFFF run to the last mip or layer; per-subresource states collapse when they agree.
        void SetRangeState(u32 baseMip, u32 mipCount, u32 baseLayer, u32 layerCount, u32 value);

        u32 state = 0;
        core::Array<u32> subresourceStates;
        bool owned = false;

    private:
        DxComPtr<ID3D12Resource> m_resource;
    };

    // A view's descriptor descriptions, built from the texture and view descriptions.
    D3D12_SHADER_RESOURCE_VIEW_DESC SrvDescOf(const TextureDesc& texture, const TextureViewDesc& view);
    D3D12_UNORDERED_ACCESS_VIEW_DESC UavDescOf(const TextureDesc& texture, const TextureViewDesc& view);
    D3D12_RENDER_TARGET_VIEW_DESC RtvDescOf(const TextureDesc& texture, const TextureViewDesc& view);
    D3D12_DEPTH_STENCIL_VIEW_DESC DsvDescOf(const TextureDesc& texture, const TextureViewDesc& view);

    class DxTextureView final : public TextureView
    {
    public:
        void Init(ID3D12Device* device, DxTexture* source, const TextureViewDesc& viewDesc, DxCpuDescriptorPool* viewPool,
                  DxCpuDescriptorPool* rtvPool, DxCpuDescriptorPool* dsvPool);
        // Each descriptor is made on first request; the null handle (with a message) when its pool is full.
        D3D12_CPU_DESCRIPTOR_HANDLE Srv();
        D3D12_CPU_DESCRIPTOR_HANDLE Uav();
        D3D12_CPU_DESCRIPTOR_HANDLE Rtv();
        D3D12_CPU_DESCRIPTOR_HANDLE Dsv();
        void Release();
        TextureFormat Format() const;
        u32 Width() const;
        u32 Height() const;
        DxTexture* Texture() const { return m_texture; }

    private:
        enum Kind : u32 { KindSrv = 0, KindUav, KindRtv, KindDsv };
        D3D12_CPU_DESCRIPTOR_HANDLE Make(Kind kind);

        ID3D12Device* m_device = nullptr;
        DxTexture* m_texture = nullptr;
        DxCpuDescriptorPool* m_pools[4] = {};
        D3D12_CPU_DESCRIPTOR_HANDLE m_handles[4] = {};
        bool m_made[4] = {};
    };

    class DxSampler final : public Sampler
    {
    public:
        // Unknown when the sampler pool is full.
        ErrorCode Init(ID3D12Device* device, const SamplerDesc& samplerDesc, DxCpuDescriptorPool* pool);
        D3D12_CPU_DESCRIPTOR_HANDLE Descriptor() const { return m_descriptor; }
        void Release();

    private:
        D3D12_CPU_DESCRIPTOR_HANDLE m_descriptor{};
        DxCpuDescriptorPool* m_pool = nullptr;
    };

    class DxShaderModule final : public ShaderModule
    {
    public:
        void Init(const ShaderModuleDesc& desc);
        D3D12_SHADER_BYTECODE Bytecode() const { return {code.Data(), code.Size()}; }
        core::Array<u8> code;
    };

    class DxFence final : public Fence
    {
    public:
        ErrorCode Init(ID3D12Device* device, u64 initialValue);
        u64 completedValue() override;
        bool wait(u64 value, u64 timeoutNs) override;
        ID3D12Fence* NativeFence() const { return m_fence.Get(); }
        void Release();

    private:
        DxComPtr<ID3D12Fence> m_fence;
        HANDLE m_event = nullptr;
    };

    // An acceleration structure: a fixed 256 KiB UAV buffer on the default heap, kept in the
    // acceleration-structure state; owns its resource.
    class DxAccelStruct final : public AccelStruct
    {
    public:
        static constexpr u64 kBytes = 262144;
        // Unknown (no message) when the buffer cannot be made.
        ErrorCode Init(ID3D12Device* device, const AccelStructDesc& desc);
        void Release();
        ID3D12Resource* Resource() const { return m_resource.Get(); }
        AccelStructType type() override { return m_type; }
        u64 deviceAddress() override { return m_address; }

    private:
        AccelStructType m_type = AccelStructType::TopLevel;
        u64 m_address = 0;
        DxComPtr<ID3D12Resource> m_resource;
    };

    class DxQuerySet final : public QuerySet
    {
    public:
        ErrorCode Init(ID3D12Device* device, const QuerySetDesc& desc);
        ID3D12QueryHeap* Heap() const { return m_heap.Get(); }
        void Release() { m_heap.Reset(); }

    private:
        DxComPtr<ID3D12QueryHeap> m_heap;
    };
} // namespace rhi::dx12
