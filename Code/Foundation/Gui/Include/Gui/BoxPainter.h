#pragma once
// Painting a node's box decoration: outer shadows, backdrop, background colour, background
// layers (gradients, images, pictures), inset shadows, then the border (solid, styled with dashes
// and dots, or a nine-slice border image). The number rules are pure functions so that they can
// be checked on their own.

#include "Gui/BoxStyle.h"

namespace vg
{
    struct VGTextEffects;
}

namespace gui
{
    class DrawContext;

    // Each radius r becomes r + d when r > 0 and r + d > 0, else 0: sharp corners stay sharp.
    void ExpandRadii(const f32 radii[4], f32 d, f32 out[4]);

    // The dash pattern of one side of a styled border whose centre line is `length` long.
    struct SideDashes
    {
        bool solid = true; // no pattern: the side is stroked whole
        bool roundDots = false;
        f32 dash = 0.0f;
        f32 gap = 0.0f;
        u32 count = 0;
    };
    // Counts are computed in double and capped at the stroker's 32768 dashes.
    SideDashes BorderSideDashes(u8 style, f32 width, f32 length);
    inline constexpr u32 kMaxBorderDashes = 32768;

    // Tiles of one axis of a border-image cell: `count` tiles of `size` from `start`.
    struct AxisTiles
    {
        f32 start = 0.0f;
        f32 size = 0.0f;
        u32 count = 0;
    };
    // Mode 0 stretch, 2 whole tiles, any other repeat (centred, cut at both ends); capped at 4096.
    AxisTiles TileAxis(f32 length, f32 tile, u8 mode);
    inline constexpr u32 kMaxCellTiles = 4096;

    // The factor border-image widths are scaled by so that opposite sides fit the box.
    f32 BorderImageWidthScale(const f32 widths[4], const Rect& box);

    // Where a background image of natural size (nw, nh) lands in an area; zero when nothing shows.
    Rect BackgroundLayerRect(const BackgroundLayer& layer, f32 naturalWidth, f32 naturalHeight, const Rect& area);

    // The text effects of the box put over the current ones, each group only when its flag is set.
    vg::VGTextEffects ApplyTextEffects(const BoxStyle& box, const vg::VGTextEffects& current);

    class BoxPainter
    {
    public:
        // Paints the box; drawBackdrop adds the backdrop blur, outerShadows the outer shadows.
        static void Draw(const BoxStyle& style, DrawContext& dc, const Rect& rect, bool drawBackdrop,
                         bool outerShadows = true);
        static void DrawOuterShadows(const BoxStyle& style, DrawContext& dc, const Rect& rect);
        static void DrawBackdrop(const BoxStyle& style, DrawContext& dc, const Rect& rect);
    };
} // namespace gui
