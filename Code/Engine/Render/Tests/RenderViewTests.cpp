// Render phases, extraction frames, debug-draw lists, camera projections and render views: tables
// of the edge cases each keeps.
#include "Core/Math/Frustum.h"
#include "Core/Memory/Allocator.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Debug/DebugDrawList.h"
#include "Render/Extract/CameraExtract.h"
#include "Render/Frame/RenderView.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <cmath>
#include <string>

namespace rendertest
{
    using namespace render;

    // The registry is one table for the whole process and this test fills it to the last slot, so
    // a new phase name registered later in the same run gets kNoPhase.
    TEST(RenderPhases, BuiltInsKeepTheirAttributesAndTheTableStopsAt64)
    {
        RenderPhaseRegistry& phases = RenderPhaseRegistry::Get();
        // Registering a known name returns its existing index and ignores the new attributes:
        // "Opaque" is passed as back-to-front with group 2, yet stays front-to-back in group 0.
        EXPECT_EQ(phases.Register("Opaque", true, 2), 0);
        EXPECT_FALSE(phases.IsBackToFront(0));
        EXPECT_EQ(phases.PassGroup(0), 0);
        EXPECT_TRUE(phases.IsBackToFront(kPhaseTransparent));
        EXPECT_EQ(phases.PassGroup(kPhaseWorldUi), 2);
        struct BuiltIn
        {
            const char* name;
            bool backToFront;
            u8 passGroup;
        };
        const BuiltIn builtIns[] = {{"Opaque", false, 0}, {"Masked", false, 0},          {"Transparent", true, 1},
                                    {"Sky", false, 3},    {"Decal", false, 3},           {"Light", false, 3},
                                    {"ReflectionProbe", false, 3}, {"GUI", true, 1},     {"Particle", true, 1},
                                    {"WorldUI", true, 2}};
        for (u16 i = 0; i < 10; ++i)
        {
            EXPECT_EQ(std::string(phases.Name(i).Data(), phases.Name(i).Size()), builtIns[i].name) << i;
            EXPECT_EQ(phases.IsBackToFront(i), builtIns[i].backToFront) << builtIns[i].name;
            EXPECT_EQ(phases.PassGroup(i), builtIns[i].passGroup) << builtIns[i].name;
        }
        // Static, because the registry outlives the test and the views handed to it point into
        // these strings.
        static std::string names[60];
        // The ten built-ins hold 0 to 9, so 54 new names take 10 to 63 in order of registration.
        for (u16 i = 10; i < 64; ++i)
        {
            names[i - 10] = "Phase" + std::to_string(i);
            EXPECT_EQ(phases.Register(core::StringView(names[i - 10].c_str()), false, 0), i);
        }
        EXPECT_EQ(phases.Register("OneTooMany", false, 0), RenderPhaseRegistry::kNoPhase);
        // A name is matched whole: a prefix of a built-in is a new name, and the table is full.
        EXPECT_EQ(phases.Register("Opaqu", false, 0), RenderPhaseRegistry::kNoPhase);
        // An index past the table is answered with defaults instead of being read: group 3,
        // front-to-back and an empty name.
        EXPECT_EQ(phases.PassGroup(64), 3);
        EXPECT_FALSE(phases.IsBackToFront(64));
        EXPECT_EQ(phases.Name(64).Size(), 0u);
    }

    // Blocks have a minimum size of 65536 bytes and a larger request gets a block of its own size.
    // Reset rewinds to the first block without giving memory back, so a frame with the same
    // requests allocates nothing new.
    TEST(ExtractFrame, ArenaBlocksAreSizedKeptAndReusedAfterReset)
    {
        ExtractFrame frame(core::DefaultAllocator());
        // Fits a standard block and leaves 5536 bytes. The 70000 bytes that follow exceed both
        // that rest and the standard size, so they get a block of exactly 70000.
        ASSERT_NE(frame.Allocate(60000, 16), nullptr);
        ASSERT_NE(frame.Allocate(70000, 16), nullptr);
        ASSERT_EQ(frame.Blocks().Size(), 2u);
        EXPECT_EQ(frame.Blocks()[0].size, 65536u);
        EXPECT_EQ(frame.Blocks()[1].size, 70000u);
        // The rest of the first block is skipped this frame.
        ASSERT_NE(frame.Allocate(100, 8), nullptr);
        // The second block is full to the byte, so 100 bytes open a third one although the first
        // still has room; the arena does not search backwards.
        EXPECT_EQ(frame.Blocks().Size(), 3u);
        SunShadow sun;
        sun.hasSun = true;
        sun.sunDirection = core::Float3(1, 0, 0);
        frame.SetSunShadow(sun);
        frame.SetShadowSettings(50, 0.2f, 5);
        frame.Reset();
        EXPECT_EQ(frame.Blocks().Size(), 3u);
        EXPECT_EQ(frame.CurrentBlock(), 0u);
        // The sun direction, shadow distance and sky are back at their defaults, not at zero and
        // not at the values set above.
        EXPECT_EQ(frame.Sun().sunDirection.y, -1.0f);
        EXPECT_EQ(frame.ShadowDistance(), 300.0f);
        EXPECT_EQ(frame.Sky().skyHorizon.z, 0.85f);
        // Items come out of the same arena, so the first one after a reset sits at the start of
        // block 0, and a pointer kept from before the reset now names reused memory.
        RenderItem* item = frame.NewItem();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(static_cast<void*>(item), static_cast<void*>(frame.Blocks()[0].pointer));
        EXPECT_EQ(item->index, -1);
        // A null item is dropped. The count of zero also shows that NewItem only allocates: an
        // item joins the frame when AddItem is called.
        frame.AddItem(nullptr);
        EXPECT_EQ(frame.Items().Size(), 0u);
        // After a reset the kept blocks are filled again in order: no new block for the same requests.
        frame.Reset();
        EXPECT_EQ(frame.Allocate(60000, 16), static_cast<void*>(frame.Blocks()[0].pointer));
        EXPECT_EQ(frame.Allocate(70000, 16), static_cast<void*>(frame.Blocks()[1].pointer));
        EXPECT_EQ(frame.Blocks().Size(), 3u);
        // Alignment is kept inside a block.
        frame.Reset();
        // One byte moves the cursor to an odd offset, so the next requests need padding. In a
        // block that starts on a 16-byte boundary they land at offsets 2, 4, 8 and 16.
        ASSERT_NE(frame.Allocate(1, 1), nullptr);
        for (u64 alignment : {2u, 4u, 8u, 16u})
        {
            void* p = frame.Allocate(1, alignment);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << alignment;
        }
    }

    // Each setter is given a value that differs from its default, so a field that Reset forgot
    // would show up as a leftover from the previous scene.
    TEST(ExtractFrame, ResetEmptiesEveryRecordAndRestoresTheSceneState)
    {
        ExtractFrame frame(core::DefaultAllocator());
        frame.AddItem(frame.NewItem());
        frame.AddLight({});
        frame.AddShadowRequest({});
        frame.AddDecal({});
        frame.AddProbe({});
        frame.SetAmbient(1, 2, 3);
        SkyRecord sky;
        sky.skyMode = 2;
        sky.turbidity = 9.0f;
        frame.SetSky(sky);
        frame.SetShadowSettings(10, 0.9f, 1);
        frame.SetCameraPosition(core::Float3(1, 2, 3));
        frame.SetEnvironmentTimes(5, 4);
        frame.SetSceneId(77);
        frame.Reset();
        // The sizes are unsigned, so one comparison of the sum with zero covers the five lists.
        EXPECT_EQ(frame.Items().Size() + frame.Lights().Size() + frame.ShadowRequests().Size() + frame.Decals().Size() +
                      frame.Probes().Size(),
                  0u);
        EXPECT_EQ(frame.Ambient().x, 0.03f);
        EXPECT_EQ(frame.Ambient().z, 0.03f);
        EXPECT_EQ(frame.Sky().skyMode, 0u);
        EXPECT_EQ(frame.Sky().turbidity, 3.0f);
        EXPECT_EQ(frame.ShadowCascadeSplit(), 0.5f);
        EXPECT_EQ(frame.ShadowFadeDistance(), 40.0f);
        // Validity is a flag of its own because the origin is a legal camera position: after a
        // reset the position reads zero, but it must not be taken for a real one. The environment
        // times follow the same pattern.
        EXPECT_FALSE(frame.CameraPositionValid());
        EXPECT_EQ(frame.CameraPosition().y, 0.0f);
        EXPECT_FALSE(frame.EnvironmentTimesSet());
        EXPECT_EQ(frame.EnvironmentTime(), 0.0f);
        EXPECT_EQ(frame.SceneId(), 0u);
    }

    TEST(ExtractFrame, DisableShadowsKeepsTheLightsWithoutSlots)
    {
        ExtractFrame frame(core::DefaultAllocator());
        for (int i = 0; i < 3; ++i)
        {
            LightRecord light;
            // The slots are 0, 1 and 2. Slot 0 is a real slot, which is why a light without a
            // shadow is marked with -1 and not with 0.
            light.shadowSlot = static_cast<f32>(i);
            frame.AddLight(light);
        }
        frame.AddShadowRequest({});
        frame.DisableShadows();
        ASSERT_EQ(frame.Lights().Size(), 3u);
        for (const LightRecord& light : frame.Lights())
            EXPECT_EQ(light.shadowSlot, -1.0f);
        EXPECT_EQ(frame.ShadowRequests().Size(), 0u);
        EXPECT_FALSE(frame.Sun().hasSun);
    }

    TEST(DebugDrawList, ClearEmptiesAndTheGridAloneCounts)
    {
        // Channels are clamped to 0..1, scaled by 255 and rounded, with red in the lowest byte:
        // 1.2 gives FF, -0.5 gives 00, 0.5 gives 127.5 and so 80, and alpha 1 gives FF at the top.
        EXPECT_EQ(PackColor(core::Float4(1.2f, -0.5f, 0.5f, 1.0f)), 0xFF8000FFu);
        DebugDrawList list;
        EXPECT_FALSE(list.HasContent());
        // The last argument sends the line to the overlay list instead of the ordinary one. A line
        // is stored as two vertices, hence the size of 2.
        list.Line({}, {1, 0, 0}, {1, 1, 1, 1}, true);
        EXPECT_EQ(list.OverlayLines().Size(), 2u);
        EXPECT_EQ(list.Lines().Size(), 0u);
        // Empty text adds no item. The other strings share one character buffer, so "ab" starts at
        // 0 and "cde" at 2, with no terminator between them.
        list.ScreenText(0, 0, "", {1, 1, 1, 1}, 1);
        list.ScreenText(0, 0, "ab", {1, 1, 1, 1}, 1);
        list.ScreenText(0, 0, "cde", {1, 1, 1, 1}, 1);
        ASSERT_EQ(list.ScreenItems().Size(), 2u);
        EXPECT_EQ(list.ScreenItems()[1].textOffset, 2u);
        list.Clear();
        EXPECT_FALSE(list.HasContent());
        EXPECT_EQ(list.GridMatrix(), nullptr);
        // The grid is a matrix and not a set of lines, so HasContent has to look at it separately;
        // otherwise a list with only a grid would count as empty.
        list.SetGrid(core::Float4x4::Identity());
        EXPECT_TRUE(list.HasContent());
    }

    TEST(CameraExtract, ProjectionTable)
    {
        // A field of view of 90 degrees gives a y scale of 1 / tan(45) = 1, and aspect 2 halves it
        // for x. Depth is reversed here as well: at distance 0.1 it is (10 - 0.01) / 99.9 / 0.1 =
        // 1, and at distance 100 it is 0.
        core::Float4x4 p = PerspectiveProjection(3.14159265f / 2.0f, 2.0f, 0.1f, 100.0f);
        EXPECT_NEAR(p(0, 0), 0.5f, 1e-6f);
        EXPECT_NEAR(p(1, 1), 1.0f, 1e-6f);
        EXPECT_NEAR(p(2, 2), 0.1f / 99.9f, 1e-7f);
        EXPECT_NEAR(p(3, 2), 10.0f / 99.9f, 1e-6f);
        // Copies the negated view z into w, since visible points have negative z and the divide
        // needs a positive distance.
        EXPECT_EQ(p(2, 3), -1.0f);
        EXPECT_EQ(p(3, 3), 0.0f);
        // A very small height is used as given, not raised to some minimum: the y scale is 2 /
        // 0.0001 = 20000. The tolerance of 1 absorbs float error at that size.
        core::Float4x4 o = OrthographicProjection(2.0f * 1e-4f, 1e-4f, 0.1f, 100.0f);
        EXPECT_NEAR(o(1, 1), 2.0f / 1e-4f, 1.0f);
        EXPECT_EQ(o(3, 3), 1.0f);
        // Reversed depth: near maps to 1, far to 0.
        core::Float4x4 box = OrthographicProjection(4.0f, 2.0f, 1.0f, 11.0f);
        // Width 4 gives 2 / 4, height 2 gives 2 / 2, and the range 1 to 11 gives a depth scale of
        // 1 / 10 and an offset of 11 / 10.
        EXPECT_FLOAT_EQ(box(0, 0), 0.5f);
        EXPECT_FLOAT_EQ(box(1, 1), 1.0f);
        EXPECT_FLOAT_EQ(box(2, 2), 0.1f);
        EXPECT_FLOAT_EQ(box(3, 2), 1.1f);
        EXPECT_FLOAT_EQ(-1.0f * box(2, 2) + box(3, 2), 1.0f);
        EXPECT_FLOAT_EQ(-11.0f * box(2, 2) + box(3, 2), 0.0f);
        // Colour channels go through the sRGB curve, so 0.5 becomes about 0.214, while alpha is
        // already linear and passes unchanged.
        core::Float4 linear = SrgbToLinear(core::Float4(1.0f, 0.0f, 0.5f, 0.25f));
        EXPECT_NEAR(linear.z, 0.214041f, 1e-5f);
        EXPECT_EQ(linear.w, 0.25f);
    }

    // A view at the origin looking down -z with far 100.
    struct ViewFixture : ::testing::Test
    {
        ViewFixture() : frame(core::DefaultAllocator()) { constants.far = 100.0f; }

        // The item lives in the frame's arena, so the returned pointer holds until the frame is
        // reset. Items are added in call order, which the tests rely on for ties.
        RenderItem* Item(u16 phase, core::Float3 center, f32 radius = 1.0f, u32 state = 0)
        {
            RenderItem* item = frame.NewItem();
            item->phase = phase;
            item->boundsCenter = center;
            item->boundsRadius = radius;
            item->stateKey = state;
            frame.AddItem(item);
            return item;
        }

        ExtractFrame frame;
        ViewConstants constants;
        RenderViewDesc desc;
        RenderView view;
        core::Array<RenderView::DrawEntry> scratch;
    };

    TEST_F(ViewFixture, ViewportAndOffscreenCases)
    {
        // The last two numbers of the target are its rotation and its offscreen handle, as the
        // named rows show.
        struct Case
        {
            const char* name;
            ViewportRect rect;
            RenderTargetLayout target;
            u32 outputWidth, outputHeight;
            bool offscreen;
            ViewportRect viewport;
        };
        // A view is offscreen when its target is smaller than the viewport asked for, when it
        // covers only part of its target, or when the target has a handle. Rotation alone does not
        // count. With a 512 by 512 target under a 1280 by 720 output the viewport is also cut to
        // 512 by 512.
        const Case cases[] = {
            {"zero rect", {}, {}, 1280, 720, false, {0, 0, 1280, 720}},
            {"width 0 ignores the origin", {10, 20, 0, 0}, {}, 1280, 720, false, {0, 0, 1280, 720}},
            {"target as large as the viewport", {0, 0, 512, 512}, {512, 512, {0, 0, 1, 1}, 0, 0}, 512, 512, false, {0, 0, 512, 512}},
            {"target under a larger viewport", {}, {512, 512, {0, 0, 1, 1}, 0, 0}, 1280, 720, true, {0, 0, 512, 512}},
            {"a sub-rectangle", {}, {1280, 720, {0, 0, 0.5f, 1}, 0, 0}, 1280, 720, true, {0, 0, 1280, 720}},
            {"an offscreen handle", {}, {1280, 720, {0, 0, 1, 1}, 0, 3}, 1280, 720, true, {0, 0, 1280, 720}},
            {"a pre-rotated window", {}, {1280, 720, {0, 0, 1, 1}, 1, 0}, 1280, 720, false, {0, 0, 1280, 720}},
            {"rotation 3", {}, {1280, 720, {0, 0, 1, 1}, 3, 0}, 1280, 720, false, {0, 0, 1280, 720}},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            desc.viewportRect = c.rect;
            desc.target = c.target;
            // The same view is set up again for each row, so a value left over from the row before
            // would fail the next one.
            view.Setup(&frame, constants, desc, 7, 24, c.outputWidth, c.outputHeight);
            EXPECT_EQ(view.IsOffscreen(), c.offscreen);
            EXPECT_EQ(view.Viewport().x, c.viewport.x);
            EXPECT_EQ(view.Viewport().width, c.viewport.width);
            EXPECT_EQ(view.Viewport().height, c.viewport.height);
            EXPECT_EQ(view.OutputWidth(), c.outputWidth);
        }
    }

    TEST_F(ViewFixture, DepthKeysOrderAndCulling)
    {
        // Both items share place and state, so any difference between their keys comes from the
        // phase alone.
        RenderItem* opaque = Item(kPhaseOpaque, {0, 0, -25}, 1, 0xABCDEF);
        RenderItem* transparent = Item(kPhaseTransparent, {0, 0, -25}, 1, 0xABCDEF);
        view.Setup(&frame, constants, desc, 0, 0, 100, 100);
        view.BuildDrawList(scratch, false);
        ASSERT_EQ(view.DrawList().Size(), 2u);
        EXPECT_EQ(view.DrawList()[0].item, opaque);
        // The low 24 bits hold depth over far, scaled by 16777215 and truncated: 25 / 100 gives
        // 4194303. The state key sits above them, so opaque items are grouped by state first and
        // ordered near to far within it.
        EXPECT_EQ(view.DrawList()[0].key & 0xFFFFFF, 4194303u);
        EXPECT_EQ((view.DrawList()[0].key >> 24) & 0xFFFFFF, 0xABCDEFu);
        EXPECT_EQ(view.DrawList()[1].item, transparent);
        // Back-to-front phases store the inverted depth, 0.75 of the range, so that far items sort
        // first. Their state bits stay zero, because a state ranked above the depth would break
        // the blending order.
        EXPECT_EQ(view.DrawList()[1].key & 0xFFFFFF, 12582911u);
        EXPECT_EQ((view.DrawList()[1].key >> 24) & 0xFFFFFF, 0u);
        // Depth is clamped before scaling, so a value outside 0..1 cannot spill into the state
        // bits. The inversion comes after the clamp: -1 becomes the largest key for back-to-front.
        EXPECT_EQ(RenderView::DepthKey(-1.0f, false), 0u);
        EXPECT_EQ(RenderView::DepthKey(2.0f, false), 16777215u);
        EXPECT_EQ(RenderView::DepthKey(-1.0f, true), 16777215u);
    }

    TEST_F(ViewFixture, EqualKeysKeepExtractionOrderAndCullingCounts)
    {
        constants.projection = PerspectiveProjection(1.5f, 1.0f, 0.1f, 100.0f);
        // Two identical items get identical keys, so only a tie-break by extraction order keeps
        // them from trading places.
        RenderItem* a = Item(kPhaseOpaque, {0, 0, -10});
        RenderItem* b = Item(kPhaseOpaque, {0, 0, -10});
        Item(kPhaseOpaque, {0, 0, 10}, 1);   // behind the camera
        Item(kPhaseOpaque, {0, 0, -150}, 1); // beyond the far plane
        frame.AddItem(nullptr);
        view.Setup(&frame, constants, desc, 0, 0, 100, 100);
        view.BuildDrawList(scratch, true);
        // The null item never entered the frame, so four are counted. Culled items stay in this
        // count, and CulledCount tells how many of them were rejected.
        EXPECT_EQ(view.ItemCount(), 4u);
        EXPECT_EQ(view.CulledCount(), 2u);
        ASSERT_EQ(view.DrawList().Size(), 2u);
        EXPECT_EQ(view.DrawList()[0].item, a);
        EXPECT_EQ(view.DrawList()[1].item, b);
        // Without a frame: nothing and zero counters.
        view.Setup(nullptr, constants, desc, 0, 0, 100, 100);
        view.BuildDrawList(scratch, true);
        EXPECT_EQ(view.DrawList().Size(), 0u);
        EXPECT_EQ(view.ItemCount(), 0u);
    }

    // Both forms give the same shift on screen. In perspective the jitter is multiplied by z and
    // divided by -z, so +0.25 in row two moves x by -0.25; in orthographic w is 1, so -0.25 goes
    // straight into row three.
    TEST(RenderViewJitter, PerspectiveGrowsRowTwoOrthographicShrinksRowThree)
    {
        core::Float4x4 perspective = PerspectiveProjection(1.0f, 1.0f, 0.1f, 10.0f);
        RenderView::JitterProjection(perspective, 0.25f, -0.5f);
        EXPECT_EQ(perspective(2, 0), 0.25f);
        EXPECT_EQ(perspective(2, 1), -0.5f);
        core::Float4x4 ortho = OrthographicProjection(2.0f, 2.0f, 0.1f, 10.0f);
        RenderView::JitterProjection(ortho, 0.25f, -0.5f);
        EXPECT_EQ(ortho(3, 0), -0.25f);
        EXPECT_EQ(ortho(3, 1), 0.5f);
    }

    // Checks the culling form of the planes against a plain loop over the frustum, which serves as
    // the reference answer.
    TEST(CullPlanes, AnswerAsThePlanesOfTheFrustumDo)
    {
        core::Frustum frustum(core::Float4x4::Mul(core::Float4x4::Identity(), PerspectiveProjection(1.2f, 1.5f, 0.1f, 50.0f)));
        CullPlanes planes(frustum);
        for (int i = 0; i < 2000; ++i)
        {
            // The multipliers and moduli spread the centres over a fixed grid, with x from -50 to
            // 50, y from -30 to 30 and z from -70 to 12, so a failing index can be reproduced.
            core::Float3 c(static_cast<f32>((i * 37) % 101) - 50.0f, static_cast<f32>((i * 53) % 61) - 30.0f,
                           static_cast<f32>((i * 29) % 83) - 70.0f);
            // Radii run from 0 to 4.2; zero tests a bare point.
            f32 r = static_cast<f32>(i % 7) * 0.7f;
            bool outside = false;
            for (const core::Plane& plane : frustum.planes)
                outside = outside || plane.SignedDistance(c) > r;
            // The planes face outwards and the comparison is strict, so a sphere that just touches
            // a plane counts as inside and must be kept.
            ASSERT_EQ(planes.Outside(c, r), outside) << i;
        }
    }

    TEST_F(ViewFixture, FarZeroDoesNotDivideAndThePoolReusesViews)
    {
        constants.far = 0.0f;
        Item(kPhaseOpaque, {0, 0, -0.5f});
        view.Setup(&frame, constants, desc, 0, 0, 100, 100);
        view.BuildDrawList(scratch, false);
        // With far at 0 the distance is used undivided, so an item 0.5 away gets the key of depth
        // 0.5.
        EXPECT_EQ(view.DrawList()[0].key & 0xFFFFFF, RenderView::DepthKey(0.5f, false));

        RenderViewPool pool(core::DefaultAllocator());
        RenderView* first = pool.Acquire();
        RenderView* second = pool.Acquire();
        // A fresh view starts from usable defaults, here a far plane of 1000 and the default clear
        // colour.
        EXPECT_EQ(first->Constants().far, 1000.0f);
        EXPECT_NEAR(first->Desc().clearColor.x, 0.392f, 1e-6f);
        // Reset only makes the views available again. They come back in the same order at the same
        // addresses, and Count stays at the number ever created, so a steady frame allocates no
        // views.
        pool.Reset();
        EXPECT_EQ(pool.Acquire(), first);
        EXPECT_EQ(pool.Acquire(), second);
        EXPECT_EQ(pool.Count(), 2u);
    }
} // namespace rendertest
