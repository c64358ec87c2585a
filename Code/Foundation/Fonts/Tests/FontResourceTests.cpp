/*
 * Bakes font records and their texels, stores them, and checks that the fonts built from them give
 * the same metrics, sizes and atlas pixels. BakeFontResource fills a FontResource and a separate
 * byte vector. The two must stay paired, because each entry finds its texels through pixelOffset
 * and pixelBytes. A Font then comes either from the resource manager, after a round trip through
 * an asset catalog on disk, or directly from BuildFont. A BakedFontSet takes such fonts and hands
 * out handles by family and size. Distance-field cases use a tiny hand-made font instead of a
 * baked one.
 */
#include "Assets/ImageBuffer.h"
#include "BakedFontWriter.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Fonts/FontSet.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "TestFonts.h"
#include "Xml/XmlSerializer.h"

#include <cmath>
#include <filesystem>

using namespace fonts;
using namespace fontstest;

namespace
{
    // Gives a test its own directory for as long as the object lives. Declare it before the file
    // system and catalog that use it, so that it is destroyed after them.
    struct ScratchFolder
    {
        ScratchFolder()
        {
            // The process id keeps parallel runs apart and the test name keeps tests of one
            // process apart. current_test_info() is null outside a running test, so this must be
            // constructed inside a test body.
            path = (std::filesystem::temp_directory_path() /
                    ("fonts-" + std::to_string(platform::ProcessId()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name()))
                       .string();
            // Clears what an interrupted run with the same name may have left; removing a path
            // that does not exist is no error.
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
        ~ScratchFolder() { std::filesystem::remove_all(path); }
        std::string path;
    };

    // Compares field by field so that a failure names the field that was lost. Floats are compared
    // exactly, so both envelopes must bring back equal values, not just close ones.
    void ExpectSameResource(const FontResource& a, const FontResource& b)
    {
        EXPECT_EQ(core::StringView(a.family), core::StringView(b.family));
        EXPECT_EQ(a.pixels, b.pixels);
        // Sizes are asserted before the loops index both sides. A failed ASSERT returns from this
        // helper only, and the calling test goes on.
        ASSERT_EQ(a.entries.Size(), b.entries.Size());
        for (usize i = 0; i < a.entries.Size(); ++i)
        {
            const BakedFontEntry& x = a.entries[i];
            const BakedFontEntry& y = b.entries[i];
            EXPECT_EQ(x.pixelHeight, y.pixelHeight);
            EXPECT_EQ(x.ascent, y.ascent);
            EXPECT_EQ(x.descent, y.descent);
            EXPECT_EQ(x.lineGap, y.lineGap);
            EXPECT_EQ(x.scale, y.scale);
            EXPECT_EQ(x.atlasWidth, y.atlasWidth);
            EXPECT_EQ(x.atlasHeight, y.atlasHeight);
            EXPECT_EQ(x.whitePixelU, y.whitePixelU);
            EXPECT_EQ(x.whitePixelV, y.whitePixelV);
            EXPECT_EQ(x.distanceFieldPixelRange, y.distanceFieldPixelRange);
            EXPECT_EQ(x.oversampleX, y.oversampleX);
            EXPECT_EQ(x.oversampleY, y.oversampleY);
            EXPECT_EQ(x.pixelOffset, y.pixelOffset);
            EXPECT_EQ(x.pixelBytes, y.pixelBytes);
            ASSERT_EQ(x.glyphs.Size(), y.glyphs.Size());
            for (usize g = 0; g < x.glyphs.Size(); ++g)
            {
                const GlyphInfo& p = x.glyphs[g].info;
                const GlyphInfo& q = y.glyphs[g].info;
                EXPECT_EQ(x.glyphs[g].codepoint, y.glyphs[g].codepoint);
                // The code point is held twice, in the record and in its info. The loaded info is
                // checked against the loaded record, which the line above ties to the written one.
                EXPECT_EQ(q.codepoint, static_cast<u32>(y.glyphs[g].codepoint));
                EXPECT_EQ(p.glyphIndex, q.glyphIndex);
                EXPECT_EQ(p.advanceWidth, q.advanceWidth);
                EXPECT_EQ(p.leftSideBearing, q.leftSideBearing);
                EXPECT_EQ(p.boundsX, q.boundsX);
                EXPECT_EQ(p.boundsY, q.boundsY);
                EXPECT_EQ(p.boundsWidth, q.boundsWidth);
                EXPECT_EQ(p.boundsHeight, q.boundsHeight);
                EXPECT_EQ(p.hasBitmap, q.hasBitmap);
            }
            ASSERT_EQ(x.kerning.Size(), y.kerning.Size());
            for (usize k = 0; k < x.kerning.Size(); ++k)
            {
                EXPECT_EQ(x.kerning[k].first, y.kerning[k].first);
                EXPECT_EQ(x.kerning[k].second, y.kerning[k].second);
                EXPECT_EQ(x.kerning[k].amount, y.kerning[k].amount);
            }
            ASSERT_EQ(x.regions.Size(), y.regions.Size());
            for (usize r = 0; r < x.regions.Size(); ++r)
            {
                // Regions are matched by position in the array, so their order has to survive the
                // round trip as well as their values.
                const GlyphRegion& p = x.regions[r].region;
                const GlyphRegion& q = y.regions[r].region;
                EXPECT_EQ(x.regions[r].glyph, y.regions[r].glyph);
                EXPECT_TRUE(p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height);
                EXPECT_TRUE(p.offsetX == q.offsetX && p.offsetY == q.offsetY && p.advanceX == q.advanceX);
            }
        }
    }

    // A one-entry distance-field resource with a w x h atlas and `bytes` bytes of data.
    core::Ref<Font> DistanceFieldFont(u32 w, u32 h, usize bytes, f32 size = 32.0f)
    {
        FontResource r;
        r.family = core::StringView("Field");
        r.pixels = 1;
        // With the default size of 32 the ascent is 25.6 and the descent -6.4, which together span
        // the full pixel height.
        BakedFontEntry& e = r.entries.EmplaceBack();
        e.pixelHeight = size;
        e.ascent = size * 0.8f;
        e.descent = -size * 0.2f;
        e.atlasWidth = w;
        e.atlasHeight = h;
        // Taken from the caller and not worked out from w and h, so a test can claim too few bytes
        // for the atlas.
        e.pixelBytes = bytes;
        BakedGlyph& g = e.glyphs.EmplaceBack();
        g.codepoint = 'a';
        g.info.codepoint = 'a';
        g.info.glyphIndex = 3;
        g.info.advanceWidth = size / 2;
        // The leading 3 is the glyph index set above; it ties this region to the record for 'a'.
        e.regions.PushBack({3, {0, 0, 2, 2, 0.0f, -size * 0.5f, size / 2}});
        std::vector<u8> data(bytes, 7);
        return BuildFont(r, core::Span<const u8>(data.data(), data.size()), core::Array<u8>(), core::DefaultAllocator());
    }
} // namespace

// Runs the whole path twice, once with XML and once with binary documents: bake, write, read the
// document back alone, then load a Font by id through the resource manager.
TEST(FontResource, WritesAndLoadsThroughBothEnvelopes)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    RegisterFontTypes();
    core::Ref<FontResource> resource = core::MakeRef<FontResource>(core::DefaultAllocator());
    std::vector<u8> data;
    ASSERT_TRUE(BakeFontResource(bytes, {16.0f, 32.0f}, *resource, data));
    const core::Guid id(0x4242, 0x77);
    for (bool text : {true, false})
    {
        ScratchFolder folder;
        core::DirectoryFileSystem files{core::StringView(folder.path.c_str())};
        // Both branches are wrapped explicitly so that the conditional has one type whichever
        // function is chosen.
        core::SerializerFactory serializers = text ? core::SerializerFactory(&xml::XmlSerializerFactory)
                                                   : core::SerializerFactory(&core::BinarySerializerFactory);
        core::AssetCatalog catalog(core::DefaultAllocator(), &files, std::move(serializers), text ? ".xasset" : ".rasset",
                                   core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        core::AssetEntry* entry = catalog.Root().CreateAssetWithGuid(id, "Sans", *core::TypeInfoOf<FontResource>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(*resource), core::ErrorCode::Ok);
        // The texels and the font file are stored beside the document, not in it. Both have to be
        // written before the manager loads the asset below.
        ASSERT_EQ(entry->WriteSidecar("data", core::Span<const u8>(data.data(), data.size()), true), core::ErrorCode::Ok);
        ASSERT_EQ(entry->WriteSidecar("font", core::Span<const u8>(bytes.data(), bytes.size()), true), core::ErrorCode::Ok);

        core::Ref<core::ISerializable> back = entry->LoadDocument();
        // The type is asserted first because the static_cast that follows does no check of its
        // own.
        ASSERT_TRUE(IsFontResource(back.Get())) << (text ? "text" : "binary");
        ExpectSameResource(*resource, *static_cast<FontResource*>(back.Get()));

        resource::ResourceFactorySet factories;
        const resource::ResourceFactoryGroup* groups[] = {&FontsResourceGroup()};
        resource::FactoryServices services;
        factories.AddModuleFactories(core::Span<const resource::ResourceFactoryGroup* const>(groups), core::DefaultAllocator(), services);
        resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
        // Factories are registered before Load, which is asked for a Font although the stored
        // document is a FontResource.
        factories.RegisterWith(manager);
        core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<Font>(), id);
        ASSERT_TRUE(handle);
        Font* font = core::Cast<Font>(handle->Instance());
        ASSERT_NE(font, nullptr) << (text ? "text" : "binary");
        EXPECT_EQ(font->Family(), core::StringView("DejaVu Sans"));
        EXPECT_EQ(font->FontData().Size(), bytes.size());
        ASSERT_EQ(font->EntryCount(), 2u);
        EXPECT_EQ(font->Entry(0).pixelHeight, 16.0f);
        EXPECT_EQ(font->Entry(1).pixelHeight, 32.0f);
        const assets::OwnedImageBuffer* image = font->Entry(1).atlasImage;
        EXPECT_EQ(image->Width(), 512);
        // The second entry's texels start at pixelOffset in the shared data, one byte each, while
        // the image has four bytes per pixel. Byte 3, the alpha of the first pixel, must therefore
        // equal data[pixelOffset].
        usize texel = static_cast<usize>(resource->entries[1].pixelOffset);
        EXPECT_EQ(image->Pixels()[3], data[texel]);
        // The last byte of the 512 x 512 image: (511 * 512 + 511) * 4 + 3 = 1048575, one less than
        // 512 * 512 * 4.
        EXPECT_EQ(image->Pixels()[(511 * 512 + 511) * 4 + 3], 255);
        EXPECT_EQ(image->Pixels()[0], 255);
        // The baked face answers like the run-time one.
        EXPECT_EQ(font->Entry(1).face->FontData().Size(), bytes.size());
        EXPECT_GT(font->Entry(1).face->Glyph('A').advanceWidth, 0.0f);
        // Releases the handle while the manager, factories and catalog still exist. The raw font
        // pointer came from it and is not used afterwards.
        handle = core::Ref<resource::ResourceHandle>();
    }
}

// An entry whose byte range does not lie inside the data is dropped alone, and the font keeps the
// others. With no entry left there is no font.
TEST(FontResource, TexelRangesOutsideTheDataLeaveSizesOut)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    FontResource resource;
    std::vector<u8> data;
    ASSERT_TRUE(BakeFontResource(bytes, {16.0f, 32.0f}, resource, data));
    core::Span<const u8> span(data.data(), data.size());
    struct Case
    {
        const char* name;
        u64 offset;
        u64 bytes;
        usize want;
    };
    // The second range ends at data.size() + 1. The third starts at 2^64 - 11, so adding its 20
    // bytes wraps to 9, which would pass a bounds check made on the plain sum.
    const Case cases[] = {
        {"as written", resource.entries[0].pixelOffset, resource.entries[0].pixelBytes, 2},
        {"one byte beyond", data.size() - resource.entries[0].pixelBytes + 1, resource.entries[0].pixelBytes, 1},
        {"wrap-around", ~u64(0) - 10, 20, 1},
    };
    for (const Case& c : cases)
    {
        // Each case damages a fresh copy, so one case does not carry over into the next.
        FontResource r = resource;
        r.entries[0].pixelOffset = c.offset;
        r.entries[0].pixelBytes = c.bytes;
        core::Ref<Font> font = BuildFont(r, span, core::Array<u8>(), core::DefaultAllocator());
        ASSERT_TRUE(font) << c.name;
        EXPECT_EQ(font->EntryCount(), c.want) << c.name;
        // Only entry 0 is damaged, so the 32 px entry is last whether two entries remain or one.
        EXPECT_EQ(font->Entry(font->EntryCount() - 1).pixelHeight, 32.0f) << c.name;
    }
    FontResource none = resource;
    for (BakedFontEntry& e : none.entries)
        e.pixelBytes = 0;
    EXPECT_FALSE(BuildFont(none, span, core::Array<u8>(), core::DefaultAllocator()));
    EXPECT_FALSE(BuildFont(FontResource(), span, core::Array<u8>(), core::DefaultAllocator()));

    // A glyph record with glyph index 0 keeps its metrics but maps no code point.
    FontResource zero = resource;
    // The record is picked by position, and the checks below read its code point back from the
    // record itself.
    zero.entries[0].glyphs[33].info.glyphIndex = 0;
    core::Ref<Font> font = BuildFont(zero, span, core::Array<u8>(), core::DefaultAllocator());
    ASSERT_TRUE(font);
    EXPECT_EQ(font->Entry(0).atlas->GlyphIndex(static_cast<u32>(zero.entries[0].glyphs[33].codepoint)), -1);
    EXPECT_GT(font->Entry(0).face->Glyph(static_cast<u32>(zero.entries[0].glyphs[33].codepoint)).advanceWidth, 0.0f);
}

// A 4 x 4 atlas at four bytes per texel needs 64 bytes, so 63 are refused.
TEST(FontResource, DistanceFieldEntriesNeedAllTheirTexels)
{
    EXPECT_TRUE(DistanceFieldFont(4, 4, 64));
    EXPECT_FALSE(DistanceFieldFont(4, 4, 63));
    EXPECT_FALSE(DistanceFieldFont(0, 4, 64));
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits; the needed size has to be computed wider
    // or 64 bytes would seem enough.
    EXPECT_FALSE(DistanceFieldFont(65536, 65536, 64));
    core::Ref<Font> font = DistanceFieldFont(4, 4, 64);
    EXPECT_EQ(font->Entry(0).atlasImage->ColorSpace(), 1u);
    EXPECT_TRUE(font->Entry(0).atlas->IsScalable());
}

// Fonts with fixed bitmaps answer with the nearest baked size, while distance-field fonts get new
// entries that share the base atlas.
TEST(BakedFontSet, FindsSizesAndDerivesScaledOnes)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    FontResource resource;
    std::vector<u8> data;
    ASSERT_TRUE(BakeFontResource(bytes, {16.0f, 32.0f}, resource, data));
    core::Ref<Font> sans = BuildFont(resource, core::Span<const u8>(data.data(), data.size()), core::Array<u8>(), core::DefaultAllocator());
    ASSERT_TRUE(sans);
    BakedFontSet set;
    EXPECT_EQ(set.DefaultFont(16.0f), nullptr);
    EXPECT_EQ(set.DefaultFamily(), core::StringView(""));
    EXPECT_FALSE(set.HasFamily(""));
    // A null font is accepted and adds nothing: the default family is still taken from the next
    // font.
    set.AddFont(nullptr);
    set.AddFont(sans.Get());
    EXPECT_EQ(set.DefaultFamily(), core::StringView("DejaVu Sans"));
    FontHandle* h16 = set.FindFont("DejaVu Sans", 16.0f);
    FontHandle* h32 = set.FindFont("DejaVu Sans", 32.0f);
    ASSERT_NE(h16, nullptr);
    ASSERT_NE(h32, nullptr);
    EXPECT_EQ(set.FindFont("DejaVu Sans", 16.0005f), h16);
    // 24 lies exactly between 16 and 32 and goes to the smaller; 30 is nearer to 32. Neither
    // request adds an entry.
    EXPECT_EQ(set.FindFont("DejaVu Sans", 24.0f), h16);
    EXPECT_EQ(set.FindFont("DejaVu Sans", 30.0f), h32);
    EXPECT_EQ(set.EntryCount(), 2u);
    // Family names match byte for byte: another spelling falls back to the default family.
    EXPECT_EQ(set.FindFont("dejavu sans", 30.0f), h32);
    // An atlas is looked up by the handle's address as an integer, and an unknown value gives
    // null.
    EXPECT_EQ(set.AtlasImageOf(reinterpret_cast<u64>(h32)), sans->Entry(1).atlasImage);
    EXPECT_EQ(set.AtlasImageOf(1234), nullptr);

    core::Ref<Font> field = DistanceFieldFont(4, 4, 64);
    set.AddFont(field.Get());
    // The first font with entries keeps the default family.
    EXPECT_EQ(set.DefaultFamily(), core::StringView("DejaVu Sans"));
    FontHandle* base = set.FindFont("Field", 32.0f);
    FontHandle* derived = set.FindFont("Field", 18.0f);
    ASSERT_NE(derived, nullptr);
    EXPECT_NE(derived, base);
    EXPECT_EQ(set.FindFont("Field", 18.0f), derived);
    // 18.1 shares the 18 px entry, so small changes of size do not each add one.
    EXPECT_EQ(set.FindFont("Field", 18.1f), derived);
    EXPECT_FLOAT_EQ(derived->face->PixelHeight(), 18.0f);
    EXPECT_EQ(set.AtlasImageOf(reinterpret_cast<u64>(derived)), set.AtlasImageOf(reinterpret_cast<u64>(base)));
    usize entries = set.EntryCount();
    // Two baked sizes of the first font, the 32 px field entry and the derived 18 px one.
    EXPECT_EQ(entries, 4u);
    // NaN makes every ordered comparison false, so a test such as size <= 0 would let it through.
    for (f32 size : {std::nanf(""), 0.0f, -1.0f, INFINITY})
        EXPECT_EQ(set.FindFont("Field", size), nullptr) << size;
    // Animated sizes beyond 1024 px share one derived entry.
    FontHandle* huge = set.FindFont("Field", 5000.0f);
    EXPECT_EQ(set.FindFont("Field", 1e30f), huge);
    EXPECT_EQ(set.EntryCount(), entries + 1);
}
