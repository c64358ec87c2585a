/*
 * Negotiates, builds and runs the swap chain of a surface. Create queries the surface, has
 * NegotiateSwapChain turn the answers and the request into a plan, creates the Vulkan object from
 * it and wraps its images as textures with views. A frame then runs from acquireNextImage to
 * present, with m_imageIndex and m_acquireSlot selecting that frame's image and semaphores. With
 * pre-rotation on, a suboptimal or out-of-date present sets m_recheckTransform, and the next
 * acquire rebuilds through resize if the surface's transform has changed. With it off, an
 * out-of-date result goes back to the caller.
 */
#include "VkSwapChain.h"

#include "Rhi/Messages.h"

#include <cstdio>

namespace rhi::vulkan
{
    namespace
    {
        // Vulkan reports this value as the current extent's width when the surface has no size of
        // its own and takes the one the swap chain is created with.
        constexpr u32 kAllOnes = 0xFFFFFFFFu;

        // Uses the same spellings as ChosenModeName, so the requested and chosen modes can be
        // compared directly in the log line. Values without a case print as FIFO, matching the
        // default of ToVkPresentMode.
        const char* RequestedModeName(PresentMode mode)
        {
            switch (mode)
            {
            case PresentMode::Immediate:
                return "IMMEDIATE";
            case PresentMode::Mailbox:
                return "MAILBOX";
            case PresentMode::FifoRelaxed:
                return "FIFO_RELAXED";
            default:
                return "FIFO";
            }
        }

        const char* ChosenModeName(VkPresentModeKHR mode)
        {
            switch (mode)
            {
            case VK_PRESENT_MODE_IMMEDIATE_KHR:
                return "IMMEDIATE";
            case VK_PRESENT_MODE_MAILBOX_KHR:
                return "MAILBOX";
            case VK_PRESENT_MODE_FIFO_KHR:
                return "FIFO";
            case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
                return "FIFO_RELAXED";
            default:
                return "(other)";
            }
        }

        bool Offers(Span<const VkPresentModeKHR> offered, VkPresentModeKHR mode)
        {
            for (VkPresentModeKHR entry : offered)
                if (entry == mode)
                    return true;
            return false;
        }

        // Returns the first match in the surface's own order, or null. The pointer refers into the
        // offered span, so it is valid for as long as that storage lives; ChooseSurfaceFormat
        // copies the entry out. With srgbOnly false, an entry matches whatever its colour space
        // is.
        const VkSurfaceFormatKHR* FindFormat(Span<const VkSurfaceFormatKHR> offered, VkFormat format, bool srgbOnly)
        {
            for (const VkSurfaceFormatKHR& entry : offered)
                if (entry.format == format && (!srgbOnly || entry.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR))
                    return &entry;
            return nullptr;
        }

        // Tests the minimum first. With a maximum of 0, a request of 800 becomes 0, which
        // NegotiateSwapChain then turns down as an empty size.
        u32 ClampExtent(u32 value, u32 minimum, u32 maximum)
        {
            if (value < minimum)
                return minimum;
            return value > maximum ? maximum : value;
        }
    } // namespace

    // FIFO is the default because Vulkan requires it of surfaces that can be presented to, while
    // the other modes are optional.
    VkPresentModeKHR ToVkPresentMode(PresentMode mode)
    {
        switch (mode)
        {
        case PresentMode::Immediate:
            return VK_PRESENT_MODE_IMMEDIATE_KHR;
        case PresentMode::Mailbox:
            return VK_PRESENT_MODE_MAILBOX_KHR;
        case PresentMode::FifoRelaxed:
            return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
        default:
            return VK_PRESENT_MODE_FIFO_KHR;
        }
    }

    // Undefined tells the caller that the format has no counterpart here; NegotiateSwapChain and
    // CreateImages both substitute another format for it.
    TextureFormat FromVkSurfaceFormat(VkFormat format)
    {
        switch (format)
        {
        case VK_FORMAT_R8G8B8A8_UNORM:
            return TextureFormat::RGBA8Unorm;
        case VK_FORMAT_R8G8B8A8_SRGB:
            return TextureFormat::RGBA8UnormSrgb;
        case VK_FORMAT_B8G8R8A8_UNORM:
            return TextureFormat::BGRA8Unorm;
        case VK_FORMAT_B8G8R8A8_SRGB:
            return TextureFormat::BGRA8UnormSrgb;
        case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
            return TextureFormat::RGB10A2Unorm;
        case VK_FORMAT_R16G16B16A16_SFLOAT:
            return TextureFormat::RGBA16Float;
        default:
            return TextureFormat::Undefined;
        }
    }

    const char* VkFormatName(VkFormat format)
    {
        switch (format)
        {
        case VK_FORMAT_R8G8B8A8_UNORM:
            return "R8G8B8A8_UNORM";
        case VK_FORMAT_R8G8B8A8_SRGB:
            return "R8G8B8A8_SRGB";
        case VK_FORMAT_B8G8R8A8_UNORM:
            return "B8G8R8A8_UNORM";
        case VK_FORMAT_B8G8R8A8_SRGB:
            return "B8G8R8A8_SRGB";
        case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
            return "A2B10G10R10_UNORM_PACK32";
        case VK_FORMAT_R16G16B16A16_SFLOAT:
            return "R16G16B16A16_SFLOAT";
        default:
            return "(other)";
        }
    }

    // Reports a fallback whenever the wanted mode is not in the list, even if the result is the
    // same mode: a FIFO request against an empty list returns FIFO with fellBack set to true.
    VkPresentModeKHR ChoosePresentMode(PresentMode mode, Span<const VkPresentModeKHR> offered, bool* fellBack)
    {
        VkPresentModeKHR wanted = ToVkPresentMode(mode);
        *fellBack = false;
        if (Offers(offered, wanted))
            return wanted;
        *fellBack = true;
        // Both of these modes avoid queueing frames up behind the display, so each stands in for
        // the other before FIFO does. Immediate against {FIFO, MAILBOX} gives MAILBOX; Mailbox
        // against {FIFO, IMMEDIATE} gives IMMEDIATE. FifoRelaxed skips this block and drops
        // straight to FIFO.
        if (mode == PresentMode::Immediate || mode == PresentMode::Mailbox)
        {
            if (Offers(offered, VK_PRESENT_MODE_MAILBOX_KHR))
                return VK_PRESENT_MODE_MAILBOX_KHR;
            if (Offers(offered, VK_PRESENT_MODE_IMMEDIATE_KHR))
                return VK_PRESENT_MODE_IMMEDIATE_KHR;
        }
        return VK_PRESENT_MODE_FIFO_KHR;
    }

    // Tries the exact format, then 8-bit sRGB, then 8-bit UNORM, then whatever the surface lists
    // first. For example, a request for RGBA8UnormSrgb on a surface offering B8G8R8A8_UNORM and
    // B8G8R8A8_SRGB, both in the sRGB colour space, has no exact match and gets B8G8R8A8_SRGB. The
    // result can therefore differ from the request in channel order and in encoding, and callers
    // must use the negotiated format.
    VkSurfaceFormatKHR ChooseSurfaceFormat(TextureFormat format, Span<const VkSurfaceFormatKHR> offered)
    {
        VkFormat wanted = ToVkFormat(format);
        // An empty list gives nothing to choose from, and offered[0] below needs at least one
        // entry, so the request is passed on as it is.
        if (offered.IsEmpty())
            return VkSurfaceFormatKHR{wanted, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
        if (const VkSurfaceFormatKHR* exact = FindFormat(offered, wanted, false))
            return *exact;
        // The order of this list is the preference: BGRA is tried over all the offered entries
        // before RGBA, however the surface orders them.
        for (VkFormat srgb : {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB})
            if (const VkSurfaceFormatKHR* entry = FindFormat(offered, srgb, true))
                return *entry;
        for (VkFormat unorm : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM})
            if (const VkSurfaceFormatKHR* entry = FindFormat(offered, unorm, false))
                return *entry;
        return offered[0];
    }

    // Decides in dependent steps: the rotation comes before the extent, because a quarter turn
    // swaps the sides, and the present mode before the image count, because mailbox raises it. The
    // plan comes back with ok still false when the size is empty; its later fields then hold their
    // defaults and must not be used.
    SwapChainPlan NegotiateSwapChain(const SurfaceFacts& surface, const SwapChainRequest& request)
    {
        const VkSurfaceCapabilitiesKHR& caps = surface.capabilities;
        SwapChainPlan plan;
        // Identity leaves any rotation to the presentation engine. If the surface does not support
        // identity, the current transform is used, while quarterTurns stays 0 unless the
        // pre-rotation step below sets it.
        plan.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                                ? static_cast<u32>(VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                                : static_cast<u32>(caps.currentTransform);
        // With pre-rotation the application draws the image already turned, so preTransform has to
        // equal the surface's current transform. Mirrored and other transforms leave quarterTurns
        // at 0 and keep the choice made above.
        if (request.preRotate && (caps.supportedTransforms & caps.currentTransform) != 0)
        {
            switch (caps.currentTransform)
            {
            case VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR: plan.quarterTurns = 1; break;
            case VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR: plan.quarterTurns = 2; break;
            case VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR: plan.quarterTurns = 3; break;
            default: break;
            }
            if (plan.quarterTurns != 0)
                plan.preTransform = caps.currentTransform;
        }

        u32 width = request.width, height = request.height;
        // Both sides must be non-zero to count as a given size; 1280x0 is treated like 0x0 and
        // takes the surface's extent if it reports one.
        bool sizeGiven = width != 0 && height != 0;
        bool surfaceLeavesExtent = caps.currentExtent.width == kAllOnes;
        if (!sizeGiven && !surfaceLeavesExtent)
        {
            width = caps.currentExtent.width;
            height = caps.currentExtent.height;
        }
        // An odd number of quarter turns exchanges the sides of the image. A 1920x1080 extent with
        // ROTATE_90 gives images of 1080x1920, while ROTATE_180 keeps 1920x1080.
        if (plan.quarterTurns == 1 || plan.quarterTurns == 3)
        {
            u32 swap = width;
            width = height;
            height = swap;
        }
        // Clamping comes after the swap, so the limits apply to the final image size. An extent
        // taken from the surface itself is not clamped. If no size was given and the surface
        // leaves it open, 0x0 rises to the minimum extent.
        if (sizeGiven || surfaceLeavesExtent)
        {
            width = ClampExtent(width, caps.minImageExtent.width, caps.maxImageExtent.width);
            height = ClampExtent(height, caps.minImageExtent.height, caps.maxImageExtent.height);
        }
        plan.width = width;
        plan.height = height;
        // A surface can report 0x0, as a minimised window does on some platforms, and Vulkan does
        // not allow a swap chain with an empty extent. Returning here leaves ok false, so Create
        // gives up before it replaces anything.
        if (width == 0 || height == 0)
            return plan;

        bool fellBack = false;
        plan.presentMode = ChoosePresentMode(request.presentMode, surface.presentModes, &fellBack);
        if (fellBack)
        {
            std::printf("[swapchain] requested present mode (vk %d) unavailable; using vk %d\n",
                        static_cast<int>(ToVkPresentMode(request.presentMode)), static_cast<int>(plan.presentMode));
            // Flushed at once so that the line is visible even if the process ends abruptly
            // afterwards.
            std::fflush(stdout);
        }

        u32 count = request.imageCount;
        // Mailbox needs a spare image to replace the waiting one while another is on screen. The
        // surface's maximum is applied last and wins: a request for 2 in mailbox mode becomes 3,
        // but falls back to 2 if the surface allows no more than 2.
        if (plan.presentMode == VK_PRESENT_MODE_MAILBOX_KHR && count < 3)
            count = 3;
        if (count < caps.minImageCount)
            count = caps.minImageCount;
        if (caps.maxImageCount != 0 && count > caps.maxImageCount)
            count = caps.maxImageCount;
        plan.imageCount = count;

        if (request.preRotate)
            RhiLogInfo("[RHI] swapchain pre-rotation: surface transform 0x%x, drawn turned %d quarter(s), images %ux%u",
                       static_cast<u32>(caps.currentTransform), static_cast<int>(plan.quarterTurns), width, height);
        // A surface's largest count of 0 means it sets no upper bound.
        if (caps.maxImageCount != 0)
            RhiLogInfo("[RHI] swapchain present mode: requested %s, chosen %s; %u images (the surface allows %u to %u)",
                       RequestedModeName(request.presentMode), ChosenModeName(plan.presentMode), count, caps.minImageCount,
                       caps.maxImageCount);
        else
            RhiLogInfo("[RHI] swapchain present mode: requested %s, chosen %s; %u images (the surface allows %u or more, "
                       "with no upper bound)",
                       RequestedModeName(request.presentMode), ChosenModeName(plan.presentMode), count, caps.minImageCount);

        plan.surfaceFormat = ChooseSurfaceFormat(request.format, surface.formats);
        plan.format = FromVkSurfaceFormat(plan.surfaceFormat.format);
        // The surface's first entry may be a format that FromVkSurfaceFormat does not know. The
        // plan then reports the requested format, while surfaceFormat keeps the real Vulkan one
        // that the images are created with.
        if (plan.format == TextureFormat::Undefined)
            plan.format = request.format;
        RhiLogInfo("[RHI] swapchain surface format: requested %s, negotiated %s [%s]", VkFormatName(ToVkFormat(request.format)),
                   VkFormatName(plan.surfaceFormat.format),
                   plan.surfaceFormat.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR ? "SRGB_NONLINEAR" : "(other)");
        if (!IsSrgbFormat(plan.format))
            RhiLogInfo("[RHI] swapchain negotiated a NON-sRGB format (%s) - the surface offered no sRGB target; output may "
                       "look washed out where the final pass assumes encode-on-write",
                       VkFormatName(plan.surfaceFormat.format));

        plan.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        // Masking with the supported flags adds the copy usages where the surface has them and
        // drops them elsewhere, since asking for an unsupported usage is invalid.
        plan.usage |= caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        plan.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                                  ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                                  : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;

        TextureFormat asked = request.alternateFormat;
        // The alternate format is a second view format on the same images, which needs the
        // mutable-format extension. It is expressed relative to the negotiated format: if
        // RGBA8UnormSrgb with alternate RGBA8Unorm was asked for and the surface gave
        // BGRA8UnormSrgb, the second branch turns the alternate into BGRA8Unorm, so the caller
        // still gets the linear counterpart of what it renders to.
        if (request.mutableFormatEnabled && asked != TextureFormat::Undefined)
        {
            if (asked == FormatSrgbTwin(plan.format))
                plan.alternateFormat = asked;
            else if (asked == FormatSrgbTwin(request.format))
                plan.alternateFormat = FormatSrgbTwin(plan.format);
        }
        if (asked != TextureFormat::Undefined)
        {
            const char* askedName = VkFormatName(ToVkFormat(asked));
            if (plan.alternateFormat != TextureFormat::Undefined)
                RhiLogInfo("[RHI] swapchain alternate view format %s: %s%s", askedName, "honoured as ",
                           VkFormatName(ToVkFormat(plan.alternateFormat)));
            else
                RhiLogInfo("[RHI] swapchain alternate view format %s: %s%s", askedName,
                           request.mutableFormatEnabled ? "not the swapchain format's sRGB or UNORM twin"
                                                        : "unavailable (no VK_KHR_swapchain_mutable_format)",
                           "");
        }
        plan.ok = true;
        return plan;
    }

    // --- VkSwapChainImpl ---

    VkSwapChainImpl::VkSwapChainImpl(VkDeviceImpl* owner, VkSurfaceKHR surface, const SwapChainDesc& desc)
        : m_owner(owner), m_api(owner->api), m_device(owner->device),
          m_physicalDevice(owner->adapter != nullptr ? owner->adapter->physicalDevice : VK_NULL_HANDLE), m_surface(surface),
          m_presentMode(desc.presentMode), m_mutableFormatEnabled(owner->mutableFormatEnabled),
          m_requestedAlternateFormat(desc.alternateViewFormat), m_requestedFormat(desc.format), m_preRotate(desc.preRotate)
    {
    }

    // Serves both the first creation, with a null old handle, and resize, which passes the current
    // one. Members describing the images change after vkCreateSwapchainKHR has succeeded; an
    // earlier failure leaves them, m_swapchain and the images in place. A failure in CreateImages
    // comes after the switch, so m_swapchain then already holds the new handle.
    ErrorCode VkSwapChainImpl::Create(u32 width, u32 height, TextureFormat format, u32 imageCount, VkSwapchainKHR old)
    {
        SurfaceFacts facts;
        m_api->vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_physicalDevice, m_surface, &facts.capabilities);
        core::Array<VkSurfaceFormatKHR> formats =
            EnumerateList<VkSurfaceFormatKHR>([&](u32* count, VkSurfaceFormatKHR* records) {
                return m_api->vkGetPhysicalDeviceSurfaceFormatsKHR(m_physicalDevice, m_surface, count, records);
            });
        core::Array<VkPresentModeKHR> modes = EnumerateList<VkPresentModeKHR>([&](u32* count, VkPresentModeKHR* records) {
            return m_api->vkGetPhysicalDeviceSurfacePresentModesKHR(m_physicalDevice, m_surface, count, records);
        });
        // The spans point into the local arrays, which must therefore stay alive until
        // NegotiateSwapChain has returned.
        facts.formats = formats.AsSpan();
        facts.presentModes = modes.AsSpan();

        // Stores the size as asked for, before any turn or clamping. acquireNextImage passes it to
        // resize again, and storing the turned size instead would swap the sides a second time.
        m_requestedWidth = width;
        m_requestedHeight = height;
        // The capabilities have just been read, so the plan below already follows the current
        // transform and an outstanding recheck is settled.
        m_recheckTransform = false;

        SwapChainRequest request;
        request.width = width;
        request.height = height;
        request.format = format;
        request.imageCount = imageCount;
        request.presentMode = m_presentMode;
        request.alternateFormat = m_requestedAlternateFormat;
        request.preRotate = m_preRotate;
        request.mutableFormatEnabled = m_mutableFormatEnabled;
        SwapChainPlan plan = NegotiateSwapChain(facts, request);
        if (!plan.ok)
            return ErrorCode::Unknown;

        // Names the two formats that views may use, as the mutable-format flag requires. It is
        // chained in below when there is an alternate format; otherwise the second entry goes
        // unused.
        VkFormat formatList[2] = {plan.surfaceFormat.format, ToVkFormat(plan.alternateFormat)};
        VkImageFormatListCreateInfo list{};
        list.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
        list.viewFormatCount = 2;
        list.pViewFormats = formatList;
        VkSwapchainCreateInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        info.surface = m_surface;
        info.minImageCount = plan.imageCount;
        info.imageFormat = plan.surfaceFormat.format;
        info.imageColorSpace = plan.surfaceFormat.colorSpace;
        info.imageExtent = VkExtent2D{plan.width, plan.height};
        info.imageArrayLayers = 1;
        info.imageUsage = plan.usage;
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.preTransform = static_cast<VkSurfaceTransformFlagBitsKHR>(plan.preTransform);
        info.compositeAlpha = plan.compositeAlpha;
        info.presentMode = plan.presentMode;
        info.clipped = VK_TRUE;
        // Passing the old handle lets the driver reuse its resources. It also retires the old swap
        // chain, which still has to be destroyed separately further down.
        info.oldSwapchain = old;
        if (plan.alternateFormat != TextureFormat::Undefined)
        {
            info.flags |= VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR;
            info.pNext = &list;
        }
        VkSwapchainKHR created = VK_NULL_HANDLE;
        if (m_api->vkCreateSwapchainKHR(m_device, &info, nullptr, &created) != VK_SUCCESS)
            return ErrorCode::Unknown;

        // Set before CreateImages, which reads the size, m_format and m_alternateFormat to
        // describe the textures. The image count stored here is the requested minimum, and
        // CreateImages replaces it with the real number.
        m_width = plan.width;
        m_height = plan.height;
        m_preTransform = plan.preTransform;
        m_quarterTurns = plan.quarterTurns;
        m_imageCount = plan.imageCount;
        m_format = plan.format;
        m_alternateFormat = plan.alternateFormat;

        // The views must go before the swap chain whose images they refer to, and the arrays must
        // be empty before CreateImages appends to them. The GPU must have finished with all of
        // this by now; resize waits for the device before it calls Create.
        ReleaseImages();
        DestroySemaphores();
        if (old != VK_NULL_HANDLE)
            m_api->vkDestroySwapchainKHR(m_device, old, nullptr);
        m_swapchain = created;
        if (CreateImages(plan.surfaceFormat.format) != ErrorCode::Ok)
            return ErrorCode::Unknown;
        CreateSemaphores();
        // The semaphores are new, so the rotation starts again from the first.
        m_acquireSlot = 0;
        return ErrorCode::Ok;
    }

    // Wraps each image the driver created. On failure it returns at once and leaves what it has
    // built in the member arrays, where ReleaseImages finds it.
    ErrorCode VkSwapChainImpl::CreateImages(VkFormat format)
    {
        u32 count = 0;
        // Vulkan errors are negative, whereas VK_INCOMPLETE is positive and passes this test.
        if (m_api->vkGetSwapchainImagesKHR(m_device, m_swapchain, &count, nullptr) < 0)
            return ErrorCode::Unknown;
        core::Array<VkImage> handles;
        handles.Resize(count);
        if (count > 0 && m_api->vkGetSwapchainImagesKHR(m_device, m_swapchain, &count, handles.Data()) < 0)
            return ErrorCode::Unknown;
        // The driver may create more images than asked for. The smaller of the two numbers is
        // taken so that the loop stays inside the handles that were fetched.
        m_imageCount = count < handles.Size() ? count : static_cast<u32>(handles.Size());
        TextureFormat imageFormat = FromVkSurfaceFormat(format);
        if (imageFormat == TextureFormat::Undefined)
            imageFormat = m_format;

        TextureDesc desc;
        desc.dimension = TextureDimension::Dim2D;
        desc.format = imageFormat;
        desc.width = m_width;
        desc.height = m_height;
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = TextureUsage::RenderTarget;
        desc.alternateViewFormat = m_alternateFormat;
        for (u32 i = 0; i < m_imageCount; ++i)
        {
            VkTextureImpl* texture = NewObject<VkTextureImpl>(m_owner->allocator, desc);
            if (texture == nullptr)
                return ErrorCode::Unknown;
            texture->image = handles[i];
            // The image belongs to the swap chain and is destroyed along with it, so the texture
            // must not claim it.
            texture->ownsImage = false;
            // Appended before its views are made, so that a failing view still leaves the texture
            // where it will be released.
            m_images.PushBack(texture);

            TextureViewDesc viewDesc;
            viewDesc.format = imageFormat;
            viewDesc.dimension = TextureViewDimension::View2D;
            viewDesc.mipLevelCount = 1;
            viewDesc.arrayLayerCount = 1;
            TextureView* view = nullptr;
            if (m_owner->CreateTextureView(texture, viewDesc, &view) != ErrorCode::Ok)
                return ErrorCode::Unknown;
            m_views.PushBack(static_cast<VkTextureViewImpl*>(view));
            // The alternate views are built in the same order as the images, so m_imageIndex
            // selects matching entries in all three arrays. Without an alternate format this array
            // stays empty and currentAlternateView returns null.
            if (m_alternateFormat != TextureFormat::Undefined)
            {
                viewDesc.format = m_alternateFormat;
                if (m_owner->CreateTextureView(texture, viewDesc, &view) != ErrorCode::Ok)
                    return ErrorCode::Unknown;
                m_alternateViews.PushBack(static_cast<VkTextureViewImpl*>(view));
            }
        }
        return ErrorCode::Ok;
    }

    // Creates a pair per image, but the two arrays are indexed differently: acquire semaphores by
    // m_acquireSlot, because the image is not known before the acquire, and render-finished ones
    // by m_imageIndex, because presentation holds on to that semaphore until the image comes round
    // again.
    void VkSwapChainImpl::CreateSemaphores()
    {
        VkSemaphoreCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        for (u32 i = 0; i < m_imageCount; ++i)
        {
            VkSemaphore acquire = VK_NULL_HANDLE, finished = VK_NULL_HANDLE;
            if (m_api->vkCreateSemaphore(m_device, &info, nullptr, &acquire) == VK_SUCCESS)
                m_acquireSemaphores.PushBack(acquire);
            if (m_api->vkCreateSemaphore(m_device, &info, nullptr, &finished) == VK_SUCCESS)
                m_renderFinishedSemaphores.PushBack(finished);
        }
    }

    void VkSwapChainImpl::DestroySemaphores()
    {
        for (VkSemaphore semaphore : m_acquireSemaphores)
            m_api->vkDestroySemaphore(m_device, semaphore, nullptr);
        for (VkSemaphore semaphore : m_renderFinishedSemaphores)
            m_api->vkDestroySemaphore(m_device, semaphore, nullptr);
        m_acquireSemaphores.Clear();
        m_renderFinishedSemaphores.Clear();
    }

    // Views are destroyed before the textures they were made from. The destroy calls take the
    // address of a base-class pointer, hence the local copies; the arrays are cleared afterwards
    // so that no old pointers remain.
    void VkSwapChainImpl::ReleaseImages()
    {
        for (VkTextureViewImpl* view : m_views)
        {
            TextureView* base = view;
            m_owner->DestroyTextureView(&base);
        }
        for (VkTextureViewImpl* view : m_alternateViews)
        {
            TextureView* base = view;
            m_owner->DestroyTextureView(&base);
        }
        for (VkTextureImpl* image : m_images)
        {
            Texture* base = image;
            m_owner->DestroyTexture(&base);
        }
        m_views.Clear();
        m_alternateViews.Clear();
        m_images.Clear();
    }

    // Also handles a swap chain that was partly built or not built at all: empty arrays are
    // skipped and a null handle is not destroyed. The wait comes first because the GPU may still
    // be using the images and semaphores.
    void VkSwapChainImpl::Teardown()
    {
        if (m_device != VK_NULL_HANDLE)
            m_api->vkDeviceWaitIdle(m_device);
        ReleaseImages();
        DestroySemaphores();
        if (m_swapchain != VK_NULL_HANDLE)
            m_api->vkDestroySwapchainKHR(m_device, m_swapchain, nullptr);
        m_swapchain = VK_NULL_HANDLE;
    }

    // The bounds check matters after a rebuild that yields fewer images or fails, when
    // m_imageIndex still holds its earlier value. The view and semaphore getters below guard in
    // the same way.
    Texture* VkSwapChainImpl::currentTexture() { return m_imageIndex < m_images.Size() ? m_images[m_imageIndex] : nullptr; }
    TextureView* VkSwapChainImpl::currentTextureView()
    {
        return m_imageIndex < m_views.Size() ? m_views[m_imageIndex] : nullptr;
    }
    TextureView* VkSwapChainImpl::currentAlternateView()
    {
        return m_imageIndex < m_alternateViews.Size() ? m_alternateViews[m_imageIndex] : nullptr;
    }

    // The semaphore that the frame's rendering must wait on before it writes to the image. It
    // stays the same from the acquire until present moves the slot on.
    VkSemaphore VkSwapChainImpl::AcquireSemaphore() const
    {
        return m_acquireSlot < m_acquireSemaphores.Size() ? m_acquireSemaphores[m_acquireSlot] : VK_NULL_HANDLE;
    }
    // The semaphore that the frame's rendering must signal, since present waits on it. It is valid
    // for the frame after a successful acquire has set m_imageIndex.
    VkSemaphore VkSwapChainImpl::RenderFinishedSemaphore() const
    {
        return m_imageIndex < m_renderFinishedSemaphores.Size() ? m_renderFinishedSemaphores[m_imageIndex] : VK_NULL_HANDLE;
    }

    // The return value says whether the Vulkan call was made at all; its outcome is in *result,
    // which is left untouched when the swap chain or its semaphores are missing. The wait for an
    // image has no time limit.
    ErrorCode VkSwapChainImpl::AcquireOnce(VkResult* result)
    {
        if (m_swapchain == VK_NULL_HANDLE || m_acquireSlot >= m_acquireSemaphores.Size() ||
            m_renderFinishedSemaphores.IsEmpty())
            return kSwapChainOutOfDate;
        *result = m_api->vkAcquireNextImageKHR(m_device, m_swapchain, UINT64_MAX, m_acquireSemaphores[m_acquireSlot],
                                               VK_NULL_HANDLE, &m_imageIndex);
        return ErrorCode::Ok;
    }

    // With pre-rotation on, this may rebuild the swap chain, so size, rotation, textures and views
    // must be read after it returns rather than before.
    ErrorCode VkSwapChainImpl::acquireNextImage()
    {
        if (m_preRotate && m_recheckTransform)
        {
            // Cleared before the query so that one hint leads to one check. If the transform is
            // unchanged, the existing swap chain is kept and the acquire goes ahead.
            m_recheckTransform = false;
            VkSurfaceCapabilitiesKHR caps{};
            if (m_api->vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_physicalDevice, m_surface, &caps) == VK_SUCCESS &&
                static_cast<u32>(caps.currentTransform) != m_preTransform &&
                resize(m_requestedWidth, m_requestedHeight) != ErrorCode::Ok)
                return kSwapChainOutOfDate;
        }
        VkResult result = VK_SUCCESS;
        if (AcquireOnce(&result) != ErrorCode::Ok)
            return kSwapChainOutOfDate;
        if (result == VK_ERROR_OUT_OF_DATE_KHR)
        {
            // Without pre-rotation the caller is responsible for calling resize.
            if (!m_preRotate)
                return kSwapChainOutOfDate;
            if (resize(m_requestedWidth, m_requestedHeight) != ErrorCode::Ok)
                return kSwapChainOutOfDate;
            // Retries once after the rebuild, using the new semaphores from slot 0. A second
            // out-of-date result goes to the caller instead of looping.
            if (AcquireOnce(&result) != ErrorCode::Ok || result == VK_ERROR_OUT_OF_DATE_KHR)
                return kSwapChainOutOfDate;
        }
        // A suboptimal acquire still delivers an image and signals the semaphore, so the frame has
        // to go on; present can then ask for the recheck.
        return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    ErrorCode VkSwapChainImpl::present(Queue* queue)
    {
        if (queue == nullptr)
            return ErrorCode::Unknown;
        auto* vkQueue = static_cast<VkQueueImpl*>(queue);
        VkSemaphore wait = RenderFinishedSemaphore();
        VkPresentInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        // With no semaphore the count is 0 and the array is ignored, so a null handle is not
        // waited on.
        info.waitSemaphoreCount = wait != VK_NULL_HANDLE ? 1 : 0;
        info.pWaitSemaphores = &wait;
        info.swapchainCount = 1;
        info.pSwapchains = &m_swapchain;
        info.pImageIndices = &m_imageIndex;
        VkResult result = m_api->vkQueuePresentKHR(vkQueue->handle(), &info);
        // Moves on whatever the present returned, so the next acquire uses a different semaphore
        // when there are several: with 3 images the slots run 0, 1, 2, 0. The check avoids a
        // division by zero.
        if (m_imageCount != 0)
            m_acquireSlot = (m_acquireSlot + 1) % m_imageCount;
        switch (result)
        {
        case VK_SUCCESS:
            return ErrorCode::Ok;
        case VK_ERROR_DEVICE_LOST:
            // Records the loss on the device itself, as it affects more than this swap chain.
            vkQueue->owner()->MarkLost();
            return ErrorCode::Unknown;
        case VK_SUBOPTIMAL_KHR:
            // The frame was shown, so this counts as success. The hint is kept for the next
            // acquire, and only with pre-rotation, where a turned display is a likely cause.
            m_recheckTransform = m_preRotate;
            return ErrorCode::Ok;
        case VK_ERROR_OUT_OF_DATE_KHR:
            m_recheckTransform = m_preRotate;
            return kSwapChainOutOfDate;
        default:
            return ErrorCode::Unknown;
        }
    }

    // Takes the size before rotation, as Create does, with 0x0 meaning the surface's own extent.
    // The wait for an idle device is needed because Create destroys the images, views and
    // semaphores of earlier frames.
    ErrorCode VkSwapChainImpl::resize(u32 width, u32 height)
    {
        m_api->vkDeviceWaitIdle(m_device);
        u32 requestedWidth = m_requestedWidth, requestedHeight = m_requestedHeight;
        bool recheck = m_recheckTransform;
        VkSwapchainKHR old = m_swapchain;
        ErrorCode result = Create(width, height, m_requestedFormat, m_imageCount, old);
        // Create overwrites the requested size and the recheck flag before it can fail. An
        // unchanged handle shows that it failed before the switch, so the saved values are put
        // back; after a failure in CreateImages the handle differs and the new values stay.
        if (result != ErrorCode::Ok && m_swapchain == old)
        {
            // Nothing was replaced: the swap chain stays as it was, including the size it was asked for.
            m_requestedWidth = requestedWidth;
            m_requestedHeight = requestedHeight;
            m_recheckTransform = recheck;
        }
        return result;
    }

    // --- device operations ---

    ErrorCode VkDeviceImpl::CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain** out)
    {
        *out = nullptr;
        if (surface == nullptr)
            return ErrorCode::Unknown;
        VkSwapChainImpl* swapChain =
            NewObject<VkSwapChainImpl>(allocator, this, static_cast<VkSurfaceImpl*>(surface)->surface, desc);
        if (swapChain == nullptr)
            return ErrorCode::Unknown;
        if (swapChain->Create(desc.width, desc.height, desc.format, desc.imageCount, VK_NULL_HANDLE) != ErrorCode::Ok)
        {
            // Create may have failed after making the Vulkan swap chain and some of its images, so
            // these are released before the object is deleted. *out is still null at this point.
            swapChain->Teardown();
            DeleteObject(allocator, swapChain);
            return ErrorCode::Unknown;
        }
        *out = swapChain;
        return ErrorCode::Ok;
    }

    void VkDeviceImpl::DestroySwapChain(SwapChain** object)
    {
        if (object == nullptr || *object == nullptr)
            return;
        // The caller's pointer is cleared before the teardown, so a second call through the same
        // pointer returns at the check above.
        auto* swapChain = static_cast<VkSwapChainImpl*>(*object);
        *object = nullptr;
        swapChain->Teardown();
        DeleteObject(allocator, swapChain);
    }
} // namespace rhi::vulkan
