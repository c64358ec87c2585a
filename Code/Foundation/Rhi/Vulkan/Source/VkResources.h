#pragma once
// Vulkan memory, buffers, textures with their layout record, views, samplers, timeline fences,
// query sets and acceleration structures.

#include "VkDevice.h"

namespace rhi::vulkan
{
    // The first memory type allowed by `typeBits` that has every required flag, or -1.
    i32 FindMemoryType(const VkPhysicalDeviceMemoryProperties& memory, u32 typeBits, VkMemoryPropertyFlags required);
    // The memory type a buffer of that usage lands in, trying the usage's fallbacks in order; -1 when none fits.
    i32 ChooseBufferMemoryType(const VkPhysicalDeviceMemoryProperties& memory, u32 typeBits, MemoryUsage usage);
    // True for the usages whose memory stays mapped for the buffer's life.
    bool IsMappedUsage(MemoryUsage usage);
    VkBufferUsageFlags ToVkBufferUsage(u32 usage);
    VkImageUsageFlags ToVkImageUsage(u32 usage);
    // Counts a failed texture allocation; the 1st, 91st, 181st ... is reported on the engine log.
    void ReportTextureAllocationFailure(VkResult result, u64 size);

    // A buffer with its own allocation; host-visible kinds stay mapped.
    class VkBufferImpl final : public Buffer
    {
    public:
        explicit VkBufferImpl(const VkApi* api) : m_api(api) {}
        void* Map() override;
        void Unmap() override;

        u64 allocationSize = 0;
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
        VkDevice device = VK_NULL_HANDLE;
        bool nonCoherent = false;

    private:
        const VkApi* m_api;
    };

    // A texture (owned image and memory, or a wrapped swap-chain image) with the layout of every subresource.
    class VkTextureImpl final : public Texture
    {
    public:
        VkTextureImpl() = default;
        explicit VkTextureImpl(const TextureDesc& description) { desc = description; }

        // The layout of one mip of one layer.
        VkImageLayout LayoutOf(u32 mip, u32 layer) const;
        // Records a layout for a range; a count of ~0u means every remaining mip or layer.
        void SetLayout(u32 baseMip, u32 mipCount, u32 baseLayer, u32 layerCount, VkImageLayout layout);

        VkImageLayout uniformLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        u64 memorySize = 0;
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        bool ownsImage = true;
        core::Array<VkImageLayout> subresourceLayouts;
    };

    // A view of a texture in its effective format, with the size of its base mip.
    class VkTextureViewImpl final : public TextureView
    {
    public:
        VkImageView view = VK_NULL_HANDLE;
        TextureFormat format = TextureFormat::Undefined;
        u32 width = 0, height = 0;
    };

    class VkSamplerImpl final : public Sampler
    {
    public:
        VkSampler sampler = VK_NULL_HANDLE;
    };

    // A timeline semaphore.
    class VkFenceImpl final : public Fence
    {
    public:
        explicit VkFenceImpl(const VkApi* api) : m_api(api) {}
        u64 completedValue() override;
        bool wait(u64 value, u64 timeoutNs) override;

        VkSemaphore semaphore = VK_NULL_HANDLE;
        VkDevice device = VK_NULL_HANDLE;

    private:
        const VkApi* m_api;
    };

    class VkQuerySetImpl final : public QuerySet
    {
    public:
        VkQueryPool pool = VK_NULL_HANDLE;
    };

    // An acceleration structure in a fixed 256 KiB storage buffer of its own.
    class VkAccelStructImpl final : public AccelStruct
    {
    public:
        AccelStructType type() override { return kind; }
        u64 deviceAddress() override { return address; }

        VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkDevice device = VK_NULL_HANDLE;
        AccelStructType kind = AccelStructType::BottomLevel;
        u64 address = 0;
    };

    inline constexpr u64 kAccelStructStorageBytes = 262144;

    // The image description of a texture; `formats` receives the two-entry list of a mutable texture.
    VkImageCreateInfo ToImageCreateInfo(const TextureDesc& desc, VkImageFormatListCreateInfo& formatList, VkFormat formats[2]);
    // The aspect of a view by its aspect request and effective format.
    VkImageAspectFlags ViewAspect(TextureAspect aspect, TextureFormat format);
    // The effective format, size and create info of a view (image left null).
    VkImageViewCreateInfo ToImageViewCreateInfo(const TextureDesc& texture, const TextureViewDesc& desc,
                                                TextureFormat* format, u32* width, u32* height);
    VkSamplerCreateInfo ToSamplerCreateInfo(const SamplerDesc& desc);
} // namespace rhi::vulkan
