/*
 * Runs a DXGI flip-model swap chain and wraps its back buffers as textures and views. Create and
 * resize both go through BuildImages, which fills parallel lists indexed by back buffer, and
 * ReleaseImages empties them. The current image index comes from DXGI after creation, after a
 * resize and at each acquire, and the accessors use it to pick from those lists. A frame acquires,
 * renders into the current view and then presents.
 */
#include "DxSwapChain.h"

#include "DxFormat.h"
#include "DxResources.h"
#include "Rhi/Messages.h"

namespace rhi::dx12
{
    // Flip-model swap chains refuse sRGB buffer formats, so the buffers take the plain twin and
    // the sRGB conversion comes from the view format. RGBA8 sRGB gives RGBA8 UNORM buffers; a
    // format without a listed twin passes through.
    DXGI_FORMAT DxSwapChainBufferFormat(DXGI_FORMAT format)
    {
        switch (format)
        {
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            return DXGI_FORMAT_R8G8B8A8_UNORM;
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            return DXGI_FORMAT_B8G8R8A8_UNORM;
        case DXGI_FORMAT_BC1_UNORM_SRGB:
            return DXGI_FORMAT_BC1_UNORM;
        case DXGI_FORMAT_BC2_UNORM_SRGB:
            return DXGI_FORMAT_BC2_UNORM;
        case DXGI_FORMAT_BC3_UNORM_SRGB:
            return DXGI_FORMAT_BC3_UNORM;
        case DXGI_FORMAT_BC7_UNORM_SRGB:
            return DXGI_FORMAT_BC7_UNORM;
        default:
            return format;
        }
    }

    // Accepts the alternate only as the sRGB or plain twin of the format, in either direction:
    // RGBA8Unorm with RGBA8UnormSrgb returns RGBA8UnormSrgb. Anything else, including the same
    // format twice, gives Undefined, and then no alternate views are built.
    TextureFormat SwapChainAlternateFormat(TextureFormat format, TextureFormat alternate)
    {
        static const TextureFormat kTwins[][2] = {
            {TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb},
            {TextureFormat::BGRA8Unorm, TextureFormat::BGRA8UnormSrgb},
            {TextureFormat::BC1RGBAUnorm, TextureFormat::BC1RGBAUnormSrgb},
            {TextureFormat::BC2RGBAUnorm, TextureFormat::BC2RGBAUnormSrgb},
            {TextureFormat::BC3RGBAUnorm, TextureFormat::BC3RGBAUnormSrgb},
            {TextureFormat::BC7RGBAUnorm, TextureFormat::BC7RGBAUnormSrgb},
        };
        for (const auto& twins : kTwins)
            if ((format == twins[0] && alternate == twins[1]) || (format == twins[1] && alternate == twins[0]))
                return alternate;
        return TextureFormat::Undefined;
    }

    // DXGI accepts a tearing present only on a chain created with this flag, and ResizeBuffers
    // must pass it again, so creation and resize both take it from here.
    u32 SwapChainFlagsOf(PresentMode mode) { return mode == PresentMode::Immediate ? kDxgiSwapChainFlagAllowTearing : 0u; }

    // The first value is the sync interval. Tearing is legal only with interval 0. Mailbox also
    // uses 0 but without tearing, so a newer frame can replace a queued one; other modes wait for
    // one vertical blank.
    DxPresentParameters PresentParametersOf(PresentMode mode)
    {
        switch (mode)
        {
        case PresentMode::Immediate:
            return {0, kDxgiPresentAllowTearing};
        case PresentMode::Mailbox:
            return {0, 0};
        default:
            return {1, 0};
        }
    }

    // --- the swap chain ---

    DxSwapChain::~DxSwapChain() { Release(); }

    ErrorCode DxSwapChain::Create(ID3D12Device* device, DxgiFactory* factory, ID3D12CommandQueue* queue, void* window,
                                  const SwapChainDesc& desc, const DxSwapChainPools& pools)
    {
        m_device = device;
        m_format = desc.format;
        m_alternateFormat = SwapChainAlternateFormat(desc.format, desc.alternateViewFormat);
        m_width = desc.width;
        m_height = desc.height;
        m_imageCount = desc.imageCount;
        m_presentMode = desc.presentMode;
        m_pools = pools;
        // Kept as a member because resize has to pass the same buffer format again.
        m_bufferFormat = DxSwapChainBufferFormat(ToDxgiFormat(desc.format));
        if (factory == nullptr || queue == nullptr)
            return ErrorCode::Unknown;

        DxgiSwapChainDesc1 chain{};
        chain.Width = m_width;
        chain.Height = m_height;
        chain.Format = m_bufferFormat;
        chain.Stereo = FALSE;
        // Flip-model buffers can't be multisampled, so the count stays at 1.
        chain.SampleDesc.Count = 1;
        chain.SampleDesc.Quality = 0;
        chain.BufferUsage = kDxgiUsageRenderTargetOutput;
        chain.BufferCount = m_imageCount;
        chain.Scaling = kDxgiScalingStretch;
        chain.SwapEffect = kDxgiSwapEffectFlipDiscard;
        chain.AlphaMode = kDxgiAlphaModeUnspecified;
        chain.Flags = SwapChainFlagsOf(m_presentMode);
        DxComPtr<DxgiSwapChain> first;
        // On Direct3D 12 DXGI takes the command queue here, not the device, and presents go
        // through that queue.
        HRESULT result = factory->lpVtbl->CreateSwapChainForHwnd(factory, reinterpret_cast<IUnknown*>(queue), window, &chain,
                                                                 nullptr, nullptr, first.Put());
        if (FAILED(result) || !first)
        {
            RhiLogError("DxSwapChain: CreateSwapChainForHwnd failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        // DXGI would otherwise switch the window to full screen on Alt+Enter.
        factory->lpVtbl->MakeWindowAssociation(factory, window, kDxgiMwaNoAltEnter);
        // GetCurrentBackBufferIndex exists only from the third swap chain interface on, so the
        // first interface is exchanged for it.
        if (FAILED(first->lpVtbl->QueryInterface(first.Get(), kIidDxgiSwapChain3, m_swapChain.PutVoid())) || !m_swapChain)
        {
            m_swapChain.Reset();
            return ErrorCode::Unknown;
        }
        first.Reset();
        if (BuildImages() != ErrorCode::Ok)
            return ErrorCode::Unknown;
        m_currentImage = m_swapChain->lpVtbl->GetCurrentBackBufferIndex(m_swapChain.Get());
        return ErrorCode::Ok;
    }

    // Expects the lists to be empty and the size, formats and image count to be set. Each texture
    // and view joins its list once set up, so after a failure part way ReleaseImages still finds
    // what was made.
    ErrorCode DxSwapChain::BuildImages()
    {
        for (u32 i = 0; i < m_imageCount; ++i)
        {
            DxComPtr<ID3D12Resource> buffer;
            if (FAILED(m_swapChain->lpVtbl->GetBuffer(m_swapChain.Get(), i, IID_ID3D12Resource, buffer.PutVoid())) || !buffer)
                return ErrorCode::Unknown;
            DxTexture* texture = DxNew<DxTexture>(m_allocator);
            if (texture == nullptr)
                return ErrorCode::Unknown;
            TextureDesc textureDesc;
            textureDesc.dimension = TextureDimension::Dim2D;
            textureDesc.format = m_format;
            textureDesc.width = m_width;
            textureDesc.height = m_height;
            textureDesc.depth = 1;
            textureDesc.arrayLayers = 1;
            textureDesc.mipLevels = 1;
            textureDesc.sampleCount = 1;
            textureDesc.usage = TextureUsage::RenderTarget;
            textureDesc.alternateViewFormat = m_alternateFormat;
            // The texture takes its own reference, so the local one can end with this loop pass.
            texture->WrapImage(buffer.Get(), textureDesc);
            m_images.PushBack(texture);
            // Pass 0 makes the view in the main format, pass 1 the one in the alternate format
            // when there is one. Image i therefore has the same index in each filled list.
            for (int kind = 0; kind < 2; ++kind)
            {
                if (kind == 1 && m_alternateFormat == TextureFormat::Undefined)
                    break;
                DxTextureView* view = DxNew<DxTextureView>(m_allocator);
                if (view == nullptr)
                    return ErrorCode::Unknown;
                TextureViewDesc viewDesc;
                viewDesc.format = kind == 0 ? m_format : m_alternateFormat;
                viewDesc.dimension = TextureViewDimension::View2D;
                viewDesc.mipLevelCount = 1;
                viewDesc.arrayLayerCount = 1;
                view->Init(m_device, texture, viewDesc, m_pools.view, m_pools.rtv, m_pools.dsv);
                (kind == 0 ? m_views : m_alternateViews).PushBack(view);
            }
        }
        return ErrorCode::Ok;
    }

    // Views go before the textures they point to. Pointers handed out by the accessors are dead
    // after this call.
    void DxSwapChain::ReleaseImages()
    {
        for (core::Array<DxTextureView*>* views : {&m_views, &m_alternateViews})
        {
            for (DxTextureView* view : *views)
            {
                view->Release();
                DeleteObject(m_allocator, view);
            }
            views->Clear();
        }
        for (DxTexture* texture : m_images)
        {
            texture->Release();
            DeleteObject(m_allocator, texture);
        }
        m_images.Clear();
    }

    // Drops the buffer references before the chain itself. A second call finds empty lists and a
    // null chain, so the destructor may follow an explicit Release.
    void DxSwapChain::Release()
    {
        ReleaseImages();
        m_swapChain.Reset();
    }

    // Only reads the index, which DXGI moves on with each present; it does not wait for the GPU to
    // finish with that image.
    ErrorCode DxSwapChain::acquireNextImage()
    {
        if (!m_swapChain)
            return ErrorCode::Unknown;
        m_currentImage = m_swapChain->lpVtbl->GetCurrentBackBufferIndex(m_swapChain.Get());
        return ErrorCode::Ok;
    }

    // Null when the lists are empty, as after a resize that failed before rebuilding them.
    Texture* DxSwapChain::currentTexture() { return m_currentImage < m_images.Size() ? m_images[m_currentImage] : nullptr; }

    TextureView* DxSwapChain::currentTextureView()
    {
        return m_currentImage < m_views.Size() ? m_views[m_currentImage] : nullptr;
    }

    TextureView* DxSwapChain::currentAlternateView()
    {
        return m_currentImage < m_alternateViews.Size() ? m_alternateViews[m_currentImage] : nullptr;
    }

    // The queue argument is ignored, since the chain presents on the queue it was created with.
    ErrorCode DxSwapChain::present(Queue*)
    {
        if (!m_swapChain)
            return ErrorCode::Unknown;
        const DxPresentParameters parameters = PresentParametersOf(m_presentMode);
        // Status codes (an occluded window) are successes; a removed device is not.
        HRESULT result = m_swapChain->lpVtbl->Present(m_swapChain.Get(), parameters.syncInterval, parameters.flags);
        return SUCCEEDED(result) ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    // The GPU must be done with the old images before this call, because their textures and views
    // are destroyed here. Callers must fetch the current texture and views again afterwards.
    ErrorCode DxSwapChain::resize(u32 width, u32 height)
    {
        if (ResizeKeepsBuffers(width, height))
            return ErrorCode::Ok;
        if (!m_swapChain)
            return ErrorCode::Unknown;
        // Stored first because BuildImages describes the new textures from these members.
        m_width = width;
        m_height = height;
        // DXGI refuses to resize while references to the buffers remain.
        ReleaseImages();
        HRESULT result = m_swapChain->lpVtbl->ResizeBuffers(m_swapChain.Get(), m_imageCount, width, height, m_bufferFormat,
                                                            SwapChainFlagsOf(m_presentMode));
        if (FAILED(result))
            return ErrorCode::Unknown;
        if (BuildImages() != ErrorCode::Ok)
            return ErrorCode::Unknown;
        // DXGI may restart at another buffer after a resize, so the old index can't be kept.
        m_currentImage = m_swapChain->lpVtbl->GetCurrentBackBufferIndex(m_swapChain.Get());
        return ErrorCode::Ok;
    }
} // namespace rhi::dx12
