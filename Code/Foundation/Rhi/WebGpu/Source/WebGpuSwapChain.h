#pragma once
// The swap chain of a window surface: format and present-mode negotiation, the acquired image
// wrapped as a texture with a view, presentation and resizing.

#include "Rhi/Interfaces.h"
#include "WebGpuProcs.h"
#include "WebGpuResources.h"

namespace rhi::webgpu
{
    class WebGpuSurface;

    // The interface format for a surface format (the four 8-bit colour formats; 0 for others).
    TextureFormat FromWGPUSurfaceFormat(WGPUTextureFormat format);
    // The format to configure for `requested` among the surface's (already translated) formats.
    TextureFormat NegotiateSurfaceFormat(TextureFormat requested, Span<const TextureFormat> offered);
    // The present mode to configure for an interface mode among the surface's modes.
    WGPUPresentMode NegotiatePresentMode(u32 requested, Span<const WGPUPresentMode> offered);

    class WebGpuSwapChain final : public SwapChain
    {
    public:
        WebGpuSwapChain(const WebGpuProcs* procs, WGPUAdapter adapter, WGPUDevice device, Queue* queue, WebGpuSurface* surface,
                        const SwapChainDesc& desc);

        TextureFormat format() override { return m_format; }
        u32 width() override { return m_width; }
        u32 height() override { return m_height; }
        u32 imageCount() override { return m_imageCount; }
        u32 currentImageIndex() override { return m_frames % m_imageCount; }
        ErrorCode acquireNextImage() override;
        Texture* currentTexture() override { return m_acquired != 0 ? &m_texture : nullptr; }
        TextureView* currentTextureView() override { return m_acquired != 0 ? &m_view : nullptr; }
        TextureFormat alternateViewFormat() override { return TextureFormat::Undefined; }
        TextureView* currentAlternateView() override { return nullptr; }
        u32 preRotation() override { return 0; }
        ErrorCode present(Queue* queue) override;
        ErrorCode resize(u32 width, u32 height) override;

        // Configures the surface for the size (nothing for a zero size).
        ErrorCode Configure(u32 width, u32 height);
        // Releases the current image and unconfigures the surface.
        void Release();

    private:
        void ReleaseImage();

        const WebGpuProcs* m_procs;
        WGPUAdapter m_adapter;
        WGPUDevice m_device;
        [[maybe_unused]] Queue* m_queue;
        WebGpuSurface* m_surface;
        TextureFormat m_format;
        u32 m_presentMode;
        u32 m_width = 0;
        u32 m_height = 0;
        u32 m_imageCount;
        u32 m_frames = 0;
        u8 m_configured = 0;
        u8 m_acquired = 0;
        WebGpuTexture m_texture;
        WebGpuTextureView m_view;
        WGPUTexture m_surfaceTexture = nullptr;
    };
} // namespace rhi::webgpu
