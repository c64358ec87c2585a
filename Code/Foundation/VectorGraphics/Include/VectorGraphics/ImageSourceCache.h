#pragma once
// The resolver of the image, picture and text sources that GUI documents and styles name. The
// engine side derives from it and answers the three resolve slots from its assets.

#include "Core/Text/String.h"
#include "VectorGraphics/Svg.h"

namespace assets
{
    class ImageBuffer;
}

namespace vg
{
    class ImageSourceCache
    {
    public:
        ImageSourceCache() = default;
        ImageSourceCache(const ImageSourceCache&) = delete;
        ImageSourceCache& operator=(const ImageSourceCache&) = delete;
        virtual ~ImageSourceCache() = default;

        // The raster image of a path or asset source, or null; owned by the implementation.
        virtual const assets::ImageBuffer* ResolveImage(core::StringView source) = 0;
        // The text of a source (a document or style sheet asset); false when it has none.
        virtual bool ResolveText(core::StringView source, core::WideString& out) = 0;
        // The vector picture of a path or asset source, or null; owned by the implementation.
        virtual VectorPicture* ResolvePicture(core::StringView source) = 0;

        // The vector picture of any source; every source goes to ResolvePicture for now.
        VectorPicture* Get(core::StringView source) { return ResolvePicture(source); }
    };
} // namespace vg
