#pragma once
// The platform-independent parts of the shell's input state: button records, the keyboard and
// touch states, the translation of platform numbers into the engine's device numbering and the
// cutting of event texts.

#include "Core/Containers/Array.h"
#include "Shell/ShellInput.h"

namespace shell::detail
{
    // A button's current state and the edges seen since the frame began.
    struct ButtonRecord
    {
        bool down = false;
        bool pressed = false;
        bool released = false;

        // Records d, noting an edge when it changes the state.
        void Set(bool d)
        {
            if (d && !down)
                pressed = true;
            if (!d && down)
                released = true;
            down = d;
        }
        void ClearEdges()
        {
            pressed = false;
            released = false;
        }
    };

    // 118 key records; codes outside 0-117 read and write key 0.
    class Keyboard final : public KeyboardState
    {
    public:
        bool IsDown(KeyCode key) const override { return m_keys[Slot(key)].down; }
        bool WasPressed(KeyCode key) const override { return m_keys[Slot(key)].pressed; }
        bool WasReleased(KeyCode key) const override { return m_keys[Slot(key)].released; }
        KeyModifiers Modifiers() const override { return m_modifiers; }

        void SetKey(KeyCode key, bool down) { m_keys[Slot(key)].Set(down); }
        void SetModifiers(KeyModifiers modifiers) { m_modifiers = modifiers; }
        void ClearEdges();

    private:
        static i32 Slot(KeyCode key) { return key >= 0 && key < kKeyCodeCount ? key : 0; }

        ButtonRecord m_keys[kKeyCodeCount];
        KeyModifiers m_modifiers = 0;
    };

    // The fingers that are down, in no particular order.
    class Touches final : public TouchState
    {
    public:
        u32 Count() const override { return static_cast<u32>(m_points.Size()); }
        bool GetTouch(i32 i, TouchPoint& out) const override;
        bool AnyTouch() const override { return !m_points.IsEmpty(); }

        // Replaces the point with the same id, else appends it.
        void Store(const TouchPoint& point);
        // Removes the finger's point; the last point takes its place.
        void Remove(u64 id);

    private:
        core::Array<TouchPoint> m_points;
    };

    // The fingers' mean distance from their centroid, in normalised window units; 0 with fewer
    // than two fingers down.
    f32 TouchSpread(const TouchState& touches);
    // The scale a pinch step gives: the spread now over the spread before it, which the platform's
    // change of distance (dDist) tells; 1 when either is too small to divide by or not finite.
    f32 PinchStepScale(f32 spread, f32 change);

    // The key code of a platform scancode (USB usage number); 0 for keys without one.
    KeyCode KeyCodeFromScancode(i32 scancode);
    // The KeyModifiers of the platform's modifier state; level-5 and mode bits are dropped.
    KeyModifiers ModifiersFromPlatform(u32 state);
    // The mouse-button code of a platform button number (1 left ...): 0-4, else 5.
    i32 MouseButtonFromPlatform(i32 button);
    // The GamepadButtonCode of a platform gamepad button; -1 for buttons the engine ignores.
    GamepadButtonCode GamepadButtonFromPlatform(i32 button);
    // Copies at most 63 bytes of text into out (NUL-terminated), moving the cut back so that no
    // UTF-8 character is split; returns the bytes copied.
    usize CopyEventText(char (&out)[kInputEventTextSize], const char* text, usize length);
    // A low and high rumble fraction as the platform's 16-bit strength: clamped to [0, 1], NaN 0.
    u16 RumbleStrength(f32 fraction);
} // namespace shell::detail
