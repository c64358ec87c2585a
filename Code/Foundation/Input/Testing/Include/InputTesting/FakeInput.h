/*
 * Provides in-memory keyboard, mouse, touch and gamepad devices for driving the input code from
 * tests. FakeSource owns the devices and hands them out through the InputSource interface, while
 * tests change them through its helpers or by writing the public fields. Button turns level
 * changes into pressed and released edges, which stay set until NextFrame. A test therefore sets
 * its inputs, runs the code that reads them and then calls NextFrame, in that order.
 */
#pragma once
// An InputSource whose keyboard, mouse, touches and gamepads the tests set by hand, with edges
// computed the way the shell computes them (Press/Release between NextFrame calls).

#include "Input/InputSource.h"

#include <array>
#include <memory>
#include <vector>

namespace inputtest
{
    // Edges add up until Clear, so a press and a release within one frame leave down false with
    // both pressed and released true.
    struct Button
    {
        bool down = false;
        bool pressed = false;
        bool released = false;
        void Set(bool d)
        {
            // Compared with the level before this call, so setting the same level again makes no
            // new edge.
            if (d && !down)
                pressed = true;
            if (!d && down)
                released = true;
            down = d;
        }
        void Clear() { pressed = released = false; }
    };

    class FakeKeyboard final : public shell::KeyboardState
    {
    public:
        bool IsDown(shell::KeyCode key) const override { return keys[Slot(key)].down; }
        bool WasPressed(shell::KeyCode key) const override { return keys[Slot(key)].pressed; }
        bool WasReleased(shell::KeyCode key) const override { return keys[Slot(key)].released; }
        shell::KeyModifiers Modifiers() const override { return modifiers; }
        // An out-of-range code falls back to slot 0 to keep the array index valid. Key -1 and key
        // 0 therefore share one button.
        static usize Slot(i32 key) { return key >= 0 && key < shell::kKeyCodeCount ? static_cast<usize>(key) : 0; }

        std::array<Button, shell::kKeyCodeCount> keys{};
        shell::KeyModifiers modifiers = 0;
    };

    class FakeMouse final : public shell::MouseState
    {
    public:
        f32 X() const override { return x; }
        f32 Y() const override { return y; }
        // The offsets keep global coordinates apart from window ones: x = 5 reads as 1005 here, so
        // code that mixes the two gets visibly different numbers.
        f32 GlobalX() const override { return 1000.0f + x; }
        f32 GlobalY() const override { return 2000.0f + y; }
        f32 DeltaX() const override { return deltaX; }
        f32 DeltaY() const override { return deltaY; }
        f32 WheelX() const override { return wheelX; }
        f32 WheelY() const override { return wheelY; }
        bool IsDown(i32 b) const override { return buttons[Slot(b)].down; }
        bool WasPressed(i32 b) const override { return buttons[Slot(b)].pressed; }
        bool WasReleased(i32 b) const override { return buttons[Slot(b)].released; }
        bool IsRelativeMode() const override { return relative; }
        // The setters only record the request, which a test can then read back from the fields.
        void SetRelativeMode(bool on) override { relative = on; }
        bool IsCursorVisible() const override { return visible; }
        void SetCursorVisible(bool v) override { visible = v; }
        void SetCursor(shell::CursorShape s) override { shape = s; }
        void SetCapture(bool c) override { captured = c; }
        static usize Slot(i32 b) { return b >= 0 && b < shell::kMouseButtonCount ? static_cast<usize>(b) : 0; }

        f32 x = 0.0f, y = 0.0f, deltaX = 0.0f, deltaY = 0.0f, wheelX = 0.0f, wheelY = 0.0f;
        std::array<Button, shell::kMouseButtonCount> buttons{};
        bool relative = false, visible = true, captured = false;
        shell::CursorShape shape = shell::CursorShape::Default;
    };

    class FakeTouches final : public shell::TouchState
    {
    public:
        u32 Count() const override { return static_cast<u32>(points.size()); }
        bool GetTouch(i32 i, shell::TouchPoint& out) const override
        {
            // The sign is tested first because casting a negative index to usize would turn it
            // into a huge number. out is not written on failure.
            if (i < 0 || static_cast<usize>(i) >= points.size())
                return false;
            out = points[static_cast<usize>(i)];
            return true;
        }
        bool AnyTouch() const override { return !points.empty(); }

        std::vector<shell::TouchPoint> points;
    };

    // One Rumble call as the pad received it, with the duration already in milliseconds.
    struct RumbleCall
    {
        f32 low;
        f32 high;
        u32 ms;
    };

    class FakePad final : public shell::GamepadState
    {
    public:
        explicit FakePad(i32 index) : index(index) {}
        i32 Index() const override { return index; }
        core::StringView Name() const override { return "fake"; }
        bool IsConnected() const override { return connected; }
        bool IsDown(shell::GamepadButtonCode b) const override { return buttons[Slot(b)].down; }
        bool WasPressed(shell::GamepadButtonCode b) const override { return buttons[Slot(b)].pressed; }
        bool WasReleased(shell::GamepadButtonCode b) const override { return buttons[Slot(b)].released; }
        f32 Axis(shell::GamepadAxisCode a) const override
        {
            // An unknown axis reads 0, unlike an unknown button, which falls back to slot 0.
            return a >= 0 && a < shell::kGamepadAxisCount ? axes[static_cast<usize>(a)] : 0.0f;
        }
        // Calls are appended and NextFrame does not clear them, so a test can count everything
        // sent to the pad since it was created.
        void Rumble(f32 low, f32 high, u32 ms) override { rumbles.push_back({low, high, ms}); }
        static usize Slot(i32 b) { return b >= 0 && b < shell::kGamepadButtonCount ? static_cast<usize>(b) : 0; }

        i32 index;
        // Only reported through IsConnected. Buttons and axes keep answering with their stored
        // values, so ignoring a disconnected pad is up to the reader.
        bool connected = true;
        std::array<Button, shell::kGamepadButtonCount> buttons{};
        std::array<f32, shell::kGamepadAxisCount> axes{};
        std::vector<RumbleCall> rumbles;
    };

    class FakeSource final : public input::InputSource
    {
    public:
        // Clearing a has-flag makes the source return null, as if the device were absent, while
        // the fake keeps its state.
        shell::KeyboardState* Keyboard() override { return hasKeyboard ? &keyboard : nullptr; }
        shell::MouseState* Mouse() override { return hasMouse ? &mouse : nullptr; }
        i32 GamepadCount() override { return static_cast<i32>(pads.size()); }
        shell::GamepadState* Gamepad(i32 i) override
        {
            return i >= 0 && static_cast<usize>(i) < pads.size() ? pads[static_cast<usize>(i)].get() : nullptr;
        }
        shell::TouchState* Touches() override { return hasTouches ? &touches : nullptr; }

        FakePad& AddPad()
        {
            // The index is taken before the pad is added, so the first pad is 0 and the second 1.
            // Each pad is a separate heap object, so the returned reference stays valid when later
            // calls make the vector grow.
            pads.push_back(std::make_unique<FakePad>(static_cast<i32>(pads.size())));
            return *pads.back();
        }
        void Key(i32 key, bool down) { keyboard.keys[FakeKeyboard::Slot(key)].Set(down); }
        void MouseButton(i32 button, bool down) { mouse.buttons[FakeMouse::Slot(button)].Set(down); }
        // The pad position is not checked; AddPad must have created it first.
        void PadButton(usize pad, i32 button, bool down) { pads[pad]->buttons[FakePad::Slot(button)].Set(down); }
        // Clears the edges and per-frame sums, as the shell's BeginFrame does.
        void NextFrame()
        {
            // Only edges are cleared. The down level survives, so a held key stays held in the
            // next frame without being set again.
            for (Button& key : keyboard.keys)
                key.Clear();
            for (Button& button : mouse.buttons)
                button.Clear();
            // Movement and wheel are amounts per frame and restart at zero. Mouse position, pad
            // axes and touch points are levels and keep their values.
            mouse.deltaX = mouse.deltaY = mouse.wheelX = mouse.wheelY = 0.0f;
            for (auto& pad : pads)
            {
                for (Button& button : pad->buttons)
                    button.Clear();
            }
        }

        FakeKeyboard keyboard;
        FakeMouse mouse;
        FakeTouches touches;
        std::vector<std::unique_ptr<FakePad>> pads;
        bool hasKeyboard = true;
        bool hasMouse = true;
        bool hasTouches = true;
    };
} // namespace inputtest
