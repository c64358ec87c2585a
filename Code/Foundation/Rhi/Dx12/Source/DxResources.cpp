#include "DxResources.h"

#include "DxDeclarations.h"

#include "DxFormat.h"
#include "DxPlatform.h"
#include "Rhi/Messages.h"

namespace rhi::dx12
{
    namespace
    {
        constexpr u32 kAll = 0xFFFFFFFFu;

        D3D12_HEAP_PROPERTIES HeapProperties(D3D12_HEAP_TYPE type)
        {
            D3D12_HEAP_PROPERTIES properties{};
            properties.Type = type;
            return properties;
        }

        u32 ViewMipCount(const TextureDesc& texture, const TextureViewDesc& view)
        {
            if (view.mipLevelCount != 0)
                return view.mipLevelCount;
            return texture.mipLevels > view.baseMipLevel ? texture.mipLevels - view.baseMipLevel : 1;
        }

        u32 TextureLayers(const TextureDesc& texture)
        {
            u32 layers = texture.dimension == TextureDimension::Dim3D ? texture.depth : texture.arrayLayers;
            return layers == 0 ? 1 : layers;
        }

        // A layer count of 0 runs to the last layer.
        u32 ViewLayerCount(const TextureDesc& texture, const TextureViewDesc& view)
        {
            if (view.arrayLayerCount != 0)
                return view.arrayLayerCount;
            u32 layers = TextureLayers(texture);
            return layers > view.baseArrayLayer ? layers - view.baseArrayLayer : 1;
        }

        TextureFormat ViewFormat(const TextureDesc& texture, const TextureViewDesc& view)
        {
            return view.format != TextureFormat::Undefined ? view.format : texture.format;
        }

        D3D12_TEXTURE_ADDRESS_MODE AddressOf(AddressMode mode)
        {
            switch (mode)
            {
            case AddressMode::MirrorRepeat:
                return D3D12_TEXTURE_ADDRESS_MODE_MIRROR;
            case AddressMode::ClampToEdge:
                return D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
            case AddressMode::ClampToBorder:
                return D3D12_TEXTURE_ADDRESS_MODE_BORDER;
            default:
                return D3D12_TEXTURE_ADDRESS_MODE_WRAP;
            }
        }

        D3D12_COMPARISON_FUNC CompareOf(CompareFunction compare)
        {
            switch (compare)
            {
            case CompareFunction::Never:
                return D3D12_COMPARISON_FUNC_NEVER;
            case CompareFunction::Less:
                return D3D12_COMPARISON_FUNC_LESS;
            case CompareFunction::Equal:
                return D3D12_COMPARISON_FUNC_EQUAL;
            case CompareFunction::LessEqual:
                return D3D12_COMPARISON_FUNC_LESS_EQUAL;
            case CompareFunction::Greater:
                return D3D12_COMPARISON_FUNC_GREATER;
            case CompareFunction::NotEqual:
                return D3D12_COMPARISON_FUNC_NOT_EQUAL;
            case CompareFunction::GreaterEqual:
                return D3D12_COMPARISON_FUNC_GREATER_EQUAL;
            default:
                return D3D12_COMPARISON_FUNC_ALWAYS;
            }
        }
    } // namespace

    D3D12_HEAP_TYPE HeapTypeOf(MemoryUsage memory)
    {
        switch (memory)
        {
        case MemoryUsage::CpuToGpu:
            return D3D12_HEAP_TYPE_UPLOAD;
        case MemoryUsage::GpuToCpu:
            return D3D12_HEAP_TYPE_READBACK;
        default:
            return D3D12_HEAP_TYPE_DEFAULT;
        }
    }

    D3D12_RESOURCE_STATES InitialBufferState(D3D12_HEAP_TYPE heap)
    {
        if (heap == D3D12_HEAP_TYPE_UPLOAD)
            return D3D12_RESOURCE_STATE_GENERIC_READ;
        if (heap == D3D12_HEAP_TYPE_READBACK)
            return D3D12_RESOURCE_STATE_COPY_DEST;
        return D3D12_RESOURCE_STATE_COMMON;
    }

    D3D12_RESOURCE_DESC BufferResourceDesc(const BufferDesc& desc)
    {
        D3D12_RESOURCE_DESC resource{};
        resource.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        resource.Alignment = 0;
        // Sizes near the top of the range would wrap when rounded; they stay as they are and the driver refuses them.
        resource.Width = desc.size > ~u64(0) - 255 ? desc.size : (desc.size + 255) & ~u64(255);
        resource.Height = 1;
        resource.DepthOrArraySize = 1;
        resource.MipLevels = 1;
        resource.Format = DXGI_FORMAT_UNKNOWN;
        resource.SampleDesc.Count = 1;
        resource.SampleDesc.Quality = 0;
        resource.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        resource.Flags = (desc.usage & (BufferUsage::Storage | BufferUsage::AccelStructScratch)) != 0
                             ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS
                             : D3D12_RESOURCE_FLAG_NONE;
        return resource;
    }

    DXGI_FORMAT TextureResourceFormat(const TextureDesc& desc)
    {
        switch (desc.format)
        {
        case TextureFormat::Depth16Unorm:
            return DXGI_FORMAT_R16_TYPELESS;
        case TextureFormat::Depth24Plus:
        case TextureFormat::Depth24PlusStencil8:
            return DXGI_FORMAT_R24G8_TYPELESS;
        case TextureFormat::Depth32Float:
            return DXGI_FORMAT_R32_TYPELESS;
        case TextureFormat::Depth32FloatStencil8:
            return DXGI_FORMAT_R32G8X24_TYPELESS;
        default:
            break;
        }
        if (desc.alternateViewFormat != TextureFormat::Undefined)
        {
            switch (desc.format)
            {
            case TextureFormat::RGBA8Unorm:
            case TextureFormat::RGBA8UnormSrgb:
                return DXGI_FORMAT_R8G8B8A8_TYPELESS;
            case TextureFormat::BGRA8Unorm:
            case TextureFormat::BGRA8UnormSrgb:
                return DXGI_FORMAT_B8G8R8A8_TYPELESS;
            case TextureFormat::BC1RGBAUnorm:
            case TextureFormat::BC1RGBAUnormSrgb:
                return DXGI_FORMAT_BC1_TYPELESS;
            case TextureFormat::BC2RGBAUnorm:
            case TextureFormat::BC2RGBAUnormSrgb:
                return DXGI_FORMAT_BC2_TYPELESS;
            case TextureFormat::BC3RGBAUnorm:
            case TextureFormat::BC3RGBAUnormSrgb:
                return DXGI_FORMAT_BC3_TYPELESS;
            case TextureFormat::BC7RGBAUnorm:
            case TextureFormat::BC7RGBAUnormSrgb:
                return DXGI_FORMAT_BC7_TYPELESS;
            default:
                break;
            }
        }
        return ToDxgiFormat(desc.format);
    }

    DXGI_FORMAT ShaderReadFormat(TextureFormat format)
    {
        switch (format)
        {
        case TextureFormat::Depth16Unorm:
            return DXGI_FORMAT_R16_UNORM;
        case TextureFormat::Depth24Plus:
        case TextureFormat::Depth24PlusStencil8:
            return DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
        case TextureFormat::Depth32Float:
            return DXGI_FORMAT_R32_FLOAT;
        case TextureFormat::Depth32FloatStencil8:
            return DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
        default:
            return ToDxgiFormat(format);
        }
    }

    D3D12_RESOURCE_DESC TextureResourceDesc(const TextureDesc& desc)
    {
        D3D12_RESOURCE_DESC resource{};
        switch (static_cast<u32>(desc.dimension))
        {
        case 0:
            resource.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D;
            break;
        case 2:
            resource.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
            break;
        default:
            resource.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
            break;
        }
        resource.Alignment = 0;
        resource.Width = desc.width;
        resource.Height = desc.height;
        resource.DepthOrArraySize = UINT16(desc.dimension == TextureDimension::Dim3D ? desc.depth : desc.arrayLayers);
        resource.MipLevels = UINT16(desc.mipLevels);
        resource.Format = TextureResourceFormat(desc);
        resource.SampleDesc.Count = desc.sampleCount;
        resource.SampleDesc.Quality = 0;
        resource.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
        u32 flags = 0;
        if (desc.usage & TextureUsage::RenderTarget)
            flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        if (desc.usage & TextureUsage::DepthStencil)
            flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
        if (desc.usage & TextureUsage::Storage)
            flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
        resource.Flags = static_cast<D3D12_RESOURCE_FLAGS>(flags);
        return resource;
    }

    bool TextureClearValue(const TextureDesc& desc, D3D12_CLEAR_VALUE* clear, D3D12_RESOURCE_STATES* state)
    {
        *clear = D3D12_CLEAR_VALUE{};
        clear->Format = ToDxgiFormat(desc.format);
        if (desc.usage & TextureUsage::DepthStencil)
        {
            clear->DepthStencil.Depth = 0.0f;
            clear->DepthStencil.Stencil = 0;
            *state = D3D12_RESOURCE_STATE_DEPTH_WRITE;
            return true;
        }
        if (desc.usage & TextureUsage::RenderTarget)
        {
            clear->Color[0] = 0.0f;
            clear->Color[1] = 0.0f;
            clear->Color[2] = 0.0f;
            clear->Color[3] = 1.0f;
            *state = D3D12_RESOURCE_STATE_RENDER_TARGET;
            return true;
        }
        *state = D3D12_RESOURCE_STATE_COMMON;
        return false;
    }

    D3D12_SAMPLER_DESC SamplerDescOf(const SamplerDesc& desc)
    {
        D3D12_SAMPLER_DESC out{};
        u32 filter = (desc.minFilter == FilterMode::Linear ? 0x10u : 0u) +
                     (desc.magFilter == FilterMode::Linear ? 0x04u : 0u) +
                     (desc.mipmapFilter == FilterMode::Linear ? 0x01u : 0u);
        if (desc.hasCompare)
            filter += 0x80;
        else if (desc.maxAnisotropy > 1)
            filter = D3D12_FILTER_ANISOTROPIC;
        out.Filter = static_cast<D3D12_FILTER>(filter);
        out.AddressU = AddressOf(desc.addressModeU);
        out.AddressV = AddressOf(desc.addressModeV);
        out.AddressW = AddressOf(desc.addressModeW);
        out.MipLODBias = desc.mipLodBias;
        out.MaxAnisotropy = desc.maxAnisotropy;
        out.ComparisonFunc = desc.hasCompare ? CompareOf(desc.compare) : D3D12_COMPARISON_FUNC_NEVER;
        float border = desc.borderColor == BorderColor::OpaqueWhite ? 1.0f : 0.0f;
        out.BorderColor[0] = border;
        out.BorderColor[1] = border;
        out.BorderColor[2] = border;
        out.BorderColor[3] =
            desc.borderColor == BorderColor::OpaqueBlack || desc.borderColor == BorderColor::OpaqueWhite ? 1.0f : 0.0f;
        out.MinLOD = desc.minLod;
        out.MaxLOD = desc.maxLod;
        return out;
    }

    D3D12_QUERY_HEAP_TYPE QueryHeapTypeOf(QueryType type)
    {
        if (type == QueryType::Occlusion)
            return D3D12_QUERY_HEAP_TYPE_OCCLUSION;
        if (type == QueryType::PipelineStatistics)
            return D3D12_QUERY_HEAP_TYPE_PIPELINE_STATISTICS;
        return D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    }

    D3D12_QUERY_TYPE QueryTypeOf(QueryType type)
    {
        if (type == QueryType::Occlusion)
            return D3D12_QUERY_TYPE_OCCLUSION;
        if (type == QueryType::PipelineStatistics)
            return D3D12_QUERY_TYPE_PIPELINE_STATISTICS;
        return D3D12_QUERY_TYPE_TIMESTAMP;
    }

    // --- buffers ---

    ErrorCode DxBuffer::Init(ID3D12Device* device, const BufferDesc& bufferDesc)
    {
        desc = bufferDesc;
        D3D12_HEAP_TYPE heap = HeapTypeOf(desc.memory);
        D3D12_RESOURCE_STATES initial = InitialBufferState(heap);
        state = static_cast<u32>(initial);
        D3D12_RESOURCE_DESC resource = BufferResourceDesc(desc);
        resourceBytes = resource.Width;
        D3D12_HEAP_PROPERTIES properties = HeapProperties(heap);
        HRESULT result = device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &resource, initial, nullptr,
                                                         IID_ID3D12Resource, m_resource.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxBuffer: CreateCommittedResource failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        if (heap != D3D12_HEAP_TYPE_DEFAULT && FAILED(m_resource->Map(0, nullptr, &m_mapped)))
            m_mapped = nullptr;
        return ErrorCode::Ok;
    }

    void* DxBuffer::Map()
    {
        if (m_mapped != nullptr)
            return m_mapped;
        void* pointer = nullptr;
        if (!m_resource || FAILED(m_resource->Map(0, nullptr, &pointer)))
            return nullptr;
        return pointer;
    }

    void DxBuffer::Unmap()
    {
        if (m_mapped == nullptr && m_resource)
            m_resource->Unmap(0, nullptr);
    }

    void DxBuffer::Release()
    {
        if (m_mapped != nullptr && m_resource)
            m_resource->Unmap(0, nullptr);
        m_mapped = nullptr;
        m_resource.Reset();
    }

    u64 DxBuffer::GpuAddress() const { return m_resource ? m_resource->GetGPUVirtualAddress() : 0; }

    ErrorCode DxAccelStruct::Init(ID3D12Device* device, const AccelStructDesc& desc)
    {
        m_type = desc.type;
        BufferDesc bufferDesc;
        bufferDesc.size = kBytes;
        bufferDesc.usage = BufferUsage::Storage;
        D3D12_RESOURCE_DESC resource = BufferResourceDesc(bufferDesc);
        D3D12_HEAP_PROPERTIES properties = HeapProperties(D3D12_HEAP_TYPE_DEFAULT);
        if (FAILED(device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &resource,
                                                   D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE, nullptr,
                                                   IID_ID3D12Resource, m_resource.PutVoid())) ||
            !m_resource)
        {
            m_resource.Reset();
            return ErrorCode::Unknown;
        }
        m_address = m_resource->GetGPUVirtualAddress();
        return ErrorCode::Ok;
    }

    void DxAccelStruct::Release()
    {
        m_resource.Reset();
        m_address = 0;
    }

    // --- textures ---

    ErrorCode DxTexture::Init(ID3D12Device* device, const TextureDesc& textureDesc)
    {
        desc = textureDesc;
        D3D12_RESOURCE_DESC resource = TextureResourceDesc(desc);
        D3D12_CLEAR_VALUE clear;
        D3D12_RESOURCE_STATES initial;
        bool hasClear = TextureClearValue(desc, &clear, &initial);
        state = static_cast<u32>(initial);
        D3D12_HEAP_PROPERTIES properties = HeapProperties(D3D12_HEAP_TYPE_DEFAULT);
        HRESULT result = device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &resource, initial,
                                                         hasClear ? &clear : nullptr, IID_ID3D12Resource,
                                                         m_resource.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxTexture: CreateCommittedResource failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        owned = true;
        return ErrorCode::Ok;
    }

    void DxTexture::WrapImage(ID3D12Resource* image, const TextureDesc& textureDesc)
    {
        m_resource.Reset();
        if (image != nullptr)
            image->AddRef();
        m_resource = DxComPtr<ID3D12Resource>::Adopt(image);
        desc = textureDesc;
        owned = false;
        state = D3D12_RESOURCE_STATE_COMMON;
        subresourceStates.Clear();
    }

    void DxTexture::Release()
    {
        subresourceStates = core::Array<u32>();
        m_resource.Reset();
    }

    u32 DxTexture::LayerCount() const
    {
        // A 3D texture has one subresource per mip, whatever its depth.
        if (desc.dimension == TextureDimension::Dim3D)
            return 1;
        return desc.arrayLayers > 1 ? desc.arrayLayers : 1;
    }

    u32 DxTexture::StateOf(u32 mip, u32 layer) const
    {
        u64 index = u64(mip) + u64(layer) * desc.mipLevels;
        return !subresourceStates.IsEmpty() && index < subresourceStates.Size() ? subresourceStates[usize(index)] : state;
    }

    void DxTexture::SetWholeState(u32 value)
    {
        state = value;
        subresourceStates.Clear();
    }

    void DxTexture::SetRangeState(u32 baseMip, u32 mipCount, u32 baseLayer, u32 layerCount, u32 value)
    {
        const u32 mips = desc.mipLevels == 0 ? 1 : desc.mipLevels;
        const u32 layers = LayerCount();
        u32 mipEnd = mipCount == kAll || u64(baseMip) + mipCount > mips ? mips : baseMip + mipCount;
        u32 layerEnd = layerCount == kAll || u64(baseLayer) + layerCount > layers ? layers : baseLayer + layerCount;
        if (baseMip == 0 && mipEnd >= mips && baseLayer == 0 && layerEnd >= layers)
        {
            SetWholeState(value);
            return;
        }
        if (subresourceStates.IsEmpty())
        {
            if (value == state)
                return;
            subresourceStates.Resize(usize(mips) * layers, state);
        }
        for (u32 layer = baseLayer; layer < layerEnd; ++layer)
            for (u32 mip = baseMip; mip < mipEnd; ++mip)
                subresourceStates[usize(layer) * mips + mip] = value;
        u32 first = subresourceStates[0];
        for (u32 entry : subresourceStates)
            if (entry != first)
                return;
        SetWholeState(first);
    }

    // --- views ---

    D3D12_SHADER_RESOURCE_VIEW_DESC SrvDescOf(const TextureDesc& texture, const TextureViewDesc& view)
    {
        D3D12_SHADER_RESOURCE_VIEW_DESC out{};
        out.Format = ShaderReadFormat(ViewFormat(texture, view));
        out.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
        const bool multisampled = texture.sampleCount > 1;
        const u32 mip = view.baseMipLevel;
        const u32 mipCount = ViewMipCount(texture, view);
        const u32 layers = ViewLayerCount(texture, view);
        switch (view.dimension)
        {
        case TextureViewDimension::View1D:
            out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
            out.Texture1D.MostDetailedMip = mip;
            out.Texture1D.MipLevels = mipCount;
            break;
        case TextureViewDimension::View1DArray:
            out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1DARRAY;
            out.Texture1DArray.MostDetailedMip = mip;
            out.Texture1DArray.MipLevels = mipCount;
            out.Texture1DArray.FirstArraySlice = view.baseArrayLayer;
            out.Texture1DArray.ArraySize = layers;
            break;
        case TextureViewDimension::View2D:
            if (multisampled)
                out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
            else
            {
                out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
                out.Texture2D.MostDetailedMip = mip;
                out.Texture2D.MipLevels = mipCount;
            }
            break;
        case TextureViewDimension::View2DArray:
            if (multisampled)
            {
                out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY;
                out.Texture2DMSArray.FirstArraySlice = view.baseArrayLayer;
                out.Texture2DMSArray.ArraySize = layers;
            }
            else
            {
                out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
                out.Texture2DArray.MostDetailedMip = mip;
                out.Texture2DArray.MipLevels = mipCount;
                out.Texture2DArray.FirstArraySlice = view.baseArrayLayer;
                out.Texture2DArray.ArraySize = layers;
            }
            break;
        case TextureViewDimension::ViewCube:
            out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
            out.TextureCube.MostDetailedMip = mip;
            out.TextureCube.MipLevels = mipCount;
            break;
        case TextureViewDimension::ViewCubeArray:
            out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
            out.TextureCubeArray.MostDetailedMip = mip;
            out.TextureCubeArray.MipLevels = mipCount;
            out.TextureCubeArray.First2DArrayFace = view.baseArrayLayer;
            out.TextureCubeArray.NumCubes = layers / 6;
            break;
        default:
            out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
            out.Texture3D.MostDetailedMip = mip;
            out.Texture3D.MipLevels = mipCount;
            break;
        }
        return out;
    }

    D3D12_UNORDERED_ACCESS_VIEW_DESC UavDescOf(const TextureDesc& texture, const TextureViewDesc& view)
    {
        D3D12_UNORDERED_ACCESS_VIEW_DESC out{};
        out.Format = ToDxgiFormat(ViewFormat(texture, view));
        const u32 layers = ViewLayerCount(texture, view);
        switch (view.dimension)
        {
        case TextureViewDimension::View1D:
            out.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
            out.Texture1D.MipSlice = view.baseMipLevel;
            break;
        case TextureViewDimension::View1DArray:
            out.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1DARRAY;
            out.Texture1DArray.MipSlice = view.baseMipLevel;
            out.Texture1DArray.FirstArraySlice = view.baseArrayLayer;
            out.Texture1DArray.ArraySize = layers;
            break;
        case TextureViewDimension::View2D:
            out.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
            out.Texture2D.MipSlice = view.baseMipLevel;
            break;
        case TextureViewDimension::View3D:
            out.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
            out.Texture3D.MipSlice = view.baseMipLevel;
            out.Texture3D.FirstWSlice = view.baseArrayLayer;
            out.Texture3D.WSize = layers;
            break;
        default:
            out.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
            out.Texture2DArray.MipSlice = view.baseMipLevel;
            out.Texture2DArray.FirstArraySlice = view.baseArrayLayer;
            out.Texture2DArray.ArraySize = layers;
            break;
        }
        return out;
    }

    D3D12_RENDER_TARGET_VIEW_DESC RtvDescOf(const TextureDesc& texture, const TextureViewDesc& view)
    {
        D3D12_RENDER_TARGET_VIEW_DESC out{};
        out.Format = ToDxgiFormat(ViewFormat(texture, view));
        const bool multisampled = texture.sampleCount > 1;
        const u32 layers = ViewLayerCount(texture, view);
        if (view.dimension == TextureViewDimension::View2D && texture.arrayLayers <= 1)
        {
            if (multisampled)
                out.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMS;
            else
            {
                out.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
                out.Texture2D.MipSlice = view.baseMipLevel;
            }
        }
        else if (view.dimension == TextureViewDimension::View3D)
        {
            out.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
            out.Texture3D.MipSlice = view.baseMipLevel;
            out.Texture3D.FirstWSlice = 0;
            out.Texture3D.WSize = layers;
        }
        else if (multisampled)
        {
            out.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY;
            out.Texture2DMSArray.FirstArraySlice = view.baseArrayLayer;
            out.Texture2DMSArray.ArraySize = layers;
        }
        else
        {
            out.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
            out.Texture2DArray.MipSlice = view.baseMipLevel;
            out.Texture2DArray.FirstArraySlice = view.baseArrayLayer;
            out.Texture2DArray.ArraySize = layers;
        }
        return out;
    }

    D3D12_DEPTH_STENCIL_VIEW_DESC DsvDescOf(const TextureDesc& texture, const TextureViewDesc& view)
    {
        D3D12_DEPTH_STENCIL_VIEW_DESC out{};
        out.Format = ToDxgiFormat(ViewFormat(texture, view));
        out.Flags = D3D12_DSV_FLAG_NONE;
        const bool multisampled = texture.sampleCount > 1;
        const u32 layers = ViewLayerCount(texture, view);
        if (view.dimension == TextureViewDimension::View2D && texture.arrayLayers <= 1)
        {
            if (multisampled)
                out.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMS;
            else
            {
                out.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
                out.Texture2D.MipSlice = view.baseMipLevel;
            }
        }
        else if (multisampled)
        {
            out.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY;
            out.Texture2DMSArray.FirstArraySlice = view.baseArrayLayer;
            out.Texture2DMSArray.ArraySize = layers;
        }
        else
        {
            out.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
            out.Texture2DArray.MipSlice = view.baseMipLevel;
            out.Texture2DArray.FirstArraySlice = view.baseArrayLayer;
            out.Texture2DArray.ArraySize = layers;
        }
        return out;
    }

    void DxTextureView::Init(ID3D12Device* device, DxTexture* source, const TextureViewDesc& viewDesc,
                             DxCpuDescriptorPool* viewPool, DxCpuDescriptorPool* rtvPool, DxCpuDescriptorPool* dsvPool)
    {
        m_device = device;
        m_texture = source;
        texture = source;
        desc = viewDesc;
        id = NextId();
        m_pools[KindSrv] = viewPool;
        m_pools[KindUav] = viewPool;
        m_pools[KindRtv] = rtvPool;
        m_pools[KindDsv] = dsvPool;
    }

    D3D12_CPU_DESCRIPTOR_HANDLE DxTextureView::Make(Kind kind)
    {
        if (m_made[kind])
            return m_handles[kind];
        D3D12_CPU_DESCRIPTOR_HANDLE handle = m_pools[kind] != nullptr ? m_pools[kind]->Allocate() : D3D12_CPU_DESCRIPTOR_HANDLE{0};
        if (handle.ptr == 0)
        {
            // Nothing is made; the null handle makes its users record nothing. A later request tries again.
            RhiLogErrorText("DxTextureView: descriptor pool exhausted");
            return handle;
        }
        ID3D12Resource* resource = m_texture->Resource();
        const TextureDesc& textureDesc = m_texture->desc;
        switch (kind)
        {
        case KindSrv:
        {
            D3D12_SHADER_RESOURCE_VIEW_DESC view = SrvDescOf(textureDesc, desc);
            m_device->CreateShaderResourceView(resource, &view, handle);
            break;
        }
        case KindUav:
        {
            D3D12_UNORDERED_ACCESS_VIEW_DESC view = UavDescOf(textureDesc, desc);
            m_device->CreateUnorderedAccessView(resource, nullptr, &view, handle);
            break;
        }
        case KindRtv:
        {
            D3D12_RENDER_TARGET_VIEW_DESC view = RtvDescOf(textureDesc, desc);
            m_device->CreateRenderTargetView(resource, &view, handle);
            break;
        }
        case KindDsv:
        {
            D3D12_DEPTH_STENCIL_VIEW_DESC view = DsvDescOf(textureDesc, desc);
            m_device->CreateDepthStencilView(resource, &view, handle);
            break;
        }
        }
        m_handles[kind] = handle;
        m_made[kind] = true;
        return handle;
    }

    D3D12_CPU_DESCRIPTOR_HANDLE DxTextureView::Srv() { return Make(KindSrv); }
    D3D12_CPU_DESCRIPTOR_HANDLE DxTextureView::Uav() { return Make(KindUav); }
    D3D12_CPU_DESCRIPTOR_HANDLE DxTextureView::Rtv() { return Make(KindRtv); }
    D3D12_CPU_DESCRIPTOR_HANDLE DxTextureView::Dsv() { return Make(KindDsv); }

    void DxTextureView::Release()
    {
        for (u32 kind = 0; kind < 4; ++kind)
            if (m_made[kind])
            {
                m_pools[kind]->Free(m_handles[kind]);
                m_made[kind] = false;
            }
    }

    TextureFormat DxTextureView::Format() const { return ViewFormat(m_texture->desc, desc); }

    u32 DxTextureView::Width() const
    {
        u32 width = desc.baseMipLevel < 32 ? m_texture->desc.width >> desc.baseMipLevel : 0;
        return width == 0 ? 1 : width;
    }

    u32 DxTextureView::Height() const
    {
        u32 height = desc.baseMipLevel < 32 ? m_texture->desc.height >> desc.baseMipLevel : 0;
        return height == 0 ? 1 : height;
    }

    // --- samplers and shader modules ---

    ErrorCode DxSampler::Init(ID3D12Device* device, const SamplerDesc& samplerDesc, DxCpuDescriptorPool* pool)
    {
        desc = samplerDesc;
        m_pool = pool;
        m_descriptor = pool->Allocate();
        if (m_descriptor.ptr == 0)
            return ErrorCode::Unknown;
        D3D12_SAMPLER_DESC sampler = SamplerDescOf(samplerDesc);
        device->CreateSampler(&sampler, m_descriptor);
        return ErrorCode::Ok;
    }

    void DxSampler::Release()
    {
        if (m_descriptor.ptr != 0 && m_pool != nullptr)
            m_pool->Free(m_descriptor);
        m_descriptor.ptr = 0;
    }

    void DxShaderModule::Init(const ShaderModuleDesc& desc)
    {
        code.Clear();
        code.Resize(desc.code.Size());
        for (usize i = 0; i < desc.code.Size(); ++i)
            code[i] = desc.code[i];
    }

    // --- fences and query sets ---

    ErrorCode DxFence::Init(ID3D12Device* device, u64 initialValue)
    {
        HRESULT result = device->CreateFence(initialValue, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, m_fence.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxFence: CreateFence failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        m_event = GetDxPlatform().createEvent();
        return ErrorCode::Ok;
    }

    u64 DxFence::completedValue() { return m_fence ? m_fence->GetCompletedValue() : 0; }

    bool DxFence::wait(u64 value, u64 timeoutNs)
    {
        if (!m_fence)
            return false;
        // Whole milliseconds, as the system wait counts them.
        const bool forever = timeoutNs == ~u64(0);
        return WaitForFenceValue(m_fence.Get(), m_event, value, forever ? timeoutNs : (timeoutNs / 1000000) * 1000000);
    }

    void DxFence::Release()
    {
        // The fence goes first: with it go its pending requests to signal the event.
        m_fence.Reset();
        if (m_event != nullptr)
            GetDxPlatform().closeEvent(m_event);
        m_event = nullptr;
    }

    ErrorCode DxQuerySet::Init(ID3D12Device* device, const QuerySetDesc& desc)
    {
        type = desc.type;
        count = desc.count;
        D3D12_QUERY_HEAP_DESC heap{};
        heap.Type = QueryHeapTypeOf(desc.type);
        heap.Count = desc.count;
        heap.NodeMask = 0;
        HRESULT result = device->CreateQueryHeap(&heap, IID_ID3D12QueryHeap, m_heap.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxQuerySet: CreateQueryHeap failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        return ErrorCode::Ok;
    }
} // namespace rhi::dx12
