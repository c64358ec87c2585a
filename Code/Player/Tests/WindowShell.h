#pragma once
// A shell with one window of a chosen size that a render window can be made for, an input whose
// keyboard (when it has one) holds the keys a test presses and whose mouse (when it has one) rests
// where the test puts it, the input events a test hands it, the files a test drops on the window
// and a count of the shell requests.

#include "FakeShell.h"
#include "Shell/ShellInput.h"

#include <cstdlib>
#include <set>
#include <vector>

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

    // Keys pressed this frame, nothing else.
    class PressedKeys final : public shell::KeyboardState
    {
    public:
        bool IsDown(shell::KeyCode key) const override { return pressed.count(key) != 0; }
        bool WasPressed(shell::KeyCode key) const override { return pressed.count(key) != 0; }
        bool WasReleased(shell::KeyCode) const override { return false; }
        shell::KeyModifiers Modifiers() const override { return shell::KeyModifiers{}; }
        std::set<shell::KeyCode> pressed;
    };

    class WindowInput final : public shell::ShellInput
    {
    public:
        shell::KeyboardState* Keyboard() override { return hasKeyboard ? &keys : nullptr; }
        shell::MouseState* Mouse() override { return hasMouse ? &mouse : nullptr; }
        shell::TouchState* Touches() override { return nullptr; }
        i32 GamepadCount() const override { return 0; }
        shell::GamepadState* Gamepad(i32) override { return nullptr; }
        core::Span<const shell::InputEvent> InputEvents() const override
        {
            return core::Span<const shell::InputEvent>(events.data(), events.size());
        }
        u32 MouseFocusWindow() const override { return 0; }
        u32 KeyboardFocusWindow() const override { return 0; }
        void BeginFrame() override {}
        bool hasKeyboard = false;
        bool hasMouse = false;
        PressedKeys keys;
        RestingMouse mouse;
        std::vector<shell::InputEvent> events;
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
        void HandleShellRequest() override { ++shellRequests; }
        // The shell hands the dropped files out once.
        void TakeDroppedFiles(core::Array<shell::DroppedFile>& files) override
        {
            for (const shell::DroppedFile& file : dropped)
                files.PushBack(file);
            dropped.clear();
        }

        shelltest::FakeWindowManager manager;
        shelltest::FakeWindow* window = nullptr;
        WindowInput input;
        std::vector<shell::DroppedFile> dropped;
        int shellRequests = 0;
    };
} // namespace playertest
