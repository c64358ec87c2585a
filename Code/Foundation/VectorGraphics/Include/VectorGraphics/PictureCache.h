#pragma once
// What drawing code sees of the picture cache: baked rasters of vector pictures, in shared atlas
// pages for small sizes and as textures of their own for large ones. Requests never wait: a size
// not baked yet is answered as unavailable (the caller draws vectors this frame) and baked at the
// start of the next frame's rendering, which raises the revision.

#include "Core/Base.h"

namespace assets
{
    class ImageBuffer;
}

namespace vg
{
    class VectorPicture;

    // Where a picture lies in an atlas page, in page pixels.
    struct VGAtlasPlace
    {
        bool found = false;
        const assets::ImageBuffer* image = nullptr;
        f32 x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    };

    class VGPictureCache
    {
    public:
        virtual ~VGPictureCache() = default;
        // Small sizes (1..128 pixels a side); mask: baked white for tinting. An entry keeps its
        // picture alive until it expires.
        virtual VGAtlasPlace FindInAtlas(VectorPicture* picture, u32 width, u32 height, bool mask) = 0;
        // A bake of its own (1..2048 pixels a side), or null while it is not baked.
        virtual const assets::ImageBuffer* FindBaked(VectorPicture* picture, u32 width, u32 height) = 0;
        // Advanced by every update that baked something.
        virtual u64 Revision() const = 0;
    };
} // namespace vg
