#pragma once
// Vector pictures and the source-text tests that tell a vector image source from a raster one.

#include "Core/RefCounted.h"
#include "Core/Text/String.h"

namespace vg
{
    // A parsed vector image. Made with core::MakeRef; the picture loader fills it in place.
    class VectorPicture : public core::RefCounted
    {
    public:
        VectorPicture() = default;
        VectorPicture(f32 width_, f32 height_) : width(width_), height(height_) {}

        // The picture's own size in its user units.
        f32 width = 0.0f;
        f32 height = 0.0f;
    };

    // "data:image/svg+xml" (letters in any case) followed by ',' or ';'.
    bool IsSvgDataUrl(core::StringView source);
    // An SVG data URL, or a text longer than four bytes ending in ".svg" or ".SVG" exactly.
    bool IsSvgSource(core::StringView source);
} // namespace vg
