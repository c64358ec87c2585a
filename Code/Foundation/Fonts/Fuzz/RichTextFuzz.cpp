// Rich text from outside: the tag parser, the plain-text join and a wrapped layout of the result.
#include "FuzzSupport.h"
#include "Fonts/RichText.h"
#include "Fonts/FontSet.h"
#include "Fonts/TextLayout.h"
#include "Fonts/TextShaper.h"

// The input is parsed as tagged text, and the spans that come out are used in two ways: joined to
// plain text for the shaper's own calls, and passed as they are to the block layout. MonoFace
// stands in for a real font throughout, so the results depend on the input alone and not on
// installed fonts.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    fonts::InstallBidiLevelProvider();
    return 0;
}

namespace
{
    // A face with a fixed advance for every code point, so layout runs without font files.
    class MonoFace final : public fonts::FontFace
    {
    public:
        u32 Kind() const override { return 0; }
        core::StringView FamilyName() const override { return "Mono"; }
        core::Span<const u8> FontData() const override { return {}; }
        fonts::FontMetrics Metrics() const override { return fonts::FontMetrics(8, -2, 0, 10, 1); }
        f32 PixelHeight() const override { return 10.0f; }
        fonts::GlyphInfo Glyph(u32 c) override
        {
            fonts::GlyphInfo g;
            g.codepoint = c;
            // Keeps the low 16 bits, so 0x1F600 becomes glyph 0xF600 and code points 0x10000 apart
            // share an index.
            g.glyphIndex = static_cast<i32>(c & 0xffff);
            g.advanceWidth = 6.0f;
            return g;
        }
        f32 Kerning(u32, u32) override { return 0.0f; }
        bool HasGlyph(u32) override { return true; }
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::StringView source(reinterpret_cast<const char*>(data), size);
    fonts::ColorResolver resolver = [](core::StringView name) -> std::optional<core::Color> {
        if (name == core::StringView("accent"))
            return core::Color(0.2f, 0.4f, 0.8f, 1.0f);
        // Names other than accent stay unresolved, so the parser meets both outcomes.
        return std::nullopt;
    };
    fonts::RichTextResult result = fonts::RichTextParser(source, &resolver).Parse();
    core::WideString plain = fonts::SpansPlainText(result.spans);
    for (const fonts::TextSpan& span : result.spans.AsSpan())
        (void)span.ApplyEffects(fonts::TextEffects());
    MonoFace face;
    fonts::TextShaper shaper;
    core::Array<fonts::ShapedGlyph> glyphs;
    f32 height = 0.0f;
    // At 6 units a glyph, a width of 120 has room for 20 glyphs on a line.
    shaper.LayoutWrapped(face, plain, 120.0f, glyphs, height);
    // The request holds only a span over this array, so the array has to live until ShapeParagraph
    // returns.
    fonts::FontFace* faces[] = {&face};
    fonts::ShapeRequest request;
    request.text = plain;
    request.faces = core::Span<fonts::FontFace* const>(faces, 1);
    shaper.ShapeParagraph(request, glyphs);
    shaper.HitTest(glyphs.AsSpan(), 30.0f, 12.0f, 10.0f);
    shaper.CaretPosition(glyphs.AsSpan(), 3);

    // The block layout under settings picked from the input's length.
    fonts::FontHandle handle;
    handle.face = &face;
    handle.shaper = &shaper;
    fonts::TextLayoutParams params;
    params.font = &handle;
    // A length of 10 gives a width of 60, no breaking of long words, clamp and overflow 2,
    // direction 1, alignment 0 and spacing 1.5. Clamp and overflow are always equal, as both are
    // the length modulo 4, and the whole set of choices repeats every 420 bytes.
    params.maxWidth = static_cast<f32>(size % 7) * 20.0f;
    params.breakLongWords = size & 1;
    params.lineClamp = static_cast<i32>(size % 4);
    params.textOverflow = static_cast<u8>(size % 4);
    params.direction = static_cast<u8>(size % 3);
    params.alignment = static_cast<i32>(size % 5);
    params.letterSpacing = (size & 2) ? 1.5f : 0.0f;
    fonts::TextLayout layout = fonts::TextLayout::Build(result.spans, params);
    (void)layout;
    return 0;
}
