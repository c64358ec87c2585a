// GUI pointer routing: which root takes the pointer (overlays, screens, canvas layers, world
// panels by ray), the capture of a press until release, the leave move of a root that lost the
// pointer, what is reported to the input system, the unhandled Back key, and dropped files.

#include "GuiTestSupport.h"
#include "RoutingTestSupport.h"

#include "GameGui/GameKit/Screens.h"
#include "GameGui/LoadingScreen.h"
#include "GameGui/PointerRouting.h"
#include "GameGui/TouchGuide.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/Input/GuiInputBridge.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Windows.h"
#include "Input/InputActions.h"
#include "Scene/Scene.h"
#include "Shell/ShellTypes.h"

#include <cstdio>
#include <memory>
#include <vector>

using namespace gamegui;
using namespace guitest;

namespace
{
    constexpr shell::KeyCode kBack = 117;
    constexpr shell::KeyCode kReturn = 61;

    // World panels of scenes, a camera at (0, 0, 5) looking down -z, and the hosts' bridges.
    class FakeTargets final : public ComponentPointerTargets
    {
    public:
        struct Panel
        {
            scene::Scene* scene = nullptr;
            WorldPanelTarget target;
        };

        gui::GuiInputBridge* FindHostBridge(const gui::SceneRoot* root) override
        {
            for (usize i = 0; i < roots.size(); ++i)
            {
                if (roots[i].Get() == root)
                    return bridges[i].get();
            }
            return nullptr;
        }
        bool MainCameraInverseViewProjection(scene::Scene*, f32 aspect, core::Float4x4& out) override
        {
            const core::Float4x4 view = core::Float4x4::LookAt({0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
            const core::Float4x4 projection = core::Float4x4::Perspective(1.0f, aspect, 0.1f, 100.0f);
            out = core::Float4x4::Inverse(core::Float4x4::Mul(view, projection));
            return hasCamera;
        }
        void ForEachPickablePanel(scene::Scene* scene, const core::Function<void(const WorldPanelTarget&)>& visit) override
        {
            for (const Panel& panel : panels)
            {
                if (panel.scene == scene)
                    visit(panel.target);
            }
        }

        // A 1 x 1 m panel facing the camera at depth z (x offset dx) with a fresh host root.
        gui::SceneRoot* AddPanel(gui::Gui* owner, scene::Scene* scene, f32 z, f32 dx = 0.0f)
        {
            roots.push_back(core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), core::Ref<gui::Gui>(owner)));
            bridges.push_back(std::make_unique<gui::GuiInputBridge>(roots.back()->GetContext()));
            Panel panel;
            panel.scene = scene;
            panel.target.world.m[12] = dx;
            panel.target.world.m[14] = z;
            panel.target.size = {1.0f, 1.0f};
            panel.target.pixelSize = {200.0f, 100.0f};
            panel.target.root = roots.back().Get();
            panels.push_back(panel);
            return roots.back().Get();
        }

        bool hasCamera = true;
        std::vector<Panel> panels;
        std::vector<core::Ref<gui::SceneRoot>> roots;
        std::vector<std::unique_ptr<gui::GuiInputBridge>> bridges;
    };

    class Routing : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            engine.registry.Start();
            engine.input->SetSourceOverride(&source, 0);
            engine.gui->SetComponentTargets(&targets);
            engine.gui->PrepareRoot(*engine.gui->MainSceneRoot(), {800.0f, 600.0f});
        }
        void TearDown() override
        {
            for (scene::Scene* scene : scenes)
                engine.gui->OnSceneDestroyed(scene);
            engine.input->ClearSourceOverride(&source);
        }

        // A scene with a canvas layer laid out at 800 x 600, optionally with a box at its top left.
        gui::SceneRoot* AddScene(scene::Scene& scene, bool withBox)
        {
            engine.gui->OnSceneCreated(&scene);
            scenes.push_back(&scene);
            gui::SceneRoot* layer = engine.gui->FindSceneEntry(&scene)->m_layer.Get();
            if (withBox)
            {
                boxes.push_back(MakeBox(100.0f, 100.0f));
                holders.push_back(MakeHolder(boxes.back().Get()));
                layer->AddChild(holders.back().Get());
            }
            engine.gui->PrepareRoot(*layer, {800.0f, 600.0f});
            return layer;
        }
        // A box at the main root's top left, in the screens layer (not pushed as a screen).
        void AddMainBox()
        {
            boxes.push_back(MakeBox(100.0f, 100.0f));
            holders.push_back(MakeHolder(boxes.back().Get()));
            engine.gui->MainScreens()->AddChild(holders.back().Get());
            engine.gui->PrepareRoot(*engine.gui->MainSceneRoot(), {800.0f, 600.0f});
        }
        void Frame(f32 x, f32 y, bool down = false)
        {
            source.Pointer(x, y, down);
            engine.gui->BeginFrame(0.016f);
            engine.gui->EndFrame();
            source.events.clear();
        }

        Engine engine;
        FakeSource source;
        FakeTargets targets;
        std::vector<scene::Scene*> scenes;
        std::vector<core::Ref<gui::UIWidget>> boxes;
        std::vector<core::Ref<gui::UIWidget>> holders;
    };
} // namespace

TEST_F(Routing, APointerLeavingACanvasLayerMovesItFarAwayOnce)
{
    scene::Scene scene(core::DefaultAllocator(), "s");
    gui::SceneRoot* layer = AddScene(scene, true);
    Frame(50.0f, 50.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), layer);
    EXPECT_TRUE(engine.gui->WantsPointer());
    EXPECT_FLOAT_EQ(layer->GetContext()->GetPointerPosition().x, 50.0f);
    Frame(500.0f, 500.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot());
    EXPECT_FALSE(engine.gui->WantsPointer());
    EXPECT_FLOAT_EQ(layer->GetContext()->GetPointerPosition().x, -1000000.0f);
    EXPECT_FLOAT_EQ(layer->GetContext()->GetPointerPosition().y, -1000000.0f);
    EXPECT_FLOAT_EQ(engine.gui->MainSceneRoot()->GetContext()->GetPointerPosition().x, 500.0f);
}

TEST_F(Routing, APressOnEmptySpaceKeepsItsRootAndNeverWantsThePointerUntilRelease)
{
    scene::Scene scene(core::DefaultAllocator(), "s");
    gui::SceneRoot* layer = AddScene(scene, true);
    Frame(500.0f, 500.0f, true);
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot());
    EXPECT_FALSE(engine.gui->WantsPointer());
    // Dragged over the layer's box: still the main root's, still not the GUI's.
    Frame(50.0f, 50.0f, true);
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot());
    EXPECT_FALSE(engine.gui->WantsPointer());
    EXPECT_FALSE(engine.input->Actions().CaptureFlags().pointer);
    // Released there: the layer takes it.
    Frame(50.0f, 50.0f, false);
    Frame(50.0f, 50.0f, false);
    EXPECT_EQ(engine.gui->HoveredRoot(), layer);
    EXPECT_TRUE(engine.gui->WantsPointer());
}

// A slow frame carries several mouse events: each goes where it happened, in order. A click on
// A with the pointer resting on B by the frame's end clicks A; two clicks in one frame are two; a
// press on A dragged off to B and released there in one frame clicks neither.
TEST_F(Routing, EachMouseEventOfAFrameLandsWhereItHappened)
{
    core::Ref<gui::UIWidget> a = MakeBox(100.0f, 100.0f);
    core::Ref<gui::UIWidget> b = MakeBox(100.0f, 100.0f);
    core::Ref<gui::UIWidget> holder = MakeHolder(a.Get());
    holder->AddChild(b.Get());
    engine.gui->MainScreens()->AddChild(holder.Get());
    engine.gui->PrepareRoot(*engine.gui->MainSceneRoot(), {800.0f, 600.0f});
    std::vector<std::string> clicks;
    for (auto [box, name] : {std::pair<gui::UIWidget*, const char*>{a.Get(), "A"}, {b.Get(), "B"}})
        box->AddEventListener(gui::event::kClick,
                              core::Function<void(gui::GuiEvent&)>([&clicks, name = name](gui::GuiEvent&) { clicks.push_back(name); }));
    auto frame = [&](std::initializer_list<shell::InputEvent> events, f32 x, f32 y) {
        source.events.assign(events);
        // The polled state holds the frame's end: where the pointer is, and both edges.
        source.mouse.x = x;
        source.mouse.y = y;
        source.mouse.pressed[0] = source.mouse.released[0] = true;
        source.mouse.down[0] = false;
        engine.gui->BeginFrame(0.016f);
        engine.gui->EndFrame();
        source.events.clear();
        source.mouse.pressed[0] = source.mouse.released[0] = false;
    };
    using K = shell::InputEventKind;
    auto at = [](K kind, f32 x, f32 y) { return FakeSource::MouseEvent(kind, x, y); };
    Frame(500.0f, 500.0f);
    frame({at(K::MouseMove, 50, 50), at(K::MouseDown, 50, 50), at(K::MouseUp, 50, 50), at(K::MouseMove, 50, 150)}, 50, 150);
    EXPECT_EQ(clicks, (std::vector<std::string>{"A"}));
    EXPECT_FLOAT_EQ(engine.gui->MainSceneRoot()->GetContext()->GetPointerPosition().y, 150.0f);
    clicks.clear();
    frame({at(K::MouseMove, 50, 50), at(K::MouseDown, 50, 50), at(K::MouseUp, 50, 50), at(K::MouseMove, 50, 150),
           at(K::MouseDown, 50, 150), at(K::MouseUp, 50, 150)},
          50, 150);
    EXPECT_EQ(clicks, (std::vector<std::string>{"A", "B"}));
    clicks.clear();
    frame({at(K::MouseMove, 50, 50), at(K::MouseDown, 50, 50), at(K::MouseMove, 50, 150), at(K::MouseUp, 50, 150)}, 50, 150);
    EXPECT_TRUE(clicks.empty()) << clicks.front();
}

// A run of moves in one frame is routed as its last one: the GUI sees as many moves for 4n queued
// moves as for n (the last event's and the poll's), and a press after the run lands at its end.
TEST_F(Routing, ARunOfMovesInAFrameCostsOneMove)
{
    AddMainBox();
    usize moves = 0;
    boxes.back()->AddEventListener(gui::event::kMouseMove, core::Function<void(gui::GuiEvent&)>([&moves](gui::GuiEvent&) { ++moves; }));
    Frame(500.0f, 500.0f);
    usize seen[2] = {0, 0};
    for (usize round = 0; round < 2; ++round)
    {
        const usize n = round == 0 ? 25 : 100;
        moves = 0;
        for (usize i = 0; i < n; ++i)
            source.events.push_back(FakeSource::MouseEvent(shell::InputEventKind::MouseMove, 10.0f + f32(i % 80), 40.0f));
        source.mouse.x = 10.0f + f32((n - 1) % 80);
        source.mouse.y = 40.0f;
        engine.gui->BeginFrame(0.016f);
        engine.gui->EndFrame();
        source.events.clear();
        seen[round] = moves;
    }
    EXPECT_GT(seen[0], 0u);
    EXPECT_EQ(seen[1], seen[0]) << "moves seen for 25 and 100 queued moves";
}

// Within one frame a press keeps the root it began in until its release, and the next press
// picks its root afresh: a click on a canvas layer's box, then a press held on the main root's
// empty space, each reach their own root, and the layer sees the pointer leave.
TEST_F(Routing, AFramesPressesEachKeepTheRootTheyBeganIn)
{
    scene::Scene scene(core::DefaultAllocator(), "s");
    gui::SceneRoot* layer = AddScene(scene, true);
    std::vector<std::string> downs;
    boxes[0]->AddEventListener(gui::event::kMouseDown,
                               core::Function<void(gui::GuiEvent&)>([&downs](gui::GuiEvent&) { downs.push_back("layer"); }));
    using K = shell::InputEventKind;
    Frame(500.0f, 500.0f);
    source.events = {FakeSource::MouseEvent(K::MouseMove, 50, 50), FakeSource::MouseEvent(K::MouseDown, 50, 50),
                     FakeSource::MouseEvent(K::MouseUp, 50, 50), FakeSource::MouseEvent(K::MouseMove, 500, 500),
                     FakeSource::MouseEvent(K::MouseDown, 500, 500)};
    source.mouse.x = 500.0f;
    source.mouse.y = 500.0f;
    source.mouse.down[0] = source.mouse.pressed[0] = source.mouse.released[0] = true;
    engine.gui->BeginFrame(0.016f);
    engine.gui->EndFrame();
    source.events.clear();
    EXPECT_EQ(downs, (std::vector<std::string>{"layer"}));
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot());
    EXPECT_FLOAT_EQ(layer->GetContext()->GetPointerPosition().x, -1000000.0f);
    EXPECT_FALSE(engine.gui->WantsPointer()) << "the held press began on empty space";
    // Dragged back over the layer's box the press stays the main root's.
    source.Pointer(50.0f, 50.0f, true);
    engine.gui->BeginFrame(0.016f);
    engine.gui->EndFrame();
    source.events.clear();
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot());
    EXPECT_EQ(downs.size(), 1u);
}

TEST_F(Routing, APressOnContentWantsThePointerAndReportsItUntilTheFrameEnds)
{
    AddMainBox();
    source.Pointer(50.0f, 50.0f, true);
    engine.gui->BeginFrame(0.016f);
    EXPECT_TRUE(engine.gui->WantsPointer());
    EXPECT_TRUE(engine.input->Actions().CaptureFlags().pointer);
    engine.gui->EndFrame();
    EXPECT_FALSE(engine.input->Actions().CaptureFlags().pointer);
    // Dragged off the content the press still counts.
    Frame(500.0f, 500.0f, true);
    EXPECT_TRUE(engine.gui->WantsPointer());
}

TEST_F(Routing, TheLoadingScreenTakesThePointerFromEveryCanvasAndPanel)
{
    scene::Scene scene(core::DefaultAllocator(), "s");
    gui::SceneRoot* layer = AddScene(scene, true);
    targets.AddPanel(engine.gui->GetGui(), &scene, 0.0f);
    core::Ref<gui::Node> screen = LoadingScreen::Build(core::DefaultAllocator(), LoadingScreen::BuiltinLogo()).root;
    engine.gui->AddOverlay(screen.Get());
    Frame(50.0f, 50.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot());
    Frame(400.0f, 300.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot());
    // Gone (or taking no pointer), the canvas gets it back.
    engine.gui->RemoveOverlay(screen.Get());
    Frame(50.0f, 50.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), layer);
    // So it does beside an overlay that is hidden, or one that takes no pointer.
    engine.gui->AddOverlay(screen.Get());
    screen->SetDisplayed(false);
    Frame(50.0f, 50.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), layer) << "hidden";
    screen->SetDisplayed(true);
    screen->SetPointerEvents(false);
    Frame(50.0f, 50.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), layer) << "taking no pointer";
    engine.gui->RemoveOverlay(screen.Get());
}

// A still pointer whose root changes under it (an overlay came up over a canvas) leaves the
// canvas too, though the frame carried no mouse event: what was hovered there is told.
TEST_F(Routing, AStillPointerLeavesTheCanvasAnOverlayCovers)
{
    scene::Scene scene(core::DefaultAllocator(), "s");
    gui::SceneRoot* layer = AddScene(scene, true);
    Frame(50.0f, 50.0f);
    ASSERT_EQ(engine.gui->HoveredRoot(), layer);
    core::Ref<gui::Node> screen = LoadingScreen::Build(core::DefaultAllocator(), LoadingScreen::BuiltinLogo()).root;
    engine.gui->AddOverlay(screen.Get());
    Frame(50.0f, 50.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot());
    EXPECT_FLOAT_EQ(layer->GetContext()->GetPointerPosition().x, -1000000.0f);
    EXPECT_FLOAT_EQ(layer->GetContext()->GetPointerPosition().y, -1000000.0f);
    engine.gui->RemoveOverlay(screen.Get());
}

TEST_F(Routing, WorldPanelsArePickedAlongTheRayTheNearerWinning)
{
    scene::Scene far(core::DefaultAllocator(), "far");
    scene::Scene near(core::DefaultAllocator(), "near");
    AddScene(far, false);
    AddScene(near, false);
    gui::SceneRoot* farRoot = targets.AddPanel(engine.gui->GetGui(), &far, 0.0f);
    gui::SceneRoot* nearRoot = targets.AddPanel(engine.gui->GetGui(), &near, 1.0f);
    Frame(400.0f, 300.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), nearRoot);
    EXPECT_TRUE(engine.gui->WantsPointer());
    // The centre of the panel is the centre of its document.
    EXPECT_NEAR(nearRoot->GetContext()->GetPointerPosition().x, 100.0f, 0.01f);
    EXPECT_NEAR(nearRoot->GetContext()->GetPointerPosition().y, 50.0f, 0.01f);
    // Order of the entries does not matter: the far one listed first in its own scene still loses.
    targets.panels[1].target.world.m[14] = -1.0f;
    Frame(400.0f, 300.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), farRoot);
    // Without a camera nothing is picked.
    targets.hasCamera = false;
    Frame(400.0f, 300.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot());
}

TEST_F(Routing, InRelativeModePanelsArePickedAtTheScreenCentre)
{
    scene::Scene scene(core::DefaultAllocator(), "s");
    AddScene(scene, false);
    gui::SceneRoot* panel = targets.AddPanel(engine.gui->GetGui(), &scene, 0.0f);
    Frame(5.0f, 5.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot()) << "the corner misses the panel";
    source.mouse.relative = true;
    Frame(5.0f, 5.0f);
    EXPECT_EQ(engine.gui->HoveredRoot(), panel);
}

// A modal box open on a world panel has the keyboard wherever the pointer is: Return with the
// pointer off the panel answers it. Without a modal box the keys follow the pointer: a focused
// button on the panel is not pressed from elsewhere.
TEST_F(Routing, AnOpenModalBoxHasTheKeyboardWhereverThePointerIs)
{
    scene::Scene scene(core::DefaultAllocator(), "s");
    AddScene(scene, false);
    gui::SceneRoot* panel = targets.AddPanel(engine.gui->GetGui(), &scene, 0.0f);
    core::Ref<gui::Button> button = core::MakeRef<gui::Button>(core::DefaultAllocator());
    int clicks = 0;
    button->SetOnClick([&] { ++clicks; });
    panel->AddChild(button.Get());
    core::Ref<gui::MessageBox> box = core::MakeRef<gui::MessageBox>(core::DefaultAllocator());
    panel->AddChild(box.Get());
    ASSERT_TRUE(box->ApplyMarkupAttribute("buttons", "yes-no"));
    engine.gui->PrepareRoot(*panel, {200.0f, 100.0f});

    struct Case
    {
        const char* what;
        f32 x, y; // the pointer: the panel is at the window's centre
        bool open;
        const char* result;
        int clicks;
    } cases[] = {
        {"no box, pointer away", 5.0f, 5.0f, false, "", 0},
        {"no box, pointer on the panel", 400.0f, 300.0f, false, "", 1},
        {"box open, pointer away", 5.0f, 5.0f, true, "yes", 1},
        {"box open, pointer on the panel", 400.0f, 300.0f, true, "yes", 1},
        {"box answered, pointer away", 5.0f, 5.0f, false, "yes", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Frame(c.x, c.y);
        if (c.open)
            ASSERT_TRUE(box->Show());
        else
            button->Focus();
        source.Key(kReturn);
        Frame(c.x, c.y);
        EXPECT_FALSE(box->IsOpen());
        EXPECT_EQ(std::string(box->GetResult().Data(), box->GetResult().Size()), c.result);
        EXPECT_EQ(clicks, c.clicks);
        engine.gui->PrepareRoot(*panel, {200.0f, 100.0f});
        engine.gui->GetGui()->Update(1000000000);
    }
}

// The keys go where the focus is: a field of a world panel focused by a press keeps the keys
// (the typing reaches it, and the keyboard stays the GUI's) when the pointer moves off the panel;
// a press beside the panel, on no GUI content, takes the focus from the field along with the
// keys, so no field shows a focus ring while the game's keys act.
TEST_F(Routing, APressBesideAFocusedFieldTakesItsFocusWithTheKeys)
{
    scene::Scene scene(core::DefaultAllocator(), "s");
    AddScene(scene, false);
    gui::SceneRoot* panel = targets.AddPanel(engine.gui->GetGui(), &scene, 0.0f);
    core::Ref<gui::TextField> field = core::MakeRef<gui::TextField>(core::DefaultAllocator());
    {
        gui::ScopedStyleApply apply(field.Get());
        gui::ComputedStyle style = *field->GetComputedStyle();
        style.width = gui::Length::Px(200.0f);
        style.height = gui::Length::Px(100.0f);
        field->SetComputedStyle(style);
    }
    panel->AddChild(field.Get());
    engine.gui->PrepareRoot(*panel, {200.0f, 100.0f});
    auto type = [&](const char* text) {
        shell::InputEvent event;
        event.kind = shell::InputEventKind::TextInput;
        std::snprintf(event.text, sizeof(event.text), "%s", text);
        source.events.push_back(event);
    };
    auto typed = [&] { return std::string(field->GetText().Data(), field->GetText().Size()); };

    // A press on the field (the panel is at the window's centre) focuses it; the typing reaches it.
    Frame(400.0f, 300.0f);
    Frame(400.0f, 300.0f, true);
    Frame(400.0f, 300.0f);
    ASSERT_EQ(panel->GetContext()->GetFocused(), field.Get());
    type("c");
    Frame(400.0f, 300.0f);
    EXPECT_EQ(typed(), "c");
    EXPECT_TRUE(engine.gui->WantsText());

    // Off the panel, no press: the field keeps its focus and the keys.
    type("a");
    Frame(5.0f, 5.0f);
    EXPECT_EQ(panel->GetContext()->GetFocused(), field.Get());
    EXPECT_EQ(typed(), "ca");
    EXPECT_TRUE(engine.gui->WantsText()) << "the focused field has the keyboard wherever the pointer is";

    // A press beside it: the focus goes with the keys.
    Frame(5.0f, 5.0f, true);
    Frame(5.0f, 5.0f);
    EXPECT_EQ(panel->GetContext()->GetFocused(), nullptr);
    type("p");
    Frame(5.0f, 5.0f);
    EXPECT_EQ(typed(), "ca");
    EXPECT_FALSE(engine.gui->WantsText()) << "the game's keys act once no field holds the focus";
}

// The platform's pinches reach the GUI's gesture handling in the root the pointer went to: a box
// that takes pinches (touch action none) sees the start, the scale of each step and the end.
TEST_F(Routing, PinchEventsReachTheGesturesOfTheNodeUnderThePointer)
{
    AddMainBox();
    gui::UIWidget* box = boxes.back().Get();
    box->SetTouchAction(0);
    std::vector<std::string> seen;
    for (gui::GuiEventType type : {gui::event::kGestureStart, gui::event::kGestureChange, gui::event::kGestureEnd})
        box->AddEventListener(type, [&seen, type](gui::GuiEvent& e) {
            if (e.phase == gui::GuiEventPhase::Bubble)
                return;
            const char* names[] = {"start", "change", "end"};
            seen.push_back(std::string(names[type - gui::event::kGestureStart]) + " " +
                           std::to_string(static_cast<int>(static_cast<gui::GestureEvent&>(e).scale * 100.0f)));
        });
    auto pinch = [&](shell::InputEventKind kind, f32 value) {
        shell::InputEvent event;
        event.kind = kind;
        event.value = value;
        source.events.push_back(event);
    };
    Frame(50.0f, 50.0f);
    pinch(shell::InputEventKind::PinchBegin, 1.0f);
    pinch(shell::InputEventKind::PinchUpdate, 2.0f);
    Frame(50.0f, 50.0f);
    pinch(shell::InputEventKind::PinchUpdate, 0.75f);
    pinch(shell::InputEventKind::PinchEnd, 1.5f);
    Frame(50.0f, 50.0f);
    EXPECT_EQ(seen, (std::vector<std::string>{"start 100", "change 200", "change 150", "end 150"}));
}

TEST(RoutingRay, APanelSeenEdgeOnOrBehindIsNeverHit)
{
    ScreenRay ray;
    ray.origin = {0.0f, 0.0f, 5.0f};
    ray.direction = {0.0f, 0.0f, -1.0f};
    WorldPanelTarget panel;
    panel.size = {1.0f, 1.0f};
    f32 distance = 0.0f;
    core::Float2 uv;
    ASSERT_TRUE(HitWorldPanel(ray, panel, distance, uv));
    EXPECT_FLOAT_EQ(distance, 5.0f);
    EXPECT_FLOAT_EQ(uv.x, 0.5f);
    // Turned a quarter about y: the ray runs in its plane.
    WorldPanelTarget edgeOn = panel;
    edgeOn.world.m[0] = 0.0f;
    edgeOn.world.m[2] = 1.0f;
    edgeOn.world.m[8] = -1.0f;
    edgeOn.world.m[10] = 0.0f;
    EXPECT_FALSE(HitWorldPanel(ray, edgeOn, distance, uv));
    // Behind the origin, beside the panel, and a degenerate scale.
    WorldPanelTarget behind = panel;
    behind.world.m[14] = 6.0f;
    EXPECT_FALSE(HitWorldPanel(ray, behind, distance, uv));
    WorldPanelTarget beside = panel;
    beside.world.m[12] = 0.6f;
    EXPECT_FALSE(HitWorldPanel(ray, beside, distance, uv));
    WorldPanelTarget flat = panel;
    flat.world.m[0] = 0.0f;
    EXPECT_FALSE(HitWorldPanel(ray, flat, distance, uv));
    // A degenerate camera gives a zero direction that hits nothing.
    const ScreenRay none = ScreenPointToRay({1.0f, 1.0f}, {2.0f, 2.0f}, core::Float4x4());
    EXPECT_FLOAT_EQ(none.length, 1e-12f);
    EXPECT_FALSE(HitWorldPanel(none, panel, distance, uv));
}

TEST(RoutingRay, TheRayRunsFromTheNearPlaneThroughThePoint)
{
    const core::Float4x4 view = core::Float4x4::LookAt({0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    const core::Float4x4 projection = core::Float4x4::Perspective(1.0f, 2.0f, 0.1f, 100.0f);
    const core::Float4x4 inverse = core::Float4x4::Inverse(core::Float4x4::Mul(view, projection));
    const ScreenRay ray = ScreenPointToRay({400.0f, 200.0f}, {800.0f, 400.0f}, inverse);
    EXPECT_NEAR(ray.origin.z, 4.9f, 1e-3f);
    EXPECT_NEAR(ray.direction.z, -1.0f, 1e-5f);
    EXPECT_NEAR(ray.length, 99.9f, 0.05f);
    const ScreenRay right = ScreenPointToRay({800.0f, 200.0f}, {800.0f, 400.0f}, inverse);
    EXPECT_GT(right.direction.x, 0.0f);
}

TEST_F(Routing, TheBackKeyIsUnhandledOnlyWhenNeitherTheGuiNorABindingUsesIt)
{
    source.Key(kBack);
    Frame(500.0f, 500.0f);
    // The frame's events were cleared by Frame; BackUnhandled is of that frame.
    source.Key(kBack);
    source.Pointer(500.0f, 500.0f, false);
    engine.gui->BeginFrame(0.016f);
    EXPECT_TRUE(engine.gui->BackUnhandled());
    engine.gui->EndFrame();
    source.events.clear();
    engine.gui->BeginFrame(0.016f);
    EXPECT_FALSE(engine.gui->BackUnhandled()) << "no key this frame";
    engine.gui->EndFrame();
    source.Key(40);
    engine.gui->BeginFrame(0.016f);
    EXPECT_FALSE(engine.gui->BackUnhandled()) << "another key";
    engine.gui->EndFrame();
    source.events.clear();

    // A game binding of the key keeps it from the shell.
    input::InputActions map;
    core::Array<input::InputActionSet> sets;
    input::InputActionSet set;
    set.name = core::WideString("ui");
    input::InputAction action;
    action.name = core::WideString("back");
    input::InputBinding binding;
    binding.source = static_cast<u8>(input::InputBindingSource::Key);
    binding.code = static_cast<u32>(kBack);
    action.bindings.PushBack(binding);
    set.actions.PushBack(std::move(action));
    sets.PushBack(std::move(set));
    map.Bind(sets.AsSpan());
    engine.gui->SetInputMapOverride(&map);
    source.Key(kBack);
    engine.gui->BeginFrame(0.016f);
    EXPECT_FALSE(engine.gui->BackUnhandled());
    engine.gui->EndFrame();
    engine.gui->SetInputMapOverride(nullptr);
}

// A Back the GUI uses (the screen stack goes back a screen) is no unhandled Back: the shell's
// own back action would leave the game.
TEST_F(Routing, ABackTheScreensUseIsHandled)
{
    ScreenStack* stack = core::Cast<ScreenStack>(static_cast<core::Object*>(engine.gui->MainScreens()));
    ASSERT_NE(stack, nullptr);
    for (int i = 0; i < 2; ++i)
    {
        core::Ref<Screen> screen = core::MakeRef<Screen>(core::DefaultAllocator());
        core::Ref<gui::UIWidget> button = core::MakeRef<gui::UIWidget>(core::DefaultAllocator());
        button->SetFocusable(true);
        screen->AddChild(button.Get());
        ASSERT_NE(stack->Push(screen.Get()), nullptr);
    }
    Frame(500.0f, 500.0f);
    ASSERT_EQ(stack->Count(), 2);
    source.Key(kBack);
    source.Pointer(500.0f, 500.0f, false);
    engine.gui->BeginFrame(0.016f);
    EXPECT_EQ(stack->Count(), 1) << "the GUI went back a screen";
    EXPECT_FALSE(engine.gui->BackUnhandled());
    engine.gui->EndFrame();
    source.events.clear();
}

// The hovered and captured roots are looked up at the frame's start and again only after mouse
// events were sent (their handlers may drop a root): a still pointer costs one look-up a frame.
TEST_F(Routing, APointerRootsLookUpFollowsTheEventsSent)
{
    AddMainBox();
    Frame(50.0f, 50.0f);
    struct Row
    {
        const char* what;
        f32 x, y;
        bool down;
        u64 lookUps;
    };
    const Row rows[] = {
        {"a still pointer", 50.0f, 50.0f, false, 1},
        {"a still pointer again", 50.0f, 50.0f, false, 1},
        {"a move: before, at the event and after", 60.0f, 50.0f, false, 3},
        {"a press where it rests: before, at the event and after", 60.0f, 50.0f, true, 3},
        {"the press held still", 60.0f, 50.0f, true, 1},
    };
    for (const Row& row : rows)
    {
        const u64 before = engine.gui->PointerRootResolveCount();
        Frame(row.x, row.y, row.down);
        EXPECT_EQ(engine.gui->PointerRootResolveCount() - before, row.lookUps) << row.what;
        EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot()) << row.what;
    }
}

TEST_F(Routing, NoInputOrNoPointerReportsNothing)
{
    source.hasMouse = false;
    AddMainBox();
    Frame(50.0f, 50.0f);
    EXPECT_FALSE(engine.gui->WantsPointer());
    // A touch is a pointer, and the first one latches touch input for good.
    EXPECT_FALSE(engine.gui->TouchSeen());
    shell::TouchPoint touch;
    touch.windowX = 50.0f;
    touch.windowY = 50.0f;
    source.touches.points.push_back(touch);
    Frame(50.0f, 50.0f);
    EXPECT_TRUE(engine.gui->TouchSeen());
    EXPECT_TRUE(engine.gui->WantsPointer());
    source.touches.points.clear();
    Frame(50.0f, 50.0f);
    EXPECT_TRUE(engine.gui->TouchSeen());
}

TEST_F(Routing, AMappedRootGetsThePointerThroughItsPresentation)
{
    engine.gui->SetRenderSize(1600, 1200, static_cast<i32>(core::FitMode::Letterbox));
    RecordingDrawer drawer;
    engine.gui->SetScreenDrawer(&drawer);
    OverlayTargetInfo target;
    target.width = 800;
    target.height = 600;
    target.viewport = {0.0f, 0.0f, 800.0f, 600.0f};
    engine.gui->PrepareScreen(nullptr, target);
    AddMainBox();
    engine.gui->PrepareScreen(nullptr, target);
    // Render-target (80, 80) is root (40, 40), drawn at half scale: inside the 100-unit box;
    // render-target (150, 150) is outside it.
    Frame(80.0f, 80.0f);
    EXPECT_FLOAT_EQ(engine.gui->MainSceneRoot()->GetContext()->GetPointerPosition().x, 40.0f);
    EXPECT_TRUE(engine.gui->WantsPointer());
    Frame(150.0f, 150.0f);
    EXPECT_FLOAT_EQ(engine.gui->MainSceneRoot()->GetContext()->GetPointerPosition().x, 75.0f);
    EXPECT_FALSE(engine.gui->WantsPointer());
    engine.gui->SetScreenDrawer(nullptr);
}

TEST_F(Routing, TheTouchGuideShowsFromTheFirstTouchOnWheneverTheMapHasTouchControls)
{
    input::InputActions map;
    core::Array<input::InputActionSet> sets;
    input::InputActionSet set;
    set.name = core::WideString("play");
    input::InputAction action;
    action.name = core::WideString("Jump");
    input::InputBinding binding;
    binding.source = static_cast<u8>(input::InputBindingSource::TouchRegion);
    binding.regionX = 0.8f;
    binding.regionY = 0.8f;
    binding.regionW = 0.2f;
    binding.regionH = 0.2f;
    action.bindings.PushBack(binding);
    set.actions.PushBack(std::move(action));
    sets.PushBack(std::move(set));
    map.Bind(sets.AsSpan());
    engine.gui->SetInputMapOverride(&map);
    Frame(10.0f, 10.0f);
    EXPECT_FALSE(engine.gui->GetTouchGuide()->IsVisible()) << "no touch yet";
    // A touch event latches touch input even when no finger is down by the frame's end.
    shell::InputEvent touch;
    touch.kind = shell::InputEventKind::TouchDown;
    source.events.push_back(touch);
    engine.gui->BeginFrame(0.016f);
    engine.gui->EndFrame();
    source.events.clear();
    EXPECT_TRUE(engine.gui->TouchSeen());
    EXPECT_TRUE(engine.gui->GetTouchGuide()->IsVisible());
    EXPECT_FALSE(engine.gui->GetTouchGuide()->GetPointerEvents()) << "touches pass through the guide";
    Frame(10.0f, 10.0f);
    EXPECT_TRUE(engine.gui->GetTouchGuide()->IsVisible()) << "latched";
    engine.gui->SetInputMapOverride(nullptr);
    Frame(10.0f, 10.0f);
    EXPECT_FALSE(engine.gui->GetTouchGuide()->IsVisible()) << "the input system's own map has no touch controls";
}

TEST_F(Routing, AWorldPanelsHostThatWentIsForgottenBeforeTheNextFrame)
{
    scene::Scene scene(core::DefaultAllocator(), "s");
    AddScene(scene, false);
    gui::SceneRoot* panel = targets.AddPanel(engine.gui->GetGui(), &scene, 0.0f);
    Frame(400.0f, 300.0f, true);
    ASSERT_EQ(engine.gui->HoveredRoot(), panel);
    // The host goes while the press holds: nothing is sent to it again and the pointer moves on.
    targets.panels.clear();
    targets.bridges.clear();
    targets.roots.clear();
    Frame(400.0f, 300.0f, true);
    EXPECT_EQ(engine.gui->HoveredRoot(), engine.gui->MainSceneRoot());
    EXPECT_FALSE(engine.gui->WantsPointer()) << "a fresh press on empty space";
}

// Files dropped on the window go to the node under the pointer in the root the pointer went to
// this frame: a node of the main root at the window point, a world panel's node at the panel's
// own point; where nothing takes files the drop is refused.
TEST_F(Routing, DroppedFilesReachTheNodeUnderThePointerInTheRootItWentTo)
{
    std::vector<std::string> dropped;
    auto listen = [&](gui::UIWidget& node) {
        node.SetDropTypes("files");
        node.AddEventListener(gui::event::kDrop, core::Function<void(gui::GuiEvent&)>([&](gui::GuiEvent& event) {
                                  const gui::DragEvent& drop = static_cast<const gui::DragEvent&>(event);
                                  dropped.push_back(drop.data != nullptr ? std::string(drop.data->text.CStr(), drop.data->text.Size()) : std::string());
                              }));
    };
    auto file = [](f32 x, f32 y, const char* path) {
        shell::DroppedFile dropped;
        dropped.x = x;
        dropped.y = y;
        dropped.path = core::WideString(path);
        return dropped;
    };

    AddMainBox();
    listen(*boxes.back());
    Frame(50.0f, 50.0f);
    const shell::DroppedFile onBox[] = {file(50.0f, 50.0f, "/tmp/notes.txt")};
    EXPECT_TRUE(engine.gui->DropFiles(core::Span<const shell::DroppedFile>(onBox, 1)));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], "/tmp/notes.txt");
    // Away from the box the main root has nothing that takes files.
    Frame(500.0f, 500.0f);
    const shell::DroppedFile offBox[] = {file(500.0f, 500.0f, "/tmp/other.txt")};
    EXPECT_FALSE(engine.gui->DropFiles(core::Span<const shell::DroppedFile>(offBox, 1)));
    EXPECT_EQ(dropped.size(), 1u);

    // A world panel in the middle of the window: its 200 x 100 document takes the drop at its centre.
    scene::Scene scene(core::DefaultAllocator(), "s");
    AddScene(scene, false);
    gui::SceneRoot* panel = targets.AddPanel(engine.gui->GetGui(), &scene, 0.0f);
    core::Ref<gui::UIWidget> document = MakeBox(200.0f, 100.0f);
    listen(*document);
    panel->AddChild(document.Get());
    engine.gui->PrepareRoot(*panel, {200.0f, 100.0f});
    Frame(400.0f, 300.0f);
    ASSERT_EQ(engine.gui->HoveredRoot(), panel);
    const shell::DroppedFile onPanel[] = {file(400.0f, 300.0f, "/tmp/a.png"), file(400.0f, 300.0f, "/tmp/b.png")};
    EXPECT_TRUE(engine.gui->DropFiles(core::Span<const shell::DroppedFile>(onPanel, 2)));
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[1], "2 files");
    EXPECT_FALSE(engine.gui->DropFiles(core::Span<const shell::DroppedFile>()));
}
