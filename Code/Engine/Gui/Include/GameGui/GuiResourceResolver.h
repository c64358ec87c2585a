#pragma once
// GuiResourceResolver: how GUI markup and style sheets reach project assets by reference (a Guid,
// bare or in braces): sheet and document texts for imports, raster images of texture assets and
// parsed pictures of vector image assets, all loaded through the project's resource manager and
// cached per reference. Each frame's Refresh binds textures that finished uploading, re-parses
// vector images whose asset changed and tells whether an imported sheet was reloaded. It is also
// the Gui's markup source. Owned by the GuiSystem; main thread only.

#include "Core/Function.h"
#include "Core/Math/Guid.h"
#include "Gui/Markup/MarkupSource.h"
#include "Resource/ResourceHandle.h"
#include "VectorGraphics/ImageSourceCache.h"

namespace resource
{
    class ResourceManager;
}
namespace rhi
{
    class TextureView;
}

namespace gamegui
{
    // The Guid an asset reference names: 36 characters, or 38 with enclosing braces; the nil Guid
    // and anything else fail.
    bool ParseAssetReference(core::StringView reference, core::Guid& out);

    class GuiResourceResolver final : public vg::ImageSourceCache, public gui::MarkupSource
    {
    public:
        // Binds an image to a texture view, or unbinds it for a null view (the GUI renderer's).
        using ImageCallback = core::Function<void(const assets::ImageBuffer*, rhi::TextureView*)>;

        // A texture asset a document names: the image stands for the texture (its size, no pixels).
        struct TextureImageEntry
        {
            core::Guid id;
            core::Ref<resource::ResourceHandle> handle;
            core::UniquePtr<assets::ImageBuffer> image;
            // The texture the image is bound to; 0 for none.
            u64 textureId = 0;
        };
        // A vector image asset a document names, with the picture parsed from its loaded instance.
        struct VectorImageEntry
        {
            core::Guid id;
            core::Ref<resource::ResourceHandle> handle;
            core::Ref<core::RefCounted> source;
            core::Ref<vg::VectorPicture> picture;
        };

        explicit GuiResourceResolver(core::Allocator* allocator);
        ~GuiResourceResolver() override;

        // The manager assets resolve through (not owned; null: nothing resolves). A new manager
        // drops every entry, retiring images and pictures.
        void SetResourceManager(resource::ResourceManager* resources);
        resource::ResourceManager* GetResourceManager() const { return m_resources; }
        // Replaces the callback and hands it every image bound now.
        void SetImageCallback(ImageCallback callback);

        // The image of a texture asset while it has its texture view, else null.
        const assets::ImageBuffer* ResolveImage(core::StringView reference) override;
        // The text of a style sheet or document asset; false (out untouched) otherwise.
        bool ResolveText(core::StringView reference, core::WideString& out) override;
        // The parsed picture of a vector image asset, or null (also when it does not parse).
        vg::VectorPicture* ResolvePicture(core::StringView reference) override;
        // MarkupSource: the markup of a document asset named by its Guid text.
        bool FindMarkup(core::StringView name, core::WideString& out) override;

        // Once a frame: binds and re-parses images; true when a sheet entry's asset now has
        // another loaded instance than the one last read (the entries are not updated here).
        bool Refresh();
        // Whether an image gained a texture since the last call; clears the flag.
        bool TakeImagesChanged();

        usize SheetEntryCount() const { return m_sheets.Size(); }
        usize TextureEntryCount() const { return m_textureImages.Size(); }
        usize VectorEntryCount() const { return m_vectorImages.Size(); }
        // Images and pictures replaced while drawing may still use them.
        usize RetiredImageCount() const { return m_retiredImages.Size(); }
        usize RetiredPictureCount() const { return m_retiredPictures.Size(); }
        // Frees the images and pictures retired at least keep frames before frameIndex; what
        // retires after this call is stamped with the next frame.
        void ReleaseRetired(u64 frameIndex, u64 keep);

        // Binds the entry's image to its texture when that (re)appears; true when it gained one.
        bool RefreshTexture(TextureImageEntry& entry);
        // Parses a new loaded instance once; one that does not parse logs and leaves no picture.
        void RefreshVectorImage(VectorImageEntry& entry);
        // Appends an entry over a handle, as the lookups do on first use.
        TextureImageEntry* AddTextureEntry(const core::Guid& id, core::Ref<resource::ResourceHandle> handle);
        VectorImageEntry* AddVectorEntry(const core::Guid& id, core::Ref<resource::ResourceHandle> handle);

    private:
        struct RetiredImage
        {
            core::UniquePtr<assets::ImageBuffer> image;
            u64 frame = 0;
        };
        struct RetiredPicture
        {
            core::Ref<vg::VectorPicture> picture;
            u64 frame = 0;
        };
        struct SheetEntry
        {
            core::Guid id;
            core::Ref<resource::ResourceHandle> handle;
            core::Ref<core::RefCounted> instance;
        };

        void Unbind(const assets::ImageBuffer* image);
        void RetireImage(core::UniquePtr<assets::ImageBuffer> image);
        void RetirePicture(core::Ref<vg::VectorPicture> picture);

        core::Allocator* m_allocator;
        resource::ResourceManager* m_resources = nullptr;
        core::Array<SheetEntry> m_sheets;
        core::Array<core::UniquePtr<VectorImageEntry>> m_vectorImages;
        core::Array<core::UniquePtr<TextureImageEntry>> m_textureImages;
        core::Array<RetiredImage> m_retiredImages;
        core::Array<RetiredPicture> m_retiredPictures;
        ImageCallback m_imageCallback;
        bool m_imagesChanged = false;
        // The frame the last ReleaseRetired saw.
        u64 m_releasedFrame = 0;
    };
} // namespace gamegui
