// InputActions per frame: one Update over a map of 4 sets x 16 actions with key, chord, mouse,
// gamepad and touch bindings, and the script-side queries (Resolve, then IsDown and Value2D) of
// every action name. There is no peer library to compare with; the numbers track our own cost.

#include "Input/InputActions.h"
#include "Input/InputSource.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
    // Answers are constant, with every third key code held and no press or release, so each Update
    // sees the same input and runs can be compared.
    struct Keys final : shell::KeyboardState
    {
        bool IsDown(shell::KeyCode key) const override { return key % 3 == 0; }
        bool WasPressed(shell::KeyCode) const override { return false; }
        bool WasReleased(shell::KeyCode) const override { return false; }
        // The same value that BindSample puts on the middle binding of each action, so the
        // modifiers those bindings ask for are held.
        shell::KeyModifiers Modifiers() const override { return 0x4; }
    };

    struct Pointer final : shell::MouseState
    {
        f32 X() const override { return 1.0f; }
        f32 Y() const override { return 2.0f; }
        f32 GlobalX() const override { return 0.0f; }
        f32 GlobalY() const override { return 0.0f; }
        f32 DeltaX() const override { return 0.5f; }
        f32 DeltaY() const override { return 0.25f; }
        f32 WheelX() const override { return 0.0f; }
        f32 WheelY() const override { return 0.0f; }
        bool IsDown(i32 button) const override { return button == 0; }
        bool WasPressed(i32) const override { return false; }
        bool WasReleased(i32) const override { return false; }
        bool IsRelativeMode() const override { return false; }
        void SetRelativeMode(bool) override {}
        bool IsCursorVisible() const override { return true; }
        void SetCursorVisible(bool) override {}
        void SetCursor(shell::CursorShape) override {}
        void SetCapture(bool) override {}
    };

    struct Fingers final : shell::TouchState
    {
        u32 Count() const override { return 1; }
        // Count and GetTouch have to agree: one finger, found at index 0 only.
        bool GetTouch(i32 i, shell::TouchPoint& out) const override
        {
            if (i != 0)
                return false;
            out.id = 1;
            out.x = 0.3f;
            out.y = 0.6f;
            return true;
        }
        bool AnyTouch() const override { return true; }
    };

    struct Pad final : shell::GamepadState
    {
        i32 Index() const override { return 0; }
        core::StringView Name() const override { return "pad"; }
        bool IsConnected() const override { return true; }
        bool IsDown(shell::GamepadButtonCode button) const override { return button == 1; }
        bool WasPressed(shell::GamepadButtonCode) const override { return false; }
        bool WasReleased(shell::GamepadButtonCode) const override { return false; }
        // The first two axes are well deflected and the rest stay near their centre.
        f32 Axis(shell::GamepadAxisCode axis) const override { return axis < 2 ? 0.6f : 0.1f; }
        void Rumble(f32, f32, u32) override {}
    };

    // Holds the devices by value and hands out pointers to them, so those pointers are valid only
    // while this object lives.
    struct Devices final : input::InputSource
    {
        shell::KeyboardState* Keyboard() override { return &keys; }
        shell::MouseState* Mouse() override { return &pointer; }
        i32 GamepadCount() override { return 1; }
        shell::GamepadState* Gamepad(i32 i) override { return i == 0 ? &pad : nullptr; }
        shell::TouchState* Touches() override { return &fingers; }
        Keys keys;
        Pointer pointer;
        Fingers fingers;
        Pad pad;
    };

    std::string ActionName(int set, int action)
    {
        // Numbers run through all sets, so no two actions share a name: set 2, action 5 gives
        // "action37".
        return "action" + std::to_string(set * 16 + action);
    }

    void BindSample(input::InputActions& actions)
    {
        core::Array<input::InputActionSet> sets;
        for (int s = 0; s < 4; ++s)
        {
            // The reference points into the array and may dangle once another set is added, so
            // each set is filled completely before the next one.
            input::InputActionSet& set = sets.EmplaceBack();
            // Two names for four sets: 0 and 2 are "game", 1 and 3 are "menu", told apart by their
            // priorities.
            set.name = core::StringView(s % 2 == 0 ? "game" : "menu");
            set.priority = s;
            for (int a = 0; a < 16; ++a)
            {
                input::InputAction& action = set.actions.EmplaceBack();
                std::string name = ActionName(s, a);
                action.name = core::StringView(name.c_str(), name.size());
                action.kind = static_cast<u8>(a % 2);
                // Only actions 1, 5, 9 and 13 of a set get a sensitivity; the others keep 0.
                action.sensitivity = a % 4 == 1 ? 3.0f : 0.0f;
                action.interaction = static_cast<u8>(a % 4);
                for (int b = 0; b < 3; ++b)
                {
                    input::InputBinding& binding = action.bindings.EmplaceBack();
                    // Spreads the bindings over the sources 0 to 9. Action 8 gets 8, 1 and 4, and
                    // the 16 actions of a set reach all ten.
                    binding.source = static_cast<u8>((a + b * 3) % 10);
                    // Keeps codes within 1 to 20: action 3 gets 2, 3 and 4, as 21, 22 and 23 wrap
                    // to 1, 2 and 3 before the 1 is added.
                    binding.code = static_cast<u32>(1 + (a * 7 + b) % 20);
                    binding.modifiers = b == 1 ? 0x4 : 0;
                    binding.negX = 4;
                    binding.posX = 7;
                }
            }
        }
        actions.Bind(sets.AsSpan());
    }

    void BM_Update(benchmark::State& state)
    {
        input::InputActions actions;
        BindSample(actions);
        Devices devices;
        for (auto _ : state)
            actions.Update(devices, 1.0f / 60.0f);
        // One iteration updates 4 x 16 = 64 actions, so the reported rate is per action.
        state.SetItemsProcessed(state.iterations() * 64);
    }
    BENCHMARK(BM_Update);

    void BM_QueryEveryAction(benchmark::State& state)
    {
        input::InputActions actions;
        BindSample(actions);
        Devices devices;
        // One Update outside the timed loop gives the queries evaluated state to read without
        // adding its own cost.
        actions.Update(devices, 1.0f / 60.0f);
        // Names are built beforehand, so making strings is not measured. Index 37 splits into set
        // 2 and action 5, the reverse of ActionName.
        std::string names[64];
        for (int i = 0; i < 64; ++i)
            names[i] = ActionName(i / 16, i % 16);
        for (auto _ : state)
        {
            for (const std::string& name : names)
            {
                u32 index = actions.Resolve(core::StringView(name.c_str(), name.size()));
                // Keeps the compiler from removing calls whose results are not used.
                benchmark::DoNotOptimize(actions.IsDown(index));
                benchmark::DoNotOptimize(actions.Value2D(index));
            }
        }
        // An item here is one name resolved and read twice.
        state.SetItemsProcessed(state.iterations() * 64);
    }
    BENCHMARK(BM_QueryEveryAction);
} // namespace
