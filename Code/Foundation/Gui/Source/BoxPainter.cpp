/*
 * Paints the decoration of a box through the vector canvas of a draw context: shadows, backdrop
 * blur, background colour and layers, and borders. Draw sets the order from back to front and
 * hands each part to a helper, with a single canvas call for a plain box. The sizes come from
 * functions that touch no canvas and turn style values into rectangles, tile counts and dash
 * lengths. Side arrays run top, right, bottom, left, and radii run clockwise from the top left
 * corner, so side i lies between corners i and i + 1. No state is kept between calls, and each
 * clip that is pushed is popped in the same function.
 */
#include "Gui/BoxPainter.h"

#include "Assets/ImageBuffer.h"
#include "Gui/DrawContext.h"
#include "VectorGraphics/Paint.h"
#include "VectorGraphics/PictureCache.h"
#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VGContext.h"

#include <cmath>

namespace gui
{
    namespace
    {
        const core::Color kTransparent(0.0f, 0.0f, 0.0f, 0.0f);
        const core::Color kWhite(1.0f, 1.0f, 1.0f, 1.0f);

        // Percentages are on a scale of 0 to 100: 10 px plus 50 percent of 200 gives 110. The
        // reference may be negative, as it is for the position of a layer larger than its box.
        f32 Resolve(const LengthPercent& length, f32 reference) { return length.px + length.percent * reference * 0.01f; }

        // Written as negated comparisons so that a size that is not a number also counts as empty.
        // The divisions by widths and heights in the painters rely on this test.
        bool IsEmptyRect(const Rect& r) { return !(r.width > 0.0f) || !(r.height > 0.0f); }

        Rect Intersect(const Rect& a, const Rect& b)
        {
            const f32 x0 = std::fmax(a.x, b.x);
            const f32 y0 = std::fmax(a.y, b.y);
            const f32 x1 = std::fmin(a.x + a.width, b.x + b.width);
            const f32 y1 = std::fmin(a.y + a.height, b.y + b.height);
            // Rectangles that only touch have no common area and give the default Rect, which
            // callers test with IsEmptyRect.
            if (!(x1 > x0) || !(y1 > y0))
                return Rect();
            return Rect(x0, y0, x1 - x0, y1 - y0);
        }

        // Widths and colours in the canvas's side order: top, right, bottom, left.
        void SideWidths(const BoxStyle& style, f32 out[4])
        {
            out[0] = style.borderWidths.top;
            out[1] = style.borderWidths.right;
            out[2] = style.borderWidths.bottom;
            out[3] = style.borderWidths.left;
        }

        vg::VGPathData RoundedRectPath(const Rect& r, const f32 radii[4])
        {
            vg::VGPath path;
            vg::AddRoundedRect(path, r, radii);
            return path.Finish();
        }

        void DrawGradientLayer(const BackgroundLayer& layer, vg::VGContext& canvas, const Rect& r, const f32 radii[4])
        {
            // Fewer than two stops draw nothing, which also keeps the reads of the first and last
            // stop below within the array.
            if (layer.stops.Size() < 2)
                return;
            const Float2 c(r.x + r.width * 0.5f, r.y + r.height * 0.5f);
            f32 first = 0.0f;
            f32 last = 1.0f;
            if (layer.repeating)
            {
                first = layer.stops[0].offset;
                last = layer.stops[layer.stops.Size() - 1].offset;
            }
            // A repeating gradient has its stops rescaled so that its pattern fills the paint,
            // which then repeats it. If first and last almost coincide the division would blow up,
            // so the stops are used as they are and nothing repeats.
            const bool normalised = layer.repeating && last - first > 0.0001f;
            const vg::VGPathData path = RoundedRectPath(r, radii);
            if (layer.gradientKind == 0)
            {
                // Angle 0 points up, as y grows downwards, and a quarter turn points right.
                const Float2 d(std::sin(layer.angle), -std::cos(layer.angle));
                // Half the length of the gradient line, chosen so that the end colours land
                // exactly on the corners. In a box of 200 by 100 it is 50 for angle 0 and 100 for
                // a quarter turn.
                const f32 half = (std::fabs(std::cos(layer.angle)) * r.height + std::fabs(std::sin(layer.angle)) * r.width) / 2.0f;
                const Float2 from(c.x - half * d.x, c.y - half * d.y);
                const Float2 to(c.x + half * d.x, c.y + half * d.y);
                // Moves the ends of the paint to the first and last stop. For a repeating gradient
                // with stops at 0.2 and 0.6 the paint spans that part of the line, and the stops
                // become 0 and 1.
                auto along = [&](f32 f) { return Float2(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f); };
                vg::LinearGradientPaint paint(along(first), along(last));
                for (const vg::GradientStop& stop : layer.stops)
                    paint.AddStop(normalised ? (stop.offset - first) / (last - first) : stop.offset, stop.color);
                paint.spread = normalised ? 1 : 0;
                canvas.FillPathPaint(path, paint, 0, true);
            }
            else if (layer.gradientKind == 1)
            {
                // Half the diagonal, so the circle reaches the corners: a box of 30 by 40 gives
                // 25, and a repeating gradient whose last stop is 0.4 gives 10. The stops are then
                // divided by last alone, because the centre stays at offset 0.
                const f32 radius = 0.5f * std::sqrt(r.width * r.width + r.height * r.height) * last;
                vg::RadialGradientPaint paint(c, radius);
                for (const vg::GradientStop& stop : layer.stops)
                    paint.AddStop(normalised ? stop.offset / last : stop.offset, stop.color);
                paint.spread = normalised ? 1 : 0;
                canvas.FillPathPaint(path, paint, 0, true);
            }
            else
            {
                // A quarter turn is taken off the angle, so a layer angle of 0 reaches the paint
                // as minus a quarter turn.
                vg::ConicGradientPaint paint(c, layer.angle - 1.5707964f);
                for (const vg::GradientStop& stop : layer.stops)
                    paint.AddStop(stop.offset, stop.color);
                canvas.FillPathPaint(path, paint, 0, true);
            }
        }

        void DrawImageLayer(const BackgroundLayer& layer, vg::VGContext& canvas, const Rect& r, const f32 radii[4])
        {
            // The source holds x, y, width and height within the image, and without a positive
            // size the whole image is used. The image must not be null, which Draw checks before
            // calling.
            const bool hasSource = layer.source[2] > 0.0f && layer.source[3] > 0.0f;
            const f32 sx = hasSource ? layer.source[0] : 0.0f;
            const f32 sy = hasSource ? layer.source[1] : 0.0f;
            const f32 nw = hasSource ? layer.source[2] : static_cast<f32>(layer.image->Width());
            const f32 nh = hasSource ? layer.source[3] : static_cast<f32>(layer.image->Height());
            const Rect d = BackgroundLayerRect(layer, nw, nh, r);
            if (IsEmptyRect(d))
                return;
            const Rect v = Intersect(d, r);
            if (IsEmptyRect(v))
                return;
            // Maps the visible part back to image pixels, so no clip is needed. Example: a layer
            // 200 wide starting 50 left of a box 100 wide, from an image 400 wide, reads from 50 /
            // 200 * 400 = 100 over 100 / 200 * 400 = 200 pixels.
            const Rect source(sx + (v.x - d.x) / d.width * nw, sy + (v.y - d.y) / d.height * nh, v.width / d.width * nw,
                              v.height / d.height * nh);
            if (radii[0] > 0.0f || radii[1] > 0.0f || radii[2] > 0.0f || radii[3] > 0.0f)
                canvas.DrawImageRounded(layer.image, v, source, radii, kWhite);
            else
                canvas.DrawImageRect(layer.image, v, source, kWhite);
        }

        void DrawPictureLayer(const BackgroundLayer& layer, vg::VGContext& canvas, const Rect& r)
        {
            const vg::VectorPicture& picture = *layer.picture;
            // A picture without a size of its own takes that of the box, so the size modes still
            // have a ratio to work with.
            const f32 nw = picture.width > 0.0f ? picture.width : r.width;
            const f32 nh = picture.height > 0.0f ? picture.height : r.height;
            const Rect d = BackgroundLayerRect(layer, nw, nh, r);
            if (IsEmptyRect(d))
                return;
            // A picture is drawn whole and cannot be cut through a source rectangle as an image
            // can, so it needs a clip. One that fits inside the box is spared that cost.
            const bool sticksOut =
                d.x < r.x || d.y < r.y || d.x + d.width > r.x + r.width || d.y + d.height > r.y + r.height;
            if (sticksOut)
                canvas.PushClip(r);
            canvas.DrawPicture(picture, d);
            if (sticksOut)
                canvas.PopClip();
        }

        // One side of a styled border: its frame along the box, clockwise from its start corner.
        struct SideFrame
        {
            Float2 origin; // outer start corner
            Float2 u;      // along the side
            Float2 n;      // inwards
            f32 length;
        };

        // Lets one piece of code draw all four sides. On the right side, which runs down and faces
        // left, 10 along and 2 inwards is the point (x + w - 2, y + 10).
        Float2 At(const SideFrame& s, f32 along, f32 inwards)
        {
            return Float2(s.origin.x + s.u.x * along + s.n.x * inwards, s.origin.y + s.u.y * along + s.n.y * inwards);
        }

        // Each side is stroked along the middle of its width and clipped to its own wedge, so
        // neighbours with different colours or styles meet on a line through the corner. A side
        // also draws the half of each rounded corner that is next to it.
        void DrawStyledBorder(const BoxStyle& style, vg::VGContext& canvas, const Rect& r)
        {
            f32 widths[4];
            SideWidths(style, widths);
            const f32 x = r.x, y = r.y, w = r.width, h = r.height;
            f32 smallest = 1e9f;
            for (f32 width : widths)
                if (width > 0.0f && width < smallest)
                    smallest = width;
            // The floor keeps the divisions by this width bounded, also when the borders are very
            // thin.
            smallest = std::fmax(smallest, 0.5f);
            f32 reach = 1.0f;
            for (u32 i = 0; i < 4; ++i)
                reach = std::fmax(reach, (widths[i] + style.radii[i]) / smallest);
            // Sets how many border widths deep the wedges go: far enough to hold the corner
            // curves, but not past the middle of the box. With a box of 100 by 100, widths of 4
            // and radii of 20, reach is 24 / 4 = 6 and the limit 50 / 4 = 12.5, so k is 6 and the
            // first inner corner lies 24 in from both edges.
            const f32 k = std::fmin(std::fmin(w, h) * 0.5f / smallest, reach);
            const Float2 inner[4] = {{x + k * widths[3], y + k * widths[0]},
                                     {x + w - k * widths[1], y + k * widths[0]},
                                     {x + w - k * widths[1], y + h - k * widths[2]},
                                     {x + k * widths[3], y + h - k * widths[2]}};
            const Float2 outer[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
            // Clockwise from the top, so the end corner of one side is the start corner of the
            // next. The radii, the clip corners and the arc direction all depend on this order.
            const SideFrame frames[4] = {{{x, y}, {1, 0}, {0, 1}, w},
                                         {{x + w, y}, {0, 1}, {-1, 0}, h},
                                         {{x + w, y + h}, {-1, 0}, {0, -1}, w},
                                         {{x, y + h}, {0, -1}, {1, 0}, h}};
            for (u32 i = 0; i < 4; ++i)
            {
                const f32 f = widths[i];
                const core::Color color = style.borderColors[i];
                if (!(f > 0.0f) || !(color.a > 0.0f))
                    continue;
                const u32 next = (i + 1) % 4;
                const SideFrame& side = frames[i];
                const f32 half = f / 2.0f;
                // The curve along the middle of the border has the corner radius less half the
                // width. If nothing is left of it the corner is drawn sharp: radius 3 with width 8
                // gives 3 < 4 and counts as 0.
                const f32 rs = style.radii[i] > half ? style.radii[i] : 0.0f;
                const f32 re = style.radii[next] > half ? style.radii[next] : 0.0f;
                vg::VGPath line;
                f32 length = 0.0f;
                if (rs > 0.0f)
                {
                    const f32 radius = rs - half;
                    const Float2 centre = At(side, rs, rs);
                    // Starts at 45 degrees on the corner curve, where the neighbouring side stops.
                    // The arc to the straight part is an eighth of a circle, so its length is the
                    // radius times a quarter of pi.
                    line.MoveTo(centre.x - radius * 0.70710677f * (side.u.x + side.n.x),
                                centre.y - radius * 0.70710677f * (side.u.y + side.n.y));
                    const Float2 begin = At(side, rs, half);
                    line.ArcTo(radius, radius, 0.0f, false, true, begin.x, begin.y);
                    length += radius * 0.7853982f;
                }
                else
                {
                    line.MoveTo(At(side, 0.0f, half));
                }
                const f32 straightEnd = re > 0.0f ? side.length - re : side.length;
                line.LineTo(At(side, straightEnd, half));
                length += straightEnd - (rs > 0.0f ? rs : 0.0f);
                if (re > 0.0f)
                {
                    const f32 radius = re - half;
                    const Float2 centre = At(side, side.length - re, re);
                    // The mirror of the start: an eighth of a circle that ends halfway round the
                    // next corner, where the next side begins.
                    line.ArcTo(radius, radius, 0.0f, false, true, centre.x + radius * 0.70710677f * (side.u.x - side.n.x),
                               centre.y + radius * 0.70710677f * (side.u.y - side.n.y));
                    length += radius * 0.7853982f;
                }

                // The length includes both half corners, so the dashes are fitted to the whole
                // line that is stroked and not only to its straight part.
                const SideDashes dashes = BorderSideDashes(style.borderStyles[i], f, length);
                vg::StrokeStyle stroke;
                stroke.width = f;
                stroke.cap = dashes.roundDots ? vg::LineCap::Round : vg::LineCap::Butt;
                stroke.join = vg::LineJoin::Miter;
                stroke.miterLimit = 4.0f;
                const f32 pattern[2] = {dashes.dash, dashes.gap};

                vg::VGPath clip;
                // The wedge has two outer corners of the box and the two inner points that belong
                // to them. It cuts the square ends of the stroke at sharp corners.
                clip.MoveTo(outer[i]);
                clip.LineTo(outer[next]);
                clip.LineTo(inner[next]);
                clip.LineTo(inner[i]);
                clip.Close();
                canvas.PushClipPath(clip.Finish());
                canvas.StrokePath(line.Finish(), color, stroke,
                                  dashes.solid ? core::Span<const f32>() : core::Span<const f32>(pattern, 2), true);
                canvas.PopClipPath();
            }
        }

        // What a border image is drawn from this time: a texture, a baked picture or the picture.
        struct BorderSource
        {
            // When set, the image is used before the picture. For a baked picture both are set,
            // and the flag picks the canvas call.
            const assets::ImageBuffer* image = nullptr;
            bool baked = false;
            const vg::VectorPicture* picture = nullptr;
            f32 pictureWidth = 0.0f, pictureHeight = 0.0f;
        };

        void DrawCellTile(vg::VGContext& canvas, const BorderSource& from, const Rect& tile, const Rect& src)
        {
            if (from.image != nullptr)
            {
                if (from.baked)
                    canvas.DrawRenderedImageAlpha(from.image, tile, src, 1.0f);
                else
                    canvas.DrawImageRect(from.image, tile, src, kWhite);
                return;
            }
            // The whole picture, scaled and moved so that the source part lands on the tile.
            const f32 scaleX = tile.width / src.width;
            const f32 scaleY = tile.height / src.height;
            canvas.PushClip(tile);
            // Example: a source part at x = 30 and 10 wide on a tile 20 wide gives a scale of 2,
            // so the picture starts 60 left of the tile and x = 30 lands on its left edge. The
            // clip hides the rest. The source part must not be empty, which DrawCell sees to.
            canvas.DrawPicture(*from.picture, Rect(tile.x - src.x * scaleX, tile.y - src.y * scaleY,
                                                    from.pictureWidth * scaleX, from.pictureHeight * scaleY));
            canvas.PopClip();
        }

        void DrawCell(vg::VGContext& canvas, const BorderSource& from, const Rect& cell, const Rect& src, f32 tileW,
                      f32 tileH, u8 modeX, u8 modeY)
        {
            if (IsEmptyRect(cell) || IsEmptyRect(src))
                return;
            const AxisTiles across = TileAxis(cell.width, tileW, modeX);
            const AxisTiles down = TileAxis(cell.height, tileH, modeY);
            for (u32 row = 0; row < down.count; ++row)
                for (u32 column = 0; column < across.count; ++column)
                {
                    const Rect tile(cell.x + across.start + across.size * static_cast<f32>(column),
                                    cell.y + down.start + down.size * static_cast<f32>(row), across.size, down.size);
                    // Centred tiles may start before the cell and end after it, so they are cut to
                    // the cell, and the source part is cut in the same proportion to keep the
                    // scale of the image.
                    const Rect shown = Intersect(tile, cell);
                    if (IsEmptyRect(shown))
                        continue;
                    const Rect part(src.x + (shown.x - tile.x) / tile.width * src.width,
                                    src.y + (shown.y - tile.y) / tile.height * src.height,
                                    shown.width / tile.width * src.width, shown.height / tile.height * src.height);
                    DrawCellTile(canvas, from, shown, part);
                }
        }

        // Cuts the source into a grid of three by three and lays it over the box: corners are
        // stretched to their cells, edges are tiled along their side, and the middle is drawn only
        // with fill set. Without an image the picture is read unchecked, so this must be called
        // only when the style has a border image.
        void DrawBorderImage(const BoxStyle& style, DrawContext& dc, const Rect& r)
        {
            const BorderImage& bi = style.borderImage;
            vg::VGContext& canvas = *dc.Canvas();
            BorderSource from;
            f32 naturalW = 0.0f, naturalH = 0.0f;
            if (bi.image != nullptr)
            {
                from.image = bi.image;
                naturalW = static_cast<f32>(bi.image->Width());
                naturalH = static_cast<f32>(bi.image->Height());
            }
            else
            {
                from.picture = bi.picture.Get();
                from.pictureWidth = naturalW = from.picture->width;
                from.pictureHeight = naturalH = from.picture->height;
            }
            const bool hasSource = bi.source[2] > 0.0f && bi.source[3] > 0.0f;
            Rect src = hasSource ? Rect(bi.source[0], bi.source[1], bi.source[2], bi.source[3]) : Rect(0, 0, naturalW, naturalH);

            f32 sideWidths[4];
            SideWidths(style, sideWidths);
            f32 widths[4];
            // A negative width means that none was given for the border image, and the width of
            // the border itself is used.
            for (u32 i = 0; i < 4; ++i)
                widths[i] = bi.width[i] >= 0.0f ? bi.width[i] : sideWidths[i];
            // One factor for all sides keeps their proportions and stops opposite sides from
            // overlapping in a small box.
            const f32 fit = BorderImageWidthScale(widths, r);
            for (f32& width : widths)
                width *= fit;
            // Top and bottom slices are limited by the source height, left and right ones by its
            // width.
            f32 slices[4] = {std::fmin(bi.slice[0], src.height), std::fmin(bi.slice[1], src.width),
                             std::fmin(bi.slice[2], src.height), std::fmin(bi.slice[3], src.width)};

            vg::VGPictureCache* cache = dc.PictureCache();
            if (from.picture != nullptr && cache != nullptr && from.pictureWidth > 0.0f && from.pictureHeight > 0.0f)
            {
                // The largest magnification among the slices, so the baked copy is sharp enough
                // for all of them. Slices of 10 on widths of 20 and 30 give 3, and a picture 50
                // wide at a context scale of 2 is then wanted 300 pixels wide.
                f32 m = 0.0f;
                for (u32 i = 0; i < 4; ++i)
                    if (slices[i] > 0.0f)
                        m = std::fmax(m, widths[i] / slices[i]);
                if (!(m > 0.0f))
                    m = 1.0f;
                // Compared as doubles before they become pixel counts.
                const f64 pixelsW = std::ceil(static_cast<f64>(dc.Scale()) * m * from.pictureWidth);
                const f64 pixelsH = std::ceil(static_cast<f64>(dc.Scale()) * m * from.pictureHeight);
                // Outside these limits, or when the cache has no copy to give, the picture itself
                // is drawn. The conversion to u32 comes after the test, so it sees only values in
                // range.
                if (pixelsW >= 1.0 && pixelsW <= 2048.0 && pixelsH >= 1.0 && pixelsH <= 2048.0)
                {
                    const assets::ImageBuffer* baked = cache->FindBaked(bi.picture.Get(), static_cast<u32>(pixelsW),
                                                                        static_cast<u32>(pixelsH));
                    if (baked != nullptr)
                    {
                        // From here on the source is measured in pixels of the baked copy, so the
                        // slices must follow. A picture 50 wide baked at 300 gives kx = 6, and a
                        // left slice of 10 becomes 60.
                        const f32 kx = static_cast<f32>(baked->Width()) / from.pictureWidth;
                        const f32 ky = static_cast<f32>(baked->Height()) / from.pictureHeight;
                        src = Rect(0.0f, 0.0f, static_cast<f32>(baked->Width()), static_cast<f32>(baked->Height()));
                        slices[0] *= ky;
                        slices[2] *= ky;
                        slices[1] *= kx;
                        slices[3] *= kx;
                        from.image = baked;
                        from.baked = true;
                    }
                }
            }

            const f32 t = widths[0], rr = widths[1], b = widths[2], l = widths[3];
            const f32 columns[4] = {r.x, r.x + l, r.x + r.width - rr, r.x + r.width};
            const f32 rows[4] = {r.y, r.y + t, r.y + r.height - b, r.y + r.height};
            // Slices that overlap make the middle column run backwards: a source 30 wide with two
            // slices of 20 has lines at 0, 20, 10 and 30. That column has a width of -10 and is
            // skipped as empty below.
            const f32 srcColumns[4] = {src.x, src.x + slices[3], src.x + src.width - slices[1], src.x + src.width};
            const f32 srcRows[4] = {src.y, src.y + slices[0], src.y + src.height - slices[2], src.y + src.height};
            for (u32 row = 0; row < 3; ++row)
                for (u32 column = 0; column < 3; ++column)
                {
                    if (row == 1 && column == 1 && !bi.fill)
                        continue;
                    const Rect cell(columns[column], rows[row], columns[column + 1] - columns[column], rows[row + 1] - rows[row]);
                    const Rect part(srcColumns[column], srcRows[row], srcColumns[column + 1] - srcColumns[column],
                                    srcRows[row + 1] - srcRows[row]);
                    // Must come before the tile sizes, which divide by the width or height of the
                    // source part.
                    if (IsEmptyRect(cell) || IsEmptyRect(part))
                        continue;
                    f32 tileW = cell.width, tileH = cell.height;
                    u8 modeX = 0, modeY = 0;
                    if (row != 1 && column == 1)
                    {
                        // The top and bottom edges are scaled to the height of the border and keep
                        // their ratio: a part of 30 by 10 in a cell 20 high gives tiles 60 wide.
                        // They repeat only along the side; the left and right edges do the same
                        // with the axes swapped.
                        tileW = part.width * cell.height / part.height;
                        modeX = bi.repeatX;
                    }
                    else if (row == 1 && column != 1)
                    {
                        tileH = part.height * cell.width / part.width;
                        modeY = bi.repeatY;
                    }
                    else if (row == 1 && column == 1)
                    {
                        // The middle takes its horizontal scale from the top edge and its vertical
                        // scale from the left one. A top width of 20 on a slice of 10 doubles the
                        // tile width. The divisor is at least 1, and a side without width leaves
                        // the natural size.
                        tileW = part.width * (t > 0.0f ? t / std::fmax(1.0f, slices[0]) : 1.0f);
                        tileH = part.height * (l > 0.0f ? l / std::fmax(1.0f, slices[3]) : 1.0f);
                        modeX = bi.repeatX;
                        modeY = bi.repeatY;
                    }
                    DrawCell(canvas, from, cell, part, tileW, tileH, modeX, modeY);
                }
        }
    } // namespace

    void ExpandRadii(const f32 radii[4], f32 d, f32 out[4])
    {
        // A sharp corner stays sharp however far the box grows, and a radius does not fall below
        // 0: with d = 6 a radius of 4 gives 10 and 0 gives 0, while d = -6 turns 4 into 0.
        for (u32 i = 0; i < 4; ++i)
            out[i] = radii[i] > 0.0f && radii[i] + d > 0.0f ? radii[i] + d : 0.0f;
    }

    SideDashes BorderSideDashes(u8 style, f32 width, f32 length)
    {
        SideDashes out;
        if (style == 0)
            return out;
        f64 dash = width;
        f64 gap = width;
        if (style == 1)
        {
            dash = 3.0 * width;
            gap = 2.0 * width;
        }
        else if (style == 2 && width >= 3.0f)
        {
            // A dot is a dash of no length whose round caps give it the width of the border. Below
            // a width of 3 this style falls back to square dashes as long as they are wide.
            dash = 0.0;
            gap = 2.0 * width;
            out.roundDots = true;
        }
        // In double and capped: a long side of thin dashes must not overflow the count.
        const f64 ratio = (gap + length) / (gap + dash) + 0.5;
        // A width of 0 divides by zero here and ends in the default result.
        if (!std::isfinite(ratio))
            return out;
        // A line of n dashes has n - 1 gaps, hence the gap added to the length. Style 1 with width
        // 2 and length 100 has dashes of 6 and gaps of 4, so 104 / 10 + 0.5 is cut to 10 dashes.
        const f64 count = std::fmin(std::fmax(1.0, std::trunc(ratio)), static_cast<f64>(kMaxBorderDashes));
        if (count > 1.0 && length > dash)
        {
            out.solid = false;
            out.count = static_cast<u32>(count);
            // The gap takes up what is left, so a side starts and ends with a full dash: (100 -
            // 60) / 9 is about 4.44 in the example above. The floor gives dots a positive length,
            // and it also covers rounding up: with length 11, two dashes of 6 would leave a gap of
            // -1.
            out.dash = static_cast<f32>(std::fmax(dash, 0.001));
            out.gap = static_cast<f32>(std::fmax((length - count * dash) / (count - 1.0), 0.001));
        }
        return out;
    }

    AxisTiles TileAxis(f32 length, f32 tile, u8 mode)
    {
        if (!std::isfinite(length) || !std::isfinite(tile))
            return AxisTiles{};
        // Mode 0 stretches one tile over the whole length. Very small tiles are treated the same
        // way, since they would ask for a huge number of draws.
        if (mode == 0 || tile <= 0.5f)
            return AxisTiles{0.0f, length, 1};
        const f64 len = length;
        if (mode == 2)
        {
            // Mode 2 fits a whole number of tiles by resizing them: length 100 with tiles of 30
            // rounds to 3 tiles of 33.3.
            const f64 n = std::fmin(std::fmax(1.0, std::trunc(len / tile + 0.5)), static_cast<f64>(kMaxCellTiles));
            return AxisTiles{0.0f, static_cast<f32>(len / n), static_cast<u32>(n)};
        }
        // Other modes keep the tile size and centre the row, with two extra tiles for the cut
        // ends. Length 100 with tiles of 30 gives 3 + 2 = 5 tiles from -25 to 125, and DrawCell
        // trims them.
        const f64 n = std::fmin(std::trunc(len / tile) + 2.0, static_cast<f64>(kMaxCellTiles));
        return AxisTiles{static_cast<f32>((len - n * tile) / 2.0), tile, static_cast<u32>(n)};
    }

    f32 BorderImageWidthScale(const f32 widths[4], const Rect& box)
    {
        const f32 across = widths[3] + widths[1];
        const f32 down = widths[0] + widths[2];
        // Example: left and right widths of 30 each in a box 40 wide give 40 / 60, about 0.67. The
        // result is never above 1, so widths that fit are left alone.
        const f32 fx = across > box.width && across > 0.0f ? box.width / across : 1.0f;
        const f32 fy = down > box.height && down > 0.0f ? box.height / down : 1.0f;
        return std::fmin(fx, fy);
    }

    Rect BackgroundLayerRect(const BackgroundLayer& layer, f32 nw, f32 nh, const Rect& area)
    {
        if (!(nw > 0.0f) || !(nh > 0.0f) || !(area.width > 0.0f) || !(area.height > 0.0f))
            return Rect();
        const f32 ex = area.width / nw;
        const f32 ey = area.height / nh;
        f32 w = area.width, h = area.height;
        switch (layer.sizeMode)
        {
        case 0:
            // This mode fills the area and ignores the position.
            return area;
        case 1:
            w = nw;
            h = nh;
            break;
        case 2:
            // The larger factor covers the whole area and the smaller one in the next case fits
            // inside it. A size of 100 by 50 in an area of 200 by 200 has factors 2 and 4, giving
            // 400 by 200 here and 200 by 100 there.
            w = nw * std::fmax(ex, ey);
            h = nh * std::fmax(ex, ey);
            break;
        case 3:
            w = nw * std::fmin(ex, ey);
            h = nh * std::fmin(ex, ey);
            break;
        case 4:
        {
            const bool autoW = layer.sizeWidth.isAuto;
            const bool autoH = layer.sizeHeight.isAuto;
            if (autoW && autoH)
            {
                w = nw;
                h = nh;
            }
            else if (autoW)
            {
                // With one side automatic, the natural ratio gives the other: for that same 100 by
                // 50 layer, a height of 50 percent is 100 and the width becomes 100 * 100 / 50 =
                // 200.
                h = Resolve(layer.sizeHeight, area.height);
                w = h * nw / nh;
            }
            else if (autoH)
            {
                w = Resolve(layer.sizeWidth, area.width);
                h = w * nh / nw;
            }
            else
            {
                w = Resolve(layer.sizeWidth, area.width);
                h = Resolve(layer.sizeHeight, area.height);
            }
            break;
        }
        default:
            break;
        }
        if (!(w > 0.0f) || !(h > 0.0f))
            return Rect();
        // A position in percent refers to the space left over, so 50 percent centres the layer
        // even if it is larger: a width of 400 in an area of 200 leaves -200 and starts at -100.
        return Rect(area.x + Resolve(layer.positionX, area.width - w), area.y + Resolve(layer.positionY, area.height - h), w, h);
    }

    vg::VGTextEffects ApplyTextEffects(const BoxStyle& box, const vg::VGTextEffects& current)
    {
        // Effects the box does not flag keep their current values, so a box can change one of them
        // and pass the others on.
        vg::VGTextEffects out = current;
        if (box.textEffectFlags & texteffect::kShadow)
        {
            out.shadowOffset = Float2(box.textShadow.offsetX, box.textShadow.offsetY);
            out.shadowBlur = box.textShadow.blur;
            out.shadowColor = box.textShadow.color;
        }
        if (box.textEffectFlags & texteffect::kOutline)
        {
            out.outlineWidth = box.textOutline.width;
            out.outlineColor = box.textOutline.color;
        }
        if (box.textEffectFlags & texteffect::kGlow)
        {
            out.glowRadius = box.textGlow.radius;
            out.glowColor = box.textGlow.color;
        }
        return out;
    }

    void BoxPainter::DrawOuterShadows(const BoxStyle& style, DrawContext& dc, const Rect& r)
    {
        if (IsEmptyRect(r))
            return;
        vg::VGContext& canvas = *dc.Canvas();
        for (const BoxShadow& shadow : style.shadows)
        {
            // Inset shadows belong above the background and are painted by Draw.
            if (shadow.inset)
                continue;
            f32 radii[4];
            if (shadow.blur <= 0.0f && shadow.offset.x == 0.0f && shadow.offset.y == 0.0f && shadow.spread > 0.0f)
            {
                // A crisp ring around the box, centred half the spread outside its edge.
                const f32 half = shadow.spread / 2.0f;
                // With a spread of 4 the path lies 2 outside the edge and the stroke covers 0 to 4
                // outside it. The ring leaves the box itself unpainted, which shows when its
                // background is translucent.
                ExpandRadii(style.radii, half, radii);
                vg::StrokeStyle stroke;
                stroke.width = shadow.spread;
                stroke.join = vg::LineJoin::Round;
                canvas.StrokePath(RoundedRectPath(Rect(r.x - half, r.y - half, r.width + shadow.spread, r.height + shadow.spread), radii),
                                  shadow.color, stroke, core::Span<const f32>(), true);
                continue;
            }
            ExpandRadii(style.radii, shadow.spread, radii);
            // The spread grows the box on all sides, so the size changes by twice its value. A
            // negative spread shrinks the shadow, and ExpandRadii reduces the corners to match.
            canvas.DrawBoxShadow(Rect(r.x + shadow.offset.x - shadow.spread, r.y + shadow.offset.y - shadow.spread,
                                      r.width + 2.0f * shadow.spread, r.height + 2.0f * shadow.spread),
                                 radii, shadow.blur, shadow.color, false);
        }
    }

    void BoxPainter::DrawBackdrop(const BoxStyle& style, DrawContext& dc, const Rect& r)
    {
        // The blur is given in the units of the box and multiplied by the context scale: 8 at a
        // scale of 2 is passed as 16. The rectangle is passed unscaled.
        if (style.backdropBlur > 0.0f && !IsEmptyRect(r))
            dc.Canvas()->DrawBackdropBlur(r, style.radii, dc.Scale() * style.backdropBlur);
    }

    void BoxPainter::Draw(const BoxStyle& style, DrawContext& dc, const Rect& r, bool drawBackdrop, bool outerShadows)
    {
        if (style.IsEmpty() || IsEmptyRect(r))
            return;
        vg::VGContext& canvas = *dc.Canvas();
        if (outerShadows)
            DrawOuterShadows(style, dc, r);
        if (drawBackdrop)
            DrawBackdrop(style, dc, r);

        f32 widths[4];
        SideWidths(style, widths);
        bool anyWidth = false, anyColour = false, allSolid = true;
        for (u32 i = 0; i < 4; ++i)
        {
            anyWidth = anyWidth || widths[i] != 0.0f;
            anyColour = anyColour || style.borderColors[i].a > 0.0f;
            allSolid = allSolid && style.borderStyles[i] == 0;
        }
        // Only a quick test for nothing to draw: the width and the colour may come from different
        // sides. A border image replaces the plain borders altogether.
        const bool bordersVisible = !style.HasBorderImage() && anyWidth && anyColour;
        bool insetShadows = false;
        for (const BoxShadow& shadow : style.shadows)
            insetShadows = insetShadows || shadow.inset;

        // Background and border can share one call only if nothing has to be painted between them,
        // which rules out layers and inset shadows.
        if (bordersVisible && allSolid && style.background.a > 0.0f && style.layers.IsEmpty() && !insetShadows)
        {
            canvas.DrawBox(r, style.radii, style.background, widths, style.borderColors);
            return;
        }
        const f32 zero[4] = {0, 0, 0, 0};
        const core::Color clear[4] = {kTransparent, kTransparent, kTransparent, kTransparent};
        if (style.background.a > 0.0f)
            canvas.DrawBox(r, style.radii, style.background, zero, clear);
        // The first layer in the list is the topmost, so painting starts from the last. The test
        // before the decrement suits the unsigned index and an empty list.
        for (usize i = style.layers.Size(); i-- > 0;)
        {
            const BackgroundLayer& layer = style.layers[i];
            if (!layer.isImage)
                DrawGradientLayer(layer, canvas, r, style.radii);
            else if (layer.image != nullptr)
                DrawImageLayer(layer, canvas, r, style.radii);
            else if (layer.picture)
                DrawPictureLayer(layer, canvas, r);
        }
        // An inset shadow is cast by its moved and shrunk box over the whole of this one: the strip
        // a move uncovers is in full shadow, and nothing falls outside the box (its rounded
        // corners clip it).
        const bool rounded = style.radii[0] > 0.0f || style.radii[1] > 0.0f || style.radii[2] > 0.0f || style.radii[3] > 0.0f;
        for (const BoxShadow& shadow : style.shadows)
        {
            if (!shadow.inset)
                continue;
            f32 radii[4];
            ExpandRadii(style.radii, -shadow.spread, radii);
            if (rounded)
            {
                vg::VGPath clip;
                vg::AddRoundedRect(clip, r, style.radii);
                canvas.PushClipPath(clip.Finish());
            }
            // Describes the lit area inside the shadow: a box 100 wide with spread 5 and offset 3
            // leaves an area 90 wide that starts 8 from the left. The corner radii shrink by the
            // same spread.
            canvas.DrawInsetBoxShadow(r, Rect(r.x + shadow.offset.x + shadow.spread, r.y + shadow.offset.y + shadow.spread,
                                              r.width - 2.0f * shadow.spread, r.height - 2.0f * shadow.spread),
                                      radii, shadow.blur, shadow.color);
            if (rounded)
                canvas.PopClipPath();
        }
        // Borders come last, so they cover the layers and the inset shadows. When all sides are
        // solid one call with a transparent fill is enough; a single side of another style sends
        // all four through the styled path.
        if (style.HasBorderImage())
            DrawBorderImage(style, dc, r);
        else if (bordersVisible && allSolid)
            canvas.DrawBox(r, style.radii, kTransparent, widths, style.borderColors);
        else if (bordersVisible)
            DrawStyledBorder(style, canvas, r);
    }
} // namespace gui
