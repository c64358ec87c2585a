/*
 * Turns a UTF-8 text into a disguised rendition: ASCII letters become accented ones, tildes
 * lengthen it, and brackets, the key or right-to-left marks can be put around it. PseudoTransform
 * walks the text from the front and asks ProtectedLength at each step whether a placeholder such
 * as {0} or a configured span starts there; such a run is copied unchanged and not counted. No
 * state is kept between calls: the result depends on the settings and views passed in.
 */
#include "I18n/PseudoLocalization.h"

#include <cstring>

namespace i18n
{
    namespace
    {
        // Replacements of a..z and A..Z; null keeps the letter.
        constexpr const char* kLower[26] = {"á", nullptr, "ç", "ð", "é", nullptr, "ĝ", "ĥ", "î", "ĵ", "ķ", "ļ", nullptr,
                                            "ñ", "ö", "þ", nullptr, "ŕ", "š", "ţ", "û", nullptr, "ŵ", nullptr, "ý", "ž"};
        constexpr const char* kUpper[26] = {"Å", nullptr, "Ç", "Ð", "É", nullptr, "Ĝ", "Ĥ", "Î", "Ĵ", "Ķ", "Ļ", nullptr,
                                            "Ñ", "Ö", "Þ", nullptr, "Ŕ", "Š", "Ţ", "Û", nullptr, "Ŵ", nullptr, "Ý", "Ž"};
        constexpr const char kRightToLeftEmbedding[] = "\xE2\x80\xAB";
        constexpr const char kPopDirectionalFormatting[] = "\xE2\x80\xAC";

        // The size test comes first, so memcmp never reads past the end of the text. An empty
        // prefix matches without calling memcmp, since an empty view's pointer may be null.
        bool StartsWithAt(StringView text, usize position, StringView prefix)
        {
            return position + prefix.Size() <= text.Size() &&
                   (prefix.Size() == 0 || std::memcmp(text.Data() + position, prefix.Data(), prefix.Size()) == 0);
        }

        // The first position >= from where `needle` occurs, or -1.
        i64 FindFrom(StringView text, usize from, StringView needle)
        {
            if (needle.Size() == 0)
                return from <= text.Size() ? static_cast<i64>(from) : -1;
            // The bound is written as a sum because the sizes are unsigned: text.Size() -
            // needle.Size() would wrap when the needle is longer than the text.
            for (usize i = from; i + needle.Size() <= text.Size(); ++i)
                if (std::memcmp(text.Data() + i, needle.Data(), needle.Size()) == 0)
                    return static_cast<i64>(i);
            return -1;
        }
    } // namespace

    // Returns how many bytes from position must stay as they are, or 0 when the byte there may be
    // changed.
    usize ProtectedLength(const PseudoLocalizationSettings& settings, StringView text, usize position)
    {
        if (position >= text.Size())
            return 0;
        if (text.Data()[position] == '{')
        {
            usize i = position + 1;
            while (i < text.Size() && text.Data()[i] >= '0' && text.Data()[i] <= '9')
                ++i;
            // At least one digit is required: "{0}" gives 3, while "{}" and "{x}" fall through to
            // the configured spans.
            if (i > position + 1 && i < text.Size() && text.Data()[i] == '}')
                return i + 1 - position;
        }
        for (const ProtectedSpan& span : settings.protectedSpans)
        {
            // Spans are tried in list order and the first one that also closes wins. An empty
            // opening would match everywhere, so it is skipped.
            if (span.open.IsEmpty() || !StartsWithAt(text, position, span.open.View()))
                continue;
            usize afterOpen = position + span.open.Size();
            // The search starts behind the opening, so equal markers work too: with "%" for both,
            // "%a%" closes at 2 and gives 3. An unclosed span protects nothing.
            i64 close = FindFrom(text, afterOpen, span.close.View());
            if (close >= 0)
                return static_cast<usize>(close) + span.close.Size() - position;
        }
        return 0;
    }

    WideString PseudoTransform(const PseudoLocalizationSettings& settings, StringView key, StringView text)
    {
        WideString result;
        if (settings.rightToLeft)
            result.Append(StringView(kRightToLeftEmbedding));
        if (settings.brackets)
            result.Append(StringView("["));
        if (settings.showKeys)
        {
            // The key is neither accented nor counted, so the expansion depends on the text alone.
            result.Append(key);
            result.Append(StringView(": "));
        }
        u64 characters = 0;
        usize position = 0;
        while (position < text.Size())
        {
            usize run = ProtectedLength(settings, text, position);
            if (run > 0)
            {
                result.Append(text.Data() + position, run);
                position += run;
                continue;
            }
            char byte = text.Data()[position];
            const char* replacement = nullptr;
            if (settings.accents)
            {
                if (byte >= 'a' && byte <= 'z')
                    replacement = kLower[byte - 'a'];
                else if (byte >= 'A' && byte <= 'Z')
                    replacement = kUpper[byte - 'A'];
            }
            if (replacement != nullptr)
                result.Append(StringView(replacement));
            else
                result.Append(&byte, 1);
            // Continuation bytes of a UTF-8 sequence have the top bits 10 and are not counted, so
            // a two-byte letter adds one character.
            if ((static_cast<u8>(byte) & 0xC0) != 0x80)
                ++characters;
            ++position;
        }
        f32 share = settings.expansion > 0.0f ? settings.expansion : 0.0f;
        // Adding 0.5 before the cut to an integer rounds to nearest: 5 characters at a share of
        // 0.3 give 2.0, so two tildes.
        f32 extra = static_cast<f32>(characters) * share + 0.5f;
        // Bounded by the text's length times a finite share; a non-finite share adds nothing.
        u64 tildes = (extra >= 1.0f && extra < 1.0e9f) ? static_cast<u64>(extra) : 0;
        for (u64 i = 0; i < tildes; ++i)
            result.Append(StringView("~"));
        if (settings.brackets)
            result.Append(StringView("]"));
        // Appended last so that the embedding opened at the start also encloses the brackets, key
        // and tildes.
        if (settings.rightToLeft)
            result.Append(StringView(kPopDirectionalFormatting));
        return result;
    }
} // namespace i18n
