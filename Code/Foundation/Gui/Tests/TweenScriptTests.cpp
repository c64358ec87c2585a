// Tweens as scripts configure them, on the harness's stepped clock: a golden log of a retargeted
// run and a group's steps, spring and delay clamps, unknown easings, and values that are not
// finite, which never reach a style entry, a property or the store.

#include "GuiHarness.h"

#include "Gui/Animation/Easing.h"
#include "Gui/Node.h"
#include "Gui/Style/StyleDeclarations.h"
#include "Gui/ValueStore.h"
#include "Gui/Widgets/Tweens.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
    constexpr f32 kInf = std::numeric_limits<f32>::infinity();

    f64 Number(GuiHarness& h, const char* key)
    {
        core::Variant v = h.gui->GetStore().Peek(key);
        const f64* d = v.TryGet<f64>();
        return d != nullptr ? *d : -12345.0;
    }

    bool FiniteStyle(const StyleValue& v) { return std::isfinite(v.number) && std::isfinite(v.length.value); }
} // namespace

// 0 to 100 over 1 s, retargeted at 0.5 s: to 50 it stays at 50 for a full second; to 200 it runs
// from 50 to 200 in 1 s. Then a sequence of a tween, a pause and a call, run twice.
TEST(TweenScript, ARetargetedRunAndAGroupGiveTheirGoldenLog)
{
    std::ostringstream log;
    for (const char* to : {"50", "200"})
    {
        GuiHarness h(100, 100);
        h.gui->GetStore().Set("x", core::Variant(0.0));
        core::Ref<Tween> tween = StartValueTween(*h.gui, "x", 100.0, 1.0f, "linear");
        int finished = 0;
        tween->SetOnTweenFinished([&] { ++finished; });
        log << "-- retarget to " << to << " at 0.5 s\n";
        for (int frame = 1; frame <= 16; ++frame)
        {
            h.Step(0.1);
            if (frame == 5)
                tween->Retarget(to);
            log << frame * 0.1 << " s: " << Number(h, "x") << (tween->IsDone() ? " done" : "") << "\n";
        }
        log << "finished " << finished << "\n";
    }

    GuiHarness h(100, 100);
    core::Ref<UIWidget> node = guitest::Make<UIWidget>();
    h.root->AddChild(node.Get());
    h.gui->GetStore().Set("y", core::Variant(0.0));
    core::Ref<TweenSequence> sequence = guitest::Make<TweenSequence>();
    core::Ref<Tween> step = CreateValueTween(*h.gui, "y", 10.0, 0.2f, "linear");
    step->From("0");
    int calls = 0, groupFinished = 0;
    sequence->Add(core::Ref<Action>(step))->Wait(0.1f)->Call([&] { ++calls; })->Add(core::Ref<Action>())->SetRepeats(2);
    sequence->SetOnGroupFinished([&] { ++groupFinished; });
    log << "-- sequence of " << sequence->GetChildren().Size() << " steps, twice\n";
    Play(*node, core::Ref<Action>(sequence));
    for (int frame = 1; frame <= 8; ++frame)
    {
        h.Step(0.1);
        log << frame * 0.1 << " s: y " << Number(h, "y") << " calls " << calls << (sequence->IsDone() ? " done" : "") << "\n";
    }
    log << "group finished " << groupFinished << "\n";
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Glue/Tweens.log", log.str()));
}

TEST(TweenScript, SpringAndDelayClamps)
{
    struct Case
    {
        f32 stiffness, damping, mass;
        f32 k, c, m;
    } cases[] = {
        {170.0f, 26.0f, 1.0f, 170.0f, 26.0f, 1.0f},  {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0001f},
        {-5.0f, -1.0f, -2.0f, 0.0f, 0.0f, 0.0001f},  {kNaN, kNaN, kNaN, 0.0f, 0.0f, 0.0001f},
        {kInf, kInf, kInf, 0.0f, 0.0f, 0.0001f},     {-kInf, -kInf, -kInf, 0.0f, 0.0f, 0.0001f},
        {1e-3f, 1e-3f, 0.00005f, 1e-3f, 1e-3f, 0.0001f},
    };
    for (const Case& c : cases)
    {
        core::Ref<Tween> tween = guitest::Make<Tween>();
        tween->SetSpring(c.stiffness, c.damping, c.mass);
        EXPECT_TRUE(tween->IsSpring());
        EXPECT_EQ(tween->GetStiffness(), c.k) << c.stiffness;
        EXPECT_EQ(tween->GetDamping(), c.c) << c.damping;
        EXPECT_EQ(tween->GetMass(), c.m) << c.mass;
    }

    // A delay of -1 or NaN is no delay: the first step already moves.
    for (const f32 delay : {-1.0f, kNaN, 0.0f})
    {
        GuiHarness h(100, 100);
        h.gui->GetStore().Set("x", core::Variant(0.0));
        core::Ref<Tween> tween = CreateValueTween(*h.gui, "x", 100.0, 1.0f, "linear");
        tween->SetDelay(delay);
        EXPECT_EQ(tween->Duration(), 1000000000) << delay;
        h.gui->GetActionRunner()->Run(core::Ref<Action>(tween));
        h.Step(0.25);
        EXPECT_NEAR(Number(h, "x"), 25.0, 1e-4) << delay;
    }

    // A spring with mass 0 runs with 0.0001 and still settles.
    GuiHarness h(100, 100);
    h.gui->GetStore().Set("x", core::Variant(0.0));
    core::Ref<Tween> spring = StartValueTween(*h.gui, "x", 10.0, 0.0f, "");
    spring->SetSpring(100.0f, 5.0f, 0.0f);
    h.Advance(3.0, 1.0 / 60.0);
    EXPECT_TRUE(spring->IsDone());
    EXPECT_EQ(Number(h, "x"), 10.0);
}

TEST(TweenScript, AnUnknownEasingIsTheDefaultCurve)
{
    for (const char* name : {"bouncy", "", "cubic-bezier(1, 2)", "linear"})
    {
        GuiHarness h(100, 100);
        h.gui->GetStore().Set("x", core::Variant(0.0));
        core::Ref<Tween> tween = CreateValueTween(*h.gui, "x", 100.0, 1.0f, "linear");
        tween->SetEase(name);
        h.gui->GetActionRunner()->Run(core::Ref<Action>(tween));
        h.Step(0.3);
        const EasingSpec expected = std::string(name) == "linear" ? *ParseTimingFunction("linear") : EasingSpec::Bezier(0.25f, 0.1f, 0.25f, 1.0f);
        EXPECT_NEAR(Number(h, "x"), 100.0 * Easing::Evaluate(expected, 0.3f), 1e-3) << name;
    }
}

// Texts that parse to numbers that are not finite count as texts that do not parse, in each kind
// of target; nothing that is not finite is ever written.
TEST(TweenScript, ValuesThatAreNotFiniteAreIgnored)
{
    struct Case
    {
        const char* text;
        bool floatOnly; // a finite double (a store number) but beyond a float (opacity, lengths)
    } cases[] = {{"nan", false}, {"inf", false}, {"-inf", false}, {"1e999", false},
                 {"NaN", false}, {"x", false},   {"1e39", true},  {"-3.5e38", true}};
    for (const auto& [text, floatOnly] : cases)
    {
        // The store: the run keeps its target.
        GuiHarness h(100, 100);
        h.gui->GetStore().Set("x", core::Variant(0.0));
        core::Ref<Tween> stored = StartValueTween(*h.gui, "x", 100.0, 1.0f, "linear");
        h.Step(0.5);
        if (!floatOnly)
        {
            stored->Retarget(text);
            h.Step(0.5);
            EXPECT_NEAR(Number(h, "x"), 50.0, 1e-3) << text << ": replays from the unchanged start";
            h.Step(0.5);
            EXPECT_NEAR(Number(h, "x"), 100.0, 1e-3) << text;
        }

        // A reflected property (opacity set by code is the node's own, not a style entry).
        core::Ref<UIWidget> node = guitest::Make<UIWidget>();
        h.root->AddChild(node.Get());
        node->SetOpacity(0.0f);
        core::Ref<Tween> property = StartTween(*node, "opacity", "1", 1.0f, "linear");
        h.Step(0.5);
        EXPECT_FALSE(property->IsStyleTween());
        property->Retarget(text);
        h.Step(0.25);
        EXPECT_TRUE(std::isfinite(node->GetOpacity())) << text;
        EXPECT_NEAR(node->GetOpacity(), 0.25f, 1e-4f) << text;
        // Nor as the first target or the start.
        core::Ref<UIWidget> other = guitest::Make<UIWidget>();
        h.root->AddChild(other.Get());
        other->SetOpacity(0.5f);
        core::Ref<Tween> bad = StartTween(*other, "opacity", text, 1.0f, "linear");
        h.Step(0.5);
        EXPECT_EQ(other->GetOpacity(), 0.5f) << text;
        EXPECT_TRUE(bad->IsDone()) << text;
        core::Ref<Tween> from = CreateTween(*other, "opacity", "1", 1.0f, "linear");
        from->From(text);
        other->RunAction(core::Ref<Action>(from));
        h.Step(0.5);
        EXPECT_NEAR(other->GetOpacity(), 0.75f, 1e-4f) << text << ": from the current value";

        // A style entry keeps finite ends.
        core::Ref<UIWidget> styled = guitest::Make<UIWidget>();
        h.root->AddChild(styled.Get());
        core::Ref<Tween> style = StartTween(*styled, "width", "100px", 1.0f, "linear");
        h.Step(0.5);
        ASSERT_TRUE(style->IsStyleTween()) << text;
        const std::string withUnit = std::string(text) + "px";
        style->Retarget(withUnit.c_str());
        style->Retarget(text);
        const PropertyAnimation* entry = styled->FindAnimation("width");
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(FiniteStyle(entry->to) && FiniteStyle(entry->from)) << text;
        EXPECT_EQ(entry->to.length.value, 100.0f) << text;
    }
}

// Whole numbers, halves away from zero, for reflected properties as for store entries.
TEST(TweenScript, WholeRoundsReflectedProperties)
{
    GuiHarness h(100, 100);
    core::Ref<UIWidget> node = guitest::Make<UIWidget>();
    h.root->AddChild(node.Get());
    node->SetOpacity(0.0f);
    core::Ref<Tween> tween = CreateTween(*node, "opacity", "10", 1.0f, "linear");
    tween->SetWhole(true);
    node->RunAction(core::Ref<Action>(tween));
    h.Step(0.25);
    EXPECT_EQ(node->GetOpacity(), 3.0f) << "2.5 rounds up";
    h.Step(0.1);
    EXPECT_EQ(node->GetOpacity(), 4.0f) << "3.5 too";
    tween->Retarget("-10");
    h.Step(0.5);
    EXPECT_EQ(node->GetOpacity(), -3.0f) << "from the unrounded 3.5 halfway to -10: -3.25";
}
