#pragma once
// Render and compute pipelines as Direct3D pipeline states, the pipeline cache, and the tables that
// turn the interface's pipeline values into Direct3D's.

#include "Core/Containers/Array.h"
#include "DxCom.h"
#include "DxDeclarations.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    class DxPipelineLayout;

    // The translation tables; values outside each table take its fallback.
    D3D12_PRIMITIVE_TOPOLOGY_TYPE TopologyTypeOf(PrimitiveTopology topology);
    D3D_PRIMITIVE_TOPOLOGY TopologyOf(PrimitiveTopology topology);
    D3D12_CULL_MODE CullModeOf(CullMode mode);
    D3D12_BLEND BlendOf(BlendFactor factor);
    D3D12_BLEND_OP BlendOpOf(BlendOperation operation);
    D3D12_COMPARISON_FUNC CompareOf(CompareFunction function);
    D3D12_STENCIL_OP StencilOpOf(StencilOperation operation);
    DXGI_FORMAT VertexFormatOf(VertexFormat format);

    // A graphics pipeline state description with the storage it points into (input elements).
    struct DxGraphicsPipelineDesc
    {
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
        core::Array<D3D12_INPUT_ELEMENT_DESC> elements;
        D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
        u32 vertexStrides[8] = {};
        u32 vertexBufferCount = 0;
    };

    // Fills `out` from a render pipeline description over `rootSignature`; the shader bytecode comes
    // from the description's modules (DxShaderModule), which must outlive the use of `out`.
    void BuildGraphicsPipelineDesc(const RenderPipelineDesc& desc, ID3D12RootSignature* rootSignature,
                                   DxGraphicsPipelineDesc& out);

    class DxRenderPipeline final : public RenderPipeline
    {
    public:
        // Unknown without a layout or vertex module (no message) or when Direct3D refuses (reported).
        ErrorCode Init(ID3D12Device* device, const RenderPipelineDesc& desc);
        void Release() { m_state.Reset(); }

        ID3D12PipelineState* PipelineState() const { return m_state.Get(); }
        DxPipelineLayout* Layout() const { return m_layout; }
        D3D_PRIMITIVE_TOPOLOGY Topology() const { return m_topology; }
        // The stride of a vertex buffer slot; 0 past the pipeline's layouts.
        u32 VertexStride(u32 slot) const { return slot < m_vertexBufferCount ? m_vertexStrides[slot] : 0; }

    private:
        DxComPtr<ID3D12PipelineState> m_state;
        DxPipelineLayout* m_layout = nullptr;
        D3D_PRIMITIVE_TOPOLOGY m_topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
        u32 m_vertexStrides[8] = {};
        u32 m_vertexBufferCount = 0;
    };

    class DxComputePipeline final : public ComputePipeline
    {
    public:
        // Unknown without a layout or compute module (no message) or when Direct3D refuses (reported).
        ErrorCode Init(ID3D12Device* device, const ComputePipelineDesc& desc);
        void Release() { m_state.Reset(); }

        ID3D12PipelineState* PipelineState() const { return m_state.Get(); }
        DxPipelineLayout* Layout() const { return m_layout; }
        // Test seam: a pipeline over a given state and layout, as Init would leave it.
        void Adopt(DxComPtr<ID3D12PipelineState> state, DxPipelineLayout* layout)
        {
            m_state = static_cast<DxComPtr<ID3D12PipelineState>&&>(state);
            m_layout = layout;
        }

    private:
        DxComPtr<ID3D12PipelineState> m_state;
        DxPipelineLayout* m_layout = nullptr;
    };

    // A pipeline library over ID3D12Device1; without that interface (vkd3d) it cannot be made.
    class DxPipelineCache final : public PipelineCache
    {
    public:
        ErrorCode Init(ID3D12Device* device, const PipelineCacheDesc& desc);
        void Release() { m_library.Reset(); }

        u32 dataSize() override;
        ErrorCode getData(Span<u8> out) override;
        DxPipelineLibrary* Library() const { return m_library.Get(); }

    private:
        // Null when the device has no ID3D12Device1 (vkd3d).
        DxComPtr<DxPipelineLibrary> m_library;
    };
} // namespace rhi::dx12

namespace rhi::dx12
{
    // A mesh pipeline's pipeline-state stream: each subobject's 32-bit type at an 8-byte boundary, its
    // payload at the payload's own alignment; `types` and `payloads` list them in order.
    struct DxPipelineStream
    {
        alignas(8) u8 bytes[2048] = {};
        usize size = 0;
        core::Array<u32> types;
        core::Array<usize> payloads;
    };
    void BuildMeshPipelineStream(const MeshPipelineDesc& desc, ID3D12RootSignature* rootSignature, DxPipelineStream& out);
} // namespace rhi::dx12

namespace rhi::dx12
{
    // A ray-tracing state object description with the storage it points into: one DXIL library per
    // stage with a module, a "HitGroup<g>" per hit group, the shader and pipeline configs and the
    // global root signature; `groupNames` is each group's export name, in group order.
    struct DxRayTracingStateDesc
    {
        core::Array<core::Array<WCHAR>> names;       // stage export names, null-terminated
        core::Array<core::Array<WCHAR>> groupNames;  // per group, null-terminated (empty name: just the terminator)
        core::Array<D3D12_EXPORT_DESC> exports;
        core::Array<D3D12_DXIL_LIBRARY_DESC> libraries;
        core::Array<D3D12_HIT_GROUP_DESC> hitGroups;
        D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{};
        D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{};
        D3D12_GLOBAL_ROOT_SIGNATURE rootSignature{};
        core::Array<D3D12_STATE_SUBOBJECT> subobjects;
        D3D12_STATE_OBJECT_DESC desc{};
    };
    void BuildRayTracingStateDesc(const RayTracingPipelineDesc& desc, ID3D12RootSignature* rootSignature,
                                  DxRayTracingStateDesc& out);
} // namespace rhi::dx12

namespace rhi::dx12
{
    // A mesh-shader pipeline made through ID3D12Device2's pipeline-state stream.
    class DxMeshPipeline final : public MeshPipeline
    {
    public:
        // Unknown with a message: no layout, no ID3D12Device2, no mesh module, or Direct3D refuses.
        ErrorCode Init(ID3D12Device* device, const MeshPipelineDesc& desc);
        void Release() { m_state.Reset(); }
        ID3D12PipelineState* PipelineState() const { return m_state.Get(); }
        DxPipelineLayout* Layout() const { return m_layout; }
        // Test seam: a pipeline over a given state and layout, as Init would leave it.
        void Adopt(DxComPtr<ID3D12PipelineState> state, DxPipelineLayout* layout)
        {
            m_state = static_cast<DxComPtr<ID3D12PipelineState>&&>(state);
            m_layout = layout;
        }

    private:
        DxComPtr<ID3D12PipelineState> m_state;
        DxPipelineLayout* m_layout = nullptr;
    };

    // A ray-tracing pipeline made through ID3D12Device5's state objects; keeps each group's export name.
    class DxRayTracingPipeline final : public RayTracingPipeline
    {
    public:
        // Unknown with a message: no layout, no ID3D12Device5, or Direct3D refuses.
        ErrorCode Init(ID3D12Device* device, const RayTracingPipelineDesc& desc);
        void Release();
        DxPipelineLayout* Layout() const { return m_layout; }
        usize GroupCount() const { return m_groupNames.Size(); }
        // The ID3D12StateObject, and its ID3D12StateObjectProperties (null when the query failed).
        IUnknown* StateObject() const { return m_stateObject.Get(); }
        IUnknown* Properties() const { return m_properties.Get(); }
        // Group `index`'s 32-byte shader identifier; null without properties or when they know no such name.
        const void* GroupIdentifier(usize index) const;
        // Test seam: a pipeline over given objects and group names, as Init would leave it.
        void Adopt(DxComPtr<IUnknown> stateObject, DxComPtr<IUnknown> properties, DxPipelineLayout* layout,
                   core::Array<core::Array<WCHAR>> groupNames);

    private:
        DxComPtr<IUnknown> m_stateObject;
        DxComPtr<IUnknown> m_properties;
        DxPipelineLayout* m_layout = nullptr;
        core::Array<core::Array<WCHAR>> m_groupNames;
    };
} // namespace rhi::dx12
