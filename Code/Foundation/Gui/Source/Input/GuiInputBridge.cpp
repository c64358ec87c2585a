// The bridge from shell input to a GuiContext, and the shell clipboard.

#include "Gui/Input/GuiInputBridge.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/KeyChord.h"
#include "Shell/Shell.h"
#include "Shell/ShellWindow.h"

#include <cmath>
#include <cstring>

namespace gui
{
    namespace
    {
        // GUI keys of shell codes 61 to 117 (Return to Back), by the shell's order.
        constexpr u8 kKeysFrom61[] = {
            1,   2,   3,   4,   5,   76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,
            90,  91,  7,   8,   10,  6,   9,   11,  13,  12,  15,  14,  93,  94,  95,  96,  97,  98,  99,
            100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 92,  117,
        };
        // Code 61 reads index 0 and code 117 index 56, 57 entries in all. The assert catches a
        // missing entry but not two swapped ones.
        static_assert(sizeof(kKeysFrom61) == 117 - 61 + 1);

        constexpr u8 kKindPointer = 0;
        constexpr u8 kCursorNone = 19;
    } // namespace

    // Returns 0 for a code outside the known ranges. Letters go through a table, while digits and
    // function keys are offsets from a first code.
    u32 TranslateKey(shell::KeyCode key)
    {
        if (key >= 1 && key <= 26)
            return GuiKey::kLetters[key - 1];
        if (key == 27)
            return GuiKey::kDigit0;
        // The digits run from zero upwards: code 30 becomes kDigit0 + 3.
        if (key >= 28 && key <= 36)
            return GuiKey::kDigit0 + static_cast<u32>(key - 27);
        // Covers 24 function keys, from code 37 for kF1 to code 60 for kF1 + 23.
        if (key >= 37 && key <= 60)
            return GuiKey::kF1 + static_cast<u32>(key - 37);
        if (key >= 61 && key <= 117)
            return kKeysFrom61[key - 61];
        return 0;
    }

    // The left and the right key set the same bit, and shell modifiers outside these four pairs
    // are dropped.
    u32 TranslateModifiers(shell::KeyModifiers m)
    {
        u32 out = 0;
        if ((m & (shell::keymod::kLeftShift | shell::keymod::kRightShift)) != 0)
            out |= GuiKeyModifier::kShift;
        if ((m & (shell::keymod::kLeftCtrl | shell::keymod::kRightCtrl)) != 0)
            out |= GuiKeyModifier::kCtrl;
        if ((m & (shell::keymod::kLeftAlt | shell::keymod::kRightAlt)) != 0)
            out |= GuiKeyModifier::kAlt;
        if ((m & (shell::keymod::kLeftGui | shell::keymod::kRightGui)) != 0)
            out |= GuiKeyModifier::kSuper;
        return out;
    }

    // The GUI puts right before middle, so shell codes 1 and 2 trade places. A number outside 1 to
    // 4 comes out as 0, the left button.
    i32 TranslateMouseButton(i32 button)
    {
        // The shell numbers left, middle, right, extra 1, extra 2.
        switch (button)
        {
        case 1: return 2;
        case 2: return 1;
        case 3: return 3;
        case 4: return 4;
        default: return 0;
        }
    }

    // The result doubles as a bit index in the held mask, so it must stay small. Directions 8 to
    // 11 are handled by the bridge before it asks here and would give -1.
    i32 TranslatePadButton(shell::GamepadButtonCode button)
    {
        switch (button)
        {
        case 0: return 0;  // south
        case 1: return 1;  // east
        case 2: return 2;  // west
        case 3: return 3;  // north
        case 14: return 4; // start
        case 12: return 5; // back
        case 4: return 6;  // left shoulder
        case 5: return 7;  // right shoulder
        default: return -1;
        }
    }

    // Several GUI cursors share a system shape, and the rest fall back to the default arrow. The
    // hidden cursor has no shape, so SyncCursor returns before asking for one.
    shell::CursorShape TranslateCursor(u8 cursor)
    {
        using shell::CursorShape;
        switch (cursor)
        {
        case 2:
        case 16:
        case 17: return CursorShape::Pointer;
        case 3: return CursorShape::Text;
        case 4:
        case 5:
        case 6: return CursorShape::Move;
        case 7:
        case 18: return CursorShape::NotAllowed;
        case 8: return CursorShape::Wait;
        case 9: return CursorShape::Progress;
        case 10: return CursorShape::Crosshair;
        case 12: return CursorShape::ResizeEW;
        case 13: return CursorShape::ResizeNS;
        case 14: return CursorShape::ResizeNWSE;
        case 15: return CursorShape::ResizeNESW;
        default: return CursorShape::Default;
        }
    }

    u8 TranslateInputKind(u8 source) { return source == 1 ? 1 : (source == 2 ? 2 : kKindPointer); }

    void GuiInputBridge::SetInputKindSource(const u8* source)
    {
        // The address is kept and read again on later syncs, so the byte must outlive the bridge
        // or be replaced with null first. Its present value is taken as already known: the context
        // hears only of changes after this call.
        m_inputKindSource = source;
        if (source != nullptr)
            m_inputKind = *source;
    }

    Float2 GuiInputBridge::MapPoint(Float2 p) const
    {
        if (!m_hasScreenFit)
            return p;
        // Unclamped: a point in the letterbox maps outside the render target, so nothing is hit
        // there, while a running press or capture still receives its move and release.
        return m_screenFit.WindowToRenderUnclamped(p);
    }

    // Tells whether a mouse position merely repeats a touch. It does while a finger is down or
    // within 2 units of the last touch: after a touch at (100, 100), (101, 101) has squared
    // distance 2 and is dropped, while (103, 100) has 9 and passes.
    bool GuiInputBridge::IsTouchEcho(Float2 p)
    {
        if (!m_touchSeen)
            return false;
        const f32 dx = p.x - m_lastTouch.x, dy = p.y - m_lastTouch.y;
        if (m_context->IsTouchDown() || dx * dx + dy * dy <= 4.0f)
            return true;
        // The first real mouse position ends the filtering, so the mouse may then come back to the
        // old touch point. The next touch starts it again.
        m_touchSeen = false;
        return false;
    }

    bool GuiInputBridge::Touch(shell::InputEventKind kind, u64 finger, Float2 p)
    {
        // Recorded before the touch is forwarded, and for every kind, so the echo check has the
        // latest finger position after a release too.
        m_touchSeen = true;
        m_lastTouch = p;
        if (kind == shell::InputEventKind::TouchDown)
            return m_context->TouchDown(finger, p);
        if (kind == shell::InputEventKind::TouchMove)
            return m_context->TouchMove(finger, p);
        // Any kind other than down and move ends the touch, so callers must pass touch kinds only.
        return m_context->TouchUp(finger, p);
    }

    // Direction buttons navigate on the press, while the other mapped buttons act on the release.
    // Returns false for a button without a mapping.
    bool GuiInputBridge::PadButton(shell::GamepadButtonCode button, bool pressed)
    {
        if (button >= 8 && button <= 11)
        {
            static constexpr u8 kDirections[4] = {0, 1, 2, 3};
            const u8 direction = kDirections[button - 8];
            if (pressed)
                return m_context->NavigatePress(direction);
            m_context->NavigateRelease(direction);
            return true;
        }
        const i32 b = TranslatePadButton(button);
        if (b < 0)
            return false;
        const u32 bit = 1u << static_cast<u32>(b);
        if (pressed)
        {
            // The focus is noted only when no other button is held. Buttons added while one is
            // down are judged against the focus at the first press.
            if (m_padHeldMask == 0)
                m_padPressFocus = m_context->GetFocused();
            m_padHeldMask |= bit;
            return true;
        }
        // A release whose press was not seen here must not activate anything, so the old bit is
        // read before it is cleared.
        const bool wasHeld = (m_padHeldMask & bit) != 0;
        m_padHeldMask &= ~bit;
        // A press that moved the focus (or began elsewhere) does not activate on release.
        if (wasHeld && m_context->GetFocused() == m_padPressFocus)
            m_context->PadButton(static_cast<u32>(b));
        return true;
    }

    bool GuiInputBridge::PadAxis(shell::GamepadAxisCode axis, f32 value)
    {
        if (axis == 2 || axis == 3)
        {
            // Each axis arrives alone, so the other component of the scroll vector is read back
            // and kept.
            Float2 v = m_context->GetStickScroll();
            (axis == 2 ? v.x : v.y) = value;
            m_context->SetStickScroll(v);
            return true;
        }
        if (axis != 0 && axis != 1)
            return false;
        // The left stick becomes a direction of -1, 0 or 1 with two thresholds. A push to 0.6
        // gives 1, easing back to 0.4 keeps it, and 0.3 releases it. With a single threshold, a
        // stick trembling around it would press and release over and over.
        i32& state = axis == 0 ? m_stickX : m_stickY;
        i32 next = state;
        if (value > 0.5f)
            next = 1;
        else if (value < -0.5f)
            next = -1;
        else if (std::fabs(value) < 0.33f)
            next = 0;
        if (next == state)
            return true;
        // Uses the same numbers as the direction buttons: 2 and 3 for the horizontal axis, 0 and 1
        // for the vertical one, the larger for positive values.
        auto direction = [axis](i32 s) -> u8 { return axis == 0 ? (s > 0 ? 3 : 2) : (s > 0 ? 1 : 0); };
        // A flick from one side to the other jumps from 1 to -1 without a rest, so the old
        // direction is released before the new one is pressed.
        if (state != 0)
            m_context->NavigateRelease(direction(state));
        state = next;
        if (next != 0)
            m_context->NavigatePress(direction(next));
        return true;
    }

    // Turns one shell event into a context call and answers whether the context took it. Positions
    // are mapped here; DispatchAt serves callers that have already mapped theirs.
    bool GuiInputBridge::Dispatch(const shell::InputEvent& e)
    {
        if (m_context == nullptr)
            return false;
        using K = shell::InputEventKind;
        const u32 mods = TranslateModifiers(e.modifiers);
        // The length is bounded by the array, because a full text field has no terminator. The
        // view points into the event and is valid only during this call.
        const core::StringView text(e.text, strnlen(e.text, sizeof(e.text)));
        bool handled = false;
        switch (e.kind)
        {
        case K::KeyDown: handled = m_context->KeyDown(TranslateKey(e.key), mods); break;
        case K::KeyUp: handled = m_context->KeyUp(TranslateKey(e.key), mods); break;
        case K::TextInput: handled = m_context->TextInput(text); break;
        // These return straight away, since DispatchAt does its own syncing. It sends back only
        // other kinds, so the two functions cannot call each other in circles.
        case K::MouseMove:
        case K::MouseDown:
        case K::MouseUp: return DispatchAt(e, MapPoint({e.x, e.y}));
        // The wheel acts where the context last saw the pointer, not at a position from the event.
        case K::Wheel: handled = m_context->Wheel(m_context->GetPointerPosition(), {e.deltaX, e.deltaY}, mods); break;
        case K::PadButtonDown: handled = PadButton(e.padButton, true); break;
        case K::PadButtonUp: handled = PadButton(e.padButton, false); break;
        case K::PadAxis: handled = PadAxis(e.padAxis, e.value); break;
        case K::TouchDown:
        case K::TouchMove:
        case K::TouchUp:
            // Touch positions are fractions of the surface: 0.5 on a surface 800 wide is 400,
            // before the screen fit. Without a surface size they cannot be placed, so the touch is
            // dropped.
            if (m_touchSurface.x > 0.0f && m_touchSurface.y > 0.0f)
                handled = Touch(e.kind, e.fingerId, MapPoint({e.x * m_touchSurface.x, e.y * m_touchSurface.y}));
            break;
        case K::Composition: handled = m_context->Composition(text, e.compositionStart); break;
        case K::TouchCancel: handled = m_context->TouchCancel(e.fingerId); break;
        case K::PinchBegin: handled = m_context->Gesture(event::kGestureStart, 1.0f); break;
        case K::PinchUpdate: handled = m_context->Gesture(event::kGestureChange, e.value); break;
        case K::PinchEnd: handled = m_context->Gesture(event::kGestureEnd, 1.0f); break;
        default: break;
        }
        // The context call may have moved the focus or changed the cursor, so the window is
        // brought in line after the event, handled or not.
        SyncTextInput();
        SyncCursor();
        return handled;
    }

    // Here p is already in the context's space and the event's own coordinates are ignored. Kinds
    // other than the three mouse ones go to Dispatch, which does not use p.
    bool GuiInputBridge::DispatchAt(const shell::InputEvent& e, Float2 p)
    {
        using K = shell::InputEventKind;
        if (e.kind != K::MouseMove && e.kind != K::MouseDown && e.kind != K::MouseUp)
            return Dispatch(e);
        if (m_context == nullptr)
            return false;
        bool handled = false;
        // An echoed mouse event reports false, but the syncing below still runs.
        if (!IsTouchEcho(p))
        {
            const u32 mods = TranslateModifiers(e.modifiers);
            if (e.kind == K::MouseMove)
                handled = m_context->PointerMove(p, mods);
            else if (e.kind == K::MouseDown)
                handled = m_context->PointerDown(p, TranslateMouseButton(e.mouseButton), mods);
            else
                handled = m_context->PointerUp(p, TranslateMouseButton(e.mouseButton), mods);
        }
        SyncTextInput();
        SyncCursor();
        return handled;
    }

    void GuiInputBridge::Poll(shell::ShellInput* input)
    {
        if (input != nullptr)
            Poll(input->Mouse(), input->Touches(), input->Keyboard());
    }

    bool GuiInputBridge::DropFiles(const core::Array<shell::DroppedFile>& files, u32 windowFilter)
    {
        if (m_context == nullptr)
            return false;
        bool consumed = false;
        // Neighbouring files with the same window and point form one drop, and the inner loop
        // advances the index. Two files at (10, 10) followed by one at (50, 10) make two drops.
        for (usize i = 0; i < files.Size();)
        {
            const u32 window = files[i].windowId;
            const f32 x = files[i].x, y = files[i].y;
            core::Array<core::WideString> paths;
            while (i < files.Size() && files[i].windowId == window && files[i].x == x && files[i].y == y)
                paths.PushBack(files[i++].path);
            // A zero on either side matches any window. The index is already past this group, so
            // continue moves on to the next.
            if (windowFilter != 0 && window != 0 && window != windowFilter)
                continue;
            // The call stands before the ||, so later groups are still delivered after one has
            // been consumed.
            consumed = m_context->DropFiles(MapPoint({x, y}), paths) || consumed;
        }
        return consumed;
    }

    // Rebuilds events from the current device state, so it has to run regularly. Each device may
    // be null and is then left out; without a touch device the remembered fingers stay as they
    // are.
    void GuiInputBridge::Poll(shell::MouseState* pointer, shell::TouchState* touch, shell::KeyboardState* keyboard)
    {
        if (m_context == nullptr)
            return;
        if (touch != nullptr)
        {
            core::Array<TouchPoint> fresh;
            for (u32 i = 0; i < touch->Count(); ++i)
            {
                shell::TouchPoint t;
                if (touch->GetTouch(static_cast<i32>(i), t))
                    fresh.PushBack(TouchPoint{t.id, t.windowX, t.windowY});
            }
            // Fingers that are gone are released first, at their last known position, since the
            // device no longer has one to give.
            for (usize i = 0; i < m_touches.Size(); ++i)
            {
                bool still = false;
                for (usize j = 0; j < fresh.Size() && !still; ++j)
                    still = fresh[j].finger == m_touches[i].finger;
                if (!still)
                    Touch(shell::InputEventKind::TouchUp, m_touches[i].finger, {m_touches[i].x, m_touches[i].y});
            }
            for (usize j = 0; j < fresh.Size(); ++j)
            {
                const TouchPoint* known = nullptr;
                for (usize i = 0; i < m_touches.Size() && known == nullptr; ++i)
                    if (m_touches[i].finger == fresh[j].finger)
                        known = &m_touches[i];
                // A finger not seen in the last poll goes down, a known one that moved sends a
                // move, and a resting one sends nothing.
                if (known == nullptr)
                    Touch(shell::InputEventKind::TouchDown, fresh[j].finger, {fresh[j].x, fresh[j].y});
                else if (known->x != fresh[j].x || known->y != fresh[j].y)
                    Touch(shell::InputEventKind::TouchMove, fresh[j].finger, {fresh[j].x, fresh[j].y});
            }
            // Replaced only after both comparisons, as they need the previous poll's fingers.
            m_touches = static_cast<core::Array<TouchPoint>&&>(fresh);
        }
        if (pointer != nullptr)
        {
            const Float2 p{pointer->X(), pointer->Y()};
            // An echo suppresses the buttons and the wheel as well as the move, or a tap would
            // also click.
            if (!IsTouchEcho(p))
            {
                const u32 mods = keyboard != nullptr ? TranslateModifiers(keyboard->Modifiers()) : 0;
                m_context->PointerMove(p, mods);
                static constexpr i32 kButtons[3] = {0, 1, 2}; // left, middle, right
                for (i32 b : kButtons)
                {
                    // The press is tested before the release, so a click that starts and ends
                    // between two polls still arrives in order.
                    if (pointer->WasPressed(b))
                        m_context->PointerDown(p, TranslateMouseButton(b), mods);
                    if (pointer->WasReleased(b))
                        m_context->PointerUp(p, TranslateMouseButton(b), mods);
                }
                const f32 wx = pointer->WheelX(), wy = pointer->WheelY();
                if (wx != 0.0f || wy != 0.0f)
                    m_context->Wheel(p, {wx, wy}, mods);
            }
        }
        SyncTextInput();
        SyncCursor();
    }

    void GuiInputBridge::SyncInputKind()
    {
        if (m_context == nullptr || m_inputKindSource == nullptr)
            return;
        // The raw byte is compared, not the translated kind, so the context is called only when
        // the source changes.
        const u8 now = *m_inputKindSource;
        if (now == m_inputKind)
            return;
        m_inputKind = now;
        m_context->SetInputKind(TranslateInputKind(now));
    }

    // Starts, stops or restarts the window's text session to match the focus, then sends the area
    // for the input-method box if it moved.
    void GuiInputBridge::SyncTextInput()
    {
        if (m_context == nullptr || m_window == nullptr)
            return;
        if (!m_context->WantsTextInput())
        {
            if (m_window->IsTextInputActive())
                m_window->StopTextInput();
            // Forgets the sent area so that the next session sends its own even if it is the same.
            // Real areas cannot equal this mark, because their width and height are never
            // negative.
            for (i32& v : m_textArea)
                v = -1;
            return;
        }
        const shell::TextInputKind kind =
            m_context->IsPasswordInput() ? shell::TextInputKind::Password : shell::TextInputKind::Text;
        if (!m_window->IsTextInputActive())
            m_window->StartTextInput(kind);
        else if (m_window->ActiveTextInputKind() != kind)
        {
            // The platform keeps its kind for a whole session: restart it.
            m_window->StopTextInput();
            m_window->StartTextInput(kind);
        }
        Rect area;
        f32 caret = 0.0f;
        if (!m_context->GetTextInputArea(&area, &caret))
            return;
        auto toInt = [](f32 v) {
            // Converting a NaN or an out-of-range float to an integer is undefined in C++, so
            // non-finite values become 0 and the rest are held within a billion either way.
            if (!std::isfinite(v))
                return 0;
            return static_cast<i32>(std::fmax(std::fmin(v, 1.0e9f), -1.0e9f));
        };
        // The window places its input-method box in window pixels: under a screen fit the area's
        // corners and the caret are taken out of the render target first.
        Float2 corner{area.x, area.y}, opposite{area.x + area.width, area.y + area.height}, caretAt{area.x + caret, area.y};
        if (m_hasScreenFit)
        {
            corner = m_screenFit.RenderToWindow(corner);
            opposite = m_screenFit.RenderToWindow(opposite);
            caretAt = m_screenFit.RenderToWindow(caretAt);
        }
        // The minimum and the absolute differences keep the rectangle upright even if the mapping
        // swaps its corners. Positions are cut towards zero and sizes rounded: a left edge of 10.6
        // becomes 10, a width of 20.6 becomes 21. The caret is measured from the left edge.
        const f32 left = std::fmin(corner.x, opposite.x), top = std::fmin(corner.y, opposite.y);
        const i32 next[5] = {toInt(left), toInt(top), toInt(std::fabs(opposite.x - corner.x) + 0.5f),
                             toInt(std::fabs(opposite.y - corner.y) + 0.5f), toInt(caretAt.x - left)};
        // This runs after every event and poll, so the window is called only when one of the five
        // numbers changed.
        if (std::memcmp(next, m_textArea, sizeof(next)) == 0)
            return;
        std::memcpy(m_textArea, next, sizeof(next));
        m_window->SetTextInputArea(next[0], next[1], next[2], next[3], next[4]);
    }

    void GuiInputBridge::SyncCursor()
    {
        // Comes before the sink check, so changes of the input kind reach the context even when
        // there is no cursor to set.
        SyncInputKind();
        if (m_context == nullptr || m_cursorSink == nullptr)
            return;
        const u8 cursor = m_context->GetCursor();
        const bool hide = cursor == kCursorNone;
        if (hide != m_cursorHidden)
        {
            m_cursorHidden = hide;
            m_cursorSink->SetCursorVisible(!hide);
        }
        // The last shape sent stays on record while the cursor is hidden. Once visible again, a
        // new shape is sent only if it differs from that one.
        if (hide)
            return;
        const u32 shape = static_cast<u32>(TranslateCursor(cursor));
        if (shape != m_cursorShape)
        {
            m_cursorShape = shape;
            m_cursorSink->SetCursor(static_cast<shell::CursorShape>(shape));
        }
    }

    bool GuiInputBridge::IsPointerOverGui()
    {
        // Asks about the pointer position the context last received, so the answer is as fresh as
        // the last event or poll.
        return m_context != nullptr && m_context->IsPointerTargetAt(m_context->GetPointerPosition());
    }

    // Without a shell the clipboard acts as an empty one: no text to report, an empty string to
    // read, and writes that go nowhere.
    bool ShellClipboard::HasText() { return m_shell != nullptr && m_shell->HasClipboardText(); }

    void ShellClipboard::GetText(core::WideString* out)
    {
        *out = m_shell != nullptr ? m_shell->GetClipboardText() : core::WideString();
    }

    void ShellClipboard::SetText(core::StringView text)
    {
        if (m_shell != nullptr)
            m_shell->SetClipboardText(text);
    }
} // namespace gui
