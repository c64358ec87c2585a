#pragma once
// ShellInput: the raw device state the event pump fills each frame (keyboard, mouse, touches,
// gamepads) and the frame's ordered input events, with the engine's device numbering. The state
// interfaces keep their slot order: other modules call them by slot.

#include "Core/Containers/Span.h"
#include "Shell/ShellTypes.h"

namespace shell
{
    // The engine's key numbering: 0 is no key, 1-26 A-Z, 27 the 0 key, 28-36 the 1-9 keys, ...
    // up to 117 (application-control Back).
    using KeyCode = i32;
    // Number of key codes (0 to 117).
    inline constexpr i32 kKeyCodeCount = 118;

    // Modifier bits of KeyModifiers.
    namespace keymod
    {
        inline constexpr u32 kLeftShift = 0x1;
        inline constexpr u32 kRightShift = 0x2;
        inline constexpr u32 kLeftCtrl = 0x4;
        inline constexpr u32 kRightCtrl = 0x8;
        inline constexpr u32 kLeftAlt = 0x10;
        inline constexpr u32 kRightAlt = 0x20;
        inline constexpr u32 kLeftGui = 0x40;
        inline constexpr u32 kRightGui = 0x80;
        inline constexpr u32 kNumLock = 0x100;
        inline constexpr u32 kCapsLock = 0x200;
        inline constexpr u32 kScrollLock = 0x400;
    } // namespace keymod
    // Held modifier keys and lock states, bits of keymod.
    using KeyModifiers = u32;

    // Mouse buttons: 0 left, 1 middle, 2 right, 3 and 4 the extra buttons; 5 any other.
    inline constexpr i32 kMouseButtonCount = 5;

    // Gamepad buttons, positional (0 South, 1 East, 2 West, 3 North, 4/5 shoulders, 6/7 stick
    // presses, 8-11 d-pad up/down/left/right, 12 Back, 13 Guide, 14 Start, 15-18 paddles,
    // 19 touchpad press, 20 Misc).
    using GamepadButtonCode = i32;
    inline constexpr i32 kGamepadButtonCount = 21;
    // Gamepad axes: 0/1 left stick x/y, 2/3 right stick x/y, 4/5 left/right trigger.
    using GamepadAxisCode = i32;
    inline constexpr i32 kGamepadAxisCount = 6;

    // System cursor shapes, 0 Default to 19 Pointer.
    enum class CursorShape : i32
    {
        Default = 0,
        Text = 1,
        Wait = 2,
        Crosshair = 3,
        Progress = 4,
        ResizeNWSE = 5,
        ResizeNESW = 6,
        ResizeEW = 7,
        ResizeNS = 8,
        ResizeNW = 9,
        ResizeN = 10,
        ResizeNE = 11,
        ResizeE = 12,
        ResizeSE = 13,
        ResizeS = 14,
        ResizeSW = 15,
        ResizeW = 16,
        Move = 17,
        NotAllowed = 18,
        Pointer = 19,
    };
    inline constexpr i32 kCursorShapeCount = 20;

    // What an InputEvent reports.
    enum class InputEventKind : u8
    {
        KeyDown = 0,
        KeyUp = 1,
        TextInput = 2,
        MouseMove = 3,
        MouseDown = 4,
        MouseUp = 5,
        Wheel = 6,
        PadButtonDown = 7,
        PadButtonUp = 8,
        PadAxis = 9,
        TouchDown = 10,
        TouchMove = 11,
        TouchUp = 12,
        Composition = 13,
        TouchCancel = 14,
        PinchBegin = 15,
        PinchUpdate = 16,
        PinchEnd = 17,
    };

    // Bytes of InputEvent::text, the terminator included.
    inline constexpr usize kInputEventTextSize = 64;

    // One input event of a frame; a kind leaves the fields it does not use at 0.
    struct InputEvent
    {
        InputEventKind kind = InputEventKind::KeyDown;
        // Gamepad kinds carry the keyboard-focus window.
        u32 windowId = 0;
        KeyCode key = 0;
        KeyModifiers modifiers = 0;
        i32 mouseButton = 0;
        GamepadButtonCode padButton = 0;
        GamepadAxisCode padAxis = 0;
        // The gamepad's position among the open gamepads.
        i32 gamepad = 0;
        // Mouse position, wheel amounts or normalised touch position (a pinch step's centre).
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 deltaX = 0.0f;
        f32 deltaY = 0.0f;
        // Axis value, touch pressure or pinch scale (PinchUpdate: the step's, PinchEnd: the whole
        // pinch's, PinchBegin: 1).
        f32 value = 0.0f;
        u64 fingerId = 0;
        // NUL-terminated UTF-8 (TextInput, Composition), cut so that no character is split.
        char text[kInputEventTextSize] = {};
        i32 compositionStart = 0;
        i32 compositionLength = 0;
    };

    // One finger that is down.
    struct TouchPoint
    {
        u64 id = 0;
        // Normalised 0 to 1 across the window.
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 pressure = 0.0f;
        // x and y in logical window units (0 when the window is gone).
        f32 windowX = 0.0f;
        f32 windowY = 0.0f;
    };

    // Keys with their per-frame edges.
    class KeyboardState
    {
    public:
        virtual ~KeyboardState() = default;
        virtual bool IsDown(KeyCode key) const = 0;
        // The key went down since the frame began.
        virtual bool WasPressed(KeyCode key) const = 0;
        // The key went up since the frame began.
        virtual bool WasReleased(KeyCode key) const = 0;
        virtual KeyModifiers Modifiers() const = 0;
    };

    // Pointer position, per-frame motion and wheel sums, buttons and the cursor.
    class MouseState
    {
    public:
        virtual ~MouseState() = default;
        // Last position in the window.
        virtual f32 X() const = 0;
        virtual f32 Y() const = 0;
        // Position on the desktop, read at each call.
        virtual f32 GlobalX() const = 0;
        virtual f32 GlobalY() const = 0;
        // Motion summed since the frame began.
        virtual f32 DeltaX() const = 0;
        virtual f32 DeltaY() const = 0;
        // Wheel motion summed since the frame began.
        virtual f32 WheelX() const = 0;
        virtual f32 WheelY() const = 0;
        virtual bool IsDown(i32 button) const = 0;
        virtual bool WasPressed(i32 button) const = 0;
        virtual bool WasReleased(i32 button) const = 0;
        virtual bool IsRelativeMode() const = 0;
        virtual void SetRelativeMode(bool on) = 0;
        virtual bool IsCursorVisible() const = 0;
        virtual void SetCursorVisible(bool visible) = 0;
        virtual void SetCursor(CursorShape shape) = 0;
        virtual void SetCapture(bool captured) = 0;
    };

    // The fingers that are down.
    class TouchState
    {
    public:
        virtual ~TouchState() = default;
        virtual u32 Count() const = 0;
        // False (out untouched) when i is negative or not below the count.
        virtual bool GetTouch(i32 i, TouchPoint& out) const = 0;
        virtual bool AnyTouch() const = 0;
    };

    // One open gamepad.
    class GamepadState
    {
    public:
        virtual ~GamepadState() = default;
        // Its position among the open gamepads.
        virtual i32 Index() const = 0;
        virtual StringView Name() const = 0;
        virtual bool IsConnected() const = 0;
        virtual bool IsDown(GamepadButtonCode button) const = 0;
        virtual bool WasPressed(GamepadButtonCode button) const = 0;
        virtual bool WasReleased(GamepadButtonCode button) const = 0;
        // -1 to 1 (triggers 0 to 1), read at each call.
        virtual f32 Axis(GamepadAxisCode axis) const = 0;
        // low and high are fractions from 0 to 1 (clamped; NaN counts as 0).
        virtual void Rumble(f32 low, f32 high, u32 durationMs) = 0;
    };

    // The shell's raw input object; owned by the shell.
    class ShellInput
    {
    public:
        virtual ~ShellInput() = default;
        virtual KeyboardState* Keyboard() = 0;
        virtual MouseState* Mouse() = 0;
        virtual TouchState* Touches() = 0;
        virtual i32 GamepadCount() const = 0;
        // The pad at position i, null when i is negative or not below the count.
        virtual GamepadState* Gamepad(i32 i) = 0;
        // This frame's events in arrival order.
        virtual core::Span<const InputEvent> InputEvents() const = 0;
        virtual u32 MouseFocusWindow() const = 0;
        virtual u32 KeyboardFocusWindow() const = 0;
        // Clears every edge, the mouse sums and the event list; touches and focus ids stay.
        virtual void BeginFrame() = 0;
    };
} // namespace shell
