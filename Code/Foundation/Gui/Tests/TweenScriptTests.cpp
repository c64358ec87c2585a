// Tweens as scripts configure them, on the harness's stepped clock: a golden log of a retargeted
// run and a group's steps, spring and delay clamps, unknown easings, and values that are not
// finite, which never reach a style entry, a property or the store.

#include "GuiHarness.h"

#include "Core/Runtime/ServiceContext.h"
#include "Core/Text/NumberText.h"
#include "Gui/Animation/Easing.h"
#include "Gui/Gui.h"
#include "Gui/GuiService.h"
#include "Gui/Script/ScriptMethods.h"
#include "Gui/Node.h"
#include "Gui/Style/StyleDeclarations.h"
#include "Gui/ValueStore.h"
#include "Gui/Widgets/Tweens.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
    constexpr f32 kInf = std::numeric_limits<f32>::infinity();

    // Reads a store entry as a double. A missing entry or one of another kind gives -12345, which
    // no test expects, so a lost entry fails the value comparisons. The number is finite, so a
    // check with isfinite alone would not notice it.
    f64 Number(GuiHarness& h, const char* key)
    {
        core::Variant v = h.gui->GetStore().Peek(key);
        const f64* d = v.TryGet<f64>();
        return d != nullptr ? *d : -12345.0;
    }

    // Both fields are tested whatever kind of value the style holds, so a number that is not
    // finite shows even in the field the kind does not use.
    bool FiniteStyle(const StyleValue& v) { return std::isfinite(v.number) && std::isfinite(v.length.value); }

    // A new group from the type's script constructor, called without arguments.
    template <class T>
    core::Result<core::Variant> TypeInfoOfConstructor()
    {
        // Indexes the first constructor without checking that there is one, so T needs at least
        // one registered. A refused call comes back as an error in the Result for the test to
        // check.
        return core::TypeInfoOf<T>()->constructors[0].Invoke(core::Span<core::Variant>());
    }
} // namespace

// 0 to 100 over 1 s, retargeted at 0.5 s: to 50 it stays at 50 for a full second; to 200 it runs
// from 50 to 200 in 1 s. Then a sequence of a tween, a pause and a call, run twice.
TEST(TweenScript, ARetargetedRunAndAGroupGiveTheirGoldenLog)
{
    std::ostringstream log;
    // At 0.5 s the linear run stands at 50. The target 50 therefore leaves no distance to cover,
    // and 200 leaves 150. A new harness for each target starts the clock and the store afresh.
    for (const char* to : {"50", "200"})
    {
        GuiHarness h(100, 100);
        h.gui->GetStore().Set("x", core::Variant(0.0));
        core::Ref<Tween> tween = StartValueTween(*h.gui, "x", 100.0, 1.0f, "linear");
        int finished = 0;
        tween->SetOnTweenFinished([&] { ++finished; });
        log << "-- retarget to " << to << " at 0.5 s\n";
        // The retarget after frame 5 starts a new second that ends at 1.5 s, so the sixteenth
        // frame shows the entry one step after the end.
        for (int frame = 1; frame <= 16; ++frame)
        {
            h.Step(0.1);
            // The retarget comes after the step and before the log line, so the line for 0.5 s
            // already shows the value and done state that Retarget leaves behind.
            if (frame == 5)
                tween->Retarget(to);
            // The stream's default six significant digits keep binary noise out of the log: 3 *
            // 0.1 is written as 0.3. Setting another precision would change the golden text.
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
    // Names the start instead of leaving it to the entry's current value, which is 10 once the
    // first round has run.
    step->From("0");
    int calls = 0, groupFinished = 0;
    // The last Add passes a null action, and the step count logged below shows whether it became a
    // child. One round is 0.2 s of tween and 0.1 s of pause, so two rounds take 0.6 s and the
    // eight frames below run past the end.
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
    // One comparison covers both retarget runs and the sequence, so a change to a log line's
    // wording, or to the order of the blocks, needs the golden log updated too.
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Glue/Tweens.log", log.str()));
}

// Settings are checked through the getters first, then by their effect on a run, since a clamped
// value must also be usable by the animation.
TEST(TweenScript, SpringAndDelayClamps)
{
    struct Case
    {
        f32 stiffness, damping, mass;
        // Expected settings after the clamp. Negative, NaN and infinite inputs end at the lower
        // bound, 0 for stiffness and damping and 0.0001 for mass; plus infinity does so too and is
        // not cut to a large number. Small valid values stay: in the last row 1e-3 is kept, while
        // a mass of 0.00005 rises to 0.0001.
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
        // SetSpring turns the tween into a spring even when the three settings had to be replaced.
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
        // Duration counts nanoseconds and includes the delay, so exactly 1 s shows that the
        // rejected delay added or subtracted nothing.
        EXPECT_EQ(tween->Duration(), 1000000000) << delay;
        // CreateValueTween only builds the tween, and it moves once the runner has it. That leaves
        // room to set the delay first; StartValueTween runs at once.
        h.gui->GetActionRunner()->Run(core::Ref<Action>(tween));
        h.Step(0.25);
        EXPECT_NEAR(Number(h, "x"), 25.0, 1e-4) << delay;
    }

    // A spring with mass 0 runs with 0.0001 and still settles.
    GuiHarness h(100, 100);
    h.gui->GetStore().Set("x", core::Variant(0.0));
    // The tween starts with a duration of 0, so the spring settings have to be in place before the
    // first step, or it would be done at once.
    core::Ref<Tween> spring = StartValueTween(*h.gui, "x", 10.0, 0.0f, "");
    spring->SetSpring(100.0f, 5.0f, 0.0f);
    // With stiffness 100, damping 5 and mass 0.0001 the motion has a slow part decaying at about
    // 100 / 5 = 20 per second and a fast one at about 5 / 0.0001 = 50000 per second. Three seconds
    // are ample for the slow part; the fast one would make a plain explicit integration diverge at
    // steps of 1/60 s.
    h.Advance(3.0, 1.0 / 60.0);
    EXPECT_TRUE(spring->IsDone());
    // Compared exactly: a settled spring leaves the target itself in the store, not a value close
    // to it.
    EXPECT_EQ(Number(h, "x"), 10.0);
}

// Covers a name that does not exist, an empty one and a cubic-bezier with two of its four numbers.
// The valid "linear" is the counter-check that SetEase does take effect.
TEST(TweenScript, AnUnknownEasingIsTheDefaultCurve)
{
    for (const char* name : {"bouncy", "", "cubic-bezier(1, 2)", "linear"})
    {
        GuiHarness h(100, 100);
        h.gui->GetStore().Set("x", core::Variant(0.0));
        // Created as linear on purpose: an unknown name must replace that easing with the default
        // curve, not leave the earlier one in place.
        core::Ref<Tween> tween = CreateValueTween(*h.gui, "x", 100.0, 1.0f, "linear");
        tween->SetEase(name);
        h.gui->GetActionRunner()->Run(core::Ref<Action>(tween));
        h.Step(0.3);
        // The default is the curve CSS calls ease. At 0.3 s it gives about 51 where linear gives
        // 30, so the tolerance of 1e-3 cannot confuse the two.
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
        // A float ends near 3.4e38 and a double near 1.8e308. So 1e39 and -3.5e38 fit a double but
        // not a float, and 1e999 fits neither.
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
        // The store holds doubles, so 1e39 would be a valid new target there, and the expectations
        // below would not apply.
        if (!floatOnly)
        {
            // An unusable text keeps both ends but still restarts the clock. The run goes from 0
            // to 100 again, so 0.5 s later the entry is back at 50, where an untouched run would
            // have reached 100.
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
        // The same replay from 0 to 1: a quarter second after the retarget gives 0.25. A run left
        // alone would be at 0.75, and one restarted from the current 0.5 would be at 0.625.
        EXPECT_NEAR(node->GetOpacity(), 0.25f, 1e-4f) << text;
        // Nor as the first target or the start.
        core::Ref<UIWidget> other = guitest::Make<UIWidget>();
        h.root->AddChild(other.Get());
        other->SetOpacity(0.5f);
        // Without a usable target there is nothing to run towards, so the tween ends and the
        // opacity keeps its exact value. The next tween can then use the same property.
        core::Ref<Tween> bad = StartTween(*other, "opacity", text, 1.0f, "linear");
        h.Step(0.5);
        EXPECT_EQ(other->GetOpacity(), 0.5f) << text;
        EXPECT_TRUE(bad->IsDone()) << text;
        core::Ref<Tween> from = CreateTween(*other, "opacity", "1", 1.0f, "linear");
        // The rejected start falls back to the opacity the node has, 0.5, and halfway to 1 that
        // gives 0.75. A start read as 0 would give 0.5.
        from->From(text);
        other->RunAction(core::Ref<Action>(from));
        h.Step(0.5);
        EXPECT_NEAR(other->GetOpacity(), 0.75f, 1e-4f) << text << ": from the current value";

        // A style entry keeps finite ends.
        core::Ref<UIWidget> styled = guitest::Make<UIWidget>();
        h.root->AddChild(styled.Get());
        // No width was set by code on this node, so the tween animates a style entry, unlike the
        // opacity above.
        core::Ref<Tween> style = StartTween(*styled, "width", "100px", 1.0f, "linear");
        h.Step(0.5);
        ASSERT_TRUE(style->IsStyleTween()) << text;
        // The text is tried with a unit and bare, since the two may take different paths through
        // the length parser. Both must leave the target at 100.
        const std::string withUnit = std::string(text) + "px";
        style->Retarget(withUnit.c_str());
        style->Retarget(text);
        // Looked up after both retargets, so the checks read the entry as they left it. The null
        // check has to come before the entry is used.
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
    // Opacity serves as a plain float here: the setter does not limit it to 0 to 1, so targets
    // such as 10 and -10 make the rounding visible.
    core::Ref<Tween> tween = CreateTween(*node, "opacity", "10", 1.0f, "linear");
    tween->SetWhole(true);
    node->RunAction(core::Ref<Action>(tween));
    h.Step(0.25);
    // A quarter of 10 is exactly 2.5 in binary, a true half. Rounding halves to even would give 2.
    EXPECT_EQ(node->GetOpacity(), 3.0f) << "2.5 rounds up";
    h.Step(0.1);
    EXPECT_EQ(node->GetOpacity(), 4.0f) << "3.5 too";
    tween->Retarget("-10");
    h.Step(0.5);
    EXPECT_EQ(node->GetOpacity(), -3.0f) << "from the unrounded 3.5 halfway to -10: -3.25";
}

// ---- through the script method records ----

namespace
{
    // Counts its calls, as a script handler would.
    class CountingDelegate final : public script::IScriptDelegate
    {
    public:
        // Ignores its arguments and answers an empty value as success, so the caller sees no
        // script error.
        core::Result<core::Variant> Invoke(core::Span<core::Variant>) override
        {
            ++calls;
            return core::Variant();
        }
        int calls = 0;
    };

    // Searches the type first and then its bases, so a method on the derived type hides one of the
    // same name further up. The first record with the name wins, without regard to parameters. An
    // unknown name or a null type gives null.
    const core::MethodInfo* FindMethod(const core::TypeInfo* type, const char* name)
    {
        for (; type != nullptr; type = type->base)
            for (u32 i = 0; i < type->methodCount; ++i)
                if (std::strcmp(type->methods[i].name, name) == 0)
                    return &type->methods[i];
        return nullptr;
    }

    // The harness's Gui behind the GUI service of a current script context, as during a script call.
    struct Scripted
    {
        Scripted() : h(200, 200)
        {
            service.SetRoot(h.root.Get());
            context = guitest::Make<core::ServiceContext>();
            // The resolver keeps a pointer to this object and hands out its service member, so a
            // Scripted must not be copied or moved once built. Other service ids get null.
            context->SetServiceResolver([this](u64 id) -> void* { return id == core::TypeInfoOf<GuiService>()->id ? &service : nullptr; });
        }

        // Calls the method of self's type (or the facade's static) with the arguments.
        core::Result<core::Variant> Call(core::Object* self, const core::TypeInfo* type, const char* name,
                                         std::initializer_list<core::Variant> args)
        {
            const core::MethodInfo* method = FindMethod(type, name);
            // A misspelled method name shows as NotFound, distinct from the InvalidArgument that a
            // method gives for wrong arguments.
            if (method == nullptr)
                return core::ErrorCode::NotFound;
            // The elements of an initializer list are const, while the span needs writable
            // variants, so they are copied into a vector that outlives the call.
            std::vector<core::Variant> list(args);
            // Makes the context current until this function returns. The static facade methods
            // have no object to start from and find the Gui through it.
            core::ScopedCurrentContext scope(context.Get());
            return method->Invoke(core::ObjectRef(self, type), core::Span<core::Variant>(list.data(), list.size()));
        }
        // The kinds of the boxed values matter as much as their order: text as WideString, the
        // target as f64, the seconds as f32. A failed call gives a null reference, so callers
        // assert on it before use.
        core::Ref<Tween> GuiTween(const char* method, const char* key, f64 to, f32 seconds, const char* ease)
        {
            core::Result<core::Variant> made = Call(nullptr, core::TypeInfoOf<Gui>(), method,
                                                    {core::Variant(core::WideString(key)), core::Variant(to), core::Variant(seconds),
                                                     core::Variant(core::WideString(ease))});
            return made.HasValue() ? Unbox<core::Ref<Tween>>(made.Value()) : core::Ref<Tween>();
        }
        // Reduces the result to its error code and drops the returned value. Tests that check
        // chaining invoke the method themselves.
        core::ErrorCode On(Tween* tween, const char* name, std::initializer_list<core::Variant> args)
        {
            core::Result<core::Variant> r = Call(tween, core::TypeInfoOf<Tween>(), name, args);
            return r.HasValue() ? core::ErrorCode::Ok : r.Error();
        }
        f64 X() { return Number(h, "x"); }

        // Declared before the service and the context because it must be built first, for its
        // root, and destroyed last.
        GuiHarness h;
        GuiService service;
        core::Ref<core::ServiceContext> context;
    };

    core::Variant Text(const char* text) { return core::Variant(core::WideString(text)); }
} // namespace

// Repeats the retarget rules with calls that go through the method records, then retargets a tween
// that has not started.
TEST(TweenInvoke, RetargetsOnTheSteppedClock)
{
    struct Case
    {
        const char* to;
        // The retarget falls at 0.5 s with x at 50. For 200, half of the new second gives 50 + 150
        // / 2 = 125, then 200. The unusable texts replay 0 to 100, so 50 at 1 s and 100 at 1.5 s.
        f64 at1, at15; // at 1 s and 1.5 s
    } cases[] = {{"50", 50.0, 50.0}, {"200", 125.0, 200.0}, {"nan", 50.0, 100.0}, {"1e999", 50.0, 100.0}, {"x", 50.0, 100.0}};
    for (const Case& c : cases)
    {
        Scripted s;
        s.h.gui->GetStore().Set("x", core::Variant(0.0));
        core::Ref<Tween> tween = s.GuiTween("tween", "x", 100.0, 1.0f, "linear");
        ASSERT_TRUE(tween);
        s.h.Step(0.5);
        // The call answers Ok for an unusable text as well; to the script it is an ignored value,
        // not an error.
        EXPECT_EQ(s.On(tween.Get(), "retarget", {Text(c.to)}), core::ErrorCode::Ok);
        s.h.Step(0.25);
        s.h.Step(0.25);
        EXPECT_NEAR(s.X(), c.at1, 1e-3) << c.to;
        s.h.Step(0.5);
        EXPECT_NEAR(s.X(), c.at15, 1e-3) << c.to;
        EXPECT_TRUE(std::isfinite(s.X()));
    }

    // Before the first step only the text changes; the tween then runs to it. It runs from a
    // sequence that a node plays.
    Scripted s;
    s.h.gui->GetStore().Set("x", core::Variant(0.0));
    core::Ref<Tween> early = s.GuiTween("createTween", "x", 100.0, 1.0f, "linear");
    ASSERT_TRUE(early);
    EXPECT_EQ(s.On(early.Get(), "retarget", {Text("10")}), core::ErrorCode::Ok);
    core::Result<core::Variant> made = TypeInfoOfConstructor<TweenSequence>();
    ASSERT_TRUE(made.HasValue());
    // The object comes from TweenSequence's constructor but is read as its base TweenGroup, the
    // type under which add and play take it below.
    core::Ref<TweenGroup> group = Unbox<core::Ref<TweenGroup>>(made.Value());
    ASSERT_TRUE(group);
    EXPECT_TRUE(s.Call(group.Get(), core::TypeInfoOf<TweenGroup>(), "add", {core::Variant(core::Ref<Tween>(early))}).HasValue());
    core::Ref<UIWidget> node = guitest::Make<UIWidget>();
    s.h.root->AddChild(node.Get());
    EXPECT_TRUE(s.Call(node.Get(), core::TypeInfoOf<Node>(), "play", {core::Variant(core::Ref<TweenGroup>(group))}).HasValue());
    s.h.Step(2.0);
    EXPECT_EQ(s.X(), 10.0);
}

TEST(TweenInvoke, SpringsKeepTheirSpeedAndClampTheirSettings)
{
    Scripted s;
    s.h.gui->GetStore().Set("x", core::Variant(0.0));
    core::Ref<Tween> spring = s.GuiTween("tween", "x", 100.0, 0.0f, "");
    ASSERT_EQ(s.On(spring.Get(), "spring", {core::Variant(170.0f), core::Variant(26.0f), core::Variant(1.0f)}), core::ErrorCode::Ok);
    // A short step, so the spring is still on its way and has a velocity to carry over.
    s.h.Step(0.05);
    const f64 now = s.X();
    const f32 velocity = spring->GetSpringVelocity();
    ASSERT_GT(velocity, 0.0f);
    s.On(spring.Get(), "retarget", {Text("300")});
    // The velocity is measured in spans per second, so keeping the real speed means rescaling it.
    // With x at 20, for example, the distance to 300 is 280 and the factor is 100 / 280, about
    // 0.36.
    EXPECT_NEAR(spring->GetSpringVelocity(), velocity * 100.0f / static_cast<f32>(300.0 - now), 1e-3f) << "old span / new distance";
    const f32 kept = spring->GetSpringVelocity();
    s.On(spring.Get(), "retarget", {Text("nan")});
    EXPECT_EQ(spring->GetSpringVelocity(), kept) << "a text that is not a finite number leaves the spring alone";
    char same[40];
    // Formats the current value as the new target. No step has run since, so the distance is zero
    // and the rescaling would divide by it. The returned size bounds the text, so no terminator is
    // needed.
    const usize size = core::FormatDouble(same, sizeof(same), s.X());
    s.On(spring.Get(), "retarget", {core::Variant(core::WideString(core::StringView(same, size)))});
    EXPECT_NEAR(spring->GetSpringVelocity(), kept, 1e-6f) << "distance 0: unchanged";

    struct Case
    {
        f32 k, c, m;
        f32 stiffness, damping, mass;
    } cases[] = {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0001f},
                 {kNaN, kNaN, kNaN, 0.0f, 0.0f, 0.0001f},
                 {kInf, -kInf, kInf, 0.0f, 0.0f, 0.0001f},
                 {-1.0f, 3.0f, 2.0f, 0.0f, 3.0f, 2.0f}};
    for (const Case& c : cases)
    {
        core::Ref<Tween> t = guitest::Make<Tween>();
        EXPECT_EQ(s.On(t.Get(), "spring", {core::Variant(c.k), core::Variant(c.c), core::Variant(c.m)}), core::ErrorCode::Ok);
        EXPECT_EQ(t->GetStiffness(), c.stiffness);
        EXPECT_EQ(t->GetDamping(), c.damping);
        EXPECT_EQ(t->GetMass(), c.mass);
    }
}

// Takes one tween through the builder steps, plays it in a group and then checks cancelling and
// the constructors. The parts build on each other: the curve, start and run count left by the step
// table decide the numbers expected later.
TEST(TweenInvoke, BuilderStepsArgumentsAndGroups)
{
    Scripted s;
    s.h.gui->GetStore().Set("x", core::Variant(0.0));
    core::Ref<Tween> tween = s.GuiTween("createTween", "x", 100.0, 1.0f, "linear");
    ASSERT_TRUE(tween);
    // Each builder step answers the same tween; a wrong kind is refused and changes nothing.
    struct Step
    {
        const char* name;
        std::vector<core::Variant> args;
        core::ErrorCode expected;
    };
    // Kinds are not converted: the integer 1 is refused where delay wants a float, and spring
    // refuses two arguments instead of filling in a mass. What the accepted rows leave is no
    // delay, the default curve, two ping-pong runs, whole numbers and a start at 20.
    const Step steps[] = {
        {"delay", {core::Variant(-1.0f)}, core::ErrorCode::Ok},
        {"delay", {core::Variant(1)}, core::ErrorCode::InvalidArgument},
        {"delay", {core::Variant(kNaN)}, core::ErrorCode::Ok},
        {"delay", {}, core::ErrorCode::InvalidArgument},
        {"ease", {Text("bouncy")}, core::ErrorCode::Ok},
        {"ease", {core::Variant(1.0f)}, core::ErrorCode::InvalidArgument},
        {"repeats", {core::Variant(2)}, core::ErrorCode::Ok},
        {"pingPong", {core::Variant(true)}, core::ErrorCode::Ok},
        {"whole", {core::Variant(true)}, core::ErrorCode::Ok},
        {"from", {Text("20")}, core::ErrorCode::Ok},
        {"spring", {core::Variant(1.0f), core::Variant(1.0f)}, core::ErrorCode::InvalidArgument},
    };
    for (const Step& step : steps)
    {
        const core::MethodInfo* method = FindMethod(core::TypeInfoOf<Tween>(), step.name);
        ASSERT_NE(method, nullptr) << step.name;
        // The table is const and the span needs writable variants, so every step invokes on a
        // copy.
        std::vector<core::Variant> args = step.args;
        core::ScopedCurrentContext scope(s.context.Get());
        core::Result<core::Variant> r = method->Invoke(core::ObjectRef(tween.Get(), core::TypeInfoOf<Tween>()),
                                                       core::Span<core::Variant>(args.data(), args.size()));
        EXPECT_EQ(r.HasValue() ? core::ErrorCode::Ok : r.Error(), step.expected) << step.name;
        if (r.HasValue())
        {
            EXPECT_EQ(Unbox<core::Ref<Tween>>(r.Value()).Get(), tween.Get()) << step.name << " chains";
        }
    }
    EXPECT_EQ(tween->Duration(), 2000000000) << "two runs and no delay";
    // The refused spring call must not have switched the tween over.
    EXPECT_FALSE(tween->IsSpring());

    // A sequence: the tween (20 to 100, then back: ping-pong; whole numbers), a pause, a call; twice.
    core::Ref<CountingDelegate> holdCalls = guitest::Make<CountingDelegate>();
    core::Ref<CountingDelegate> holdFinished = guitest::Make<CountingDelegate>();
    // Plain pointers for passing the delegates on and reading their counts; the two references
    // above keep the objects alive to the end of the test.
    CountingDelegate* calls = holdCalls.Get();
    CountingDelegate* finished = holdFinished.Get();
    core::Ref<TweenGroup> group = Unbox<core::Ref<TweenGroup>>(TypeInfoOfConstructor<TweenSequence>().Value());
    const core::TypeInfo* groupType = core::TypeInfoOf<TweenGroup>();
    EXPECT_TRUE(s.Call(group.Get(), groupType, "add", {core::Variant(core::Ref<Tween>(tween))}).HasValue());
    EXPECT_TRUE(s.Call(group.Get(), groupType, "add", {core::Variant(core::Ref<Tween>())}).HasValue()) << "null is ignored";
    EXPECT_TRUE(s.Call(group.Get(), groupType, "wait", {core::Variant(0.5f)}).HasValue());
    EXPECT_TRUE(s.Call(group.Get(), groupType, "call", {core::Variant(core::Ref<script::IScriptDelegate>(calls))}).HasValue());
    EXPECT_TRUE(s.Call(group.Get(), groupType, "repeats", {core::Variant(2)}).HasValue());
    EXPECT_TRUE(s.Call(group.Get(), groupType, "onFinished", {core::Variant(core::Ref<script::IScriptDelegate>(finished))}).HasValue());
    // The tween, the pause and the call. The null tween, the repeat count and the finish handler
    // add no child.
    EXPECT_EQ(group->GetChildren().Size(), 3u);
    core::Ref<UIWidget> node = guitest::Make<UIWidget>();
    s.h.root->AddChild(node.Get());
    s.Call(node.Get(), core::TypeInfoOf<Node>(), "play", {core::Variant(core::Ref<TweenGroup>(group))});
    // "bouncy" is no easing: the default curve, with whole numbers.
    const EasingSpec curve = EasingSpec::Bezier(0.25f, 0.1f, 0.25f, 1.0f);
    s.h.Step(0.25);
    // The curve gives about 0.41 at 0.25, so x is 20 + 80 * 0.41, about 52.7, and rounds to 53.
    EXPECT_EQ(s.X(), std::round(20.0 + 80.0 * Easing::Evaluate(curve, 0.25f)));
    s.h.Step(1.0);
    // At 1.25 s the second run is a quarter through, and going back mirrors the time: the curve is
    // read at 0.75, about 0.96, which gives 97. Mirroring the curve's result instead would give 1
    // - 0.41 and about 67.
    EXPECT_EQ(s.X(), std::round(20.0 + 80.0 * Easing::Evaluate(curve, 0.75f))) << "the second run goes back";
    // A failed call counts as not done. The dereference relies on isDone answering a bool.
    auto done = [&](core::Object* self, const core::TypeInfo* type) {
        core::Result<core::Variant> r = s.Call(self, type, "isDone", {});
        return r.HasValue() && *r.Value().TryGet<bool>();
    };
    EXPECT_FALSE(done(group.Get(), groupType));
    // One round is two runs of 1 s and a pause of 0.5 s, so two rounds take 5 s. With the 1.25 s
    // already stepped this goes well past the end, where a surplus call or finish would show in
    // the counts.
    s.h.Advance(6.0, 0.1);
    EXPECT_TRUE(done(group.Get(), groupType));
    EXPECT_EQ(calls->calls, 2);
    EXPECT_EQ(finished->calls, 1);

    // Cancel stops where it is and answers done; the store entry is free again.
    core::Ref<Tween> stopped = s.GuiTween("tween", "x", 0.0, 1.0f, "linear");
    s.h.Step(0.5);
    const f64 where = s.X();
    EXPECT_EQ(s.On(stopped.Get(), "cancel", {}), core::ErrorCode::Ok);
    EXPECT_TRUE(done(stopped.Get(), core::TypeInfoOf<Tween>()));
    s.h.Step(0.5);
    EXPECT_EQ(s.X(), where);
    // No writer is left on the entry, so the cancelled tween has given up its claim to it and
    // another can take over.
    EXPECT_EQ(s.h.gui->GetStore().GetWriter("x"), nullptr);

    // The group constructors take no arguments.
    for (const core::TypeInfo* type : {core::TypeInfoOf<TweenSequence>(), core::TypeInfoOf<TweenParallel>()})
    {
        // Checked before the constructor is indexed, and fatal, since the lines below would
        // otherwise read past an empty list.
        ASSERT_EQ(type->constructorCount, 1u) << type->name;
        core::Variant one(1);
        EXPECT_EQ(type->constructors[0].Invoke(core::Span<core::Variant>(&one, 1)).Error(), core::ErrorCode::InvalidArgument) << type->name;
        core::Result<core::Variant> empty = type->constructors[0].Invoke(core::Span<core::Variant>());
        ASSERT_TRUE(empty.HasValue());
        EXPECT_EQ(Unbox<core::Ref<TweenGroup>>(empty.Value())->GetChildren().Size(), 0u);
    }
}
