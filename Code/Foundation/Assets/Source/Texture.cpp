/*
 * Turns stored texture documents and their texel bytes into GPU textures, each bundled with a view
 * and a sampler in a reference-counted Texture that destroys them. Load does this in one call;
 * Decode and Finalize split it, so that reading files happens in the first and device work in the
 * second. Both routes end in CreateRenderTexture or CreateTextureFromResource, which check the
 * description against the device limits before creating anything, undo their own work on failure
 * and hand the handles over through Init. The upload regions and the warning about short texel
 * data share one layout calculation, so they agree on how many bytes a level takes.
 */
#include "Assets/Texture.h"

#include "Sidecar.h"

#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Rhi/Interfaces.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"

#include <atomic>

namespace assets
{
    namespace
    {
        // Relaxed order is enough because no other data is published through the counter; the
        // atomic add alone keeps ids distinct between threads.
        std::atomic<u64> g_lastTextureId{0};

        // Increments, then answers the new value: the first id is 1.
        u64 NextTextureId() { return g_lastTextureId.fetch_add(1, std::memory_order_relaxed) + 1; }

        // Masks out bit 1 and tests the rest, so 0 and 2 give Nearest while 1, 3 and anything
        // above give Linear. SamplerDescOf looks at the value 3 separately for the mipmap filter.
        rhi::FilterMode FilterOf(u8 value) { return (value & ~2u) == 0 ? rhi::FilterMode::Nearest : rhi::FilterMode::Linear; }

        // Takes the raw byte of a document, so it must answer for every value: 0 and anything
        // above 3 fall back to Repeat.
        rhi::AddressMode AddressOf(u8 value)
        {
            switch (value)
            {
            case 1: return rhi::AddressMode::ClampToEdge;
            case 2: return rhi::AddressMode::ClampToBorder;
            case 3: return rhi::AddressMode::MirrorRepeat;
            default: return rhi::AddressMode::Repeat;
            }
        }

        // Byte layout of one mip level or cube face. A size of 0 marks a layout that cannot be
        // uploaded, and callers test for it.
        struct LevelLayout
        {
            u64 size = 0;
            u32 bytesPerRow = 0;
            u32 rowsPerImage = 0;
        };

        // Sizes in u64: a large level must not wrap around and pass the byte-count check.
        LevelLayout LayoutOf(rhi::TextureFormat format, u32 width, u32 height)
        {
            LevelLayout level;
            if (rhi::IsCompressedFormat(format))
            {
                u32 bh = rhi::FormatBlockHeight(format);
                // Rounds up to whole block rows, since a partly covered block is still stored in
                // full: height 10 with blocks 4 high gives (10 + 3) / 4 = 3 rows. The cast comes
                // first so that the addition cannot wrap in 32 bits.
                u64 rows = (static_cast<u64>(height) + bh - 1) / bh;
                u64 rowBytes = rhi::CompressedRowBytes(format, width);
                level.size = rowBytes * rows;
                // The upload layout holds the row pitch in 32 bits. A longer row becomes 0 here
                // instead of being truncated to a wrong but plausible pitch.
                level.bytesPerRow = rowBytes > 0xFFFFFFFFu ? 0 : static_cast<u32>(rowBytes);
                level.rowsPerImage = static_cast<u32>(rows);
            }
            else
            {
                u64 rowBytes = static_cast<u64>(rhi::FormatBytesPerPixel(format)) * width;
                level.size = rowBytes * height;
                level.bytesPerRow = rowBytes > 0xFFFFFFFFu ? 0 : static_cast<u32>(rowBytes);
                level.rowsPerImage = height;
            }
            // Joins the failure cases into one signal: a zero width, a format with no bytes per
            // texel and a row too long for 32 bits all end with size 0.
            if (level.bytesPerRow == 0)
                level.size = 0;
            return level;
        }

        // True when the device makes the texture; otherwise the refusal is logged. A document's size,
        // layer count or format that no device takes never reaches the device.
        bool DeviceTakes(rhi::Device* device, const rhi::TextureDesc& desc)
        {
            // The fault is a text that names the reason, or null when the description is within
            // the limits.
            const char* fault = rhi::TextureDescFault(desc, rhi::TextureLimits::Of(device->limits));
            if (fault == nullptr)
                return true;
            core::Log(core::LogLevel::Warning, "Assets",
                      "a texture of {} x {} texels, layer count {}, mip count {}, format {}, is refused: {}", desc.width,
                      desc.height, desc.arrayLayers, desc.mipLevels, static_cast<u32>(desc.format), fault);
            return false;
        }

        // Copies each region from its slice of bytes into the texture through one transfer batch.
        // Every region's offset and size must lie inside bytes; ComputeUploadRegions keeps to
        // that. Without a queue or a batch it returns with nothing written, and since it reports
        // no result the callers carry on with the texture they made.
        void Upload(rhi::Device* device, rhi::Texture* texture, core::Span<const u8> bytes,
                    core::Span<const TextureUploadRegion> regions)
        {
            rhi::Queue* queue = device->GetQueue(rhi::QueueType::Graphics, 0);
            if (queue == nullptr || regions.IsEmpty())
                return;
            rhi::TransferBatch* batch = nullptr;
            // Both the error code and the pointer are checked, as for the device objects below, so
            // a null batch is never used.
            if (queue->createTransferBatch(&batch) != core::ErrorCode::Ok || batch == nullptr)
                return;
            for (const TextureUploadRegion& region : regions)
                batch->writeTexture(texture, bytes.SubSpan(static_cast<usize>(region.offset), static_cast<usize>(region.size)),
                                    region.layout, region.extent, region.mipLevel, region.arrayLayer);
            batch->submit();
            queue->destroyTransferBatch(&batch);
        }

        // Bytes every level (or every cube face) of the document needs; the mip count is held to
        // the 32 levels any size can have.
        u64 TexelBytesNeeded(const TextureResource& resource)
        {
            auto format = static_cast<rhi::TextureFormat>(resource.format);
            if (resource.shape == 3)
                return LayoutOf(format, resource.width, resource.height).size * 6;
            u64 total = 0;
            u32 width = resource.width, height = resource.height;
            // Load and Decode get here before DeviceTakes has seen the document, so the mip count
            // is still whatever the file says. The cap keeps a count in the billions from spinning
            // this loop.
            const u32 levels = resource.mipLevels < 32 ? resource.mipLevels : 32;
            for (u32 mip = 0; mip < levels; ++mip)
            {
                total += LayoutOf(format, width, height).size;
                // Halves and rounds down but stops at 1, the usual mip rule: 5 x 2 goes to 2 x 1,
                // then 1 x 1. ComputeUploadRegions steps the same way, and the two must stay alike
                // or the warning would disagree with what is uploaded.
                width = width > 1 ? width / 2 : 1;
                height = height > 1 ? height / 2 : 1;
            }
            return total;
        }

        // Texels short of what the document describes upload only the levels they hold; the rest
        // would draw black without a word.
        void WarnIfTexelsShort(core::AssetEntry& entry, const TextureResource& resource, u64 bytes)
        {
            // A level whose layout is rejected counts as 0 bytes, so it adds nothing to the
            // shortfall reported here.
            const u64 needed = TexelBytesNeeded(resource);
            if (bytes >= needed)
                return;
            core::Log(core::LogLevel::Warning, "Assets",
                      "texture '{}': its texels '{}' hold {} of the {} bytes its {} x {} texels ({} level(s)) need - it is cut "
                      "short or missing, and what is not there draws black",
                      entry.Path().View(), entry.SidecarPath("data", true).View(), bytes, needed, resource.width,
                      resource.height, resource.shape == 3 ? 1u : resource.mipLevels);
        }
    } // namespace

    // ---- documents

    void TextureResource::DescribeType(core::TypeBuilder<TextureResource>& type) { type.Base<core::ISerializable>(); }

    // Every field goes through the same call whether the document is read or written, so key names
    // and their order belong to the stored format. Values are taken as they come; range checks
    // wait until the texture is created.
    void TextureResource::Serialize(core::Serializer& s)
    {
        s.Field("width", width);
        s.Field("height", height);
        s.Field("depthOrArrayLayers", depthOrArrayLayers);
        s.Field("mipLevels", mipLevels);
        s.Field("format", format);
        s.Field("shape", shape);
        s.Field("minFilter", minFilter);
        s.Field("magFilter", magFilter);
        s.Field("wrapU", wrapU);
        s.Field("wrapV", wrapV);
        s.Field("wrapW", wrapW);
        s.Field("generateMipmaps", generateMipmaps);
        s.Field("anisotropy", anisotropy);
    }

    void RenderTextureResource::DescribeType(core::TypeBuilder<RenderTextureResource>& type)
    {
        type.Base<core::ISerializable>();
    }

    void RenderTextureResource::Serialize(core::Serializer& s)
    {
        s.Field("width", width);
        s.Field("height", height);
        s.Field("format", format);
    }

    // Allows sides from 1 to 4096 and just two formats. CreateRenderTexture relies on the width
    // limit when it narrows the row size to 32 bits.
    bool RenderTextureResource::IsValid() const
    {
        return width >= 1 && width <= 4096 && height >= 1 && height <= 4096 && (format == 19 || format == 34);
    }

    void DecodedTexture::DescribeType(core::TypeBuilder<DecodedTexture>& type) { type.Base<core::Object>(); }

    // ---- runtime texture

    void Texture::DescribeType(core::TypeBuilder<Texture>& type) { type.Base<core::Object>(); }

    // Destroys what Init handed over. A null device means Init never ran, so there is nothing to
    // release. The view goes before the texture it was created from, and the sampler may be null
    // because creation tolerates a failed one.
    Texture::~Texture()
    {
        if (m_device == nullptr)
            return;
        if (m_view != nullptr)
            m_device->DestroyTextureView(&m_view);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        if (m_gpuTexture != nullptr)
            m_device->DestroyTexture(&m_gpuTexture);
    }

    // Takes ownership of the handles, which the destructor later gives back to the same device, so
    // the device must outlive this object. Call it once per texture: a second call would overwrite
    // the handles without destroying them. The id is drawn here, so an object that was never
    // initialised uses none up.
    void Texture::Init(rhi::Device* device, rhi::Texture* texture, rhi::TextureView* view, rhi::Sampler* sampler,
                       u32 width, u32 height, u32 format, u32 isCube)
    {
        m_device = device;
        m_gpuTexture = texture;
        m_view = view;
        m_sampler = sampler;
        m_width = width;
        m_height = height;
        m_format = format;
        m_isCube = isCube;
        m_id = NextTextureId();
    }

    // ---- layout

    core::Array<TextureUploadRegion> ComputeUploadRegions(const TextureResource& resource, u64 byteCount)
    {
        // Lists the pieces of a tightly packed texel block that are completely present. A cut-off
        // face or level is dropped together with everything after it, so no region reaches past
        // byteCount.
        core::Array<TextureUploadRegion> regions;
        auto format = static_cast<rhi::TextureFormat>(resource.format);
        if (resource.shape == 3)
        {
            LevelLayout face = LayoutOf(format, resource.width, resource.height);
            // With a size of 0 the loop condition below would hold for all six faces and produce
            // empty regions.
            if (face.size == 0)
                return regions;
            // Faces lie one after another at full size. With 4096 bytes per face and 10000 bytes
            // of data, faces 0 and 1 are listed, and face 2 would need 12288.
            for (u32 f = 0; f < 6 && face.size * (f + 1) <= byteCount; ++f)
            {
                TextureUploadRegion region;
                region.offset = face.size * f;
                region.size = face.size;
                region.layout = {0, face.bytesPerRow, face.rowsPerImage};
                region.extent = {resource.width, resource.height, 1};
                region.arrayLayer = f;
                regions.PushBack(region);
            }
            return regions;
        }
        u64 offset = 0;
        u32 width = resource.width, height = resource.height;
        for (u32 mip = 0; mip < resource.mipLevels; ++mip)
        {
            LevelLayout level = LayoutOf(format, width, height);
            // Offset never exceeds byteCount, so the subtraction cannot wrap, whereas adding the
            // size to the offset could. A 4 x 4 texture of 4-byte texels with three levels needs
            // 64 + 16 + 4 = 84 bytes; given 80, the last level finds 0 bytes left and the loop
            // ends after two regions.
            if (level.size == 0 || level.size > byteCount - offset)
                break;
            TextureUploadRegion region;
            region.offset = offset;
            region.size = level.size;
            region.layout = {0, level.bytesPerRow, level.rowsPerImage};
            region.extent = {width, height, 1};
            region.mipLevel = mip;
            regions.PushBack(region);
            offset += level.size;
            width = width > 1 ? width / 2 : 1;
            height = height > 1 ? height / 2 : 1;
        }
        return regions;
    }

    rhi::SamplerDesc SamplerDescOf(const TextureResource& resource)
    {
        rhi::SamplerDesc desc;
        desc.minFilter = FilterOf(resource.minFilter);
        desc.magFilter = FilterOf(resource.magFilter);
        // Blends between mip levels whenever there is more than one, whatever the document's
        // minFilter says. With a single level, only minFilter 3 asks for Linear.
        desc.mipmapFilter = resource.mipLevels > 1 || resource.minFilter == 3 ? rhi::FilterMode::Linear
                                                                             : rhi::FilterMode::Nearest;
        desc.addressModeU = AddressOf(resource.wrapU);
        desc.addressModeV = AddressOf(resource.wrapV);
        desc.addressModeW = AddressOf(resource.wrapW);
        // Far above any possible mip count, so the sampler never cuts the chain short.
        desc.maxLod = 1000.0f;
        // A NaN or huge value from a document must not reach the integer conversion unchecked.
        f32 anisotropy = resource.anisotropy > 1.0f ? resource.anisotropy : 1.0f;
        // The fraction is dropped, so 7.9 becomes 7, and 65535 is the most the 16-bit field holds.
        // A NaN fails the comparison above and has already become 1.
        desc.maxAnisotropy = anisotropy >= 65535.0f ? u16(65535) : static_cast<u16>(anisotropy);
        return desc;
    }

    // ---- creation

    core::Ref<Texture> CreateRenderTexture(TextureFactory& factory, const RenderTextureResource& resource)
    {
        rhi::Device* device = factory.Device();
        // Checked before any size arithmetic, which depends on the limits that IsValid sets.
        if (!resource.IsValid() || device == nullptr)
            return {};
        auto format = static_cast<rhi::TextureFormat>(resource.format);
        rhi::TextureDesc desc =
            rhi::TextureDesc::RenderTarget2D(format, resource.width, resource.height, 1, core::StringView("RenderTexture"));
        // CopyDst is needed for the zero upload below; CopySrc lets the rendered image be copied
        // out again.
        desc.usage |= rhi::TextureUsage::CopySrc | rhi::TextureUsage::CopyDst;
        if (!DeviceTakes(device, desc))
            return {};
        rhi::Texture* texture = nullptr;
        if (device->CreateTexture(desc, &texture) != core::ErrorCode::Ok || texture == nullptr)
            return {};
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = format;
        viewDesc.dimension = rhi::TextureViewDimension::View2D;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = 1;
        rhi::TextureView* view = nullptr;
        if (device->CreateTextureView(texture, viewDesc, &view) != core::ErrorCode::Ok || view == nullptr)
        {
            // Until Init runs no object owns the handles, so each failure has to destroy what was
            // made so far.
            device->DestroyTexture(&texture);
            return {};
        }

        // Writes zeros over the whole image, so a first read does not depend on what the memory
        // held. At 256 x 128 with 4-byte texels that is 1024 bytes per row and 131072 in total.
        TextureUploadRegion clear;
        u64 rowBytes = static_cast<u64>(rhi::FormatBytesPerPixel(format)) * resource.width;
        clear.size = rowBytes * resource.height;
        clear.layout = {0, static_cast<u32>(rowBytes), resource.height};
        clear.extent = {resource.width, resource.height, 1};
        core::Array<u8> zeros;
        // Nothing else fills the array, so the clear depends on Resize setting new bytes to zero.
        zeros.Resize(static_cast<usize>(clear.size));
        Upload(device, texture, zeros.AsSpan(), core::Span<const TextureUploadRegion>(&clear, 1));

        rhi::SamplerDesc samplerDesc;
        samplerDesc.minFilter = samplerDesc.magFilter = samplerDesc.mipmapFilter = rhi::FilterMode::Linear;
        samplerDesc.addressModeU = samplerDesc.addressModeV = samplerDesc.addressModeW = rhi::AddressMode::ClampToEdge;
        samplerDesc.maxLod = 1000.0f;
        samplerDesc.maxAnisotropy = 1;
        rhi::Sampler* sampler = nullptr;
        // A missing sampler does not fail the creation. The pointer is reset so that later null
        // checks, here and in the destructor, can be relied on.
        if (device->CreateSampler(samplerDesc, &sampler) != core::ErrorCode::Ok)
            sampler = nullptr;

        core::Ref<Texture> result = core::MakeRef<Texture>(factory.Allocator());
        if (!result)
        {
            if (sampler != nullptr)
                device->DestroySampler(&sampler);
            device->DestroyTextureView(&view);
            device->DestroyTexture(&texture);
            return {};
        }
        // From here on the Texture owns all three handles.
        result->Init(device, texture, view, sampler, resource.width, resource.height, resource.format, 0);
        return result;
    }

    core::Ref<Texture> CreateTextureFromResource(TextureFactory& factory, const TextureResource& resource,
                                                 core::Span<const u8> pixels)
    {
        rhi::Device* device = factory.Device();
        if (device == nullptr)
            return {};
        bool cube = resource.shape == 3;
        auto format = static_cast<rhi::TextureFormat>(resource.format);
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        desc.format = format;
        desc.width = resource.width;
        desc.height = resource.height;
        desc.depth = 1;
        // A cube always has six layers, whatever layer count the document gives.
        desc.arrayLayers = cube ? 6 : resource.depthOrArrayLayers;
        desc.mipLevels = resource.mipLevels;
        desc.sampleCount = 1;
        desc.usage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;
        // The check also holds the mip count to the full chain of the size, which keeps a document's
        // count from driving per-level work below.
        if (!DeviceTakes(device, desc))
            return {};
        rhi::Texture* texture = nullptr;
        if (device->CreateTexture(desc, &texture) != core::ErrorCode::Ok || texture == nullptr)
            return {};
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = format;
        viewDesc.dimension = cube ? rhi::TextureViewDimension::ViewCube : rhi::TextureViewDimension::View2D;
        viewDesc.mipLevelCount = resource.mipLevels;
        viewDesc.arrayLayerCount = desc.arrayLayers;
        rhi::TextureView* view = nullptr;
        if (device->CreateTextureView(texture, viewDesc, &view) != core::ErrorCode::Ok || view == nullptr)
        {
            device->DestroyTexture(&texture);
            return {};
        }
        // Without texels the texture is still created, only nothing is uploaded to it.
        if (!pixels.IsEmpty())
        {
            // Lists only what the data fully covers, so short data leaves the later levels or
            // faces unwritten instead of failing the load.
            core::Array<TextureUploadRegion> regions = ComputeUploadRegions(resource, pixels.Size());
            Upload(device, texture, pixels, regions.AsSpan());
        }
        rhi::Sampler* sampler = nullptr;
        if (device->CreateSampler(SamplerDescOf(resource), &sampler) != core::ErrorCode::Ok)
            sampler = nullptr;

        core::Ref<Texture> result = core::MakeRef<Texture>(factory.Allocator());
        if (!result)
        {
            if (sampler != nullptr)
                device->DestroySampler(&sampler);
            device->DestroyTextureView(&view);
            device->DestroyTexture(&texture);
            return {};
        }
        result->Init(device, texture, view, sampler, resource.width, resource.height, resource.format, cube ? 1u : 0u);
        return result;
    }

    // ---- factory

    const core::TypeInfo* TextureFactory::ProductType() const { return core::TypeInfoOf<Texture>(); }
    const core::TypeInfo* TextureFactory::SourceType() const { return core::TypeInfoOf<TextureResource>(); }

    core::Ref<core::RefCounted> TextureFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        // The document's type picks the route. The temporary Ref lives until the end of the full
        // expression, so the returned Ref takes its own hold on the object before the temporary
        // lets go.
        if (const auto* target = core::Cast<RenderTextureResource>(document.Get()))
            return core::Ref<core::RefCounted>(CreateRenderTexture(*this, *target).Get());
        if (const auto* sampled = core::Cast<TextureResource>(document.Get()))
        {
            core::Array<u8> data = detail::ReadSidecar(entry, core::StringView("data"));
            WarnIfTexelsShort(entry, *sampled, data.Size());
            return core::Ref<core::RefCounted>(CreateTextureFromResource(*this, *sampled, data.AsSpan()).Get());
        }
        return {};
    }

    // First half of the split load: reads the document and its texels but creates no device
    // object. Documents of any other type give an empty result.
    core::Ref<core::RefCounted> TextureFactory::Decode(core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        bool target = core::IsA<RenderTextureResource>(document.Get());
        bool sampled = core::IsA<TextureResource>(document.Get());
        if (!target && !sampled)
            return {};
        core::Ref<DecodedTexture> decoded = core::MakeRef<DecodedTexture>(m_allocator);
        if (!decoded)
            return {};
        // Keeps the document alive for Finalize, which reads the size, format and sampler settings
        // from it.
        decoded->resource = document;
        // A render target has no stored texels, so its data stays empty.
        if (sampled)
        {
            decoded->data = detail::ReadSidecar(entry, core::StringView("data"));
            WarnIfTexelsShort(entry, *core::Cast<TextureResource>(document.Get()), decoded->data.Size());
        }
        return core::Ref<core::RefCounted>(decoded.Get());
    }

    // Second half of the split load: makes the device objects from what Decode gathered. An
    // intermediate of another type gives an empty result.
    core::Ref<core::RefCounted> TextureFactory::Finalize(resource::ResourceManager&,
                                                         core::Ref<core::RefCounted>&& intermediate)
    {
        // Taking over the reference frees the decoded texels when this function returns, unless
        // someone else still holds them.
        core::Ref<core::RefCounted> held = std::move(intermediate);
        auto* decoded = core::Cast<DecodedTexture>(held.Get());
        if (decoded == nullptr)
            return {};
        if (const auto* target = core::Cast<RenderTextureResource>(decoded->resource.Get()))
            return core::Ref<core::RefCounted>(CreateRenderTexture(*this, *target).Get());
        if (const auto* sampled = core::Cast<TextureResource>(decoded->resource.Get()))
            return core::Ref<core::RefCounted>(CreateTextureFromResource(*this, *sampled, decoded->data.AsSpan()).Get());
        return {};
    }

    void RegisterTextureTypes()
    {
        // The initialiser of a function-local static runs once, even when threads race to it, so
        // repeated calls register nothing twice.
        static const bool registered = [] {
            core::RegisterType<TextureResource>(core::kRuntimeOwnerId);
            core::RegisterType<RenderTextureResource>(core::kRuntimeOwnerId);
            core::RegisterType<DecodedTexture>(core::kRuntimeOwnerId);
            core::RegisterType<Texture>(core::kRuntimeOwnerId);
            // Only the two document types get a creator here; DecodedTexture and Texture are made
            // directly by the code above.
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<TextureResource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<TextureResource>(core::DefaultAllocator()).Get());
            });
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<RenderTextureResource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<RenderTextureResource>(core::DefaultAllocator()).Get());
            });
            return true;
        }();
        // Marks the variable as used, since it exists only for its initialiser.
        static_cast<void>(registered);
    }

    core::UniquePtr<resource::ResourceFactory> CreateTextureFactory(core::Allocator* allocator, rhi::Device* device)
    {
        // Without a device there is no factory at all, so the caller must be ready for an empty
        // pointer.
        if (device == nullptr)
            return {};
        return core::MakeUnique<TextureFactory>(allocator, allocator, device);
    }
} // namespace assets
