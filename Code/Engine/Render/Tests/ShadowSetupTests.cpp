// Shadow setup: atlas tiles and overflow views across scenes, the static-tile cache and what makes
// it draw again, caster culling against the (outward-facing) frustum planes and light spheres,
// cascades with their up vector, and cascades for the first four views only.
#include "ComposeFakes.h"
#include "Render/Compose/ShadowSetup.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    // A type 1 request takes six shadow views, so the tests expect six times as many views or
    // tiles as they add point lights. The depth bias of 0.002 differs from the 0.0015 of a view
    // without a tile, so a test can tell which path filled a view.
    ShadowRequest PointLight(core::Float3 position, bool isStatic, f32 range = 4.0f)
    {
        ShadowRequest light;
        light.type = 1;
        light.position = position;
        light.range = range;
        light.isStatic = isStatic;
        light.normalBias = 1.0f;
        light.depthBias = 0.002f;
        return light;
    }

    // The item joins the frame before it is returned, so a test may still change its phase, state
    // key or flags through the pointer, as long as it does so before CollectShadowCasters reads
    // the frame. The entity is the part that stays the same when a test rebuilds the caster in a
    // later frame.
    RenderItem* Caster(ExtractFrame& frame, u64 entity, core::Float3 center, f32 radius = 0.5f)
    {
        RenderItem* item = frame.NewItem();
        item->phase = kPhaseOpaque;
        item->entity = entity;
        item->boundsCenter = center;
        item->boundsRadius = radius;
        frame.AddItem(item);
        return item;
    }

    // The frame's static tiles drawn as the composer draws them: one atlas pass for the scene's
    // tiles, its frame executed (and so recorded) only when `recorded`.
    void DrawStaticTiles(RenderGraph& graph, ComposerScene& scene, bool recorded = true)
    {
        // The graph's frame begins and ends even when no tile needs drawing, so quiet steps
        // advance the graph like the others.
        graph.BeginFrame(0);
        if (!scene.tilesToRender.IsEmpty())
        {
            // The draw is begun on this graph before the pass names it in Completes. Whether it
            // counts as recorded then depends on the frame being executed.
            scene.staticDraw.Begin(graph);
            graph.AddPass("shadow.atlas", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
                // The encoder callback is empty because only the fact of recording matters here.
                // The pass declares no output that another pass reads, so SetNeverCull is what
                // keeps it in the graph.
                b.SetNeverCull().SetEncoderExecute([](rhi::CommandEncoder&) {}).Completes(scene.staticDraw);
            });
        }
        Recorder recorder;
        LogEncoder encoder(&recorder);
        if (recorded)
        {
            // Skipping this call is how a step leaves its tiles unrecorded: the pass was added,
            // but nothing ran to complete it.
            EXPECT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        }
        graph.EndFrame();
    }

    TEST(ShadowTiles, StaticTilesRunAcrossScenesAndLightsWithoutATileGetOverflowViews)
    {
        ExtractFrame a(core::DefaultAllocator()), b(core::DefaultAllocator());
        for (ExtractFrame* frame : {&a, &b})
        {
            frame->AddShadowRequest(PointLight({0, 0, 0}, true));
            frame->AddShadowRequest(PointLight({10, 0, 0}, true));
        }
        ComposerScene first(core::DefaultAllocator()), second(core::DefaultAllocator());
        first.Begin(&a);
        second.Begin(&b);
        ComposerScene* scenes[] = {&first, &second};
        ShadowAllocation out(core::DefaultAllocator());
        // Four point lights need 24 tiles. The first scene's two lights take 12, and the expected
        // positions show four tiles to a row.
        AllocateShadowTiles(core::Span<ComposerScene* const>(scenes, 2), 128, 2, 1, true, out);

        // Two scenes of two lights with six faces each make 24 views. A light that gets no tile
        // still has its views.
        ASSERT_EQ(out.views.Size(), 24u);
        EXPECT_EQ(first.firstShadowView, 0u);
        // View numbers run on from one scene to the next, so the second scene starts after the 12
        // views of the first.
        EXPECT_EQ(second.firstShadowView, 12u);
        ASSERT_EQ(first.staticTiles.Size(), 12u);
        for (u32 tile = 0; tile < 12; ++tile)
        {
            // Tiles fill row by row: tile 6 is in column 6 % 4 = 2 and row 6 / 4 = 1, which puts
            // it at (256, 128).
            EXPECT_EQ(first.staticTiles[tile].x, static_cast<i32>(128 * (tile % 4))) << tile;
            EXPECT_EQ(first.staticTiles[tile].y, static_cast<i32>(128 * (tile / 4))) << tile;
            EXPECT_EQ(out.views[tile].atlasLayer, 1.0f);
            // A view with a tile carries the bias of its light's request.
            EXPECT_EQ(out.views[tile].depthBias, 0.002f);
        }
        EXPECT_TRUE(second.staticTiles.IsEmpty());
        for (u32 i = 12; i < 24; ++i)
        {
            // An overflow view has an atlas scale of zero, an identity matrix and the bias 0.0015
            // instead of the request's 0.002. It fills its place in the array without pointing at
            // any tile.
            EXPECT_EQ(out.views[i].atlasScale.x, 0.0f) << i;
            EXPECT_EQ(out.views[i].depthBias, 0.0015f) << i;
            EXPECT_EQ(out.views[i].viewProjection.m[0], 1.0f) << i;
        }
        EXPECT_TRUE(out.realtimeTiles.IsEmpty());
        // Only the 12 views that own a tile are drawn; the 12 overflow views add nothing to the
        // list.
        EXPECT_EQ(out.renderList.Size(), 12u);
    }

    // The scene and the graph live through all the steps, because the cache under test is what
    // they remember between frames. A change near the light costs three drawn frames: the frame of
    // the change, the one after it, and one more for the second atlas copy. A change that touches
    // the light neither before nor after costs none.
    TEST(ShadowTiles, StaticTilesAreDrawnOncePerAtlasCopyThenOnlyAfterANearbyCasterChangesOrAMissedFrame)
    {
        ExtractFrame frame(core::DefaultAllocator());
        ComposerScene scene(core::DefaultAllocator());
        ComposerScene* scenes[] = {&scene};
        core::Array<RenderView::DrawEntry> scratch;
        ShadowAllocation out(core::DefaultAllocator());
        // The graph is made with 2, the same number that AllocateShadowTiles gets below, in step
        // with the two atlas copies the table counts on.
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        // One static point light at the origin (range 4); the caster's place per frame.
        struct Step
        {
            const char* what;
            // When false, no caster is added and the centre is ignored, which is how the table
            // makes a caster vanish.
            bool present;
            core::Float3 center;
            // Either 6 or 0, since the only light is a point light and its six faces are drawn
            // again together.
            u32 tilesDrawn;
            // Whether the frame recorded the tiles it drew: one that did not (their casters'
            // pipelines still being made, or no frame executed) left an atlas copy empty, and
            // every copy is drawn again.
            bool recorded = true;
        } steps[] = {
            {"first frame: the light is new and the caster appeared", true, {1, 0, 0}, 6},
            {"last frame's appearance", true, {1, 0, 0}, 6},
            {"the second atlas copy", true, {1, 0, 0}, 6},
            {"nothing moved", true, {1, 0, 0}, 0},
            {"moved away from the light", true, {50, 0, 0}, 6},
            {"last frame's move", true, {50, 0, 0}, 6},
            {"its second copy", true, {50, 0, 0}, 6},
            {"quiet", true, {50, 0, 0}, 0},
            {"moved, far from the light", true, {60, 0, 0}, 0},
            {"came back", true, {2, 0, 0}, 6},
            {"settling", true, {2, 0, 0}, 6},
            {"settled", true, {2, 0, 0}, 6},
            {"quiet again", true, {2, 0, 0}, 0},
            {"went", false, {0, 0, 0}, 6},
            {"last frame's going", false, {0, 0, 0}, 6},
            {"its second copy, left unrecorded", false, {0, 0, 0}, 6, false},
            {"every copy again: the first", false, {0, 0, 0}, 6},
            {"the second", false, {0, 0, 0}, 6},
            {"at rest", false, {0, 0, 0}, 0},
        };
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.what);
            // The frame is emptied and filled again for every step, so the caster is a new item
            // each time and only its entity, 42, links it to the step before.
            frame.Reset();
            frame.AddShadowRequest(PointLight({0, 0, 0}, true));
            if (step.present)
                Caster(frame, 42, step.center);
            // The order matters: Begin ties the scene to the frame, collecting fills the casters,
            // and allocation then compares them with what the scene remembers. DrawStaticTiles
            // comes last, because its result decides what the next step must draw.
            scene.Begin(&frame);
            CollectShadowCasters(scene, frame, scratch);
            AllocateShadowTiles(core::Span<ComposerScene* const>(scenes, 1), 64, 2, 1, true, out);
            EXPECT_EQ(out.renderList.Size(), step.tilesDrawn);
            DrawStaticTiles(graph, scene, step.recorded);
        }
    }

    // The second light stands 100 units from the first with a range of 4, so the new caster at x =
    // 1 cannot reach it. Its tiles are drawn again only because the clear pipeline is missing,
    // which is the false passed to AllocateShadowTiles.
    TEST(ShadowTiles, WithoutATileClearPipelineAnyRedrawDrawsEveryStaticTile)
    {
        ExtractFrame frame(core::DefaultAllocator());
        frame.AddShadowRequest(PointLight({0, 0, 0}, true));
        frame.AddShadowRequest(PointLight({100, 0, 0}, true));
        ComposerScene scene(core::DefaultAllocator());
        ComposerScene* scenes[] = {&scene};
        ShadowAllocation out(core::DefaultAllocator());
        core::Array<RenderView::DrawEntry> scratch;
        RenderGraph graph(core::DefaultAllocator(), nullptr, 1);
        // The first frame draws the tiles of both new lights. With a single atlas copy the second
        // frame already has nothing left to draw, which gives the quiet state the rest of the test
        // starts from.
        for (int frameNumber = 0; frameNumber < 2; ++frameNumber)
        {
            scene.Begin(&frame);
            CollectShadowCasters(scene, frame, scratch);
            AllocateShadowTiles(core::Span<ComposerScene* const>(scenes, 1), 64, 1, 1, false, out);
            DrawStaticTiles(graph, scene);
        }
        EXPECT_TRUE(out.renderList.IsEmpty());
        // A caster appears next to the first light only; both lights' tiles are drawn again.
        Caster(frame, 9, {1, 0, 0});
        scene.Begin(&frame);
        CollectShadowCasters(scene, frame, scratch);
        AllocateShadowTiles(core::Span<ComposerScene* const>(scenes, 1), 64, 1, 1, false, out);
        // The two counts differ on purpose: all 12 tiles are in the render list, while the scene's
        // own tilesToRender holds 6.
        EXPECT_EQ(out.renderList.Size(), 12u);
        EXPECT_EQ(scene.tilesToRender.Size(), 6u);
    }

    TEST(ShadowCasters, FrustumCullingDropsOnlyCastersWhollyOutsideAPlane)
    {
        // An orthographic box 10 x 10 wide around the z axis, depth 1 to 21 in front of the eye.
        core::Float4x4 viewProjection = core::Float4x4::Mul(core::Float4x4::LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}),
                                                            core::Float4x4::Orthographic(10.0f, 10.0f, 1.0f, 21.0f));
        // Every caster has radius 1 and the right plane is at x = 5, half the box's width. At x =
        // 6 the sphere's near side is at 6 - 1 = 5 and still touches, so it is kept; at 6.5 it is
        // at 5.5 and is dropped.
        struct Case
        {
            const char* name;
            core::Float3 center;
            bool kept;
        } cases[] = {
            {"well inside", {0, 0, -10}, true},
            {"touching the right plane from inside", {4, 0, -10}, true},
            {"crossing the right plane", {5.5f, 0, -10}, true},
            {"touching the right plane from outside", {6, 0, -10}, true},
            {"beyond the right plane", {6.5f, 0, -10}, false},
            {"behind the eye", {0, 0, 5}, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            ExtractFrame frame(core::DefaultAllocator());
            RenderItem* item = Caster(frame, 1, c.center, 1.0f);
            RenderView::DrawEntry casters[] = {{0, item}};
            PacketRenderer renderer;
            SceneRenderer* renderers[] = {&renderer};
            ShadowDrawInputs inputs;
            inputs.renderers = core::Span<SceneRenderer* const>(renderers, 1);
            core::Array<RenderItem*> scratch;
            core::Array<DrawPacket> packets;
            // Both passes must agree: one leaves the span of spheres empty, the other hands over a
            // sphere equal to the item's own bounds.
            for (bool ownSpheres : {false, true})
            {
                core::Float4 sphere(c.center.x, c.center.y, c.center.z, 1.0f);
                core::Span<const core::Float4> spheres = ownSpheres ? core::Span<const core::Float4>(&sphere, 1) : core::Span<const core::Float4>();
                // The null light and zero radius switch the sphere test off, and the true after
                // them turns frustum culling on, so the planes alone decide. The count and the
                // packets come back even though the first argument is null.
                u32 kept = DrawShadowCasters(nullptr, core::Span<const RenderView::DrawEntry>(casters, 1), inputs, viewProjection, nullptr,
                                             0.0f, true, spheres, nullptr, &frame, scratch, packets);
                EXPECT_EQ(kept, c.kept ? 1u : 0u);
                // The packet array is shared by both passes and still ends with one packet, so
                // each call starts it afresh instead of adding to it.
                EXPECT_EQ(packets.Size(), c.kept ? 1u : 0u);
            }
        }
    }

    // The light's range is 4 and each caster's radius is 1, so the limit is a centre distance of
    // 5. The casters at 3 and exactly 5 are kept, and the one at 5.5 is dropped.
    TEST(ShadowCasters, WithoutFrustumCullingALightKeepsTheCastersItsSphereReaches)
    {
        ExtractFrame frame(core::DefaultAllocator());
        RenderItem* near = Caster(frame, 1, {3, 0, 0}, 1.0f);
        RenderItem* edge = Caster(frame, 2, {5, 0, 0}, 1.0f);
        RenderItem* far = Caster(frame, 3, {5.5f, 0, 0}, 1.0f);
        RenderView::DrawEntry casters[] = {{0, near}, {0, edge}, {0, far}};
        PacketRenderer renderer;
        SceneRenderer* renderers[] = {&renderer};
        ShadowDrawInputs inputs;
        inputs.renderers = core::Span<SceneRenderer* const>(renderers, 1);
        core::Array<RenderItem*> scratch;
        core::Array<DrawPacket> packets;
        core::Float3 light(0, 0, 0);
        EXPECT_EQ(DrawShadowCasters(nullptr, core::Span<const RenderView::DrawEntry>(casters, 3), inputs, core::Float4x4::Identity(),
                                    &light, 4.0f, false, core::Span<const core::Float4>(), nullptr, &frame, scratch, packets),
                  2u);
        // Without a radius every caster is kept.
        EXPECT_EQ(DrawShadowCasters(nullptr, core::Span<const RenderView::DrawEntry>(casters, 3), inputs, core::Float4x4::Identity(),
                                    nullptr, 0.0f, false, core::Span<const core::Float4>(), nullptr, &frame, scratch, packets),
                  3u);
    }

    // Looking straight down with y as the up vector would make the two parallel, and their cross
    // product would be zero. The directions cover an exact vertical, one close to it and a slanted
    // sun.
    TEST(ShadowCascades, ASunAlmostStraightDownUsesTheZAxisAsUp)
    {
        ViewConstants constants;
        constants.view = core::Float4x4::LookAt({0, 5, 10}, {0, 0, 0}, {0, 1, 0});
        constants.projection = core::Float4x4::Perspective(1.0f, 1.5f, 0.1f, 200.0f);
        constants.far = 200.0f;
        for (core::Float3 direction : {core::Float3(0, -1, 0), core::Float3(0.1f, -0.99f, 0), core::Float3(0.5f, -0.5f, 0.2f)})
        {
            CascadeSet set = ComputeCascades(constants, direction, 50.0f, 1024, 0.5f);
            ASSERT_TRUE(set.valid);
            f32 previous = 0.0f;
            for (u32 i = 0; i < 4; ++i)
            {
                // A light basis built from parallel vectors would show up here as NaN or infinity
                // in the matrix.
                for (f32 value : set.viewProjection[i].m)
                    EXPECT_TRUE(std::isfinite(value));
                // Starting from 0, this demands that the first split be positive and each later
                // one lie beyond the one before.
                EXPECT_GT(set.splitFar[i], previous);
                previous = set.splitFar[i];
                EXPECT_GT(set.texelSize[i], 0.0f);
            }
            // The last cascade ends at the shadow distance of 50 passed in, not at the camera's
            // far plane of 200.
            EXPECT_FLOAT_EQ(set.splitFar[3], 50.0f);
            // With a vertical sun the light's up is the z axis: world z stays in the matrix's second column.
            if (direction.y == -1.0f)
            {
                // Rows stand for world axes and columns for light axes. World x must add nothing
                // to the light's second axis, while world z must.
                EXPECT_EQ(set.viewProjection[0](0, 1), 0.0f);
                EXPECT_NE(set.viewProjection[0](2, 1), 0.0f);
            }
        }
    }

    TEST(ShadowCascades, ACameraWithoutDepthRangeGivesNoValidSet)
    {
        const f32 nan = std::numeric_limits<f32>::quiet_NaN();
        ViewConstants constants;
        constants.view = core::Float4x4::LookAt({0, 5, 10}, {0, 0, 0}, {0, 1, 0});
        constants.far = 200.0f;
        // Near and far planes that meet divide by zero; a NaN far reaches every matrix.
        for (f32 far : {5.0f, nan})
        {
            // Only the projection is spoiled while constants.far stays at 200, so the set has to
            // be rejected for what the projection holds. With near and far both 5, their
            // difference is zero.
            constants.projection = core::Float4x4::Perspective(1.0f, 1.5f, 5.0f, far);
            EXPECT_FALSE(ComputeCascades(constants, {0.5f, -0.5f, 0.2f}, 50.0f, 1024, 0.5f).valid) << far;
        }
        constants.projection = core::Float4x4::Perspective(1.0f, 1.5f, 0.1f, 200.0f);
        // The projection is sound again here, so the NaN split factor alone makes the set invalid.
        EXPECT_FALSE(ComputeCascades(constants, {0.5f, -0.5f, 0.2f}, 50.0f, 1024, nan).valid);
        // The same camera with a split of 0.5 is accepted, which shows that the rejections above
        // came from the bad values.
        EXPECT_TRUE(ComputeCascades(constants, {0.5f, -0.5f, 0.2f}, 50.0f, 1024, 0.5f).valid);
    }

    TEST(ShadowSignature, OnlyStaticLightsAndTheirComparedValuesCount)
    {
        ExtractFrame a(core::DefaultAllocator()), b(core::DefaultAllocator());
        // A frame without requests gives this fixed starting value, and a static light must move
        // the signature away from it.
        EXPECT_EQ(ShadowLightSignature(a), 14695981039346656037ull);
        a.AddShadowRequest(PointLight({1, 2, 3}, true));
        b.AddShadowRequest(PointLight({1, 2, 3}, true));
        // This extra light is not static, so both frames must still have equal signatures.
        b.AddShadowRequest(PointLight({9, 9, 9}, false));
        EXPECT_EQ(ShadowLightSignature(a), ShadowLightSignature(b));
        EXPECT_NE(ShadowLightSignature(a), 14695981039346656037ull);
        ExtractFrame c(core::DefaultAllocator());
        // Half a unit along z is enough to change the signature.
        c.AddShadowRequest(PointLight({1, 2, 3.5f}, true));
        EXPECT_NE(ShadowLightSignature(a), ShadowLightSignature(c));
    }
} // namespace

namespace
{
    // The allowed error grows with the expected value b: about 0.00001 near zero and about 0.001
    // for 100. Pass the expected matrix second.
    bool SameMatrix(const core::Float4x4& a, const core::Float4x4& b)
    {
        for (u32 i = 0; i < 16; ++i)
            if (std::fabs(a.m[i] - b.m[i]) > 1e-5f * (1.0f + std::fabs(b.m[i])))
                return false;
        return true;
    }

    // Spheres touch when the centres are no further apart than the two radii together.
    TEST(ShadowMath, SpheresTouchUpToTheSumOfTheirRadii)
    {
        struct Case
        {
            core::Float3 center;
            f32 radius;
            // The centre is in x, y and z and the radius in w. The first case touches exactly, as
            // 3 = 1 + 2, and the last two show that a radius of zero on either side still counts.
            core::Float4 sphere;
            bool touches;
        } cases[] = {
            {{0, 0, 0}, 1.0f, {3, 0, 0, 2}, true},
            {{0, 0, 0}, 1.0f, {3.1f, 0, 0, 2}, false},
            {{0, 0, 0}, 0.0f, {1, 0, 0, 1}, true},
            {{0, 0, 0}, 2.0f, {0, 2, 0, 0}, true},
        };
        for (const Case& c : cases)
            EXPECT_EQ(SphereListTouches(c.center, c.radius, core::Span<const core::Float4>(&c.sphere, 1)), c.touches)
                << c.sphere.x << " " << c.radius;
    }

    // A tile's perspective: near at a twentieth of the range (at least 0.2), the tile's place in the
    // atlas, and its texel size.
    TEST(ShadowMath, TilePerspectivesAndSpotCones)
    {
        f32 texel = 0.0f;
        // A range of 100 gives a near plane of 100 / 20 = 5. A 1024 atlas holds four 256 tiles to
        // a row, so tile 5 is in column 1, row 1, with a scale and both offsets of 0.25.
        ShadowView v = ShadowPerspective(core::Float4x4::Identity(), 100.0f, 1.0f, 5, 1024, 256, &texel);
        EXPECT_TRUE(SameMatrix(v.viewProjection, core::Float4x4::Perspective(1.0f, 1.0f, 5.0f, 100.0f)));
        EXPECT_EQ(v.atlasScale.x, 0.25f);
        EXPECT_EQ(v.atlasOffset.x, 0.25f);
        EXPECT_EQ(v.atlasOffset.y, 0.25f);
        EXPECT_EQ(v.depthBias, 0.0015f);
        // The width seen at distance 1 is twice the tangent of half the angle, shared among the
        // tile's 256 texels.
        EXPECT_FLOAT_EQ(texel, 2.0f * std::tan(0.5f) / 256.0f);
        // A twentieth of 2 would be 0.1, so the lower limit of 0.2 applies. The null pointer shows
        // that the texel size is optional.
        ShadowView small = ShadowPerspective(core::Float4x4::Identity(), 2.0f, 1.0f, 0, 1024, 256, nullptr);
        EXPECT_TRUE(SameMatrix(small.viewProjection, core::Float4x4::Perspective(1.0f, 1.0f, 0.2f, 2.0f)));

        // A spot light's cone: twice its outer angle and a little more.
        ExtractFrame frame(core::DefaultAllocator());
        ShadowRequest spot;
        spot.type = 2;
        spot.position = core::Float3(1, 2, 3);
        spot.direction = core::Float3(0, 0, -1);
        spot.range = 10.0f;
        spot.outerAngle = 0.4f;
        frame.AddShadowRequest(spot);
        ComposerScene scene(core::DefaultAllocator());
        scene.Begin(&frame);
        ComposerScene* scenes[] = {&scene};
        ShadowAllocation out(core::DefaultAllocator());
        AllocateShadowTiles(core::Span<ComposerScene* const>(scenes, 1), 256, 2, 1, true, out);
        // A type 2 request takes one view, unlike the six of a point light.
        ASSERT_EQ(out.views.Size(), 1u);
        // The angle is 2 * 0.4 + 0.05 = 0.85, and the atlas size of 1024 is four tiles of 256.
        ShadowView expected = ShadowPerspective(SpotLookAt(spot), 10.0f, 0.85f, 0, 1024, 256, nullptr);
        EXPECT_TRUE(SameMatrix(out.views[0].viewProjection, expected.viewProjection));
    }

    // Casters sort by phase before state, and transparent or non-casting items are left out.
    TEST(ShadowMath, CastersSortByPhaseThenState)
    {
        ExtractFrame frame(core::DefaultAllocator());
        frame.SetSunShadow(SunShadow{core::Float3(0, -1, 0), true});
        // The masked item is added first and has the lower state key, 1 against 5. It can come
        // second only if the phase is compared before the state.
        RenderItem* masked = Caster(frame, 1, {0, 0, 0});
        masked->phase = kPhaseMasked;
        masked->stateKey = 1;
        RenderItem* opaque = Caster(frame, 2, {0, 0, 0});
        opaque->stateKey = 5;
        Caster(frame, 3, {0, 0, 0})->phase = kPhaseTransparent;
        Caster(frame, 4, {0, 0, 0})->flagB = 0;
        ComposerScene scene(core::DefaultAllocator());
        scene.Begin(&frame);
        core::Array<RenderView::DrawEntry> scratch(core::DefaultAllocator());
        CollectShadowCasters(scene, frame, scratch);
        ASSERT_EQ(scene.casters.Size(), 2u);
        EXPECT_EQ(scene.casters[0].item, opaque);
        EXPECT_EQ(scene.casters[1].item, masked);
        EXPECT_EQ(scene.casterSpheres.Size(), 2u);
    }

    // Cascade radii are whole sixteenths, and a sun steeper than 0.95 takes the z axis as up.
    TEST(ShadowMath, CascadeRadiiAreSixteenthsAndSteepSunsUseZ)
    {
        ViewConstants constants;
        constants.view = core::Float4x4::LookAt({0, 5, 10}, {0, 0, 0}, {0, 1, 0});
        constants.projection = core::Float4x4::Perspective(1.0f, 1.5f, 0.1f, 200.0f);
        constants.far = 200.0f;
        // The y part, 0.96, is just past the limit of 0.95. The direction has no z part, so with y
        // as up the light's second axis would stay in the xy plane and take nothing from world z.
        CascadeSet set = ComputeCascades(constants, core::Float3(0.28f, -0.96f, 0.0f), 50.0f, 1024, 0.5f);
        ASSERT_TRUE(set.valid);
        for (u32 i = 0; i < 4; ++i)
        {
            // A texel is the cascade's diameter divided by 1024, so this turns it back into a
            // radius and counts its sixteenths. A radius of 10.0625 would give 161.
            f32 sixteenths = set.texelSize[i] * 1024.0f / 2.0f * 16.0f;
            EXPECT_NEAR(sixteenths, std::round(sixteenths), 1e-2f) << i;
        }
        // World z reaches the light's second axis only when z is its up.
        EXPECT_GT(std::fabs(set.viewProjection[0](2, 1)), 1e-3f);
    }
} // namespace
