#pragma once
// Bind group layouts, bind groups, pipeline layouts with their push-constant arrangement, shader
// modules and pipelines.

#include "Core/Containers/Array.h"
#include "Rhi/Interfaces.h"
#include "WebGpuProcs.h"

namespace rhi::webgpu
{
    // The library binding number of an interface binding: uniform buffers keep their index, read-only
    // storage buffers and sampled textures add 100, writable storage and storage textures 200, samplers 300.
    u32 BindingSlot(u32 binding, BindingType type);
    // Binding indices of this size or more would collide with the next class's numbers.
    inline constexpr u32 kBindingClassSpan = 100;

    // Where push constants live in a pipeline: the group index (-1 when native or absent), the
    // uniform-buffer layout of that group and the size in bytes.
    struct PushConstantGroup
    {
        i32 groupIndex = -1;
        WGPUBindGroupLayout layout = nullptr;
        u32 size = 0;
    };

    class WebGpuBindGroupLayout final : public BindGroupLayout
    {
    public:
        ErrorCode Init(const WebGpuProcs* procs, WGPUDevice device, const BindGroupLayoutDesc& desc);
        Span<const BindGroupLayoutEntry> entries() override
        {
            return Span<const BindGroupLayoutEntry>(m_entries.Data(), m_entries.Size());
        }
        void Release();

        const WebGpuProcs* procs = nullptr;
        WGPUBindGroupLayout handle = nullptr;

    private:
        core::Array<BindGroupLayoutEntry> m_entries;
    };

    class WebGpuBindGroup final : public BindGroup
    {
    public:
        ErrorCode Init(const WebGpuProcs* procs, WGPUDevice device, const BindGroupDesc& desc);
        BindGroupLayout* layout() override { return m_layout; }
        // Binding arrays are refused at layout creation, so there is nothing to update.
        void updateBindless(Span<const BindlessWrite>) override {}
        void Release();

        const WebGpuProcs* procs = nullptr;
        WGPUBindGroup handle = nullptr;

    private:
        WebGpuBindGroupLayout* m_layout = nullptr;
    };

    class WebGpuPipelineLayout final : public PipelineLayout
    {
    public:
        // With `emulatePushConstants` the ranges become a uniform buffer in a group of their own.
        ErrorCode Init(const WebGpuProcs* procs, WGPUDevice device, const PipelineLayoutDesc& desc, bool emulatePushConstants);
        // Releases the library layout, the push-constant layout and every placeholder.
        void Release();

        const WebGpuProcs* procs = nullptr;
        WGPUPipelineLayout handle = nullptr;
        PushConstantGroup pushConstants;
        core::Array<WGPUBindGroupLayout> placeholders;
        // The push-constant size the library is told about (native immediates).
        u32 immediateSize = 0;
    };

    class WebGpuShaderModule final : public ShaderModule
    {
    public:
        // SPIR-V when the code starts with its magic word (refused without the instance's SPIR-V
        // feature), WGSL otherwise.
        ErrorCode Init(const WebGpuProcs* procs, WGPUDevice device, const ShaderModuleDesc& desc);
        void Release();

        const WebGpuProcs* procs = nullptr;
        WGPUShaderModule handle = nullptr;
    };

    class WebGpuRenderPipeline final : public RenderPipeline
    {
    public:
        ErrorCode Init(const WebGpuProcs* procs, WGPUDevice device, const RenderPipelineDesc& desc);
        void Release();

        const WebGpuProcs* procs = nullptr;
        WGPURenderPipeline handle = nullptr;
        PushConstantGroup pushConstants;
    };

    class WebGpuComputePipeline final : public ComputePipeline
    {
    public:
        ErrorCode Init(const WebGpuProcs* procs, WGPUDevice device, const ComputePipelineDesc& desc);
        void Release();

        const WebGpuProcs* procs = nullptr;
        WGPUComputePipeline handle = nullptr;
        PushConstantGroup pushConstants;
    };

    // Interface values to library values; unknown values take the documented fallback.
    WGPUVertexFormat ToWGPUVertexFormat(VertexFormat format);
    WGPUPrimitiveTopology ToWGPUTopology(PrimitiveTopology topology);
    WGPUCompareFunction ToWGPUCompare(CompareFunction compare);
    WGPUStencilOperation ToWGPUStencilOperation(StencilOperation operation);
    WGPUBlendFactor ToWGPUBlendFactor(BlendFactor factor);
    WGPUBlendOperation ToWGPUBlendOperation(BlendOperation operation);
    WGPUTextureViewDimension ToWGPUViewDimension(TextureViewDimension dimension);
} // namespace rhi::webgpu
