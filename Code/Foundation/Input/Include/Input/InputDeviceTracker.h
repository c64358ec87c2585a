#pragma once
// InputDeviceTracker: follows which kind of device the player used last and tells listeners
// when that changes.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Input/InputMap.h"

namespace input
{
    class InputSource;

    // The device class used last, detected once per frame from an InputSource.
    class InputDeviceTracker
    {
    public:
        using Listener = core::Function<void(InputDeviceClass)>;

        // Detects the device used this frame and makes it active when there is one.
        void Update(InputSource& source);
        // The class used this frame, or false when nothing counts as use.
        bool Detect(InputSource& source, InputDeviceClass& out);
        // Makes the class active and tells the listeners, in registration order, when it changes.
        void SetActive(InputDeviceClass deviceClass);
        InputDeviceClass Active() const { return m_active; }

        // Appends a listener; returns its id (1 for the first).
        i32 AddListener(Listener listener);
        // Removes the listener (only marked while listeners are being called); false for an unknown id.
        bool RemoveListener(i32 id);

        // Clamped to [0, 1].
        void SetAxisThreshold(f32 threshold);
        f32 AxisThreshold() const { return m_axisThreshold; }
        // At least 0.
        void SetMouseMoveThreshold(f32 threshold);
        f32 MouseMoveThreshold() const { return m_mouseMoveThreshold; }

    private:
        struct Entry
        {
            Listener function;
            i32 id = 0;
            bool removed = false;
        };

        InputDeviceClass m_active = InputDeviceClass::Pointer;
        f32 m_axisThreshold = 0.5f;
        f32 m_mouseMoveThreshold = 3.0f;
        core::Array<u32> m_padMasks;
        i32 m_lastTouchCount = 0;
        // Entries live in blocks of their own, so a listener that adds listeners does not move itself.
        core::Array<core::UniquePtr<Entry>> m_listeners;
        i32 m_lastListenerId = 0;
        bool m_dispatching = false;
    };
} // namespace input
