// Transitions and keyframe animations through fixed-step frames: the style engine's pass, then the
// Gui's update (which runs the style animations), read back from the widget's applied state and
// its "transitionend" / "animationend" events. Plus tables of timing and iteration cases and the sampling edge cases.

#include "Gui/Animation/StyleAnimation.h"
#include "Gui/GuiEvent.h"
#include "Gui/Node.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Style/StyleTransitions.h"
#include "Gui/Widgets/Tweens.h"
#include "TestGui.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace gui;
using guitest::Make;

namespace
{
    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    class Widget : public UIWidget
    {
    public:
        void SetClass(const char* name)
        {
            m_classes.Clear();
            if (name[0] != 0)
                m_classes.PushBack(core::WideString(name));
            MarkStyleDirty(false);
        }
    };

    constexpr i64 kTenth = 100000000; // 0.1 s

    class StyleAnimationRun : public guitest::TestGui
    {
    protected:
        void SetUp() override
        {
            guitest::TestGui::SetUp();
            widget = Make<Widget>();
            widget->SetTag("panel");
            root->AddChild(widget.Get());
            for (GuiEventType type : {event::kTransitionEnd, event::kAnimationEnd})
                widget->AddEventListener(type, core::Function<void(GuiEvent&)>([this](GuiEvent& e) {
                    const TransitionEvent& t = static_cast<const TransitionEvent&>(e);
                    events.push_back((e.type == event::kTransitionEnd ? "transitionend " : "animationend ") +
                                     Str(t.name) + " " + std::to_string(t.elapsed));
                }));
        }
        void TearDown() override
        {
            widget.Reset();
            guitest::TestGui::TearDown();
        }
        void Sheet(const char* text) { engine.SetThemeSheet(StyleSheet::Parse(text, "theme", nullptr)); }
        // One frame: the style pass, then the Gui's update by dt.
        void Frame(i64 dt = kTenth)
        {
            engine.Update(*root);
            gui->Update(dt);
        }

        StyleEngine engine;
        core::Ref<Widget> widget;
        std::vector<std::string> events;
    };

    TEST_F(StyleAnimationRun, ATransitionRetargetsFromTheShownValueAndEndsOnce)
    {
        Sheet("panel { opacity: 1; transition: opacity 1s linear } .half { opacity: 0.5 } .zero { opacity: 0 }");
        Frame(0);
        EXPECT_EQ(widget->GetOpacity(), 1.0f);
        widget->SetClass("half");
        Frame(0); // the restyle starts the transition
        EXPECT_NEAR(widget->GetOpacity(), 1.0f, 1e-6f);
        for (int i = 0; i < 4; ++i)
            Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.8f, 1e-5f);
        EXPECT_TRUE(engine.ExplainProperty(*widget, "opacity").animated);
        // Retargeted mid-way: from the shown 0.8 towards 0 over a new second.
        widget->SetClass("zero");
        Frame(0);
        EXPECT_NEAR(widget->GetOpacity(), 0.8f, 1e-5f);
        for (int i = 0; i < 5; ++i)
            Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.4f, 1e-5f);
        for (int i = 0; i < 6; ++i)
            Frame();
        EXPECT_EQ(widget->GetOpacity(), 0.0f);
        EXPECT_EQ(events, std::vector<std::string>{"transitionend opacity 1.000000"});
        EXPECT_EQ(engine.GetStyleAnimation(*widget), nullptr); // done: not running any more
    }

    // A style tween retargeted mid-run starts from the width the style pass shows, without waiting
    // its delay a second time: 0px to 100px over 1 s after a 0.5 s delay, retargeted half way
    // (50px). A text that is no length replays the run from its unchanged start.
    TEST_F(StyleAnimationRun, ARetargetedStyleTweenRunsOnFromTheShownValueWithoutItsDelay)
    {
        struct Case
        {
            const char* to;
            f32 after; // the width shown a quarter second after the retarget
        } cases[] = {{"50px", 50.0f}, {"100px", 62.5f}, {"0px", 37.5f}, {"wide", 25.0f}};
        for (const Case& c : cases)
        {
            core::Ref<Tween> tween = CreateTween(*widget, "width", "100px", 1.0f, "linear");
            tween->From("0px")->SetDelay(0.5f);
            widget->RunAction(core::Ref<Action>(tween));
            auto shown = [&] {
                const PropertyAnimation* entry = widget->FindAnimation("width");
                return entry != nullptr && entry->hasCurrent ? entry->current.length.value : -1.0f;
            };
            for (int i = 0; i < 10; ++i)
                Frame();
            Frame(0);
            ASSERT_TRUE(tween->IsStyleTween());
            ASSERT_NEAR(shown(), 50.0f, 1e-3f) << c.to;
            tween->Retarget(c.to);
            Frame(0);
            Frame(kTenth * 5 / 2);
            Frame(0);
            EXPECT_NEAR(shown(), c.after, 1e-3f) << c.to;
            tween->Cancel();
            Frame(0);
        }
    }

    // The frames of a fade that animates opacity alone change the opacity as style does: an opacity
    // code sets mid-fade stays, and a fade whose frames ran leaves the opacity style's to retarget.
    TEST_F(StyleAnimationRun, OpacityFadeFramesLeaveCodeSetOpacityAndKeepTheirOwnStyles)
    {
        Sheet("panel { opacity: 1; transition: opacity 1s linear } .half { opacity: 0.5 } .zero { opacity: 0 }");
        core::Ref<Widget> other = Make<Widget>();
        other->SetTag("panel");
        root->AddChild(other.Get());
        Frame(0);
        widget->SetClass("half");
        other->SetClass("half");
        Frame(0);
        for (int i = 0; i < 2; ++i)
            Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.9f, 1e-5f);
        EXPECT_NEAR(other->GetOpacity(), 0.9f, 1e-5f);
        widget->SetOpacity(0.3f);
        for (int i = 0; i < 3; ++i)
            Frame();
        EXPECT_EQ(widget->GetOpacity(), 0.3f);
        EXPECT_NEAR(other->GetOpacity(), 0.75f, 1e-5f);
        for (int i = 0; i < 6; ++i)
            Frame();
        EXPECT_EQ(other->GetOpacity(), 0.5f);
        other->SetClass("zero");
        Frame(0);
        for (int i = 0; i < 5; ++i)
            Frame();
        EXPECT_NEAR(other->GetOpacity(), 0.25f, 1e-5f);
        EXPECT_EQ(widget->GetOpacity(), 0.3f);
        root->RemoveChild(other.Get());
    }

    // A running animation keeps its animated list from frame to frame: a new base (a restyle while
    // it runs) and a track that ends reach the next frame's applied style.
    TEST_F(StyleAnimationRun, TheKeptAnimatedListFollowsANewBaseAndEndedTracks)
    {
        Sheet("panel { opacity: 1; width: 10px; transition: opacity 1s linear, width 0.2s linear }"
              ".a { opacity: 0.5; width: 30px } .b { opacity: 0.5; width: 30px; height: 7px }");
        Frame(0);
        widget->SetClass("a");
        Frame(0);
        Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.95f, 1e-5f);
        EXPECT_NEAR(widget->GetComputedStyle()->width.value, 20.0f, 1e-3f);
        Frame(); // the width transition ends here
        Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.85f, 1e-5f);
        EXPECT_NEAR(widget->GetComputedStyle()->width.value, 30.0f, 1e-3f);
        EXPECT_FALSE(widget->GetComputedStyle()->height.value == 7.0f);
        widget->SetClass("b"); // same targets, one more declaration: the opacity transition runs on
        Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.8f, 1e-5f);
        EXPECT_NEAR(widget->GetComputedStyle()->height.value, 7.0f, 1e-3f);
        EXPECT_NEAR(widget->GetComputedStyle()->width.value, 30.0f, 1e-3f);
        Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.75f, 1e-5f);
        EXPECT_NEAR(widget->GetComputedStyle()->height.value, 7.0f, 1e-3f);
        widget->SetClass(""); // back: opacity retargets from 0.75 to 1, width from 30 to 10
        Frame(0);
        Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.775f, 1e-5f);
        EXPECT_NEAR(widget->GetComputedStyle()->width.value, 20.0f, 1e-3f);
        EXPECT_FALSE(widget->GetComputedStyle()->height.value == 7.0f);
    }

    // Alike nodes share the cascaded list's store, and a transition's frames apply over it: a
    // colour track (which the kept text step reads) shows its blend, not the shared target; once it
    // ends the opacity track alone runs over the shared store, the node's other properties as the
    // shared list gives them.
    TEST_F(StyleAnimationRun, FramesOverASharedListShowEachTracksBlend)
    {
        Sheet("panel { color: #000000; opacity: 1; width: 10px; background-color: #ff0000;"
              " transition: opacity 1s linear, color 0.2s linear } .on { color: #ffffff; opacity: 0; width: 30px }");
        std::vector<core::Ref<Widget>> alike;
        for (int i = 0; i < 3; ++i)
        {
            alike.push_back(Make<Widget>());
            alike.back()->SetTag("panel");
            alike.back()->SetClass("on");
            root->AddChild(alike.back().Get());
        }
        Frame(0);
        widget->SetClass("on");
        Frame(0);
        Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.9f, 1e-5f);
        EXPECT_NEAR(widget->GetTextStyle().color.r, 0.5f, 1e-3f);
        EXPECT_EQ(widget->GetComputedStyle()->width.value, 30.0f);
        for (const core::Ref<Widget>& w : alike)
        {
            EXPECT_EQ(w->GetOpacity(), 0.0f);
            EXPECT_EQ(w->GetTextStyle().color.r, 1.0f);
        }
        Frame(); // the colour transition ends here
        Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.7f, 1e-5f);
        EXPECT_EQ(widget->GetTextStyle().color.r, 1.0f);
        EXPECT_EQ(widget->GetTextStyle().color.g, 1.0f);
        EXPECT_EQ(widget->GetComputedStyle()->width.value, 30.0f);
        EXPECT_EQ(widget->GetBoxStyle()->background.r, 1.0f);
        Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.6f, 1e-5f);
        EXPECT_EQ(widget->GetTextStyle().color.r, 1.0f);
    }

    // Sampled every frame, each property shows the value of its own clock at that frame, also on the
    // frame where one track ends and is dropped while another runs on and a finished keyframe
    // animation fills forwards: nothing is a frame late, nothing skips back to the base early, and
    // each end event comes once, on its frame.
    TEST_F(StyleAnimationRun, EveryFrameShowsEachTracksValueAtItsTimeAcrossTrackEnds)
    {
        Sheet("@keyframes rise { from { height: 0px } to { height: 8px } }"
              "panel { opacity: 1; width: 10px; transition: opacity 0.25s linear, width 0.1s linear }"
              ".on { opacity: 0; width: 30px; animation: rise 0.1s linear forwards }");
        Frame(0);
        widget->SetClass("on");
        Frame(0);
        EXPECT_EQ(widget->GetOpacity(), 1.0f);
        EXPECT_EQ(widget->GetComputedStyle()->width.value, 10.0f);
        constexpr i64 kStep = 30000000; // 0.03 s: no frame lands on an end
        const f32 step = static_cast<f32>(static_cast<f64>(kStep) / 1e9);
        f32 elapsed = 0.0f;
        std::vector<std::string> seen;
        for (int frame = 1; frame <= 12; ++frame)
        {
            Frame(kStep);
            elapsed += step;
            SCOPED_TRACE(frame);
            const f32 opacity = elapsed < 0.25f ? 1.0f - elapsed / 0.25f : 0.0f;
            const f32 width = elapsed < 0.1f ? 10.0f + 20.0f * (elapsed / 0.1f) : 30.0f;
            const f32 height = elapsed < 0.1f ? 8.0f * (elapsed / 0.1f) : 8.0f;
            if (elapsed < 0.25f)
                EXPECT_NEAR(widget->GetOpacity(), opacity, 1e-5f);
            else
                EXPECT_EQ(widget->GetOpacity(), 0.0f);
            if (elapsed < 0.1f)
            {
                EXPECT_NEAR(widget->GetComputedStyle()->width.value, width, 1e-3f);
                EXPECT_NEAR(widget->GetComputedStyle()->height.value, height, 1e-3f);
            }
            else
            {
                EXPECT_EQ(widget->GetComputedStyle()->width.value, 30.0f);
                EXPECT_EQ(widget->GetComputedStyle()->height.value, 8.0f);
            }
            for (const std::string& e : events)
                seen.push_back(std::to_string(frame) + " " + e);
            events.clear();
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"4 animationend rise 0.100000", "4 transitionend width 0.100000",
                                                  "9 transitionend opacity 0.250000"}));
        EXPECT_EQ(engine.GetStyleAnimation(*widget)->TrackCount(), 1u); // the forwards fill stays
    }

    TEST_F(StyleAnimationRun, TheDelayShowsTheStartValue)
    {
        Sheet("panel { transition: opacity 1s linear 0.5s } .half { opacity: 0.5 }");
        Frame(0);
        widget->SetClass("half");
        Frame(0);
        for (int i = 0; i < 5; ++i)
        {
            Frame();
            EXPECT_EQ(widget->GetOpacity(), 1.0f) << i;
        }
        for (int i = 0; i < 5; ++i)
            Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.75f, 1e-5f);
    }

    TEST_F(StyleAnimationRun, KeyframesWithFillDirectionIterationsAndOneEndForTwoProperties)
    {
        Sheet("@keyframes grow { from { opacity: 0; width: 0px } to { opacity: 1; width: 100px } }"
              "panel { animation: grow 1s linear 2 alternate forwards }");
        Frame(0);
        EXPECT_EQ(widget->GetOpacity(), 0.0f);
        for (int i = 0; i < 5; ++i)
            Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.5f, 1e-5f);
        EXPECT_NEAR(widget->GetComputedStyle()->width.value, 50.0f, 1e-3f);
        for (int i = 0; i < 7; ++i)
            Frame();
        // The second iteration runs backwards: at 1.2 s, 0.8.
        EXPECT_NEAR(widget->GetOpacity(), 0.8f, 1e-4f);
        for (int i = 0; i < 10; ++i)
            Frame();
        // Forwards fill keeps the end state of the reversed second run: the first keyframe.
        EXPECT_EQ(widget->GetOpacity(), 0.0f);
        EXPECT_EQ(events, std::vector<std::string>{"animationend grow 2.000000"});
    }

    // The block of a name comes from the widget's own sheet, then the sheets of its ancestors
    // inwards-out, then the user sheet, then the theme.
    TEST_F(StyleAnimationRun, KeyframesComeFromTheWidgetsOwnSheetOutwardsThenUserThenTheme)
    {
        auto block = [](const char* opacity) {
            return std::string("@keyframes fade { from { opacity: ") + opacity + " } to { opacity: " + opacity + " } }";
        };
        struct Case
        {
            bool user, outer, own;
            f32 opacity;
        } cases[] = {{false, false, false, 0.1f}, {true, false, false, 0.2f}, {true, true, false, 0.3f},
                     {true, true, true, 0.4f},    {false, true, true, 0.4f},  {false, true, false, 0.3f}};
        for (const Case& c : cases)
        {
            Sheet((block("0.1") + " box panel { animation: fade 1s linear forwards }").c_str());
            engine.SetUserSheet(StyleSheet::Parse(c.user ? block("0.2").c_str() : "", "user", nullptr));
            core::Ref<Widget> outer = Make<Widget>();
            outer->SetTag("box");
            root->AddChild(outer.Get());
            core::Ref<Widget> inner = Make<Widget>();
            inner->SetTag("panel");
            outer->AddChild(inner.Get());
            if (c.outer)
            {
                ASSERT_TRUE(engine.AttachSheet(*outer, StyleSheet::Parse(block("0.3").c_str(), "outer", nullptr)));
            }
            if (c.own)
            {
                ASSERT_TRUE(engine.AttachSheet(*inner, StyleSheet::Parse(block("0.4").c_str(), "own", nullptr)));
            }
            Frame(0);
            EXPECT_NEAR(inner->GetOpacity(), c.opacity, 1e-6f) << "user " << c.user << " outer " << c.outer << " own " << c.own;
            root->RemoveChild(outer.Get());
        }
    }

    TEST_F(StyleAnimationRun, PlayStatePausesAndAHalfwayOnlyBlockReturnsToTheBase)
    {
        Sheet("@keyframes pulse { 50% { opacity: 0 } } panel { opacity: 1; animation: pulse 1s linear }"
              ".paused { animation-play-state: paused }");
        Frame(0);
        for (int i = 0; i < 3; ++i)
            Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.4f, 1e-5f);
        widget->SetClass("paused");
        for (int i = 0; i < 3; ++i)
            Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.4f, 1e-5f);
        widget->SetClass("");
        for (int i = 0; i < 4; ++i)
            Frame();
        EXPECT_NEAR(widget->GetOpacity(), 0.4f, 1e-4f); // 0.7 s: back up towards the base
        for (int i = 0; i < 5; ++i)
            Frame();
        EXPECT_EQ(widget->GetOpacity(), 1.0f);
        EXPECT_EQ(events, std::vector<std::string>{"animationend pulse 1.000000"});
    }

    TEST_F(StyleAnimationRun, ALeaveWaitsForItsTransitionButNotForAnInfiniteAnimation)
    {
        Sheet("@keyframes spin { to { opacity: 0 } } panel { animation: spin 1s infinite }"
              "panel:leaving { opacity: 0; transition: opacity 0.3s linear }");
        Frame(0);
        Frame();
        widget->Leave();
        Frame(0);
        EXPECT_EQ(widget->GetParent(), root.Get());
        for (int i = 0; i < 5 && widget->GetParent() != nullptr; ++i)
            Frame();
        EXPECT_EQ(widget->GetParent(), nullptr);
        EXPECT_EQ(events, std::vector<std::string>{"transitionend opacity 0.300000"});
    }

    TEST(StyleTransitionSpecs, ListsDriveAndDefaultsFillIn)
    {
        const core::Array<TransitionSpec> two = BuildTransitionSpecs("opacity, width", "1s", "", "");
        ASSERT_EQ(two.Size(), 2u);
        EXPECT_EQ(two[1].duration, 1.0f);
        const core::Array<TransitionSpec> cycled = BuildTransitionSpecs("a, b, c", "1s, 2s", "nonsense", "500ms");
        ASSERT_EQ(cycled.Size(), 3u);
        EXPECT_EQ(cycled[2].duration, 1.0f);
        EXPECT_EQ(cycled[2].delay, 0.5f);
        EXPECT_TRUE(cycled[0].timing == EasingSpec::Ease());
        EXPECT_EQ(BuildTransitionSpecs("opacity", "500", "", "")[0].duration, 0.0f);
        EXPECT_TRUE(BuildTransitionSpecs("none", "1s", "", "").IsEmpty());
        EXPECT_TRUE(BuildTransitionSpecs("", "1s", "", "").IsEmpty());

        const core::Array<AnimationSpec> specs =
            BuildAnimationSpecs("a, none, b", "1s, 2s, 3s", "", "", "infinite, 1, -2", "reverse, x, alternate",
                                "both", "paused, running, paused");
        ASSERT_EQ(specs.Size(), 2u);
        EXPECT_EQ(specs[0].iterationCount, -1.0f);
        EXPECT_EQ(specs[0].direction, 1);
        EXPECT_EQ(specs[0].fillMode, 3);
        EXPECT_EQ(specs[0].playState, 1);
        EXPECT_EQ(specs[1].duration, 3.0f);
        EXPECT_EQ(specs[1].iterationCount, 0.0f);
        EXPECT_EQ(specs[1].direction, 2);
        EXPECT_EQ(BuildAnimationSpecs("a", "", "", "", "x", "", "", "")[0].iterationCount, 1.0f);
        EXPECT_TRUE(BuildAnimationSpecs(" none ", "1s", "", "", "", "", "", "").IsEmpty());
    }

    // Iteration counts far beyond the integer range keep their parity through fmod.
    TEST(StyleAnimationSampling, HugeIterationCountsAndZeroDurations)
    {
        core::Ref<Widget> w = Make<Widget>();
        StyleAnimation animation(w.Get());
        KeyframesRule rule;
        rule.name = core::WideString("fade");
        for (f32 offset : {0.0f, 1.0f})
        {
            KeyframeStop stop;
            stop.offset = offset;
            SheetDeclaration d;
            d.name = core::WideString("opacity");
            d.value = core::WideString(offset == 0.0f ? "0" : "1");
            stop.declarations.PushBack(static_cast<SheetDeclaration&&>(d));
            rule.stops.PushBack(static_cast<KeyframeStop&&>(stop));
        }
        AnimationSpec spec;
        spec.name = core::WideString("fade");
        spec.duration = 0.0f;
        spec.iterationCount = 1e30f;
        spec.fillMode = 1;
        spec.direction = 2;
        animation.StartAnimation(spec, rule);
        StyleValue value;
        ASSERT_TRUE(animation.GetAnimatedValue("opacity", value));
        // Past exact floats the last run's index is 1e30 itself (even, no reversal) at progress 0.
        EXPECT_EQ(value.number, 0.0f);
        EXPECT_FALSE(animation.HasActiveTracks());
    }
} // namespace

namespace
{
    // An opacity rule from 0 at 0% to 1 at 100%, or a single block at 50%.
    KeyframesRule OpacityRule(bool halfwayOnly, const char* halfwayTiming = nullptr)
    {
        KeyframesRule rule;
        rule.name = core::WideString("fade");
        const f32 offsets[] = {0.0f, 1.0f};
        for (usize i = 0; i < (halfwayOnly ? 1u : 2u); ++i)
        {
            KeyframeStop stop;
            stop.offset = halfwayOnly ? 0.5f : offsets[i];
            if (halfwayTiming != nullptr)
            {
                SheetDeclaration timing;
                timing.name = core::WideString("animation-timing-function");
                timing.value = core::WideString(halfwayTiming);
                stop.declarations.PushBack(static_cast<SheetDeclaration&&>(timing));
            }
            SheetDeclaration d;
            d.name = core::WideString("opacity");
            d.value = core::WideString(halfwayOnly ? "1" : (i == 0 ? "0" : "1"));
            stop.declarations.PushBack(static_cast<SheetDeclaration&&>(d));
            rule.stops.PushBack(static_cast<KeyframeStop&&>(stop));
        }
        return rule;
    }

    // The sampled opacity of a 0-to-1 animation after one update by a time, across fill modes,
    // directions, iteration counts, delays and the play state; -1 when the track gives no value.
    TEST(StyleAnimationSampling, FillDirectionIterationsAndDelayTable)
    {
        struct Case
        {
            f32 duration, delay, iterations;
            u8 direction, fill, playState;
            f32 elapsed;
            f32 opacity;
        };
        const Case cases[] = {
            // Before the delay: only backwards or both fills show the start (the end when reversed).
            {1, 1, 1, 0, 2, 0, 0.5f, 0.0f},
            {1, 1, 1, 0, 3, 0, 0.5f, 0.0f},
            {1, 1, 1, 1, 3, 0, 0.5f, 1.0f},
            {1, 1, 1, 0, 0, 0, 0.5f, -1.0f},
            {1, 1, 1, 0, 1, 0, 0.5f, -1.0f},
            // Running: progress within the iteration, by direction.
            {1, 0, 4, 0, 0, 0, 1.25f, 0.25f},
            {1, 0, 4, 1, 0, 0, 0.25f, 0.75f},
            {1, 0, 4, 2, 0, 0, 0.25f, 0.25f},
            {1, 0, 4, 2, 0, 0, 1.25f, 0.75f},
            {1, 0, 4, 3, 0, 0, 0.25f, 0.75f},
            {1, 0, 4, 3, 0, 0, 1.25f, 0.25f},
            {1, -0.25f, 4, 0, 0, 0, 0.0f, 0.25f}, // a negative delay starts part-way
            // Finished: forwards or both fills keep the end of the last iteration.
            {1, 0, 2.5f, 0, 1, 0, 5.0f, 0.5f},
            {1, 0, 2.5f, 0, 3, 0, 5.0f, 0.5f},
            {1, 0, 2, 2, 1, 0, 5.0f, 0.0f},
            {1, 0, 2, 0, 1, 0, 5.0f, 1.0f},
            {1, 0, 0, 0, 1, 0, 0.1f, 0.0f},
            {1, 0, 0, 1, 1, 0, 0.1f, 1.0f},
            {0, 0, 1, 0, 1, 0, 0.1f, 1.0f},
            {0, 0, 1, 0, 0, 0, 0.1f, -1.0f},
            {1, 0, 1, 0, 0, 0, 2.0f, -1.0f},
            // Paused: the time does not run.
            {1, 0, 1, 0, 0, 1, 0.5f, 0.0f},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "duration " << c.duration << " delay " << c.delay << " iterations "
                                            << c.iterations << " direction " << int(c.direction) << " fill "
                                            << int(c.fill) << " paused " << int(c.playState) << " at " << c.elapsed);
            core::Ref<Widget> w = Make<Widget>();
            StyleAnimation animation(w.Get());
            AnimationSpec spec;
            spec.name = core::WideString("fade");
            spec.duration = c.duration;
            spec.delay = c.delay;
            spec.iterationCount = c.iterations;
            spec.direction = c.direction;
            spec.fillMode = c.fill;
            spec.playState = c.playState;
            spec.timing = *ParseTimingFunction("linear");
            animation.StartAnimation(spec, OpacityRule(false));
            animation.Update(static_cast<i64>(static_cast<f64>(c.elapsed) * 1e9));
            StyleValue value;
            if (c.opacity < 0.0f)
            {
                EXPECT_FALSE(animation.GetAnimatedValue("opacity", value));
                continue;
            }
            ASSERT_TRUE(animation.GetAnimatedValue("opacity", value));
            EXPECT_NEAR(value.number, c.opacity, 1e-4f);
        }
    }

    // Blocks written out of order are sorted by offset; blocks of equal offset keep their order.
    TEST(StyleAnimationSampling, KeyframesAreSortedByOffset)
    {
        KeyframesRule rule = OpacityRule(false);
        std::swap(rule.stops[0], rule.stops[1]); // 100% first
        core::Ref<Widget> w = Make<Widget>();
        StyleAnimation animation(w.Get());
        AnimationSpec spec;
        spec.name = core::WideString("fade");
        spec.duration = 1.0f;
        spec.timing = *ParseTimingFunction("linear");
        animation.StartAnimation(spec, rule);
        ASSERT_EQ(animation.Tracks().Size(), 1u);
        EXPECT_EQ(animation.Tracks()[0].keyframes[0].offset, 0.0f);
        animation.Update(250000000);
        StyleValue value;
        ASSERT_TRUE(animation.GetAnimatedValue("opacity", value));
        EXPECT_NEAR(value.number, 0.25f, 1e-4f);
    }

    // A single 50% block between base values: the segment into the block eases with the
    // animation's timing, the segment out of it with the block's own "animation-timing-function".
    TEST(StyleAnimationSampling, BlockTimingEasesTheSegmentAfterIt)
    {
        for (const bool ownTiming : {false, true})
        {
            core::Ref<Widget> w = Make<Widget>();
            StyleAnimation animation(w.Get());
            StyleDeclarationList base;
            base.SetFromText("opacity", "0.2", false);
            animation.SetBase(static_cast<StyleDeclarationList&&>(base), StyleApplyContext{});
            AnimationSpec spec;
            spec.name = core::WideString("fade");
            spec.duration = 1.0f;
            spec.iterationCount = 1.0f;
            spec.timing = *ParseTimingFunction("linear");
            animation.StartAnimation(spec, OpacityRule(true, ownTiming ? "steps(1, end)" : nullptr));
            ASSERT_EQ(animation.Tracks().Size(), 1u);
            ASSERT_EQ(animation.Tracks()[0].keyframes.Size(), 3u);
            StyleValue value;
            animation.Update(250000000);
            ASSERT_TRUE(animation.GetAnimatedValue("opacity", value));
            EXPECT_NEAR(value.number, 0.6f, 1e-4f);
            animation.Update(500000000);
            ASSERT_TRUE(animation.GetAnimatedValue("opacity", value));
            EXPECT_NEAR(value.number, ownTiming ? 1.0f : 0.6f, 1e-4f) << ownTiming;
        }
    }
} // namespace

namespace
{
    StyleDeclarationList Resolved(std::initializer_list<std::pair<const char*, const char*>> declarations)
    {
        StyleDeclarationList list;
        for (const auto& [name, text] : declarations)
            list.SetFromText(name, text, false);
        return list;
    }

    // Which properties a change starts transitions for, and from where.
    TEST_F(StyleAnimationRun, StartTransitionsComparesTextsAndUsesInitialValues)
    {
        struct Case
        {
            const char* spec;
            StyleDeclarationList before;
            StyleDeclarationList after;
            std::vector<std::string> started; // "property from"
            const char* durations = "1s";
        };
        Case cases[] = {
            {"all", Resolved({{"display", "flex"}}), Resolved({{"display", "grid"}}), {}},
            {"all", Resolved({{"color", "red"}}), Resolved({{"color", "#ff0000"}}), {"color 1"}},
            {"opacity", Resolved({}), Resolved({{"opacity", "0.5"}}), {"opacity 1"}},
            {"color", Resolved({}), Resolved({{"color", "red"}}), {}},
            {"opacity", Resolved({{"opacity", "0.5"}}), Resolved({}), {"opacity 0.5"}},
            {"opacity", Resolved({{"opacity", "0.5"}}), Resolved({{"opacity", "0.5"}}), {}},
            // An inherited property has no initial value to start from, even one with an initial text.
            {"visibility", Resolved({}), Resolved({{"visibility", "hidden"}}), {}},
            // Of two specs for a property the later counts, here with the only duration above 0...
            {"opacity, opacity", Resolved({}), Resolved({{"opacity", "0.5"}}), {"opacity 1"}, "0s, 1s"},
            // ...and here with none.
            {"opacity, opacity", Resolved({}), Resolved({{"opacity", "0.5"}}), {}, "1s, 0s"},
            {"opacity, all", Resolved({}), Resolved({{"opacity", "0.5"}}), {}, "1s, 0s"},
        };
        for (Case& c : cases)
        {
            core::Ref<StyleAnimation> animation;
            bool created = false;
            TransitionContext context;
            context.animation = &animation;
            context.widget = widget.Get();
            context.list = &c.after;
            context.created = &created;
            const core::Array<TransitionSpec> specs = BuildTransitionSpecs(c.spec, c.durations, "linear", "");
            StartTransitions(core::Span<const TransitionSpec>(specs.Data(), specs.Size()), c.before, c.after, context);
            std::vector<std::string> started;
            if (animation)
                for (const StyleAnimationTrack& t : animation->Tracks())
                    started.push_back(Str(t.property.View()) + " " +
                                      (t.keyframes[0].value.kind == static_cast<u32>(StyleValueKind::Colour)
                                           ? std::to_string(static_cast<int>(t.keyframes[0].value.colour.r))
                                           : Str(core::WideString::Format("{}", t.keyframes[0].value.number).View())));
            EXPECT_EQ(started, c.started) << c.spec;
            EXPECT_EQ(created, !c.started.empty()) << c.spec;
        }
    }

    // A tween without a start value interpolates from the cascaded value, else from the initial
    // value; without either the end value is set as it is.
    TEST(PropertyAnimations, StartFromTheListTheInitialValueOrNothing)
    {
        core::Ref<Widget> w = Make<Widget>();
        auto add = [&](const char* name, const char* to) {
            PropertyAnimation a;
            a.name = core::WideString(name);
            a.to = ParseDeclarationValue(name, to);
            a.progress = 0.5f;
            w->AddAnimation(static_cast<PropertyAnimation&&>(a));
        };
        add("opacity", "0");
        add("flex-grow", "4");
        const LengthContext lengths{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        StyleDeclarationList declared = Resolved({{"opacity", "0.5"}});
        w->ApplyPropertyAnimations(declared, lengths);
        EXPECT_EQ(declared.Find("opacity")->number, 0.25f); // from the cascaded 0.5
        EXPECT_EQ(declared.Find("flex-grow")->number, 4.0f); // no initial value: the end value
        EXPECT_FALSE(w->FindAnimation("flex-grow")->lastFromValid);
        StyleDeclarationList empty;
        w->ApplyPropertyAnimations(empty, lengths);
        EXPECT_EQ(empty.Find("opacity")->number, 0.5f); // from the initial 1
        EXPECT_TRUE(w->FindAnimation("opacity")->hasCurrent);
        EXPECT_TRUE(w->FindAnimation("opacity")->lastFromValid);
    }
} // namespace
