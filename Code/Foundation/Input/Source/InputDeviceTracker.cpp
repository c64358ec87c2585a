/*
 * Works out which class of input device was used most recently and tells listeners when that class
 * changes. Update runs Detect on the current input source and hands a detected class to SetActive,
 * which calls the listeners only if it differs from the active one. Detect compares touch count
 * and pad axes with values kept from the previous call, so it is meant to run once per input
 * update. When several devices are used together, pads win over keyboard, keyboard over mouse, and
 * mouse over touch.
 */
#include "Input/InputDeviceTracker.h"

#include "Input/InputSource.h"

#include <cmath>

namespace input
{
    void InputDeviceTracker::Update(InputSource& source)
    {
        // Stays uninitialized when Detect returns false, so it may be read only after a true
        // result.
        InputDeviceClass detected;
        if (Detect(source, detected))
            SetActive(detected);
    }

    bool InputDeviceTracker::Detect(InputSource& source, InputDeviceClass& out)
    {
        bool touchBegan = false;
        if (TouchState* touches = source.Touches())
        {
            // The count is stored before any other device is checked, so a touch that begins while
            // a pad wins is not reported again by the next update.
            i32 count = static_cast<i32>(touches->Count());
            touchBegan = count > m_lastTouchCount;
            m_lastTouchCount = count;
        }

        // Every pad updates its mask, so a stick that stays deflected counts only once.
        bool padUsed = false;
        i32 padCount = source.GamepadCount();
        // The array only grows, and new slots start at 0, so a stick already deflected when its
        // pad is first seen counts as use.
        if (padCount > 0 && m_padMasks.Size() < static_cast<usize>(padCount))
            m_padMasks.Resize(static_cast<usize>(padCount), 0u);
        for (i32 i = 0; i < padCount; ++i)
        {
            GamepadState* pad = source.Gamepad(i);
            if (pad == nullptr || !pad->IsConnected())
            {
                // Clearing the mask makes a stick that is deflected on reconnection count as newly
                // moved.
                m_padMasks[static_cast<usize>(i)] = 0;
                continue;
            }
            bool used = false;
            for (i32 button = 0; button < shell::kGamepadButtonCount && !used; ++button)
                used = pad->WasPressed(button);
            // Measures two neighbouring axes as one vector, so a diagonal push counts by its full
            // length: 0.4 and 0.4 give about 0.57, which passes a threshold of 0.5 although
            // neither axis does alone.
            auto length = [pad](i32 axis) { return std::hypot(pad->Axis(axis), pad->Axis(axis + 1)); };
            u32 mask = 0;
            if (length(0) > m_axisThreshold)
                mask |= 0x1;
            if (length(2) > m_axisThreshold)
                mask |= 0x2;
            if (pad->Axis(4) > m_axisThreshold)
                mask |= 0x4;
            if (pad->Axis(5) > m_axisThreshold)
                mask |= 0x8;
            u32& previous = m_padMasks[static_cast<usize>(i)];
            // Only bits that were clear last time count. With previous 0x1 and mask 0x5, the
            // result is 0x4 and the pad is used; with mask still 0x1 the result is 0.
            used = used || (mask & ~previous) != 0;
            previous = mask;
            padUsed = padUsed || used;
        }
        if (padUsed)
        {
            out = InputDeviceClass::Pad;
            return true;
        }

        if (KeyboardState* keyboard = source.Keyboard())
        {
            for (i32 key = 1; key < shell::kKeyCodeCount; ++key)
            {
                if (keyboard->WasPressed(key))
                {
                    out = InputDeviceClass::Keyboard;
                    return true;
                }
            }
        }

        if (MouseState* mouse = source.Mouse())
        {
            bool used = false;
            for (i32 button = 0; button < shell::kMouseButtonCount && !used; ++button)
                used = mouse->WasPressed(button);
            f32 dx = mouse->DeltaX();
            f32 dy = mouse->DeltaY();
            // Compares squared lengths, which avoids a square root. With a threshold of 3, a move
            // of (2, 2) gives 8 against 9 and is ignored, while (3, 1) gives 10 and counts.
            used = used || dx * dx + dy * dy > m_mouseMoveThreshold * m_mouseMoveThreshold;
            used = used || mouse->WheelX() != 0.0f || mouse->WheelY() != 0.0f;
            if (used)
            {
                out = InputDeviceClass::Pointer;
                return true;
            }
        }

        if (touchBegan)
        {
            out = InputDeviceClass::Pointer;
            return true;
        }
        return false;
    }

    void InputDeviceTracker::SetActive(InputDeviceClass deviceClass)
    {
        if (deviceClass == m_active)
            return;
        // Set before the listeners run, so the new class is already in place during their calls.
        m_active = deviceClass;
        m_dispatching = true;
        // Listeners added during the dispatch are not called for this change.
        usize count = m_listeners.Size();
        for (usize i = 0; i < count; ++i)
        {
            // The entry is held through its own pointer, so it stays put even if a listener adds
            // another and the array reallocates.
            Entry* entry = m_listeners[i].Get();
            if (!entry->removed && entry->function)
                entry->function(deviceClass);
        }
        m_dispatching = false;
        // Drops the entries that RemoveListener only flagged during the dispatch. The index stays
        // where it is after a removal, because another entry may now occupy that slot.
        for (usize i = 0; i < m_listeners.Size();)
        {
            if (m_listeners[i]->removed)
                m_listeners.RemoveAt(i);
            else
                ++i;
        }
    }

    // Returns the id to pass to RemoveListener, or 0 if the entry could not be allocated.
    i32 InputDeviceTracker::AddListener(Listener listener)
    {
        ++m_lastListenerId;
        core::UniquePtr<Entry> entry = core::MakeUnique<Entry>(core::DefaultAllocator());
        if (!entry)
            return 0;
        entry->function = std::move(listener);
        entry->id = m_lastListenerId;
        m_listeners.PushBack(std::move(entry));
        return m_lastListenerId;
    }

    bool InputDeviceTracker::RemoveListener(i32 id)
    {
        for (usize i = 0; i < m_listeners.Size(); ++i)
        {
            if (m_listeners[i]->id != id || m_listeners[i]->removed)
                continue;
            // Erasing during a dispatch would shift the indices SetActive is walking and could
            // destroy the function now running, so the entry is only flagged. A flagged entry is
            // no longer called, and removing it a second time returns false.
            if (m_dispatching)
                m_listeners[i]->removed = true;
            else
                m_listeners.RemoveAt(i);
            return true;
        }
        return false;
    }

    void InputDeviceTracker::SetAxisThreshold(f32 threshold)
    {
        // Clamps to the range 0 to 1. A NaN fails the first comparison and becomes 0.
        m_axisThreshold = threshold > 0.0f ? (threshold < 1.0f ? threshold : 1.0f) : 0.0f;
    }

    void InputDeviceTracker::SetMouseMoveThreshold(f32 threshold)
    {
        m_mouseMoveThreshold = threshold > 0.0f ? threshold : 0.0f;
    }
} // namespace input
