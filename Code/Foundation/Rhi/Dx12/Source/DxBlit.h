#pragma once
// The device's built-in blit: one triangle covering a destination mip whose pixel shader samples a
// source mip with linear filtering. Its shaders come from the platform's compiler; without one the
// blit is unavailable and records nothing.

#include "Core/Containers/Array.h"
#include "Core/Threading/Thread.h"
#include "DxCom.h"

namespace rhi::dx12
{
    class DxDevice;
    class DxTexture;
    class DxDescriptorStaging;

    struct DxBlitState
    {
        DxComPtr<ID3D12RootSignature> rootSignature;
        DxComPtr<ID3DBlob> vertexBlob;
        DxComPtr<ID3DBlob> pixelBlob;
        struct Cached
        {
            DXGI_FORMAT format;
            DxComPtr<ID3D12PipelineState> state;
        };
        core::Array<Cached> pipelines;
        core::Mutex lock;

        void Release();
    };

    // Compiles the two shaders and makes the root signature; failures (reported when the compiler or
    // serialiser gives a text) leave the blit unavailable.
    void CompileBlitShaders(DxDevice& device);
    // The cached or new pipeline state for a render-target format; null when the blit is unavailable.
    ID3D12PipelineState* BlitPipelineFor(DxDevice& device, DXGI_FORMAT format);
    // Records the blit of `sourceMip` into `destinationMip` (width x height): the target is written in
    // `format` and the source read in its own format, so a blit converts between formats. The caller
    // has bound the shader-visible heaps and put the textures into shader-read and render-target states.
    void DxBlit(DxDevice& device, ID3D12GraphicsCommandList* list, DxDescriptorStaging* staging, DxTexture* source,
                u32 sourceMip, DxTexture* destination, u32 destinationMip, u32 width, u32 height, DXGI_FORMAT format);
} // namespace rhi::dx12
