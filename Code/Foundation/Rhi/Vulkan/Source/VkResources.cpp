/*
 * Creates and destroys a device's buffers, textures, views, samplers, fences, query sets and
 * acceleration structures, and destroys surfaces. A create call allocates the wrapper object,
 * translates the description into a Vulkan record, calls the driver, and undoes its earlier steps
 * when a later one fails; the destroy call releases the handles and then the wrapper. The
 * translations that need no device are free functions that only fill records. Buffers and textures
 * share the device's statistics, to which creation adds and from which destruction subtracts the
 * same stored sizes. Textures also track the image layout of their subresources on the CPU, as one
 * value while all agree and as an array otherwise.
 */
#include "VkResources.h"

#include "VkObjects.h"

#include "Core/Log.h"

#include <atomic>

namespace rhi::vulkan
{
    namespace
    {
        // Texture allocations alive and failed, over every device of the process; they only feed the report.
        std::atomic<i32> s_liveTextureAllocations{0};
        std::atomic<u32> s_textureAllocationFailures{0};

        constexpr VkMemoryPropertyFlags kDeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        constexpr VkMemoryPropertyFlags kHostCoherent = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        // Asks for cached memory without asking for coherence, so a type found with this mask may
        // need the explicit flush and invalidate done by VkBufferImpl::Unmap and Map.
        constexpr VkMemoryPropertyFlags kHostCached = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        // Same value as VK_REMAINING_MIP_LEVELS and VK_REMAINING_ARRAY_LAYERS, so counts written
        // for a Vulkan barrier can be passed to SetLayout unchanged.
        constexpr u32 kAllRemaining = ~0u;

        // Treats a count of zero as one, so that a texture has at least one mip and one layer to
        // track.
        u32 Clamp1(u32 value) { return value == 0 ? 1 : value; }

        // End of a [base, base + count) range inside `total`; an all-ones count means to the end.
        u32 RangeEnd(u32 base, u32 count, u32 total)
        {
            // The sum is widened to 64 bits because a large base plus count could wrap in 32 bits
            // and pass the test. With base 2, count 3 and total 4 the sum 5 exceeds 4, so the end
            // is 4. A base beyond the total gives an end below the base, which makes the caller's
            // loop empty.
            if (count == kAllRemaining || u64(base) + count > total)
                return total;
            return base + count;
        }

        // Returns a plain number that ToSamplerCreateInfo casts back to the Vulkan enum. Repeat
        // has no case of its own: it shares the default with values outside the enum.
        u32 AddressMode(rhi::AddressMode mode)
        {
            switch (mode)
            {
            case rhi::AddressMode::MirrorRepeat:
                return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
            case rhi::AddressMode::ClampToEdge:
                return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            case rhi::AddressMode::ClampToBorder:
                return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
            default:
                return VK_SAMPLER_ADDRESS_MODE_REPEAT;
            }
        }

        // Binds a new device-local allocation to the texture's image; false (reported when due) on failure.
        bool AllocateTextureMemory(VkDeviceImpl& owner, VkTextureImpl& texture)
        {
            const VkApi& api = *owner.api;
            VkMemoryRequirements requirements{};
            api.vkGetImageMemoryRequirements(owner.device, texture.image, &requirements);
            // The driver's type bits limit which memory can back this image; with no device-local
            // type among them the function fails without a report, because no allocation was
            // attempted.
            i32 type = FindMemoryType(owner.adapter->memoryProperties, requirements.memoryTypeBits, kDeviceLocal);
            if (type < 0)
                return false;
            VkMemoryAllocateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            info.allocationSize = requirements.size;
            info.memoryTypeIndex = static_cast<u32>(type);
            VkResult result = api.vkAllocateMemory(owner.device, &info, nullptr, &texture.memory);
            if (result != VK_SUCCESS)
            {
                // The output handle has no defined value after a failed call, so it is reset;
                // FreeTextureMemory relies on null meaning that nothing is held.
                texture.memory = VK_NULL_HANDLE;
                ReportTextureAllocationFailure(result, requirements.size);
                return false;
            }
            // Counted only after a successful allocation, and paired with the decrement in
            // FreeTextureMemory. Relaxed order is enough because the number guards no other data.
            s_liveTextureAllocations.fetch_add(1, std::memory_order_relaxed);
            api.vkBindImageMemory(owner.device, texture.image, texture.memory, 0);
            // Keeps the size the driver asked for, which can exceed the raw texel size through
            // alignment and padding. CreateTexture adds this value to the statistics and
            // DestroyTexture subtracts it again.
            texture.memorySize = requirements.size;
            return true;
        }

        // Returns the allocation and lowers the live count. The null test and the reset afterwards
        // make a second call harmless, so one allocation is not subtracted twice.
        void FreeTextureMemory(VkDeviceImpl& owner, VkTextureImpl& texture)
        {
            if (texture.memory == VK_NULL_HANDLE)
                return;
            owner.api->vkFreeMemory(owner.device, texture.memory, nullptr);
            texture.memory = VK_NULL_HANDLE;
            s_liveTextureAllocations.fetch_sub(1, std::memory_order_relaxed);
        }

        // Picks the byte counter a texture belongs to. Creation and destruction both choose
        // through this function from the texture's description, so the usage in that description
        // must not change while the texture lives, or the bytes would leave a different counter
        // than they entered.
        u64& TextureCounter(DeviceStatistics& statistics, const TextureDesc& desc)
        {
            return IsRenderTargetUsage(desc) ? statistics.renderTargetBytes : statistics.textureBytes;
        }

    } // namespace

    // --- memory ---

    i32 FindMemoryType(const VkPhysicalDeviceMemoryProperties& memory, u32 typeBits, VkMemoryPropertyFlags required)
    {
        // Bit i of typeBits allows memory type i. With typeBits 0b110, type 0 is skipped even if
        // its properties fit, and the lowest of types 1 and 2 that has all required properties
        // wins. Vulkan orders the types so that taking the first match is sensible. A requirement
        // of 0 accepts the first allowed type.
        for (u32 i = 0; i < memory.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i)
            if ((typeBits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & required) == required)
                return static_cast<i32>(i);
        return -1;
    }

    // Turns the intended use of a buffer into a memory type index, or -1 when no allowed type
    // fits, which makes CreateBuffer fail. The order of the lookups within a case is the order of
    // preference.
    i32 ChooseBufferMemoryType(const VkPhysicalDeviceMemoryProperties& memory, u32 typeBits, MemoryUsage usage)
    {
        switch (usage)
        {
        case MemoryUsage::GpuOnly:
            return FindMemoryType(memory, typeBits, kDeviceLocal);
        case MemoryUsage::CpuToGpu:
            return FindMemoryType(memory, typeBits, kHostCoherent);
        case MemoryUsage::GpuToCpu:
        {
            // Readback wants cached memory, since CPU reads from uncached memory are slow. Memory
            // that is also coherent is tried first; a type that is only cached still serves,
            // because CreateBuffer then marks the buffer nonCoherent and Map invalidates the CPU
            // caches.
            i32 type = FindMemoryType(memory, typeBits, kHostCoherent | kHostCached);
            return type >= 0 ? type : FindMemoryType(memory, typeBits, kHostCached);
        }
        case MemoryUsage::GpuPreferred:
        {
            // Falls back to host memory when no device-local type is allowed. Such a buffer still
            // gets no CPU pointer, as IsMappedUsage is false for this usage.
            i32 type = FindMemoryType(memory, typeBits, kDeviceLocal);
            return type >= 0 ? type : FindMemoryType(memory, typeBits, kHostCoherent);
        }
        }
        // Reached by values outside the enum: no property is required, so the first type the
        // driver allows is taken.
        return FindMemoryType(memory, typeBits, 0);
    }

    // The usages whose memory CreateBuffer maps once and keeps mapped until DestroyBuffer. Each of
    // them must be given a host-visible type by ChooseBufferMemoryType, because other memory
    // cannot be mapped.
    bool IsMappedUsage(MemoryUsage usage) { return usage == MemoryUsage::CpuToGpu || usage == MemoryUsage::GpuToCpu; }

    // Builds the Vulkan flags bit by bit, because the two sets of bits are not assumed to line up.
    // Bits without a test here are dropped, and several engine bits may lead to the same Vulkan
    // flag: Storage and StorageRead both give a storage buffer.
    VkBufferUsageFlags ToVkBufferUsage(u32 usage)
    {
        VkBufferUsageFlags flags = 0;
        flags |= (usage & BufferUsage::CopySrc) ? VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_SRC_BIT) : 0u;
        flags |= (usage & BufferUsage::CopyDst) ? VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_DST_BIT) : 0u;
        flags |= (usage & BufferUsage::Vertex) ? VkBufferUsageFlags(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) : 0u;
        flags |= (usage & BufferUsage::Index) ? VkBufferUsageFlags(VK_BUFFER_USAGE_INDEX_BUFFER_BIT) : 0u;
        flags |= (usage & BufferUsage::Uniform) ? VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT) : 0u;
        flags |= (usage & (BufferUsage::Storage | BufferUsage::StorageRead)) ? VkBufferUsageFlags(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) : 0u;
        flags |= (usage & BufferUsage::Indirect) ? VkBufferUsageFlags(VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT) : 0u;
        // The three ray-tracing usages below add the device address flag, as builds and traces
        // refer to these buffers by address. CreateBuffer tests the same three bits to allocate
        // addressable memory, so a usage added here with that flag must be added to kAddressed
        // too.
        if (usage & BufferUsage::AccelStructInput)
            flags |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT |
                     VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
        if (usage & BufferUsage::ShaderBindingTable)
            flags |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
        // Vulkan requires scratch memory to come from a storage buffer, hence the storage flag
        // even when the caller did not ask for Storage.
        if (usage & BufferUsage::AccelStructScratch)
            flags |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        return flags;
    }

    VkImageUsageFlags ToVkImageUsage(u32 usage)
    {
        // CopySrc .. DepthStencil share Vulkan's bit values; InputAttachment moves up one bit.
        VkImageUsageFlags flags = usage & 0x3Fu;
        // The mask above leaves this bit out because its position differs from Vulkan's, so it is
        // translated on its own.
        if (usage & TextureUsage::InputAttachment)
            flags |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
        return flags;
    }

    // Logs the first failure and then one in 90, so that a caller retrying every frame does not
    // flood the log. The count before the increment decides: 0 logs as fail#1, 1 to 89 stay
    // silent, 90 logs as fail#91. The atomic increment gives each thread its own number.
    void ReportTextureAllocationFailure(VkResult result, u64 size)
    {
        u32 before = s_textureAllocationFailures.fetch_add(1, std::memory_order_relaxed);
        if (before % 90 != 0)
            return;
        core::Log(core::LogLevel::Warning, "VkTexture", "vkAllocateMemory FAILED VkResult={} size={}B liveTexAllocs={} (fail#{})",
                  static_cast<i32>(result), size, s_liveTextureAllocations.load(std::memory_order_relaxed), before + 1);
    }

    // --- buffers ---

    void* VkBufferImpl::Map()
    {
        // The memory stays mapped for the buffer's whole life, so this call maps nothing. For
        // non-coherent memory it invalidates the CPU caches, without which reads could return data
        // from before the GPU's writes. It must therefore be called again after each GPU write
        // that is to be read, once that work has finished.
        if (mapped != nullptr && nonCoherent)
        {
            VkMappedMemoryRange range{};
            range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
            range.memory = memory;
            range.size = VK_WHOLE_SIZE;
            m_api->vkInvalidateMappedMemoryRanges(device, 1, &range);
        }
        return mapped;
    }

    // Makes CPU writes visible to the device by flushing non-coherent memory; coherent memory
    // needs nothing. Despite the name, the mapping and its pointer remain until DestroyBuffer
    // calls vkUnmapMemory.
    void VkBufferImpl::Unmap()
    {
        if (mapped != nullptr && nonCoherent)
        {
            VkMappedMemoryRange range{};
            range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
            range.memory = memory;
            range.size = VK_WHOLE_SIZE;
            m_api->vkFlushMappedMemoryRanges(device, 1, &range);
        }
    }

    // Creates the buffer, asks the driver what memory it needs, then allocates, binds and, for the
    // mapped usages, maps it. The order is fixed: the requirements exist only once the buffer
    // does. The output is set to null first and receives the object only at the end, so a failure
    // leaves null there.
    ErrorCode VkDeviceImpl::CreateBuffer(const BufferDesc& desc, Buffer** out)
    {
        *out = nullptr;
        VkBufferImpl* object = NewObject<VkBufferImpl>(allocator, api);
        if (object == nullptr)
            return ErrorCode::Unknown;
        object->desc = desc;
        object->device = device;

        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = desc.size;
        info.usage = ToVkBufferUsage(desc.usage);
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        // Undoes a partial creation. It frees no memory because it is called only before an
        // allocation has succeeded; a failing step added after the allocation would have to free
        // the memory as well.
        auto fail = [&] {
            if (object->buffer != VK_NULL_HANDLE)
                api->vkDestroyBuffer(device, object->buffer, nullptr);
            DeleteObject(allocator, object);
            return ErrorCode::Unknown;
        };
        if (api->vkCreateBuffer(device, &info, nullptr, &object->buffer) != VK_SUCCESS)
        {
            // A failed create call leaves the handle undefined, and the cleanup destroys whatever
            // is not null.
            object->buffer = VK_NULL_HANDLE;
            return fail();
        }
        VkMemoryRequirements requirements{};
        api->vkGetBufferMemoryRequirements(device, object->buffer, &requirements);
        i32 type = ChooseBufferMemoryType(adapter->memoryProperties, requirements.memoryTypeBits, desc.memory);
        if (type < 0)
            return fail();

        VkMemoryAllocateFlagsInfo flags{};
        flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
        flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        VkMemoryAllocateInfo allocation{};
        allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocation.allocationSize = requirements.size;
        allocation.memoryTypeIndex = static_cast<u32>(type);
        constexpr u32 kAddressed =
            BufferUsage::AccelStructInput | BufferUsage::ShaderBindingTable | BufferUsage::AccelStructScratch;
        // Memory behind a buffer with the device address usage must itself be allocated with the
        // address flag. The chained record is a local, which suffices because the driver reads it
        // during the call.
        if (desc.usage & kAddressed)
            allocation.pNext = &flags;
        if (api->vkAllocateMemory(device, &allocation, nullptr, &object->memory) != VK_SUCCESS)
        {
            object->memory = VK_NULL_HANDLE;
            return fail();
        }
        api->vkBindBufferMemory(device, object->buffer, object->memory, 0);
        object->allocationSize = requirements.size;
        // Taken from the type actually chosen and not from the requested usage, since a readback
        // buffer can end up in either kind of memory. Map and Unmap act on it only when there is a
        // mapping.
        object->nonCoherent =
            (adapter->memoryProperties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0;
        if (IsMappedUsage(desc.memory))
        {
            void* pointer = nullptr;
            if (api->vkMapMemory(device, object->memory, 0, desc.size, 0, &pointer) == VK_SUCCESS)
                object->mapped = pointer;
        }
        // Counts the driver's size, not the requested one: a 100-byte buffer whose requirement is
        // 256 bytes adds 256. The size is kept in the object so that DestroyBuffer can subtract
        // the same amount.
        AddStatistic(statistics.bufferBytes, static_cast<i64>(object->allocationSize));
        AddStatistic(statistics.bufferCount, 1);
        *out = object;
        return ErrorCode::Ok;
    }

    // Releases what CreateBuffer made, with the wrapper last because its fields are needed up to
    // then. Vulkan requires that the GPU has finished with the buffer; nothing here waits for
    // that.
    void VkDeviceImpl::DestroyBuffer(Buffer** object)
    {
        auto* buffer = static_cast<VkBufferImpl*>(Take(object));
        if (buffer == nullptr)
            return;
        AddStatistic(statistics.bufferBytes, -static_cast<i64>(buffer->allocationSize));
        AddStatistic(statistics.bufferCount, -1);
        if (buffer->mapped != nullptr)
            api->vkUnmapMemory(device, buffer->memory);
        api->vkFreeMemory(device, buffer->memory, nullptr);
        api->vkDestroyBuffer(device, buffer->buffer, nullptr);
        DeleteObject(allocator, buffer);
    }

    // --- textures ---

    VkImageLayout VkTextureImpl::LayoutOf(u32 mip, u32 layer) const
    {
        // An empty array means that the whole image is in uniformLayout, the usual state, which
        // costs no storage.
        if (subresourceLayouts.IsEmpty())
            return uniformLayout;
        // Layers are the outer dimension, in the same order SetLayout writes: with 4 mips, layer 2
        // and mip 1 give index 9. An index past the end falls back to uniformLayout.
        u64 index = u64(layer) * desc.mipLevels + mip;
        return index < subresourceLayouts.Size() ? subresourceLayouts[index] : uniformLayout;
    }

    // Records the layout of a range of mips and layers; it issues no barrier, so the caller must
    // record the matching transition. The array exists only while subresources differ. With 3 mips
    // in layout A, setting mip 0 to B expands to B, A, A; setting mips 1 and 2 to B then makes all
    // equal, and the array collapses to uniform B.
    void VkTextureImpl::SetLayout(u32 baseMip, u32 mipCount, u32 baseLayer, u32 layerCount, VkImageLayout layout)
    {
        u32 mips = Clamp1(desc.mipLevels);
        u32 layers = Clamp1(desc.arrayLayers);
        u32 mipEnd = RangeEnd(baseMip, mipCount, mips);
        u32 layerEnd = RangeEnd(baseLayer, layerCount, layers);
        // A range over the whole image replaces everything, so any earlier differences are dropped
        // without a loop.
        if (baseMip == 0 && mipEnd == mips && baseLayer == 0 && layerEnd == layers)
        {
            uniformLayout = layout;
            subresourceLayouts.Clear();
            return;
        }
        if (subresourceLayouts.IsEmpty())
        {
            // A partial change to the layout the image already has changes nothing, so no array is
            // allocated.
            if (layout == uniformLayout)
                return;
            // Fills the array with the old uniform layout before the loop, so that subresources
            // outside the range keep their state.
            subresourceLayouts.Resize(usize(mips) * layers, uniformLayout);
        }
        for (u32 layer = baseLayer; layer < layerEnd; ++layer)
            for (u32 mip = baseMip; mip < mipEnd; ++mip)
                subresourceLayouts[usize(layer) * mips + mip] = layout;
        // Returns at the first difference; getting through the loop means all entries agree and
        // one value can stand for them again.
        for (VkImageLayout entry : subresourceLayouts)
            if (entry != subresourceLayouts[0])
                return;
        uniformLayout = subresourceLayouts[0];
        subresourceLayouts.Clear();
    }

    // Fills the creation record without calling the driver. The format list and the format array
    // belong to the caller because the result may point to them through pNext, so both must stay
    // alive until vkCreateImage has returned.
    VkImageCreateInfo ToImageCreateInfo(const TextureDesc& desc, VkImageFormatListCreateInfo& formatList, VkFormat formats[2])
    {
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType = desc.dimension == TextureDimension::Dim1D   ? VK_IMAGE_TYPE_1D
                         : desc.dimension == TextureDimension::Dim3D ? VK_IMAGE_TYPE_3D
                                                                     : VK_IMAGE_TYPE_2D;
        // Only a square 2D image with at least six layers can be seen as a cube.
        if (info.imageType == VK_IMAGE_TYPE_2D && desc.IsCubeCompatible())
            info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        info.format = ToVkFormat(desc.format);
        info.extent = VkExtent3D{desc.width, desc.height, desc.depth};
        info.mipLevels = desc.mipLevels;
        info.arrayLayers = desc.arrayLayers;
        switch (desc.sampleCount)
        {
        // Vulkan's sample flags have the value of the count they stand for, so these counts can be
        // cast directly. Others, such as 0 or 3, fall back to one sample.
        case 2: case 4: case 8: case 16: case 32: case 64:
            info.samples = static_cast<VkSampleCountFlagBits>(desc.sampleCount);
            break;
        default:
            info.samples = VK_SAMPLE_COUNT_1_BIT;
        }
        info.usage = ToVkImageUsage(desc.usage);
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        // The image starts with no defined contents, so it needs a layout transition before its
        // first use.
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (desc.alternateViewFormat != TextureFormat::Undefined)
        {
            // Lets views use a second format besides the image's own. Naming the exact two formats
            // tells the driver that no others will occur, which can let it keep compression that a
            // freely mutable image might lose.
            info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
            formats[0] = info.format;
            formats[1] = ToVkFormat(desc.alternateViewFormat);
            formatList = VkImageFormatListCreateInfo{};
            formatList.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
            formatList.viewFormatCount = 2;
            formatList.pViewFormats = formats;
            info.pNext = &formatList;
        }
        return info;
    }

    ErrorCode VkDeviceImpl::CreateTexture(const TextureDesc& desc, Texture** out)
    {
        *out = nullptr;
        // The driver does not check sizes: a zero or oversized image crashes it, and some oversized
        // ones come back made with a wrapped-around size.
        if (TextureDescFault(desc, ImageLimitsOf(adapter->properties.limits)) != nullptr)
            return ErrorCode::InvalidArgument;
        VkTextureImpl* texture = NewObject<VkTextureImpl>(allocator, desc);
        if (texture == nullptr)
            return ErrorCode::Unknown;
        // These locals back the pointers inside the record and have to remain in scope until the
        // image is created.
        VkImageFormatListCreateInfo formatList{};
        VkFormat formats[2] = {};
        VkImageCreateInfo info = ToImageCreateInfo(desc, formatList, formats);
        if (api->vkCreateImage(device, &info, nullptr, &texture->image) != VK_SUCCESS)
        {
            DeleteObject(allocator, texture);
            return ErrorCode::Unknown;
        }
        // The memory helper leaves nothing allocated when it fails, so only the image and the
        // wrapper have to be undone.
        if (!AllocateTextureMemory(*this, *texture))
        {
            api->vkDestroyImage(device, texture->image, nullptr);
            DeleteObject(allocator, texture);
            return ErrorCode::Unknown;
        }
        AddStatistic(TextureCounter(statistics, desc), static_cast<i64>(texture->memorySize));
        AddStatistic(statistics.textureCount, 1);
        *out = texture;
        return ErrorCode::Ok;
    }

    void VkDeviceImpl::DestroyTexture(Texture** object)
    {
        auto* texture = static_cast<VkTextureImpl*>(Take(object));
        if (texture == nullptr)
            return;
        // A texture that does not own its image added nothing to the statistics through
        // CreateTexture, so its image and the counters are left alone and only the wrapper goes.
        if (texture->ownsImage)
        {
            AddStatistic(TextureCounter(statistics, texture->desc), -static_cast<i64>(texture->memorySize));
            AddStatistic(statistics.textureCount, -1);
            FreeTextureMemory(*this, *texture);
            api->vkDestroyImage(device, texture->image, nullptr);
        }
        texture->image = VK_NULL_HANDLE;
        texture->subresourceLayouts.Clear();
        DeleteObject(allocator, texture);
    }

    // --- views ---

    VkImageAspectFlags ViewAspect(TextureAspect aspect, TextureFormat format)
    {
        // An explicit aspect wins without a look at the format. Otherwise the format decides, and
        // a combined depth-stencil format gives both bits. Vulkan wants a single aspect for a view
        // that shaders sample, so such a view must name DepthOnly or StencilOnly.
        if (aspect == TextureAspect::DepthOnly)
            return VK_IMAGE_ASPECT_DEPTH_BIT;
        if (aspect == TextureAspect::StencilOnly)
            return VK_IMAGE_ASPECT_STENCIL_BIT;
        switch (format)
        {
        case TextureFormat::Depth16Unorm:
        case TextureFormat::Depth24Plus:
        case TextureFormat::Depth32Float:
            return VK_IMAGE_ASPECT_DEPTH_BIT;
        case TextureFormat::Depth24PlusStencil8:
        case TextureFormat::Depth32FloatStencil8:
            return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
        case TextureFormat::Stencil8:
            return VK_IMAGE_ASPECT_STENCIL_BIT;
        default:
            return VK_IMAGE_ASPECT_COLOR_BIT;
        }
    }

    // Resolves the defaults of a view description against its texture and reports the resolved
    // format and the size of the base mip. The image handle is left for CreateTextureView to fill
    // in, as only descriptions are known here.
    VkImageViewCreateInfo ToImageViewCreateInfo(const TextureDesc& texture, const TextureViewDesc& desc,
                                                TextureFormat* format, u32* width, u32* height)
    {
        *format = desc.format == TextureFormat::Undefined ? texture.format : desc.format;
        // Shifting a 32-bit value by 32 or more is undefined in C++, so the shift stops at 31.
        // Each mip halves the size and ends at 1: width 256 at mip 3 gives 32, while width 4 at
        // mip 5 shifts to 0 and becomes 1.
        u32 shift = desc.baseMipLevel < 32 ? desc.baseMipLevel : 31;
        *width = texture.width >> shift == 0 ? 1 : texture.width >> shift;
        *height = texture.height >> shift == 0 ? 1 : texture.height >> shift;

        VkImageViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        switch (desc.dimension)
        {
        case TextureViewDimension::View1D: info.viewType = VK_IMAGE_VIEW_TYPE_1D; break;
        case TextureViewDimension::View1DArray: info.viewType = VK_IMAGE_VIEW_TYPE_1D_ARRAY; break;
        case TextureViewDimension::View2DArray: info.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY; break;
        case TextureViewDimension::ViewCube: info.viewType = VK_IMAGE_VIEW_TYPE_CUBE; break;
        case TextureViewDimension::ViewCubeArray: info.viewType = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY; break;
        case TextureViewDimension::View3D: info.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
        default: info.viewType = VK_IMAGE_VIEW_TYPE_2D; break;
        }
        info.format = ToVkFormat(*format);
        info.components = VkComponentMapping{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                             VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
        // Uses the resolved format, so a view that leaves its format undefined gets the aspect of
        // the texture's format.
        info.subresourceRange.aspectMask = ViewAspect(desc.aspect, *format);
        info.subresourceRange.baseMipLevel = desc.baseMipLevel;
        // A count of 0 means all mips from the base on: 10 mips with base 3 give 7. A base at or
        // past the end gives 0, where a plain subtraction would wrap to a huge count. The layer
        // count follows the same rule.
        info.subresourceRange.levelCount =
            desc.mipLevelCount != 0 ? desc.mipLevelCount : (texture.mipLevels > desc.baseMipLevel ? texture.mipLevels - desc.baseMipLevel : 0);
        info.subresourceRange.baseArrayLayer = desc.baseArrayLayer;
        info.subresourceRange.layerCount = desc.arrayLayerCount != 0
                                               ? desc.arrayLayerCount
                                               : (texture.arrayLayers > desc.baseArrayLayer ? texture.arrayLayers - desc.baseArrayLayer : 0);
        return info;
    }

    // The view stores the texture pointer it was given. The translation writes the resolved format
    // and size straight into the view, before the Vulkan view itself is made.
    ErrorCode VkDeviceImpl::CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView** out)
    {
        *out = nullptr;
        if (texture == nullptr)
            return ErrorCode::Unknown;
        VkTextureViewImpl* view = NewObject<VkTextureViewImpl>(allocator);
        if (view == nullptr)
            return ErrorCode::Unknown;
        view->desc = desc;
        view->texture = texture;
        view->id = TextureView::NextId();
        VkImageViewCreateInfo info = ToImageViewCreateInfo(texture->desc, desc, &view->format, &view->width, &view->height);
        info.image = static_cast<VkTextureImpl*>(texture)->image;
        return HandOut(allocator, view, api->vkCreateImageView(device, &info, nullptr, &view->view), out);
    }

    void VkDeviceImpl::DestroyTextureView(TextureView** object)
    {
        DestroyWith<VkTextureViewImpl>(allocator, object,
                                       [&](VkTextureViewImpl& view) { api->vkDestroyImageView(device, view.view, nullptr); });
    }

    // --- samplers ---

    VkSamplerCreateInfo ToSamplerCreateInfo(const SamplerDesc& desc)
    {
        VkSamplerCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        // Nearest is the only value tested for, so any other filter becomes linear; the mip filter
        // below works the same way.
        info.minFilter = desc.minFilter == FilterMode::Nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
        info.magFilter = desc.magFilter == FilterMode::Nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
        info.mipmapMode =
            desc.mipmapFilter == FilterMode::Nearest ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
        info.addressModeU = static_cast<VkSamplerAddressMode>(AddressMode(desc.addressModeU));
        info.addressModeV = static_cast<VkSamplerAddressMode>(AddressMode(desc.addressModeV));
        info.addressModeW = static_cast<VkSamplerAddressMode>(AddressMode(desc.addressModeW));
        info.mipLodBias = desc.mipLodBias;
        info.minLod = desc.minLod;
        info.maxLod = desc.maxLod;
        // Anisotropic filtering is off for values of 0 and 1, in which case Vulkan ignores the
        // maximum set on the next line.
        info.anisotropyEnable = desc.maxAnisotropy > 1 ? VK_TRUE : VK_FALSE;
        info.maxAnisotropy = static_cast<f32>(desc.maxAnisotropy);
        info.compareEnable = desc.hasCompare ? VK_TRUE : VK_FALSE;
        u32 compare = static_cast<u32>(desc.compare);
        // The compare values are cast by number, which relies on the engine's enum following
        // Vulkan's order from NEVER (0) to ALWAYS (7). A larger value, or a sampler without
        // comparison, gets NEVER.
        info.compareOp = desc.hasCompare && compare <= 7 ? static_cast<VkCompareOp>(compare) : VK_COMPARE_OP_NEVER;
        info.borderColor = desc.borderColor == BorderColor::OpaqueBlack   ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                           : desc.borderColor == BorderColor::OpaqueWhite ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
                                                                          : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
        info.unnormalizedCoordinates = VK_FALSE;
        return info;
    }

    ErrorCode VkDeviceImpl::CreateSampler(const SamplerDesc& desc, Sampler** out)
    {
        *out = nullptr;
        VkSamplerImpl* sampler = NewObject<VkSamplerImpl>(allocator);
        if (sampler == nullptr)
            return ErrorCode::Unknown;
        sampler->desc = desc;
        VkSamplerCreateInfo info = ToSamplerCreateInfo(desc);
        return HandOut(allocator, sampler, api->vkCreateSampler(device, &info, nullptr, &sampler->sampler), out);
    }

    void VkDeviceImpl::DestroySampler(Sampler** object)
    {
        DestroyWith<VkSamplerImpl>(allocator, object,
                                   [&](VkSamplerImpl& sampler) { api->vkDestroySampler(device, sampler.sampler, nullptr); });
    }

    // --- fences ---

    u64 VkFenceImpl::completedValue()
    {
        // The fence is a timeline semaphore, whose counter only grows. A failed query returns 0,
        // which reads as no progress, so callers cannot tell an error from a fence that has not
        // advanced.
        u64 value = 0;
        if (m_api->vkGetSemaphoreCounterValue(device, semaphore, &value) != VK_SUCCESS)
            return 0;
        return value;
    }

    // Blocks until the counter reaches at least the given value or the time runs out. A timeout of
    // 0 only polls. The result is false for a timeout and for an error such as a lost device
    // alike.
    bool VkFenceImpl::wait(u64 value, u64 timeoutNs)
    {
        VkSemaphoreWaitInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
        info.semaphoreCount = 1;
        info.pSemaphores = &semaphore;
        info.pValues = &value;
        return m_api->vkWaitSemaphores(device, &info, timeoutNs) == VK_SUCCESS;
    }

    ErrorCode VkDeviceImpl::createFence(u64 initialValue, Fence** out)
    {
        *out = nullptr;
        VkFenceImpl* fence = NewObject<VkFenceImpl>(allocator, api);
        if (fence == nullptr)
            return ErrorCode::Unknown;
        fence->device = device;
        VkSemaphoreTypeCreateInfo type{};
        type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
        // Without this chained record Vulkan makes a binary semaphore, which has no counter for
        // completedValue and wait to use. Later signals must exceed the initial value.
        type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        type.initialValue = initialValue;
        VkSemaphoreCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        info.pNext = &type;
        return HandOut(allocator, fence, api->vkCreateSemaphore(device, &info, nullptr, &fence->semaphore), out);
    }

    void VkDeviceImpl::destroyFence(Fence** object)
    {
        DestroyWith<VkFenceImpl>(allocator, object,
                                 [&](VkFenceImpl& fence) { api->vkDestroySemaphore(device, fence.semaphore, nullptr); });
    }

    // --- query sets ---

    ErrorCode VkDeviceImpl::CreateQuerySet(const QuerySetDesc& desc, QuerySet** out)
    {
        *out = nullptr;
        VkQuerySetImpl* set = NewObject<VkQuerySetImpl>(allocator);
        if (set == nullptr)
            return ErrorCode::Unknown;
        set->type = desc.type;
        set->count = desc.count;
        VkQueryPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        // Any type other than Timestamp and PipelineStatistics gives an occlusion pool.
        info.queryType = desc.type == QueryType::Timestamp            ? VK_QUERY_TYPE_TIMESTAMP
                         : desc.type == QueryType::PipelineStatistics ? VK_QUERY_TYPE_PIPELINE_STATISTICS
                                                                      : VK_QUERY_TYPE_OCCLUSION;
        info.queryCount = desc.count;
        // Vulkan reads the statistics mask only for this type of pool, so it stays zero for the
        // others.
        if (info.queryType == VK_QUERY_TYPE_PIPELINE_STATISTICS)
            info.pipelineStatistics = 0x4C7;
        return HandOut(allocator, set, api->vkCreateQueryPool(device, &info, nullptr, &set->pool), out);
    }

    void VkDeviceImpl::DestroyQuerySet(QuerySet** object)
    {
        DestroyWith<VkQuerySetImpl>(allocator, object,
                                    [&](VkQuerySetImpl& set) { api->vkDestroyQueryPool(device, set.pool, nullptr); });
    }

    // --- acceleration structures ---

    ErrorCode VkDeviceImpl::CreateAccelStruct(const AccelStructDesc& desc, AccelStruct** out)
    {
        *out = nullptr;
        // Checked before anything is allocated, because the extension's functions and usage flags
        // are valid only on a device with ray tracing enabled.
        if (!rayTracing)
            return ErrorCode::NotSupported;
        VkAccelStructImpl* object = NewObject<VkAccelStructImpl>(allocator);
        if (object == nullptr)
            return ErrorCode::Unknown;
        object->kind = desc.type == AccelStructType::TopLevel ? AccelStructType::TopLevel : AccelStructType::BottomLevel;
        object->device = device;
        // Releases whatever exists so far, recognised by non-null handles, which is why each
        // failing step below resets its handle first. The structure itself is not handled here,
        // since its creation is the last step that can fail.
        auto fail = [&] {
            if (object->memory != VK_NULL_HANDLE)
                api->vkFreeMemory(device, object->memory, nullptr);
            if (object->buffer != VK_NULL_HANDLE)
                api->vkDestroyBuffer(device, object->buffer, nullptr);
            DeleteObject(allocator, object);
            return ErrorCode::Unknown;
        };

        VkBufferCreateInfo bufferInfo{};
        bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        // The storage has a fixed size that does not depend on the geometry, so whatever is later
        // built into the structure must fit in kAccelStructStorageBytes. The structure below is
        // created with the same size and fills the buffer from offset 0.
        bufferInfo.size = kAccelStructStorageBytes;
        bufferInfo.usage =
            VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
        bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (api->vkCreateBuffer(device, &bufferInfo, nullptr, &object->buffer) != VK_SUCCESS)
        {
            object->buffer = VK_NULL_HANDLE;
            return fail();
        }
        VkMemoryRequirements requirements{};
        api->vkGetBufferMemoryRequirements(device, object->buffer, &requirements);
        i32 type = FindMemoryType(adapter->memoryProperties, requirements.memoryTypeBits, kDeviceLocal);
        if (type < 0)
            return fail();
        VkMemoryAllocateFlagsInfo flags{};
        flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
        flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        VkMemoryAllocateInfo allocation{};
        allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocation.pNext = &flags;
        allocation.allocationSize = requirements.size;
        allocation.memoryTypeIndex = static_cast<u32>(type);
        if (api->vkAllocateMemory(device, &allocation, nullptr, &object->memory) != VK_SUCCESS)
        {
            object->memory = VK_NULL_HANDLE;
            return fail();
        }
        api->vkBindBufferMemory(device, object->buffer, object->memory, 0);

        // Extension functions are looked up through the device and may come back null, which is
        // treated like a failed creation.
        auto create = reinterpret_cast<PFN_vkCreateAccelerationStructureKHR>(
            api->vkGetDeviceProcAddr(device, "vkCreateAccelerationStructureKHR"));
        VkAccelerationStructureCreateInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
        info.buffer = object->buffer;
        info.size = kAccelStructStorageBytes;
        info.type = object->kind == AccelStructType::TopLevel ? VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR
                                                              : VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
        if (create == nullptr || create(device, &info, nullptr, &object->handle) != VK_SUCCESS)
        {
            object->handle = VK_NULL_HANDLE;
            return fail();
        }
        auto address = reinterpret_cast<PFN_vkGetAccelerationStructureDeviceAddressKHR>(
            api->vkGetDeviceProcAddr(device, "vkGetAccelerationStructureDeviceAddressKHR"));
        // Top-level instances and shaders' bindings by address refer to a structure through this
        // value. It is fetched once, as it does not change while the structure lives; a missing
        // function does not fail the creation.
        if (address != nullptr)
        {
            VkAccelerationStructureDeviceAddressInfoKHR addressInfo{};
            addressInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR;
            addressInfo.accelerationStructure = object->handle;
            object->address = address(device, &addressInfo);
        }
        *out = object;
        return ErrorCode::Ok;
    }

    void VkDeviceImpl::DestroyAccelStruct(AccelStruct** object)
    {
        auto* accel = static_cast<VkAccelStructImpl*>(Take(object));
        if (accel == nullptr)
            return;
        // The structure lives inside the buffer, so it is destroyed before the memory and the
        // buffer that back it.
        if (accel->handle != VK_NULL_HANDLE)
        {
            auto destroyHandle = reinterpret_cast<PFN_vkDestroyAccelerationStructureKHR>(
                api->vkGetDeviceProcAddr(device, "vkDestroyAccelerationStructureKHR"));
            if (destroyHandle != nullptr)
                destroyHandle(device, accel->handle, nullptr);
        }
        api->vkFreeMemory(device, accel->memory, nullptr);
        api->vkDestroyBuffer(device, accel->buffer, nullptr);
        DeleteObject(allocator, accel);
    }

    // A surface belongs to the Vulkan instance and not to the device, so it is destroyed through
    // the instance handle it carries. Vulkan requires any swapchain made for it to be destroyed
    // first.
    void VkDeviceImpl::DestroySurface(Surface** object)
    {
        auto* surface = static_cast<VkSurfaceImpl*>(Take(object));
        if (surface == nullptr)
            return;
        if (surface->surface != VK_NULL_HANDLE)
            api->vkDestroySurfaceKHR(surface->instance, surface->surface, nullptr);
        surface->surface = VK_NULL_HANDLE;
        DeleteObject(allocator, surface);
    }
} // namespace rhi::vulkan
