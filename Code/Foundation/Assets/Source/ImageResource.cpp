/*
 * Loads an image from an asset entry in two steps: the document supplies size, format and colour
 * space, and the sidecar "pixels" supplies the bytes. The factory wraps that load for the resource
 * manager, and AsImageBuffer then exposes the result as a view without copying the texels.
 * ReadSidecar is the shared helper that turns a named sidecar into a byte array.
 */
#include "Assets/ImageResource.h"

#include "Sidecar.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"

namespace assets
{
    void ImageResource::DescribeType(core::TypeBuilder<ImageResource>& type) { type.Base<core::ISerializable>(); }

    // The pixels are not a field here; LoadImageResource fills them from the sidecar.
    void ImageResource::Serialize(core::Serializer& s)
    {
        s.Field("width", width);
        s.Field("height", height);
        s.Field("format", format);
        s.Field("colorSpace", colorSpace);
    }

    // The view points into `pixels`, so it must not be used after this resource is gone or that
    // array changes.
    ImageBufferView ImageResource::AsImageBuffer() const
    {
        const u8* data = pixels.IsEmpty() ? nullptr : pixels.Data();
        // The view takes signed sizes, so larger values stop at the i32 maximum instead of turning
        // negative: 0x80000000 becomes 0x7FFFFFFF.
        i32 w = width > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<i32>(width);
        i32 h = height > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<i32>(height);
        return ImageBufferView(w, h, static_cast<ImageFormat>(format), data, pixels.Size(), colorSpace);
    }

    core::Ref<ImageResource> LoadImageResource(core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        core::Ref<ImageResource> image(core::Cast<ImageResource>(document.Get()));
        if (!image)
            return {};
        // A missing or unreadable sidecar does not fail the load; the image comes back with its
        // size and format but no pixels.
        core::Array<u8> bytes = detail::ReadSidecar(entry, core::StringView("pixels"));
        image->pixels = std::move(bytes);
        return image;
    }

    const core::TypeInfo* ImageResourceFactory::ProductType() const { return core::TypeInfoOf<ImageResource>(); }
    const core::TypeInfo* ImageResourceFactory::SourceType() const { return core::TypeInfoOf<ImageResource>(); }

    core::Ref<core::RefCounted> ImageResourceFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        // The temporary Ref lives to the end of this expression, so the object is still held when
        // the new Ref takes its pointer. A failed load passes through as null.
        return core::Ref<core::RefCounted>(LoadImageResource(entry).Get());
    }

    void RegisterImageTypes()
    {
        // The initialiser of a function-local static runs once, even with concurrent callers, so
        // repeated calls register nothing twice.
        static const bool registered = [] {
            core::RegisterType<ImageResource>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<ImageResource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<ImageResource>(core::DefaultAllocator()).Get());
            });
            return true;
        }();
        static_cast<void>(registered);
    }

    namespace detail
    {
        // Gives all of the sidecar or nothing. An empty result can mean no sidecar, an empty one
        // or a failed read; the caller cannot tell which.
        core::Array<u8> ReadSidecar(core::AssetEntry& entry, core::StringView name)
        {
            core::Array<u8> bytes;
            core::UniquePtr<core::Stream> stream = entry.OpenSidecar(name);
            if (!stream)
                return bytes;
            i64 size = stream->Size();
            // The second test matters where usize is 32 bits: a 5 GiB stream is refused there
            // rather than having its size cut down by the cast below.
            if (size <= 0 || static_cast<u64>(size) > static_cast<u64>(~usize(0)))
                return bytes;
            bytes.Resize(static_cast<usize>(size));
            // A short read discards everything, so no caller sees a partly filled array.
            if (stream->Read(bytes.Data(), static_cast<u64>(size)) < static_cast<u64>(size))
                bytes.Clear();
            return bytes;
        }
    } // namespace detail

    core::UniquePtr<resource::ResourceFactory> CreateImageFactory(core::Allocator* allocator)
    {
        return core::MakeUnique<ImageResourceFactory>(allocator);
    }
} // namespace assets
