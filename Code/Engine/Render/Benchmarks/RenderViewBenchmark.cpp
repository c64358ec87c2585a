// Render views over 10,000 items, ours and a reference alternating within one benchmark (the
// machine's speed drifts, so passes that alternate share its spells); counters give each side's
// median pass and the ratio (the reference's time over ours):
// - RenderViewCullPaired: the sphere test of culling against a plain loop over core::Frustum's
//   planes with an early exit;
// - RenderViewBuildDrawListPaired: RenderView::BuildDrawList (culling, keys, radix sort) against
//   the same culling, the same keys and std::stable_sort by key. Both lists are checked equal once.

#include "Core/Math/Frustum.h"
#include "Core/Memory/Allocator.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Extract/CameraExtract.h"
#include "Render/Frame/RenderView.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
    // Both sides see this many items; it also sizes the reference list's reserve and the
    // items-processed figure.
    constexpr u32 kItems = 10000;

    using Clock = std::chrono::steady_clock;

    // Taking the callable as a template parameter lets the lambda be called directly, so no
    // type-erased wrapper adds its cost to the measured time. The result is in nanoseconds.
    template <class F>
    double TimePass(F&& pass)
    {
        Clock::time_point start = Clock::now();
        pass();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }

    // The values are taken by copy because sorting reorders them. An even count gives the upper of
    // the two middle values: with 4 passes, index 2 is the third smallest. No passes give 0.
    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // Items in a box around a camera at the origin looking down -z: about half of them visible,
    // in the three drawn phases, with random state keys.
    struct Scene
    {
        Scene() : frame(core::DefaultAllocator())
        {
            // The fixed seed makes every Scene in a run hold the same items, so the two benchmarks
            // work on the same data.
            std::mt19937 random(7);
            // The z range runs past the far plane at 150 and up to 40 behind the camera, so
            // spheres are rejected on both ends as well as at the sides.
            std::uniform_real_distribution<f32> x(-120.0f, 120.0f), z(-180.0f, 40.0f), radius(0.2f, 3.0f);
            // Both bounds are inclusive. The state fills exactly the 24 bits that the sort key
            // keeps of it, so masking in BuildReference loses nothing.
            std::uniform_int_distribution<u32> phase(0, 2), state(0, 0xFFFFFF);
            for (u32 i = 0; i < kItems; ++i)
            {
                render::RenderItem* item = frame.NewItem();
                item->phase = static_cast<u16>(phase(random));
                item->boundsCenter = core::Float3(x(random), x(random) * 0.5f, z(random));
                item->boundsRadius = radius(random);
                item->stateKey = state(random);
                frame.AddItem(item);
            }
            // This must equal the far distance given to the projection below: culling uses the
            // projection, while the depth in the key is divided by this value.
            constants.far = 150.0f;
            constants.projection = render::PerspectiveProjection(1.2f, 16.0f / 9.0f, 0.1f, 150.0f);
            view.Setup(&frame, constants, desc, 0, 24, 1280, 720);
        }

        // Declared before the view, which is given its address in Setup, so the frame is destroyed
        // after the view.
        render::ExtractFrame frame;
        render::ViewConstants constants;
        render::RenderViewDesc desc;
        render::RenderView view;
    };

    // A positive distance is the outer side of a plane. A sphere is rejected when it lies wholly
    // beyond one plane: with radius 2, a distance of 2.5 rejects it and a distance of exactly 2
    // keeps it. A sphere near a corner can pass all planes without touching the frustum, and our
    // test has to keep it too for the counts to match.
    bool OutsideReference(const core::Frustum& frustum, const render::RenderItem& item)
    {
        for (const core::Plane& plane : frustum.planes)
        {
            if (plane.SignedDistance(item.boundsCenter) > item.boundsRadius)
                return true;
        }
        return false;
    }

    void RenderViewCullPaired(benchmark::State& state)
    {
        Scene scene;
        core::Frustum frustum(scene.constants.ViewProjection());
        render::CullPlanes planes(frustum);
        core::Span<render::RenderItem* const> items = scene.frame.Items();
        std::vector<double> ours, reference;
        u32 visibleOurs = 0, visibleReference = 0;
        size_t round = 0;
        for (auto _ : state)
        {
            for (size_t step = 0; step < 2; ++step)
            {
                // The side that goes first swaps each round: round 0 runs ours then the reference,
                // round 1 the reference then ours. Neither side always gets the caches the other
                // has just warmed.
                if ((round + step) % 2 == 0)
                    ours.push_back(TimePass([&] {
                        u32 visible = 0;
                        for (render::RenderItem* item : items)
                            visible += planes.Outside(item->boundsCenter, item->boundsRadius) ? 0 : 1;
                        // Without this the compiler could drop work whose result it finds unused;
                        // the copy to the outer variable then serves the comparison after the
                        // loop.
                        benchmark::DoNotOptimize(visible);
                        visibleOurs = visible;
                    }));
                else
                    reference.push_back(TimePass([&] {
                        u32 visible = 0;
                        for (render::RenderItem* item : items)
                            visible += OutsideReference(frustum, *item) ? 0 : 1;
                        benchmark::DoNotOptimize(visible);
                        visibleReference = visible;
                    }));
            }
            ++round;
        }
        // The counts come from the last pass of each side, which is enough because the items and
        // planes do not change between passes. Equal totals do not show that the same items were
        // kept; the draw list benchmark compares the items themselves.
        if (visibleOurs != visibleReference)
            state.SkipWithError("the two culling loops disagree");
        double oursNs = Median(ours);
        state.counters["ours_ns"] = oursNs;
        state.counters["reference_ns"] = Median(reference);
        state.counters["ratio"] = Median(reference) / oursNs;
        state.counters["visible"] = visibleOurs;
        // Each iteration goes through the items twice, once for each side.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems * 2));
    }

    // The reference list: the same culling and keys, then std::stable_sort by key.
    void BuildReference(const Scene& scene, const core::Frustum& frustum, std::vector<render::RenderView::DrawEntry>& list)
    {
        // Clearing keeps the capacity, so after the caller's reserve the timed passes add entries
        // without growing the vector.
        list.clear();
        const core::Float4x4& view = scene.constants.view;
        f32 invFar = 1.0f / scene.constants.far;
        const render::RenderPhaseRegistry& phases = render::RenderPhaseRegistry::Get();
        for (render::RenderItem* item : scene.frame.Items())
        {
            if (OutsideReference(frustum, *item))
                continue;
            const core::Float3 c = item->boundsCenter;
            // The third column of the view matrix gives the view-space z, negated because the
            // camera looks down -z, then scaled by the far distance. With an identity view, a
            // centre at z = -75 gives 75 / 150 = 0.5.
            f32 d = -(c.x * view(0, 2) + c.y * view(1, 2) + c.z * view(2, 2) + view(3, 2)) * invFar;
            // A visible sphere can have its centre outside the depth range: z = -151 with radius 3
            // passes culling but gives a depth just above 1, and a centre behind the camera gives
            // a negative one.
            f32 t = d < 0.0f ? 0.0f : (d < 1.0f ? d : 1.0f);
            bool backToFront = phases.IsBackToFront(item->phase);
            // Back-to-front phases leave the state out, so within such a phase depth alone decides
            // the order; the others group by state first and by depth second.
            u64 middle = backToFront ? 0 : static_cast<u64>(item->stateKey & 0xFFFFFFu);
            // The phase starts at bit 48, the state takes bits 24 to 47 and the depth the bits
            // below, so DepthKey has to fit in 24 bits or it would spill into the state.
            u64 key = (static_cast<u64>(item->phase) << 48) | (middle << 24) | render::RenderView::DepthKey(t, backToFront);
            list.push_back({key, item});
        }
        // Stability keeps items with equal keys in frame order. The check compares item pointers,
        // so our sort must leave such ties in the same order.
        std::stable_sort(list.begin(), list.end(),
                         [](const render::RenderView::DrawEntry& a, const render::RenderView::DrawEntry& b) { return a.key < b.key; });
    }

    void RenderViewBuildDrawListPaired(benchmark::State& state)
    {
        Scene scene;
        core::Frustum frustum(scene.constants.ViewProjection());
        core::Array<render::RenderView::DrawEntry> scratch;
        std::vector<render::RenderView::DrawEntry> referenceList;
        referenceList.reserve(kItems);
        // Warm both and check once that they give the same list.
        scene.view.BuildDrawList(scratch, true);
        BuildReference(scene, frustum, referenceList);
        core::Span<const render::RenderView::DrawEntry> ourList = scene.view.DrawList();
        bool equal = ourList.Size() == referenceList.size();
        // The sizes are compared first and the loop stops at the first difference, so the index
        // stays within both lists.
        for (size_t i = 0; equal && i < referenceList.size(); ++i)
            equal = ourList[i].key == referenceList[i].key && ourList[i].item == referenceList[i].item;
        if (!equal)
        {
            state.SkipWithError("BuildDrawList and the reference give different lists");
            // Leaving before the timing loop means no times are reported for lists that differ.
            return;
        }
        std::vector<double> ours, reference;
        size_t round = 0;
        for (auto _ : state)
        {
            for (size_t step = 0; step < 2; ++step)
            {
                if ((round + step) % 2 == 0)
                    ours.push_back(TimePass([&] {
                        // The scratch array is shared by all passes and was already used by the
                        // warm-up call, as the reference's vector was, so neither side starts
                        // cold.
                        scene.view.BuildDrawList(scratch, true);
                        benchmark::DoNotOptimize(scene.view.DrawList().Data());
                    }));
                else
                    reference.push_back(TimePass([&] {
                        BuildReference(scene, frustum, referenceList);
                        benchmark::DoNotOptimize(referenceList.data());
                    }));
            }
            ++round;
        }
        double oursNs = Median(ours);
        state.counters["ours_ns"] = oursNs;
        state.counters["reference_ns"] = Median(reference);
        state.counters["ratio"] = Median(reference) / oursNs;
        // The reference's size stands for both sides, as the lists were checked equal before the
        // loop.
        state.counters["drawn"] = static_cast<double>(referenceList.size());
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems * 2));
    }
} // namespace

// At least a second of running gives each median many passes to choose from.
BENCHMARK(RenderViewCullPaired)->MinTime(1.0);
BENCHMARK(RenderViewBuildDrawListPaired)->MinTime(1.0);
