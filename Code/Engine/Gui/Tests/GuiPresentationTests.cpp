// The main root's screen presentation: fitting a design size into the window, turning it for an
// orientation lock and the swap chain's pre-rotation, pointer positions into the root, and the
// screen overlay replaying its Prepare's record only for the same target.

#include "GuiTestSupport.h"
#include "RoutingTestSupport.h"

#include "GameGui/ScreenPresentation.h"
#include "Gui/SceneRoot.h"

using namespace gamegui;
using namespace guitest;

namespace
{
    OverlayTargetInfo Target(u32 width, u32 height, i32 preRotation = 0)
    {
        OverlayTargetInfo target;
        target.width = width;
        target.height = height;
        target.colorFormat = 24;
        target.frameIndex = 3;
        target.viewport = {0.0f, 0.0f, static_cast<f32>(width), static_cast<f32>(height)};
        target.preRotation = preRotation;
        return target;
    }

    core::Float2 Apply(const core::Float4x4& m, core::Float2 p)
    {
        return {p.x * m.m[0] + p.y * m.m[4] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + m.m[13]};
    }

    class Presentation : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            engine.registry.Start();
            engine.gui->SetScreenDrawer(&drawer);
        }
        gui::SceneRoot& Main() { return *engine.gui->MainSceneRoot(); }

        Engine engine;
        RecordingDrawer drawer;
    };
} // namespace

TEST_F(Presentation, ALetterboxedDesignSizeLaysOutAtItsSizeAndMapsThePointerIn)
{
    engine.gui->SetRenderSize(1920, 1080, static_cast<i32>(core::FitMode::Letterbox));
    const ScreenPresentation p = GuiSystem::ComputePresentation(engine.gui->MainRoot(), {1280.0f, 720.0f}, {0.0f, 0.0f, 1280.0f, 720.0f});
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.rotation, 0);
    EXPECT_FLOAT_EQ(p.pixelRatio, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(p.rootSize.x, 1280.0f);
    EXPECT_FLOAT_EQ(p.rootSize.y, 720.0f);

    engine.gui->PrepareScreen(nullptr, Target(1280, 720));
    EXPECT_FLOAT_EQ(Main().GetViewportSize().x, 1280.0f);
    EXPECT_FLOAT_EQ(Main().GetViewportSize().y, 720.0f);
    EXPECT_FLOAT_EQ(Main().GetPixelRatio(), 2.0f / 3.0f);
    // The documents lay out at the design size.
    EXPECT_NEAR(engine.gui->Overlays()->GetSize().x, 1920.0f, 0.01f);
    EXPECT_NEAR(engine.gui->Overlays()->GetSize().y, 1080.0f, 0.01f);
    const core::Float2 point = GuiSystem::PointToRoot(engine.gui->MainRoot(), {960.0f, 540.0f});
    EXPECT_FLOAT_EQ(point.x, 640.0f);
    EXPECT_FLOAT_EQ(point.y, 360.0f);
    EXPECT_EQ(drawer.last.width, 1280u);
    EXPECT_EQ(drawer.last.height, 720u);
}

TEST_F(Presentation, ALetterboxInAWiderWindowCentresTheRootAndItsBarsHitNothing)
{
    engine.gui->SetRenderSize(1920, 1080, static_cast<i32>(core::FitMode::Letterbox));
    engine.gui->PrepareScreen(nullptr, Target(1280, 1024));
    EXPECT_EQ(drawer.last.x, 0);
    EXPECT_EQ(drawer.last.y, 152);
    EXPECT_EQ(drawer.last.height, 720u);
    // A window point reaches the root through the bridge's fit; the bar above lies outside it.
    const core::ScreenFit fit = PresentationFit(GuiSystem::ComputePresentation(engine.gui->MainRoot(), {1280.0f, 1024.0f},
                                                                               {0.0f, 0.0f, 1280.0f, 1024.0f}));
    core::Float2 inside;
    EXPECT_TRUE(fit.WindowToRender({640.0f, 512.0f}, inside));
    EXPECT_FLOAT_EQ(inside.y, 360.0f);
    core::Float2 bar;
    EXPECT_FALSE(fit.WindowToRender({640.0f, 20.0f}, bar));
}

// A cropped design shows its middle: a render-target point maps into the root from the visible
// part's corner, so the design's centre lands on the window's and the cut edge on its edge.
TEST_F(Presentation, ACroppedDesignMapsThePointerFromItsVisiblePart)
{
    engine.gui->SetRenderSize(1920, 1080, static_cast<i32>(core::FitMode::Crop));
    engine.gui->PrepareScreen(nullptr, Target(1280, 960));
    const struct
    {
        core::Float2 render, root;
    } cases[] = {{{960.0f, 540.0f}, {640.0f, 480.0f}}, {{240.0f, 0.0f}, {0.0f, 0.0f}}, {{1680.0f, 1080.0f}, {1280.0f, 960.0f}}};
    for (const auto& c : cases)
    {
        const core::Float2 point = GuiSystem::PointToRoot(engine.gui->MainRoot(), c.render);
        EXPECT_NEAR(point.x, c.root.x, 0.01f) << c.render.x;
        EXPECT_NEAR(point.y, c.root.y, 0.01f) << c.render.y;
    }
}

TEST_F(Presentation, WithoutADesignSizeTheRootFillsTheTargetUntouched)
{
    const ScreenPresentation p = GuiSystem::ComputePresentation(engine.gui->MainRoot(), {800.0f, 600.0f}, {0.0f, 0.0f, 800.0f, 600.0f});
    EXPECT_FALSE(p.valid);
    engine.gui->PrepareScreen(nullptr, Target(800, 600));
    EXPECT_EQ(drawer.last.x, 0);
    EXPECT_EQ(drawer.last.width, 800u);
    EXPECT_EQ(drawer.last.height, 600u);
    EXPECT_FLOAT_EQ(Main().GetPixelRatio(), 1.0f);
    const core::Float2 point = GuiSystem::PointToRoot(engine.gui->MainRoot(), {123.0f, 45.0f});
    EXPECT_FLOAT_EQ(point.x, 123.0f);
    EXPECT_FLOAT_EQ(point.y, 45.0f);
    // Zero sizes and empty viewports.
    EXPECT_FALSE(GuiSystem::ComputePresentation(engine.gui->MainRoot(), {0.0f, 600.0f}, {}).valid);
    EXPECT_FALSE(GuiSystem::ComputePresentation(engine.gui->MainRoot(), {800.0f, 600.0f}, {}).valid) << "no viewport is the whole target";
}

// A lock to the shape the window lacks turns the root a quarter: Landscape in an upright window,
// Portrait in a landscape one; a window of the locked shape is not turned.
TEST_F(Presentation, AnOrientationLockInAWindowOfTheOtherShapeTurnsTheRootAQuarter)
{
    struct Row
    {
        const char* name;
        core::ScreenOrientation orientation;
        u32 width, height; // the window, of the other shape
    };
    const Row rows[] = {{"landscape lock", core::ScreenOrientation::Landscape, 720, 1280},
                        {"portrait lock", core::ScreenOrientation::Portrait, 1280, 720}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const f32 w = static_cast<f32>(row.width), h = static_cast<f32>(row.height);
        engine.gui->SetOrientation(static_cast<i32>(row.orientation));
        const ScreenPresentation p = GuiSystem::ComputePresentation(engine.gui->MainRoot(), {w, h}, {0.0f, 0.0f, w, h});
        ASSERT_TRUE(p.valid);
        EXPECT_EQ(p.rotation, 3);
        EXPECT_FLOAT_EQ(p.rootSize.x, h);
        EXPECT_FLOAT_EQ(p.rootSize.y, w);
        // Root (x, y) lands at (y, rect height - x).
        const core::Float2 origin = Apply(p.transform, {0.0f, 0.0f});
        EXPECT_FLOAT_EQ(origin.x, 0.0f);
        EXPECT_FLOAT_EQ(origin.y, h);
        const core::Float2 corner = Apply(p.transform, {h, w});
        EXPECT_FLOAT_EQ(corner.x, w);
        EXPECT_FLOAT_EQ(corner.y, 0.0f);
        engine.gui->PrepareScreen(nullptr, Target(row.width, row.height));
        EXPECT_EQ(engine.gui->MainRoot().m_rotation, 3);
        EXPECT_FLOAT_EQ(Main().GetViewportSize().x, h);
        EXPECT_FLOAT_EQ(Main().GetViewportSize().y, w);
        // A window of the locked shape is not turned.
        EXPECT_EQ(GuiSystem::ComputePresentation(engine.gui->MainRoot(), {h, w}, {0.0f, 0.0f, h, w}).rotation, 0);
    }
}

TEST_F(Presentation, APreRotationTurnsTheWholeRootInsideTheTarget)
{
    engine.gui->PrepareScreen(nullptr, Target(1280, 720, 2));
    EXPECT_EQ(drawer.last.x, 0);
    EXPECT_EQ(drawer.last.y, 0);
    EXPECT_EQ(drawer.last.width, 1280u);
    EXPECT_EQ(drawer.last.height, 720u);
    const core::Float2 origin = Apply(drawer.last.transform, {0.0f, 0.0f});
    EXPECT_FLOAT_EQ(origin.x, 1280.0f);
    EXPECT_FLOAT_EQ(origin.y, 720.0f);
    const core::Float2 corner = Apply(drawer.last.transform, {1280.0f, 720.0f});
    EXPECT_FLOAT_EQ(corner.x, 0.0f);
    EXPECT_FLOAT_EQ(corner.y, 0.0f);
    // A quarter turn swaps the target (the viewport is of the turned frame): the root lays out at
    // the turned size.
    OverlayTargetInfo turned = Target(720, 1280, 1);
    turned.viewport = {0.0f, 0.0f, 1280.0f, 720.0f};
    engine.gui->PrepareScreen(nullptr, turned);
    EXPECT_EQ(drawer.last.width, 720u);
    EXPECT_EQ(drawer.last.height, 1280u);
    EXPECT_FLOAT_EQ(Main().GetViewportSize().x, 1280.0f);
    EXPECT_FLOAT_EQ(Main().GetViewportSize().y, 720.0f);
}

// A letterboxed rectangle off the target's corner turns with the swap chain: each quarter turn
// carries its corners round the target, and the turns add to the root's own.
TEST(PresentationPreRotation, ARectangleTurnsRoundTheTargetAndTheTurnsAdd)
{
    ScreenPresentation letterboxed;
    letterboxed.valid = true;
    letterboxed.rect = {100.0f, 50.0f, 400.0f, 300.0f};
    letterboxed.rootSize = {400.0f, 300.0f};
    letterboxed.pixelRatio = 1.0f;
    letterboxed.rotation = 3;
    const struct
    {
        i32 k;
        core::Float4 rect;
        i32 rotation;
    } cases[] = {
        {0, {100.0f, 50.0f, 400.0f, 300.0f}, 3},
        {1, {250.0f, 100.0f, 300.0f, 400.0f}, 0},
        {2, {500.0f, 250.0f, 400.0f, 300.0f}, 1},
        {3, {50.0f, 500.0f, 300.0f, 400.0f}, 2},
    };
    for (const auto& c : cases)
    {
        const ScreenPresentation turned = ApplyPreRotation(letterboxed, {1000.0f, 600.0f}, c.k);
        EXPECT_FLOAT_EQ(turned.rect.x, c.rect.x) << c.k;
        EXPECT_FLOAT_EQ(turned.rect.y, c.rect.y) << c.k;
        EXPECT_FLOAT_EQ(turned.rect.z, c.rect.z) << c.k;
        EXPECT_FLOAT_EQ(turned.rect.w, c.rect.w) << c.k;
        EXPECT_EQ(turned.rotation, c.rotation) << c.k;
    }
}

TEST_F(Presentation, ADrawForAnotherTargetRecordsAgainInsideThePass)
{
    engine.gui->PrepareScreen(nullptr, Target(800, 600));
    engine.gui->DrawScreen(nullptr, Target(800, 600));
    EXPECT_EQ(drawer.calls, (std::vector<std::string>{"begin 3", "record 0", "draw 0"}));
    drawer.calls.clear();
    // A second Draw finds the record consumed; a resize between Prepare and Draw records again.
    engine.gui->DrawScreen(nullptr, Target(800, 600));
    engine.gui->PrepareScreen(nullptr, Target(800, 600));
    engine.gui->DrawScreen(nullptr, Target(1024, 600));
    EXPECT_EQ(drawer.calls, (std::vector<std::string>{"record-and-draw", "begin 3", "record 0", "record-and-draw"}));
    EXPECT_EQ(drawer.last.width, 1024u);
}

TEST_F(Presentation, NothingDrawsWithoutARendererOrATarget)
{
    drawer.ready = false;
    engine.gui->PrepareScreen(nullptr, Target(800, 600));
    engine.gui->DrawScreen(nullptr, Target(800, 600));
    EXPECT_TRUE(drawer.calls.empty());
    drawer.ready = true;
    engine.gui->PrepareScreen(nullptr, Target(0, 600));
    engine.gui->DrawScreen(nullptr, Target(0, 600));
    EXPECT_EQ(drawer.calls, (std::vector<std::string>{"begin 3"}));
}

TEST_F(Presentation, TheCurrentContextRootDrawsBeneathTheMainRoot)
{
    engine.gui->SetMultiRoot(true);
    core::RuntimeObject object(core::DefaultAllocator(), "ctx");
    ASSERT_NE(engine.gui->RootForObject(&object), nullptr);
    engine.gui->SetCurrentContext(&object);
    engine.gui->PrepareScreen(nullptr, Target(800, 600));
    engine.gui->DrawScreen(nullptr, Target(800, 600));
    EXPECT_EQ(drawer.calls, (std::vector<std::string>{"begin 3", "record 1", "record 0", "draw 1", "draw 0"}));
    engine.gui->RemoveContextRoot(object.Serial());
}
