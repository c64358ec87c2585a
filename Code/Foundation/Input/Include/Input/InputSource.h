#pragma once
// InputSource: the engine's view of one frame of device state, and the proxy that forwards it
// from the shell's raw input object.

#include "Core/Containers/Span.h"
#include "Core/Math/Vector.h"
#include "Shell/ShellInput.h"

namespace input
{
    using shell::GamepadState;
    using shell::InputEvent;
    using shell::KeyboardState;
    using shell::MouseState;
    using shell::TouchState;

    // One frame of device state; the parts a source lacks answer null.
    class InputSource
    {
    public:
        virtual ~InputSource() = default;
        virtual KeyboardState* Keyboard() = 0;
        virtual MouseState* Mouse() = 0;
        virtual i32 GamepadCount() = 0;
        // The gamepad at position i, or null.
        virtual GamepadState* Gamepad(i32 i) = 0;
        // No touch state by default.
        virtual TouchState* Touches() { return nullptr; }
        // No events by default.
        virtual core::Span<const InputEvent> InputEvents() { return {}; }
        // Where a window point of an event (a mouse event's x and y) lies in the space of this
        // source's mouse position; the point itself by default.
        virtual core::Float2 MapEventPoint(core::Float2 windowPoint) { return windowPoint; }
    };

    // Forwards to a ShellInput (not owned); answers null, 0 or nothing without one.
    class InputSourceProxy final : public InputSource
    {
    public:
        explicit InputSourceProxy(shell::ShellInput* shellInput) : m_shellInput(shellInput) {}

        KeyboardState* Keyboard() override { return m_shellInput != nullptr ? m_shellInput->Keyboard() : nullptr; }
        MouseState* Mouse() override { return m_shellInput != nullptr ? m_shellInput->Mouse() : nullptr; }
        i32 GamepadCount() override { return m_shellInput != nullptr ? m_shellInput->GamepadCount() : 0; }
        GamepadState* Gamepad(i32 i) override { return m_shellInput != nullptr ? m_shellInput->Gamepad(i) : nullptr; }
        TouchState* Touches() override { return m_shellInput != nullptr ? m_shellInput->Touches() : nullptr; }
        core::Span<const InputEvent> InputEvents() override
        {
            return m_shellInput != nullptr ? m_shellInput->InputEvents() : core::Span<const InputEvent>();
        }

    private:
        shell::ShellInput* m_shellInput;
    };
} // namespace input
