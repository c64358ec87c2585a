#include "Fonts/TextShaper.h"

#include <climits>
#include <fribidi.h>

namespace fonts
{
    namespace
    {
        // FriBidi counts in int: longer paragraphs get no levels.
        constexpr usize kMaxParagraph = static_cast<usize>(INT_MAX);
    } // namespace

    BidiLevelProvider& BidiLevelProvider::Instance()
    {
        static BidiLevelProvider instance;
        return instance;
    }

    void BidiLevelProvider::ComputeLevels(core::Span<const u32> codepoints, u8 direction, BidiLevels& out)
    {
        out.levels.Clear();
        out.paragraphLevel = direction == 2 ? 1 : 0;
        usize count = codepoints.Size();
        if (count == 0 || count > kMaxParagraph)
            return;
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
        core::Array<FriBidiBracketType> brackets;
        brackets.Resize(length);
        fribidi_get_bracket_types(text, static_cast<FriBidiStrIndex>(length), types.Data(), brackets.Data());
        FriBidiParType base = direction == 1 ? FRIBIDI_PAR_LTR : (direction == 2 ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_ON);
        core::Array<FriBidiLevel> levels;
        levels.Resize(length);
        if (fribidi_get_par_embedding_levels_ex(types.Data(), brackets.Data(), static_cast<FriBidiStrIndex>(length), &base,
                                                levels.Data()) == 0)
            return;
        out.paragraphLevel = FRIBIDI_DIR_TO_LEVEL(base);
        out.levels.Reserve(count);
        for (usize i = 0; i < count; ++i)
            out.levels.PushBack(i < length ? static_cast<u8>(levels[i]) : out.paragraphLevel);
    }
} // namespace fonts
