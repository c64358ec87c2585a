/*
 * Serves font handles by family and pixel size from two kinds of set. TrueTypeFontSet bakes from
 * font bytes: AddFontData bakes one size and keeps a copy of the bytes, and FindFont later bakes
 * further whole sizes from that copy. BakedFontSet can't rasterize; it borrows faces and atlases
 * from the Font objects it holds and, when the atlas is scalable, wraps them in scaled versions.
 * Both keep entries as separately allocated objects, so handles stay valid while the list grows.
 * FindFont can add entries in both sets, so a lookup may change the set.
 */
#include "Fonts/FontSet.h"

#include "Assets/ImageBuffer.h"
#include "Fonts/FontFace.h"
#include "Fonts/FontResource.h"
#include "Fonts/TextHelpers.h"
#include "Fonts/TextShaper.h"

#include <cmath>
#include <cstring>

namespace fonts
{
    namespace
    {
        // Sizes closer than a thousandth of a pixel count as equal, which absorbs float rounding
        // in the caller's size.
        constexpr f32 kSizeTolerance = 0.001f;
        constexpr i32 kMinBakedSize = 4;
        constexpr i32 kMaxBakedSize = 256;
        constexpr i32 kMaxAtlasSide = 4096;

        // Whole names with ASCII letters folded. Text lays out asking for a family as the set
        // spells it, several times per layout: equal bytes answer before any folding.
        bool SameFamily(core::StringView a, core::StringView b)
        {
            // With equal lengths the prefix test covers the whole name: "Sans" matches "sans", but
            // "Sans Bold" fails on size. The empty test keeps memcmp from being called with
            // pointers that may be null.
            return a.Size() == b.Size() && (a.IsEmpty() || std::memcmp(a.Data(), b.Data(), a.Size()) == 0 || StartsWithIgnoreCase(a, b));
        }

        // Passes its arguments on to the constructor and returns null when the allocator has no
        // memory.
        template <class T, class... Args>
        T* New(core::Allocator* allocator, Args&&... args)
        {
            void* block = allocator->Allocate(sizeof(T), alignof(T));
            return block != nullptr ? new (block) T(std::forward<Args>(args)...) : nullptr;
        }

        template <class T>
        void Delete(core::Allocator* allocator, T* object)
        {
            if (object == nullptr)
                return;
            object->~T();
            allocator->Free(object);
        }

        // Sizes the sets can serve: finite and positive (others find no font).
        bool UsableSize(f32 size) { return std::isfinite(size) && size > 0.0f; }
    } // namespace

    // Frees the shaper, the face and the atlas with the handle. An owner that merely borrows face
    // and atlas must set both to null first, as the BakedFontSet destructor does.
    void FontHandle::Destroy(FontHandle* handle)
    {
        if (handle == nullptr)
            return;
        core::Allocator* allocator = handle->allocator;
        DestroyTextShaper(handle->shaper, allocator);
        Delete(allocator, handle->atlas);
        Delete(allocator, handle->face);
        Delete(allocator, handle);
    }

    TrueTypeFontSet::TrueTypeFontSet(core::Allocator* allocator)
        : m_allocator(allocator), m_entries(allocator), m_sources(allocator), m_defaultFamily("Default", allocator)
    {
        InitFontSystem();
    }

    TrueTypeFontSet::~TrueTypeFontSet()
    {
        // The image belongs to the entry and not to the handle, so it is freed separately, and
        // both go before the entry that points to them.
        for (FontSetEntry* e : m_entries.AsSpan())
        {
            FontHandle::Destroy(e->handle);
            Delete(m_allocator, e->image);
            Delete(m_allocator, e);
        }
        for (Source* s : m_sources.AsSpan())
            Delete(m_allocator, s);
    }

    // Bakes one size and appends an entry for it. The entry is added after the last step that can
    // fail, so an error leaves the set unchanged. Existing entries are not checked: for the same
    // family and size the earlier one keeps answering lookups.
    core::ErrorCode TrueTypeFontSet::BakeFromBytes(core::StringView family, core::Span<const u8> bytes, const FontBakeSettings& settings)
    {
        TrueTypeFace* face = New<TrueTypeFace>(m_allocator);
        if (face == nullptr)
            return core::ErrorCode::OutOfMemory;
        // The face takes its own copy, since Load consumes the array while BakeSize passes the
        // same source bytes again for each new size.
        core::Array<u8> copy(m_allocator);
        copy.Resize(bytes.Size());
        if (bytes.Size() > 0)
            std::memcpy(copy.Data(), bytes.Data(), bytes.Size());
        core::ErrorCode error = face->Load(std::move(copy), settings.pixelHeight);
        if (error != core::ErrorCode::Ok)
        {
            Delete(m_allocator, face);
            return error;
        }
        // Atlas and image are held by UniquePtr until the end, so the error returns below free
        // them and need to delete just the face by hand.
        core::Result<core::UniquePtr<GlyphAtlas>> atlas = BakeGlyphAtlas(*face, settings, m_allocator);
        if (!atlas)
        {
            Delete(m_allocator, face);
            return atlas.Error();
        }
        core::UniquePtr<assets::OwnedImageBuffer> image = MakeAtlasImage(*atlas.Value(), m_allocator);
        if (!image.Get())
        {
            Delete(m_allocator, face);
            return core::ErrorCode::NotFound;
        }
        FontHandle* handle = New<FontHandle>(m_allocator);
        FontSetEntry* entry = New<FontSetEntry>(m_allocator);
        // One of the two may have been allocated; Delete ignores the other, null one.
        if (handle == nullptr || entry == nullptr)
        {
            Delete(m_allocator, handle);
            Delete(m_allocator, entry);
            Delete(m_allocator, face);
            return core::ErrorCode::OutOfMemory;
        }
        handle->allocator = m_allocator;
        handle->face = face;
        // Ownership leaves the UniquePtr here, after the last error return.
        handle->atlas = atlas.Value().Release();
        handle->shaper = CreateTextShaper(m_allocator);
        // The default shaper is the fallback when CreateTextShaper gives none.
        if (handle->shaper == nullptr)
            handle->shaper = CreateDefaultTextShaper(m_allocator);
        entry->family = core::WideString(family, m_allocator);
        entry->size = settings.pixelHeight;
        entry->handle = handle;
        entry->image = image.Release();
        m_entries.PushBack(entry);
        // The first font to bake becomes the answer for unknown families and stays so.
        if (m_defaultFont == nullptr)
        {
            m_defaultFont = handle;
            m_defaultFamily = family;
        }
        return core::ErrorCode::Ok;
    }

    core::ErrorCode TrueTypeFontSet::AddFontData(core::StringView family, core::Span<const u8> bytes, const FontBakeSettings& settings)
    {
        // Baking comes first, so bytes that can't be loaded or baked are never kept as a source.
        core::ErrorCode error = BakeFromBytes(family, bytes, settings);
        if (error != core::ErrorCode::Ok)
            return error;
        // The first source of a family stays in use: adding the same family again at another size
        // adds that size, but later bakes still use the first bytes and settings.
        for (Source* s : m_sources.AsSpan())
            if (SameFamily(s->family, family))
                return core::ErrorCode::Ok;
        Source* source = New<Source>(m_allocator);
        // Still Ok, because the requested size is already baked; without a source, BakeSize finds
        // nothing for the family.
        if (source == nullptr)
            return core::ErrorCode::Ok;
        source->family = family;
        source->bytes.Resize(bytes.Size());
        if (bytes.Size() > 0)
            std::memcpy(source->bytes.Data(), bytes.Data(), bytes.Size());
        source->settings = settings;
        m_sources.PushBack(source);
        return core::ErrorCode::Ok;
    }

    FontSetEntry* TrueTypeFontSet::Exact(core::StringView family, f32 size)
    {
        for (FontSetEntry* e : m_entries.AsSpan())
            if (SameFamily(e->family, family) && std::fabs(size - e->size) < kSizeTolerance)
                return e;
        return nullptr;
    }

    FontSetEntry* TrueTypeFontSet::Nearest(core::StringView family, f32 size)
    {
        FontSetEntry* best = nullptr;
        f32 bestDistance = 0.0f;
        for (FontSetEntry* e : m_entries.AsSpan())
        {
            if (!SameFamily(e->family, family))
                continue;
            f32 d = std::fabs(size - e->size);
            // The strict comparison gives a tie to the entry added first: for 13.5, sizes 12 and
            // 15 are both 1.5 away.
            if (best == nullptr || d < bestDistance)
            {
                best = e;
                bestDistance = d;
            }
        }
        return best;
    }

    // Bakes the whole pixel size closest to the request, or returns null if the family has no
    // source or the bake fails. FindFont then falls back to the nearest existing size.
    FontHandle* TrueTypeFontSet::BakeSize(core::StringView family, f32 size)
    {
        Source* source = nullptr;
        for (Source* s : m_sources.AsSpan())
            if (SameFamily(s->family, family))
            {
                source = s;
                break;
            }
        if (source == nullptr)
            return nullptr;
        // The size is finite and positive here, so the rounding stays in range.
        f32 rounded = std::round(size < 1e6f ? size : 1e6f);
        i32 s = static_cast<i32>(rounded);
        // Limits the whole size to 4..256: a request for 12.4 becomes 12, 2 becomes 4 and 300
        // becomes 256.
        s = s < kMinBakedSize ? kMinBakedSize : (s > kMaxBakedSize ? kMaxBakedSize : s);
        // The rounded size may exist though the requested one did not: after 12.4 has baked 12, a
        // request for 12.3 ends here.
        if (FontSetEntry* e = Exact(family, static_cast<f32>(s)))
            return e->handle;
        // The minimum of 1 keeps the division below from using zero.
        f32 sourceHeight = source->settings.pixelHeight > 1.0f ? source->settings.pixelHeight : 1.0f;
        f32 ratio = static_cast<f32>(s) / sourceHeight;
        // Estimates the atlas side from the growth in size. A source of 32 px in 512 x 512, asked
        // for 64 px, has ratio 2 and needs 1024, so the side doubles once. Smaller sizes keep the
        // ratio at 1 and don't shrink the atlas.
        f32 need = (ratio > 1.0f ? ratio : 1.0f) * static_cast<f32>(source->settings.atlasWidth);
        i32 side = source->settings.atlasWidth > source->settings.atlasHeight ? source->settings.atlasWidth : source->settings.atlasHeight;
        while (need > static_cast<f32>(side) && side < kMaxAtlasSide)
            side *= 2;
        if (side > kMaxAtlasSide)
            side = kMaxAtlasSide;
        for (;;)
        {
            FontBakeSettings settings = source->settings;
            settings.pixelHeight = static_cast<f32>(s);
            settings.atlasWidth = settings.atlasHeight = side;
            core::ErrorCode error = BakeFromBytes(source->family, source->bytes.AsSpan(), settings);
            if (error == core::ErrorCode::Ok)
                break;
            // AlreadyExists is the one error answered with a larger atlas; any other ends the
            // attempt at once.
            if (error != core::ErrorCode::AlreadyExists || side >= kMaxAtlasSide)
                return nullptr;
            side *= 2;
        }
        // The entry takes the family as the source spells it; look it up as asked.
        FontSetEntry* e = Exact(family, static_cast<f32>(s));
        return e != nullptr ? e->handle : nullptr;
    }

    FontHandle* TrueTypeFontSet::FindFont(core::StringView family, f32 size)
    {
        // This also keeps NaN and infinity away from the rounding and integer cast in BakeSize.
        if (!UsableSize(size))
            return nullptr;
        if (FontSetEntry* e = Exact(family, size))
            return e->handle;
        FontSetEntry* nearest = Nearest(family, size);
        // No entry of this family at any size: the default font answers at its own size, or null
        // if the set is empty.
        if (nearest == nullptr)
            return m_defaultFont;
        if (FontHandle* baked = BakeSize(family, size))
            return baked;
        // Still valid after a failed bake, because the list holds pointers and entries are not
        // removed.
        return nearest->handle;
    }

    const assets::ImageBuffer* TrueTypeFontSet::AtlasImage(core::StringView family, f32 size)
    {
        // Called for its effect and not its result: it may bake the size that the lookups below
        // then find.
        FindFont(family, size);
        if (UsableSize(size))
        {
            if (FontSetEntry* e = Exact(family, size))
                return e->image;
            if (FontSetEntry* e = Nearest(family, size))
                return e->image;
        }
        return AtlasImageOf(reinterpret_cast<u64>(m_defaultFont));
    }

    const assets::ImageBuffer* TrueTypeFontSet::AtlasImageOf(u64 handle)
    {
        if (handle == 0)
            return nullptr;
        // The number is compared with the stored handles and never turned back into a pointer, so
        // a value that matches no entry gives null.
        for (FontSetEntry* e : m_entries.AsSpan())
            if (reinterpret_cast<u64>(e->handle) == handle)
                return e->image;
        return nullptr;
    }

    bool TrueTypeFontSet::HasFamily(core::StringView name) const
    {
        for (const FontSetEntry* e : m_entries.AsSpan())
            if (SameFamily(e->family, name))
                return true;
        return false;
    }

    // --- BakedFontSet

    namespace
    {
        // Derived sizes snap to 1/4 px and stop at 1024 px, so animated sizes make a bounded
        // number of entries.
        constexpr f32 kDerivedStep = 0.25f;
        // 1024 / 0.25 = 4096, the most derived entries one family can gain.
        constexpr f32 kMaxDerivedSize = 1024.0f;
    } // namespace

    BakedFontSet::BakedFontSet(core::Allocator* allocator) : m_allocator(allocator), m_entries(allocator), m_fonts(allocator) {}

    BakedFontSet::~BakedFontSet()
    {
        for (Entry* e : m_entries.AsSpan())
        {
            // Derived entries own their scaled face and atlas, so those are left for Destroy. The
            // fonts in m_fonts are released after this body, so borrowed objects still exist while
            // the loop runs.
            if (!e->derived && e->handle != nullptr)
            {
                // Face and atlas belong to the font.
                e->handle->face = nullptr;
                e->handle->atlas = nullptr;
            }
            FontHandle::Destroy(e->handle);
            Delete(m_allocator, e);
        }
        m_entries.Clear();
        m_defaultFamily.Clear();
    }

    // Takes over face and atlas on success. On null they still belong to the caller, and FindFont
    // deletes them in that case.
    FontHandle* BakedFontSet::NewHandle(FontFace* face, GlyphAtlas* atlas)
    {
        FontHandle* handle = New<FontHandle>(m_allocator);
        if (handle == nullptr)
            return nullptr;
        handle->allocator = m_allocator;
        handle->face = face;
        handle->atlas = atlas;
        handle->shaper = CreateTextShaper(m_allocator);
        if (handle->shaper == nullptr)
            handle->shaper = CreateDefaultTextShaper(m_allocator);
        return handle;
    }

    void BakedFontSet::AddFont(Font* font)
    {
        if (font == nullptr)
            return;
        // The reference keeps the font alive as long as the set, because the entries below point
        // to its faces, atlases and images without owning them.
        m_fonts.PushBack(core::Ref<Font>(font));
        for (usize i = 0; i < font->EntryCount(); ++i)
        {
            const FontEntry& fe = font->Entry(i);
            Entry* e = New<Entry>(m_allocator);
            if (e == nullptr)
                continue;
            e->family = font->Family();
            e->size = fe.pixelHeight;
            // May be null when memory runs out; the entry is added all the same, so FindFont tests
            // the handle before using it as a base.
            e->handle = NewHandle(fe.face, fe.atlas);
            e->image = fe.atlasImage;
            m_entries.PushBack(e);
        }
        if (m_defaultFamily.IsEmpty() && font->EntryCount() > 0)
            m_defaultFamily = font->Family();
    }

    BakedFontSet::Entry* BakedFontSet::Nearest(core::StringView family, f32 size)
    {
        Entry* best = nullptr;
        f32 bestDistance = 0.0f;
        for (Entry* e : m_entries.AsSpan())
        {
            // Derived entries are passed over so that a new size is always scaled from baked data
            // and never from another scaled face. Names are compared directly here, not through
            // SameFamily.
            if (e->derived || core::StringView(e->family) != family)
                continue;
            f32 d = std::fabs(size - e->size);
            if (best == nullptr || d < bestDistance)
            {
                best = e;
                bestDistance = d;
            }
        }
        return best;
    }

    FontHandle* BakedFontSet::FindFont(core::StringView family, f32 size)
    {
        // Sizes that are not finite and positive find nothing (and make no entry).
        if (!UsableSize(size))
            return nullptr;
        for (Entry* e : m_entries.AsSpan())
            if (core::StringView(e->family) == family && std::fabs(size - e->size) < kSizeTolerance)
                return e->handle;
        Entry* found = Nearest(family, size);
        // An unknown family is served from the default one, so found may carry another family name
        // than the one asked for.
        if (found == nullptr)
            found = Nearest(m_defaultFamily, size);
        if (found == nullptr || found->handle == nullptr)
            return nullptr;
        FontHandle* base = found->handle;
        // An atlas that isn't scalable is returned at its baked size, leaving the caller with the
        // nearest size and not the requested one.
        if (base->atlas == nullptr || !base->atlas->IsScalable() || found->size == size)
            return base;
        // For 20.1, 20.1 / 0.25 is 80.4, which rounds to 80 and gives 20.
        f32 quantised = std::round(std::min(size, kMaxDerivedSize) / kDerivedStep) * kDerivedStep;
        // Tiny sizes would round to zero: 0.1 / 0.25 is 0.4, which rounds to 0 and is raised to
        // 0.25.
        if (quantised < kDerivedStep)
            quantised = kDerivedStep;
        // Finds what an earlier request made: 20.1 missed the first loop because the entry is
        // stored as 20. Multiples of 0.25 are exact in a float here, so == is enough. The family
        // is that of found, which covers the fallback to the default.
        for (Entry* e : m_entries.AsSpan())
            if (e->derived && core::StringView(e->family) == core::StringView(found->family) && e->size == quantised)
                return e->handle;
        // Snapping can lead back to the baked size, as 32.1 does for a 32 px base; no wrapper is
        // needed then.
        if (std::fabs(quantised - found->size) < kSizeTolerance)
            return base;
        ScaledFace* face = New<ScaledFace>(m_allocator, base->face, quantised);
        f32 baseHeight = base->face->PixelHeight();
        // Face and atlas must use the same ratio or glyph boxes and advances would disagree: 20
        // from a 32 px base gives 0.625 in both.
        ScaledAtlas* atlas = face != nullptr ? New<ScaledAtlas>(m_allocator, base->atlas, baseHeight > 0.0f ? quantised / baseHeight : 1.0f) : nullptr;
        Entry* e = New<Entry>(m_allocator);
        FontHandle* handle = face != nullptr && atlas != nullptr && e != nullptr ? NewHandle(face, atlas) : nullptr;
        // One failure discards all three objects, which no handle owns yet, and the baked size is
        // returned in their place.
        if (handle == nullptr)
        {
            Delete(m_allocator, atlas);
            Delete(m_allocator, face);
            Delete(m_allocator, e);
            return base;
        }
        e->family = found->family;
        e->size = quantised;
        e->handle = handle;
        // Scaling doesn't touch the texels, so the derived entry points to the image of its base.
        e->image = found->image;
        // Tells the destructor that this entry owns its face and atlas, and tells Nearest to skip
        // it.
        e->derived = true;
        m_entries.PushBack(e);
        return handle;
    }

    // Looks among baked entries alone, since derived ones have no image of their own, and so adds
    // no entry, unlike FindFont.
    const assets::ImageBuffer* BakedFontSet::AtlasImage(core::StringView family, f32 size)
    {
        Entry* e = Nearest(family, size);
        if (e == nullptr)
            e = Nearest(m_defaultFamily, size);
        return e != nullptr ? e->image : nullptr;
    }

    const assets::ImageBuffer* BakedFontSet::AtlasImageOf(u64 handle)
    {
        // Covers derived entries too, so a handle from a scaled size leads to the baked image it
        // shares. The zero test keeps an entry with a null handle from matching.
        for (Entry* e : m_entries.AsSpan())
            if (reinterpret_cast<u64>(e->handle) == handle && handle != 0)
                return e->image;
        return nullptr;
    }

    bool BakedFontSet::HasFamily(core::StringView name) const
    {
        // Derived entries reuse the name of a baked one, so they can't make a new family appear.
        for (const Entry* e : m_entries.AsSpan())
            if (core::StringView(e->family) == name)
                return true;
        return false;
    }
} // namespace fonts
