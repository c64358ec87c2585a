#pragma once
// InputActions: turns one frame of device state and a bound copy of an input map into named
// action values, down flags and edges, with set enabling, a stack of exclusive sets, capture
// flags for the GUI and a gamepad rumble queue. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Math/Vector.h"
#include "Core/Result.h"
#include "Input/InputMap.h"

namespace input
{
    class InputSource;

    // The runtime state of one action; Bind zeroes it (doubleTapTime 1e9).
    struct InputActionState
    {
        f32 valueX = 0.0f;
        f32 valueY = 0.0f;
        // The value after the response curve and smoothing, before gating.
        f32 smoothX = 0.0f;
        f32 smoothY = 0.0f;
        bool isDown = false;
        // The input was active while the action was suppressed or the sets were switched.
        bool blocked = false;
        u64 pressedFrame = 0;
        u64 releasedFrame = 0;
        bool wasDown = false;
        f32 holdTime = 0.0f;
        f32 doubleTapTime = 1e9f;
        bool holdLatched = false;
        bool stickTracking = false;
        u64 stickTouchId = 0;
        f32 stickOriginX = 0.0f;
        f32 stickOriginY = 0.0f;
        f32 stickCurrentX = 0.0f;
        f32 stickCurrentY = 0.0f;
    };

    // A rumble wanted for the gamepad at a position of the source's list.
    struct RumbleRequest
    {
        i32 gamepad = 0;
        f32 low = 0.0f;
        f32 high = 0.0f;
        u32 durationMs = 0;
    };

    // The two capture flags the GUI raises while it wants the pointer or the keyboard.
    struct InputCaptureFlags
    {
        bool pointer = false;
        bool keyboard = false;
    };

    // What ForEachTouchBinding reports for one touch binding.
    struct TouchBindingInfo
    {
        StringView action;
        const InputBinding* binding = nullptr;
        bool isDown = false;
        bool stickActive = false;
        f32 stickOriginX = 0.0f;
        f32 stickOriginY = 0.0f;
        f32 stickCurrentX = 0.0f;
        f32 stickCurrentY = 0.0f;
    };

    // Index of Resolve that answers nothing.
    inline constexpr u32 kNoAction = 0xFFFFFFFFu;

    // One evaluator over its own copy of a map's sets.
    class InputActions
    {
    public:
        InputActions() = default;

        // Copies the sets and resets the per-action state, the stack and the name cache.
        void Bind(core::Span<const InputActionSet> sets);
        // Evaluates every action for one frame of dt seconds, then flushes the rumble queue.
        void Update(InputSource& source, f32 dt);
        // Stores the larger of 0 and the scale (NaN counts as 0).
        void SetTimeScale(f32 scale);
        f32 TimeScale() const { return m_timeScale; }
        InputCaptureFlags CaptureFlags() const { return {m_pointerCaptured, m_keyboardCaptured}; }
        void SetCaptureFlags(bool pointer, bool keyboard);

        // Every set of that name takes the flag.
        void SetSetEnabled(StringView set, bool enabled);
        // The flag of the first set of that name; false when there is none.
        bool IsSetEnabled(StringView set) const;
        // Names the set stack holds at most: menus within menus never nest this deep, while a push
        // without its pop each frame (the usual slip) reaches it within seconds instead of growing
        // the stack one name a frame for the whole run.
        static constexpr usize kMaxSetStackDepth = 256;
        // The longest name a push keeps: set names are short identifiers, so a longer name can name
        // no set, and the stack's bytes stay within depth times this.
        static constexpr usize kMaxSetNameBytes = 4096;

        // Pushes the name (whether or not a set has it) as the exclusive set; OutOfMemory, with the
        // stack unchanged, when it already holds kMaxSetStackDepth names or the name is longer
        // than kMaxSetNameBytes.
        core::ErrorCode PushSet(StringView set);
        usize SetStackDepth() const { return m_setStack.Size(); }
        // Pops the top name; nothing at all on an empty stack.
        void PopSet();
        // The index of the first set named by the top of the stack; -1 when none.
        i32 ExclusiveSet() const;

        // The cache index of an action name (an entry is made on first use, even for unknown names).
        u32 Resolve(StringView action);
        // The state that answers for a cache index, or null.
        const InputActionState* StateOf(u32 index) const;
        bool IsDown(u32 index) const;
        // True from the update in which the action went down until the next update.
        bool WasPressed(u32 index) const;
        bool WasReleased(u32 index) const;
        // The x component.
        f32 Value(u32 index) const;
        core::Float2 Value2D(u32 index) const;

        // Queues a rumble for the gamepad position (ignored when negative), replacing a queued one
        // for the same position; low and high are clamped to [0, 1] (NaN 0), the duration rounded
        // to milliseconds (NaN or negative 0, saturating at the largest u32).
        void Rumble(i32 gamepad, f32 low, f32 high, f32 seconds);
        // Empties the queue and stops every gamepad at the next flush.
        void StopRumble();
        core::Span<const RumbleRequest> PendingRumble() const { return m_rumbleQueue.AsSpan(); }

        // A set that is enabled and not suppressed binds the key (Key or KeyComposite).
        bool IsKeyBound(i32 key) const;
        // The binding standing for the action on a device class (null when none).
        const InputBinding* FindBinding(StringView action, StringView set, InputDeviceClass deviceClass) const;
        // Appends "name=(x,y)" with " down" for held actions, space separated.
        void DescribeState(WideString& out) const;
        // Calls back for every touch binding of the enabled, unsuppressed sets.
        void ForEachTouchBinding(const core::Function<void(const TouchBindingInfo&)>& callback) const;

        u64 Revision() const { return m_revision; }
        u64 FrameCounter() const { return m_frame; }
        core::Array<InputActionSet>& Sets() { return m_sets; }
        const core::Array<InputActionSet>& Sets() const { return m_sets; }

    private:
        struct CachePair
        {
            u32 set;
            u32 state;
        };
        struct CacheEntry
        {
            WideString name;
            core::Array<CachePair> pairs;
        };

        struct BindingValue
        {
            f32 x = 0.0f;
            f32 y = 0.0f;
            bool pressed = false;
        };

        void Evaluate(const InputAction& action, InputActionState& state, InputSource& source, f32 dt, bool suppressed,
                      bool switched);
        BindingValue EvaluateBinding(const InputBinding& binding, InputActionState& state, InputSource& source) const;
        bool IsCaptured(u8 source) const;
        bool SetIsLive(usize setIndex, i32 exclusive) const;
        void FlushRumble(InputSource& source);

        core::Array<InputActionSet> m_sets;
        core::Array<InputActionState> m_states;
        core::Array<u8> m_enabled;
        core::Array<WideString> m_setStack;
        i32 m_exclusiveSet = -1;
        core::Array<CacheEntry> m_nameCache;
        u64 m_frame = 0;
        f32 m_timeScale = 1.0f;
        bool m_pointerCaptured = false;
        bool m_keyboardCaptured = false;
        bool m_setSwitched = false;
        u64 m_revision = 0;
        core::Array<RumbleRequest> m_rumbleQueue;
        bool m_stopAllRumble = false;
    };
} // namespace input
