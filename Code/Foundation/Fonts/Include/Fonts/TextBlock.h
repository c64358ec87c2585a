#pragma once
// TextBlock: the text-showing component of widgets. It keeps the source text and style settings,
// turns the text into spans (rich tags, composition underline, white-space collapsing) and caches
// the layouts of the last two wrap widths.

#include "Core/Containers/HashMap.h"
#include "Core/Math/Color.h"
#include "Core/Math/Rectangle.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"
#include "Fonts/FontSet.h"
#include "Fonts/RichText.h"
#include "Fonts/TextLayout.h"

namespace vg
{
    class ImageSourceCache;
}

namespace vg
{
    class VGContext;
}

namespace gui
{
    using vg::ImageSourceCache;
}

namespace fonts
{
    // White-space modes 0 normal and 1 nowrap collapse blanks.
    bool WhiteSpaceCollapses(u8 mode);
    // Modes 0 normal and 3 pre-wrap wrap lines.
    bool WhiteSpaceWraps(u8 mode);
    // Spans and messages of a rich text in one call.
    RichTextResult ParseRichTextSpans(core::StringView text, const ColorResolver* resolver);

    // Width and height.
    struct TextSize
    {
        f32 width = 0.0f;
        f32 height = 0.0f;
    };

    // A layout in a block of its own, so a text block holds it through one pointer.
    struct HeldTextLayout : core::RefCounted
    {
        HeldTextLayout() = default;
        explicit HeldTextLayout(TextLayout&& made) : layout(static_cast<TextLayout&&>(made)) {}
        TextLayout layout;
    };

    // One layout held by every plain block of equal text and settings that took it, and the
    // inputs it was built from (its colour aside: each block draws it in its own).
    struct SharedTextLayout : HeldTextLayout
    {
        SharedTextLayout() = default;
        core::WideString text;
        u8 whiteSpace = 0;
        TextLayoutParams params;
        // The layout realigned for a box width, made by the first holder drawn at that width and
        // taken by the others (every holder has the same inputs but the colour); a few widths at most.
        struct Realignment
        {
            f32 wrapWidth = 0.0f;
            core::Ref<SharedTextLayout> layout;
        };
        static constexpr usize kMaxRealignments = 4;
        Realignment realigned[kMaxRealignments];
        usize realignedCount = 0;
    };

    // The layouts blocks laid out together (one layout pass) share: a plain text of equal text and
    // settings but any colour is laid out once. Holds one reference to each layout it made; the
    // blocks keep theirs once it is gone, so nothing outlives the pass in it.
    class TextLayoutShare
    {
    public:
        TextLayoutShare() = default;
        TextLayoutShare(const TextLayoutShare&) = delete;
        TextLayoutShare& operator=(const TextLayoutShare&) = delete;
        // Layouts built for a first block, and layouts a later block took as they were.
        usize Built() const { return m_built; }
        usize Taken() const { return m_taken; }

    private:
        friend class TextBlock;
        core::HashMap<u64, core::Ref<SharedTextLayout>> m_layouts;
        usize m_built = 0;
        usize m_taken = 0;
    };

    class TextBlock
    {
    public:
        TextBlock() = default;
        // A copy holds the same layouts until either block changes or lays out again; its spans
        // and settings are its own.
        TextBlock(const TextBlock& other);
        TextBlock& operator=(const TextBlock& other);
        TextBlock(TextBlock&&) noexcept = default;
        TextBlock& operator=(TextBlock&&) noexcept = default;
        ~TextBlock();

        void SetText(core::StringView text);
        // Replaces `removed` bytes at `start` of a plain text by `inserted` where it stands; a
        // wrapping layout held follows by laying out again only the paragraphs the edit touched
        // (what laying the whole text out would give), others are dropped as SetText drops them.
        void EditText(u64 start, u64 removed, core::StringView inserted);
        void SetRichText(core::StringView text);
        void SetColor(const core::Color& color);
        void SetAlignment(i32 horizontal, i32 vertical);
        void SetDirection(u8 direction, u8 inheritedRtl);
        // The block's font (not owned).
        void SetFont(FontHandle* font);
        // Where families are looked up (not owned); null uses only the font.
        void SetFontSet(FontSet* set);
        void SetFontRequest(FontSet* set, core::StringView family, const FontDescription& description);
        void SetWhiteSpace(u8 mode);
        // Pixels; negative values count as 0.
        void SetLineHeight(f32 height);
        void SetLetterSpacing(f32 spacing);
        void SetOverflowWrap(u8 breakLongWords);
        void SetLineClamp(i32 lines);
        void SetTextOverflow(u8 overflow);
        void SetComposition(u64 start, u64 end);
        // Underlines the glyphs of the byte range [begin, end) of the shown text when drawing,
        // after the layout's own underlines (an access key's character); begin >= end: none.
        // Changes no layout.
        void SetUnderlineRange(u64 begin, u64 end);
        u64 GetUnderlineBegin() const;
        u64 GetUnderlineEnd() const;
        // Resolves inline icon sources when drawing (not owned); changes no layout.
        void SetImageSource(gui::ImageSourceCache* source) { m_imageSource = source; }

        // The whole text in one piece: after an edit, the bytes from the edit on move once.
        core::StringView GetText() const { return m_text.View(); }
        usize GetTextSize() const { return m_text.Size(); }
        bool IsRich() const { return m_rich; }
        const core::Color& GetColor() const { return m_color; }
        FontHandle* GetFont() const { return m_font; }
        FontSet* GetFontSet() const { return m_fontSet; }
        i32 GetAlignment() const { return m_alignment; }
        i32 GetVerticalAlignment() const { return m_verticalAlignment; }
        u8 GetWhiteSpace() const { return m_whiteSpace; }
        f32 GetLineHeight() const { return m_lineHeight; }
        f32 GetLetterSpacing() const { return m_letterSpacing; }
        u8 GetOverflowWrap() const { return m_breakLongWords; }
        i32 GetLineClamp() const { return m_lineClamp; }
        u8 GetTextOverflow() const { return m_textOverflow; }
        gui::ImageSourceCache* GetImageSource() const { return m_imageSource; }
        bool HasFont() const;
        bool IsEmpty() const { return m_text.IsEmpty(); }
        bool Wraps() const { return WhiteSpaceWraps(m_whiteSpace); }

        // When on, a cached layout that no width can change (no wrapping, no text overflow,
        // every line at the start edge) answers a request of any width, the size of one the
        // width only realigns answers every size request, and the one measured with no width is
        // realigned in place for the first other width asked for; off by default.
        void SetShareLayoutAcrossWidths(bool on) { m_shareAcrossWidths = on; }
        // The layout for the width (0 = unlimited); valid until the next layout or change. With a
        // share (not owned), a plain block takes a layout another block of the same inputs built.
        const TextLayout& Layout(f32 wrapWidth, TextLayoutShare* share = nullptr);
        const TextLayout& LayoutForRect(const core::Rectangle& rect) { return Layout(WrapWidthOf(rect.width)); }
        static f32 WrapWidthOf(f32 width) { return width > 0.0f && width < 1e8f ? width : 0.0f; }
        TextSize NaturalSize();
        f32 NaturalWidth();
        TextSize SizeForWidth(f32 available, TextLayoutShare* share = nullptr);
        core::Float2 TextOrigin(const core::Rectangle& rect);
        // TextOrigin for the rectangle given the layout LayoutForRect(rect) returned (no second lookup).
        core::Float2 TextOriginOf(const core::Rectangle& rect, const TextLayout& layout) const;
        f32 FirstBaseline(const core::Rectangle& rect);
        f32 EffectiveLineHeight() const;
        // The link id under the point (rich blocks with a font), else empty.
        core::StringView LinkAt(const core::Rectangle& rect, core::Float2 point);
        const core::Array<TextSpan>& Spans();

        // Drawing onto a vector canvas: effects of rich spans in a pass of their own beneath the
        // text, the runs (synthetic italic and bold where the font lacks them), underlines over
        // the text, then inline icons. The layout's top-left lands on origin.
        void DrawLayout(vg::VGContext* canvas, const TextLayout& layout, core::Float2 origin);
        // DrawLayout's runs only on the lines that cross the layout's rows [top, bottom) (what a
        // clip shows of a long text); boxes and effects as DrawLayout draws them.
        void DrawLayoutRows(vg::VGContext* canvas, const TextLayout& layout, core::Float2 origin, f32 top, f32 bottom);
        // One run of the layout, which places it on its line.
        void DrawRun(vg::VGContext* canvas, const TextLayout& layout, const GlyphRun& run, core::Float2 origin);
        // The layout for the rectangle at the block's alignment within it.
        void Draw(vg::VGContext* canvas, const core::Rectangle& rect);
        // The unwrapped layout with its top-left at origin.
        void DrawAt(vg::VGContext* canvas, core::Float2 origin);
        const core::Array<RichTextMessage>& ParseMessages();
        core::StringView PlainText();
        // What the block's layouts did so far: whole texts and paragraphs laid out, lines moved.
        const TextLayoutWork& GetLayoutWork() const { return m_work; }

    private:
        struct CacheEntry
        {
            // The entry's layout: its own block (reused for the entry's next layout while no
            // copy of the text block holds it too), or, when shared, a SharedTextLayout other
            // blocks hold as well.
            core::Ref<HeldTextLayout> held;
            f32 wrapWidth = 0.0f;
            bool valid : 1 = false;
            // held is a SharedTextLayout whose runs may carry another block's colour.
            bool shared : 1 = false;
            // Built without wrapping, overflow marks or a line moved by the width's alignment.
            bool anyWidth : 1 = false;
            // Built with no width, without wrapping or overflow marks: realigned for any width.
            bool alignsToAnyWidth : 1 = false;
            // Built without wrapping or overflow marks: its size is the size at every width.
            bool sizedForAnyWidth : 1 = false;

            const TextLayout& Get() const { return held->layout; }
            SharedTextLayout* Shared() const { return shared ? static_cast<SharedTextLayout*>(held.Get()) : nullptr; }
            // The shared layout (or a realignment of it) the entry holds from now on.
            void HoldShared(core::Ref<SharedTextLayout>&& layout);
            // A layout only this entry holds, to be overwritten: its own block when no one else
            // holds it, else a new one.
            TextLayout& Own();
        };

        // What the spans step made: kept apart, as a block that takes a shared layout needs none.
        struct SpanState
        {
            core::Array<TextSpan> spans;
            core::Array<RichTextMessage> parseMessages;
            core::WideString plainText;
        };

        // Settings most blocks leave at their defaults; an absent block reads as the defaults.
        struct RareSettings
        {
            // The requested family when it is not the description's (read only then).
            core::WideString fontFamily;
            u64 compositionStart = 0;
            u64 compositionEnd = 0;
            u64 underlineBegin = 0;
            u64 underlineEnd = 0;
        };

        // The rare settings held, or the defaults when none was ever set.
        const RareSettings& RareOrDefault() const;
        // The rare settings, made on the first write.
        RareSettings& Rare();
        // The family of the last font request.
        core::StringView RequestedFamily() const;

        // With layouts shared across widths, a cached layout whose size holds at every width, else null.
        const TextLayout* AnyWidthSized();

        void Invalidate();
        // The layout parameters of the block's settings at the width.
        TextLayoutParams ParamsFor(f32 wrapWidth) const;
        void EnsureSpans();
        // The spans step's results for the block's settings, into state.
        void MakeSpans(SpanState& state) const;
        // The spans a layout is built from: the block's own, or for a plain block whose spans
        // nobody asked for, ones made in scratch.
        const core::Array<TextSpan>& SpansToBuild(SpanState& scratch);
        // The spans step leaves the text as it is, as one plain span.
        bool IsOnePlainSpan() const;
        // A layout of the block's spans (made for it alone when nobody asked for them), built in
        // `into` over what it held.
        void BuildLayout(TextLayout& into, const TextLayoutParams& params);
        // The layout of the spans: taken from or given to the share when the block may share it.
        void BuildInto(CacheEntry& entry, TextLayoutParams& params, TextLayoutShare* share);
        // The layout is one held by other blocks too: its runs carry the colour of the block that built it.
        bool IsShared(const TextLayout& layout) const;
        void DrawUnderlineRange(vg::VGContext* canvas, const TextLayout& layout, core::Float2 origin);
        void DrawRunIn(vg::VGContext* canvas, const GlyphRun& run, RunOrigin line, core::Float2 origin, const core::Color& color);

        // Kept in blocks, so a key moves no bytes of the text's tail.
        BlockText m_text;
        FontDescription m_fontDescription;
        FontHandle* m_font = nullptr;
        FontSet* m_fontSet = nullptr;
        gui::ImageSourceCache* m_imageSource = nullptr;
        core::Color m_color{1, 1, 1, 1};
        i32 m_alignment = 3;
        i32 m_verticalAlignment = 0;
        f32 m_lineHeight = 0.0f;
        f32 m_letterSpacing = 0.0f;
        i32 m_lineClamp = 0;
        bool m_rich = false;
        u8 m_direction = 1;
        u8 m_inheritedRtl = 0;
        u8 m_whiteSpace = 1;
        u8 m_breakLongWords = 0;
        u8 m_textOverflow = 0;
        bool m_spansValid = false;
        bool m_shareAcrossWidths = false;
        // The requested family is the description's (as every style gives it), not kept apart.
        bool m_familyFromDescription = true;
        u8 m_nextCacheSlot = 0;
        CacheEntry m_cache[2];
        TextLayoutWork m_work;
        core::UniquePtr<SpanState> m_spanState; // owned, made by the first spans step
        core::UniquePtr<RareSettings> m_rare; // owned, made by the first setting off its default
    };
} // namespace fonts
