// SVG icons against librsvg. BM_SvgParsePaired, the peer row: parsing the fixture icons (ParseSvg
// against rsvg_handle_new_from_data), each side checked to parse every one; "ratio" is rsvg's time
// over ours (above 1 when ours is faster). BM_SvgTessellateSpeedup is not a peer row: it sets our
// CPU share of drawing each icon at 48 px (ParseSvg and VGContext::DrawPicture tessellating into the
// frame arrays, which the GPU then rasterises) against rsvg parsing and rasterising it whole with
// rsvg_handle_render_document on a 48 x 48 cairo surface, the work a CPU renderer would spend
// instead; "speedup" is rsvg's time over ours. Batches of both sides alternate within one benchmark.
// Without librsvg the peer is reported as skipped.

#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VGContext.h"

#include "../Tests/SvgFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#if defined(VG_BENCH_RSVG)
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace
{
    double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

#if defined(VG_BENCH_RSVG)
    constexpr int kBatch = 20;

    template <class Ours, class Peer>
    void Paired(benchmark::State& state, const char* figure, Ours&& ours, Peer&& peer)
    {
        std::vector<double> engine, rsvg;
        bool peerFirst = true;
        for (auto _ : state)
        {
            for (int side = 0; side < 2; ++side)
            {
                const bool runPeer = (side == 0) == peerFirst;
                auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < kBatch; ++i)
                {
                    for (const vgtest::SvgFixture& fixture : vgtest::kSvgFixtures)
                    {
                        if (!(runPeer ? peer(fixture.text) : ours(fixture.text)))
                            state.SkipWithError("a fixture did not parse");
                    }
                }
                std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
                (runPeer ? rsvg : engine).push_back(elapsed.count() / kBatch);
            }
            peerFirst = !peerFirst;
        }
        if (engine.empty())
            return;
        state.counters["engine_us"] = Median(engine);
        state.counters["rsvg_us"] = Median(rsvg);
        state.counters[figure] = Median(rsvg) / Median(engine);
    }

    RsvgHandle* RsvgParse(const char* text)
    {
        return rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text), std::strlen(text), nullptr);
    }

    void BM_SvgParsePaired(benchmark::State& state)
    {
        Paired(
            state, "ratio",
            [](const char* text) {
                core::Result<core::Ref<vg::VectorPicture>> picture = vg::ParseSvg(text);
                benchmark::DoNotOptimize(picture.HasValue());
                return picture.HasValue();
            },
            [](const char* text) {
                RsvgHandle* handle = RsvgParse(text);
                if (handle == nullptr)
                    return false;
                g_object_unref(handle);
                return true;
            });
    }

    void BM_SvgTessellateSpeedup(benchmark::State& state)
    {
        vg::VGContext context;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 48);
        cairo_t* cr = cairo_create(surface);
        Paired(
            state, "speedup",
            [&context](const char* text) {
                core::Result<core::Ref<vg::VectorPicture>> picture = vg::ParseSvg(text);
                if (!picture)
                    return false;
                context.BeginFrame();
                context.DrawPicture(*picture.Value(), vg::Rectangle(0.0f, 0.0f, 48.0f, 48.0f));
                benchmark::DoNotOptimize(context.vertices.Size());
                return true;
            },
            [cr](const char* text) {
                RsvgHandle* handle = RsvgParse(text);
                if (handle == nullptr)
                    return false;
                const RsvgRectangle viewport{0.0, 0.0, 48.0, 48.0};
                const gboolean drawn = rsvg_handle_render_document(handle, cr, &viewport, nullptr);
                g_object_unref(handle);
                return drawn != FALSE;
            });
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
#else
    void BM_SvgParsePaired(benchmark::State& state)
    {
        state.SkipWithError("librsvg not installed: peer skipped");
        for (auto _ : state)
        {
        }
    }
    void BM_SvgTessellateSpeedup(benchmark::State& state)
    {
        state.SkipWithError("librsvg not installed: peer skipped");
        for (auto _ : state)
        {
        }
    }
#endif

    BENCHMARK(BM_SvgParsePaired)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_SvgTessellateSpeedup)->Unit(benchmark::kMicrosecond);
} // namespace
