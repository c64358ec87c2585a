// Font files from outside: the check, the face, glyph metrics, a small bake and shaping.
#include "FuzzSupport.h"
#include "Fonts/FontFace.h"
#include "Fonts/GlyphAtlas.h"
#include "Fonts/HarfBuzz.h"
#include "Fonts/TextShaper.h"

#include <cstring>

// The whole input is taken as one font file, and a file that Load refuses ends the run at once. A
// face that loads goes through simple shaping, single glyph lookups, an atlas bake and the full
// shaper, all on the same face object.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    fonts::InitFontSystem();
    fonts::InstallHarfBuzzShaper();
    fonts::InstallBidiLevelProvider();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    // Load takes its bytes by move, so the fuzzer's const buffer is copied first; memcpy is
    // skipped for an empty input.
    core::Array<u8> bytes;
    bytes.Resize(size);
    if (size > 0)
        std::memcpy(bytes.Data(), data, size);
    fonts::TrueTypeFace face;
    if (face.Load(std::move(bytes), 16.0f) != core::ErrorCode::Ok)
        return 0;
    const char* samples = "Hello \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D office \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 123!";
    core::Array<fonts::ShapedGlyph> glyphs;
    face.ShapeSimple(samples, glyphs);
    // 0x10ffff is the last Unicode code point and 0x110000 the first value past it.
    for (u32 c : {0u, 32u, 65u, 0x5d0u, 0xfffdu, 0x10ffffu, 0x110000u})
        face.Glyph(c);

    fonts::FontBakeSettings settings;
    settings.pixelHeight = 16.0f;
    settings.atlasWidth = settings.atlasHeight = 256;
    auto atlas = fonts::BakeGlyphAtlas(face, settings, core::DefaultAllocator());
    // A failed bake skips only the quads; shaping below still runs.
    if (atlas)
    {
        fonts::GlyphQuad quad;
        f32 pen = 0.0f;
        for (u32 c = 32; c < 127; ++c)
            atlas.Value()->QuadAdvance(atlas.Value()->GlyphIndex(c), pen, 0.0f, quad);
    }

    fonts::TextShaper* shaper = fonts::CreateTextShaper(core::DefaultAllocator());
    if (shaper != nullptr)
    {
        shaper->ShapeText(face, samples, glyphs);
        f32 height = 0.0f;
        shaper->LayoutWrapped(face, samples, 60.0f, glyphs, height);
        fonts::DestroyTextShaper(shaper, core::DefaultAllocator());
    }
    return 0;
}
