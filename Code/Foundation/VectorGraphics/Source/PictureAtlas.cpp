/*
 * Caches drawn vector pictures by picture and pixel size, either packed together on shared atlas
 * pages or each in an image of its own. A lookup that misses records the request and returns
 * nothing; the picture becomes available once its entry is marked baked or its bake is ready.
 * BeginUpdate() advances the frame count that all ages are measured against and drops what has
 * gone unused. Atlas space is handed out in shelves and comes back only when whole pages are
 * emptied or discarded.
 */
#include "VectorGraphics/PictureAtlas.h"

namespace vg
{
    VGAtlasPage::VGAtlasPage() : image(kSize, kSize, assets::ImageFormat::RGBA8, 0) {}

    // Packs boxes left to right on horizontal shelves. x and y are written only on success.
    bool VGAtlasPage::Allocate(i32 w, i32 h, i32& x, i32& y)
    {
        if (w <= 0 || h <= 0 || w > kSize || h > kSize)
            return false;
        VGAtlasShelf* best = nullptr;
        for (VGAtlasShelf& shelf : shelves)
        {
            // A shelf may be at most a third taller than the box, which limits the waste above it.
            // For h = 30 a shelf of 40 is accepted (120 <= 120) and one of 41 refused (123 > 120).
            // Among those that fit, the lowest wins.
            const bool fits = shelf.height >= h && 3 * shelf.height <= 4 * h && shelf.usedWidth + w <= kSize;
            if (fits && (best == nullptr || shelf.height < best->height))
                best = &shelf;
        }
        if (best == nullptr)
        {
            // A new shelf takes the box's height and sits below the others, so it needs that much
            // free height on the page.
            if (usedHeight + h > kSize)
                return false;
            best = &shelves.PushBack(VGAtlasShelf{usedHeight, h, 0});
            usedHeight += h;
        }
        x = best->usedWidth;
        y = best->y;
        best->usedWidth += w;
        // Widened before multiplying, so the product is formed in 64 bits.
        usedArea += static_cast<u64>(w) * static_cast<u64>(h);
        return true;
    }

    void VGAtlasPage::Empty()
    {
        shelves.Clear();
        usedHeight = 0;
        usedArea = 0;
        // The image still holds the old pixels; this flag records that they must be wiped before
        // new ones are drawn.
        needsClear = true;
    }

    VGPictureAtlas::VGPictureAtlas(core::Allocator* allocator)
        : m_allocator(allocator != nullptr ? allocator : core::DefaultAllocator()), m_bakes(m_allocator),
          m_pages(m_allocator), m_entries(m_allocator)
    {
    }

    VGPictureAtlas::~VGPictureAtlas() = default;

    // Returns a filled place only for an entry that is already baked. A first request reserves
    // space and returns an empty place, so the caller has to ask again in a later update.
    VGAtlasPlace VGPictureAtlas::FindInAtlas(VectorPicture* picture, u32 width, u32 height, bool mask)
    {
        if (picture == nullptr || width == 0 || height == 0 || width > kMaxAtlasSide || height > kMaxAtlasSide)
            return VGAtlasPlace{};
        for (VGAtlasEntry& entry : m_entries)
        {
            if (entry.picture.Get() != picture || entry.width != width || entry.height != height || entry.mask != mask)
                continue;
            // Refreshed even while the entry waits to be baked, so a picture that is still wanted
            // does not expire.
            entry.lastUsed = m_frame;
            if (!entry.baked)
                return VGAtlasPlace{};
            return VGAtlasPlace{true, &m_pages[entry.page]->image, static_cast<f32>(entry.x), static_cast<f32>(entry.y),
                                static_cast<f32>(width), static_cast<f32>(height)};
        }
        VGAtlasEntry entry;
        entry.picture = core::Ref<VectorPicture>(picture);
        entry.width = width;
        entry.height = height;
        entry.mask = mask;
        entry.lastUsed = m_frame;
        bool placed = PlaceEntry(entry);
        // Compaction is the second resort, since it moves the other entries and leaves them
        // unbaked. The new entry is not in the list yet, so Compact() cannot place it twice; if it
        // still does not fit, nothing is stored and a later call tries again.
        if (!placed && Compact())
            placed = PlaceEntry(entry);
        if (placed)
            m_entries.PushBack(static_cast<VGAtlasEntry&&>(entry));
        return VGAtlasPlace{};
    }

    // Counterpart of FindInAtlas() with one image per picture and size and no upper limit on the
    // side. Null means not ready yet or not available.
    const assets::ImageBuffer* VGPictureAtlas::FindBaked(VectorPicture* picture, u32 width, u32 height)
    {
        if (picture == nullptr || width == 0 || height == 0)
            return nullptr;
        for (core::UniquePtr<VGBakedPicture>& bake : m_bakes)
        {
            if (bake->picture.Get() != picture || bake->width != width || bake->height != height)
                continue;
            bake->lastUsed = m_frame;
            return bake->ready ? bake->image.Get() : nullptr;
        }
        core::UniquePtr<VGBakedPicture> bake = core::MakeUnique<VGBakedPicture>(m_allocator);
        core::UniquePtr<assets::ImageBufferView> image = core::MakeUnique<assets::ImageBufferView>(
            m_allocator, static_cast<i32>(width), static_cast<i32>(height), assets::ImageFormat::RGBA8, 0u);
        // Both allocations are checked before anything is stored, so a failure leaves no
        // half-built bake in the list.
        if (!bake.Get() || !image.Get())
            return nullptr;
        bake->picture = core::Ref<VectorPicture>(picture);
        bake->width = width;
        bake->height = height;
        bake->lastUsed = m_frame;
        bake->image = static_cast<core::UniquePtr<assets::ImageBufferView>&&>(image);
        m_bakes.PushBack(static_cast<core::UniquePtr<VGBakedPicture>&&>(bake));
        return nullptr;
    }

    // Tries the pages in order and adds one when all are full. The loop ends at the first fit, at
    // kMaxPages or on a failed allocation.
    bool VGPictureAtlas::PlaceEntry(VGAtlasEntry& entry)
    {
        // One spare pixel on each side keeps neighbours apart. A 30 x 20 picture takes 32 x 22,
        // and a box at (32,0) puts the picture at (33,1).
        const i32 w = static_cast<i32>(entry.width) + 2;
        const i32 h = static_cast<i32>(entry.height) + 2;
        i32 x = 0, y = 0;
        for (usize p = 0;; ++p)
        {
            if (p == m_pages.Size())
            {
                if (m_pages.Size() >= kMaxPages)
                    return false;
                core::UniquePtr<VGAtlasPage> page = core::MakeUnique<VGAtlasPage>(m_allocator);
                if (!page.Get())
                    return false;
                m_pages.PushBack(static_cast<core::UniquePtr<VGAtlasPage>&&>(page));
            }
            if (m_pages[p]->Allocate(w, h, x, y))
            {
                entry.page = static_cast<u32>(p);
                entry.x = x + 1;
                entry.y = y + 1;
                // Nothing has been drawn at the new position, even if the entry was baked at its
                // old one.
                entry.baked = false;
                return true;
            }
        }
    }

    bool VGPictureAtlas::Compact()
    {
        // At most once between two calls of BeginUpdate(), so an overfull atlas is not repacked on
        // every miss.
        if (m_compacted)
            return false;
        m_compacted = true;
        for (core::UniquePtr<VGAtlasPage>& page : m_pages)
            page->Empty();
        // Runs backwards so RemoveAt() does not disturb the indices still to come. Entries idle
        // for too long, or that no longer fit, are dropped; the rest get new places.
        for (usize i = m_entries.Size(); i-- > 0;)
        {
            VGAtlasEntry& entry = m_entries[i];
            if (m_frame - entry.lastUsed > kCompactionKeepFrames || !PlaceEntry(entry))
                m_entries.RemoveAt(i);
        }
        return true;
    }

    void VGPictureAtlas::BeginUpdate()
    {
        // Advanced first, so the ages below are measured against the new frame.
        ++m_frame;
        for (usize i = m_bakes.Size(); i-- > 0;)
            if (m_frame - m_bakes[i]->lastUsed > kExpiryFrames)
            {
                // The image must be released while the bake still exists, because removing the
                // bake destroys the image it owns.
                if (m_bakes[i]->ready)
                    ReleaseImage(m_bakes[i]->image.Get());
                m_bakes.RemoveAt(i);
            }
        for (usize i = m_entries.Size(); i-- > 0;)
            if (m_frame - m_entries[i].lastUsed > kExpiryFrames)
                m_entries.RemoveAt(i);
        m_compacted = false;
    }

    // Drops the bakes, pages and entries, but leaves m_frame and m_revision running, so a revision
    // number is not reused.
    void VGPictureAtlas::Reset()
    {
        for (usize i = m_bakes.Size(); i-- > 0;)
        {
            if (m_bakes[i]->ready)
                ReleaseImage(m_bakes[i]->image.Get());
            m_bakes.RemoveAt(i);
        }
        m_pages.Clear();
        m_entries.Clear();
        m_compacted = false;
    }

    void VGPictureAtlas::EndUpdate(bool bakedSomething)
    {
        // The revision moves only when something was drawn, so an unchanged number means no new
        // bakes were reported.
        if (bakedSomething)
            ++m_revision;
    }

    bool VGPictureAtlas::PageHasPending(u32 page) const
    {
        for (const VGAtlasEntry& entry : m_entries)
            if (entry.page == page && !entry.baked)
                return true;
        return false;
    }

    void VGPictureAtlas::MarkPageUnbaked(u32 page) { MarkPage(page, false); }

    void VGPictureAtlas::MarkPageBaked(u32 page) { MarkPage(page, true); }

    // Entries change state a page at a time, together with the page's needsClear: marking a page
    // unbaked asks for a wipe and a redraw of everything on it. An index past the last page leaves
    // the pages untouched.
    void VGPictureAtlas::MarkPage(u32 page, bool baked)
    {
        for (VGAtlasEntry& entry : m_entries)
            if (entry.page == page)
                entry.baked = baked;
        if (page < m_pages.Size())
            m_pages[page]->needsClear = !baked;
    }
} // namespace vg
