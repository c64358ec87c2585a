#pragma once
// The bookkeeping of the picture cache, without the device: atlas pages packed in shelves for
// small sizes, bakes of their own for large ones, last use counted in updates, expiry after 600
// updates, one compaction per update when the four pages are full, and the revision. The GPU
// baker renders what is pending and marks it baked; entries and bakes hold a reference to their
// picture, so a picture dropped by its holder draws until its entry expires.

#include "Assets/ImageBuffer.h"
#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "VectorGraphics/PictureCache.h"
#include "VectorGraphics/Svg.h"

namespace vg
{
    struct VGAtlasShelf
    {
        i32 y = 0;
        i32 height = 0;
        i32 usedWidth = 0;
    };

    // One 1024 x 1024 page; its image object names the page's texture.
    struct VGAtlasPage
    {
        static constexpr i32 kSize = 1024;
        VGAtlasPage();
        // Shelf packing: the lowest shelf at least h high that the cell fills to three quarters.
        bool Allocate(i32 w, i32 h, i32& x, i32& y);
        void Empty();

        core::Array<VGAtlasShelf> shelves;
        i32 usedHeight = 0;
        u64 usedArea = 0;
        bool needsClear = true;
        assets::ImageBufferView image;
    };

    struct VGAtlasEntry
    {
        core::Ref<VectorPicture> picture;
        u32 width = 0, height = 0;
        bool mask = false;
        u64 lastUsed = 0;
        u32 page = 0;
        i32 x = 0, y = 0;
        bool baked = false;
    };

    struct VGBakedPicture
    {
        core::Ref<VectorPicture> picture;
        u32 width = 0, height = 0;
        u64 lastUsed = 0;
        // Set by the baker once the texture exists.
        bool ready = false;
        core::UniquePtr<assets::ImageBufferView> image;
    };

    class VGPictureAtlas : public VGPictureCache
    {
    public:
        static constexpr u32 kMaxAtlasSide = 128;
        static constexpr u32 kMaxPages = 4;
        static constexpr u64 kExpiryFrames = 600;
        static constexpr u64 kCompactionKeepFrames = 60;

        explicit VGPictureAtlas(core::Allocator* allocator = nullptr);
        ~VGPictureAtlas() override;

        VGAtlasPlace FindInAtlas(VectorPicture* picture, u32 width, u32 height, bool mask) override;
        const assets::ImageBuffer* FindBaked(VectorPicture* picture, u32 width, u32 height) override;
        u64 Revision() const override { return m_revision; }

        // The start of an update: advances the frame, drops bakes and entries unused for more than
        // 600 updates (a ready bake's image goes to ReleaseImage first) and allows one compaction.
        void BeginUpdate();
        // The end of an update: the revision moves when something was baked.
        void EndUpdate(bool bakedSomething);
        // Drops every bake, page and entry (ready bakes' images go to ReleaseImage first).
        void Reset();

        usize BakeCount() const { return m_bakes.Size(); }
        VGBakedPicture& Bake(usize index) { return *m_bakes[index]; }
        usize PageCount() const { return m_pages.Size(); }
        VGAtlasPage& Page(usize index) { return *m_pages[index]; }
        usize EntryCount() const { return m_entries.Size(); }
        const VGAtlasEntry& Entry(usize index) const { return m_entries[index]; }
        bool PageHasPending(u32 page) const;
        // Every entry of the page baked, the page no longer needing a clear.
        void MarkPageBaked(u32 page);
        // Every entry of the page to draw again over a cleared page: its last drawing did not
        // reach the GPU whole.
        void MarkPageUnbaked(u32 page);
        u64 Frame() const { return m_frame; }

    protected:
        // A ready bake or page is going away: renderers forget its image and its texture retires.
        virtual void ReleaseImage(const assets::ImageBuffer*) {}

    private:
        // Every entry of the page baked or to bake, the page cleared first when not baked.
        void MarkPage(u32 page, bool baked);
        bool PlaceEntry(VGAtlasEntry& entry);
        bool Compact();

        core::Allocator* m_allocator;
        core::Array<core::UniquePtr<VGBakedPicture>> m_bakes;
        core::Array<core::UniquePtr<VGAtlasPage>> m_pages;
        core::Array<VGAtlasEntry> m_entries;
        bool m_compacted = false;
        u64 m_frame = 0;
        u64 m_revision = 0;
    };
} // namespace vg
