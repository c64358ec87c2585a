// The touch guide: hidden until touch input was seen, one circle and label per touch binding of
// the active input map at its resting place, the held stick's knob kept within its radius, and
// labels reused frame after frame.

#include "GuiTestSupport.h"

#include "GameGui/TouchGuide.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Input/InputActions.h"
#include "InputTesting/FakeInput.h"

#include <string>

using namespace gamegui;
using namespace guitest;

namespace
{
    // The region is given in fractions of the guide's size: on a guide 1000 wide, x 0.1 and w 0.2
    // cover 100 to 300. The radius matters only to sticks.
    input::InputBinding Touch(input::InputBindingSource source, f32 x, f32 y, f32 w, f32 h, f32 radius = 0.15f)
    {
        input::InputBinding binding;
        binding.source = static_cast<u8>(source);
        binding.regionX = x;
        binding.regionY = y;
        binding.regionW = w;
        binding.regionH = h;
        binding.stickRadius = radius;
        return binding;
    }

    // Adds an action with a single binding. The order of the calls matters to the tests, which
    // find an action's entry and label by its index.
    void AddAction(input::InputActionSet& set, const char* name, const input::InputBinding& binding)
    {
        input::InputAction action;
        action.name = core::WideString(name);
        action.bindings.PushBack(binding);
        set.actions.PushBack(std::move(action));
    }

    // The first match wins. An empty result stands for a missing attribute as well as for an empty
    // value, so these tests compare with non-empty text.
    std::string Attribute(const gui::UIWidget& node, const char* name)
    {
        for (const gui::MarkupAttribute& attribute : node.GetAttributes())
        {
            if (attribute.name.View() == core::StringView(name))
                return std::string(attribute.value.View().Data(), attribute.value.View().Size());
        }
        return std::string();
    }

    // Looks at the declarations set on the node itself, not at the cascade's result, so a value is
    // found even when no restyle has applied it yet.
    std::string Declared(const gui::UIWidget& node, const char* name)
    {
        for (const gui::InlineDeclaration& declaration : node.GetInlineDeclarations())
        {
            if (declaration.name.View() == core::StringView(name))
                return std::string(declaration.value.View().Data(), declaration.value.View().Size());
        }
        return std::string();
    }

    // Each test gets its own engine and input map. The guide is only borrowed from the engine's
    // gui, so it must not be used beyond the engine's life.
    class Guide : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            engine.registry.Start();
            // Lays the root out at 1000 by 500, which gives the guide the size that all pixel
            // values below are worked out from.
            engine.gui->PrepareRoot(*engine.gui->MainSceneRoot(), {1000.0f, 500.0f});
            guide = engine.gui->GetTouchGuide();
        }
        // The map is given a span over the caller's array, so each test keeps that array until its
        // last update.
        void Bind(core::Array<input::InputActionSet>& sets) { map.Bind(sets.AsSpan()); }

        Engine engine;
        input::InputActions map;
        TouchGuide* guide = nullptr;
    };
} // namespace

// The region covers x 100 to 300 and y 250 to 350, so its centre is (200, 300). The radius 47
// stays just inside half its height, 50.
TEST_F(Guide, ARegionRestsInItsCentreWithALabelSizedToIt)
{
    core::Array<input::InputActionSet> sets;
    input::InputActionSet set;
    set.name = core::WideString("play");
    AddAction(set, "Jump", Touch(input::InputBindingSource::TouchRegion, 0.1f, 0.5f, 0.2f, 0.2f));
    sets.PushBack(std::move(set));
    Bind(sets);
    ASSERT_NE(guide, nullptr);
    ASSERT_FLOAT_EQ(guide->GetSize().x, 1000.0f);

    // The second argument tells whether touch was seen. While it is false no entries are built,
    // even though the map has a control.
    guide->Update(&map, false);
    EXPECT_FALSE(guide->IsVisible()) << "no touch seen yet";
    EXPECT_TRUE(guide->Entries().IsEmpty());

    guide->Update(&map, true);
    EXPECT_TRUE(guide->IsVisible());
    ASSERT_EQ(guide->Entries().Size(), 1u);
    // The result holds the centre in x and y and the radius in z.
    const core::Float3 circle = TouchGuide::RestingCircle(guide->Entries()[0], guide->GetSize());
    EXPECT_FLOAT_EQ(circle.x, 200.0f);
    EXPECT_FLOAT_EQ(circle.y, 300.0f);
    EXPECT_FLOAT_EQ(circle.z, 47.0f);
    ASSERT_EQ(guide->Labels().Size(), 1u);
    gui::Label& label = *guide->Labels()[0];
    EXPECT_TRUE(label.IsVisible());
    EXPECT_EQ(label.GetParent(), guide);
    // Without pointer events the label cannot take input meant for what lies beneath it.
    EXPECT_FALSE(label.GetPointerEvents());
    EXPECT_EQ(Attribute(label, "font-size"), "15.04px");
    EXPECT_EQ(Attribute(label, "opacity"), "0.85");
    EXPECT_EQ(Attribute(label, "text-align"), "center");
    EXPECT_EQ(Attribute(label, "color"), "#ffffff");
    EXPECT_EQ(label.GetComputedStyle()->position, 2);
    // The label spans the circle: its width is 2 * 47 = 94 and its left edge 200 - 47 = 153. Its
    // top lies 0.65 of the font size above the centre, 300 - 9.776 = 290.224, which centres one
    // line of text roughly.
    EXPECT_FLOAT_EQ(label.GetComputedStyle()->width.value, 94.0f);
    EXPECT_FLOAT_EQ(label.GetComputedStyle()->left.value, 153.0f);
    EXPECT_NEAR(label.GetComputedStyle()->top.value, 300.0f - 15.04f * 0.65f, 1e-3f);

    // A steady set of controls makes no new labels; an empty map hides the guide and its labels.
    guide->Update(&map, true);
    EXPECT_EQ(guide->Labels().Size(), 1u);
    // This map was never bound to any set, so it offers no controls.
    input::InputActions empty;
    guide->Update(&empty, true);
    EXPECT_FALSE(guide->IsVisible());
    // The label still exists and is only hidden, ready for the next control.
    EXPECT_FALSE(guide->Labels()[0]->IsVisible());
    guide->Update(nullptr, true);
    EXPECT_FALSE(guide->IsVisible()) << "no input map";
}

// The labels' alignment, colour, size and opacity reach their style, not only their attributes,
// and the cascade keeps the place the guide gives them.
TEST_F(Guide, TheLabelsLookIsTheirStyleAndTheirPlaceOutlivesARestyle)
{
    core::Array<input::InputActionSet> sets;
    input::InputActionSet set;
    set.name = core::WideString("play");
    AddAction(set, "Jump", Touch(input::InputBindingSource::TouchRegion, 0.1f, 0.5f, 0.2f, 0.2f));
    sets.PushBack(std::move(set));
    Bind(sets);
    guide->Update(&map, true);
    // Update only declares the look; this pass runs the cascade that carries it into the style
    // read below. A cascade that reset the place would show here as a changed left or width.
    engine.gui->PrepareRoot(*engine.gui->MainSceneRoot(), {1000.0f, 500.0f});
    ASSERT_EQ(guide->Labels().Size(), 1u);
    gui::Label& label = *guide->Labels()[0];
    EXPECT_EQ(label.GetTextStyle().horizontalAlignment, 1u) << "centred";
    // The size is declared for the cascade, which applies it with a font (none is loaded here).
    EXPECT_EQ(Declared(label, "font-size"), "15.04px");
    const core::Color color = label.GetTextStyle().color;
    EXPECT_FLOAT_EQ(color.r, 1.0f);
    EXPECT_FLOAT_EQ(color.g, 1.0f);
    EXPECT_FLOAT_EQ(color.b, 1.0f);
    EXPECT_FLOAT_EQ(label.GetOpacity(), 0.85f);
    EXPECT_EQ(label.GetComputedStyle()->position, 2);
    EXPECT_FLOAT_EQ(label.GetComputedStyle()->left.value, 153.0f);
    EXPECT_FLOAT_EQ(label.GetComputedStyle()->width.value, 94.0f);

    // A steady frame declares nothing new, so the style stays as it is.
    guide->Update(&map, true);
    // The same pass again after a steady update: opacity and place must come out as before.
    engine.gui->PrepareRoot(*engine.gui->MainSceneRoot(), {1000.0f, 500.0f});
    EXPECT_FLOAT_EQ(label.GetOpacity(), 0.85f);
    EXPECT_FLOAT_EQ(label.GetComputedStyle()->left.value, 153.0f);
}

// The first control is a stick with no radius of its own, the second a region with no area, so
// both take a fallback value.
TEST_F(Guide, AStickRestsLowInItsRegionAndSmallRegionsKeepTheMinimumFont)
{
    core::Array<input::InputActionSet> sets;
    input::InputActionSet set;
    set.name = core::WideString("play");
    AddAction(set, "Move", Touch(input::InputBindingSource::TouchStick, 0.0f, 0.5f, 0.4f, 0.5f, 0.0f));
    AddAction(set, "Tiny", Touch(input::InputBindingSource::TouchRegion, 0.5f, 0.5f, 0.0f, 0.0f));
    sets.PushBack(std::move(set));
    Bind(sets);
    guide->Update(&map, true);
    ASSERT_EQ(guide->Entries().Size(), 2u);
    const TouchGuideEntry& stick = guide->Entries()[0];
    EXPECT_TRUE(stick.isStick);
    EXPECT_FLOAT_EQ(stick.radius, 0.15f) << "a radius of 0 takes the default";
    const core::Float3 rest = TouchGuide::RestingCircle(stick, guide->GetSize());
    // The stick's region covers x 0 to 400 and y 250 to 500. Its rest lies 0.3 across, at 120, and
    // three quarters down, at 250 + 187.5 = 437.5. With radius 43.75 the circle reaches down to
    // 481.25, still inside the region.
    EXPECT_FLOAT_EQ(rest.x, 120.0f);
    EXPECT_FLOAT_EQ(rest.y, 437.5f);
    EXPECT_FLOAT_EQ(rest.z, 43.75f);
    const core::Float3 tiny = TouchGuide::RestingCircle(guide->Entries()[1], guide->GetSize());
    // A region without area gives a circle of radius 0, but its label keeps a 15px font instead of
    // shrinking to nothing.
    EXPECT_FLOAT_EQ(tiny.z, 0.0f);
    EXPECT_EQ(Attribute(*guide->Labels()[1], "font-size"), "15px");
}

// KnobCentre takes the anchor, the finger and the radius, and needs no guide object or input map.
TEST(TouchGuideKnob, AHeldStickKeepsItsKnobWithinTheRadius)
{
    const f32 R = 40.0f;
    const core::Float2 anchor{100.0f, 100.0f};
    // The finger is 80 from the anchor, twice the radius, so the knob stops at 40 in the same
    // direction.
    const core::Float2 far = TouchGuide::KnobCentre(anchor, {100.0f + 2.0f * R, 100.0f}, R);
    EXPECT_FLOAT_EQ(far.x, 100.0f + R);
    EXPECT_FLOAT_EQ(far.y, 100.0f);
    // The offset (60, 80) has length 100, so it is scaled by 40 / 100 to (24, 32). Limiting x and
    // y separately would give (40, 40) and turn the direction.
    const core::Float2 diagonal = TouchGuide::KnobCentre(anchor, {160.0f, 180.0f}, R);
    EXPECT_FLOAT_EQ(diagonal.x, 124.0f);
    EXPECT_FLOAT_EQ(diagonal.y, 132.0f);
    // An offset of 10 lies within the radius, so the knob sits right under the finger.
    const core::Float2 near = TouchGuide::KnobCentre(anchor, {110.0f, 100.0f}, R);
    EXPECT_FLOAT_EQ(near.x, 110.0f);
    // A zero offset has no direction, and dividing by its length would give no number; the knob
    // must stay on the anchor.
    const core::Float2 still = TouchGuide::KnobCentre(anchor, anchor, R);
    EXPECT_FLOAT_EQ(still.x, 100.0f);
    EXPECT_FLOAT_EQ(still.y, 100.0f);
}

// Adds a control by hand first, which works without any input map, then builds the same one from a
// bound map.
TEST_F(Guide, EachControlNamesItsLabelAndAnIdleRegionDimsIt)
{
    TouchControl region;
    input::InputBinding binding = Touch(input::InputBindingSource::TouchRegion, 0.1f, 0.5f, 0.2f, 0.2f);
    region.action = "Jump";
    // The control holds a pointer, so the binding is a local that lives to the end of the test.
    region.binding = &binding;
    region.down = true;
    guide->AddControl(region);
    ASSERT_EQ(guide->Labels().Size(), 1u);
    EXPECT_EQ(std::string(guide->Labels()[0]->GetText().Data(), guide->Labels()[0]->GetText().Size()), "Jump");
    EXPECT_TRUE(guide->Entries()[0].down);

    // Through the enumeration: an idle region's label is dimmed.
    core::Array<input::InputActionSet> sets;
    input::InputActionSet set;
    set.name = core::WideString("play");
    AddAction(set, "Jump", binding);
    sets.PushBack(std::move(set));
    Bind(sets);
    // The map has been updated from no input source, so the region is idle now, unlike the control
    // added by hand with down set.
    guide->Update(&map, true);
    EXPECT_EQ(Attribute(*guide->Labels()[0], "opacity"), "0.85");
}

// A finger on a region raises its label to full opacity; a finger holding a stick hides that
// stick's label while its knob shows; both come back as they were when the fingers lift.
TEST_F(Guide, APressedRegionRaisesItsLabelAndAHeldStickHidesIts)
{
    core::Array<input::InputActionSet> sets;
    input::InputActionSet set;
    set.name = core::WideString("play");
    // The region takes the left half of the screen and the stick the right half, so each finger
    // can reach only one of them.
    input::InputBinding region = Touch(input::InputBindingSource::TouchRegion, 0.0f, 0.0f, 0.5f, 1.0f);
    input::InputBinding stick = Touch(input::InputBindingSource::TouchStick, 0.5f, 0.0f, 0.5f, 1.0f, 0.1f);
    // With no dead zone, a small pressure or movement is not filtered out.
    region.deadZone = 0.0f;
    stick.deadZone = 0.0f;
    AddAction(set, "Jump", region);
    AddAction(set, "Move", stick);
    sets.PushBack(std::move(set));
    Bind(sets);
    inputtest::FakeSource source;
    // One finger lands at x 0.25, in the region's half, and the other at 0.75, in the stick's
    // half.
    source.touches.points = {{7, 0.25f, 0.5f, 1.0f, 0.0f, 0.0f}, {9, 0.75f, 0.5f, 1.0f, 0.0f, 0.0f}};
    map.Update(source, 0.016f);
    // The stick's finger lands in one update and moves 0.05 sideways in the next, so the stick is
    // held and also deflected.
    source.touches.points[1].x = 0.8f;
    map.Update(source, 0.016f);
    // The order matters: the map reads the touches, the guide reads the map, and the layout pass
    // brings the labels' new opacity into their style.
    guide->Update(&map, true);
    engine.gui->PrepareRoot(*engine.gui->MainSceneRoot(), {1000.0f, 500.0f});
    ASSERT_EQ(guide->Labels().Size(), 2u);
    // These references are used again after the next update, which relies on the guide reusing its
    // labels instead of making new ones.
    gui::Label& jump = *guide->Labels()[0];
    gui::Label& move = *guide->Labels()[1];
    ASSERT_TRUE(guide->Entries()[0].down);
    ASSERT_TRUE(guide->Entries()[1].engaged);
    EXPECT_TRUE(jump.IsVisible());
    EXPECT_FLOAT_EQ(jump.GetOpacity(), 1.0f) << "pressed";
    EXPECT_FALSE(move.IsVisible()) << "held";

    source.touches.points.clear();
    // With no touches left, this update releases both controls; the guide sees that only when it
    // is updated afterwards.
    map.Update(source, 0.016f);
    guide->Update(&map, true);
    engine.gui->PrepareRoot(*engine.gui->MainSceneRoot(), {1000.0f, 500.0f});
    EXPECT_FLOAT_EQ(jump.GetOpacity(), 0.85f) << "lifted";
    EXPECT_TRUE(move.IsVisible()) << "let go";
}

// Before anything is pushed, the controls of both sets show: two from play and one from menu make
// three.
TEST_F(Guide, PushingASetShowsOnlyItsControls)
{
    core::Array<input::InputActionSet> sets;
    input::InputActionSet play;
    play.name = core::WideString("play");
    AddAction(play, "Jump", Touch(input::InputBindingSource::TouchRegion, 0.1f, 0.5f, 0.2f, 0.2f));
    AddAction(play, "Fire", Touch(input::InputBindingSource::TouchRegion, 0.7f, 0.5f, 0.2f, 0.2f));
    input::InputActionSet menu;
    menu.name = core::WideString("menu");
    AddAction(menu, "Back", Touch(input::InputBindingSource::TouchRegion, 0.0f, 0.0f, 0.1f, 0.1f));
    sets.PushBack(std::move(play));
    sets.PushBack(std::move(menu));
    Bind(sets);
    guide->Update(&map, true);
    EXPECT_EQ(guide->Entries().Size(), 3u);
    map.PushSet("menu");
    guide->Update(&map, true);
    ASSERT_EQ(guide->Entries().Size(), 1u);
    // Labels are kept when controls go away. They are handed out by index, so the first now serves
    // the only remaining control and the others are hidden.
    EXPECT_EQ(guide->Labels().Size(), 3u);
    EXPECT_TRUE(guide->Labels()[0]->IsVisible());
    EXPECT_FALSE(guide->Labels()[1]->IsVisible());
    // Popping brings back the state from before the push, with the controls of both sets.
    map.PopSet();
    guide->Update(&map, true);
    EXPECT_EQ(guide->Entries().Size(), 3u);
}
