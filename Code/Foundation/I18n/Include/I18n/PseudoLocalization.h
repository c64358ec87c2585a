#pragma once
// Pseudo-localisation: disguises texts (accents, lengthening, brackets, keys, right-to-left) so
// that untranslated or clipped texts show in a running interface.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace i18n
{
    using core::StringView;
    using core::WideString;

    // A span from `open` to the first `close` after it, copied unchanged.
    struct ProtectedSpan
    {
        WideString open;
        WideString close;
    };

    // How texts are disguised; nothing applies while `enabled` is false.
    struct PseudoLocalizationSettings
    {
        bool enabled = false;
        bool accents = false;
        f32 expansion = 0.0f;
        bool brackets = false;
        bool rightToLeft = false;
        bool showKeys = false;
        core::Array<ProtectedSpan> protectedSpans;
    };

    // The byte length of a protected run (a "{digits}" placeholder or a configured span) starting at
    // `position`, or 0.
    usize ProtectedLength(const PseudoLocalizationSettings& settings, StringView text, usize position);
    // The disguised form of a key's text.
    WideString PseudoTransform(const PseudoLocalizationSettings& settings, StringView key, StringView text);
} // namespace i18n
