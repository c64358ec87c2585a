#pragma once
// Text shaping: UTF-8 text and faces to positioned glyphs, with hit testing, carets and
// selection over the result; the registry through which a better shaper replaces the default.

#include "Fonts/FontFace.h"

namespace core
{
    class Allocator;
}

namespace fonts
{
    // What to shape: the text, its faces (primary first, null entries skipped) and direction.
    struct ShapeRequest
    {
        core::StringView text;
        core::Span<FontFace* const> faces;
        // 0 automatic, 1 left to right, 2 right to left.
        u8 direction = 0;
        // ISO 15924 tag; 0 detects per run.
        u32 script = 0;
        core::StringView language;
        f32 x = 0.0f;
        f32 y = 0.0f;
    };

    // One positioned glyph; cluster is the index of its first code point.
    struct ShapedGlyph
    {
        i32 cluster = 0;
        i32 glyphIndex = 0;
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 advance = 0.0f;
        GlyphInfo info;
        i32 clusterLength = 1;
        f32 xOffset = 0.0f;
        f32 yOffset = 0.0f;
        u8 faceIndex = 0;
        u8 rtl = 0;
    };

    // The pen advance of a shaping call, or its error.
    using ShapeResult = core::Result<f32>;

    // Where a point falls among glyphs.
    struct HitResult
    {
        i32 offset = 0;
        u8 trailing = 0;
        u8 inside = 0;
        i32 line = 0;
        i32 clusterEnd = 0;

        // The caret offset the hit stands for.
        i32 CaretOffset() const { return trailing ? clusterEnd : offset; }
    };

    // One rectangle of a selection.
    struct SelectionRect
    {
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 width = 0.0f;
        f32 height = 0.0f;
    };

    // A range of cluster offsets, start <= end.
    struct TextRange
    {
        i32 start = 0;
        i32 end = 0;

        TextRange() = default;
        // Made from two offsets in either order.
        TextRange(i32 a, i32 b) : start(a < b ? a : b), end(a < b ? b : a) {}
        bool IsEmpty() const { return start == end; }
        i32 Length() const { return end - start; }
        bool Contains(i32 offset) const { return start <= offset && offset < end; }
    };

    // Embedding levels of a paragraph, one per code point.
    struct BidiLevels
    {
        core::Array<u8> levels;
        u8 paragraphLevel = 0;
    };

    // A run of equal level, in visual order; right to left when the level is odd.
    struct LevelRun
    {
        u64 start = 0;
        u64 end = 0;
        u8 level = 0;
    };

    // Face run: code points [first, end) and bytes [firstByte, endByte) shaped with one face.
    struct FaceRun
    {
        u64 first = 0;
        u64 end = 0;
        u64 firstByte = 0;
        u64 endByte = 0;
        u8 face = 0;
    };

    // Shapes text; the default implementation is one glyph per code point with kerning, face
    // fallback, bidirectional runs and mirroring. Output arrays are cleared first unless noted.
    class TextShaper
    {
    public:
        virtual ~TextShaper() = default;
        virtual ShapeResult ShapeParagraph(const ShapeRequest& request, core::Array<ShapedGlyph>& glyphs);
        virtual ShapeResult ShapeRun(FontFace& face, core::StringView text, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs);
        // True when ShapeRun(face, text, x, y) gives exactly ShapeParagraph's glyphs for that one
        // face from the same x, and y changes nothing but every glyph's y (set to it): a layout
        // may then keep the glyphs it measured for the run it places at the same x.
        virtual bool ShapesRunsAsParagraphs() const { return false; }
        virtual ShapeResult ShapeText(FontFace& face, core::StringView text, core::Array<ShapedGlyph>& glyphs);
        // Simple word wrapping at maxWidth; writes the total height; returns 0.
        virtual i32 LayoutWrapped(FontFace& face, core::StringView text, f32 maxWidth, core::Array<ShapedGlyph>& glyphs, f32& height);
        virtual HitResult HitTestLine(core::Span<const ShapedGlyph> glyphs, f32 x);
        virtual HitResult HitTest(core::Span<const ShapedGlyph> glyphs, f32 x, f32 y, f32 lineHeight);
        virtual f32 CaretPosition(core::Span<const ShapedGlyph> glyphs, i32 offset);
        virtual void SelectionRects(core::Span<const ShapedGlyph> glyphs, TextRange range, f32 lineHeight, core::Array<SelectionRect>& out);
        // Glyphs that substitution can produce from the code points beyond their nominal glyphs.
        virtual void GlyphClosure(FontFace& face, core::Span<const u32> codepoints, core::Array<i32>& out);
        // Shapes code points [first, end) in one direction; glyphs are appended.
        virtual ShapeResult ShapeDirectionalRun(const ShapeRequest& request, const core::Array<u32>& codepoints,
                                                const core::Array<u64>& offsets, u64 first, u64 end, u8 direction, f32 x,
                                                f32 y, core::Array<ShapedGlyph>& glyphs);

    protected:
        // ShapeParagraph with the arrays the text's code points and their offsets are decoded
        // into (emptied first).
        ShapeResult ShapeParagraphWith(const ShapeRequest& request, core::Array<ShapedGlyph>& glyphs, core::Array<u32>& codepoints,
                                       core::Array<u64>& offsets);
    };

    // Computes embedding levels for one paragraph.
    class BidiLevelProvider
    {
    public:
        virtual ~BidiLevelProvider() = default;
        // Fills one level per code point (none when the computation fails) and the paragraph level.
        virtual void ComputeLevels(core::Span<const u32> codepoints, u8 direction, BidiLevels& out);
        // The process-wide instance.
        static BidiLevelProvider& Instance();
    };

    // Makes a shaper from the allocator; the count is the number of registered factories.
    using ShaperFactory = TextShaper* (*)(core::Allocator* allocator, usize factoryCount);

    void RegisterShaperFactory(ShaperFactory factory);
    void UnregisterShaperFactory(ShaperFactory factory);
    // A shaper from the last registered factory; null when none is registered.
    TextShaper* CreateTextShaper(core::Allocator* allocator);
    // A plain default shaper from the allocator.
    TextShaper* CreateDefaultTextShaper(core::Allocator* allocator);
    // Destroys a shaper made by either function above.
    void DestroyTextShaper(TextShaper* shaper, core::Allocator* allocator);

    void SetBidiLevelProvider(BidiLevelProvider* provider);
    BidiLevelProvider* GetBidiLevelProvider();
    // Installs BidiLevelProvider::Instance.
    void InstallBidiLevelProvider();
    // Levels of code points [first, end); false without a provider or when the count is off.
    bool ComputeBidiLevels(u8 direction, const core::Array<u32>& codepoints, u64 first, u64 end, BidiLevels& out);
    // Runs in visual order for [start, end) after rules L1 (trailing white space) and L2.
    void ReorderLevelRuns(const BidiLevels& levels, const core::Array<u32>& codepoints, u64 start, u64 end, core::Array<LevelRun>& out);
    // Shapes code points [first, end) run by run in visual order; levels index from levelBase.
    ShapeResult ShapeLevelRuns(TextShaper& shaper, const ShapeRequest& request, const core::Array<u32>& codepoints,
                               const core::Array<u64>& offsets, u64 first, u64 end, const BidiLevels* levels, f32 x, f32 y,
                               core::Array<ShapedGlyph>& glyphs, u64 levelBase);

    // Appends code points and their byte offsets, plus the text's length as a last offset.
    void DecodeUtf8(core::StringView text, core::Array<u32>& codepoints, core::Array<u64>& offsets);
    // Decodes one code point at `offset` and advances it (U+FFFD for malformed bytes).
    u32 NextCodepoint(core::StringView text, usize& offset);
    // Cuts code points into runs of the first face that has each glyph.
    void SplitFaceRuns(core::Span<FontFace* const> faces, const core::Array<u32>& codepoints, const core::Array<u64>& offsets,
                       core::Array<FaceRun>& runs);
    // Mirrors the glyphs from `start` on inside [x0, x0 + width) and reverses their order.
    void MirrorRunForRtl(core::Array<ShapedGlyph>& glyphs, usize start, f32 x0, f32 width);
} // namespace fonts
