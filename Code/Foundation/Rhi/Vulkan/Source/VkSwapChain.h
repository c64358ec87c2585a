#pragma once
// The Vulkan swap chain and its negotiation with the surface. The negotiation is a pure function of
// what the surface reports and what was asked, so every rule can be checked on made-up surfaces.

#include "VkResources.h"

namespace rhi::vulkan
{
    VkPresentModeKHR ToVkPresentMode(PresentMode mode);
    // The device-layer format of one of the six known surface formats, else Undefined.
    TextureFormat FromVkSurfaceFormat(VkFormat format);
    // "B8G8R8A8_SRGB" and the other five known names, else "(other)".
    const char* VkFormatName(VkFormat format);

    // The present mode used for a request; `fellBack` tells whether the request was not offered.
    VkPresentModeKHR ChoosePresentMode(PresentMode mode, Span<const VkPresentModeKHR> offered, bool* fellBack);
    // The surface format used for a requested format.
    VkSurfaceFormatKHR ChooseSurfaceFormat(TextureFormat format, Span<const VkSurfaceFormatKHR> offered);

    // What the surface reports.
    struct SurfaceFacts
    {
        VkSurfaceCapabilitiesKHR capabilities{};
        Span<const VkSurfaceFormatKHR> formats;
        Span<const VkPresentModeKHR> presentModes;
    };
    // What the swap chain asks for.
    struct SwapChainRequest
    {
        u32 width = 0, height = 0;
        TextureFormat format = TextureFormat::Undefined;
        u32 imageCount = 0;
        PresentMode presentMode = PresentMode::Fifo;
        TextureFormat alternateFormat = TextureFormat::Undefined;
        bool preRotate = false;
        bool mutableFormatEnabled = false;
    };
    // The outcome: everything the Vulkan swap chain is created with.
    struct SwapChainPlan
    {
        bool ok = false;
        u32 width = 0, height = 0;
        u32 preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        u32 quarterTurns = 0;
        VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
        u32 imageCount = 0;
        VkSurfaceFormatKHR surfaceFormat{};
        TextureFormat format = TextureFormat::Undefined;
        TextureFormat alternateFormat = TextureFormat::Undefined;
        VkImageUsageFlags usage = 0;
        VkCompositeAlphaFlagBitsKHR compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    };
    // Negotiates the swap chain and writes its "[RHI]" lines (and the present-mode fallback line).
    SwapChainPlan NegotiateSwapChain(const SurfaceFacts& surface, const SwapChainRequest& request);

    // The presentable images of one surface, wrapped as textures with views.
    class VkSwapChainImpl final : public SwapChain
    {
    public:
        VkSwapChainImpl(VkDeviceImpl* owner, VkSurfaceKHR surface, const SwapChainDesc& desc);
        ~VkSwapChainImpl() override = default;

        TextureFormat format() override { return m_format; }
        u32 width() override { return m_width; }
        u32 height() override { return m_height; }
        u32 imageCount() override { return m_imageCount; }
        u32 currentImageIndex() override { return m_imageIndex; }
        ErrorCode acquireNextImage() override;
        Texture* currentTexture() override;
        TextureView* currentTextureView() override;
        TextureFormat alternateViewFormat() override { return m_alternateFormat; }
        TextureView* currentAlternateView() override;
        u32 preRotation() override { return m_quarterTurns; }
        ErrorCode present(Queue* queue) override;
        ErrorCode resize(u32 width, u32 height) override;

        // (Re)creates the Vulkan swap chain; the old one stays when this fails.
        ErrorCode Create(u32 width, u32 height, TextureFormat format, u32 imageCount, VkSwapchainKHR old);
        // Releases images, semaphores and the Vulkan swap chain.
        void Teardown();

        VkSemaphore AcquireSemaphore() const;
        VkSemaphore RenderFinishedSemaphore() const;

        // Visible for the checks of the acquire rules.
        VkSwapchainKHR m_swapchain = VK_NULL_HANDLE;
        core::Array<VkSemaphore> m_acquireSemaphores;
        core::Array<VkSemaphore> m_renderFinishedSemaphores;

    private:
        ErrorCode CreateImages(VkFormat format);
        void CreateSemaphores();
        void DestroySemaphores();
        void ReleaseImages();
        ErrorCode AcquireOnce(VkResult* result);

        VkDeviceImpl* m_owner;
        const VkApi* m_api;
        VkDevice m_device;
        VkPhysicalDevice m_physicalDevice;
        VkSurfaceKHR m_surface;
        TextureFormat m_format = TextureFormat::Undefined;
        PresentMode m_presentMode;
        u32 m_width = 0, m_height = 0;
        u32 m_imageCount = 0;
        u32 m_imageIndex = 0;
        u32 m_acquireSlot = 0;
        core::Array<VkTextureImpl*> m_images;
        core::Array<VkTextureViewImpl*> m_views;
        core::Array<VkTextureViewImpl*> m_alternateViews;
        bool m_mutableFormatEnabled;
        TextureFormat m_requestedAlternateFormat;
        TextureFormat m_requestedFormat;
        TextureFormat m_alternateFormat = TextureFormat::Undefined;
        bool m_preRotate;
        u32 m_quarterTurns = 0;
        u32 m_preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        u32 m_requestedWidth = 0, m_requestedHeight = 0;
        bool m_recheckTransform = false;
    };
} // namespace rhi::vulkan
