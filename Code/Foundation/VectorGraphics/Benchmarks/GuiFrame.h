/*
 * Builds one repeatable list of vector items and replays it through either renderer, so that both
 * get the same paths, colours and dash lengths. MakeFrame does the generating and is meant to run
 * once, ahead of the timed loop; DrawFrame and DrawCairoFrame then only read the list. Fill rules,
 * stroke width, joins and gradient stops are not stored in the items but chosen by kind in each
 * drawing function, so a change to one has to be made in the other as well.
 */
#pragma once
// The generated GUI frame shared by the vector graphics benchmarks: 96 items in 12 rows of 8
// (rounded boxes, circles, concave icons with holes, dashed strokes, gradient boxes) for an
// 816 x 592 target, drawn by the vector context, and by cairo onto an ARGB32 image surface when
// cairo is there (VG_BENCH_CAIRO).

#include "VectorGraphics/Geometry.h"
#include "VectorGraphics/Paint.h"
#include "VectorGraphics/VGContext.h"

#include <cmath>
#include <vector>

#if defined(VG_BENCH_CAIRO)
#include <cairo.h>
#endif

namespace vgbench
{
    using namespace vg;

    // Large enough for the grid of MakeFrame: the last cell starts at (708, 536) and its 90 x 40
    // box ends at (798, 576).
    inline constexpr u32 kFrameWidth = 816;
    inline constexpr u32 kFrameHeight = 592;

    // A xorshift generator. Each new instance starts from the same state, so every run draws the
    // same sequence. The state must never be zero, because shifts and xors would keep it zero for
    // good.
    struct Rng
    {
        u64 state = 0x9E3779B97F4A7C15ull;
        f32 Next()
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // The top 24 bits over 2^24 give a value from 0 up to but not including 1; 24 bits fit
            // an f32 exactly, so nothing rounds up to 1.
            return static_cast<f32>(state >> 40) / static_cast<f32>(1u << 24);
        }
    };

    // A new kind needs a case in MakeFrame, DrawItems and DrawCairoFrame; the two drawing switches
    // have no default and would skip it silently.
    enum class ItemKind
    {
        Box,
        Circle,
        Icon,
        Dashes,
        Gradient,
    };

    // One element of the frame; every kind is a finished path with its colour or paint.
    struct Item
    {
        ItemKind kind;
        VGPathData path;
        Color color;
        // Only Gradient items fill in from, to and color2; their colour runs from color at from to
        // color2 at to.
        Float2 from;
        Float2 to;
        Color color2;
    };

    // A concave icon: a star-shaped outline with a circular hole.
    inline void AddIcon(VGPath& path, Float2 centre, f32 radius, Rng& rng)
    {
        const i32 points = 24;
        for (i32 i = 0; i < points; ++i)
        {
            f32 a = 2.0f * 3.14159265f * static_cast<f32>(i) / points;
            // Even points lie on the full radius, odd ones at 0.7 to 0.8 of it. For radius 16 that
            // is 16 against 11.2 to 12.8. Only odd points draw a number, so an icon uses 12.
            f32 r = radius * (i % 2 == 0 ? 1.0f : 0.7f + 0.1f * rng.Next());
            Float2 p(centre.x + r * std::cos(a), centre.y + r * std::sin(a));
            if (i == 0)
                path.MoveTo(p);
            else
                path.LineTo(p);
        }
        path.Close();
        // The hole runs the other way.
        const f32 k = 0.5522848f;
        // At 0.3 of the radius the hole stays well inside the inner points. Four cubics, with
        // control points k * h from their ends, each approximate a quarter circle. As its
        // direction opposes the outline's, the windings cancel and the hole stays empty under the
        // non-zero rule as well as even-odd.
        f32 h = radius * 0.3f;
        Float2 c = centre;
        path.MoveTo(c.x + h, c.y);
        path.CubicTo(c.x + h, c.y - k * h, c.x + k * h, c.y - h, c.x, c.y - h);
        path.CubicTo(c.x - k * h, c.y - h, c.x - h, c.y - k * h, c.x - h, c.y);
        path.CubicTo(c.x - h, c.y + k * h, c.x - k * h, c.y + h, c.x, c.y + h);
        path.CubicTo(c.x + k * h, c.y + h, c.x + h, c.y + k * h, c.x + h, c.y);
        path.Close();
    }

    inline std::vector<Item> MakeFrame()
    {
        std::vector<Item> items;
        Rng rng;
        for (i32 row = 0; row < 12; ++row)
        {
            for (i32 col = 0; col < 8; ++col)
            {
                // Cells are 100 x 48 and start 8 in from the top left, which leaves a gap around
                // shapes of at most 90 x 40.
                f32 x = 8.0f + col * 100.0f;
                f32 y = 8.0f + row * 48.0f;
                // Drawn before the kind is known. Icons and gradients draw further numbers from
                // the same generator, so changing how many they use changes every later item.
                Color color(rng.Next(), rng.Next(), rng.Next(), 1.0f);
                VGPath path;
                Item item{ItemKind::Box, VGPathData(), color, Float2(), Float2(), Color()};
                // The running index picks the kind, so each row starts three kinds further on: row
                // 0 with a box, row 1 (index 8) with dashes. Of the 96 items 20 are boxes and 19
                // are of each other kind.
                switch ((row * 8 + col) % 5)
                {
                case 0:
                {
                    const f32 radii[4] = {6, 6, 6, 6};
                    AddRoundedRect(path, Rectangle(x, y, 90, 40), radii);
                    item.kind = ItemKind::Box;
                    break;
                }
                case 1:
                    AddCircle(path, Float2(x + 20, y + 20), 18);
                    item.kind = ItemKind::Circle;
                    break;
                case 2:
                    AddIcon(path, Float2(x + 20, y + 20), 16, rng);
                    item.kind = ItemKind::Icon;
                    break;
                case 3:
                    path.MoveTo(x, y + 30);
                    path.LineTo(x + 30, y + 5);
                    path.QuadTo(x + 60, y + 40, x + 90, y + 10);
                    item.kind = ItemKind::Dashes;
                    break;
                default:
                {
                    const f32 radii[4] = {10, 10, 10, 10};
                    AddRoundedRect(path, Rectangle(x, y, 90, 40), radii);
                    item.kind = ItemKind::Gradient;
                    item.from = Float2(x, y);
                    item.to = Float2(x + 90, y);
                    item.color2 = Color(rng.Next(), rng.Next(), rng.Next(), 1.0f);
                    break;
                }
                }
                item.path = path.Finish();
                items.push_back(std::move(item));
            }
        }
        return items;
    }

    // On and off lengths, shared by both renderers.
    inline constexpr f32 kDashes[2] = {6.0f, 3.0f};

    // The items into a context whose frame has begun.
    inline void DrawItems(VGContext& context, const std::vector<Item>& items)
    {
        StrokeStyle dashed;
        // DrawCairoFrame repeats this width and join by hand; butt caps are cairo's default, so it
        // sets none.
        dashed.width = 2.0f;
        dashed.cap = LineCap::Butt;
        dashed.join = LineJoin::Round;
        for (const Item& item : items)
        {
            switch (item.kind)
            {
            case ItemKind::Box:
            case ItemKind::Circle:
                // The last argument asks for anti-aliasing fringes, which add vertices to the
                // frame.
                context.FillPath(item.path, item.color, kFillNonZero, true);
                break;
            case ItemKind::Icon:
                context.FillPath(item.path, item.color, kFillEvenOdd, true);
                break;
            case ItemKind::Dashes:
                context.StrokePath(item.path, item.color, dashed, core::Span<const f32>(kDashes, 2), true);
                break;
            case ItemKind::Gradient:
            {
                LinearGradientPaint paint(item.from, item.to);
                paint.AddStop(0.0f, item.color);
                paint.AddStop(1.0f, item.color2);
                context.FillPathPaint(item.path, paint, kFillNonZero, true);
                break;
            }
            }
        }
    }

    // One whole frame of the context.
    inline void DrawFrame(VGContext& context, const std::vector<Item>& items)
    {
        // The context is reused from frame to frame; its arrays are read after the flush.
        context.BeginFrame();
        DrawItems(context, items);
        context.FlushBatch();
    }

#if defined(VG_BENCH_CAIRO)
    // Replaces cairo's current path with this one, command by command.
    inline void AppendCairoPath(cairo_t* cr, const VGPathData& path)
    {
        PathCursor cursor(path.commands, path.points);
        cairo_new_path(cr);
        while (cursor.Next())
        {
            const Float2* a = cursor.args;
            switch (cursor.command)
            {
            case kMoveTo:
                cairo_move_to(cr, a[0].x, a[0].y);
                break;
            case kLineTo:
                cairo_line_to(cr, a[0].x, a[0].y);
                break;
            case kQuadTo:
            {
                Float2 p = cursor.pen;
                // Cairo has no quadratic curves, so the curve is raised to the equal cubic: each
                // control point lies two thirds of the way from an end to the quadratic's control
                // point. For pen (30, 5), control (60, 40) and end (90, 10) they are about (50,
                // 28.3) and (70, 30).
                cairo_curve_to(cr, p.x + 2.0 / 3.0 * (a[0].x - p.x), p.y + 2.0 / 3.0 * (a[0].y - p.y),
                               a[1].x + 2.0 / 3.0 * (a[0].x - a[1].x), a[1].y + 2.0 / 3.0 * (a[0].y - a[1].y), a[1].x,
                               a[1].y);
                break;
            }
            case kCubicTo:
                cairo_curve_to(cr, a[0].x, a[0].y, a[1].x, a[1].y, a[2].x, a[2].y);
                break;
            case kClose:
                cairo_close_path(cr);
                break;
            default:
                break;
            }
        }
    }

    // The frame onto a cleared ARGB32 surface of kFrameWidth x kFrameHeight.
    inline void DrawCairoFrame(cairo_t* cr, const std::vector<Item>& items)
    {
        const double dashes[2] = {kDashes[0], kDashes[1]};
        // The surface still holds the previous frame. The operator stays set on the context, so it
        // must return to OVER before the items are drawn.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        for (const Item& item : items)
        {
            AppendCairoPath(cr, item.path);
            cairo_set_source_rgba(cr, item.color.r, item.color.g, item.color.b, item.color.a);
            switch (item.kind)
            {
            case ItemKind::Box:
            case ItemKind::Circle:
                // The fill rule also persists on the context, so each filling case sets its own.
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                cairo_fill(cr);
                break;
            case ItemKind::Icon:
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                cairo_fill(cr);
                break;
            case ItemKind::Dashes:
                cairo_set_line_width(cr, 2.0);
                cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                cairo_set_dash(cr, dashes, 2, 0.0);
                cairo_stroke(cr);
                // Zero entries turn dashing off again, so the pattern does not outlast this item.
                cairo_set_dash(cr, nullptr, 0, 0.0);
                break;
            case ItemKind::Gradient:
            {
                cairo_pattern_t* pattern = cairo_pattern_create_linear(item.from.x, item.from.y, item.to.x, item.to.y);
                cairo_pattern_add_color_stop_rgba(pattern, 0.0, item.color.r, item.color.g, item.color.b, item.color.a);
                cairo_pattern_add_color_stop_rgba(pattern, 1.0, item.color2.r, item.color2.g, item.color2.b,
                                                  item.color2.a);
                // Takes the place of the solid source set above. The context holds its own
                // reference to the pattern, so the destroy below releases only the local one.
                cairo_set_source(cr, pattern);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                cairo_fill(cr);
                cairo_pattern_destroy(pattern);
                break;
            }
            }
        }
    }
#endif
} // namespace vgbench
