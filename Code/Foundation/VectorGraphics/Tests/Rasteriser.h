#pragma once
// A CPU rasteriser of the vector context's frame arrays for the golden-image tests: passes 0 to 2
// (stencil write and cover with the batch's fill rule), shader kinds 0 to 3 and 5, coverage from
// effect[0], straight alpha over an opaque background, clip rectangles.

#include "VectorGraphics/VGContext.h"

#include <string>
#include <vector>

namespace vgtest
{
    class Rasteriser
    {
    public:
        Rasteriser(i32 width, i32 height, vg::Color background);

        // Draws every batch of the context's frame in order.
        void Draw(const vg::VGContext& context);
        // RGBA8 bytes, rows top to bottom.
        std::vector<u8> Bytes() const;

        i32 width;
        i32 height;

    private:
        struct Pixel
        {
            f32 r, g, b, a;
        };
        void DrawBatch(const vg::VGContext& context, const vg::VGBatch& batch);
        vg::Color Shade(const vg::VGContext& context, const vg::VGBatch& batch, const vg::VGVertex& v) const;

        std::vector<Pixel> m_pixels;
        std::vector<i32> m_winding;
    };

    // Compares the image with the golden file of that name (PNG under the golden folder) within
    // 2/255 per channel. VG_UPDATE_GOLDENS=1 rewrites the golden instead; a failed compare saves
    // the actual image beside the build as "<name>.actual.png" and says where.
    bool MatchesGolden(const std::string& name, const Rasteriser& image, std::string& message);
} // namespace vgtest
