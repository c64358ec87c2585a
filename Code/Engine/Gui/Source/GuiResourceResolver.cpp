/*
 * Turns asset ids written in GUI content into images, vector pictures and text, loading an asset
 * on first use and keeping an entry for it. Later lookups and Refresh read the resource handle
 * again, which is how a finished load or a reload shows up. Images are created from a size and
 * format alone, and the texture view behind each one goes to a callback. Images and pictures that
 * get replaced move to retired lists, where they stay until ReleaseRetired finds them old enough.
 * Refresh returns whether text changed, while TakeImagesChanged reports images that gained a
 * texture.
 */
#include "GameGui/GuiResourceResolver.h"

#include "Assets/ImageBuffer.h"
#include "Assets/Texture.h"
#include "Core/Log.h"
#include "GameGui/GuiAssets.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VectorImage.h"

#include <utility>

namespace gamegui
{
    namespace
    {
        constexpr usize kBracedLength = core::Guid::kTextLength + 2;

        bool IsType(const core::AssetEntry& entry, const core::TypeInfo* type)
        {
            return entry.TypeNamespace() == core::StringView(type->nameSpace) && entry.TypeName() == core::StringView(type->name);
        }

        // A non-null result also proves that the manager exists, so callers may load through it
        // without another check.
        core::AssetEntry* FindEntry(resource::ResourceManager* resources, const core::Guid& id)
        {
            if (resources == nullptr || resources->Catalog() == nullptr)
                return nullptr;
            return resources->Catalog()->FindByGuid(id);
        }

        // The last entry of that id (several may hold it), or null.
        template <class Entry>
        Entry* FindLast(core::Array<core::UniquePtr<Entry>>& entries, const core::Guid& id)
        {
            for (usize i = entries.Size(); i > 0; --i)
            {
                if (entries[i - 1]->id == id)
                    return entries[i - 1].Get();
            }
            return nullptr;
        }

        // A null instance, such as a handle that has nothing loaded, gives false and leaves the
        // output untouched.
        bool TextOf(core::RefCounted* instance, core::WideString& out)
        {
            core::Object* object = static_cast<core::Object*>(instance);
            if (object == nullptr)
                return false;
            if (GuiStyleSheet* sheet = core::Cast<GuiStyleSheet>(object))
            {
                out = sheet->m_text;
                return true;
            }
            if (GuiDocument* document = core::Cast<GuiDocument>(object))
            {
                out = document->m_text;
                return true;
            }
            return false;
        }
    } // namespace

    // Accepts the id's text alone or inside one pair of braces, with nothing around it. The
    // all-zero id is refused, and the output is written only on success.
    bool ParseAssetReference(core::StringView reference, core::Guid& out)
    {
        core::StringView text = reference;
        if (text.Size() == kBracedLength && text[0] == '{' && text[kBracedLength - 1] == '}')
            text = text.SubStr(1, core::Guid::kTextLength);
        core::Guid parsed;
        if (text.Size() != core::Guid::kTextLength || !core::Guid::Parse(text, parsed) || parsed == core::Guid())
            return false;
        out = parsed;
        return true;
    }

    GuiResourceResolver::GuiResourceResolver(core::Allocator* allocator)
        : vg::ImageSourceCache(allocator), m_allocator(allocator), m_sheets(allocator), m_vectorImages(allocator),
          m_textureImages(allocator), m_retiredImages(allocator), m_retiredPictures(allocator)
    {
    }

    GuiResourceResolver::~GuiResourceResolver() = default;

    // Entries hold handles from the old manager, so all of them are dropped. Images and pictures
    // are retired because content already laid out may still point at them; text was copied out to
    // its callers, so the sheets can go at once. Setting the same manager again keeps everything.
    void GuiResourceResolver::SetResourceManager(resource::ResourceManager* resources)
    {
        if (resources == m_resources)
            return;
        m_resources = resources;
        for (core::UniquePtr<TextureImageEntry>& entry : m_textureImages)
        {
            if (entry->image)
            {
                // The callback identifies a binding by the image's address, so it is told before
                // the image is moved away.
                Unbind(entry->image.Get());
                RetireImage(std::move(entry->image));
            }
        }
        m_textureImages.Clear();
        for (core::UniquePtr<VectorImageEntry>& entry : m_vectorImages)
        {
            if (entry->picture)
                RetirePicture(std::move(entry->picture));
        }
        m_vectorImages.Clear();
        m_sheets.Clear();
    }

    // Replays the current bindings, so a callback installed late still learns of images resolved
    // before it. Entries without a texture have nothing to bind. Clearing the callback sends no
    // unbind calls.
    void GuiResourceResolver::SetImageCallback(ImageCallback callback)
    {
        m_imageCallback = std::move(callback);
        if (!m_imageCallback)
            return;
        for (core::UniquePtr<TextureImageEntry>& entry : m_textureImages)
        {
            if (!entry->image || entry->textureId == 0)
                continue;
            assets::Texture* texture = entry->handle ? core::Cast<assets::Texture>(entry->handle->Instance()) : nullptr;
            m_imageCallback(entry->image.Get(), texture != nullptr ? texture->View() : nullptr);
        }
    }

    // A null view tells the callback to drop what it had bound to this image.
    void GuiResourceResolver::Unbind(const assets::ImageBuffer* image)
    {
        if (m_imageCallback)
            m_imageCallback(image, nullptr);
    }

    // The stamp is one past the last frame given to ReleaseRetired, as the image may be in use
    // during the frame that follows. After a release at frame 10 the stamp is 11, and with keep at
    // 2 the image is freed at frame 13.
    void GuiResourceResolver::RetireImage(core::UniquePtr<assets::ImageBuffer> image)
    {
        if (image)
            m_retiredImages.PushBack(RetiredImage{std::move(image), m_releasedFrame + 1});
    }

    void GuiResourceResolver::RetirePicture(core::Ref<vg::VectorPicture> picture)
    {
        if (picture)
            m_retiredPictures.PushBack(RetiredPicture{std::move(picture), m_releasedFrame + 1});
    }

    namespace
    {
        // Drops the entries retired at least keep frames before frameIndex, keeping the order.
        template <class T>
        void ReleaseOld(core::Array<T>& retired, u64 frameIndex, u64 keep)
        {
            usize kept = 0;
            for (usize i = 0; i < retired.Size(); ++i)
            {
                // An expired element is not destroyed here: a later survivor overwrites it, or it
                // is popped with the tail below.
                if (frameIndex >= retired[i].frame + keep)
                    continue;
                if (kept != i)
                    retired[kept] = std::move(retired[i]);
                ++kept;
            }
            while (retired.Size() > kept)
                retired.PopBack();
        }
    } // namespace

    void GuiResourceResolver::ReleaseRetired(u64 frameIndex, u64 keep)
    {
        // Remembered as the base for later retirement stamps, so this needs to be called as frames
        // advance even when nothing is retired.
        m_releasedFrame = frameIndex;
        ReleaseOld(m_retiredImages, frameIndex, keep);
        ReleaseOld(m_retiredPictures, frameIndex, keep);
    }

    // Each entry is allocated separately, so the returned pointer survives growth of the array.
    // Null means the allocation failed.
    GuiResourceResolver::TextureImageEntry* GuiResourceResolver::AddTextureEntry(const core::Guid& id,
                                                                                 core::Ref<resource::ResourceHandle> handle)
    {
        core::UniquePtr<TextureImageEntry> entry = core::MakeUnique<TextureImageEntry>(m_allocator);
        if (!entry)
            return nullptr;
        entry->id = id;
        entry->handle = std::move(handle);
        m_textureImages.PushBack(std::move(entry));
        return m_textureImages[m_textureImages.Size() - 1].Get();
    }

    GuiResourceResolver::VectorImageEntry* GuiResourceResolver::AddVectorEntry(const core::Guid& id,
                                                                               core::Ref<resource::ResourceHandle> handle)
    {
        core::UniquePtr<VectorImageEntry> entry = core::MakeUnique<VectorImageEntry>(m_allocator);
        if (!entry)
            return nullptr;
        entry->id = id;
        entry->handle = std::move(handle);
        m_vectorImages.PushBack(std::move(entry));
        return m_vectorImages[m_vectorImages.Size() - 1].Get();
    }

    // Brings the entry in line with its handle and returns true only when an image goes from
    // having no texture to having one. A swap to another texture or a new size is passed to the
    // callback but returns false.
    bool GuiResourceResolver::RefreshTexture(TextureImageEntry& entry)
    {
        assets::Texture* texture = entry.handle ? core::Cast<assets::Texture>(entry.handle->Instance()) : nullptr;
        // A texture that has no view yet counts as id 0, the same as no texture.
        const u64 id = texture != nullptr && texture->View() != nullptr ? texture->Id() : 0;
        if (id == entry.textureId)
            return false;
        if (id == 0)
        {
            // The image object is kept, so if a texture of the same size comes back, pointers to
            // it are still good.
            entry.textureId = 0;
            if (entry.image)
                Unbind(entry.image.Get());
            return false;
        }
        const i32 width = static_cast<i32>(texture->Width());
        const i32 height = static_cast<i32>(texture->Height());
        // The size is fixed when the image is made, so a different size needs a new object. With
        // an unchanged size the address stays the same and only the view behind it is replaced.
        if (!entry.image || entry.image->Width() != width || entry.image->Height() != height)
        {
            if (entry.image)
            {
                Unbind(entry.image.Get());
                RetireImage(std::move(entry.image));
            }
            entry.image = core::UniquePtr<assets::ImageBuffer>(
                core::MakeUnique<assets::ImageBufferView>(m_allocator, width, height, assets::ImageFormat::RGBA8, 0u));
        }
        // Taken before the id is overwritten on the next line.
        const bool gained = entry.textureId == 0;
        entry.textureId = id;
        if (m_imageCallback && entry.image)
            m_imageCallback(entry.image.Get(), texture->View());
        return gained;
    }

    // Parses only when the handle shows a different instance. The entry holds a reference to the
    // one it last saw, so that object stays alive and a new one cannot appear at its address and
    // pass for it.
    void GuiResourceResolver::RefreshVectorImage(VectorImageEntry& entry)
    {
        vg::VectorImage* image = entry.handle ? core::Cast<vg::VectorImage>(entry.handle->Instance()) : nullptr;
        if (image == entry.source.Get())
            return;
        // Stored before parsing, so a source that fails to parse is logged once per instance and
        // not on every Refresh.
        entry.source = core::Ref<core::RefCounted>(image);
        if (entry.picture)
            RetirePicture(std::move(entry.picture));
        if (image == nullptr)
            return;
        core::Result<core::Ref<vg::VectorPicture>> parsed = vg::ParseSvg(image->svg.View(), m_allocator);
        if (parsed.HasValue() && parsed.Value())
            entry.picture = std::move(parsed.Value());
        else
            core::Log(core::LogLevel::Warning, "GUI", "vector image {} does not parse", entry.id);
    }

    // Returns null until the texture has a view, but the entry is kept, so Refresh notices when it
    // arrives. The image belongs to the resolver.
    const assets::ImageBuffer* GuiResourceResolver::ResolveImage(core::StringView reference)
    {
        core::Guid id;
        if (!ParseAssetReference(reference, id))
            return nullptr;
        TextureImageEntry* entry = FindLast(m_textureImages, id);
        if (entry == nullptr)
        {
            core::AssetEntry* asset = FindEntry(m_resources, id);
            // Documents, style sheets and vector images are refused before an entry is made; an
            // asset of another type is tried as a texture.
            if (asset == nullptr || IsType(*asset, core::TypeInfoOf<GuiDocumentSource>()) ||
                IsType(*asset, core::TypeInfoOf<GuiStyleSheetSource>()) || IsType(*asset, core::TypeInfoOf<vg::VectorImageSource>()))
                return nullptr;
            entry = AddTextureEntry(id, m_resources->Load(*core::TypeInfoOf<assets::Texture>(), id));
            if (entry == nullptr)
                return nullptr;
        }
        if (RefreshTexture(*entry))
            m_imagesChanged = true;
        return entry->textureId != 0 ? entry->image.Get() : nullptr;
    }

    // Unlike ResolveImage, this accepts a single asset type. The pointer is borrowed, and a
    // picture that is later replaced lives on only for the retirement period.
    vg::VectorPicture* GuiResourceResolver::ResolvePicture(core::StringView reference)
    {
        core::Guid id;
        if (!ParseAssetReference(reference, id))
            return nullptr;
        VectorImageEntry* entry = FindLast(m_vectorImages, id);
        if (entry == nullptr)
        {
            core::AssetEntry* asset = FindEntry(m_resources, id);
            if (asset == nullptr || !IsType(*asset, core::TypeInfoOf<vg::VectorImageSource>()))
                return nullptr;
            entry = AddVectorEntry(id, m_resources->Load(*core::TypeInfoOf<vg::VectorImage>(), id));
            if (entry == nullptr)
                return nullptr;
        }
        RefreshVectorImage(*entry);
        return entry->picture.Get();
    }

    // Copies out the text of a document or style sheet. It returns false while nothing is loaded,
    // yet the entry remains, so Refresh reports the text once it is there.
    bool GuiResourceResolver::ResolveText(core::StringView reference, core::WideString& out)
    {
        core::Guid id;
        if (!ParseAssetReference(reference, id))
            return false;
        SheetEntry* entry = nullptr;
        for (usize i = m_sheets.Size(); i > 0 && entry == nullptr; --i)
        {
            if (m_sheets[i - 1].id == id)
                entry = &m_sheets[i - 1];
        }
        if (entry == nullptr)
        {
            core::AssetEntry* asset = FindEntry(m_resources, id);
            if (asset == nullptr)
                return false;
            core::Ref<resource::ResourceHandle> handle;
            if (IsType(*asset, core::TypeInfoOf<GuiDocumentSource>()))
                handle = m_resources->Load(*core::TypeInfoOf<GuiDocument>(), id);
            else if (IsType(*asset, core::TypeInfoOf<GuiStyleSheetSource>()))
                handle = m_resources->Load(*core::TypeInfoOf<GuiStyleSheet>(), id);
            else
                return false;
            m_sheets.PushBack(SheetEntry{id, std::move(handle), core::Ref<core::RefCounted>()});
            // Sheets are stored by value, so this pointer is good only until the array next grows.
            entry = &m_sheets.Back();
        }
        // Records which instance the caller's text came from; Refresh compares against it.
        entry->instance = entry->handle ? core::Ref<core::RefCounted>(entry->handle->Instance()) : core::Ref<core::RefCounted>();
        return TextOf(entry->instance.Get(), out);
    }

    // Makes no entry, so Refresh does not report later changes to a document read only this way.
    // The output is written only on success.
    bool GuiResourceResolver::FindMarkup(core::StringView name, core::WideString& out)
    {
        core::Guid id;
        if (!ParseAssetReference(name, id) || m_resources == nullptr)
            return false;
        core::Ref<resource::ResourceHandle> handle = m_resources->Load(*core::TypeInfoOf<GuiDocument>(), id);
        GuiDocument* document = handle ? core::Cast<GuiDocument>(handle->Instance()) : nullptr;
        if (document == nullptr)
            return false;
        out = document->m_text;
        return true;
    }

    // Picks up finished loads and reloads for all entries. Sheets are only compared, not updated,
    // so this keeps returning true until ResolveText has read the changed sheet again.
    bool GuiResourceResolver::Refresh()
    {
        for (core::UniquePtr<TextureImageEntry>& entry : m_textureImages)
        {
            // The flag is only ever raised here, so a later entry with no change cannot hide an
            // earlier gain.
            if (RefreshTexture(*entry))
                m_imagesChanged = true;
        }
        for (core::UniquePtr<VectorImageEntry>& entry : m_vectorImages)
            RefreshVectorImage(*entry);
        bool reloaded = false;
        for (const SheetEntry& entry : m_sheets)
        {
            core::RefCounted* now = entry.handle ? entry.handle->Instance() : nullptr;
            if (now != entry.instance.Get())
                reloaded = true;
        }
        return reloaded;
    }

    // Reading clears the flag, so several gains between two calls are reported once.
    bool GuiResourceResolver::TakeImagesChanged()
    {
        const bool changed = m_imagesChanged;
        m_imagesChanged = false;
        return changed;
    }
} // namespace gamegui
