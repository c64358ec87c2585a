#pragma once
// A shell with one window of a chosen size that a render window can be made for, and an input
// without a keyboard whose mouse, when it has one, rests where the test puts it.

#include "FakeShell.h"
#include "Shell/ShellInput.h"

#include <cstdlib>

namespace playertest
{
    class RestingMouse final : public shell::MouseState
    {
    public:
        f32 X() const override { return x; }
        f32 Y() const override { return y; }
        f32 GlobalX() const override { return x; }
        f32 GlobalY() const override { return y; }
        f32 DeltaX() const override { return 0.0f; }
        f32 DeltaY() const override { return 0.0f; }
        f32 WheelX() const override { return 0.0f; }
        f32 WheelY() const override { return 0.0f; }
        bool IsDown(i32) const override { return false; }
        bool WasPressed(i32) const override { return false; }
        bool WasReleased(i32) const override { return false; }
        bool IsRelativeMode() const override { return false; }
        void SetRelativeMode(bool) override {}
        bool IsCursorVisible() const override { return true; }
        void SetCursorVisible(bool) override {}
        void SetCursor(shell::CursorShape) override {}
        void SetCapture(bool) override {}
        f32 x = 0.0f;
        f32 y = 0.0f;
    };

    class WindowInput final : public shell::ShellInput
    {
    public:
        shell::KeyboardState* Keyboard() override { return nullptr; }
        shell::MouseState* Mouse() override { return hasMouse ? &mouse : nullptr; }
        shell::TouchState* Touches() override { return nullptr; }
        i32 GamepadCount() const override { return 0; }
        shell::GamepadState* Gamepad(i32) override { return nullptr; }
        core::Span<const shell::InputEvent> InputEvents() const override { return {}; }
        u32 MouseFocusWindow() const override { return 0; }
        u32 KeyboardFocusWindow() const override { return 0; }
        void BeginFrame() override {}
        bool hasMouse = false;
        RestingMouse mouse;
    };

    class WindowShell final : public shell::Shell
    {
    public:
        explicit WindowShell(i32 width = 1280, i32 height = 720)
        {
            shell::ShellDesc desc;
            desc.width = width;
            desc.height = height;
            auto made = manager.CreateWindow(desc);
            window = static_cast<shelltest::FakeWindow*>(made.Value());
            window->nativeHandle.system = shell::WindowSystem::X11;
            window->nativeHandle.window = reinterpret_cast<void*>(0x1234);
        }
        shell::WindowManager& Windows() override { return manager; }
        shell::ShellInput& Input() override { return input; }
        shell::FileDialogs& Dialogs() override { std::abort(); }
        void PumpEvents() override {}
        bool IsRunning() const override { return true; }
        void RequestQuit() override {}
        void SetClipboardText(shell::StringView) override {}
        shell::WideString GetClipboardText() override { return shell::WideString(); }
        bool HasClipboardText() override { return false; }

        shelltest::FakeWindowManager manager;
        shelltest::FakeWindow* window = nullptr;
        WindowInput input;
    };
} // namespace playertest
