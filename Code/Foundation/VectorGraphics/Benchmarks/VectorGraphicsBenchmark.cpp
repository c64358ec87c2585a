// Drawing a generated GUI frame (rounded boxes, circles, icons with holes, dashed strokes,
// gradients) into the vector context's frame arrays. The context stops at GPU geometry
// (triangles), so its peer is one that stops there too: the frame's fills turned into triangles
// by the context and by the GLU tessellator from the same flattened outlines (GuiFrameFills).
// Cairo filling and stroking the same paths onto an ARGB32 image surface also rasterises every
// pixel, which is other work: that row gives the scale of a software renderer only. Then
// triangulating icon-sized concave contours (16 to 64 points) against the GLU tessellator. Peers
// that are not installed are reported as skipped.

#include "VectorGraphics/Geometry.h"
#include "VectorGraphics/Paint.h"
#include "VectorGraphics/VGContext.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#if defined(VG_BENCH_CAIRO)
#include <cairo.h>
#endif
#if defined(VG_BENCH_GLU)
#include <GL/glu.h>
#endif

namespace
{
    using namespace vg;

    struct Rng
    {
        u64 state = 0x9E3779B97F4A7C15ull;
        f32 Next()
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return static_cast<f32>(state >> 40) / static_cast<f32>(1u << 24);
        }
    };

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
        Float2 from;
        Float2 to;
        Color color2;
    };

    // A concave icon: a star-shaped outline with a circular hole.
    void AddIcon(VGPath& path, Float2 centre, f32 radius, Rng& rng)
    {
        const i32 points = 24;
        for (i32 i = 0; i < points; ++i)
        {
            f32 a = 2.0f * 3.14159265f * static_cast<f32>(i) / points;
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
        f32 h = radius * 0.3f;
        Float2 c = centre;
        path.MoveTo(c.x + h, c.y);
        path.CubicTo(c.x + h, c.y - k * h, c.x + k * h, c.y - h, c.x, c.y - h);
        path.CubicTo(c.x - k * h, c.y - h, c.x - h, c.y - k * h, c.x - h, c.y);
        path.CubicTo(c.x - h, c.y + k * h, c.x - k * h, c.y + h, c.x, c.y + h);
        path.CubicTo(c.x + k * h, c.y + h, c.x + h, c.y + k * h, c.x + h, c.y);
        path.Close();
    }

    std::vector<Item> MakeFrame()
    {
        std::vector<Item> items;
        Rng rng;
        for (i32 row = 0; row < 12; ++row)
        {
            for (i32 col = 0; col < 8; ++col)
            {
                f32 x = 8.0f + col * 100.0f;
                f32 y = 8.0f + row * 48.0f;
                Color color(rng.Next(), rng.Next(), rng.Next(), 1.0f);
                VGPath path;
                Item item{ItemKind::Box, VGPathData(), color, Float2(), Float2(), Color()};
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

    const f32 kDashes[2] = {6.0f, 3.0f};

    void DrawFrame(VGContext& context, const std::vector<Item>& items)
    {
        context.BeginFrame();
        StrokeStyle dashed;
        dashed.width = 2.0f;
        dashed.cap = LineCap::Butt;
        dashed.join = LineJoin::Round;
        for (const Item& item : items)
        {
            switch (item.kind)
            {
            case ItemKind::Box:
            case ItemKind::Circle:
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
        context.FlushBatch();
    }

    void BM_GuiFrame_VectorContext(benchmark::State& state)
    {
        std::vector<Item> items = MakeFrame();
        VGContext context;
        for (auto _ : state)
        {
            DrawFrame(context, items);
            benchmark::DoNotOptimize(context.vertices.Data());
        }
        state.counters["vertices"] = static_cast<f64>(context.vertices.Size());
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(items.size()));
    }
    BENCHMARK(BM_GuiFrame_VectorContext)->Unit(benchmark::kMicrosecond);

    bool IsFill(const Item& item)
    {
        return item.kind != ItemKind::Dashes;
    }

    u32 FillRuleOf(const Item& item)
    {
        return item.kind == ItemKind::Icon ? kFillEvenOdd : kFillNonZero;
    }

    // The frame's fills (boxes, circles, icons, the gradient boxes in their first colour) as plain
    // triangles: the context flattens each path and triangulates it, without anti-aliasing
    // fringes, into its vertex and index arrays.
    void BM_GuiFrameFills_VectorContext(benchmark::State& state)
    {
        std::vector<Item> items = MakeFrame();
        VGContext context;
        for (auto _ : state)
        {
            context.BeginFrame();
            for (const Item& item : items)
            {
                if (IsFill(item))
                    context.FillPath(item.path, item.color, FillRuleOf(item), false);
            }
            context.FlushBatch();
            benchmark::DoNotOptimize(context.vertices.Data());
        }
        state.counters["triangles"] = static_cast<f64>(context.indices.Size() / 3);
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(items.size()));
    }
    BENCHMARK(BM_GuiFrameFills_VectorContext)->Unit(benchmark::kMicrosecond);

#if defined(VG_BENCH_CAIRO)
    void AppendCairoPath(cairo_t* cr, const VGPathData& path)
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

    // Scale only: cairo rasterises the frame into pixels, where the context stops at triangles.
    void BM_GuiFrame_CairoRasterisedScaleOnly(benchmark::State& state)
    {
        std::vector<Item> items = MakeFrame();
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 816, 592);
        cairo_t* cr = cairo_create(surface);
        const double dashes[2] = {kDashes[0], kDashes[1]};
        for (auto _ : state)
        {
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
                    cairo_set_dash(cr, nullptr, 0, 0.0);
                    break;
                case ItemKind::Gradient:
                {
                    cairo_pattern_t* pattern = cairo_pattern_create_linear(item.from.x, item.from.y, item.to.x, item.to.y);
                    cairo_pattern_add_color_stop_rgba(pattern, 0.0, item.color.r, item.color.g, item.color.b, item.color.a);
                    cairo_pattern_add_color_stop_rgba(pattern, 1.0, item.color2.r, item.color2.g, item.color2.b,
                                                      item.color2.a);
                    cairo_set_source(cr, pattern);
                    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                    cairo_fill(cr);
                    cairo_pattern_destroy(pattern);
                    break;
                }
                }
            }
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(items.size()));
    }
#else
    // Scale only: cairo rasterises the frame into pixels, where the context stops at triangles.
    void BM_GuiFrame_CairoRasterisedScaleOnly(benchmark::State& state)
    {
        state.SkipWithError("cairo not installed: peer skipped");
        for (auto _ : state)
        {
        }
    }
#endif
    BENCHMARK(BM_GuiFrame_CairoRasterisedScaleOnly)->Unit(benchmark::kMicrosecond);

    // Concave icon contours of 16 to 64 points.
    std::vector<std::vector<Float2>> MakeContours()
    {
        std::vector<std::vector<Float2>> contours;
        Rng rng;
        for (i32 c = 0; c < 64; ++c)
        {
            i32 n = 16 + (c * 7) % 49;
            std::vector<Float2> points;
            for (i32 i = 0; i < n; ++i)
            {
                f32 a = 2.0f * 3.14159265f * (static_cast<f32>(i) + 0.4f * rng.Next()) / static_cast<f32>(n);
                f32 r = 12.0f + 12.0f * rng.Next();
                points.push_back(Float2(16.0f + r * std::cos(a), 16.0f + r * std::sin(a)));
            }
            contours.push_back(std::move(points));
        }
        return contours;
    }

    void BM_TriangulateIcons_Engine(benchmark::State& state)
    {
        std::vector<std::vector<Float2>> contours = MakeContours();
        core::Array<u32> indices;
        usize triangles = 0;
        for (auto _ : state)
        {
            triangles = 0;
            for (const std::vector<Float2>& contour : contours)
            {
                indices.Clear();
                Triangulate(core::Span<const Float2>(contour.data(), contour.size()), kFillNonZero, indices, 0);
                triangles += indices.Size() / 3;
            }
            benchmark::DoNotOptimize(indices.Data());
        }
        state.counters["triangles"] = static_cast<f64>(triangles);
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(contours.size()));
    }
    BENCHMARK(BM_TriangulateIcons_Engine)->Unit(benchmark::kMicrosecond);

#if defined(VG_BENCH_GLU)
    struct GluOutput
    {
        std::vector<u32> indices;
    };

    void GLAPIENTRY OnVertex(void* data, void* user)
    {
        static_cast<GluOutput*>(user)->indices.push_back(static_cast<u32>(reinterpret_cast<std::uintptr_t>(data)));
    }
    void GLAPIENTRY OnBegin(GLenum, void*) {}
    void GLAPIENTRY OnEnd(void*) {}
    void GLAPIENTRY OnEdgeFlag(GLboolean, void*) {}
    void GLAPIENTRY OnCombine(GLdouble[3], void*[4], GLfloat[4], void** out, void*)
    {
        *out = nullptr;
    }

    void BM_TriangulateIcons_GluTessellator(benchmark::State& state)
    {
        std::vector<std::vector<Float2>> contours = MakeContours();
        GLUtesselator* tess = gluNewTess();
        using Callback = void(GLAPIENTRY*)();
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&OnVertex));
        gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&OnBegin));
        gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Callback>(&OnEnd));
        // An edge-flag callback makes the tessellator emit plain triangles (no fans or strips).
        gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(&OnEdgeFlag));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&OnCombine));
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
        gluTessNormal(tess, 0.0, 0.0, 1.0);
        std::vector<std::vector<GLdouble>> coords;
        for (const std::vector<Float2>& contour : contours)
        {
            std::vector<GLdouble> c;
            for (const Float2& p : contour)
            {
                c.push_back(p.x);
                c.push_back(p.y);
                c.push_back(0.0);
            }
            coords.push_back(std::move(c));
        }
        GluOutput output;
        usize triangles = 0;
        for (auto _ : state)
        {
            triangles = 0;
            for (std::vector<GLdouble>& c : coords)
            {
                output.indices.clear();
                gluTessBeginPolygon(tess, &output);
                gluTessBeginContour(tess);
                for (usize i = 0; i < c.size() / 3; ++i)
                    gluTessVertex(tess, &c[i * 3], reinterpret_cast<void*>(i));
                gluTessEndContour(tess);
                gluTessEndPolygon(tess);
                triangles += output.indices.size() / 3;
            }
            benchmark::DoNotOptimize(output.indices.data());
        }
        gluDeleteTess(tess);
        state.counters["triangles"] = static_cast<f64>(triangles);
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(contours.size()));
    }

    // The same fills as BM_GuiFrameFills_VectorContext as plain triangles from the GLU tessellator:
    // each path flattened by the context's flattener at the context's tolerance (in the timing, as
    // the context's side flattens too), its outlines handed over with the item's fill rule, and
    // the triangles' positions and indices kept.
    struct GluFrameOutput
    {
        std::vector<f32> positions;
        std::vector<u32> indices;
    };

    void GLAPIENTRY OnFrameVertex(void* data, void* user)
    {
        auto* output = static_cast<GluFrameOutput*>(user);
        const auto* point = static_cast<const GLdouble*>(data);
        output->indices.push_back(static_cast<u32>(output->positions.size() / 2));
        output->positions.push_back(static_cast<f32>(point[0]));
        output->positions.push_back(static_cast<f32>(point[1]));
    }

    void BM_GuiFrameFills_GluTessellator(benchmark::State& state)
    {
        std::vector<Item> items = MakeFrame();
        const f32 tolerance = VGContext().FlattenTolerance();
        GLUtesselator* tess = gluNewTess();
        using Callback = void(GLAPIENTRY*)();
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&OnFrameVertex));
        gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&OnBegin));
        gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Callback>(&OnEnd));
        gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(&OnEdgeFlag));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&OnCombine));
        gluTessNormal(tess, 0.0, 0.0, 1.0);
        GluFrameOutput output;
        core::Array<Polyline> polylines;
        std::vector<GLdouble> coords;
        for (auto _ : state)
        {
            output.positions.clear();
            output.indices.clear();
            for (const Item& item : items)
            {
                if (!IsFill(item))
                    continue;
                polylines.Clear();
                item.path.Flatten(tolerance, polylines);
                // The tessellator keeps pointers to the coordinates until the polygon ends.
                usize points = 0;
                for (const Polyline& polyline : polylines)
                    points += polyline.points.Size();
                coords.resize(points * 3);
                gluTessProperty(tess, GLU_TESS_WINDING_RULE,
                                FillRuleOf(item) == kFillEvenOdd ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);
                gluTessBeginPolygon(tess, &output);
                usize at = 0;
                for (const Polyline& polyline : polylines)
                {
                    gluTessBeginContour(tess);
                    for (const Float2& p : polyline.points)
                    {
                        GLdouble* c = &coords[at * 3];
                        c[0] = p.x;
                        c[1] = p.y;
                        c[2] = 0.0;
                        gluTessVertex(tess, c, c);
                        ++at;
                    }
                    gluTessEndContour(tess);
                }
                gluTessEndPolygon(tess);
            }
            benchmark::DoNotOptimize(output.indices.data());
        }
        gluDeleteTess(tess);
        state.counters["triangles"] = static_cast<f64>(output.indices.size() / 3);
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(items.size()));
    }
#else
    void BM_GuiFrameFills_GluTessellator(benchmark::State& state)
    {
        state.SkipWithError("GLU not installed: peer skipped");
        for (auto _ : state)
        {
        }
    }

    void BM_TriangulateIcons_GluTessellator(benchmark::State& state)
    {
        state.SkipWithError("GLU not installed: peer skipped");
        for (auto _ : state)
        {
        }
    }
#endif
    BENCHMARK(BM_TriangulateIcons_GluTessellator)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_GuiFrameFills_GluTessellator)->Unit(benchmark::kMicrosecond);
} // namespace
