/*
 * Holds the editing model of the text inputs: the text, caret, anchor and undo history, and the
 * rules for where a caret may stand. Offsets are byte positions in UTF-8 text, and the caret moves
 * by grapheme clusters. Execute turns a command number into a move, an edit or a clipboard action;
 * Insert and DeleteTo both open an undo step, change the text through ReplaceRange and then record
 * the result. ReplaceRange, SetText and UndoRedo raise m_revision, which tells the cached cluster
 * count, the indicator count and ChangeSince whether what they hold still fits the text.
 */
#include "Gui/Widgets/TextEditing.h"

#include "Fonts/TextShaper.h"

#include "Fonts/TextHelpers.h"
#include "Gui/Clipboard.h"
#include "Gui/Input/KeyBinding.h"

#include <utility>

namespace gui
{
    namespace
    {
        // The gaps at 0x00aa, 0x00b5 and 0x00ba are deliberate in effect: those signs are letters,
        // so CharClassOf lets them fall through to Word.
        constexpr fonts::CodepointRange kPunctuationAbove7F[] = {
            {0x00a1, 0x00a9}, {0x00ab, 0x00b4}, {0x00b6, 0x00b9}, {0x00bb, 0x00bf}, {0x00d7, 0x00d7},
            {0x00f7, 0x00f7}, {0x2010, 0x206f}, {0x3001, 0x303f}, {0xff01, 0xff0f},
        };

        // Appends the code point as one to four UTF-8 bytes. U+00E9 takes the two-byte branch:
        // 0xe9 >> 6 is 3, giving c3, and the low six bits 0x29 give a9.
        void AppendCodepoint(core::WideString& out, u32 c)
        {
            char bytes[4];
            usize n = 0;
            if (c < 0x80)
                bytes[n++] = char(c);
            else if (c < 0x800)
            {
                bytes[n++] = char(0xc0 | (c >> 6));
                bytes[n++] = char(0x80 | (c & 0x3f));
            }
            else if (c < 0x10000)
            {
                bytes[n++] = char(0xe0 | (c >> 12));
                bytes[n++] = char(0x80 | ((c >> 6) & 0x3f));
                bytes[n++] = char(0x80 | (c & 0x3f));
            }
            else
            {
                bytes[n++] = char(0xf0 | (c >> 18));
                bytes[n++] = char(0x80 | ((c >> 12) & 0x3f));
                bytes[n++] = char(0x80 | ((c >> 6) & 0x3f));
                bytes[n++] = char(0x80 | (c & 0x3f));
            }
            out.Append(bytes, n);
        }

        // Lets the free functions below accept an offset past the end, which then counts as the
        // end.
        u64 Clamp(core::StringView text, u64 offset) { return offset < text.Size() ? offset : text.Size(); }

        u32 CodepointAt(core::StringView text, u64 offset)
        {
            usize next = 0;
            return fonts::Utf8DecodeAt(text, usize(offset), next);
        }

        u32 CodepointBefore(core::StringView text, u64 offset)
        {
            usize start = 0;
            return fonts::Utf8PrevCodepoint(text, usize(offset), start);
        }

        TextCharClass ClassAt(core::StringView text, u64 offset) { return CharClassOf(CodepointAt(text, offset)); }
        TextCharClass ClassBefore(core::StringView text, u64 offset) { return CharClassOf(CodepointBefore(text, offset)); }

        bool IsSpaceOrPunctuation(TextCharClass c) { return c == TextCharClass::Space || c == TextCharClass::Punctuation; }
    } // namespace

    TextInputFilter TextInputFilter::DigitsFilter()
    {
        TextInputFilter f;
        f.mode = Digits;
        return f;
    }

    TextInputFilter TextInputFilter::HexDigitsFilter()
    {
        TextInputFilter f;
        f.mode = HexDigits;
        return f;
    }

    bool TextInputFilter::Accepts(u32 codepoint) const
    {
        switch (mode)
        {
        case Digits:
            // Unsigned arithmetic does both range checks at once: a code point below 48 wraps to a
            // huge value and fails the comparison.
            return codepoint - 48u < 10u;
        case HexDigits:
        {
            // Each set bit of the mask is one accepted character, counted from '0'. Bits 0 to 9
            // are the digits, 17 to 22 are A to F and 49 to 54 are a to f; 'A' is 65, and 65 - 48
            // = 17. The test against 54 comes first, since shifting a 64-bit value by 64 or more
            // is undefined.
            const u32 v = codepoint - 48u;
            return v <= 54u && ((0x7E0000007E03FFull >> v) & 1u) != 0;
        }
        case Custom:
            // Custom mode without a function accepts everything.
            return !custom || custom(codepoint);
        default:
            return true;
        }
    }

    void TextInputFilter::SetCustom(core::Function<bool(u32)>&& test)
    {
        // Passing the filter's own function back in must not clear it, so only the mode changes
        // then.
        if (&test != &custom)
        {
            custom = nullptr;
            custom = std::move(test);
        }
        mode = Custom;
    }

    // The order of tests matters: line breaks and spaces are taken out before the ASCII test,
    // which would call them punctuation. Above 0x7f whatever is not listed counts as Word, so
    // letters of other scripts form words.
    TextCharClass CharClassOf(u32 c)
    {
        if (c == 0x0a || c == 0x0d)
            return TextCharClass::LineBreak;
        if (c == 0x09 || c == 0x20 || c == 0xa0 || (c >= 0x2000 && c <= 0x200b) || c == 0x3000)
            return TextCharClass::Space;
        if (c < 0x80)
        {
            const bool word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
            return word ? TextCharClass::Word : TextCharClass::Punctuation;
        }
        if (fonts::InRanges(c, kPunctuationAbove7F, sizeof(kPunctuationAbove7F) / sizeof(kPunctuationAbove7F[0])))
            return TextCharClass::Punctuation;
        return TextCharClass::Word;
    }

    // Both ends of the text are stops and an offset past the end is not. In between, the offset
    // must start a code point and lie between two clusters.
    bool IsCaretStop(core::StringView text, u64 offset)
    {
        if (offset == 0 || offset >= text.Size())
            return offset <= text.Size();
        return !fonts::IsUtf8Continuation(u8(text[usize(offset)])) && fonts::IsGraphemeBoundary(text, usize(offset));
    }

    u64 PrevGraphemeBoundary(core::StringView text, u64 offset) { return fonts::ReverseGraphemeWalker(text, usize(Clamp(text, offset))).Prev(); }

    u64 CountGraphemes(core::StringView text)
    {
        u64 count = 0;
        fonts::GraphemeWalker graphemes(text, 0);
        for (usize p = 0; p < text.Size(); p = graphemes.Next())
            ++count;
        return count;
    }

    // Skips the rest of a word and then the spaces and punctuation after it. In "foo, bar" offset
    // 0 gives 5, the start of "bar". A line break ends the skipping; only when the offset already
    // stands on one is it crossed, as a single cluster.
    u64 NextWordStop(core::StringView text, u64 offset)
    {
        u64 p = Clamp(text, offset);
        const u64 n = text.Size();
        if (p < n && ClassAt(text, p) == TextCharClass::LineBreak)
            return fonts::NextGraphemeBoundary(text, usize(p));
        fonts::GraphemeWalker graphemes(text, usize(p));
        while (p < n && ClassAt(text, p) == TextCharClass::Word)
            p = graphemes.Next();
        while (p < n && IsSpaceOrPunctuation(ClassAt(text, p)))
            p = graphemes.Next();
        return p;
    }

    // The mirror of NextWordStop, but it skips spaces and punctuation first and the word second.
    // In "foo, bar" offset 8 gives 5, and 5 gives 0.
    u64 PrevWordStart(core::StringView text, u64 offset)
    {
        u64 p = Clamp(text, offset);
        if (p == 0)
            return 0;
        // One walker for the whole stop, so a run of flags is counted once.
        fonts::ReverseGraphemeWalker graphemes(text, usize(p));
        if (ClassBefore(text, p) == TextCharClass::LineBreak)
            return graphemes.Prev();
        while (p > 0 && IsSpaceOrPunctuation(ClassBefore(text, p)))
            p = graphemes.Prev();
        // Only blanks lay between the offset and the line's start, so the stop is that start and
        // not a word of the line above.
        if (p > 0 && ClassBefore(text, p) == TextCharClass::LineBreak)
            return p;
        while (p > 0 && ClassBefore(text, p) == TextCharClass::Word)
            p = graphemes.Prev();
        return p;
    }

    // Finds the run of one character class around the offset, which may be a run of spaces: in "a
    // b" offset 1 gives 1 to 3.
    void WordRangeAt(core::StringView text, u64 offset, u64* start, u64* end)
    {
        u64 p = Clamp(text, offset);
        const u64 n = text.Size();
        // At the end of the text or of a line nothing follows that could be selected, so the run
        // before the offset is taken: in "foo" offset 3 gives 0 to 3. On an empty line or in an
        // empty text the range stays empty.
        if (p == n || ClassAt(text, p) == TextCharClass::LineBreak)
        {
            *start = *end = p;
            if (p == 0 || ClassBefore(text, p) == TextCharClass::LineBreak)
                return;
            const TextCharClass c = ClassBefore(text, p);
            u64 s = p;
            fonts::ReverseGraphemeWalker graphemes(text, usize(s));
            while (s > 0 && ClassBefore(text, s) == c)
                s = graphemes.Prev();
            *start = s;
            return;
        }
        const TextCharClass c = ClassAt(text, p);
        u64 s = p;
        fonts::ReverseGraphemeWalker graphemes(text, usize(s));
        while (s > 0 && ClassBefore(text, s) == c)
            s = graphemes.Prev();
        u64 e = p;
        fonts::GraphemeWalker ahead(text, usize(e));
        while (e < n && ClassAt(text, e) == c)
            e = ahead.Next();
        *start = s;
        *end = e;
    }

    // Gives the line between line feeds, without its terminator. For "ab\r\ncd" offset 1 gives 0
    // to 2, as the carriage return is left out as well.
    void LogicalLineRange(core::StringView text, u64 offset, u64* start, u64* end)
    {
        const u64 p = Clamp(text, offset);
        u64 s = p;
        while (s > 0 && text[usize(s - 1)] != '\n')
            --s;
        u64 e = p;
        while (e < text.Size() && text[usize(e)] != '\n')
            ++e;
        if (e > s && text[usize(e - 1)] == '\r')
            --e;
        *start = s;
        *end = e;
    }

    // The undo history is limited to 100.
    TextEditState::TextEditState() { m_undo.SetLimit(100); }

    // The caret may stand before or after the anchor, so the two are put in order here. Without a
    // selection both results are equal.
    void TextEditState::SelectionRange(u64* start, u64* end) const
    {
        *start = m_caret < m_anchor ? m_caret : m_anchor;
        *end = m_caret < m_anchor ? m_anchor : m_caret;
    }

    core::StringView TextEditState::SelectedText() const
    {
        u64 s = 0;
        u64 e = 0;
        SelectionRange(&s, &e);
        return m_text.Range(usize(s), usize(e - s), m_selectedScratch);
    }

    // Returns the lines touching the range, with the line feed on either side, and sets base to
    // the window's offset in the whole text. In "ab\ncd\nef" the range 4 to 4 gives "\ncd\n" with
    // base 2. The view can live in m_scratch, so it must be used up before that buffer is filled
    // again.
    core::StringView TextEditState::Around(u64 from, u64 to, u64* base) const
    {
        const u64 size = m_text.Size();
        to = to < size ? to : size;
        from = from < to ? from : to;
        // Starting one byte back matters when the range begins right after a line feed: the whole
        // line before is then included, which a backward word stop needs.
        u64 start = from > 1 ? from - 1 : 0;
        while (start > 0 && m_text[usize(start - 1)] != '\n')
            --start;
        start = start > 0 ? start - 1 : 0;
        u64 end = to;
        while (end < size && m_text[usize(end)] != '\n')
            ++end;
        end = end < size ? end + 1 : size;
        // Stray continuation bytes after the line feed step with it.
        while (end < size && fonts::IsUtf8Continuation(u8(m_text[usize(end)])))
            ++end;
        *base = start;
        return m_text.Range(usize(start), usize(end - start), m_scratch);
    }

    // Both ends of the text are accepted at once; any other offset can only move back, never
    // forward.
    u64 TextEditState::SnapAround(u64 offset) const
    {
        // Back from the offset to a code point start the boundary rule allows: the cluster's work.
        const u64 size = m_text.Size();
        u64 p = offset < size ? offset : size;
        while (p > 0 && p < size && (fonts::IsUtf8Continuation(u8(m_text[usize(p)])) || !BoundaryAt(p)))
            --p;
        return p;
    }

    u64 TextEditState::PrevBoundary(u64 offset) const
    {
        // Code point by code point from the offset, each start asked the one-off rule: the
        // work is the cluster's, wherever it stands.
        u64 at = offset < m_text.Size() ? offset : m_text.Size();
        while (at > 0)
        {
            --at;
            while (at > 0 && fonts::IsUtf8Continuation(u8(m_text[usize(at)])))
                --at;
            if (at == 0 || BoundaryAt(at))
                return at;
        }
        return 0;
    }

    // Callers pass a position above 0. At 0 there is nothing before, and the first code point of
    // the text would be decoded instead.
    u32 TextEditState::CodepointBefore(u64 at, u64* start) const
    {
        u64 s = at > 0 ? at - 1 : 0;
        while (s > 0 && fonts::IsUtf8Continuation(u8(m_text[usize(s)])))
            --s;
        *start = s;
        // Decoded as the one-off rule decodes the code point before a position.
        core::WideString scratch;
        const core::StringView bytes = CodepointBytes(s, scratch);
        usize next = 0;
        return bytes.IsEmpty() ? 0 : fonts::NextCodepoint(bytes, next);
    }

    core::StringView TextEditState::CodepointBytes(u64 at, core::WideString& scratch) const
    {
        // Counts each code point read, as a measure of how much work the boundary tests do.
        ++m_boundaryWork;
        const u64 size = m_text.Size();
        const u64 from = at < size ? at : size;
        // No code point is longer than four bytes.
        return m_text.Range(usize(from), usize(size - from < 4 ? size - from : 4), scratch);
    }

    u32 TextEditState::CodepointAt(u64 at) const
    {
        core::WideString scratch;
        const core::StringView bytes = CodepointBytes(at, scratch);
        usize next = 0;
        return bytes.IsEmpty() ? 0 : fonts::Utf8DecodeAt(bytes, 0, next);
    }

    // Decides from the two code points that meet at the position, without walking the text. Flags
    // are the exception: regional indicators pair up from the start of their run, so between two
    // of them the number before the position is needed as well.
    bool TextEditState::BoundaryAt(u64 at) const
    {
        if (at == 0 || at >= m_text.Size())
            return true;
        u64 start = 0;
        const u32 before = CodepointBefore(at, &start);
        const u32 after = CodepointAt(at);
        const bool pair = fonts::IsRegionalIndicator(before) && fonts::IsRegionalIndicator(after);
        return fonts::GraphemeBoundaryBetween(before, after, pair ? usize(IndicatorsEndingAt(at)) : 0);
    }

    // Counts the unbroken run of regional indicators that ends at the position. The last answer is
    // kept with its position and revision, so stepping through a long row of flags does not
    // recount from the start each time.
    u64 TextEditState::IndicatorsEndingAt(u64 at) const
    {
        // The distance in bytes; an indicator takes four, so up to sixteen of them are walked to
        // reuse the last count.
        constexpr u64 kNear = 64;
        if (m_runRevision == m_revision && at != m_runAt && (at < m_runAt ? m_runAt - at : at - m_runAt) <= kNear)
        {
            // Every code point between the two an indicator: the count moves by their number.
            const u64 low = at < m_runAt ? at : m_runAt;
            u64 p = at < m_runAt ? m_runAt : at;
            u64 between = 0;
            u64 start = 0;
            // The walk must land exactly on the lower position. A start below it means that
            // position lies inside a code point, and the kept count can't be adjusted.
            while (p > low && fonts::IsRegionalIndicator(CodepointBefore(p, &start)) && start >= low)
            {
                ++between;
                p = start;
            }
            // With 10 indicators counted at byte 40, asking at 48 finds 2 between and gives 12,
            // while asking at 32 gives 8. If the walk met something else, the full count below is
            // made.
            if (p == low && (at > m_runAt || between <= m_runCount))
            {
                m_runCount = at < m_runAt ? m_runCount - between : m_runCount + between;
                m_runAt = at;
                return m_runCount;
            }
        }
        if (m_runRevision != m_revision || at != m_runAt)
        {
            u64 count = 0;
            u64 p = at;
            u64 start = 0;
            while (p > 0 && fonts::IsRegionalIndicator(CodepointBefore(p, &start)))
            {
                ++count;
                p = start;
            }
            m_runAt = at;
            m_runCount = count;
            m_runRevision = m_revision;
        }
        return m_runCount;
    }

    // Works on the window from Around, so the offset is made relative to base for the search and
    // the result is shifted back.
    u64 TextEditState::WordStop(bool previous, u64 offset) const
    {
        // Neither way crosses more than one line feed, so the lines around the offset hold the answer.
        u64 base = 0;
        const core::StringView around = Around(offset, offset, &base);
        const u64 at = (offset < m_text.Size() ? offset : m_text.Size()) - base;
        return base + (previous ? PrevWordStart(around, at) : NextWordStop(around, at));
    }

    // Steps over whole code points until BoundaryAt agrees. At or past the end the result is the
    // size of the text.
    u64 TextEditState::NextBoundary(u64 offset) const
    {
        const u64 size = m_text.Size();
        u64 at = offset;
        while (at < size)
        {
            ++at;
            while (at < size && fonts::IsUtf8Continuation(u8(m_text[usize(at)])))
                ++at;
            if (BoundaryAt(at))
                return at;
        }
        return size;
    }

    // Recounts the whole text only when the revision has moved on without ReplaceRange keeping the
    // count up to date, as after SetText or an undo.
    u64 TextEditState::ClusterCount() const
    {
        if (m_clusterRevision != m_revision)
        {
            m_clusters = CountGraphemes(m_text.View());
            m_clusterRevision = m_revision;
        }
        return m_clusters;
    }

    u64 TextEditState::ClustersAround(u64 start, u64 count) const
    {
        u64 base = 0;
        return CountGraphemes(Around(start, start + count, &base));
    }

    // The index is the name's place in TextCommandNames. When the name is unknown, *index is left
    // as it was.
    bool TextEditState::FindTextCommand(core::StringView name, u32* index)
    {
        core::Span<const char* const> names = TextCommandNames();
        for (usize i = 0; i < names.Size(); ++i)
        {
            if (core::StringView(names[i]) == name)
            {
                *index = u32(i);
                return true;
            }
        }
        return false;
    }

    core::StringView TextEditState::CommandName(u32 index)
    {
        core::Span<const char* const> names = TextCommandNames();
        return index < names.Size() ? core::StringView(names[index]) : core::StringView();
    }

    // Must run before the text or caret changes, since Begin takes the caret and anchor to return
    // to. Edits of one kind no more than 1.0 apart on m_clock share a step; TextEditKind::Other
    // opens a new one each time.
    void TextEditState::RecordUndo(TextEditKind kind)
    {
        if (kind == TextEditKind::Other || kind != m_lastEditKind || m_clock - m_lastEditTime > 1.0)
            m_undo.Begin(m_caret, m_anchor);
        m_lastEditTime = m_clock;
        m_lastEditKind = kind;
    }

    // The single place where Insert and DeleteTo change the text. It expects start <= end within
    // the text and leaves the caret collapsed behind the new text; the callers then move it to a
    // valid stop.
    void TextEditState::ReplaceRange(u64 start, u64 end, core::StringView with)
    {
        // The text is kept in blocks: a keystroke moves the bytes of its block, never the
        // text's tail. A kept cluster count follows from the lines around the edit.
        const bool counted = m_clusterRevision == m_revision;
        // Taken before the change and again after it, over the same surrounding lines, so the
        // difference is the edit's alone. A combining mark typed after "e" leaves 1 cluster before
        // and 1 after, and the total stays the same.
        const u64 clustersBefore = counted ? ClustersAround(start, end - start) : 0;
        m_text.Replace(usize(start), usize(end - start), with);
        if (counted)
        {
            m_clusters = m_clusters - clustersBefore + ClustersAround(start, with.Size());
            // One ahead, because m_revision is raised only further down.
            m_clusterRevision = m_revision + 1;
        }
        m_caret = m_anchor = start + with.Size();
        m_trailing = false;
        m_preferredX = -1.0f;
        ++m_revision;
        m_changeRevision = m_revision;
        m_changeStart = start;
        m_changeRemoved = end - start;
        m_changeInserted = with.Size();
    }

    // Describes a single step only. At revision 7 a caller that knows 6 gets the change, one that
    // knows 7 gets zeros and true, and one that knows 5 gets false and has to take the whole text
    // anew. SetText does not set m_changeRevision, so it also leads to false.
    bool TextEditState::ChangeSince(u64 revision, u64* start, u64* removed, u64* inserted) const
    {
        *start = *removed = *inserted = 0;
        if (revision == m_revision)
            return true;
        if (m_changeRevision == 0 || m_changeRevision != m_revision || revision + 1 != m_revision)
            return false;
        *start = m_changeStart;
        *removed = m_changeRemoved;
        *inserted = m_changeInserted;
        return true;
    }

    // Cleans the text, cuts it to the length limit and puts it in place of the selection. False
    // means nothing was changed.
    bool TextEditState::Insert(core::StringView text, TextEditKind kind)
    {
        if (m_readOnly)
            return false;
        core::WideString filtered;
        for (usize p = 0; p < text.Size();)
        {
            u32 c = fonts::Utf8DecodeNext(text, p);
            // A CRLF pair becomes one line feed and a lone carriage return becomes a line feed
            // too. In a single-line field each break turns into one space: "a\r\nb" gives "a b".
            if (c == '\r')
            {
                if (p < text.Size() && text[p] == '\n')
                    continue; // the LF that follows stands for both
                c = '\n';
            }
            if (c == '\n')
            {
                // A kept line feed skips the filter, whereas the space that replaces one does not:
                // with the digits filter a single-line field turns "1\n2" into "12".
                if (m_multiline)
                {
                    filtered.AppendChar('\n');
                    continue;
                }
                c = ' ';
            }
            else if (c < 0x20 && c != 0x09)
                continue;
            if (m_filter.Accepts(c))
                AppendCodepoint(filtered, c);
        }
        u64 start = 0;
        u64 end = 0;
        SelectionRange(&start, &end);
        if (m_maxLength != 0 && !filtered.IsEmpty())
        {
            // The selection is about to go, so its clusters don't count. With a limit of 5, five
            // clusters present and two of them selected, 2 more may come in.
            const u64 have = ClusterCount() - CountGraphemes(SelectedText());
            const u64 allowed = m_maxLength > have ? m_maxLength - have : 0;
            usize cut = 0;
            fonts::GraphemeWalker clusters(filtered.View(), 0);
            for (u64 i = 0; i < allowed && cut < filtered.Size(); ++i)
                cut = clusters.Next();
            if (cut < filtered.Size())
                filtered = filtered.View().SubStr(0, cut);
        }
        // Empty input with a selection is a plain deletion. Input that the filter or the limit
        // reduced to nothing is refused, and the selection stays.
        if (filtered.IsEmpty() && !(text.IsEmpty() && HasSelection()))
            return false;
        // Typing over a selection gets its own undo step instead of joining the typing before it.
        RecordUndo(HasSelection() ? TextEditKind::Other : kind);
        // Copied out now, because ReplaceRange changes the text it is read from and the undo
        // record needs it afterwards.
        const core::WideString removed(SelectedText());
        m_copied += removed.Size();
        ReplaceRange(start, end, filtered.View());
        // The inserted text can join what follows into one cluster (a letter typed before a
        // combining mark, a stray continuation byte of a raw text): the caret goes past it.
        u64 base = 0;
        const core::StringView around = Around(start, m_caret, &base);
        u64 after = m_caret;
        while (after < m_text.Size() && !IsCaretStop(around, after - base))
            ++after;
        m_caret = m_anchor = after;
        m_undo.Record(start, removed.View(), filtered.View(), m_caret, m_anchor, m_text.Size());
        return true;
    }

    // Deletes the selection if there is one and ignores the position then; otherwise deletes
    // between the caret and the position, whichever comes first.
    bool TextEditState::DeleteTo(u64 position, TextEditKind kind)
    {
        if (m_readOnly)
            return false;
        u64 start = 0;
        u64 end = 0;
        const bool selection = HasSelection();
        if (selection)
            SelectionRange(&start, &end);
        else
        {
            const u64 p = position < m_text.Size() ? position : m_text.Size();
            start = p < m_caret ? p : m_caret;
            end = p < m_caret ? m_caret : p;
        }
        if (start == end)
        {
            // Nothing to delete still counts as handled, but it ends the run of joined edits.
            m_lastEditKind = TextEditKind::None;
            return true;
        }
        RecordUndo(selection ? TextEditKind::Other : kind);
        const core::WideString removed(m_text.Range(usize(start), usize(end - start), m_scratch));
        m_copied += removed.Size();
        ReplaceRange(start, end, core::StringView());
        // Text on both sides of the edit can join into one cluster (a joiner before an emoji).
        m_caret = m_anchor = Snap(m_caret);
        m_undo.Record(start, removed.View(), core::StringView(), m_caret, m_anchor, m_text.Size());
        return true;
    }

    // Takes the text as given, without filter or length limit, drops the undo history and puts the
    // caret at the end.
    void TextEditState::SetText(core::StringView text)
    {
        m_text = text;
        m_caret = m_anchor = m_text.Size();
        m_trailing = false;
        m_undo.Clear();
        m_lastEditKind = TextEditKind::None;
        m_preferredX = -1.0f;
        ++m_revision;
    }

    // An empty history is reported as handled; only a read-only text gives false.
    bool TextEditState::UndoRedo(bool undo)
    {
        if (m_readOnly)
            return false;
        u64 caret = 0;
        u64 anchor = 0;
        const u64 sizeBefore = m_text.Size();
        if (!(undo ? m_undo.Undo(m_text, &caret, &anchor) : m_undo.Redo(m_text, &caret, &anchor)))
            return true;
        m_caret = caret < m_text.Size() ? caret : m_text.Size();
        m_anchor = anchor < m_text.Size() ? anchor : m_text.Size();
        m_trailing = false;
        m_lastEditKind = TextEditKind::None;
        m_preferredX = -1.0f;
        ++m_revision;
        m_changeRevision = m_revision;
        m_changeStart = m_undo.LastChangeStart();
        // The change is what lies between the unchanged start and the unchanged tail. Going from
        // 10 bytes to 7 with start 3 and tail 4, inserted is 7 - 3 - 4 = 0 and removed is 10 - 3 -
        // 4 = 3.
        m_changeInserted = m_text.Size() - m_changeStart - m_undo.LastChangeKeptTail();
        m_changeRemoved = sizeBefore - m_changeStart - m_undo.LastChangeKeptTail();
        return true;
    }

    u64 TextEditState::Snap(u64 offset) const { return SnapAround(offset); }

    // With extend the anchor stays where it is, which is what makes or grows a selection.
    void TextEditState::Place(u64 caret, bool extend)
    {
        m_caret = caret;
        if (!extend)
            m_anchor = caret;
    }

    void TextEditState::Collapse(u64 offset)
    {
        m_caret = m_anchor = offset;
        m_trailing = false;
        m_lastEditKind = TextEditKind::None;
        m_preferredX = -1.0f;
    }

    void TextEditState::SetCaret(u64 offset, bool extend, bool trailing)
    {
        const u64 snapped = Snap(offset);
        Place(snapped, extend);
        // The flag belongs to the exact offset that was asked for, so it is dropped when snapping
        // moved the caret.
        m_trailing = trailing && snapped == offset;
        // Moving the caret ends the run of joined edits, so typing afterwards starts a new undo
        // step. The column remembered for vertical moves is forgotten as well.
        m_lastEditKind = TextEditKind::None;
        m_preferredX = -1.0f;
    }

    void TextEditState::SetSelection(u64 anchor, u64 caret)
    {
        m_anchor = Snap(anchor);
        m_caret = Snap(caret);
        m_trailing = false;
        m_lastEditKind = TextEditKind::None;
        m_preferredX = -1.0f;
    }

    void TextEditState::SelectAll() { SetSelection(0, m_text.Size()); }

    void TextEditState::SelectWordAt(u64 offset)
    {
        u64 s = 0;
        u64 e = 0;
        WordRangeAt(m_text.View(), Snap(offset), &s, &e);
        SetSelection(s, e);
    }

    // With a caret mover the direction is a visual one and the mover picks the offset. Without
    // one, -1 goes to the previous cluster in the text and 1 to the next.
    void TextEditState::MoveHorizontal(i32 direction, bool extend)
    {
        u64 caret = m_caret;
        bool trailing = false;
        if (m_caretMover != nullptr)
        {
            u64 moved = m_caret;
            bool movedTrailing = false;
            trailing = m_trailing;
            // If the mover finds no move, caret and flag stay as they are, yet without extend the
            // selection still collapses onto the caret.
            if (m_caretMover->MoveVisual(m_caret, m_trailing, direction, &moved, &movedTrailing))
            {
                caret = Snap(moved);
                trailing = movedTrailing && caret == moved;
            }
        }
        else
            caret = direction < 0 ? PrevBoundary(m_caret) : NextBoundary(m_caret);
        Place(caret, extend);
        m_trailing = trailing;
        m_lastEditKind = TextEditKind::None;
        m_preferredX = -1.0f;
    }

    bool TextEditState::MoveVertical(i32 lines, bool extend)
    {
        if (!m_multiline)
            return false;
        core::StringView text = m_text.View();
        u64 caret = 0;
        if (m_lineProvider != nullptr)
            caret = Clamp(text, m_lineProvider->MoveLines(m_caret, lines, &m_preferredX));
        else
        {
            u64 start = 0;
            u64 end = 0;
            LogicalLineRange(text, m_caret, &start, &end);
            // A negative value means no column is remembered. Here the column is the number of
            // clusters before the caret; a line provider gets the same field to keep its own
            // measure in.
            if (m_preferredX < 0.0f)
            {
                u64 clusters = 0;
                fonts::GraphemeWalker graphemes(text, usize(start));
                for (u64 p = start; p < m_caret; p = graphemes.Next())
                    ++clusters;
                m_preferredX = f32(clusters);
            }
            bool atEdge = false;
            // Widened to i64 so that negating the smallest i32 can't overflow.
            for (i64 i = 0; i < -i64(lines) && !atEdge; ++i)
            {
                if (start == 0)
                {
                    caret = 0;
                    atEdge = true;
                }
                else
                    LogicalLineRange(text, start - 1, &start, &end);
            }
            for (i64 i = 0; i < i64(lines) && !atEdge; ++i)
            {
                // The line's end leaves out a carriage return, so the line feed has to be searched
                // from there. If there is none, this is the last line and the caret goes to the
                // end of the text.
                u64 lf = end;
                while (lf < text.Size() && text[usize(lf)] != '\n')
                    ++lf;
                if (lf >= text.Size())
                {
                    caret = text.Size();
                    atEdge = true;
                }
                else
                    LogicalLineRange(text, lf + 1, &start, &end);
            }
            if (!atEdge)
            {
                caret = start;
                fonts::GraphemeWalker clusters(text, usize(caret));
                // Stops at the line's end when the line is too short. From column 5 over a line of
                // 2 clusters the caret stands at 2, and on the next longer line it is back at 5.
                for (f32 i = 0.0f; i < m_preferredX && caret < end; i += 1.0f)
                    caret = clusters.Next();
                if (caret > end)
                    caret = end;
            }
        }
        // A line of a raw text may begin with a stray continuation byte, which belongs to the
        // character before it: the caret goes on to the next place it may stand.
        while (caret < text.Size() && !IsCaretStop(text, caret))
            ++caret;
        Place(caret, extend);
        // m_preferredX is kept here, unlike in the other moves, so a series of vertical moves
        // holds its column.
        m_trailing = false;
        m_lastEditKind = TextEditKind::None;
        return true;
    }

    // With a line provider these are the lines it reports; otherwise they run from one line feed
    // to the next.
    void TextEditState::LineRange(u64 offset, u64* start, u64* end)
    {
        if (m_lineProvider != nullptr)
            m_lineProvider->LineRange(offset, start, end);
        else
            LogicalLineRange(m_text.View(), offset, start, end);
    }

    i32 TextEditState::PageLines()
    {
        if (m_lineProvider == nullptr)
            return 1;
        const i32 lines = m_lineProvider->PageLines();
        // At least 1, so that a page move still goes somewhere when the provider reports no full
        // line.
        return lines < 1 ? 1 : lines;
    }

    bool TextEditState::IsRightToLeftAtCaret() { return m_caretMover != nullptr && m_caretMover->IsRightToLeftAt(m_caret); }

    // Runs a command by number and returns whether it was handled, which can be true without any
    // change, as for Copy with nothing selected. The clipboard may be null.
    bool TextEditState::Execute(u32 command, Clipboard* clipboard)
    {
        if (command >= kCommandCount)
            return false;
        // The extending moves sit 12 above the plain ones: 14 becomes base 2 with extend set.
        const bool extend = (command >= 12 && command <= 23);
        const u32 base = extend ? command - 12 : command;
        const u64 length = m_text.Size();
        switch (command)
        {
        case 0:
        case 1:
        {
            // With a selection the arrow only collapses it, to the side it points to. In
            // right-to-left text the left arrow goes to the larger offset, hence the comparison
            // with the direction.
            if (!HasSelection())
            {
                MoveHorizontal(command == 0 ? -1 : 1, false);
                return true;
            }
            u64 s = 0;
            u64 e = 0;
            SelectionRange(&s, &e);
            const bool toMin = (command == 0) != IsRightToLeftAtCaret();
            Collapse(toMin ? s : e);
            return true;
        }
        case 12:
        case 13:
            MoveHorizontal(command == 12 ? -1 : 1, true);
            return true;
        case 24:
            SelectAll();
            return true;
        case 25:
            // The boundary matters only without a selection, as DeleteTo prefers the selection.
            return DeleteTo(PrevBoundary(m_caret), TextEditKind::DeleteBackward);
        case 26:
            return DeleteTo(NextBoundary(m_caret), TextEditKind::DeleteForward);
        case 27:
            return DeleteTo(WordStop(true, m_caret), TextEditKind::Other);
        case 28:
            return DeleteTo(WordStop(false, m_caret), TextEditKind::Other);
        case 29:
        case 30:
        {
            u64 s = 0;
            u64 e = 0;
            LineRange(m_caret, &s, &e);
            return DeleteTo(command == 29 ? s : e, TextEditKind::Other);
        }
        case 31:
            return m_multiline && Insert(core::StringView("\n"), TextEditKind::Other);
        case 32:
        case 33:
            return UndoRedo(command == 32);
        case 34:
            // When copying is not allowed, Cut leaves the text alone too, though the command
            // counts as handled.
            if (!m_allowCopy)
                return true;
            if (clipboard != nullptr && HasSelection())
                clipboard->SetText(SelectedText());
            // In a read-only text Cut acts as Copy. DeleteTo gets the caret itself, so without a
            // selection nothing is removed.
            if (!m_readOnly)
                DeleteTo(m_caret, TextEditKind::Other);
            return true;
        case 35:
            if (clipboard != nullptr && HasSelection() && m_allowCopy)
                clipboard->SetText(SelectedText());
            return true;
        case 36:
            if (m_readOnly)
                return false;
            if (clipboard != nullptr && clipboard->HasText())
            {
                core::WideString pasted;
                clipboard->GetText(&pasted);
                // The result is dropped: a paste that the filter or the limit refused still counts
                // as handled.
                Insert(pasted.View(), TextEditKind::Other);
            }
            return true;
        default:
            break;
        }
        // The remaining moves: 2 to 11 and their extending forms 14 to 23.
        switch (base)
        {
        case 2:
        case 3:
        {
            // Left and right are visual, so in right-to-left text the left word move looks for the
            // next stop and the right one for the previous.
            const bool previous = (base == 2) != IsRightToLeftAtCaret();
            const u64 to = WordStop(previous, m_caret);
            SetCaret(to, extend, false);
            return true;
        }
        case 4:
        case 5:
        {
            u64 s = 0;
            u64 e = 0;
            LineRange(m_caret, &s, &e);
            SetCaret(base == 4 ? s : e, extend, false);
            return true;
        }
        case 6:
        case 7:
            return MoveVertical(base == 6 ? -1 : 1, extend);
        case 8:
        case 9:
            // Checked before PageLines so that a single-line field doesn't ask the provider.
            if (!m_multiline)
                return false;
            return MoveVertical(base == 8 ? -PageLines() : PageLines(), extend);
        case 10:
        case 11:
            SetCaret(base == 10 ? 0 : length, extend, false);
            return true;
        default:
            return false;
        }
    }
} // namespace gui
