// Baked fonts from outside: the input is split into a document and its "data" and "font"
// sidecars; the document is read through both envelopes and loaded as the font factory does, and
// the font is asked for at several sizes through a baked font set.
#include "FuzzSupport.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Fonts/FontResource.h"
#include "Fonts/FontSet.h"
#include "Fonts/HarfBuzz.h"
#include "Fonts/TextShaper.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/AssetEnvelope.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cmath>
#include <cstring>

namespace
{
    // Every input takes the same load path twice, once against a text catalog and once against a
    // binary one. TakePart peels two length-prefixed parts off the front of the input, and what is
    // left over serves as the font file. ReadEnvelope parses the first part against the catalog's
    // entry, then BuildFont joins the resulting resource with the other two parts. The two
    // catalogs are static and carry over from one input to the next; they are built on the first
    // input, after LLVMFuzzerInitialize has registered the font types.
    core::PackFileSystem& EmptyMount()
    {
        static core::PackFileSystem mount{core::StringView("/nonexistent/fuzz.rpak")};
        return mount;
    }

    struct Catalog
    {
        explicit Catalog(bool text)
            : catalog(core::DefaultAllocator(), &EmptyMount(),
                      text ? core::SerializerFactory(&xml::XmlSerializerFactory) : core::SerializerFactory(&core::BinarySerializerFactory),
                      text ? ".xasset" : ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get())
        {
            // SeedWriter.cpp creates its entry with this same GUID, name and type, so its seed
            // documents describe the asset this entry stands for.
            entry = catalog.Root().CreateAssetWithGuid(core::Guid(0x4242, 0x77), "Font", *core::TypeInfoOf<fonts::FontResource>());
        }
        core::AssetCatalog catalog;
        core::AssetEntry* entry = nullptr;
    };

    // A little-endian u32 length, then that many bytes (clamped to what remains).
    core::Span<const u8> TakePart(const u8*& data, size_t& size)
    {
        // Too short for a length: the leftover bytes are swallowed as well, so later parts come
        // out empty too.
        if (size < 4)
        {
            data += size;
            size = 0;
            return {};
        }
        // The casts come before the shifts so that a top byte of 0x80 or more is not shifted into
        // the sign bit of an int.
        u32 length = static_cast<u32>(data[0]) | static_cast<u32>(data[1]) << 8 | static_cast<u32>(data[2]) << 16 | static_cast<u32>(data[3]) << 24;
        data += 4;
        size -= 4;
        // A length of 5 with 3 bytes left gives a part of 3 and leaves size at 0.
        size_t n = length < size ? length : size;
        core::Span<const u8> part(data, n);
        data += n;
        size -= n;
        return part;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    fonts::RegisterFontTypes();
    fonts::InstallHarfBuzzShaper();
    fonts::InstallBidiLevelProvider();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t size)
{
    static Catalog text(true);
    static Catalog binary(false);
    core::Span<const u8> document = TakePart(input, size);
    core::Span<const u8> data = TakePart(input, size);
    // Depends on both TakePart calls having advanced input and reduced size.
    core::Span<const u8> font(input, size);
    for (Catalog* catalog : {&text, &binary})
    {
        core::MemoryStream stream;
        stream.Write(document.Data(), document.Size());
        stream.Seek(0, core::SeekOrigin::Begin);
        core::EnvelopeResult result = core::ReadEnvelope(*catalog->entry, stream, false);
        if (!result || !fonts::IsFontResource(result.Value().Get()))
            continue;
        const fonts::FontResource& resource = *static_cast<const fonts::FontResource*>(result.Value().Get());
        // A fresh copy per catalog, because BuildFont takes the array by move and the second pass
        // needs the same bytes again.
        core::Array<u8> fontFile;
        fontFile.Resize(font.Size());
        if (font.Size() > 0)
            std::memcpy(fontFile.Data(), font.Data(), font.Size());
        core::Ref<fonts::Font> loaded = fonts::BuildFont(resource, data, std::move(fontFile), core::DefaultAllocator());
        if (!loaded)
            continue;
        // Declared after loaded, so the set is destroyed first and the font outlives the raw
        // pointer given to it.
        fonts::BakedFontSet set;
        set.AddFont(loaded.Get());
        // The seeds are baked at 12, so for them none of these is a baked size; the last two are
        // no valid size at all.
        for (f32 s : {16.0f, 13.37f, 0.5f, 2000.0f, -1.0f, std::nanf("")})
        {
            fonts::FontHandle* handle = set.FindFont(loaded->Family(), s);
            set.AtlasImage(loaded->Family(), s);
            if (handle == nullptr || handle->face == nullptr || handle->shaper == nullptr)
                continue;
            core::Array<fonts::ShapedGlyph> glyphs;
            handle->shaper->ShapeText(*handle->face, "Hello \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D fi", glyphs);
            fonts::GlyphQuad quad;
            f32 pen = 0.0f;
            // The atlas is tested here and not above, so a handle without one still has its text
            // shaped.
            for (const fonts::ShapedGlyph& g : glyphs.AsSpan())
                if (handle->atlas != nullptr)
                    handle->atlas->QuadAdvance(g.glyphIndex, pen, 0.0f, quad);
        }
    }
    return 0;
}
