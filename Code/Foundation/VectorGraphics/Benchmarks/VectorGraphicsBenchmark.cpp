// Drawing a generated GUI frame (rounded boxes, circles, icons with holes, dashed strokes,
// gradients) into the vector context's frame arrays. The context stops at GPU geometry
// (triangles), so its peer is one that stops there too: the frame's fills turned into triangles
// by the context and by the GLU tessellator from the same flattened outlines (GuiFrameFills).
// Cairo filling and stroking the same paths onto an ARGB32 image surface also rasterises every
// pixel, which is other work: that row gives the scale of a software renderer only. Then
// triangulating icon-sized concave contours (16 to 64 points) against the GLU tessellator. Peers
// that are not installed are reported as skipped.

#include "GuiFrame.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#if defined(VG_BENCH_GLU)
#include <GL/glu.h>
#endif

namespace
{
    using namespace vg;
    using namespace vgbench;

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
    // Scale only: cairo rasterises the frame into pixels, where the context stops at triangles.
    void BM_GuiFrame_CairoRasterisedScaleOnly(benchmark::State& state)
    {
        std::vector<Item> items = MakeFrame();
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFrameWidth, kFrameHeight);
        cairo_t* cr = cairo_create(surface);
        for (auto _ : state)
        {
            DrawCairoFrame(cr, items);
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
