// The "Input" script type called through its type record with a fake script context.

#include "Core/Runtime/ServiceContext.h"
#include "InputTesting/FakeInput.h"
#include "Input/InputActions.h"
#include "Input/InputDeviceTracker.h"
#include "Input/InputScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace inputtest;
using input::InputActions;

namespace
{
    // Calls the method of that name and argument count through the record.
    core::Result<core::Variant> Call(const char* name, std::vector<core::Variant> args)
    {
        const core::TypeInfo* type = core::TypeInfoOf<input::InputScript>();
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            const core::MethodInfo& method = type->methods[i];
            // The record holds overloads that share a name ("rumble" and "describe" each appear
            // twice), so the name alone does not pick a method. With two arguments, "describe"
            // skips the one-parameter entry and takes the other.
            if (std::string(method.name) == name && method.paramCount == args.size())
            {
                EXPECT_TRUE(method.isStatic);
                // The methods are static, so an empty object reference stands in for the instance.
                // The span only views the storage of args, which lives until this function
                // returns.
                return method.Invoke(core::ObjectRef{}, core::Span<core::Variant>(args.data(), args.size()));
            }
        }
        // This marks the test as failed without leaving the function, so an error result still has
        // to be returned.
        ADD_FAILURE() << "no method " << name << " with " << args.size() << " parameters";
        return core::ErrorCode::NotFound;
    }

    core::Variant Text(const char* text) { return core::Variant(core::WideString(text)); }

    input::InputBinding Binding(input::InputBindingSource source, u32 code)
    {
        // The fields not set here keep their defaults. The two-axis test fills in the direction
        // keys afterwards.
        input::InputBinding binding;
        binding.source = static_cast<u8>(source);
        binding.code = code;
        return binding;
    }

    core::WideString FakeNamer(const input::InputBinding& binding)
    {
        // The source is printed as its number, so the expected texts below depend on the enum's
        // values: a Key binding with code 7 gives "source 0 code 7", and a GamepadButton with code
        // 3 gives "source 4 code 3".
        return core::WideString::Format("source {} code {}", static_cast<u32>(binding.source), binding.code);
    }

    // The script methods have no instance, so they reach the evaluator and the tracker through the
    // current context. The fixture builds such a context but does not make it current. Each test
    // that needs it opens a ScopedCurrentContext, and the last test leaves that out on purpose.
    class InputScriptTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // This runs before every test in the fixture, so registering the type again has to be
            // harmless.
            input::RegisterInputScriptType();
            input::InputAction jump;
            jump.name = core::StringView("jump");
            // The key and the pad button sit on the same action, so describe has two bindings to
            // choose from, depending on the device used last.
            jump.bindings.PushBack(Binding(input::InputBindingSource::Key, 7));
            jump.bindings.PushBack(Binding(input::InputBindingSource::GamepadButton, 3));
            input::InputActionSet set;
            set.name = core::StringView("play");
            set.actions.PushBack(jump);
            core::Array<input::InputActionSet> sets;
            sets.PushBack(set);
            actions.Bind(sets.AsSpan());
            context = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());
            // The resolver captures this and hands out plain pointers to fixture members. The
            // context is declared after them, so the fixture releases its reference before those
            // members are destroyed.
            context->SetServiceResolver([this](u64 id) -> void* {
                // Services are matched by the id in their type record. Any id other than these two
                // resolves to null.
                if (id == core::TypeInfoOf<InputActions>()->id)
                    return &actions;
                if (id == core::TypeInfoOf<input::InputDeviceTracker>()->id)
                    return &tracker;
                return nullptr;
            });
            // This pad gets index 0, which the describe test needs for its PadButton call.
            source.AddPad();
        }
        // The namer is set through a free function and is not part of the fixture, so it would
        // outlive the test. The describe test expects an empty text before it sets a namer, which
        // a leftover one would break.
        void TearDown() override { input::SetBindingNamer(nullptr); }

        FakeSource source;
        InputActions actions;
        input::InputDeviceTracker tracker;
        core::Ref<core::ServiceContext> context;
    };

    TEST_F(InputScriptTest, RecordShape)
    {
        const core::TypeInfo* type = core::TypeInfoOf<input::InputScript>();
        EXPECT_STREQ(type->name, "Input");
        EXPECT_STREQ(type->nameSpace, "rtti::engine::input");
        // The order counts as well as the names: BadArgumentsChangeNothing fetches "pushSet" by
        // its index, 7. Repeated names are overloads with different parameter counts.
        const char* names[] = {"isDown",  "wasPressed", "wasReleased", "value",      "valueX",   "valueY",   "value2D", "pushSet",
                               "popSet",  "enableSet",  "rumble",      "rumble",     "stopRumble", "describe", "describe"};
        // This has to stop the test on a mismatch, because the loop indexes 15 entries and would
        // run past a shorter table.
        ASSERT_EQ(type->methodCount, 15u);
        for (u32 i = 0; i < 15; ++i)
            EXPECT_STREQ(type->methods[i].name, names[i]);
        EXPECT_EQ(type->constructorCount, 1u);
    }

    TEST_F(InputScriptTest, QueriesReadTheContextsEvaluator)
    {
        core::ScopedCurrentContext scope(context.Get());
        source.Key(7, true);
        // The queries report what the last Update worked out, so the key has to be down before
        // this call.
        actions.Update(source, 0.1f);
        EXPECT_EQ(*Call("isDown", {Text("jump")}).Value().TryGet<bool>(), true);
        EXPECT_EQ(*Call("wasPressed", {Text("jump")}).Value().TryGet<bool>(), true);
        f32 value = *Call("value", {Text("jump")}).Value().TryGet<f32>();
        EXPECT_EQ(value, 1.0f);
        // For an action driven by a single key, the x component equals the plain value.
        EXPECT_EQ(*Call("valueX", {Text("jump")}).Value().TryGet<f32>(), value);
        // An unknown action still answers with a number. Only the agreement of the two queries is
        // checked here, not the number itself.
        EXPECT_EQ(*Call("valueX", {Text("nothing")}).Value().TryGet<f32>(), *Call("value", {Text("nothing")}).Value().TryGet<f32>());
    }

    TEST_F(InputScriptTest, TwoAxisQueriesGiveEachComponent)
    {
        // A composite binding takes its keys from the direction fields, so the code is left at 0.
        // Key 8 pushes towards +x and key 9 towards -y.
        input::InputBinding keys = Binding(input::InputBindingSource::KeyComposite, 0);
        keys.posX = 8;
        keys.negY = 9;
        input::InputAction move;
        move.name = core::StringView("move");
        move.bindings.PushBack(keys);
        input::InputActionSet set;
        set.actions.PushBack(move);
        core::Array<input::InputActionSet> sets;
        sets.PushBack(set);
        // This replaces the set bound in SetUp. The new set has no name, which is enough because
        // the queries look up only the action's name.
        actions.Bind(sets.AsSpan());
        core::ScopedCurrentContext scope(context.Get());
        source.Key(8, true);
        source.Key(9, true);
        actions.Update(source, 0.1f);
        // Both keys together give (1, -1), whose length is the square root of 2. Scaled to length
        // 1, each component becomes about 0.7071, the square root of 0.5, so a diagonal is not
        // stronger than a straight push.
        const f32 half = std::sqrt(0.5f);
        EXPECT_NEAR(*Call("valueX", {Text("move")}).Value().TryGet<f32>(), half, 1e-6f);
        EXPECT_NEAR(*Call("valueY", {Text("move")}).Value().TryGet<f32>(), -half, 1e-6f);
        core::Float2 both = *Call("value2D", {Text("move")}).Value().TryGet<core::Float2>();
        EXPECT_NEAR(both.x, half, 1e-6f);
        EXPECT_NEAR(both.y, -half, 1e-6f);
    }

    TEST_F(InputScriptTest, DescribeFollowsTheDeviceUsedLast)
    {
        core::ScopedCurrentContext scope(context.Get());
        // No namer is set yet, so the answer is an empty text and not an error.
        EXPECT_EQ(std::string(Call("describe", {Text("jump")}).Value().TryGet<core::WideString>()->CStr()), "");
        input::SetBindingNamer(&FakeNamer);
        struct Step
        {
            void (*press)(FakeSource&);
            const char* expected;
        };
        // The steps run on one source and nothing is released, so each step must win by its new
        // press alone. The last one makes the pointer active. The action has no mouse binding, and
        // the key is described again.
        const Step steps[] = {
            {[](FakeSource& s) { s.Key(7, true); }, "source 0 code 7"},
            {[](FakeSource& s) { s.PadButton(0, 3, true); }, "source 4 code 3"},
            {[](FakeSource& s) { s.MouseButton(0, true); }, "source 0 code 7"},
        };
        for (const Step& step : steps)
        {
            step.press(source);
            // The tracker has to see the press before NextFrame clears it. The evaluator is not
            // updated at all here, because describe needs only the bindings and the active device.
            tracker.Update(source);
            source.NextFrame();
            EXPECT_EQ(std::string(Call("describe", {Text("jump")}).Value().TryGet<core::WideString>()->CStr()), step.expected);
            EXPECT_EQ(std::string(Call("describe", {Text("jump"), Text("play")}).Value().TryGet<core::WideString>()->CStr()), step.expected);
        }
        EXPECT_EQ(std::string(Call("describe", {Text("missing")}).Value().TryGet<core::WideString>()->CStr()), "");
    }

    TEST_F(InputScriptTest, DescribeWithASetFindsTheActionInADisabledSet)
    {
        core::ScopedCurrentContext scope(context.Get());
        input::SetBindingNamer(&FakeNamer);
        // The form without a set name no longer finds an action once its set is disabled, while
        // the form with one still does. No device has been used, and the tracker's starting class
        // gives the key binding.
        ASSERT_TRUE(Call("enableSet", {Text("play"), core::Variant(false)}).HasValue());
        EXPECT_EQ(std::string(Call("describe", {Text("jump")}).Value().TryGet<core::WideString>()->CStr()), "");
        EXPECT_EQ(std::string(Call("describe", {Text("jump"), Text("play")}).Value().TryGet<core::WideString>()->CStr()),
                  "source 0 code 7");
    }

    TEST_F(InputScriptTest, OutOfRangeStrengthsAndDurationsAreClampedNotCast)
    {
        core::ScopedCurrentContext scope(context.Get());
        // These doubles fit neither a float strength nor a 32-bit count of milliseconds, and
        // casting them directly would be undefined in C++. Clamping first gives 1, 0 and the
        // largest u32.
        ASSERT_TRUE(Call("rumble", {core::Variant(1.0e300), core::Variant(-1.0e300), core::Variant(1.0e300)}).HasValue());
        ASSERT_EQ(actions.PendingRumble().Size(), 1u);
        EXPECT_EQ(actions.PendingRumble()[0].low, 1.0f);
        EXPECT_EQ(actions.PendingRumble()[0].high, 0.0f);
        EXPECT_EQ(actions.PendingRumble()[0].durationMs, 0xFFFFFFFFu);
    }

    TEST_F(InputScriptTest, BadArgumentsChangeNothing)
    {
        core::ScopedCurrentContext scope(context.Get());
        // A number is not accepted as a set name. The exclusive set then stays at -1, the value
        // that stands for none.
        EXPECT_EQ(Call("pushSet", {core::Variant(static_cast<i32>(3))}).Error(), core::ErrorCode::InvalidArgument);
        EXPECT_EQ(actions.ExclusiveSet(), -1);
        // Call could not make this test, since it finds no "pushSet" with two parameters. Going to
        // the record directly shows that Invoke checks the argument count itself.
        const core::MethodInfo& pushSet = core::TypeInfoOf<input::InputScript>()->methods[7];
        core::Variant two[2] = {Text("play"), Text("play")};
        EXPECT_EQ(pushSet.Invoke(core::ObjectRef{}, core::Span<core::Variant>(two, 2)).Error(), core::ErrorCode::InvalidArgument);
        EXPECT_EQ(actions.ExclusiveSet(), -1);
        ASSERT_TRUE(Call("pushSet", {Text("play")}).HasValue());
        // "play" is the first set bound, so its index is 0.
        EXPECT_EQ(actions.ExclusiveSet(), 0);
        // The second argument must be a bool; the number 1.0 is not converted.
        EXPECT_EQ(Call("enableSet", {Text("play"), core::Variant(1.0)}).Error(), core::ErrorCode::InvalidArgument);

        // Gamepad positions that are not finite or do not fit a 32-bit integer are refused.
        const f64 badPads[] = {std::numeric_limits<f64>::quiet_NaN(), std::numeric_limits<f64>::infinity(),
                               -std::numeric_limits<f64>::infinity(), 3.0e9, -3.0e9, 1.0e300};
        for (f64 pad : badPads)
        {
            // The four-argument form takes the pad first, then the two strengths and the duration.
            // A value such as 3.0e9 is finite but above 2147483647, the largest i32, so it has to
            // be refused before any cast.
            EXPECT_EQ(Call("rumble", {core::Variant(pad), core::Variant(0.5f), core::Variant(0.5f), core::Variant(1.0f)}).Error(),
                      core::ErrorCode::InvalidArgument)
                << pad;
        }
        EXPECT_EQ(Call("rumble", {core::Variant(0.5f), core::Variant(0.5f), Text("x")}).Error(), core::ErrorCode::InvalidArgument);
        // None of the refused calls may leave a request behind, not even one whose first arguments
        // were good.
        EXPECT_EQ(actions.PendingRumble().Size(), 0u);
        // A double is accepted as the pad when it fits: 2.0 becomes index 2. The request is queued
        // although only one pad is attached.
        ASSERT_TRUE(Call("rumble", {core::Variant(2.0), core::Variant(0.5f), core::Variant(0.5f), core::Variant(1.0f)}).HasValue());
        ASSERT_EQ(actions.PendingRumble().Size(), 1u);
        EXPECT_EQ(actions.PendingRumble()[0].gamepad, 2);
    }

    TEST_F(InputScriptTest, APushPastTheStacksDepthIsRefusedAndPushesNothing)
    {
        // A script pushing a set each frame without popping it: past kMaxSetStackDepth the call
        // fails with OutOfMemory (the backends' "'pushSet' refused: it is over its cap").
        core::ScopedCurrentContext scope(context.Get());
        constexpr usize kCap = InputActions::kMaxSetStackDepth;
        usize answered = 0;
        for (usize i = 0; i < 1000; ++i)
        {
            // A name that matches no set is still accepted and takes up a stack entry. Even turns
            // push "play" and odd turns push "elsewhere".
            core::Result<core::Variant> pushed = Call("pushSet", {Text(i % 2 == 0 ? "play" : "elsewhere")});
            if (pushed.HasValue())
            {
                ++answered;
            }
            else
            {
                EXPECT_EQ(pushed.Error(), core::ErrorCode::OutOfMemory) << i;
            }
            if (i == 9)
            {
                // After turns 0 to 9 the depth is exactly 10, so each accepted push adds one
                // entry.
                EXPECT_EQ(actions.SetStackDepth(), 10u);
            }
        }
        // Equality shows both sides of the limit: nothing was refused before the cap and nothing
        // was accepted after it. The loop must run more often than the cap for this to hold.
        EXPECT_EQ(answered, kCap);
        EXPECT_EQ(actions.SetStackDepth(), kCap);
        // The last accepted turn is kCap - 1. It is odd for an even cap, so the top entry is
        // "elsewhere" and no set is exclusive. Popping it uncovers "play", index 0. An odd cap
        // would swap these two results.
        EXPECT_EQ(actions.ExclusiveSet(), -1) << "the last accepted push named no set";
        ASSERT_TRUE(Call("popSet", {}).HasValue());
        EXPECT_EQ(actions.ExclusiveSet(), 0);
        // The pop freed one entry, so a push is accepted again after the refusals.
        EXPECT_TRUE(Call("pushSet", {Text("play")}).HasValue());
    }

    TEST_F(InputScriptTest, ThreeArgumentRumbleDrivesTheFirstPad)
    {
        core::ScopedCurrentContext scope(context.Get());
        // Without a pad argument the request goes to pad 0. The duration is given in seconds and
        // stored in milliseconds, so 0.5 becomes 500.
        ASSERT_TRUE(Call("rumble", {core::Variant(0.25f), core::Variant(0.75f), core::Variant(0.5)}).HasValue());
        ASSERT_EQ(actions.PendingRumble().Size(), 1u);
        EXPECT_EQ(actions.PendingRumble()[0].gamepad, 0);
        EXPECT_EQ(actions.PendingRumble()[0].low, 0.25f);
        EXPECT_EQ(actions.PendingRumble()[0].high, 0.75f);
        EXPECT_EQ(actions.PendingRumble()[0].durationMs, 500u);
        ASSERT_TRUE(Call("stopRumble", {}).HasValue());
        EXPECT_EQ(actions.PendingRumble().Size(), 0u);
    }

    TEST_F(InputScriptTest, WithoutAContextEveryAnswerIsNeutral)
    {
        // The key is held and evaluated, and a namer is set, so the neutral answers below can only
        // come from the absent context.
        source.Key(7, true);
        actions.Update(source, 0.1f);
        input::SetBindingNamer(&FakeNamer);
        EXPECT_EQ(*Call("isDown", {Text("jump")}).Value().TryGet<bool>(), false);
        EXPECT_EQ(*Call("wasPressed", {Text("jump")}).Value().TryGet<bool>(), false);
        EXPECT_EQ(*Call("wasReleased", {Text("jump")}).Value().TryGet<bool>(), false);
        EXPECT_EQ(*Call("value", {Text("jump")}).Value().TryGet<f32>(), 0.0f);
        EXPECT_EQ(*Call("valueY", {Text("jump")}).Value().TryGet<f32>(), 0.0f);
        core::Float2 v = *Call("value2D", {Text("jump")}).Value().TryGet<core::Float2>();
        EXPECT_EQ(v.x, 0.0f);
        EXPECT_EQ(v.y, 0.0f);
        EXPECT_EQ(std::string(Call("describe", {Text("jump")}).Value().TryGet<core::WideString>()->CStr()), "");
        // Commands without a context report success but have no effect, as the untouched evaluator
        // shows at the end.
        ASSERT_TRUE(Call("pushSet", {Text("play")}).HasValue());
        ASSERT_TRUE(Call("rumble", {core::Variant(0.25f), core::Variant(0.75f), core::Variant(0.5)}).HasValue());
        EXPECT_EQ(actions.ExclusiveSet(), -1);
        EXPECT_EQ(actions.PendingRumble().Size(), 0u);
    }
} // namespace
