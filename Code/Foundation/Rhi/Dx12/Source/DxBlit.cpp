/*
 * Scales one mip of a texture into a mip of another by drawing a single oversized triangle that
 * samples the source. CompileBlitShaders has to run first: it fills the device's shared blit state
 * with two shader blobs and then the root signature, whose absence makes DxBlit return without
 * recording anything. DxBlit asks BlitPipelineFor for a pipeline matching the target format, which
 * is built on first use and cached under the state's lock. It then makes short-lived descriptors
 * and records the draw.
 */
#include "DxBlit.h"

#include "DxDevice.h"
#include "DxFormat.h"
#include "DxPlatform.h"
#include "DxResources.h"
#include "DxStaging.h"
#include "Rhi/Messages.h"

#include <cfloat>
#include <cstring>

namespace rhi::dx12
{
    namespace
    {
        // The triangle comes from the vertex index alone. Indices 0, 1 and 2 give UV (0,0), (2,0)
        // and (0,2), hence positions (-1,1), (3,1) and (-1,-3). The part inside the viewport has
        // UV running from 0 to 1, top left to bottom right, with no diagonal seam as two triangles
        // would have.
        const char kBlitVertexSource[] = "struct VSOutput { float4 Position : SV_Position; float2 UV : TEXCOORD0; };\n"
                                         "VSOutput main(uint v : SV_VertexID)\n"
                                         "{\n"
                                         "    VSOutput o;\n"
                                         "    o.UV = float2((v << 1) & 2, v & 2);\n"
                                         "    o.Position = float4(o.UV.x * 2 - 1, o.UV.y * -2 + 1, 0, 1);\n"
                                         "    return o;\n"
                                         "}\n";
        const char kBlitPixelSource[] = "Texture2D srcTexture : register(t0);\n"
                                        "SamplerState srcSampler : register(s0);\n"
                                        "float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target\n"
                                        "{\n"
                                        "    return srcTexture.Sample(srcSampler, uv);\n"
                                        "}\n";

        std::string BlobText(ID3DBlob* blob)
        {
            return blob != nullptr ? std::string(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize())
                                   : std::string();
        }
    } // namespace

    // Command lists hold no references to pipelines or root signatures, so the GPU must have
    // finished with recorded blits before this runs. Pointers handed out by BlitPipelineFor end
    // here too.
    void DxBlitState::Release()
    {
        lock.Lock();
        pipelines.Clear();
        lock.Unlock();
        vertexBlob.Reset();
        pixelBlob.Reset();
        rootSignature.Reset();
    }

    // Each failure returns before the root signature is created, so its presence means both
    // shaders compiled.
    void CompileBlitShaders(DxDevice& device)
    {
        DxBlitState& blit = device.blit;
        const DxPlatform& platform = GetDxPlatform();
        if (platform.compileShader == nullptr)
            return;
        DxComPtr<ID3DBlob> errors;
        // The length leaves out the literal's terminating zero. A success code without a blob
        // counts as a failure too.
        if (FAILED(platform.compileShader(kBlitVertexSource, sizeof(kBlitVertexSource) - 1, "main", "vs_5_0",
                                          blit.vertexBlob.Put(), errors.Put())) ||
            !blit.vertexBlob)
        {
            blit.vertexBlob.Reset();
            if (errors)
                RhiLogError("DxDevice: blit VS compile error: %s", BlobText(errors.Get()).c_str());
            return;
        }
        if (FAILED(platform.compileShader(kBlitPixelSource, sizeof(kBlitPixelSource) - 1, "main", "ps_5_0",
                                          blit.pixelBlob.Put(), errors.Put())) ||
            !blit.pixelBlob)
        {
            blit.pixelBlob.Reset();
            if (errors)
                RhiLogError("DxDevice: blit PS compile error: %s", BlobText(errors.Get()).c_str());
            return;
        }
        // Register, space and table offset stay zero, which matches t0 in the pixel shader.
        D3D12_DESCRIPTOR_RANGE range{};
        range.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
        range.NumDescriptors = 1;
        D3D12_ROOT_PARAMETER parameter{};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
        parameter.DescriptorTable.NumDescriptorRanges = 1;
        parameter.DescriptorTable.pDescriptorRanges = &range;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
        // A static sampler at s0 spares the blit a sampler heap. Clamping keeps linear filtering
        // at the borders from blending in texels of the opposite edge.
        D3D12_STATIC_SAMPLER_DESC sampler{};
        sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
        sampler.AddressU = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
        sampler.AddressV = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
        sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
        sampler.MaxAnisotropy = 1;
        sampler.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
        sampler.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
        sampler.MaxLOD = FLT_MAX;
        sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
        D3D12_ROOT_SIGNATURE_DESC desc{};
        desc.NumParameters = 1;
        desc.pParameters = &parameter;
        desc.NumStaticSamplers = 1;
        desc.pStaticSamplers = &sampler;
        DxComPtr<ID3DBlob> serialized;
        if (FAILED(platform.serializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, serialized.Put(), errors.Put())) ||
            !serialized)
        {
            if (errors)
                RhiLogError("DxDevice: blit root sig serialize error: %s", BlobText(errors.Get()).c_str());
            return;
        }
        device.device->CreateRootSignature(0, serialized->GetBufferPointer(), serialized->GetBufferSize(),
                                           IID_ID3D12RootSignature, blit.rootSignature.PutVoid());
    }

    // The returned pointer is borrowed: the cache keeps the reference. Null means the shared state
    // is incomplete or creation failed; a failure is not cached, so the next call tries again.
    ID3D12PipelineState* BlitPipelineFor(DxDevice& device, DXGI_FORMAT format)
    {
        DxBlitState& blit = device.blit;
        if (!blit.rootSignature || !blit.vertexBlob || !blit.pixelBlob)
            return nullptr;
        // Held through creation as well, so two threads asking for the same new format build one
        // pipeline, not two.
        blit.lock.Lock();
        for (const DxBlitState::Cached& cached : blit.pipelines)
            if (cached.format == format)
            {
                ID3D12PipelineState* state = cached.state.Get();
                blit.lock.Unlock();
                return state;
            }
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
        desc.pRootSignature = blit.rootSignature.Get();
        desc.VS = {blit.vertexBlob->GetBufferPointer(), blit.vertexBlob->GetBufferSize()};
        desc.PS = {blit.pixelBlob->GetBufferPointer(), blit.pixelBlob->GetBufferSize()};
        // The zeroed description would mask out all colour writes, and a zero sample mask below
        // would drop every sample.
        desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
        desc.SampleMask = 0xFFFFFFFFu;
        desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
        desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
        desc.RasterizerState.DepthClipEnable = FALSE;
        desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        desc.NumRenderTargets = 1;
        // The target format is baked into the pipeline, which is why the cache is keyed by it.
        desc.RTVFormats[0] = format;
        desc.DSVFormat = DXGI_FORMAT_UNKNOWN;
        desc.SampleDesc.Count = 1;
        DxComPtr<ID3D12PipelineState> state;
        ID3D12PipelineState* answer = nullptr;
        if (SUCCEEDED(device.device->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState, state.PutVoid())) && state)
        {
            answer = state.Get();
            blit.pipelines.PushBack(DxBlitState::Cached{format, state});
        }
        blit.lock.Unlock();
        return answer;
    }

    // Records no barriers: the source must already be readable by pixel shaders and the
    // destination be a render target. The shader-visible view heap must be bound on the list. Root
    // signature, pipeline, targets, viewport, scissor and topology are overwritten, so callers
    // must set their own again afterwards. Width and height are the area drawn in the destination
    // mip, in pixels.
    void DxBlit(DxDevice& device, ID3D12GraphicsCommandList* list, DxDescriptorStaging* staging, DxTexture* source,
                u32 sourceMip, DxTexture* destination, u32 destinationMip, u32 width, u32 height, DXGI_FORMAT format)
    {
        if (!device.blit.rootSignature)
            return;
        ID3D12PipelineState* state = BlitPipelineFor(device, format);
        if (state == nullptr)
            return;
        const D3D12_CPU_DESCRIPTOR_HANDLE rtv = device.rtvPool.Allocate();
        if (rtv.ptr == 0)
            return;
        D3D12_RENDER_TARGET_VIEW_DESC rtvDesc{};
        rtvDesc.Format = format;
        rtvDesc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
        rtvDesc.Texture2D.MipSlice = destinationMip;
        device.device->CreateRenderTargetView(destination->Resource(), &rtvDesc, rtv);
        const u32 cpu = device.cpuViewHeap.AllocateRange(1);
        if (cpu != kNoDescriptor)
        {
            // The source is read in its own format: a view in the target's format would reinterpret
            // its texels (RGBA read as BGRA) and is not a valid view of a typed resource.
            D3D12_SHADER_RESOURCE_VIEW_DESC srvDesc{};
            srvDesc.Format = ToDxgiFormat(source->desc.format);
            srvDesc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            srvDesc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
            // With one level exposed, the sampler's level 0 is sourceMip: for sourceMip 2 the
            // shader reads mip 2 however strongly the image is shrunk.
            srvDesc.Texture2D.MostDetailedMip = sourceMip;
            srvDesc.Texture2D.MipLevels = 1;
            device.device->CreateShaderResourceView(source->Resource(), &srvDesc, device.cpuViewHeap.CpuHandleAt(cpu));
            // Without a staging there is no shader-visible copy, so the draw is skipped while both
            // descriptors are still returned.
            const u32 staged = staging != nullptr ? staging->Stage(cpu, 1) : DxDescriptorStaging::kNothing;
            // The copy is made; the CPU descriptor goes back at once (and no staged copy of it is kept).
            device.viewChanges.Record(cpu, 1);
            // Freed after the change is recorded, so the index cannot be handed out again before
            // the log knows of it.
            device.cpuViewHeap.FreeRange(cpu, 1);
            if (staged != DxDescriptorStaging::kNothing)
            {
                list->SetGraphicsRootSignature(device.blit.rootSignature.Get());
                list->SetPipelineState(state);
                list->SetGraphicsRootDescriptorTable(0, device.gpuViewHeap.GpuHandleAt(staged));
                list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
                // For a 256 by 128 target the triangle's far corners land at x = 512 and y = 256;
                // the scissor cuts the drawing back to the target area.
                const D3D12_VIEWPORT viewport{0, 0, f32(width), f32(height), 0, 1};
                list->RSSetViewports(1, &viewport);
                const D3D12_RECT scissor{0, 0, LONG(width), LONG(height)};
                list->RSSetScissorRects(1, &scissor);
                list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
                list->DrawInstanced(3, 1, 0, 0);
            }
        }
        // Render target descriptors are read while the command is recorded, so this one can be
        // reused before the GPU executes the list.
        device.rtvPool.Free(rtv);
    }
} // namespace rhi::dx12
