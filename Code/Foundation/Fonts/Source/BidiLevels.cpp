#include "BidiLevels.h"
#include "Fonts/TextShaper.h"

#include <climits>
#include <fribidi.h>

namespace fonts
{
    namespace
    {
        // FriBidi counts in int: longer paragraphs get no levels.
        constexpr usize kMaxParagraph = static_cast<usize>(INT_MAX);

        bool IsStrong(FriBidiCharType type) { return type == FRIBIDI_TYPE_LTR || type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL; }

        // Levels of a paragraph made only of strong letters and neutrals that are no brackets
        // (no numbers, marks, separators or explicit embeddings), the common case of prose: the
        // paragraph level (rules P2, P3), then neutrals between equal strong sides take that
        // side's direction and others the paragraph's (N1, N2; the paragraph direction stands
        // at both ends), then the implicit levels (I1, I2). False, and nothing decided, for any
        // other paragraph.
        // Levels of a left-to-right paragraph without a letter, number or control that could
        // turn any part to the right to left: every level is 0. The types that stay are strong
        // left-to-right letters, European numbers and their separators and terminators (which
        // rule W7 makes left to right after the paragraph's start), marks (W1), neutrals and
        // brackets (N0-N2 between left-to-right sides) and separators (L1). False, and nothing
        // decided, for any other paragraph.
        bool LeftToRightLevels(const FriBidiCharType* types, usize length, u8 direction, FriBidiLevel* levels)
        {
            if (direction == 2)
                return false;
            for (usize i = 0; i < length; ++i)
            {
                switch (types[i])
                {
                case FRIBIDI_TYPE_LTR:
                case FRIBIDI_TYPE_EN:
                case FRIBIDI_TYPE_ES:
                case FRIBIDI_TYPE_ET:
                case FRIBIDI_TYPE_CS:
                case FRIBIDI_TYPE_NSM:
                case FRIBIDI_TYPE_ON:
                case FRIBIDI_TYPE_WS:
                case FRIBIDI_TYPE_SS:
                case FRIBIDI_TYPE_BS: break;
                default: return false;
                }
            }
            for (usize i = 0; i < length; ++i)
                levels[i] = 0;
            return true;
        }

        bool PlainLevels(const FriBidiChar* text, const FriBidiCharType* types, usize length, u8 direction,
                         FriBidiLevel* levels, u8& paragraphLevel)
        {
            bool anyStrong = false;
            u8 firstStrongRtl = 0;
            for (usize i = 0; i < length; ++i)
            {
                const FriBidiCharType type = types[i];
                if (IsStrong(type))
                {
                    if (!anyStrong)
                        firstStrongRtl = type != FRIBIDI_TYPE_LTR ? 1 : 0;
                    anyStrong = true;
                }
                else if (type != FRIBIDI_TYPE_ON || fribidi_get_bracket(text[i]) != FRIBIDI_NO_BRACKET)
                {
                    return false;
                }
            }
            const u8 paragraph = direction == 1 ? 0 : (direction == 2 ? 1 : firstStrongRtl);
            // Level of a resolved direction (0 left to right, 1 right to left) in this paragraph.
            const FriBidiLevel levelOf[2] = {static_cast<FriBidiLevel>(paragraph == 0 ? 0 : 2), 1};
            u8 previous = paragraph;
            for (usize i = 0; i < length;)
            {
                if (IsStrong(types[i]))
                {
                    previous = types[i] != FRIBIDI_TYPE_LTR ? 1 : 0;
                    levels[i++] = levelOf[previous];
                    continue;
                }
                usize end = i;
                while (end < length && !IsStrong(types[end]))
                    ++end;
                const u8 next = end < length ? (types[end] != FRIBIDI_TYPE_LTR ? 1 : 0) : paragraph;
                const FriBidiLevel level = levelOf[previous == next ? next : paragraph];
                for (; i < end; ++i)
                    levels[i] = level;
            }
            paragraphLevel = paragraph;
            return true;
        }
    } // namespace

    BidiLevelProvider& BidiLevelProvider::Instance()
    {
        static BidiLevelProvider instance;
        return instance;
    }

    void BidiLevelProvider::ComputeLevels(core::Span<const u32> codepoints, u8 direction, BidiLevels& out)
    {
        ComputeLevelsWithFriBidi(codepoints, direction, true, out);
    }

    bool ComputeLevelsWithFriBidi(core::Span<const u32> codepoints, u8 direction, bool allowPlainPath, BidiLevels& out)
    {
        out.levels.Clear();
        out.paragraphLevel = direction == 2 ? 1 : 0;
        usize count = codepoints.Size();
        if (count == 0 || count > kMaxParagraph)
            return false;
        core::Array<FriBidiCharType> types;
        types.Resize(count);
        const FriBidiChar* text = reinterpret_cast<const FriBidiChar*>(codepoints.Data());
        fribidi_get_bidi_types(text, static_cast<FriBidiStrIndex>(count), types.Data());
        // The paragraph ends after its first paragraph separator (CR LF counts as one).
        usize length = count;
        for (usize i = 0; i < count; ++i)
        {
            if (types[i] == FRIBIDI_TYPE_BS)
            {
                length = i + 1;
                if (codepoints[i] == 13 && i + 1 < count && codepoints[i + 1] == 10)
                    length = i + 2;
                break;
            }
        }
        // Tabs and spaces go in as other neutrals: trailing white space is reset by the caller
        // per line, not by the library per paragraph.
        for (usize i = 0; i < length; ++i)
            if (types[i] == FRIBIDI_TYPE_WS || types[i] == FRIBIDI_TYPE_SS)
                types[i] = FRIBIDI_TYPE_ON;
        core::Array<FriBidiLevel> levels;
        levels.Resize(length);
        const bool plain = allowPlainPath && (LeftToRightLevels(types.Data(), length, direction, levels.Data()) ||
                                              PlainLevels(text, types.Data(), length, direction, levels.Data(), out.paragraphLevel));
        if (!plain)
        {
            core::Array<FriBidiBracketType> brackets;
            brackets.Resize(length);
            fribidi_get_bracket_types(text, static_cast<FriBidiStrIndex>(length), types.Data(), brackets.Data());
            FriBidiParType base = direction == 1 ? FRIBIDI_PAR_LTR : (direction == 2 ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_ON);
            if (fribidi_get_par_embedding_levels_ex(types.Data(), brackets.Data(), static_cast<FriBidiStrIndex>(length), &base,
                                                    levels.Data()) == 0)
                return false;
            out.paragraphLevel = FRIBIDI_DIR_TO_LEVEL(base);
        }
        out.levels.Reserve(count);
        for (usize i = 0; i < count; ++i)
            out.levels.PushBack(i < length ? static_cast<u8>(levels[i]) : out.paragraphLevel);
        return plain;
    }
} // namespace fonts
