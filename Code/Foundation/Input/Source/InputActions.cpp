/*
 * Turns device state into per-action values, down flags and edges. Bind copies the sets and lays
 * out one state per action in a flat array, in set order and then action order; code that walks
 * the sets counts through that array in step. Update evaluates each action against the source,
 * applies set suppression and sends queued rumble last. Readers call Resolve once for a name and
 * then query by index, which picks the state of the best-placed live set. Pushing, popping or
 * enabling sets changes which states answer at once, while the states themselves change in the
 * next Update.
 */
#include "Input/InputActions.h"

#include "Input/InputSource.h"

#include <cmath>

namespace input
{
    namespace
    {
        // Rescales what lies beyond the dead zone so that the output starts at 0 instead of
        // jumping. With dz 0.15, an input of -0.575 gives (0.575 - 0.15) / 0.85 = 0.5, returned as
        // -0.5.
        f32 ApplyDeadZone(f32 a, f32 dz)
        {
            f32 magnitude = std::fabs(a);
            if (dz >= magnitude)
                return 0.0f;
            f32 shaped = (magnitude - dz) / (1.0f - dz);
            return a < 0.0f ? -shaped : shaped;
        }

        // Works on the vector's length, so the direction is kept and a slight tilt on one axis
        // survives when the other is far out. The length is capped at 1: (1, 1) with dz 0.15 comes
        // out as about (0.707, 0.707).
        core::Float2 ApplyRadialDeadZone(core::Float2 v, f32 dz)
        {
            f32 length = std::sqrt(v.x * v.x + v.y * v.y);
            if (dz >= length)
                return {0.0f, 0.0f};
            f32 factor = std::fmin(1.0f, (length - dz) / (1.0f - dz)) / length;
            return {v.x * factor, v.y * factor};
        }

        // Shapes the magnitude and restores the sign, since pow of a negative base with a
        // fractional exponent is NaN. An exponent of 2 turns -0.5 into -0.25.
        f32 ApplyResponseCurve(f32 a, f32 e)
        {
            if (e == 1.0f || a == 0.0f)
                return a;
            f32 shaped = std::pow(std::fabs(a), e);
            return a < 0.0f ? -shaped : shaped;
        }

        // Lands exactly on the target once it is within one step, so the value cannot oscillate
        // around it: from 0.9 towards 1 with step 0.2 the result is 1.
        f32 MoveTowards(f32 c, f32 t, f32 m)
        {
            if (m >= std::fabs(t - c))
                return t;
            return t > c ? c + m : c - m;
        }

        // Code 0 is rejected, so a composite direction left at its default of 0 never reads as
        // down.
        bool IsKeyCode(u32 code)
        {
            return code >= 1 && code < static_cast<u32>(shell::kKeyCodeCount);
        }

        bool KeyDownWithModifiers(const KeyboardState* keyboard, u32 key, u32 required)
        {
            // Codes outside 1-117 would read the keyboard's catch-all record of unmapped keys.
            if (keyboard == nullptr || !IsKeyCode(key) || !keyboard->IsDown(static_cast<i32>(key)))
                return false;
            u32 held = keyboard->Modifiers();
            constexpr u32 kGroups[] = {0x3, 0xC, 0x30, 0xC0};
            u32 grouped = 0;
            for (u32 group : kGroups)
            {
                grouped |= group;
                // Either key of a group (left or right) satisfies a required bit of that group.
                if ((required & group) != 0 && (held & group) == 0)
                    return false;
            }
            // Bits outside the four groups have no left or right partner and must all be held
            // exactly. For required 0x101, the group loop accepts 0x1 or 0x2 for the low bit, and
            // 0x100 is tested here.
            u32 single = required & ~grouped;
            return (held & single) == single;
        }

        f32 KeyDown(const KeyboardState* keyboard, u32 key)
        {
            return keyboard != nullptr && IsKeyCode(key) && keyboard->IsDown(static_cast<i32>(key)) ? 1.0f : 0.0f;
        }

        // A specific device is compared with the index the pad reports, not with the caller's loop
        // position.
        bool PadMatches(GamepadState* pad, i32 device)
        {
            return pad != nullptr && pad->IsConnected() && (device == -1 || pad->Index() == device);
        }

        // All four edges count as inside, so a touch on the shared edge of two adjoining regions
        // hits both. The default rectangle spans the range 0 to 1 on both axes.
        bool InRegion(const InputBinding& b, f32 x, f32 y)
        {
            return b.regionX <= x && x <= b.regionX + b.regionW && b.regionY <= y && y <= b.regionY + b.regionH;
        }

        bool IsTouchSource(u8 source)
        {
            return source == static_cast<u8>(InputBindingSource::TouchRegion) ||
                   source == static_cast<u8>(InputBindingSource::TouchStick);
        }
    } // namespace

    void InputActions::Bind(core::Span<const InputActionSet> sets)
    {
        // The copy is complete before m_sets is replaced, so the span may point into this
        // evaluator's own sets.
        core::Array<InputActionSet> copy;
        copy.Reserve(sets.Size());
        usize actionCount = 0;
        for (const InputActionSet& set : sets)
        {
            copy.PushBack(set);
            actionCount += set.actions.Size();
        }
        m_sets = std::move(copy);
        m_setStack.Clear();
        m_exclusiveSet = -1;
        // Indices handed out by Resolve belong to the old cache and must be resolved again; the
        // revision bump below lets holders notice.
        m_nameCache.Clear();
        m_states.Clear();
        // Clearing first makes each state start from its defaults. The frame counter is not reset,
        // so the zeroed edge frames cannot match a later frame.
        m_states.Resize(actionCount);
        m_enabled.Clear();
        m_enabled.Resize(m_sets.Size(), 1);
        ++m_revision;
    }

    void InputActions::SetTimeScale(f32 scale)
    {
        m_timeScale = scale > 0.0f ? scale : 0.0f;
    }

    void InputActions::SetCaptureFlags(bool pointer, bool keyboard)
    {
        m_pointerCaptured = pointer;
        m_keyboardCaptured = keyboard;
    }

    void InputActions::Update(InputSource& source, f32 dt)
    {
        ++m_frame;
        i32 exclusive = ExclusiveSet();
        usize stateIndex = 0;
        for (usize i = 0; i < m_sets.Size(); ++i)
        {
            // Suppressed sets are still evaluated: their states need to see held input to block
            // it, and stateIndex has to advance past them to stay aligned with m_states.
            bool suppressed = m_enabled[i] == 0 || (exclusive >= 0 && exclusive != static_cast<i32>(i));
            for (const InputAction& action : m_sets[i].actions)
                Evaluate(action, m_states[stateIndex++], source, dt, suppressed, m_setSwitched);
        }
        // A push or pop affects exactly one update, in which each action that is already active
        // becomes blocked.
        m_setSwitched = false;
        FlushRumble(source);
    }

    // Gamepad sources and unlisted ones fall to the default, so neither capture flag silences
    // them.
    bool InputActions::IsCaptured(u8 source) const
    {
        switch (static_cast<InputBindingSource>(source))
        {
        case InputBindingSource::MouseButton:
        case InputBindingSource::MouseAxis:
        case InputBindingSource::MouseDelta:
        case InputBindingSource::TouchRegion:
        case InputBindingSource::TouchStick: return m_pointerCaptured;
        case InputBindingSource::Key:
        case InputBindingSource::KeyComposite: return m_keyboardCaptured;
        default: return false;
        }
    }

    // Runs in stages: combine the bindings, shape and smooth the value, decide whether the input
    // counts as active, gate it by suppression and blocking, then let the interaction derive the
    // down flag and edges.
    void InputActions::Evaluate(const InputAction& action, InputActionState& state, InputSource& source, f32 dt,
                                bool suppressed, bool switched)
    {
        f32 bestX = 0.0f;
        f32 bestY = 0.0f;
        bool pressedAny = false;
        for (const InputBinding& binding : action.bindings)
        {
            if (IsCaptured(binding.source))
                continue;
            BindingValue value = EvaluateBinding(binding, state, source);
            // Each axis keeps its strongest contribution on its own, and bindings are not summed.
            // Results of (0.3, 0.9) and (-0.5, 0.1) combine to (-0.5, 0.9); on a tie the earlier
            // binding wins.
            if (std::fabs(value.x) > std::fabs(bestX))
                bestX = value.x;
            if (std::fabs(value.y) > std::fabs(bestY))
                bestY = value.y;
            pressedAny = pressedAny || value.pressed;
        }

        f32 targetX = ApplyResponseCurve(bestX, action.responseExponent);
        f32 targetY = ApplyResponseCurve(bestY, action.responseExponent);
        if (action.sensitivity > 0.0f && action.kind != 0)
        {
            auto smooth = [&](f32 current, f32 target) {
                // Without this, a reversal would first have to travel back through zero. With
                // sensitivity 2 and dt 0.1, going from -0.4 to a target of 1 yields 0.2 with snap
                // and -0.2 without.
                if (action.snap && target != 0.0f && current != 0.0f && (target > 0.0f) != (current > 0.0f))
                    current = 0.0f;
                f32 rate = target == 0.0f && action.gravity > 0.0f ? action.gravity : action.sensitivity;
                return MoveTowards(current, target, dt * rate);
            };
            state.smoothX = smooth(state.smoothX, targetX);
            state.smoothY = smooth(state.smoothY, targetY);
        }
        else
        {
            state.smoothX = targetX;
            state.smoothY = targetY;
        }

        // Digital bindings count through their pressed flag whatever their scale, so a key scaled
        // to 0.2 still activates. Analog ones need a smoothed magnitude above 0.5. The time scale
        // is not applied yet, so a scale of 0 does not release a held action.
        bool active = pressedAny || std::fmax(std::fabs(state.smoothX), std::fabs(state.smoothY)) > 0.5f;
        bool down = false;
        // Input that is held across a set switch or a suppressed spell stays blocked until it goes
        // inactive once. This keeps the key that opened a menu from also triggering an action
        // inside it.
        if (suppressed || switched)
            state.blocked = active;
        else if (!active)
            state.blocked = false;
        else
            down = !state.blocked;

        // Only the published value is zeroed; smoothX and smoothY keep following the input, so the
        // activity test above still works during the block.
        if (suppressed || state.blocked)
        {
            state.valueX = 0.0f;
            state.valueY = 0.0f;
        }
        else
        {
            f32 factor = action.timeScale ? m_timeScale : 1.0f;
            state.valueX = state.smoothX * factor;
            state.valueY = state.smoothY * factor;
        }

        bool fire = false;
        switch (static_cast<InputInteraction>(action.interaction))
        {
        // Fires once the accumulated time reaches interactionSeconds and stays down until the
        // input ends. With 0.3 seconds and updates of 0.125, the third update reaches 0.375 and
        // fires.
        case InputInteraction::Hold:
            if (down)
            {
                state.holdTime += dt;
                fire = state.holdLatched || state.holdTime >= action.interactionSeconds;
                state.holdLatched = fire;
            }
            else
            {
                state.holdTime = 0.0f;
                state.holdLatched = false;
            }
            break;
        // Fires on the update after the input ends, if the hold was short enough. The down flag
        // therefore lasts a single update, and the release edge follows in the next.
        case InputInteraction::Tap:
            if (down)
                state.holdTime += dt;
            else
            {
                fire = state.wasDown && state.holdTime <= action.interactionSeconds;
                state.holdTime = 0.0f;
            }
            break;
        // Measures the time between two presses. With 0.3 seconds, a press 0.2 after the first
        // fires; the timer then jumps to 1e9, so a third press starts a new pair instead of firing
        // again.
        case InputInteraction::DoubleTap:
            state.doubleTapTime += dt;
            if (down && !state.wasDown)
            {
                if (state.doubleTapTime <= action.interactionSeconds)
                {
                    fire = true;
                    state.doubleTapTime = 1e9f;
                }
                else
                    state.doubleTapTime = 0.0f;
            }
            break;
        default: fire = down; break;
        }

        // Updated after the switch, because Tap and DoubleTap compare against the previous
        // update's value.
        state.wasDown = down;
        // Edges come from the interaction's result, not from the raw input, so a Hold action
        // reports its press when the hold time is reached.
        if (fire && !state.isDown)
            state.pressedFrame = m_frame;
        if (!fire && state.isDown)
            state.releasedFrame = m_frame;
        state.isDown = fire;
    }

    // Returns the scaled contribution of one binding, and zeros when its device is absent. Sources
    // that leave pressed false, such as mouse motion and gamepad axes, can make an action active
    // only through the size of their value. The touch cases also write the finger tracking kept in
    // state.
    InputActions::BindingValue InputActions::EvaluateBinding(const InputBinding& b, InputActionState& state,
                                                             InputSource& source) const
    {
        BindingValue out;
        const f32 sign = b.invert ? -1.0f : 1.0f;
        switch (static_cast<InputBindingSource>(b.source))
        {
        case InputBindingSource::Key:
            out.pressed = KeyDownWithModifiers(source.Keyboard(), b.code, b.modifiers);
            out.x = out.pressed ? sign * b.scale : 0.0f;
            break;
        case InputBindingSource::MouseButton:
        {
            MouseState* mouse = source.Mouse();
            // The range check comes before the call, so a button code from the map beyond the
            // known buttons never reaches the device.
            out.pressed = mouse != nullptr && b.code < static_cast<u32>(shell::kMouseButtonCount) &&
                          mouse->IsDown(static_cast<i32>(b.code));
            out.x = out.pressed ? sign * b.scale : 0.0f;
            break;
        }
        case InputBindingSource::MouseAxis:
            if (MouseState* mouse = source.Mouse())
            {
                // Codes above 2 read as 0. The deltas are used as they are, with no scaling by dt.
                f32 v = b.code == 0 ? mouse->DeltaX() : b.code == 1 ? mouse->DeltaY() : b.code == 2 ? mouse->WheelY() : 0.0f;
                out.x = sign * b.scale * v;
            }
            break;
        case InputBindingSource::MouseDelta:
            if (MouseState* mouse = source.Mouse())
            {
                out.x = mouse->DeltaX() * b.scale;
                out.y = mouse->DeltaY() * b.scale * sign;
            }
            break;
        case InputBindingSource::GamepadButton:
        {
            if (b.code >= static_cast<u32>(shell::kGamepadButtonCount))
                break;
            i32 count = source.GamepadCount();
            for (i32 i = 0; i < count && !out.pressed; ++i)
            {
                GamepadState* pad = source.Gamepad(i);
                out.pressed = PadMatches(pad, b.device) && pad->IsDown(static_cast<i32>(b.code));
            }
            out.x = out.pressed ? sign * b.scale : 0.0f;
            break;
        }
        case InputBindingSource::GamepadAxis:
        {
            i32 count = source.GamepadCount();
            for (i32 i = 0; i < count; ++i)
            {
                GamepadState* pad = source.Gamepad(i);
                if (!PadMatches(pad, b.device))
                    continue;
                f32 v = ApplyDeadZone(pad->Axis(static_cast<i32>(b.code)), b.deadZone) * b.scale * sign;
                // With several matching pads the largest deflection wins, whatever its sign.
                if (std::fabs(v) > std::fabs(out.x))
                    out.x = v;
            }
            break;
        }
        case InputBindingSource::GamepadStick:
        {
            // Code 0 reads axes 0 and 1, and any other code reads axes 2 and 3.
            i32 axisX = b.code == 0 ? 0 : 2;
            f32 bestLength = 0.0f;
            i32 count = source.GamepadCount();
            for (i32 i = 0; i < count; ++i)
            {
                GamepadState* pad = source.Gamepad(i);
                if (!PadMatches(pad, b.device))
                    continue;
                core::Float2 v = ApplyRadialDeadZone({pad->Axis(axisX), pad->Axis(axisX + 1)}, b.deadZone);
                f32 x = v.x * b.scale;
                f32 y = v.y * b.scale * sign;
                // Squared lengths order the same way as real ones, so no root is needed. The stick
                // is taken whole from one pad, so x and y never come from different pads.
                f32 length = x * x + y * y;
                if (length > bestLength)
                {
                    bestLength = length;
                    out.x = x;
                    out.y = y;
                }
            }
            break;
        }
        case InputBindingSource::KeyComposite:
        {
            const KeyboardState* keyboard = source.Keyboard();
            // Opposite keys cancel out: holding both posX and negX gives 0 and, with no vertical
            // key, leaves the binding unpressed.
            f32 dx = KeyDown(keyboard, b.posX) - KeyDown(keyboard, b.negX);
            f32 dy = KeyDown(keyboard, b.posY) - KeyDown(keyboard, b.negY);
            out.pressed = dx != 0.0f || dy != 0.0f;
            out.x = dx * b.scale;
            out.y = dy * b.scale * sign;
            f32 length = std::sqrt(out.x * out.x + out.y * out.y);
            // Limits diagonals after scaling. At scale 1, posX with posY gives (1, 1), cut to
            // about (0.707, 0.707); at scale 0.5 the length is about 0.707 and stays as it is.
            if (b.normalize && length > 1.0f)
            {
                out.x /= length;
                out.y /= length;
            }
            break;
        }
        case InputBindingSource::TouchRegion:
        {
            TouchState* touches = source.Touches();
            if (touches == nullptr)
            {
                state.stickTracking = false;
                break;
            }
            u32 count = touches->Count();
            for (u32 i = 0; i < count; ++i)
            {
                shell::TouchPoint point;
                if (touches->GetTouch(static_cast<i32>(i), point) && InRegion(b, point.x, point.y))
                {
                    out.x = b.scale;
                    out.pressed = true;
                    break;
                }
            }
            break;
        }
        case InputBindingSource::TouchStick:
        {
            TouchState* touches = source.Touches();
            if (touches == nullptr)
            {
                state.stickTracking = false;
                break;
            }
            u32 count = touches->Count();
            // The region is tested only when a finger is picked up. From then on the finger is
            // followed by id, so it may slide out of the region without losing the stick.
            if (state.stickTracking)
            {
                for (u32 i = 0; i < count; ++i)
                {
                    shell::TouchPoint point;
                    if (!touches->GetTouch(static_cast<i32>(i), point) || point.id != state.stickTouchId)
                        continue;
                    state.stickCurrentX = point.x;
                    state.stickCurrentY = point.y;
                    f32 radius = b.stickRadius > 0.0f ? b.stickRadius : 0.15f;
                    // Travel is measured in radii from where the finger landed. A move of 0.075 at
                    // radius 0.15 gives 0.5, which a dead zone of 0.15 reduces to about 0.41.
                    f32 dx = (state.stickCurrentX - state.stickOriginX) / radius;
                    f32 dy = (state.stickCurrentY - state.stickOriginY) / radius;
                    f32 length = std::sqrt(dx * dx + dy * dy);
                    if (length > 1.0f)
                    {
                        dx /= length;
                        dy /= length;
                    }
                    core::Float2 v = ApplyRadialDeadZone({dx, dy}, b.deadZone);
                    out.x = v.x * b.scale;
                    out.y = v.y * b.scale * sign;
                    out.pressed = length > b.deadZone;
                    return out;
                }
                // The tracked finger is gone, so the search below may adopt another one in the
                // same update.
                state.stickTracking = false;
            }
            for (u32 i = 0; i < count; ++i)
            {
                shell::TouchPoint point;
                if (touches->GetTouch(static_cast<i32>(i), point) && InRegion(b, point.x, point.y))
                {
                    state.stickTouchId = point.id;
                    // Origin and current position start equal, so the update that picks up a
                    // finger contributes nothing; deflection begins with the next one.
                    state.stickOriginX = state.stickCurrentX = point.x;
                    state.stickOriginY = state.stickCurrentY = point.y;
                    state.stickTracking = true;
                    break;
                }
            }
            break;
        }
        default: break;
        }
        return out;
    }

    // ---- Sets -------------------------------------------------------------------------------

    void InputActions::SetSetEnabled(StringView set, bool enabled)
    {
        for (usize i = 0; i < m_sets.Size(); ++i)
        {
            // The revision moves only for a real change, so repeating the same call each frame
            // does not make holders refresh.
            if (m_sets[i].name == set && (m_enabled[i] != 0) != enabled)
            {
                m_enabled[i] = enabled ? 1 : 0;
                ++m_revision;
            }
        }
    }

    bool InputActions::IsSetEnabled(StringView set) const
    {
        for (usize i = 0; i < m_sets.Size(); ++i)
        {
            if (m_sets[i].name == set)
                return m_enabled[i] != 0;
        }
        return false;
    }

    // A top name that matches no set gives -1, the same as an empty stack, and then no set is
    // suppressed by exclusivity.
    i32 InputActions::ExclusiveSet() const
    {
        if (m_setStack.IsEmpty())
            return -1;
        const WideString& top = m_setStack.Back();
        for (usize i = 0; i < m_sets.Size(); ++i)
        {
            if (m_sets[i].name == top)
                return static_cast<i32>(i);
        }
        return -1;
    }

    core::ErrorCode InputActions::PushSet(StringView set)
    {
        // Both limits are checked before anything changes, so a refused push needs no matching
        // PopSet.
        if (m_setStack.Size() >= kMaxSetStackDepth || set.Size() > kMaxSetNameBytes)
            return core::ErrorCode::OutOfMemory;
        m_setStack.PushBack(WideString(set));
        // Stored so that lookups made before the next Update already follow the new stack.
        m_exclusiveSet = ExclusiveSet();
        ++m_revision;
        m_setSwitched = true;
        return core::ErrorCode::Ok;
    }

    void InputActions::PopSet()
    {
        if (m_setStack.IsEmpty())
            return;
        m_setStack.RemoveAt(m_setStack.Size() - 1);
        m_exclusiveSet = ExclusiveSet();
        ++m_revision;
        m_setSwitched = true;
    }

    bool InputActions::SetIsLive(usize setIndex, i32 exclusive) const
    {
        return m_enabled[setIndex] != 0 && (exclusive < 0 || exclusive == static_cast<i32>(setIndex));
    }

    // ---- Lookups ----------------------------------------------------------------------------

    u32 InputActions::Resolve(StringView action)
    {
        // A linear search over the names seen so far; keeping the returned index avoids repeating
        // it for each query.
        for (usize i = 0; i < m_nameCache.Size(); ++i)
        {
            if (m_nameCache[i].name == action)
                return static_cast<u32>(i);
        }
        // An unknown name gets an entry without pairs, which StateOf answers with null and the
        // value queries with false or 0.
        CacheEntry entry;
        entry.name = WideString(action);
        u32 stateIndex = 0;
        for (usize s = 0; s < m_sets.Size(); ++s)
        {
            for (const InputAction& candidate : m_sets[s].actions)
            {
                if (candidate.name == action)
                    entry.pairs.PushBack({static_cast<u32>(s), stateIndex});
                // Counts each action, matching or not, because the number is a position in the
                // flat m_states array.
                ++stateIndex;
            }
        }
        // Stable insertion sort, highest priority first.
        for (usize i = 1; i < entry.pairs.Size(); ++i)
        {
            CachePair moving = entry.pairs[i];
            usize j = i;
            // The strict comparison keeps equal priorities in set order. Sets 0, 1 and 2 with
            // priorities 0, 2 and 0 end up as 1, 0, 2.
            while (j > 0 && m_sets[entry.pairs[j - 1].set].priority < m_sets[moving.set].priority)
            {
                entry.pairs[j] = entry.pairs[j - 1];
                --j;
            }
            entry.pairs[j] = moving;
        }
        m_nameCache.PushBack(std::move(entry));
        return static_cast<u32>(m_nameCache.Size() - 1);
    }

    const InputActionState* InputActions::StateOf(u32 index) const
    {
        if (index >= m_nameCache.Size())
            return nullptr;
        const CacheEntry& entry = m_nameCache[index];
        for (const CachePair& pair : entry.pairs)
        {
            if (m_enabled[pair.set] != 0 && (m_exclusiveSet < 0 || m_exclusiveSet == static_cast<i32>(pair.set)))
                return &m_states[pair.state];
        }
        // When the exclusive set lacks the action, the best enabled set still answers. Its value
        // reads 0 after the next Update, but a release caused by the push stays visible to
        // WasReleased.
        for (const CachePair& pair : entry.pairs)
        {
            if (m_enabled[pair.set] != 0)
                return &m_states[pair.state];
        }
        return nullptr;
    }

    bool InputActions::IsDown(u32 index) const
    {
        const InputActionState* state = StateOf(index);
        return state != nullptr && state->isDown;
    }

    bool InputActions::WasPressed(u32 index) const
    {
        const InputActionState* state = StateOf(index);
        // Before the first Update both the counter and the default pressedFrame are 0, so without
        // the second test each action would look freshly pressed.
        return state != nullptr && state->pressedFrame == m_frame && m_frame != 0;
    }

    bool InputActions::WasReleased(u32 index) const
    {
        const InputActionState* state = StateOf(index);
        return state != nullptr && state->releasedFrame == m_frame && m_frame != 0;
    }

    f32 InputActions::Value(u32 index) const
    {
        const InputActionState* state = StateOf(index);
        return state != nullptr ? state->valueX : 0.0f;
    }

    core::Float2 InputActions::Value2D(u32 index) const
    {
        const InputActionState* state = StateOf(index);
        return state != nullptr ? core::Float2(state->valueX, state->valueY) : core::Float2();
    }

    // ---- Rumble -----------------------------------------------------------------------------

    void InputActions::Rumble(i32 gamepad, f32 low, f32 high, f32 seconds)
    {
        if (gamepad < 0)
            return;
        // Written so that NaN fails the first comparison and becomes 0.
        auto clamp01 = [](f32 v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
        u32 durationMs = 0;
        if (seconds > 0.0f)
        {
            // Computed in double, with 0.5 added for rounding: 0.0016 seconds gives 2.1 and
            // truncates to 2. Saturation comes before the cast, as converting an out-of-range
            // value to u32 is undefined.
            f64 ms = static_cast<f64>(seconds) * 1000.0 + 0.5;
            durationMs = ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(ms);
        }
        RumbleRequest request{gamepad, clamp01(low), clamp01(high), durationMs};
        for (RumbleRequest& queued : m_rumbleQueue)
        {
            if (queued.gamepad == gamepad)
            {
                queued = request;
                return;
            }
        }
        m_rumbleQueue.PushBack(request);
    }

    void InputActions::StopRumble()
    {
        m_rumbleQueue.Clear();
        m_stopAllRumble = true;
    }

    void InputActions::FlushRumble(InputSource& source)
    {
        // Stops are sent before the queue, so a Rumble call made after StopRumble in the same
        // frame still takes effect.
        if (m_stopAllRumble)
        {
            i32 count = source.GamepadCount();
            for (i32 i = 0; i < count; ++i)
            {
                if (GamepadState* pad = source.Gamepad(i))
                    pad->Rumble(0.0f, 0.0f, 0);
            }
            m_stopAllRumble = false;
        }
        for (const RumbleRequest& request : m_rumbleQueue)
        {
            if (GamepadState* pad = source.Gamepad(request.gamepad))
                pad->Rumble(request.low, request.high, request.durationMs);
        }
        // Requests for a position without a gamepad are dropped here too, not kept until one
        // connects.
        m_rumbleQueue.Clear();
    }

    // ---- Queries for the GUI, prompts and traces --------------------------------------------

    bool InputActions::IsKeyBound(i32 key) const
    {
        u32 code = static_cast<u32>(key);
        for (usize s = 0; s < m_sets.Size(); ++s)
        {
            // Uses the stored exclusive set, so the answer changes right after a push or pop.
            // Modifiers are not compared: a key bound only with a modifier counts as bound.
            if (!SetIsLive(s, m_exclusiveSet))
                continue;
            for (const InputAction& action : m_sets[s].actions)
            {
                for (const InputBinding& b : action.bindings)
                {
                    if (b.source == static_cast<u8>(InputBindingSource::Key) && b.code == code)
                        return true;
                    if (b.source == static_cast<u8>(InputBindingSource::KeyComposite) &&
                        (b.negX == code || b.posX == code || b.negY == code || b.posY == code))
                        return true;
                }
            }
        }
        return false;
    }

    // Chooses the action first and then a binding within it. An empty set name searches the
    // enabled sets, while a given name searches the sets so named even when disabled. The result
    // points into m_sets and does not survive the next Bind.
    const InputBinding* InputActions::FindBinding(StringView actionName, StringView set, InputDeviceClass deviceClass) const
    {
        if (actionName.IsEmpty())
            return nullptr;
        const InputAction* found = nullptr;
        i32 foundPriority = 0;
        for (const InputActionSet& candidate : m_sets)
        {
            bool eligible = set.IsEmpty() ? IsSetEnabled(candidate.name) : candidate.name == set;
            if (!eligible)
                continue;
            for (const InputAction& action : candidate.actions)
            {
                if (!(action.name == actionName))
                    continue;
                // The null test lets a set with negative priority be found; the strict comparison
                // leaves ties with the earlier set.
                if (found == nullptr || candidate.priority > foundPriority)
                {
                    found = &action;
                    foundPriority = candidate.priority;
                }
                // Only the first action of that name in a set is considered.
                break;
            }
        }
        if (found == nullptr || found->bindings.IsEmpty())
            return nullptr;
        // Pointer and Keyboard share one prompt class, so just two classes are told apart here.
        InputDeviceClass wanted = deviceClass == InputDeviceClass::Pad ? InputDeviceClass::Pad : InputDeviceClass::Keyboard;
        for (const InputBinding& binding : found->bindings)
        {
            // A source outside the list counts as keyboard, like the mouse.
            InputDeviceClass bindingClass = InputDeviceClass::Keyboard;
            DeviceClassOf(binding.source, bindingClass);
            if (bindingClass == wanted)
                return &binding;
        }
        // No binding fits the wanted class, so the first one stands in rather than leaving the
        // action without a prompt.
        return &found->bindings[0];
    }

    // Covers disabled and suppressed sets as well. The separator depends on whether out is empty,
    // so text already in it is kept and followed by a space.
    void InputActions::DescribeState(WideString& out) const
    {
        usize stateIndex = 0;
        for (const InputActionSet& set : m_sets)
        {
            for (const InputAction& action : set.actions)
            {
                const InputActionState& state = m_states[stateIndex++];
                out.AppendFormat("{}{}=({},{}){}", StringView(out.IsEmpty() ? "" : " "), action.name, state.valueX,
                                 state.valueY, StringView(state.isDown ? " down" : ""));
            }
        }
    }

    void InputActions::ForEachTouchBinding(const core::Function<void(const TouchBindingInfo&)>& callback) const
    {
        usize stateIndex = 0;
        for (usize s = 0; s < m_sets.Size(); ++s)
        {
            bool live = SetIsLive(s, m_exclusiveSet);
            for (const InputAction& action : m_sets[s].actions)
            {
                // The index advances before the live test, or the states of later sets would be
                // paired with the wrong actions.
                const InputActionState& state = m_states[stateIndex++];
                if (!live)
                    continue;
                for (const InputBinding& binding : action.bindings)
                {
                    if (!IsTouchSource(binding.source))
                        continue;
                    TouchBindingInfo info;
                    // The name view and the binding pointer refer to m_sets, so the callback must
                    // not call Bind on this evaluator and must copy what it wants to keep.
                    info.action = action.name.View();
                    info.binding = &binding;
                    info.isDown = state.isDown;
                    info.stickActive = binding.source == static_cast<u8>(InputBindingSource::TouchStick) && state.stickTracking;
                    info.stickOriginX = state.stickOriginX;
                    info.stickOriginY = state.stickOriginY;
                    info.stickCurrentX = state.stickCurrentX;
                    info.stickCurrentY = state.stickCurrentY;
                    callback(info);
                }
            }
        }
    }
} // namespace input
