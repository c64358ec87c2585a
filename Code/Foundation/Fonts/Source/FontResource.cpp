/*
 * Turns a stored font asset into a runtime Font of baked sizes. FontFactory::Decode loads the
 * FontResource document, reads its "data" and "font" sidecars, lets CheckSidecars drop a damaged
 * font file, and hands everything to BuildFont. BuildFont makes a face, an atlas and an atlas
 * image for each entry and leaves out the entries it can't complete. The finished objects belong
 * to FontEntry, which frees them through the allocator that made them. The same Visit functions
 * serve both reading and writing, so the two directions share one field order.
 */
#include "Fonts/FontResource.h"

#include "FontCheck.h"

#include "Assets/ImageBuffer.h"
#include "Core/Log.h"
#include "Core/IO/Stream.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Fonts/BakedFont.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"

#include <cstring>

namespace fonts
{
    namespace
    {
        // Reads (one element at a time: a stored count never sizes storage) or writes an array of
        // objects; an element that fails to read is dropped and ends the array.
        template <class T, class Visit>
        void VisitArray(core::Serializer& s, const char* key, core::Array<T>& items, Visit&& visit)
        {
            // The count starts as the current size for writing; after BeginArray in read mode it
            // is used as the stored count.
            s.Key(key);
            u32 count = static_cast<u32>(items.Size());
            s.BeginArray(count);
            if (s.Mode() == core::SerializeMode::Read)
            {
                items.Clear();
                // A failed BeginArray leaves the count unreliable, so the loop is made to run zero
                // times.
                if (!s.Ok())
                    count = 0;
                for (u32 i = 0; i < count; ++i)
                {
                    T item;
                    s.BeginObject();
                    visit(s, item);
                    s.EndObject();
                    // The test comes after EndObject, so the object is closed even when a field
                    // failed. With 5 stored items and a failure in the third, the first two are
                    // kept.
                    if (!s.Ok())
                        break;
                    items.PushBack(std::move(item));
                }
            }
            else
            {
                for (T& item : items)
                {
                    s.BeginObject();
                    visit(s, item);
                    s.EndObject();
                }
            }
            s.EndArray();
        }

        void VisitGlyph(core::Serializer& s, BakedGlyph& g)
        {
            s.Field("codepoint", g.codepoint);
            // Must follow the codepoint field: when reading, this copies the value just loaded.
            // The codepoint is stored once and mirrored here, so the two can't differ after a
            // load.
            g.info.codepoint = static_cast<u32>(g.codepoint);
            s.Field("glyphIndex", g.info.glyphIndex);
            s.Field("advanceWidth", g.info.advanceWidth);
            s.Field("leftSideBearing", g.info.leftSideBearing);
            s.Field("boundsX", g.info.boundsX);
            s.Field("boundsY", g.info.boundsY);
            s.Field("boundsWidth", g.info.boundsWidth);
            s.Field("boundsHeight", g.info.boundsHeight);
            s.Field("hasBitmap", g.info.hasBitmap);
        }

        void VisitKerning(core::Serializer& s, BakedKerningPair& k)
        {
            s.Field("first", k.first);
            s.Field("second", k.second);
            s.Field("amount", k.amount);
        }

        void VisitRegion(core::Serializer& s, BakedGlyphRegion& r)
        {
            s.Field("glyph", r.glyph);
            s.Field("x", r.region.x);
            s.Field("y", r.region.y);
            s.Field("width", r.region.width);
            s.Field("height", r.region.height);
            s.Field("offsetX", r.region.offsetX);
            s.Field("offsetY", r.region.offsetY);
            s.Field("advanceX", r.region.advanceX);
        }

        void VisitEntry(core::Serializer& s, BakedFontEntry& e)
        {
            s.Field("pixelHeight", e.pixelHeight);
            s.Field("ascent", e.ascent);
            s.Field("descent", e.descent);
            s.Field("lineGap", e.lineGap);
            s.Field("scale", e.scale);
            // The arrays sit between scalar fields, and a nested failure leaves the serializer not
            // Ok, so the VisitArray that reads the entries drops this whole entry.
            VisitArray(s, "glyphs", e.glyphs, VisitGlyph);
            VisitArray(s, "kerning", e.kerning, VisitKerning);
            VisitArray(s, "regions", e.regions, VisitRegion);
            s.Field("atlasWidth", e.atlasWidth);
            s.Field("atlasHeight", e.atlasHeight);
            s.Field("whitePixelU", e.whitePixelU);
            s.Field("whitePixelV", e.whitePixelV);
            s.Field("distanceFieldPixelRange", e.distanceFieldPixelRange);
            s.Field("oversampleX", e.oversampleX);
            s.Field("oversampleY", e.oversampleY);
            s.Field("pixelOffset", e.pixelOffset);
            s.Field("pixelBytes", e.pixelBytes);
        }

        // Atlas sides above this are refused so that w x h x 4 stays far inside 64 bits and
        // inside what an image may hold.
        constexpr u64 kMaxAtlasSide = 16384;

        // Counterpart of New: runs the destructor by hand, then frees the block. Null is accepted,
        // which lets the failure paths below pass pointers that were never filled. The allocator
        // must be the one that made the object.
        template <class T>
        void Delete(core::Allocator* allocator, T* object)
        {
            if (object == nullptr)
                return;
            object->~T();
            allocator->Free(object);
        }

        // Returns null when the allocator has no memory, so callers must test the result. The
        // object is value-initialized by the empty parentheses.
        template <class T>
        T* New(core::Allocator* allocator)
        {
            void* block = allocator->Allocate(sizeof(T), alignof(T));
            return block != nullptr ? new (block) T() : nullptr;
        }

        // The whole stream, or an empty array when it is absent or reads short.
        core::Array<u8> ReadAll(core::Stream* stream, core::Allocator* allocator)
        {
            core::Array<u8> bytes(allocator);
            if (stream == nullptr || !stream->IsOpen())
                return bytes;
            // The reported size is used as a check at the end; zero or negative counts as nothing
            // to read.
            i64 size = stream->Size();
            if (size <= 0)
                return bytes;
            // Grow while reading rather than trusting the reported size for one reservation.
            u8 chunk[65536];
            u64 total = 0;
            for (;;)
            {
                u64 n = stream->Read(chunk, sizeof(chunk));
                if (n == 0)
                    break;
                // The old size is where the new chunk goes; it must be taken before Resize changes
                // it.
                usize at = bytes.Size();
                bytes.Resize(at + static_cast<usize>(n));
                std::memcpy(bytes.Data() + at, chunk, static_cast<usize>(n));
                total += n;
            }
            // Any difference discards everything, so callers see either the full contents or an
            // empty array. A stream that reports 100000 bytes but ends after 65536 gives an empty
            // array.
            if (total != static_cast<u64>(size))
                bytes.Clear();
            return bytes;
        }

        // OpenType files with CFF outlines ("OTTO") are shaped but not checked by the TrueType check.
        bool IsCffFont(const core::Array<u8>& bytes)
        {
            return bytes.Size() >= 4 && bytes[0] == 'O' && bytes[1] == 'T' && bytes[2] == 'T' && bytes[3] == 'O';
        }

        // A damaged font file is named and dropped, so that text is drawn from the baked glyphs
        // (unshaped) instead of vanishing; sizes whose texels lie beyond the atlas data are named
        // once (BuildFont leaves them out).
        void CheckSidecars(core::AssetEntry& entry, const FontResource& resource, core::Span<const u8> data,
                           core::Array<u8>& fontFile)
        {
            u32 offset = 0;
            // An absent or short-read file arrives here empty and is passed over without a
            // warning. The offset is required by the call but not used afterwards.
            if (!fontFile.IsEmpty() && !IsCffFont(fontFile) && CheckFontData(fontFile.AsSpan(), offset) != core::ErrorCode::Ok)
            {
                core::Log(core::LogLevel::Warning, "Fonts",
                          "font '{}': its font file '{}' ({} bytes) is damaged or cut short: its text is drawn from the baked "
                          "glyphs without shaping",
                          entry.Path().View(), entry.SidecarPath("font", true).View(), static_cast<u64>(fontFile.Size()));
                fontFile.Clear();
            }
            u64 missing = 0;
            core::WideString sizes;
            for (const BakedFontEntry& e : resource.entries.AsSpan())
            {
                // The offset is compared first so that the subtraction can't wrap below zero. With
                // 1000 bytes of data, offset 900 and length 200, 200 <= 100 fails and the size is
                // listed as missing. A length of zero is also listed.
                if (e.pixelOffset <= data.Size() && e.pixelBytes <= data.Size() - e.pixelOffset && e.pixelBytes != 0)
                    continue;
                sizes.AppendFormat("{}{} px", missing == 0 ? "" : ", ", e.pixelHeight);
                ++missing;
            }
            if (missing != 0)
                core::Log(core::LogLevel::Warning, "Fonts",
                          "font '{}': its atlas data '{}' ({} bytes) is cut short or missing the texels of {} of its {} "
                          "size(s) ({}): {}",
                          entry.Path().View(), entry.SidecarPath("data", true).View(), static_cast<u64>(data.Size()), missing,
                          static_cast<u64>(resource.entries.Size()), sizes.View(),
                          missing == resource.entries.Size() ? "the font does not load" : "those sizes are left out");
        }

        // Connects the asset system to BuildFont. Load and Decode do the same work, and Finalize
        // has nothing to add, because building a font here needs the asset entry and the allocator
        // but not the resource manager.
        class FontFactory final : public resource::ResourceFactory
        {
        public:
            explicit FontFactory(core::Allocator* allocator) : m_allocator(allocator) {}
            const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<Font>(); }
            const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<FontResource>(); }
            core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry& entry) override { return Decode(entry); }
            bool SupportsAsync() const override { return true; }
            core::Ref<core::RefCounted> Decode(core::AssetEntry& entry) override
            {
                core::Ref<core::ISerializable> document = entry.LoadDocument();
                // The static_cast below relies on this test, which also turns away a document that
                // failed to load as null.
                if (!IsFontResource(document.Get()))
                    return core::Ref<core::RefCounted>();
                const FontResource& resource = *static_cast<const FontResource*>(document.Get());
                core::UniquePtr<core::Stream> dataStream = entry.OpenSidecar("data");
                core::Array<u8> data = ReadAll(dataStream.Get(), m_allocator);
                core::UniquePtr<core::Stream> fontStream = entry.OpenSidecar("font");
                core::Array<u8> fontFile = ReadAll(fontStream.Get(), m_allocator);
                // Must run before BuildFont, which takes the font file as it is and moves it into
                // the font; a file cleared here reaches BuildFont as an empty array.
                CheckSidecars(entry, resource, data.AsSpan(), fontFile);
                core::Ref<Font> font = BuildFont(resource, data.AsSpan(), std::move(fontFile), m_allocator);
                // BuildFont returns null when no size could be built, and that null is passed on
                // as the failed result.
                return core::Ref<core::RefCounted>(font.Get());
            }
            core::Ref<core::RefCounted> Finalize(resource::ResourceManager&, core::Ref<core::RefCounted>&& intermediate) override
            {
                return std::move(intermediate);
            }

        private:
            core::Allocator* m_allocator;
        };

        // Plain functions around the type lookup, because the descriptor table stores function
        // pointers and not type infos.
        const core::TypeInfo* FontType() { return core::TypeInfoOf<Font>(); }
        const core::TypeInfo* FontResourceType() { return core::TypeInfoOf<FontResource>(); }

        core::UniquePtr<resource::ResourceFactory> MakeFactory(core::Allocator* allocator, const resource::FactoryServices&)
        {
            return core::MakeUnique<FontFactory>(allocator, allocator);
        }

        // The temporary Ref keeps the new resource alive until the returned Ref has been built
        // from its pointer.
        core::Ref<core::RefCounted> MakeEmptyResource()
        {
            return core::Ref<core::RefCounted>(core::MakeRef<FontResource>(core::DefaultAllocator()).Get());
        }

        // FontsResourceGroup returns a span over this table, so it must have static lifetime.
        const resource::ResourceFactoryDescriptor kFactories[] = {
            {&FontType, &FontResourceType, nullptr, &MakeFactory, nullptr, 0},
        };
    } // namespace

    void FontResource::DescribeType(core::TypeBuilder<FontResource>& type) { type.Base<core::ISerializable>(); }
    void Font::DescribeType(core::TypeBuilder<Font>& type) { type.Base<core::Object>(); }

    // Field names are the stored format: renaming one here changes what existing documents load.
    // BuildFont reads pixels as the atlas kind, where 1 selects distance field data.
    void FontResource::Serialize(core::Serializer& s)
    {
        s.Field("family", family);
        s.Field("pixels", pixels);
        VisitArray(s, "entries", entries, VisitEntry);
    }

    // Takes over the three objects and clears them in the source, so they are freed once. The
    // source keeps its allocator, which does no harm because Delete skips null pointers.
    FontEntry::FontEntry(FontEntry&& o) noexcept
        : pixelHeight(o.pixelHeight), face(o.face), atlas(o.atlas), atlasImage(o.atlasImage), allocator(o.allocator)
    {
        o.face = nullptr;
        o.atlas = nullptr;
        o.atlasImage = nullptr;
    }

    FontEntry& FontEntry::operator=(FontEntry&& o) noexcept
    {
        // Without this test a self-move would destroy the objects and then rebuild the entry from
        // freed ones.
        if (this != &o)
        {
            // Frees what this entry held before taking the other's objects. The move constructor
            // is noexcept, so no destroyed entry is left behind half-built.
            this->~FontEntry();
            new (this) FontEntry(std::move(o));
        }
        return *this;
    }

    FontEntry::~FontEntry()
    {
        // No allocator means the entry was never given objects to own.
        if (allocator == nullptr)
            return;
        Delete(allocator, atlasImage);
        Delete(allocator, atlas);
        Delete(allocator, face);
    }

    // The cast takes a non-const pointer, hence the const_cast; the object is tested and not
    // changed.
    bool IsFontResource(const core::Object* object) { return object != nullptr && core::Cast<FontResource>(const_cast<core::Object*>(object)) != nullptr; }

    // Builds each stored size on its own, so one bad entry costs that size and not the font. The
    // resource and data are read during the call, while the font file is moved into the result.
    core::Ref<Font> BuildFont(const FontResource& resource, core::Span<const u8> data, core::Array<u8>&& fontFile,
                              core::Allocator* allocator)
    {
        core::Ref<Font> font = core::MakeRef<Font>(allocator);
        font->SetFamily(resource.family);
        // Must come before the loop, where each face is given the font's data through FontData().
        font->SetFontData(std::move(fontFile));
        bool distanceField = resource.pixels == 1;
        for (const BakedFontEntry& e : resource.entries.AsSpan())
        {
            BakedFontFace* face = New<BakedFontFace>(allocator);
            if (face == nullptr)
                continue;
            face->SetFamily(resource.family);
            face->SetFontData(font->FontData());
            face->SetPixelHeight(e.pixelHeight);
            face->SetMetrics(FontMetrics(e.ascent, e.descent, e.lineGap, e.pixelHeight, e.scale));
            for (const BakedGlyph& g : e.glyphs.AsSpan())
                face->SetGlyph(static_cast<u32>(g.codepoint), g.info);
            for (const BakedKerningPair& k : e.kerning.AsSpan())
                face->SetKerning(static_cast<u32>(k.first), static_cast<u32>(k.second), k.amount);

            // Texels: only a range wholly inside the data (no wrap-around) is taken.
            core::Array<u8> bytes(allocator);
            if (e.pixelBytes != 0 && e.pixelOffset <= data.Size() && e.pixelBytes <= data.Size() - e.pixelOffset)
            {
                bytes.Resize(static_cast<usize>(e.pixelBytes));
                std::memcpy(bytes.Data(), data.Data() + e.pixelOffset, static_cast<usize>(e.pixelBytes));
            }
            // The sides are widened to 64 bits before they are multiplied. At the limit, 16384 x
            // 16384 x 4 is 1073741824 bytes.
            u64 w = e.atlasWidth, h = e.atlasHeight;
            bool sidesOk = w > 0 && h > 0 && w <= kMaxAtlasSide && h <= kMaxAtlasSide;
            // Atlas and image stay null until a branch below succeeds; the common test after the
            // branches relies on that.
            GlyphAtlas* atlas = nullptr;
            core::UniquePtr<assets::OwnedImageBuffer> image;
            if (distanceField)
            {
                // An entry short of w x h x 4 bytes (or with a zero side) is left out.
                if (sidesOk && bytes.Size() >= w * h * 4)
                {
                    DistanceFieldAtlas* df = New<DistanceFieldAtlas>(allocator);
                    if (df != nullptr)
                    {
                        df->SetPixelRange(e.distanceFieldPixelRange);
                        df->SetWhitePixel(e.whitePixelU, e.whitePixelV);
                        for (const BakedGlyphRegion& r : e.regions.AsSpan())
                            df->SetRegion(r.glyph, r.region);
                        // Glyph index 0 is the missing-glyph slot in TrueType fonts, so codepoints
                        // with that index are not mapped.
                        for (const BakedGlyph& g : e.glyphs.AsSpan())
                            if (g.info.glyphIndex > 0)
                                df->SetGlyphIndex(static_cast<u32>(g.codepoint), g.info.glyphIndex);
                        // Must be built before SetPixels moves the bytes away. Exactly w x h x 4
                        // bytes are passed, so surplus texels in the entry don't reach the image:
                        // a 256 x 256 atlas takes 262144.
                        image = core::MakeUnique<assets::OwnedImageBuffer>(allocator, static_cast<i32>(w), static_cast<i32>(h),
                                                                           assets::ImageFormat::RGBA8,
                                                                           core::Span<const u8>(bytes.Data(), static_cast<usize>(w * h * 4)), 1u);
                        df->SetPixels(static_cast<i32>(w), static_cast<i32>(h), std::move(bytes));
                        atlas = df;
                    }
                }
            }
            else if (sidesOk)
            {
                BakedGlyphAtlas* baked = New<BakedGlyphAtlas>(allocator);
                if (baked != nullptr)
                {
                    baked->SetWhitePixel(e.whitePixelU, e.whitePixelV);
                    baked->SetOversample(e.oversampleX, e.oversampleY);
                    for (const BakedGlyphRegion& r : e.regions.AsSpan())
                        baked->SetRegion(r.glyph, r.region);
                    for (const BakedGlyph& g : e.glyphs.AsSpan())
                        if (g.info.glyphIndex > 0)
                            baked->SetGlyphIndex(static_cast<u32>(g.codepoint), g.info.glyphIndex);
                    // The pixels must be set first, since MakeAtlasImage works from the atlas and
                    // no longer from the bytes moved here.
                    baked->SetPixels(static_cast<u32>(w), static_cast<u32>(h), std::move(bytes));
                    image = MakeAtlasImage(*baked, allocator);
                    atlas = baked;
                }
            }
            // Every failure ends here: bad sides, too few texels, no memory for the atlas, or no
            // image. Nothing has been handed to a FontEntry yet, so the face and a possible atlas
            // are freed by hand.
            if (!image.Get())
            {
                Delete(allocator, atlas);
                Delete(allocator, face);
                continue;
            }
            FontEntry entry;
            entry.pixelHeight = e.pixelHeight;
            entry.face = face;
            entry.atlas = atlas;
            // Release passes the image to the entry, which from here on frees face, atlas and
            // image. After the move into the font the local entry holds nulls, so its destructor
            // frees nothing.
            entry.atlasImage = image.Release();
            entry.allocator = allocator;
            font->AddEntry(std::move(entry));
        }
        // A font without a single usable size is reported as null, not returned empty.
        if (font->EntryCount() == 0)
            return core::Ref<Font>();
        return font;
    }

    // Registers the resource type, then the function that makes an empty instance of it.
    void RegisterFontTypes()
    {
        core::RegisterType<FontResource>(core::kRuntimeOwnerId);
        core::FactoryRegistry::Get().Register(core::TypeInfoOf<FontResource>(), &MakeEmptyResource);
    }

    const resource::ResourceFactoryGroup& FontsResourceGroup()
    {
        // Built on the first call and kept for the life of the program, so the returned reference
        // stays valid.
        static const resource::ResourceFactoryGroup group{"fonts", &RegisterFontTypes,
                                                          core::Span<const resource::ResourceFactoryDescriptor>(kFactories)};
        return group;
    }
} // namespace fonts
