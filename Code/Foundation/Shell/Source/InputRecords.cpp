#include "InputRecords.h"

#include <cmath>

namespace shell::detail
{
    void Keyboard::ClearEdges()
    {
        for (ButtonRecord& key : m_keys)
            key.ClearEdges();
    }

    bool Touches::GetTouch(i32 i, TouchPoint& out) const
    {
        if (i < 0 || static_cast<usize>(i) >= m_points.Size())
            return false;
        out = m_points[static_cast<usize>(i)];
        return true;
    }

    void Touches::Store(const TouchPoint& point)
    {
        for (TouchPoint& existing : m_points)
        {
            if (existing.id == point.id)
            {
                existing = point;
                return;
            }
        }
        m_points.PushBack(point);
    }

    void Touches::Remove(u64 id)
    {
        for (usize i = 0; i < m_points.Size(); ++i)
        {
            if (m_points[i].id == id)
            {
                m_points.RemoveAtSwap(i);
                return;
            }
        }
    }

    f32 TouchSpread(const TouchState& touches)
    {
        const u32 count = touches.Count();
        if (count < 2)
            return 0.0f;
        f32 cx = 0.0f, cy = 0.0f;
        TouchPoint point;
        for (u32 i = 0; i < count; ++i)
            if (touches.GetTouch(static_cast<i32>(i), point))
            {
                cx += point.x;
                cy += point.y;
            }
        cx /= static_cast<f32>(count);
        cy /= static_cast<f32>(count);
        f32 sum = 0.0f;
        for (u32 i = 0; i < count; ++i)
            if (touches.GetTouch(static_cast<i32>(i), point))
                sum += std::sqrt((point.x - cx) * (point.x - cx) + (point.y - cy) * (point.y - cy));
        return sum / static_cast<f32>(count);
    }

    f32 PinchStepScale(f32 spread, f32 change)
    {
        // Fingers closer than this (normalised) give no usable ratio.
        constexpr f32 kSmallestSpread = 1e-4f;
        const f32 before = spread - change;
        if (!(spread >= kSmallestSpread) || !(before >= kSmallestSpread) || !std::isfinite(spread) || !std::isfinite(before))
            return 1.0f;
        return spread / before;
    }

    KeyCode KeyCodeFromScancode(i32 scancode)
    {
        if (scancode >= 4 && scancode <= 29)
            return scancode - 4 + 1; // A to Z
        if (scancode == 39)
            return 27; // the 0 key
        if (scancode >= 30 && scancode <= 38)
            return scancode - 30 + 28; // 1 to 9
        if (scancode >= 58 && scancode <= 69)
            return scancode - 58 + 37; // F1 to F12
        if (scancode >= 104 && scancode <= 115)
            return scancode - 104 + 49; // F13 to F24
        if (scancode >= 40 && scancode <= 49)
            return scancode - 40 + 61; // Return, Escape, Backspace, Tab, Space, Minus, Equals, brackets, Backslash
        if (scancode >= 51 && scancode <= 57)
            return scancode - 51 + 71; // Semicolon, Apostrophe, Grave, Comma, Period, Slash, Caps Lock
        if (scancode >= 89 && scancode <= 97)
            return scancode - 89 + 93; // keypad 1 to 9
        if (scancode >= 224 && scancode <= 231)
            return scancode - 224 + 108; // left and right Ctrl, Shift, Alt, GUI
        switch (scancode)
        {
        case 71: return 78;   // Scroll Lock
        case 83: return 79;   // Num Lock
        case 70: return 80;   // Print Screen
        case 72: return 81;   // Pause
        case 73: return 82;   // Insert
        case 74: return 83;   // Home
        case 75: return 84;   // Page Up
        case 76: return 85;   // Delete
        case 77: return 86;   // End
        case 78: return 87;   // Page Down
        case 79: return 88;   // Right arrow
        case 80: return 89;   // Left arrow
        case 81: return 90;   // Down arrow
        case 82: return 91;   // Up arrow
        case 98: return 92;   // Keypad 0
        case 84: return 102;  // Keypad /
        case 85: return 103;  // Keypad *
        case 86: return 104;  // Keypad -
        case 87: return 105;  // Keypad +
        case 88: return 106;  // Keypad Enter
        case 99: return 107;  // Keypad .
        case 101: return 116; // Application (menu)
        case 270: return 117; // application-control Back
        default: return 0;
        }
    }

    KeyModifiers ModifiersFromPlatform(u32 state)
    {
        struct Bit
        {
            u32 platform;
            u32 engine;
        };
        static constexpr Bit kBits[] = {
            {0x0001, keymod::kLeftShift}, {0x0002, keymod::kRightShift}, {0x0040, keymod::kLeftCtrl},
            {0x0080, keymod::kRightCtrl}, {0x0100, keymod::kLeftAlt},    {0x0200, keymod::kRightAlt},
            {0x0400, keymod::kLeftGui},   {0x0800, keymod::kRightGui},   {0x1000, keymod::kNumLock},
            {0x2000, keymod::kCapsLock},  {0x8000, keymod::kScrollLock},
        };
        KeyModifiers result = 0;
        for (const Bit& bit : kBits)
        {
            if ((state & bit.platform) != 0)
                result |= bit.engine;
        }
        return result;
    }

    i32 MouseButtonFromPlatform(i32 button)
    {
        i32 code = button - 1;
        return code >= 0 && code < kMouseButtonCount ? code : kMouseButtonCount;
    }

    GamepadButtonCode GamepadButtonFromPlatform(i32 button)
    {
        // Platform order: south, east, west, north, back, guide, start, left stick, right stick,
        // left shoulder, right shoulder, d-pad up, down, left, right, misc, right paddle 1, left
        // paddle 1, right paddle 2, left paddle 2, touchpad.
        static constexpr GamepadButtonCode kCodes[] = {0, 1, 2, 3, 12, 13, 14, 6, 7, 4, 5,
                                                        8, 9, 10, 11, 20, 17, 15, 18, 16, 19};
        if (button < 0 || button >= static_cast<i32>(sizeof(kCodes) / sizeof(kCodes[0])))
            return -1;
        return kCodes[button];
    }

    usize CopyEventText(char (&out)[kInputEventTextSize], const char* text, usize length)
    {
        constexpr usize kLimit = kInputEventTextSize - 1;
        usize cut = length;
        if (text == nullptr)
            cut = 0;
        else if (length > kLimit)
        {
            cut = kLimit;
            // Never split a character: back up while the first byte left out continues one.
            while (cut > 0 && (static_cast<u8>(text[cut]) & 0xC0) == 0x80)
                --cut;
        }
        for (usize i = 0; i < cut; ++i)
            out[i] = text[i];
        out[cut] = '\0';
        return cut;
    }

    u16 RumbleStrength(f32 fraction)
    {
        if (!(fraction > 0.0f))
            return 0;
        if (fraction >= 1.0f)
            return 65535;
        return static_cast<u16>(fraction * 65535.0f);
    }
} // namespace shell::detail
