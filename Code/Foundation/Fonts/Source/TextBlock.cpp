#include "Fonts/TextBlock.h"

#include "Fonts/TextHelpers.h"

#include "Core/Profiler/Profiler.h"
#include "Fonts/FontFace.h"

#include <cstring>

namespace fonts
{
    bool WhiteSpaceCollapses(u8 mode) { return mode < 2; }
    bool WhiteSpaceWraps(u8 mode) { return mode == 0 || mode == 3; }

    RichTextResult ParseRichTextSpans(core::StringView text, const ColorResolver* resolver)
    {
        return RichTextParser(text, resolver).Parse();
    }

    TextBlock::TextBlock(const TextBlock& other) { *this = other; }

    TextBlock& TextBlock::operator=(const TextBlock& other)
    {
        if (this == &other)
            return *this;
        m_text = other.m_text;
        m_fontDescription = other.m_fontDescription;
        m_familyFromDescription = other.m_familyFromDescription;
        m_font = other.m_font;
        m_fontSet = other.m_fontSet;
        m_imageSource = other.m_imageSource;
        m_color = other.m_color;
        m_alignment = other.m_alignment;
        m_verticalAlignment = other.m_verticalAlignment;
        m_lineHeight = other.m_lineHeight;
        m_letterSpacing = other.m_letterSpacing;
        m_lineClamp = other.m_lineClamp;
        m_rich = other.m_rich;
        m_direction = other.m_direction;
        m_inheritedRtl = other.m_inheritedRtl;
        m_whiteSpace = other.m_whiteSpace;
        m_breakLongWords = other.m_breakLongWords;
        m_textOverflow = other.m_textOverflow;
        m_shareAcrossWidths = other.m_shareAcrossWidths;
        m_nextCacheSlot = other.m_nextCacheSlot;
        // Layouts are held by both until one of them lays out again (an entry only overwrites a
        // block no one else holds); spans and settings are copied.
        for (usize i = 0; i < 2; ++i)
            m_cache[i] = other.m_cache[i];
        m_spanState.Reset();
        m_spansValid = false;
        if (other.m_spanState && other.m_spansValid)
        {
            m_spanState = core::MakeUnique<SpanState>(core::DefaultAllocator(), *other.m_spanState);
            m_spansValid = true;
        }
        m_rare.Reset();
        if (other.m_rare)
            m_rare = core::MakeUnique<RareSettings>(core::DefaultAllocator(), *other.m_rare);
        return *this;
    }

    TextBlock::~TextBlock() = default;

    void TextBlock::CacheEntry::HoldShared(core::Ref<SharedTextLayout>&& layout)
    {
        held = static_cast<core::Ref<SharedTextLayout>&&>(layout);
        shared = true;
    }

    TextLayout& TextBlock::CacheEntry::Own()
    {
        if (!held || shared || held->RefCount() != 1)
        {
            held = core::MakeRef<HeldTextLayout>(core::DefaultAllocator());
            shared = false;
        }
        return held->layout;
    }

    const TextBlock::RareSettings& TextBlock::RareOrDefault() const
    {
        static const RareSettings kDefaults{};
        return m_rare ? *m_rare : kDefaults;
    }

    TextBlock::RareSettings& TextBlock::Rare()
    {
        if (!m_rare)
            m_rare = core::MakeUnique<RareSettings>(core::DefaultAllocator());
        return *m_rare;
    }

    void TextBlock::Invalidate()
    {
        m_spansValid = false;
        // An entry keeps a block of its own to build its next layout in; a shared one is let go.
        for (CacheEntry& entry : m_cache)
        {
            entry.valid = false;
            if (entry.shared)
            {
                entry.held.Reset();
                entry.shared = false;
            }
        }
    }

    void TextBlock::SetUnderlineRange(u64 begin, u64 end)
    {
        if (!m_rare && begin == 0 && end == 0)
            return;
        RareSettings& rare = Rare();
        rare.underlineBegin = begin;
        rare.underlineEnd = end;
    }

    core::StringView TextBlock::RequestedFamily() const
    {
        return m_familyFromDescription ? core::StringView(m_fontDescription.family) : core::StringView(RareOrDefault().fontFamily);
    }

    // The rare settings read straight from the block when held: these run for every layout and
    // drawing, where the shared defaults' first-use check would cost more than the read.
    u64 TextBlock::GetUnderlineBegin() const { return m_rare ? m_rare->underlineBegin : 0; }
    u64 TextBlock::GetUnderlineEnd() const { return m_rare ? m_rare->underlineEnd : 0; }

    void TextBlock::SetText(core::StringView text)
    {
        if (!m_rich && core::StringView(m_text) == text)
            return;
        m_text = text;
        m_rich = false;
        Invalidate();
    }

    void TextBlock::EditText(u64 start, u64 removed, core::StringView inserted)
    {
        const bool composing = m_rare && m_rare->compositionStart < m_rare->compositionEnd;
        if (m_rich || start > m_text.Size() || removed > m_text.Size() - start)
        {
            core::WideString edited(core::StringView(m_text).SubStr(0, usize(start)));
            edited.Append(inserted);
            if (start <= m_text.Size() && removed <= m_text.Size() - start)
                edited.Append(core::StringView(m_text).SubStr(usize(start + removed), usize(m_text.Size() - start - removed)));
            SetText(edited.View());
            return;
        }
        if (removed == 0 && inserted.IsEmpty())
            return;
        const bool wasEmpty = m_text.IsEmpty();
        const u64 movedBefore = m_text.BytesMoved();
        m_text.Replace(usize(start), usize(removed), inserted);
        m_work.bytesMoved += m_text.BytesMoved() - movedBefore;
        // The spans held views of the old text; each layout follows the edit where its settings
        // leave the paragraphs apart, and is dropped otherwise.
        m_spansValid = false;
        const bool paragraphsApart = Wraps() && !WhiteSpaceCollapses(m_whiteSpace) && !composing && !wasEmpty &&
                                     !m_text.IsEmpty() && m_lineClamp == 0 && m_textOverflow == 0;
        for (CacheEntry& entry : m_cache)
        {
            if (!entry.valid)
                continue;
            const bool own = entry.held && !entry.shared && entry.held->RefCount() == 1;
            if (paragraphsApart && own && !entry.anyWidth && !entry.alignsToAnyWidth &&
                TextLayout::EditParagraphs(entry.held->layout, start, removed, inserted, ParamsFor(entry.wrapWidth), &m_work))
                continue;
            entry.valid = false;
            if (entry.shared)
            {
                entry.held.Reset();
                entry.shared = false;
            }
        }
    }

    void TextBlock::SetRichText(core::StringView text)
    {
        if (m_rich && core::StringView(m_text) == text)
            return;
        m_text = text;
        m_rich = true;
        Invalidate();
    }

    void TextBlock::SetColor(const core::Color& color)
    {
        if (core::Color::Equals(color, m_color))
            return;
        m_color = color;
        Invalidate();
    }

    void TextBlock::SetAlignment(i32 horizontal, i32 vertical)
    {
        if (horizontal == m_alignment && vertical == m_verticalAlignment)
            return;
        m_alignment = horizontal;
        m_verticalAlignment = vertical;
        Invalidate();
    }

    void TextBlock::SetDirection(u8 direction, u8 inheritedRtl)
    {
        if (direction == m_direction && inheritedRtl == m_inheritedRtl)
            return;
        m_direction = direction;
        m_inheritedRtl = inheritedRtl;
        Invalidate();
    }

    void TextBlock::SetFont(FontHandle* font)
    {
        if (font == m_font)
            return;
        m_font = font;
        Invalidate();
    }

    void TextBlock::SetFontSet(FontSet* set)
    {
        if (set == m_fontSet)
            return;
        m_fontSet = set;
        Invalidate();
    }

    void TextBlock::SetFontRequest(FontSet* set, core::StringView family, const FontDescription& description)
    {
        if (!(description == FontDescription()))
            SetFontSet(set);
        if (description == m_fontDescription && RequestedFamily() == family)
            return;
        const bool familyFromDescription = family == core::StringView(description.family);
        // Copied first: the family may view a text this replaces.
        core::WideString apart(familyFromDescription ? core::StringView() : family);
        m_fontDescription = description;
        m_familyFromDescription = familyFromDescription;
        if (!familyFromDescription)
            Rare().fontFamily = static_cast<core::WideString&&>(apart);
        else if (m_rare)
            m_rare->fontFamily = core::WideString();
        Invalidate();
    }

    void TextBlock::SetWhiteSpace(u8 mode)
    {
        if (mode == m_whiteSpace)
            return;
        m_whiteSpace = mode;
        Invalidate();
    }

    void TextBlock::SetLineHeight(f32 height)
    {
        if (height == m_lineHeight)
            return;
        m_lineHeight = height > 0.0f ? height : 0.0f;
        Invalidate();
    }

    void TextBlock::SetLetterSpacing(f32 spacing)
    {
        if (spacing == m_letterSpacing)
            return;
        m_letterSpacing = spacing;
        Invalidate();
    }

    void TextBlock::SetOverflowWrap(u8 breakLongWords)
    {
        if (breakLongWords == m_breakLongWords)
            return;
        m_breakLongWords = breakLongWords;
        Invalidate();
    }

    void TextBlock::SetLineClamp(i32 lines)
    {
        if (lines == m_lineClamp)
            return;
        m_lineClamp = lines;
        Invalidate();
    }

    void TextBlock::SetTextOverflow(u8 overflow)
    {
        if (overflow == m_textOverflow)
            return;
        m_textOverflow = overflow;
        Invalidate();
    }

    void TextBlock::SetComposition(u64 start, u64 end)
    {
        const RareSettings& held = RareOrDefault();
        if (start == held.compositionStart && end == held.compositionEnd)
            return;
        RareSettings& rare = Rare();
        rare.compositionStart = start;
        rare.compositionEnd = end;
        Invalidate();
    }

    namespace
    {
        // Text that collapsing white space leaves as it is: no tab or line end, no blank at
        // either end and no two blanks together.
        bool CollapsedAlready(core::StringView text)
        {
            char previous = ' ';
            for (char c : text)
            {
                if (c == '\t' || c == '\n' || c == '\r' || (c == ' ' && previous == ' '))
                    return false;
                previous = c;
            }
            return previous != ' ';
        }
    } // namespace

    bool TextBlock::HasFont() const { return m_font != nullptr && m_font->face != nullptr; }

    void TextBlock::EnsureSpans()
    {
        if (m_spansValid)
            return;
        m_spansValid = true;
        if (!m_spanState)
            m_spanState = core::MakeUnique<SpanState>(core::DefaultAllocator());
        MakeSpans(*m_spanState);
    }

    const core::Array<TextSpan>& TextBlock::SpansToBuild(SpanState& scratch)
    {
        // A plain block's spans serve only its layouts: made for the one being built, not kept
        // (once asked for, they are kept from then on).
        if (m_spansValid || m_rich || m_spanState)
        {
            EnsureSpans();
            return m_spanState->spans;
        }
        MakeSpans(scratch);
        return scratch.spans;
    }

    bool TextBlock::IsOnePlainSpan() const
    {
        const bool composing = m_rare && m_rare->compositionStart < m_rare->compositionEnd && m_rare->compositionEnd <= m_text.Size();
        return !m_rich && !composing && !m_text.IsEmpty() && (!WhiteSpaceCollapses(m_whiteSpace) || CollapsedAlready(m_text));
    }

    void TextBlock::BuildLayout(TextLayout& into, const TextLayoutParams& params)
    {
        ++m_work.builds;
        m_work.bytesLaidOut += m_text.Size();
        ++m_work.paragraphs;
        for (char c : core::StringView(m_text))
            m_work.paragraphs += c == '\n' ? 1 : 0;
        // A plain block whose spans nobody asked for, and whose text the spans step leaves as its
        // one span, is laid out from that span on the stack: no spans are made or kept.
        if (!(m_spansValid || m_rich || m_spanState) && IsOnePlainSpan())
        {
            TextSpan one;
            one.text = core::StringView(m_text);
            TextLayout::Rebuild(into, core::Span<const TextSpan>(&one, 1), params);
            return;
        }
        SpanState scratch;
        TextLayout::Rebuild(into, SpansToBuild(scratch).AsSpan(), params);
    }

    void TextBlock::MakeSpans(SpanState& state) const
    {
        const u64 compositionStart = RareOrDefault().compositionStart, compositionEnd = RareOrDefault().compositionEnd;
        if (IsOnePlainSpan())
        {
            // The one plain span the steps below would leave, made in the blocks already held.
            state.spans.Clear();
            state.spans.Reserve(1);
            state.spans.EmplaceBack().text = core::StringView(m_text);
            state.parseMessages.Clear();
            state.plainText = core::StringView(m_text);
            return;
        }
        RichTextResult parsed = m_rich ? ParseRichTextSpans(m_text, nullptr) : PlainTextSpans(m_text);
        core::Array<TextSpan>& spans = parsed.spans;

        if (!m_rich && compositionStart < compositionEnd && compositionEnd <= m_text.Size() && spans.Size() == 1)
        {
            TextSpan whole = std::move(spans[0]);
            spans.Clear();
            core::StringView text = whole.text;
            u64 cuts[4] = {0, compositionStart, compositionEnd, text.Size()};
            for (usize i = 0; i < 3; ++i)
            {
                if (cuts[i + 1] == cuts[i])
                    continue;
                TextSpan part = whole;
                part.text = text.SubStr(static_cast<usize>(cuts[i]), static_cast<usize>(cuts[i + 1] - cuts[i]));
                if (i == 1)
                    part.underline = true;
                spans.PushBack(std::move(part));
            }
        }

        if (WhiteSpaceCollapses(m_whiteSpace))
        {
            bool afterWhite = true;
            for (TextSpan& span : spans)
            {
                if (span.HasIcon())
                {
                    afterWhite = false;
                    continue;
                }
                core::WideString collapsed;
                for (char c : core::StringView(span.text))
                {
                    bool white = c == '\t' || c == '\n' || c == '\r' || c == ' ';
                    if (white)
                    {
                        if (!afterWhite)
                            collapsed.Append(" ", 1);
                        afterWhite = true;
                    }
                    else
                    {
                        collapsed.Append(&c, 1);
                        afterWhite = false;
                    }
                }
                span.text = std::move(collapsed);
            }
            for (usize i = spans.Size(); i > 0; --i)
            {
                TextSpan& span = spans[i - 1];
                if (span.HasIcon())
                    break;
                core::StringView t = span.text;
                usize n = t.Size();
                while (n > 0 && t[n - 1] == ' ')
                    --n;
                span.text = core::WideString(t.SubStr(0, n));
                if (n > 0)
                    break;
            }
            for (usize i = spans.Size(); i > 0; --i)
                if (!spans[i - 1].HasIcon() && spans[i - 1].text.IsEmpty())
                    spans.RemoveAt(i - 1);
        }
        state.spans = std::move(spans);
        state.parseMessages = std::move(parsed.messages);
        state.plainText = SpansPlainText(state.spans);
    }

    const core::Array<TextSpan>& TextBlock::Spans()
    {
        EnsureSpans();
        return m_spanState->spans;
    }

    const core::Array<RichTextMessage>& TextBlock::ParseMessages()
    {
        EnsureSpans();
        return m_spanState->parseMessages;
    }

    core::StringView TextBlock::PlainText()
    {
        EnsureSpans();
        return m_spanState->plainText;
    }

    namespace
    {
        // Every line's alignment resolves to the left edge, where the layout's width moves nothing.
        bool LinesStayAtStart(const TextLayout& layout, i32 alignment)
        {
            for (const TextLine& line : layout.textLines)
            {
                const bool rtl = line.rtl != 0;
                const bool left = alignment == 0 || (alignment == 3 && !rtl) || (alignment == 4 && rtl);
                if (!left)
                    return false;
            }
            return true;
        }
    } // namespace

    namespace
    {
        // Everything the layout reads but the colour.
        bool SameLayoutInputs(const TextLayoutParams& a, const TextLayoutParams& b)
        {
            return a.font == b.font && a.fontSet == b.fontSet && core::StringView(a.family) == core::StringView(b.family) &&
                   core::StringView(a.familyList) == core::StringView(b.familyList) && a.weight == b.weight &&
                   a.style == b.style && a.size == b.size && a.alignment == b.alignment && a.wraps == b.wraps &&
                   a.maxWidth == b.maxWidth && a.lineHeight == b.lineHeight && a.letterSpacing == b.letterSpacing &&
                   a.breakLongWords == b.breakLongWords && a.lineClamp == b.lineClamp && a.textOverflow == b.textOverflow &&
                   a.direction == b.direction && a.inheritedRtl == b.inheritedRtl;
        }

        u64 Mix(u64 hash, u64 value) { return (hash ^ value) * 0x100000001b3ull; }

        u64 Bits(f32 value)
        {
            u32 bits = 0;
            static_assert(sizeof bits == sizeof value);
            std::memcpy(&bits, &value, sizeof bits);
            return bits;
        }

        u64 LayoutKey(core::StringView text, u8 whiteSpace, const TextLayoutParams& p)
        {
            u64 h = core::HashFnv1a(text.Data(), text.Size());
            h = Mix(h, reinterpret_cast<u64>(p.font));
            h = Mix(h, Bits(p.size) | (Bits(p.maxWidth) << 32));
            h = Mix(h, static_cast<u64>(whiteSpace) | static_cast<u64>(p.alignment & 0xff) << 8 |
                           static_cast<u64>(p.direction) << 16 | static_cast<u64>(p.inheritedRtl) << 24 |
                           static_cast<u64>(p.weight) << 32 | static_cast<u64>(p.style) << 48);
            h = Mix(h, Bits(p.letterSpacing) | (Bits(p.lineHeight) << 32));
            h = Mix(h, static_cast<u64>(p.wraps) | static_cast<u64>(p.textOverflow) << 8 | static_cast<u64>(p.breakLongWords) << 16 |
                           static_cast<u64>(static_cast<u32>(p.lineClamp)) << 32);
            return h;
        }
    } // namespace

    namespace
    {
        // A copy of a plain layout another block built, in this block's colour: what Build gives
        // it, as a plain text's runs and underlines all take the block's colour.
        void Recolor(TextLayout& layout, const core::Color& color)
        {
            for (GlyphRun& run : layout.glyphRuns)
                run.color = color;
            for (TextBox& box : layout.underlines.AsSpan())
                box.color = color;
        }
    } // namespace

    namespace
    {
        // The shared layout realigned for the width, made once for every block holding it; null
        // once it holds as many widths as it keeps (the caller then realigns a copy of its own).
        // Every holder has the layout's inputs apart from the colour, so the realigned layout is
        // what each of them would make.
        core::Ref<SharedTextLayout> SharedRealignment(SharedTextLayout& base, f32 wrapWidth, const TextLayoutParams& params)
        {
            for (usize i = 0; i < base.realignedCount; ++i)
                if (base.realigned[i].wrapWidth == wrapWidth)
                    return base.realigned[i].layout;
            if (base.realignedCount == SharedTextLayout::kMaxRealignments)
                return {};
            core::Ref<SharedTextLayout> made = core::MakeRef<SharedTextLayout>(core::DefaultAllocator());
            if (!made)
                return {};
            made->layout = TextLayout::Realigned(base.layout, params);
            base.realigned[base.realignedCount].wrapWidth = wrapWidth;
            base.realigned[base.realignedCount].layout = made;
            ++base.realignedCount;
            return made;
        }
    } // namespace

    bool TextBlock::IsShared(const TextLayout& layout) const
    {
        for (const CacheEntry& entry : m_cache)
            if (entry.shared && &entry.held->layout == &layout)
                return true;
        return false;
    }

    void TextBlock::BuildInto(CacheEntry& entry, TextLayoutParams& params, TextLayoutShare* share)
    {
        // A plain text's runs and boxes all take the block's colour, so a block of another colour
        // may draw the same layout in its own; rich spans and compositions are the block's alone.
        // The layout is built in its block: the entry's own, whose old layout's arrays the new
        // one takes, or a new one.
        auto alone = [&]() { BuildLayout(entry.Own(), params); };
        const bool composing = m_rare && m_rare->compositionStart < m_rare->compositionEnd;
        if (share == nullptr || m_rich || composing)
            return alone();
        const u64 key = LayoutKey(m_text, m_whiteSpace, params);
        if (core::Ref<SharedTextLayout>* found = share->m_layouts.Find(key))
        {
            const SharedTextLayout& held = **found;
            // Another text under the same key is laid out alone.
            if (core::StringView(held.text) != core::StringView(m_text) || held.whiteSpace != m_whiteSpace ||
                !SameLayoutInputs(held.params, params))
                return alone();
            entry.HoldShared(core::Ref<SharedTextLayout>(*found));
            ++share->m_taken;
            return;
        }
        core::Ref<SharedTextLayout> made = core::MakeRef<SharedTextLayout>(core::DefaultAllocator());
        if (!made)
            return alone();
        BuildLayout(made->layout, params);
        made->text = core::StringView(m_text);
        made->whiteSpace = m_whiteSpace;
        // The caller reads only the parameters' numbers after this.
        made->params = static_cast<TextLayoutParams&&>(params);
        ++share->m_built;
        share->m_layouts.Insert(key, made);
        entry.HoldShared(static_cast<core::Ref<SharedTextLayout>&&>(made));
    }

    TextLayoutParams TextBlock::ParamsFor(f32 wrapWidth) const
    {
        TextLayoutParams params;
        params.font = m_font;
        params.fontSet = m_fontSet;
        const core::StringView family = RequestedFamily();
        if (!family.IsEmpty())
            params.family = family;
        else if (HasFont())
            params.family = m_font->face->FamilyName();
        params.familyList = m_fontDescription.family;
        params.weight = m_fontDescription.weight;
        params.style = m_fontDescription.style;
        params.size = HasFont() ? m_font->face->PixelHeight() : 16.0f;
        params.color = m_color;
        params.alignment = m_alignment;
        params.wraps = Wraps() ? 1 : 0;
        params.maxWidth = wrapWidth;
        params.lineHeight = m_lineHeight;
        params.letterSpacing = m_letterSpacing;
        params.breakLongWords = m_breakLongWords;
        params.lineClamp = m_lineClamp;
        params.textOverflow = m_textOverflow;
        params.direction = m_direction;
        params.inheritedRtl = m_inheritedRtl;
        return params;
    }

    const TextLayout& TextBlock::Layout(f32 wrapWidth, TextLayoutShare* share)
    {
        // Spans are made only when a layout is built from them: a layout held or taken from
        // another block needs none.
        for (CacheEntry& entry : m_cache)
            if (entry.valid && (entry.wrapWidth == wrapWidth || (m_shareAcrossWidths && entry.anyWidth)))
                return entry.Get();
        core::ProfileScope scope("GUI.TextLayout");
        TextLayoutParams params = ParamsFor(wrapWidth);
        const bool widthFree = !params.wraps && params.textOverflow == 0;
        // A text no width wraps or marks is only realigned: the one measured with no width
        // serves the drawing in its box without being laid out again.
        usize base = 2;
        for (usize i = 0; i < 2; ++i)
            if (widthFree && m_cache[i].valid && m_cache[i].alignsToAnyWidth)
                base = i;
        CacheEntry* slot = nullptr;
        if (base < 2 && m_shareAcrossWidths && !m_cache[base ^ 1].valid)
        {
            // The only layout held is the one measured with no width, and sizes no longer need
            // it (any width's layout answers them): it becomes this width's, with no copy made.
            slot = &m_cache[base];
            m_nextCacheSlot = static_cast<u8>(base ^ 1);
            if (!slot->shared)
            {
                // In place unless a copy of this block holds the layout too.
                if (slot->held->RefCount() == 1)
                    TextLayout::Realign(slot->held->layout, params);
                else
                {
                    TextLayout realigned = TextLayout::Realigned(slot->held->layout, params);
                    slot->Own() = static_cast<TextLayout&&>(realigned);
                }
            }
            else if (!TextLayout::RealignMovesNothing(slot->Get(), params))
            {
                // Other blocks hold the measured layout: this width's is the one they share, or
                // else a copy of its own.
                if (core::Ref<SharedTextLayout> realigned = SharedRealignment(*slot->Shared(), wrapWidth, params))
                    slot->HoldShared(static_cast<core::Ref<SharedTextLayout>&&>(realigned));
                else
                {
                    TextLayout copy = TextLayout::Realigned(slot->Get(), params);
                    Recolor(copy, m_color);
                    slot->Own() = static_cast<TextLayout&&>(copy);
                }
            }
        }
        else
        {
            // With no layout held (a change dropped both), the first entry's block takes the new
            // one: a text changed every frame is built over the same blocks, not two by turns.
            if (!m_cache[0].valid && !m_cache[1].valid)
                m_nextCacheSlot = 0;
            if (base == static_cast<usize>(m_nextCacheSlot))
                m_nextCacheSlot ^= 1;
            slot = &m_cache[m_nextCacheSlot];
            m_nextCacheSlot ^= 1;
            core::Ref<SharedTextLayout> realigned;
            if (base < 2 && m_cache[base].shared)
                realigned = SharedRealignment(*m_cache[base].Shared(), wrapWidth, params);
            if (realigned)
                slot->HoldShared(static_cast<core::Ref<SharedTextLayout>&&>(realigned));
            else if (base < 2)
            {
                TextLayout copy = TextLayout::Realigned(m_cache[base].Get(), params);
                if (m_cache[base].shared)
                    Recolor(copy, m_color);
                slot->Own() = static_cast<TextLayout&&>(copy);
            }
            else
                BuildInto(*slot, params, share);
        }
        CacheEntry& entry = *slot;
        entry.wrapWidth = wrapWidth;
        entry.valid = true;
        entry.alignsToAnyWidth = widthFree && wrapWidth == 0.0f;
        entry.sizedForAnyWidth = widthFree;
        entry.anyWidth = widthFree && LinesStayAtStart(entry.Get(), params.alignment);
        return entry.Get();
    }

    const TextLayout* TextBlock::AnyWidthSized()
    {
        // Without wrapping or overflow marks a width moves lines sideways only: every width's
        // layout has the same size.
        if (!m_shareAcrossWidths || Wraps() || m_textOverflow != 0)
            return nullptr;
        for (const CacheEntry& entry : m_cache)
            if (entry.valid && entry.sizedForAnyWidth)
                return &entry.Get();
        return nullptr;
    }

    TextSize TextBlock::NaturalSize()
    {
        if (!HasFont())
            return {};
        const TextLayout* sized = AnyWidthSized();
        const TextLayout& l = sized != nullptr ? *sized : Layout(0.0f);
        return {l.width, l.height};
    }

    f32 TextBlock::NaturalWidth() { return HasFont() ? NaturalSize().width : 0.0f; }

    TextSize TextBlock::SizeForWidth(f32 available, TextLayoutShare* share)
    {
        if (!HasFont() || IsEmpty())
            return {};
        f32 w = Wraps() && available < 1e8f ? (available > 0.01f ? available : 0.01f) : 0.0f;
        const TextLayout* sized = AnyWidthSized();
        const TextLayout& l = sized != nullptr ? *sized : Layout(w, share);
        return {l.width, l.height};
    }

    core::Float2 TextBlock::TextOrigin(const core::Rectangle& rect) { return TextOriginOf(rect, LayoutForRect(rect)); }

    core::Float2 TextBlock::TextOriginOf(const core::Rectangle& rect, const TextLayout& l) const
    {
        f32 y = rect.y;
        if (m_verticalAlignment == 1)
            y = rect.y + (rect.height - l.height) * 0.5f;
        else if (m_verticalAlignment == 2)
            y = rect.y + rect.height - l.height;
        return {rect.x, y};
    }

    f32 TextBlock::FirstBaseline(const core::Rectangle& rect)
    {
        if (!HasFont())
            return rect.y + rect.height;
        core::Float2 origin = TextOrigin(rect);
        const TextLayout& l = LayoutForRect(rect);
        return origin.y + (l.textLines.IsEmpty() ? m_font->face->Metrics().ascent : l.LineBaseline(0));
    }

    f32 TextBlock::EffectiveLineHeight() const
    {
        if (!HasFont())
            return 0.0f;
        return m_lineHeight > 0.0f ? m_lineHeight : m_font->face->Metrics().lineHeight;
    }

    core::StringView TextBlock::LinkAt(const core::Rectangle& rect, core::Float2 point)
    {
        if (!m_rich || !HasFont())
            return {};
        EnsureSpans();
        core::Float2 origin = TextOrigin(rect);
        const TextLayout& l = LayoutForRect(rect);
        i32 span = l.LinkSpanAt(point.x - origin.x, point.y - origin.y);
        if (span < 0 || static_cast<usize>(span) >= m_spanState->spans.Size())
            return {};
        return m_spanState->spans[static_cast<usize>(span)].link;
    }
} // namespace fonts
