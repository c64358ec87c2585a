/*
 * Turns the interface's buffers, textures, views and samplers into WebGPU objects, translating
 * formats, usage flags and descriptors on the way. CPU-writable buffers never map GPU memory: Map
 * hands out a CPU shadow, and the flush methods send its changed bytes as queue writes after
 * comparing them with the copy last sent. Readback buffers have no shadow and are really mapped,
 * with Map pumping device events until the callback reports. Each Init stores its description and
 * function table first, so Release can work from them later, and creation reports failure through
 * an ErrorCode.
 */
#include "WebGpuResources.h"

#include "Rhi/Messages.h"

#include <cstring>

namespace rhi::webgpu
{
    namespace
    {
        // The library's format numbers in the interface's format order (0..67).
        constexpr u8 kFormatTable[kTextureFormatCount] = {
            0,  1,  2,  3,  4,  7,  8,  9,  10, 11, 12, 13, 15, 16, 14, 19, 20, 21, 22, 23, 24, 25, 26,
            27, 28, 30, 29, 31, 32, 34, 35, 33, 38, 39, 40, 0,  0,  42, 43, 41, 45, 46, 47, 48, 49, 44,
            50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 74, 75, 78, 79, 82, 83, 88, 89,
        };

        // Queue writes need offsets and sizes in multiples of 4. 5 gives 8 and 8 stays 8; a value
        // within 3 of the u64 maximum would wrap, so callers bound it first.
        u64 RoundUp4(u64 value) { return (value + 3) & ~u64(3); }
    } // namespace

    // Looks the format up by its numeric position, so the table must keep the enum's order. A
    // number past the table gives Undefined instead of reading out of bounds.
    WGPUTextureFormat ToWGPUTextureFormat(TextureFormat format)
    {
        u32 index = static_cast<u32>(format);
        return index < kTextureFormatCount ? kFormatTable[index] : WGPUTextureFormat_Undefined;
    }

    // The ranges are positions in the interface's format enum, not library values. Reordering that
    // enum means changing these ranges, the format table and WebGpuBlockSize together.
    bool IsColorRenderable(TextureFormat format)
    {
        u32 f = static_cast<u32>(format);
        return f == 1 || (f >= 3 && f <= 8) || (f >= 10 && f <= 19) || (f >= 21 && f <= 26) || (f >= 29 && f <= 34) ||
               (f >= 37 && f <= 39);
    }

    // Translates bit by bit; flags without a branch here are dropped silently.
    WGPUBufferUsage ToWGPUBufferUsage(u32 usage)
    {
        WGPUBufferUsage out = 0;
        if (usage & BufferUsage::CopySrc)
            out |= WGPUBufferUsage_CopySrc;
        if (usage & BufferUsage::CopyDst)
            out |= WGPUBufferUsage_CopyDst;
        if (usage & BufferUsage::Vertex)
            out |= WGPUBufferUsage_Vertex;
        if (usage & BufferUsage::Index)
            out |= WGPUBufferUsage_Index;
        if (usage & BufferUsage::Uniform)
            out |= WGPUBufferUsage_Uniform;
        // WebGPU has a single storage usage for buffers; whether a shader may only read is
        // declared in the binding layout, so both flags end in the same bit.
        if (usage & (BufferUsage::Storage | BufferUsage::StorageRead))
            out |= WGPUBufferUsage_Storage;
        if (usage & BufferUsage::Indirect)
            out |= WGPUBufferUsage_Indirect;
        return out;
    }

    WGPUTextureUsage ToWGPUTextureUsage(u32 usage)
    {
        WGPUTextureUsage out = 0;
        if (usage & TextureUsage::CopySrc)
            out |= WGPUTextureUsage_CopySrc;
        if (usage & TextureUsage::CopyDst)
            out |= WGPUTextureUsage_CopyDst;
        // Input attachments have no usage of their own in WebGPU, so they become ordinary texture
        // bindings.
        if (usage & (TextureUsage::Sampled | TextureUsage::InputAttachment))
            out |= WGPUTextureUsage_TextureBinding;
        if (usage & TextureUsage::Storage)
            out |= WGPUTextureUsage_StorageBinding;
        // Colour and depth-stencil targets share one attachment usage; the texture's format tells
        // them apart.
        if (usage & (TextureUsage::RenderTarget | TextureUsage::DepthStencil))
            out |= WGPUTextureUsage_RenderAttachment;
        return out;
    }

    // Gives the edge length in texels of a format's square compression block, or 1 for formats
    // stored texel by texel. Texture creation divides by this, so it must never be 0.
    u32 WebGpuBlockSize(TextureFormat format)
    {
        u32 f = static_cast<u32>(format);
        if (f >= 46 && f <= 61)
            return 4;
        if (f == 62 || f == 63)
            return 5;
        if (f == 64 || f == 65)
            return 6;
        if (f == 66 || f == 67)
            return 8;
        return 1;
    }

    // --- buffers ---

    ErrorCode WebGpuBuffer::Init(const WebGpuProcs* tableIn, WGPUInstance instanceIn, WGPUDevice deviceIn,
                                 WGPUQueue queueIn, const BufferDesc& description)
    {
        desc = description;
        procs = tableIn;
        instance = instanceIn;
        device = deviceIn;
        queue = queueIn;
        // The upper bound keeps RoundUp4 from wrapping: the largest size accepted is the u64
        // maximum minus 3, which is already a multiple of 4.
        if (desc.size == 0 || desc.size > ~u64(0) - 3)
            return ErrorCode::InvalidArgument;
        // Readback buffers may leave the usage empty because theirs is replaced below.
        if (desc.usage == 0 && desc.memory != MemoryUsage::GpuToCpu)
            return ErrorCode::InvalidArgument;
        WGPUBufferUsage usage = ToWGPUBufferUsage(desc.usage);
        // Flushing the shadow goes through queue writes, which require CopyDst on the destination.
        if (desc.memory == MemoryUsage::CpuToGpu)
            usage |= WGPUBufferUsage_CopyDst;
        else if (desc.memory == MemoryUsage::GpuToCpu)
            usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        roundedSize = RoundUp4(desc.size);
        WGPUBufferDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        descriptor.usage = usage;
        descriptor.size = roundedSize;
        handle = procs->wgpuDeviceCreateBuffer(device, &descriptor);
        if (handle == nullptr)
            return ErrorCode::Unknown;
        // A non-empty shadow is what Map, Unmap and FlushRange test to pick the CPU path. It has
        // the rounded size, so a whole flush is always a valid write length.
        if (desc.memory == MemoryUsage::CpuToGpu || desc.memory == MemoryUsage::GpuPreferred)
            shadow.Resize(static_cast<usize>(roundedSize), u8(0));
        return ErrorCode::Ok;
    }

    // Runs while events are being pumped. Ownership of the request depends on the abandoned flag:
    // normally the waiting Map frees it, but after a timeout nobody waits and the callback must.
    void OnBufferMapped(WGPUMapAsyncStatus status, WGPUStringView, void* user, void*)
    {
        MapRequest* request = static_cast<MapRequest*>(user);
        if (request->abandoned != 0)
        {
            DeleteObject(request->allocator, request);
            return;
        }
        // The result is stored before done, since Map stops waiting and reads it once done is set.
        request->succeeded = status == WGPUMapAsyncStatus_Success ? 1 : 0;
        request->done = 1;
    }

    // Returns the shadow at once for buffers that have one. For readback buffers it blocks until
    // the map request completes, and gives null on timeout, failure or any other memory kind.
    void* WebGpuBuffer::Map()
    {
        if (!shadow.IsEmpty())
        {
            // A new mapping starts with no range flushed, so Unmap will send the whole shadow
            // unless FlushRange is called in between.
            mapDirty = 1;
            rangeFlushed = 0;
            return shadow.Data();
        }
        if (desc.memory != MemoryUsage::GpuToCpu)
            return nullptr;
        core::Allocator* allocator = core::DefaultAllocator();
        MapRequest* request = NewObject<MapRequest>(allocator);
        if (request == nullptr)
            return nullptr;
        // The callback may have to free the request by itself, so the request carries its
        // allocator.
        request->allocator = allocator;
        WGPUBufferMapCallbackInfo info{};
        // With this mode the callback fires only when events are processed, which is why the pump
        // below is needed to make progress.
        info.mode = WGPUCallbackMode_AllowProcessEvents;
        info.callback = &OnBufferMapped;
        info.userdata1 = request;
        procs->wgpuBufferMapAsync(handle, WGPUMapMode_Read, 0, static_cast<size_t>(roundedSize), info);
        procs->PumpDeviceEvents(instance, device, &request->done);
        if (request->done == 0)
        {
            RhiLogError("[webgpu] Buffer::Map timed out with the map request PENDING");
            // The library still holds the pointer, so the request must not be freed here; the late
            // callback sees this flag and deletes it.
            request->abandoned = 1;
            return nullptr;
        }
        bool succeeded = request->succeeded != 0;
        // The callback has already run, so nothing else refers to the request; the result is
        // copied out first.
        DeleteObject(allocator, request);
        if (!succeeded)
        {
            RhiLogError("[webgpu] Buffer::Map failed (MapAsync error)");
            return nullptr;
        }
        gpuMapped = 1;
        // The cast only satisfies the return type: the range was mapped for reading, so callers
        // must not write through it.
        return const_cast<void*>(procs->wgpuBufferGetConstMappedRange(handle, 0, static_cast<size_t>(roundedSize)));
    }

    // Ends either kind of mapping. A readback buffer must pass through here before the GPU uses it
    // again, as WebGPU rejects submitted work that touches a mapped buffer.
    void WebGpuBuffer::Unmap()
    {
        if (!shadow.IsEmpty())
        {
            // Explicit range flushes replace the whole flush: once one was made, bytes changed
            // outside the flushed ranges are not sent here.
            if (rangeFlushed == 0)
                FlushWhole();
            mapDirty = 0;
            rangeFlushed = 0;
            return;
        }
        if (gpuMapped != 0)
        {
            procs->wgpuBufferUnmap(handle);
            gpuMapped = 0;
        }
    }

    // Sends the part of the shadow covering the given bytes, widened to 4-byte boundaries. Offset
    // 5 with size 2 covers bytes 5 and 6, so start is 4, end is RoundUp4(7) = 8 and 4 bytes are
    // written.
    void WebGpuBuffer::FlushRange(u64 offset, u64 size)
    {
        if (shadow.IsEmpty() || size == 0)
            return;
        u64 shadowSize = shadow.Size();
        u64 start = offset & ~u64(3);
        // An offset at or past the shadow's end names nothing; the end is computed without wrapping.
        if (start >= shadowSize)
            return;
        // Comparing the size with the space left avoids adding first, so a huge size meaning "to
        // the end" is clamped instead of overflowing.
        u64 end = size > shadowSize - offset ? shadowSize : RoundUp4(offset + size);
        if (end > shadowSize)
            end = shadowSize;
        u64 length = end - start;
        // The zero fill matches a new WebGPU buffer, whose contents start as zero, so a range that
        // is still zero needs no first write.
        if (uploaded.Size() != shadow.Size())
            uploaded.Resize(shadow.Size(), u8(0));
        mapDirty = 0;
        rangeFlushed = 1;
        // Unchanged bytes cost a comparison but no queue write, and leave uploadCount as it was.
        if (std::memcmp(shadow.Data() + start, uploaded.Data() + start, static_cast<usize>(length)) == 0)
            return;
        procs->wgpuQueueWriteBuffer(queue, handle, start, shadow.Data() + start, static_cast<size_t>(length));
        std::memcpy(uploaded.Data() + start, shadow.Data() + start, static_cast<usize>(length));
        ++uploadCount;
    }

    void WebGpuBuffer::FlushWhole()
    {
        // The size test comes first because uploaded is empty before the first flush, and
        // comparing then would read past its end.
        if (uploaded.Size() == shadow.Size() && std::memcmp(uploaded.Data(), shadow.Data(), shadow.Size()) == 0)
            return;
        procs->wgpuQueueWriteBuffer(queue, handle, 0, shadow.Data(), shadow.Size());
        uploaded.Resize(shadow.Size(), u8(0));
        std::memcpy(uploaded.Data(), shadow.Data(), shadow.Size());
        ++uploadCount;
    }

    // Leaves mapDirty set, so a buffer kept mapped is compared again on every call and later
    // writes through the same pointer are still picked up.
    void WebGpuBuffer::FlushIfDirty()
    {
        if (mapDirty != 0)
            FlushWhole();
    }

    void WebGpuBuffer::Release()
    {
        if (handle != nullptr)
            procs->wgpuBufferRelease(handle);
        handle = nullptr;
    }

    // --- textures ---

    ErrorCode WebGpuTexture::Init(const WebGpuProcs* table, WGPUDevice device, const TextureDesc& description)
    {
        desc = description;
        procs = table;
        WGPUTextureFormat format = ToWGPUTextureFormat(desc.format);
        // Tells a format the library cannot express from one the caller left undefined; only the
        // former is refused here.
        if (desc.format != TextureFormat::Undefined && format == WGPUTextureFormat_Undefined)
            return ErrorCode::NotSupported;
        WGPUTextureUsage usage = ToWGPUTextureUsage(desc.usage);
        // Mip generation renders each level from the one above, so mipmapped 2D colour textures are
        // always made sampleable and renderable.
        if (desc.dimension == TextureDimension::Dim2D && desc.mipLevels > 1 && IsColorRenderable(desc.format))
            usage |= WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
        u32 dimension = static_cast<u32>(desc.dimension);
        WGPUTextureDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        descriptor.usage = usage;
        descriptor.dimension = dimension == 0   ? WGPUTextureDimension_1D
                               : dimension == 2 ? WGPUTextureDimension_3D
                                                : WGPUTextureDimension_2D;
        // WebGPU requires the base size of compressed textures to be a multiple of the block. A
        // width of 5 with block 4 becomes (5 + 3) / 4 * 4 = 8; the u64 sum cannot wrap.
        u32 block = WebGpuBlockSize(desc.format);
        descriptor.size.width = static_cast<u32>((u64(desc.width) + block - 1) / block * block);
        descriptor.size.height = static_cast<u32>((u64(desc.height) + block - 1) / block * block);
        // One library field holds both meanings: depth for 3D textures, layer count for the
        // others.
        descriptor.size.depthOrArrayLayers = dimension == 2 ? desc.depth : desc.arrayLayers;
        descriptor.format = format;
        descriptor.mipLevelCount = desc.mipLevels;
        descriptor.sampleCount = desc.sampleCount;
        // Declared outside the branch because the descriptor keeps a pointer to it until the
        // texture is created.
        WGPUTextureFormat viewFormat = ToWGPUTextureFormat(desc.alternateViewFormat);
        if (desc.alternateViewFormat != TextureFormat::Undefined)
        {
            descriptor.viewFormatCount = 1;
            descriptor.viewFormats = &viewFormat;
        }
        handle = procs->wgpuDeviceCreateTexture(device, &descriptor);
        if (handle == nullptr)
            return ErrorCode::Unknown;
        owned = 1;
        return ErrorCode::Ok;
    }

    // Adopts a texture owned elsewhere: with owned at 0, Release forgets the handle without
    // dropping a reference.
    void WebGpuTexture::Wrap(const WebGpuProcs* table, WGPUTexture texture, const TextureDesc& description)
    {
        desc = description;
        procs = table;
        handle = texture;
        owned = 0;
    }

    void WebGpuTexture::Release()
    {
        if (handle != nullptr && owned != 0)
            procs->wgpuTextureRelease(handle);
        handle = nullptr;
    }

    // Keeps a plain pointer to the viewed texture, which must be non-null and already hold a
    // handle.
    ErrorCode WebGpuTextureView::Init(const WebGpuProcs* table, WebGpuTexture* viewed, const TextureViewDesc& description)
    {
        desc = description;
        texture = viewed;
        procs = table;
        WGPUTextureViewDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        switch (desc.dimension)
        {
        case TextureViewDimension::View1D:
            descriptor.dimension = WGPUTextureViewDimension_1D;
            break;
        // WebGPU has no arrayed 1D view, so this stops before anything is created.
        case TextureViewDimension::View1DArray:
            return ErrorCode::NotSupported;
        case TextureViewDimension::View2DArray:
            descriptor.dimension = WGPUTextureViewDimension_2DArray;
            break;
        case TextureViewDimension::ViewCube:
            descriptor.dimension = WGPUTextureViewDimension_Cube;
            break;
        case TextureViewDimension::ViewCubeArray:
            descriptor.dimension = WGPUTextureViewDimension_CubeArray;
            break;
        case TextureViewDimension::View3D:
            descriptor.dimension = WGPUTextureViewDimension_3D;
            break;
        default:
            descriptor.dimension = WGPUTextureViewDimension_2D;
            break;
        }
        // An undefined format here lets WebGPU derive the view's format from the texture.
        descriptor.format = ToWGPUTextureFormat(desc.format);
        descriptor.baseMipLevel = desc.baseMipLevel;
        descriptor.mipLevelCount = desc.mipLevelCount;
        descriptor.baseArrayLayer = desc.baseArrayLayer;
        descriptor.arrayLayerCount = desc.arrayLayerCount;
        descriptor.aspect = desc.aspect == TextureAspect::DepthOnly     ? WGPUTextureAspect_DepthOnly
                            : desc.aspect == TextureAspect::StencilOnly ? WGPUTextureAspect_StencilOnly
                                                                        : WGPUTextureAspect_All;
        handle = procs->wgpuTextureCreateView(viewed->handle, &descriptor);
        if (handle == nullptr)
            return ErrorCode::Unknown;
        id = NextId();
        return ErrorCode::Ok;
    }

    void WebGpuTextureView::Release()
    {
        if (handle != nullptr)
            procs->wgpuTextureViewRelease(handle);
        handle = nullptr;
    }

    namespace
    {
        WGPUAddressMode ToWGPUAddressMode(AddressMode mode)
        {
            switch (mode)
            {
            case AddressMode::MirrorRepeat:
                return WGPUAddressMode_MirrorRepeat;
            case AddressMode::ClampToEdge:
            // WebGPU has no border colour, so border clamping falls back to the edge texel.
            case AddressMode::ClampToBorder:
                return WGPUAddressMode_ClampToEdge;
            default:
                return WGPUAddressMode_Repeat;
            }
        }
    } // namespace

    ErrorCode WebGpuSampler::Init(const WebGpuProcs* table, WGPUDevice device, const SamplerDesc& description)
    {
        desc = description;
        procs = table;
        WGPUSamplerDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        descriptor.addressModeU = ToWGPUAddressMode(desc.addressModeU);
        descriptor.addressModeV = ToWGPUAddressMode(desc.addressModeV);
        descriptor.addressModeW = ToWGPUAddressMode(desc.addressModeW);
        bool magLinear = desc.magFilter != FilterMode::Nearest;
        bool minLinear = desc.minFilter != FilterMode::Nearest;
        bool mipLinear = desc.mipmapFilter != FilterMode::Nearest;
        descriptor.magFilter = magLinear ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
        descriptor.minFilter = minLinear ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
        descriptor.mipmapFilter = mipLinear ? WGPUMipmapFilterMode_Linear : WGPUMipmapFilterMode_Nearest;
        descriptor.lodMinClamp = desc.minLod;
        descriptor.lodMaxClamp = desc.maxLod;
        if (desc.hasCompare)
        {
            u32 compare = static_cast<u32>(desc.compare);
            // Relies on both enums listing the eight comparisons in the same order from Never: 0
            // gives Never, 7 gives Always, and larger values also fall back to Always.
            descriptor.compare = compare <= 7 ? WGPUCompareFunction_Never + compare : WGPUCompareFunction_Always;
        }
        else
            descriptor.compare = WGPUCompareFunction_Undefined;
        // WebGPU accepts anisotropy above 1 only when all three filters are linear, and never
        // accepts 0, so other cases are forced to 1.
        descriptor.maxAnisotropy =
            magLinear && minLinear && mipLinear ? (desc.maxAnisotropy == 0 ? u16(1) : desc.maxAnisotropy) : u16(1);
        handle = procs->wgpuDeviceCreateSampler(device, &descriptor);
        return handle != nullptr ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    void WebGpuSampler::Release()
    {
        if (handle != nullptr)
            procs->wgpuSamplerRelease(handle);
        handle = nullptr;
    }
} // namespace rhi::webgpu
