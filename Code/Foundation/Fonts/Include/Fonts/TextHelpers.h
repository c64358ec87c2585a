#pragma once
// Small stateless text functions: UTF-8 stepping, grapheme boundaries for carets and word
// cutting, the ellipsis of a font, weight suffixes and ASCII string helpers.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace fonts
{
    struct FontHandle;

    // An inclusive range of code points.
    struct CodepointRange
    {
        u32 first;
        u32 last;
    };

    bool IsUtf8Continuation(u8 byte);
    usize Utf8CountCodepoints(core::StringView text);
    // base + the start of every code point, then base + length.
    core::Array<u64>& Utf8CodepointOffsets(core::StringView text, u64 base, core::Array<u64>& out);
    // Decodes at position (inside the text) and moves it past what was consumed.
    u32 Utf8DecodeNext(core::StringView text, usize& position);
    u32 Utf8DecodeAt(core::StringView text, usize position, usize& next);
    usize Utf8NextCodepointStart(core::StringView text, usize position);
    usize Utf8PrevCodepointStart(core::StringView text, usize position);
    // The code point that ends before position (the first one at position 0); writes its start.
    u32 Utf8PrevCodepoint(core::StringView text, usize position, usize& start);

    bool IsGraphemeExtend(u32 codepoint);
    bool IsRegionalIndicator(u32 codepoint);
    bool InRanges(u32 codepoint, const CodepointRange* ranges, usize count);
    bool IsGraphemeBoundary(core::StringView text, usize position);
    usize NextGraphemeBoundary(core::StringView text, usize position);
    // The boundary rule between two code points, given the regional indicators that end at the
    // second (only asked when both are indicators).
    bool GraphemeBoundaryBetween(u32 before, u32 after, usize indicatorsBefore);

    // Steps through a text's grapheme boundaries from a boundary, keeping the count of regional
    // indicators that end at the current one: a walk over a whole text is linear, where a call of
    // NextGraphemeBoundary counts a run of flags back to its start each time.
    class GraphemeWalker
    {
    public:
        // A position inside a code point walks on as the one-off rule does from there.
        GraphemeWalker(core::StringView text, usize position);
        // The next boundary after the current one (the text's size at its end); it becomes current.
        usize Next();

    private:
        core::StringView m_text;
        usize m_position;
        usize m_indicators; // regional indicators that end at m_position
        bool m_inside = false; // started inside a code point: m_position is not yet a boundary
    };

    // Steps back through a text's grapheme boundaries, keeping the count of regional indicators
    // it last needed: a walk back over a run of flags counts the run once, not at every boundary.
    class ReverseGraphemeWalker
    {
    public:
        ReverseGraphemeWalker(core::StringView text, usize position);
        // The boundary before the current position (0 at the text's start); it becomes current.
        usize Prev();

    private:
        bool BoundaryAt(usize position);

        core::StringView m_text;
        usize m_position;
        usize m_indicators = 0; // regional indicators that end at m_countedAt
        usize m_countedAt = ~usize(0);
    };

    // Whether the handle's atlas holds a region for every code point of the text.
    bool FontHasGlyphs(const FontHandle* handle, core::StringView text);
    // U+2026 when the font has it, else "...".
    core::StringView EllipsisText(const FontHandle* handle);
    f32 EllipsisWidth(const FontHandle* handle);
    // " Thin" ... " Black" for the weight rounded to hundreds; empty for 400.
    core::StringView FontWeightSuffix(i32 weight);

    char AsciiToLower(char code);
    bool StartsWithIgnoreCase(core::StringView text, core::StringView prefix);
    // Replaces `count` bytes at `at` of the text by `with` (which must not lie in it) where it
    // stands: only the bytes after the range move. Returns the bytes written and moved.
    u64 ReplaceBytes(core::WideString& text, usize at, usize count, core::StringView with);
    // A new string of the view followed by the C string.
    core::WideString ConcatToString(core::StringView view, const char* suffix);
} // namespace fonts
