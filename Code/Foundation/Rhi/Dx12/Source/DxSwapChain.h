#pragma once
// A flip-model DXGI swap chain on the device's graphics queue, its buffers wrapped as textures with
// render-target views, and the choices it is made and presented with.

#include "Core/Containers/Array.h"
#include "DxCom.h"
#include "DxDeclarations.h"
#include "DxHeaders.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    class DxCpuDescriptorPool;
    class DxTexture;
    class DxTextureView;

    // The buffer format of a swap chain: flip-model buffers hold the UNORM twin of an sRGB format.
    DXGI_FORMAT DxSwapChainBufferFormat(DXGI_FORMAT format);
    // The alternate view format when it is the sRGB or UNORM twin of `format`, else Undefined.
    TextureFormat SwapChainAlternateFormat(TextureFormat format, TextureFormat alternate);
    // The swap chain's creation (and resize) flags: tearing allowed for Immediate.
    u32 SwapChainFlagsOf(PresentMode mode);

    // Present's sync interval and flags for a present mode (unknown modes present like Fifo).
    struct DxPresentParameters
    {
        u32 syncInterval = 1;
        u32 flags = 0;
    };
    DxPresentParameters PresentParametersOf(PresentMode mode);

    // Whether a resize to this size keeps the buffers as they are (a zero-sized window).
    inline bool ResizeKeepsBuffers(u32 width, u32 height) { return width == 0 || height == 0; }

    // The descriptor pools a swap chain's views take their descriptors from (the device's, borrowed).
    struct DxSwapChainPools
    {
        DxCpuDescriptorPool* view = nullptr;
        DxCpuDescriptorPool* rtv = nullptr;
        DxCpuDescriptorPool* dsv = nullptr;
    };

    // Owns the DXGI swap chain and one texture and view (and alternate view) per buffer; the device's
    // DestroySwapChain calls Release, then destroys it.
    class DxSwapChain final : public SwapChain
    {
    public:
        explicit DxSwapChain(core::Allocator* allocator)
            : m_allocator(allocator), m_images(allocator), m_views(allocator), m_alternateViews(allocator)
        {
        }
        ~DxSwapChain() override;

        // Creates the swap chain for `window` on `queue` from `factory`, and wraps its buffers.
        ErrorCode Create(ID3D12Device* device, DxgiFactory* factory, ID3D12CommandQueue* queue, void* window,
                         const SwapChainDesc& desc, const DxSwapChainPools& pools);
        // Releases the buffers' objects and the DXGI swap chain.
        void Release();

        TextureFormat format() override { return m_format; }
        u32 width() override { return m_width; }
        u32 height() override { return m_height; }
        u32 imageCount() override { return m_imageCount; }
        u32 currentImageIndex() override { return m_currentImage; }
        ErrorCode acquireNextImage() override;
        Texture* currentTexture() override;
        TextureView* currentTextureView() override;
        TextureFormat alternateViewFormat() override { return m_alternateFormat; }
        TextureView* currentAlternateView() override;
        u32 preRotation() override { return 0; }
        ErrorCode present(Queue* queue) override;
        ErrorCode resize(u32 width, u32 height) override;

        DxgiSwapChain* NativeSwapChain() const { return m_swapChain.Get(); }

    private:
        ErrorCode BuildImages();
        void ReleaseImages();

        core::Allocator* m_allocator;
        DxComPtr<DxgiSwapChain> m_swapChain;
        ID3D12Device* m_device = nullptr;
        TextureFormat m_format = TextureFormat::Undefined;
        TextureFormat m_alternateFormat = TextureFormat::Undefined;
        DXGI_FORMAT m_bufferFormat = DXGI_FORMAT_UNKNOWN;
        u32 m_width = 0;
        u32 m_height = 0;
        u32 m_imageCount = 0;
        u32 m_currentImage = 0;
        PresentMode m_presentMode = PresentMode::Fifo;
        DxSwapChainPools m_pools;
        core::Array<DxTexture*> m_images;
        core::Array<DxTextureView*> m_views;
        core::Array<DxTextureView*> m_alternateViews;
    };
} // namespace rhi::dx12
