/*
 * Turns a window surface into a run of images that can be drawn to and shown. Configure asks the
 * surface what it offers, settles format, usage and present mode, and hands them to the library;
 * it must have succeeded for a non-zero size before an image is acquired. acquireNextImage borrows
 * the surface's current texture and dresses it as m_texture and m_view, and present shows it and
 * lets it go. ReleaseImage is the shared way back to having no image, so acquiring, presenting,
 * resizing and releasing all pass through it.
 */
#include "WebGpuSwapChain.h"

#include "Rhi/Messages.h"
#include "WebGpuBackend.h"

namespace rhi::webgpu
{
    namespace
    {
        // Serves the log lines of Configure only; anything outside the four 8-bit formats reads as
        // "(other)".
        const char* SurfaceFormatName(TextureFormat format)
        {
            switch (format)
            {
            case TextureFormat::RGBA8Unorm:
                return "RGBA8Unorm";
            case TextureFormat::RGBA8UnormSrgb:
                return "RGBA8UnormSrgb";
            case TextureFormat::BGRA8Unorm:
                return "BGRA8Unorm";
            case TextureFormat::BGRA8UnormSrgb:
                return "BGRA8UnormSrgb";
            default:
                return "(other)";
            }
        }

        // An empty list offers nothing, so the result is false.
        bool Offers(Span<const TextureFormat> offered, TextureFormat format)
        {
            for (TextureFormat f : offered)
                if (f == format)
                    return true;
            return false;
        }
    } // namespace

    // Formats without a counterpart become Undefined rather than being dropped;
    // NegotiateSurfaceFormat skips those entries in its last search.
    TextureFormat FromWGPUSurfaceFormat(WGPUTextureFormat format)
    {
        switch (format)
        {
        case WGPUTextureFormat_RGBA8Unorm:
            return TextureFormat::RGBA8Unorm;
        case WGPUTextureFormat_RGBA8UnormSrgb:
            return TextureFormat::RGBA8UnormSrgb;
        case WGPUTextureFormat_BGRA8Unorm:
            return TextureFormat::BGRA8Unorm;
        case WGPUTextureFormat_BGRA8UnormSrgb:
            return TextureFormat::BGRA8UnormSrgb;
        default:
            return TextureFormat::Undefined;
        }
    }

    // Tries the exact format, then the one with red and blue swapped but the same encoding, then
    // the first known one. For RGBA8UnormSrgb against {BGRA8Unorm, BGRA8UnormSrgb} it picks
    // BGRA8UnormSrgb, although BGRA8Unorm comes first, because keeping the sRGB encoding matters
    // more than list order.
    TextureFormat NegotiateSurfaceFormat(TextureFormat requested, Span<const TextureFormat> offered)
    {
        if (Offers(offered, requested))
            return requested;
        TextureFormat twin = TextureFormat::Undefined;
        switch (requested)
        {
        case TextureFormat::RGBA8Unorm:
            twin = TextureFormat::BGRA8Unorm;
            break;
        case TextureFormat::BGRA8Unorm:
            twin = TextureFormat::RGBA8Unorm;
            break;
        case TextureFormat::RGBA8UnormSrgb:
            twin = TextureFormat::BGRA8UnormSrgb;
            break;
        case TextureFormat::BGRA8UnormSrgb:
            twin = TextureFormat::RGBA8UnormSrgb;
            break;
        default:
            break;
        }
        // The offered list can hold Undefined for untranslated formats, so without the first test
        // a request that has no twin would match such an entry.
        if (twin != TextureFormat::Undefined && Offers(offered, twin))
            return twin;
        for (TextureFormat f : offered)
            if (f != TextureFormat::Undefined)
                return f;
        // Reached when the list is empty or holds nothing translatable.
        return requested;
    }

    // Modes 0, 1 and 3 map to Immediate, Mailbox and FifoRelaxed, and other values to Fifo. Asking
    // for 0 from {Fifo, Mailbox} gives Mailbox; asking for 3 from the same list gives Fifo.
    WGPUPresentMode NegotiatePresentMode(u32 requested, Span<const WGPUPresentMode> offered)
    {
        WGPUPresentMode mapped = requested == 0   ? WGPUPresentMode_Immediate
                                 : requested == 1 ? WGPUPresentMode_Mailbox
                                 : requested == 3 ? WGPUPresentMode_FifoRelaxed
                                                  : WGPUPresentMode_Fifo;
        bool mailbox = false;
        for (WGPUPresentMode mode : offered)
        {
            if (mode == mapped)
                return mapped;
            mailbox = mailbox || mode == WGPUPresentMode_Mailbox;
        }
        if ((mapped == WGPUPresentMode_Immediate || mapped == WGPUPresentMode_Mailbox) && mailbox)
            return WGPUPresentMode_Mailbox;
        // Fifo is the mode WebGPU requires surfaces to support, so it needs no look at the list.
        return WGPUPresentMode_Fifo;
    }

    WebGpuSwapChain::WebGpuSwapChain(const WebGpuProcs* procs, WGPUAdapter adapter, WGPUDevice device, Queue* queue,
                                     WebGpuSurface* surface, const SwapChainDesc& desc)
        : m_procs(procs), m_adapter(adapter), m_device(device), m_queue(queue), m_surface(surface), m_format(desc.format),
          m_presentMode(static_cast<u32>(desc.presentMode)),
          // An image count of 0 would leave the image index undefined; it counts as one image.
          m_imageCount(desc.imageCount == 0 ? 1 : desc.imageCount)
    {
    }

    ErrorCode WebGpuSwapChain::Configure(u32 width, u32 height)
    {
        // The size is stored before the zero test, so width() and height() report zero too. A zero
        // size counts as success and leaves the surface's earlier configuration alone.
        m_width = width;
        m_height = height;
        if (width == 0 || height == 0)
            return ErrorCode::Ok;
        WGPUSurface surface = m_surface->handle();

        WGPUSurfaceCapabilities capabilities{};
        bool queried = m_procs->wgpuSurfaceGetCapabilities(surface, m_adapter, &capabilities) == WGPUStatus_Success;
        WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst;
        // Reading back from the image is asked for only when the surface reports it can be a copy
        // source.
        if (queried && (capabilities.usages & WGPUTextureUsage_CopySrc) != 0)
            usage |= WGPUTextureUsage_CopySrc;
        // Must run before the capabilities are freed, because the span points into their array.
        // Without an answer from the surface, Fifo is used.
        WGPUPresentMode presentMode = queried
                                          ? NegotiatePresentMode(m_presentMode, Span<const WGPUPresentMode>(
                                                                                    capabilities.presentModes,
                                                                                    capabilities.presentModeCount))
                                          : WGPUPresentMode_Fifo;
        if (queried)
        {
            if (capabilities.formatCount == 0)
            {
                // This early way out has to free the members as well, since the query succeeded
                // and allocated them.
                m_procs->wgpuSurfaceCapabilitiesFreeMembers(capabilities);
                RhiLogError("[webgpu] this adapter cannot present to the window surface - set ENV_WEBGPU_ADAPTER=<index> "
                            "(adapter list logged at startup)");
                return ErrorCode::NotSupported;
            }
            core::Array<TextureFormat> offered;
            for (size_t i = 0; i < capabilities.formatCount; ++i)
                offered.PushBack(FromWGPUSurfaceFormat(capabilities.formats[i]));
            TextureFormat negotiated = NegotiateSurfaceFormat(m_format, Span<const TextureFormat>(offered.Data(), offered.Size()));
            RhiLogInfo("[RHI] swapchain surface format: requested %s, negotiated %s", SurfaceFormatName(m_format),
                       SurfaceFormatName(negotiated));
            if (!IsSrgbFormat(negotiated))
                RhiLogInfo("[RHI] swapchain negotiated a NON-sRGB format (%s) - the surface offered no sRGB target; output "
                           "may look washed out where the final pass assumes encode-on-write",
                           SurfaceFormatName(negotiated));
            // The outcome replaces the request, so a later resize negotiates from the format
            // already in use, and the image's texture and view are described with it.
            m_format = negotiated;
            m_procs->wgpuSurfaceCapabilitiesFreeMembers(capabilities);
        }

        WGPUSurfaceConfiguration configuration{};
        configuration.device = m_device;
        configuration.format = ToWGPUTextureFormat(m_format);
        configuration.usage = usage;
        configuration.width = width;
        configuration.height = height;
        configuration.presentMode = presentMode;
        m_procs->wgpuSurfaceConfigure(surface, &configuration);
        m_configured = 1;
        return ErrorCode::Ok;
    }

    // The view goes before the texture it looks at. m_texture only wraps the image and drops its
    // handle, so the reference taken from the surface is given back here through m_surfaceTexture.
    // Calling this with no image held does nothing to the library.
    void WebGpuSwapChain::ReleaseImage()
    {
        if (m_acquired != 0)
            m_view.Release();
        if (m_surfaceTexture != nullptr)
            m_procs->wgpuTextureRelease(m_surfaceTexture);
        m_surfaceTexture = nullptr;
        m_texture.Release();
        m_acquired = 0;
    }

    ErrorCode WebGpuSwapChain::acquireNextImage()
    {
        ReleaseImage();
        WGPUSurfaceTexture surfaceTexture{};
        m_procs->wgpuSurfaceGetCurrentTexture(m_surface->handle(), &surfaceTexture);
        // A suboptimal image can still be drawn to and shown, so it is accepted.
        if (surfaceTexture.status != WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal &&
            surfaceTexture.status != WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal)
        {
            // A failed status can still come with a texture, whose reference would otherwise leak.
            if (surfaceTexture.texture != nullptr)
                m_procs->wgpuTextureRelease(surfaceTexture.texture);
            // Outdated and Lost get a code of their own, so a caller can tell a surface that needs
            // configuring again from other failures.
            bool outOfDate = surfaceTexture.status == WGPUSurfaceGetCurrentTextureStatus_Outdated ||
                             surfaceTexture.status == WGPUSurfaceGetCurrentTextureStatus_Lost;
            return outOfDate ? kSwapChainOutOfDate : ErrorCode::Unknown;
        }
        m_surfaceTexture = surfaceTexture.texture;
        u32 width = m_procs->wgpuTextureGetWidth(m_surfaceTexture);
        u32 height = m_procs->wgpuTextureGetHeight(m_surfaceTexture);
        // The texture's real size wins over the configured one, so the description below matches
        // what is drawn to.
        if (width != 0 && height != 0 && (width != m_width || height != m_height))
        {
            m_width = width;
            m_height = height;
        }
        TextureDesc desc;
        desc.dimension = TextureDimension::Dim2D;
        desc.format = m_format;
        desc.width = m_width;
        desc.height = m_height;
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = TextureUsage::RenderTarget;
        m_texture.Wrap(m_procs, m_surfaceTexture, desc);
        TextureViewDesc viewDesc;
        viewDesc.format = m_format;
        viewDesc.dimension = TextureViewDimension::View2D;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = 1;
        ErrorCode result = m_view.Init(m_procs, &m_texture, viewDesc);
        if (result != ErrorCode::Ok)
        {
            // m_acquired is still 0 here, so ReleaseImage would pass over the view; it is released
            // directly first.
            m_view.Release();
            ReleaseImage();
            return result;
        }
        // Counts successful acquisitions only. With three images currentImageIndex() gives 1 for
        // the first, then 2, then 0.
        ++m_frames;
        m_acquired = 1;
        return ErrorCode::Ok;
    }

    ErrorCode WebGpuSwapChain::present(Queue*)
    {
        if (m_acquired == 0)
            return ErrorCode::InvalidArgument;
        WGPUStatus status = m_procs->wgpuSurfacePresent(m_surface->handle());
        // The image is given up whether or not presenting worked, so the next step is a fresh
        // acquire in both cases.
        ReleaseImage();
        return status == WGPUStatus_Success ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    ErrorCode WebGpuSwapChain::resize(u32 width, u32 height)
    {
        // The held image belongs to the old configuration, so it goes before the surface is
        // configured again.
        ReleaseImage();
        return Configure(width, height);
    }

    void WebGpuSwapChain::Release()
    {
        ReleaseImage();
        // A surface that was never configured, such as one with only zero sizes, is not
        // unconfigured; clearing the flag makes a second Release harmless.
        if (m_configured != 0)
            m_procs->wgpuSurfaceUnconfigure(m_surface->handle());
        m_configured = 0;
    }
} // namespace rhi::webgpu
