#pragma once
// The image asset (rtti::image): a CPU image whose pixel bytes lie in the sidecar "pixels".

#include "Assets/ImageBuffer.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"

namespace assets
{
    // The document is itself the runtime object; Load reads the pixels from the sidecar.
    class ImageResource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(ImageResource, "rtti::image")

        // Writes or reads "width", "height", "format" and "colorSpace".
        void Serialize(core::Serializer& serializer) override;

        // A view of the resource's own bytes (the stored count, whatever the size says); valid
        // while the resource lives.
        ImageBufferView AsImageBuffer() const;
        core::Span<const u8> PixelBytes() const { return pixels.AsSpan(); }

        u32 width = 0;
        u32 height = 0;
        u32 format = 3; // ImageFormat value (RGBA8)
        u32 colorSpace = 0;
        core::Array<u8> pixels;
    };

    // Loads image assets on the main thread; a missing, empty or short sidecar gives no pixels.
    class ImageResourceFactory final : public resource::ResourceFactory
    {
    public:
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;
    };

    // The image resource of the entry with its pixels, or null when the document does not load or
    // holds another type.
    core::Ref<ImageResource> LoadImageResource(core::AssetEntry& entry);

    // Registers the ImageResource type and its create function (once).
    void RegisterImageTypes();
    // The image factory, from the allocator.
    core::UniquePtr<resource::ResourceFactory> CreateImageFactory(core::Allocator* allocator);
} // namespace assets
