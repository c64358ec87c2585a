/*
 * Decides from the characters alone whether a string refers to an SVG: as an inline data URL,
 * which is tried first, or as a path with the right extension.
 */
#include "VectorGraphics/Svg.h"

namespace vg
{
    bool IsSvgDataUrl(core::StringView source)
    {
        static constexpr char kPrefix[] = "data:image/svg+xml";
        constexpr usize kLength = sizeof(kPrefix) - 1;
        // An equal length fails too, because the last test reads source[kLength].
        if (source.Size() <= kLength)
            return false;
        for (usize i = 0; i < kLength; ++i)
        {
            char c = source[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != kPrefix[i])
                return false;
        }
        return source[kLength] == ',' || source[kLength] == ';';
    }

    bool IsSvgSource(core::StringView source)
    {
        if (IsSvgDataUrl(source))
            return true;
        return source.Size() > 4 && (source.EndsWith(".svg") || source.EndsWith(".SVG"));
    }
} // namespace vg
